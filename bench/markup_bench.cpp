// The markup compiler on a 2 KB text with 40 tags against a plain scan of
// the same text for '<', the least any reader of markup must do. Prints the
// ratio after the usual table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "ui/text/markup.h"

namespace {

// About 2 KB: sentences between a rotation of 40 tags of every value kind.
std::string sample_text() {
  const char* tags[] = {"<size=12>",     "</size>",          "<color=1,0.5,0.25>", "</color>",
                        "<font=title>",  "<br>",             "<big=1>",            "<wrap=word>",
                        "<image=ui:logo>", "<image_uv=0,0,1,1>", "<alpha*0.5>",    "<nbsp>"};
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "The quick lantern crosses the harbour at dawn ";
    text += tags[i % 12];
  }
  text.resize(2048, '.');
  return text;
}

const std::string& text() {
  static const std::string t = sample_text();
  return t;
}

void BM_CompileMarkup(benchmark::State& state) {
  arena_create();
  const std::string& t = text();
  for (auto _ : state) {
    ArenaScope scope;
    uint32_t size = 0;
    const uint8_t* program = text_compile_markup(uint32_t(t.size()), &size, t.data());
    benchmark::DoNotOptimize(program);
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(t.size()));
}
BENCHMARK(BM_CompileMarkup);

void BM_ScanForTagStarts(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    uint32_t count = 0;
    const char* p = t.data();
    const char* end = p + t.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p))))) {
      ++count;
      ++p;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(t.size()));
}
BENCHMARK(BM_ScanForTagStarts);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_CompileMarkup", "BM_ScanForTagStarts"))
    std::printf("text_compile_markup vs a scan for '<': %.2fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
