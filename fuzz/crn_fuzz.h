// Feeds crunched texture files to the decoder as the loader and the worker
// meet them: the header is read for the texture's description, then the file
// is decoded once in one pass per level and once through a 64 KiB circular
// window that receives it a few hundred bytes at a time. Both decodes must
// end, done or failed, without writing past the texture, and must agree.
// Shared by the libFuzzer target and by the test that runs its seed corpus,
// so the seeds also run in ordinary builds. Header-only: both include it.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/crn_decode.h"
#include "tools/crn_encoder/crn_writer.h"

namespace crn_fuzz {

using Bytes = std::vector<uint8_t>;

enum Result {
  kRefused,  // the header does not describe a texture the decoder takes
  kFailed,   // the decoder found the file bad
  kDecoded,
  kFault,    // a write past the texture, a decode that never ends, or two decodes that disagree
};

// Crunched files of every block class, 2D and cube, from small seeded
// block data.
inline std::vector<Bytes> seeds() {
  struct Seed {
    uint8_t format;
    uint16_t w, h;
    uint8_t levels, faces;
    uint32_t pool;
  };
  const Seed list[] = {{kCrnFormatDxt1, 24, 16, 5, 1, 12},  {kCrnFormatDxt5, 16, 12, 5, 1, 12},
                       {kCrnFormatDxt5a, 8, 8, 4, 6, 6},    {kCrnFormatDxnXy, 20, 20, 5, 1, 12},
                       {kCrnFormatDxt5Xgxr, 4, 4, 1, 1, 1}, {kCrnFormatDxt1, 40, 6, 2, 1, 40}};
  std::vector<Bytes> out;
  uint32_t seed = 31;
  for (const Seed& s : list) {
    std::mt19937 rng(seed++);
    TextureDesc desc{};
    crn_format_desc(s.format, &desc.format_index, &desc.block_class);
    desc.width = s.w;
    desc.height = s.h;
    desc.levels = s.levels;
    desc.faces = s.faces;
    std::vector<uint64_t> pool(s.pool);
    for (uint64_t& v : pool) v = (uint64_t(rng()) << 32) | rng();
    Bytes blocks(crn_output_bytes(desc));
    for (size_t at = 0; at < blocks.size(); at += 8) {
      const uint64_t v = pool[rng() % pool.size()];
      for (int i = 0; i < 8; ++i) blocks[at + i] = uint8_t(v >> (8 * i));
    }
    const CrnWriterInput in{s.format, s.w, s.h, s.levels, s.faces, blocks.data(), blocks.size()};
    Bytes file;
    std::string error;
    if (crn_write(in, &file, &error)) out.push_back(std::move(file));
  }
  return out;
}

inline Result run(const uint8_t* data, size_t size) {
  constexpr uint32_t kGuard = 64;
  TextureDesc desc{};
  uint32_t first = 0, file_size = 0;
  if (size > 0x1000000) return kRefused;
  if (!crn_desc_from_header(data, uint32_t(size), &desc, &first, &file_size) || file_size != size) return kRefused;
  const uint32_t out_bytes = crn_output_bytes(desc);
  if (out_bytes > 0x4000000) return kRefused;  // larger than fuzzing needs
  Bytes work_storage(kCrnWorkBytes + 16);
  uint8_t* work =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(work_storage.data()) + 15) & ~uintptr_t(15));

  // One pass per level and face, from a buffer holding the whole file.
  uint32_t buffer_size = kCrnWindowBytes;
  while (buffer_size < size) buffer_size *= 2;
  Bytes buffer(buffer_size, 0);
  std::memcpy(buffer.data(), data, size);
  Bytes whole(out_bytes + kGuard, 0xA5);
  const bool whole_ok = crn_decode_buffer(buffer.data(), buffer_size - 1, desc, first, file_size, whole.data(),
                                          out_bytes, work, kCrnWorkBytes);
  for (uint32_t i = 0; i < kGuard; ++i)
    if (whole[out_bytes + i] != 0xA5) return kFault;

  // As the worker does it: a circular window never overrunning the status.
  Bytes window(kCrnWindowBytes, 0);
  Bytes banded(out_bytes + kGuard, 0xA5);
  CrnDecoder d;
  const CrnDecodeSetup setup{desc,          first,   file_size,          banded.data(), out_bytes,
                             window.data(), kCrnWindowBytes - 1, work, kCrnWorkBytes};
  crn_decoder_init(&d, setup);
  uint32_t arrived = 0, copied = 0;
  int8_t r = kCrnStepMore;
  auto copy = [&] {
    while (copied < arrived && copied < uint64_t(d.status) + kCrnWindowBytes) {
      window[copied & (kCrnWindowBytes - 1)] = data[copied];
      ++copied;
    }
  };
  for (uint32_t round = 0; r == kCrnStepMore; ++round) {
    if (arrived == file_size && !crn_decoder_ready(&d, copied)) return kFault;  // stuck with all input there
    if (round > file_size / 300 + 100000) return kFault;
    arrived = file_size - arrived > 300 ? arrived + 300 : file_size;
    copy();
    while (r == kCrnStepMore && crn_decoder_ready(&d, copied)) {
      r = crn_decoder_step(&d, copied);
      copy();
    }
  }
  for (uint32_t i = 0; i < kGuard; ++i)
    if (banded[out_bytes + i] != 0xA5) return kFault;
  if ((r == kCrnStepDone) != whole_ok) return kFault;
  if (whole_ok && std::memcmp(whole.data(), banded.data(), out_bytes) != 0) return kFault;
  return whole_ok ? kDecoded : kFailed;
}

}  // namespace crn_fuzz
