// A scene load's placed emitters: 10,000 placements (slot lists of two slots
// and colour points, one node each) instantiated into their batch kinds,
// against writing the same scene-emitter items and point items in a plain
// loop. Prints the ratio after the usual table (the target: at most 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/math/random.h"
#include "fx/particles/point_clouds.h"
#include "fx/particles/point_groups.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "fx/scene/emitters.h"

namespace placed_emitters_bench {

constexpr uint32_t kPlacements = 10000;

struct SceneRows {
  std::vector<PlacedEmitter> rows;
  std::vector<uint32_t> nodes;
  ColourPointBlock block = {{255, 200, 100, 255}, 3.1415927f};
  SceneRows() {
    rows.resize(kPlacements);
    nodes.resize(kPlacements);
    for (uint32_t i = 0; i < kPlacements; ++i) {
      nodes[i] = (i * 7919u) % kPlacements;
      PlacedEmitter& p = rows[i];
      p = {};
      p.type = i % 2 ? 113 : 93;
      p.count = 1;
      p.nodes = &nodes[i];
      p.data = reinterpret_cast<const uint8_t*>(&block);
      p.data_bytes = sizeof block;
      mat34_identity(&p.transform);
      p.transform.r[0].w = float(i);
    }
  }
};

void init_types() {
  static bool done = false;
  if (done) return;
  done = true;
  fx_link_catalogue_presets();
  fx_run_preset_list();
  uint8_t* mark = arena_scratch_mark();
  const EmitterTypeTable* table = fx_build_emitter_type_table();
  for (const EmitterHandler* h : table->handlers)
    if (h) h->ops->init(h);
  arena_scratch_restore(mark);
}

void BM_InstantiatePlacements(benchmark::State& state) {
  init_types();
  const SceneRows scene;
  const uint32_t colours[2] = {0xffffffffu, 0xffffffffu};
  for (auto _ : state) {
    ArenaScope scope;
    PlacedEmitterSet set;
    fx_instantiate_placed_emitters(kPlacements, &set, colours, scene.rows.data(), 99);
    benchmark::DoNotOptimize(set.records);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InstantiatePlacements);

// The same items written straight: two scene-emitter groups and their pairs
// per slot-list row, one point item per point row.
void BM_PlainItemLoop(benchmark::State& state) {
  init_types();
  const SceneRows scene;
  uint32_t slots = 0;
  const SceneEmitterSlot* s = fx_scene_emitter_slots(93, &slots);
  for (auto _ : state) {
    ArenaScope scope;
    auto* groups = static_cast<SceneEmitterGroup*>(arena_alloc(sizeof(SceneEmitterGroup) * kPlacements, 16));
    auto* pairs = static_cast<SceneEmitterPair*>(arena_alloc(sizeof(SceneEmitterPair) * kPlacements, 8));
    auto* points = static_cast<KindItem*>(arena_alloc(sizeof(KindItem) * kPlacements / 2, 16));
    uint32_t g = 0, q = 0;
    for (const PlacedEmitter& p : scene.rows) {
      if (p.type == 93) {
        for (uint32_t k = 0; k < slots; ++k, ++g) {
          groups[g] = {1, s[k].body.layer, s[k].body.order, s[k].body.desc, &s[k].body, p.transform};
          // The library's best move along the axes, as the real side uses.
          mat34_translate_along_xyz(&groups[g].local, p.transform, s[k].offset[0], s[k].offset[1], s[k].offset[2]);
          pairs[g] = {0, p.nodes[0]};
        }
      } else {
        KindItem& it = points[q];
        it.type_key = &g_fx_point_types[kPointColoured];
        it.node_count = 1;
        it.point_count = 1;
        it.point.v[0] = {p.transform.r[0].w, p.transform.r[1].w, p.transform.r[2].w, fx_smallest_axis_scale(p.transform)};
        it.point.v[1] = {255, 200, 100, 255};
        it.point.v[2] = {0, 0, 0, 0.5f};
        it.first_node = q;
        it.order = q++;
      }
    }
    benchmark::DoNotOptimize(groups);
    benchmark::DoNotOptimize(points);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainItemLoop);

}  // namespace placed_emitters_bench

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  // Medians when the run repeats (their spread is large on a busy machine).
  double r = times.ratio("BM_InstantiatePlacements_median", "BM_PlainItemLoop_median");
  if (r <= 0) r = times.ratio("BM_InstantiatePlacements", "BM_PlainItemLoop");
  if (r > 0)
    std::printf("10,000 placements instantiated vs their items written in a plain loop: %.2fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
