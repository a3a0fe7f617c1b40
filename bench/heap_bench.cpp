// The heap against the runtime's allocator on the same mixed sizes, and the
// cost of one empty frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "app/frame.h"
#include "bench/bench_times.h"
#include "core/system/frame_state.h"
#include "core/memory/heap.h"
#include "core/threads/static_init.h"

namespace {

// Times the program's heap and malloc on identical work: 256 blocks allocated, then freed even
// places first and odd ones after. The sizes come from a generator with a fixed seed, so both
// sides and every run get the same list; about one in four is 64 to 4063 bytes, the others 8 to
// 127. A third benchmark times the frame function alone, and main prints the heap's time over
// malloc's.
std::vector<size_t> mixed_sizes() {
  std::mt19937 rng(42);
  std::vector<size_t> sizes(256);
  for (size_t& s : sizes) s = rng() % 4 == 0 ? 64 + rng() % 4000 : 8 + rng() % 120;
  return sizes;
}

void BM_HeapAllocFree(benchmark::State& state) {
  // Comes before the first heap call. The library may enter this function several times while it
  // settles on an iteration count, so the call gets repeated.
  core_run_static_initialisers();
  const std::vector<size_t> sizes = mixed_sizes();
  std::vector<void*> ptrs(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) ptrs[i] = heap_alloc_locked(sizes[i]);
    // Freeing every second block leaves gaps between live ones, unlike a plain first-in or last-in
    // order.
    for (size_t i = 0; i < sizes.size(); i += 2) heap_free_locked(ptrs[i]);
    for (size_t i = 1; i < sizes.size(); i += 2) heap_free_locked(ptrs[i]);
    benchmark::DoNotOptimize(ptrs.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}
BENCHMARK(BM_HeapAllocFree);

void BM_MallocFree(benchmark::State& state) {
  const std::vector<size_t> sizes = mixed_sizes();
  std::vector<void*> ptrs(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) ptrs[i] = std::malloc(sizes[i]);
    for (size_t i = 0; i < sizes.size(); i += 2) std::free(ptrs[i]);
    for (size_t i = 1; i < sizes.size(); i += 2) std::free(ptrs[i]);
    benchmark::DoNotOptimize(ptrs.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}
BENCHMARK(BM_MallocFree);

void BM_EmptyFrame(benchmark::State& state) {
  core_run_static_initialisers();
  core_frame_timer_init(&g_frame_timer);
  for (auto _ : state) {
    // Keeps a quit request from one iteration out of the next.
    g_frame_state.quit = 0;
    benchmark::DoNotOptimize(core_frame());
  }
}
BENCHMARK(BM_EmptyFrame);

}  // namespace

// Reports the heap's cost relative to malloc/free after the usual table.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  // A ratio of zero prints nothing.
  if (const double r = times.ratio("BM_HeapAllocFree", "BM_MallocFree"))
    std::printf("heap_alloc/heap_free_locked vs malloc/free: %.2fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
