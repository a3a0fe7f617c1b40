// Crunched texture decoding: a 1024x1024 DXT5 texture with its full mip
// chain, decoded in one pass per level and through the worker's 64 KiB
// input window. Bytes per second count the decoded DXT blocks; the
// "crunched" rate counts the file's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crn_encoder/crn_writer.h"
#include "render/crn_decode.h"

namespace {

struct Texture {
  TextureDesc desc{};
  std::vector<uint8_t> blocks;
  std::vector<uint8_t> file;
  uint32_t first_level_offset = 0;
};

// Blocks from pools of 1024 endpoints and selectors, neighbours sharing
// endpoints half the time, as a crunched texture's palettes would be.
const Texture& texture() {
  static const Texture t = [] {
    Texture t;
    const uint8_t levels = 11;
    crn_format_desc(kCrnFormatDxt5, &t.desc.format_index, &t.desc.block_class);
    t.desc.width = 1024;
    t.desc.height = 1024;
    t.desc.levels = levels;
    t.desc.faces = 1;
    std::mt19937 rng(7);
    std::vector<uint64_t> endpoints(1024), selectors(1024);
    for (uint64_t& e : endpoints) e = (uint64_t(rng()) << 32) | rng();
    for (uint64_t& s : selectors) s = (uint64_t(rng()) << 32) | rng();
    t.blocks.resize(crn_output_bytes(t.desc));
    uint64_t prev[2] = {};
    for (size_t at = 0; at < t.blocks.size(); at += 8) {
      const uint32_t part = (at / 8) & 1;  // 0 alpha, 1 colour
      const uint64_t e = (rng() & 1) ? prev[part] : endpoints[rng() % endpoints.size()];
      const uint64_t s = selectors[rng() % selectors.size()];
      prev[part] = e;
      uint8_t* p = t.blocks.data() + at;
      if (part) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(e >> (8 * i));
        for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(s >> (8 * i));
      } else {
        p[0] = uint8_t(e);
        p[1] = uint8_t(e >> 8);
        for (int i = 0; i < 6; ++i) p[2 + i] = uint8_t(s >> (8 * i));
      }
    }
    const CrnWriterInput in{kCrnFormatDxt5, 1024, 1024, levels, 1, t.blocks.data(), t.blocks.size()};
    CrnWriterStats stats{};
    std::string error;
    if (!crn_write(in, &t.file, &error, &stats)) std::abort();
    t.first_level_offset = stats.first_level_offset;
    return t;
  }();
  return t;
}

uint8_t* aligned_work(std::vector<uint8_t>* storage) {
  storage->assign(kCrnWorkBytes + 16, 0);
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage->data()) + 15) & ~uintptr_t(15));
}

void report(benchmark::State& state, const Texture& t) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.blocks.size()));
  state.counters["crunched"] = benchmark::Counter(double(state.iterations()) * double(t.file.size()),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

void BM_CrnDecodeDxt5_1024_Whole(benchmark::State& state) {
  const Texture& t = texture();
  uint32_t size = 1;
  while (size < t.file.size() || size < kCrnWindowBytes) size *= 2;
  std::vector<uint8_t> buffer(size, 0);
  std::memcpy(buffer.data(), t.file.data(), t.file.size());
  std::vector<uint8_t> out(t.blocks.size()), storage;
  uint8_t* work = aligned_work(&storage);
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
  std::vector<uint8_t> window(kCrnWindowBytes), out(t.blocks.size()), storage;
  uint8_t* work = aligned_work(&storage);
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
