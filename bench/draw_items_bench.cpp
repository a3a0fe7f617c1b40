// Sorting and dispatching a frame's worth of draw items: 20,000 items of 30
// draw classes, by state (mode 0), with grouped runs by depth (mode 2), and
// by state with a quarter of the items' keys equal to a neighbour's,
// reported per item next to std::sort of the same 32-bit keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "core/threads/static_init.h"
#include "render/draw/items.h"

namespace {

constexpr int kItems = 20000;
constexpr int kClasses = 30;
constexpr uint8_t kSlots = 4;

int64_t g_drawn_items = 0;
int64_t g_calls = 0;

int count_run(DrawClassRecord*, uint32_t, DrawItem*, uint32_t count) {
  g_drawn_items += count;
  g_calls++;
  return 0;
}

struct Classes {
  DrawClassRecord records[kClasses];
  DrawRoutineFn routines[kSlots] = {count_run, count_run, count_run, count_run};
  Classes() {
    gfx_clear_draw_classes();
    for (DrawClassRecord& r : records) {
      r = DrawClassRecord{nullptr, 0, kSlots, routines};
      gfx_register_draw_class(&r);
    }
  }
};

// A frame's items: a few order bytes, 30 classes of four slots, depths with
// low-detail bits, secondary keys as a class's submit would set them.
const std::vector<DrawItem>& frame_items() {
  static std::vector<DrawItem> items = [] {
    std::mt19937 rng(7);
    std::vector<DrawItem> v(kItems);
    for (int i = 0; i < kItems; i++) {
      DrawItem& it = v[i];
      std::memset(&it, 0, sizeof it);
      it.record_ref = uint32_t(i);
      it.key = DrawSortKey::make(rng() % 4, rng() % kClasses, 0x10, rng() % kSlots);
      it.depth = uint16_t((rng() % 32768) | (rng() % 4 == 0 ? kItemLowDetail : 0));
      it.secondary = rng() % 64;
    }
    return v;
  }();
  return items;
}

// The same items where every fourth one has the keys of the one before
// (instances of one mesh at one depth): the by-state sort must then keep the
// order it has always given equal keys.
const std::vector<DrawItem>& frame_items_with_ties() {
  static std::vector<DrawItem> items = [] {
    std::vector<DrawItem> v = frame_items();
    for (size_t i = 4; i < v.size(); i += 4) {
      const uint32_t ref = v[i].record_ref;
      v[i] = v[i - 1];
      v[i].record_ref = ref;
    }
    return v;
  }();
  return items;
}

void sort_and_dispatch(benchmark::State& state, uint8_t mode, bool ties = false) {
  core_run_static_initialisers();
  static Classes classes;
  const std::vector<DrawItem>& master = ties ? frame_items_with_ties() : frame_items();
  std::vector<DrawItem> items(master.size());
  g_calls = g_drawn_items = 0;
  for (auto _ : state) {
    std::memcpy(items.data(), master.data(), master.size() * sizeof(DrawItem));
    gfx_sort_items(items.data(), items.data() + items.size(), mode);
    benchmark::DoNotOptimize(gfx_dispatch_items(items.data(), items.data() + items.size()));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.counters["calls_per_frame"] = double(g_calls) / double(state.iterations());
}

void BM_SortDispatchByState(benchmark::State& state) { sort_and_dispatch(state, 0); }
BENCHMARK(BM_SortDispatchByState)->Unit(benchmark::kMicrosecond);

void BM_SortDispatchGroupedRuns(benchmark::State& state) { sort_and_dispatch(state, GFX_SORT_GROUP_RUNS); }
BENCHMARK(BM_SortDispatchGroupedRuns)->Unit(benchmark::kMicrosecond);

void BM_SortDispatchByStateWithTies(benchmark::State& state) { sort_and_dispatch(state, 0, true); }
BENCHMARK(BM_SortDispatchByStateWithTies)->Unit(benchmark::kMicrosecond);

void BM_StdSortKeys(benchmark::State& state) {
  const std::vector<DrawItem>& master = frame_items();
  std::vector<uint32_t> keys_master(master.size());
  for (size_t i = 0; i < master.size(); i++) keys_master[i] = master[i].key.bits;
  std::vector<uint32_t> keys(keys_master.size());
  for (auto _ : state) {
    std::memcpy(keys.data(), keys_master.data(), keys.size() * sizeof(uint32_t));
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_StdSortKeys)->Unit(benchmark::kMicrosecond);

}  // namespace

// After the usual table: nanoseconds per item of each, and the ratios.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double base = times.of("BM_StdSortKeys") * 1000.0;  // microseconds to nanoseconds
  for (const char* name :
       {"BM_SortDispatchByState", "BM_SortDispatchGroupedRuns", "BM_SortDispatchByStateWithTies", "BM_StdSortKeys"}) {
    const double t = times.of(name) * 1000.0;
    if (t <= 0) continue;
    std::printf("%-32s %7.1f ns per item", name, t / kItems);
    if (base > 0) std::printf("  (%.2fx std::sort of the keys)", t / base);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
