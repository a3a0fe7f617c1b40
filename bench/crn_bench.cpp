// Crunched texture decoding: a 1024x1024 DXT5 texture with its full mip
// chain, decoded in one pass per level and through the worker's 64 KiB
// input window. Bytes per second count the decoded DXT blocks; the
// "crunched" rate counts the file's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/textures/crn_decode.h"
#include "support/crn_builder.h"

namespace {

using Texture = CrnFixture;

// Blocks from pools of 1024 endpoints and selectors, neighbours sharing
// endpoints half the time, as a crunched texture's palettes would be.
const Texture& texture() {
  static const Texture t = [] {
    Texture t = crn_make_fixture(kCrnFormatDxt5, 1024, 1024, 11, 1, 7, 1024);
    if (t.file.empty()) std::abort();
    return t;
  }();
  return t;
}

void report(benchmark::State& state, const Texture& texture) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(texture.blocks.size()));
  state.counters["crunched"] = benchmark::Counter(double(state.iterations()) * double(texture.file.size()),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

void BM_CrnDecodeDxt5_1024_Whole(benchmark::State& state) {
  const Texture& t = texture();
  uint32_t size = 1;
  while (size < t.file.size() || size < kCrnWindowBytes) size *= 2;
  std::vector<uint8_t> buffer(size, 0);
  std::memcpy(buffer.data(), t.file.data(), t.file.size());
  std::vector<uint8_t> out(t.blocks.size());
  CrnWork work_area;
  uint8_t* work = work_area.data();
  for (auto _ : state) {
    const bool ok = crn_decode_buffer(buffer.data(), size - 1, t.desc, t.first_level_offset,
                                      uint32_t(t.file.size()), out.data(), uint32_t(out.size()), work,
                                      kCrnWorkBytes);
    if (!ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != t.blocks) state.SkipWithError("decoded blocks differ");
  report(state, t);
}
BENCHMARK(BM_CrnDecodeDxt5_1024_Whole)->Unit(benchmark::kMillisecond);

// As the worker runs it: the file copied into a 64 KiB circular window as
// far as the decoder's status allows, one band per step.
void BM_CrnDecodeDxt5_1024_Window(benchmark::State& state) {
  const Texture& t = texture();
  std::vector<uint8_t> window(kCrnWindowBytes), out(t.blocks.size());
  CrnWork work_area;
  uint8_t* work = work_area.data();
  const uint32_t file_size = uint32_t(t.file.size());
  for (auto _ : state) {
    CrnDecoder d;
    const CrnDecodeSetup setup{t.desc, t.first_level_offset, file_size, out.data(), uint32_t(out.size()),
                               window.data(), kCrnWindowBytes - 1, work, kCrnWorkBytes};
    crn_decoder_init(&d, setup);
    uint32_t copied = 0;
    int8_t r = kCrnStepMore;
    while (r == kCrnStepMore) {
      const uint64_t limit = uint64_t(d.status) + kCrnWindowBytes;
      while (copied < file_size && copied < limit) {
        const uint32_t at = copied & (kCrnWindowBytes - 1);
        uint32_t n = kCrnWindowBytes - at;
        if (n > file_size - copied) n = file_size - copied;
        if (n > limit - copied) n = uint32_t(limit - copied);
        std::memcpy(window.data() + at, t.file.data() + copied, n);
        copied += n;
      }
      r = crn_decoder_step(&d, copied);
    }
    if (r != kCrnStepDone) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != t.blocks) state.SkipWithError("decoded blocks differ");
  report(state, t);
}
BENCHMARK(BM_CrnDecodeDxt5_1024_Window)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
