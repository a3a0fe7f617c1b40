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
#include <vector>

#include "render/textures/crn_decode.h"
#include "support/crn_builder.h"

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
    CrnFixture f = crn_make_fixture(s.format, s.w, s.h, s.levels, s.faces, seed++, s.pool);
    if (!f.file.empty()) out.push_back(std::move(f.file));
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
  CrnWork work_area;
  uint8_t* work = work_area.data();

  // One pass per level and face, from a buffer holding the whole file.
  const CrnDecoded whole = crn_decode_whole(Bytes(data, data + size), desc, first);
  if (!whole.guard_intact) return kFault;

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
  if ((r == kCrnStepDone) != whole.ok) return kFault;
  if (whole.ok && std::memcmp(whole.output.data(), banded.data(), out_bytes) != 0) return kFault;
  return whole.ok ? kDecoded : kFailed;
}

}  // namespace crn_fuzz
