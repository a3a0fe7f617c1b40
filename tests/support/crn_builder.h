// Crunched texture fixtures: block data drawn from small pools of endpoints
// and selectors (so palettes repeat and neighbouring blocks share endpoints),
// crunched with the project's encoder.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/textures/crn_decode.h"
#include "tools/crn_encoder/crn_writer.h"

struct CrnFixture {
  TextureDesc desc{};
  uint8_t format_code = 0;
  std::vector<uint8_t> blocks;  // the DDS layout
  std::vector<uint8_t> file;
  uint32_t first_level_offset = 0;
};

inline uint8_t crn_max_levels(uint32_t width, uint32_t height) {
  uint8_t n = 1;
  for (uint32_t d = width > height ? width : height; d > 1; d >>= 1) ++n;
  return n;
}

inline TextureDesc crn_desc_for(uint8_t format_code, uint16_t weight, uint16_t value, uint8_t levels, uint8_t faces) {
  TextureDesc d{};
  crn_format_desc(format_code, &d.format_index, &d.block_class);
  d.width = weight;
  d.height = value;
  d.levels = levels;
  d.faces = faces;
  return d;
}

// Block data of `desc` from a seed; `pool` distinct values of each kind.
inline std::vector<uint8_t> crn_make_blocks(const TextureDesc& desc, uint32_t seed, uint32_t pool) {
  std::mt19937 rng(seed);
  std::vector<uint64_t> endpoints(pool), selectors(pool);
  for (uint32_t i = 0; i < pool; ++i) {
    endpoints[i] = (uint64_t(rng()) << 32) | rng();
    selectors[i] = (uint64_t(rng()) << 32) | rng();
  }
  std::vector<uint8_t> out(crn_output_bytes(desc));
  uint64_t prev_e = 0;
  for (size_t at = 0; at < out.size(); at += 8) {
    // Half the time a block part repeats the previous part's endpoints.
    const uint64_t e = (rng() & 1) ? prev_e : endpoints[rng() % pool];
    const uint64_t s = selectors[rng() % pool];
    prev_e = e;
    uint8_t* p = out.data() + at;
    const bool colour_part = desc.block_class == TEX_BLOCK_DXT1 || (desc.block_class == TEX_BLOCK_DXT5 && (at / 8) % 2 == 1);
    if (colour_part) {
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(e >> (8 * i));
      for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(s >> (8 * i));
    } else {
      p[0] = uint8_t(e);
      p[1] = uint8_t(e >> 8);
      for (int i = 0; i < 6; ++i) p[2 + i] = uint8_t(s >> (8 * i));
    }
  }
  return out;
}

inline CrnFixture crn_make_fixture_from(uint8_t format_code, const TextureDesc& desc, std::vector<uint8_t> blocks) {
  CrnFixture f;
  f.desc = desc;
  f.format_code = format_code;
  f.blocks = std::move(blocks);
  const CrnWriterInput in{format_code, desc.width, desc.height, desc.levels, desc.faces, f.blocks.data(),
                          f.blocks.size()};
  CrnWriterStats stats{};
  std::string error;
  if (crn_write(in, &f.file, &error, &stats)) f.first_level_offset = stats.first_level_offset;
  return f;
}

inline CrnFixture crn_make_fixture(uint8_t format_code, uint16_t width, uint16_t height, uint8_t levels, uint8_t faces,
                                   uint32_t seed, uint32_t pool = 48) {
  const TextureDesc desc = crn_desc_for(format_code, width, height, levels, faces);
  return crn_make_fixture_from(format_code, desc, crn_make_blocks(desc, seed, pool));
}

// A 16-byte aligned work area.
struct CrnWork {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kCrnWorkBytes + 16);
  uint8_t* data() {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(bytes.data()) + 15) & ~uintptr_t(15));
  }
};

// Decodes a whole file in one pass per level and face. The output has
// guard bytes after the texture; `guard_intact` tells whether they survived.
struct CrnDecoded {
  bool ok = false;
  bool guard_intact = true;
  std::vector<uint8_t> output;
};

inline CrnDecoded crn_decode_whole(const std::vector<uint8_t>& file, const TextureDesc& desc,
                                   uint32_t first_level_offset) {
  constexpr uint32_t kGuard = 64;
  uint32_t size = kCrnWindowBytes;
  while (size < file.size()) size *= 2;
  std::vector<uint8_t> buffer(size, 0);
  std::memcpy(buffer.data(), file.data(), file.size());
  const uint32_t out_bytes = crn_output_bytes(desc);
  std::vector<uint8_t> out(out_bytes + kGuard, 0xA5);
  CrnWork work;
  CrnDecoded r;
  r.ok = crn_decode_buffer(buffer.data(), size - 1, desc, first_level_offset, uint32_t(file.size()), out.data(),
                           out_bytes, work.data(), kCrnWorkBytes);
  for (uint32_t i = 0; i < kGuard; ++i) r.guard_intact = r.guard_intact && out[out_bytes + i] == 0xA5;
  out.resize(out_bytes);
  r.output = std::move(out);
  return r;
}
