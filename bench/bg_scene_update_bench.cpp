// The background scene's per-frame evaluation of 2,000 nodes, 500 of them
// animated, against the same decode, local matrices and chain written as a
// plain loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/anim/curve_sets.h"
#include "core/threads/static_init.h"
#include "env/scene/background_eval.h"
#include "tools/adb_writer/scene_row_writer.h"

namespace {

// A synthetic scene row is built and read back, then evaluated at advancing times in two ways. One
// benchmark hands the whole scene to env_scene_update; the other calls the curve evaluation, the
// local matrices and the parent chain one after the other on the same kind of data. Each benchmark
// builds its own BenchScene, so neither inherits the other's curve state or matrices.
constexpr uint32_t kNodes = 2000;
constexpr uint32_t kAnimated = 500;

// The scene's bytes, built once: a chain of groups of four nodes, every
// fourth node turned and moved by its own two channels.
struct BenchScene {
  Bytes row;
  std::vector<uint16_t> parents;
  std::vector<Mat34> rest;
  std::vector<uint8_t> state;
  // Holds raw pointers into the vectors of this object, so those must not be resized after the
  // constructor, nor the object copied.
  BgScene scene = {};
  std::vector<Mat34> locals, worlds, previous;

  BenchScene() {
    SceneAnimationSource a;
    a.length = 10.0f;
    std::vector<SceneCurveKeys> curves;
    // Two curves per animated node, each with keys at 0, 5 and 10, the last matching the
    // animation's length.
    for (uint32_t i = 0; i < 2 * kAnimated; ++i) curves.push_back({{0.0f, 0.0f}, {5.0f, 1.0f}, {10.0f, -2.0f}});
    a.curves = scene_linear_curve_set(curves);
    for (uint32_t i = 0; i < kAnimated; ++i) {
      SceneChannelFields f;
      f.node = uint16_t(i * 4);
      // Channel i names curves 2i and 2i + 1: channel 3 drives node 12 with curves 6 and 7.
      f.decoded[5] = int32_t(2 * i);
      f.decoded[6] = int32_t(2 * i + 1);
      a.channels.push_back(scene_channel_record(f));
    }
    row = scene_animation_bytes(a);
    parents.resize(kNodes);
    rest.resize(kNodes);
    for (uint32_t n = 0; n < kNodes; ++n) {
      // Parents are numbered from one, with 0 for none: nodes 4 to 7 hold 0, 5, 6 and 7, so each
      // of the last three hangs from the node before it.
      parents[n] = n % 4 == 0 ? 0 : uint16_t(n);
      mat34_identity(&rest[n]);
      rest[n].r[1].w = 1.0f;
    }
    scene.nodes = {uint16_t(kNodes), parents.data(), reinterpret_cast<const uint8_t*>(rest.data())};
    env_read_scene_animation(row.data(), row.size(), uint16_t(kNodes), &scene.animation);
    // The state's size comes from the curves just read, so the animation has to be read first, and
    // the state reset before anything is evaluated.
    state.resize(curve_set_state_size(scene.animation.curves) + 16);
    scene.curve_state = state.data();
    curve_set_reset_state(scene.animation.curves, scene.curve_state);
    scene.animated = true;
    scene.length = 10.0f;
    scene.last_evaluated = kSceneTimeUnset;
    locals = rest;
    worlds = rest;
    previous = rest;
    scene.locals = locals.data();
    scene.worlds = worlds.data();
    scene.previous_worlds = previous.data();
    // Static because the scene keeps its address after the constructor returns.
    static const BgSceneSettings kSettings = {0, 0, nullptr, {0, 0}, nullptr, nullptr, false};
    scene.settings = &kSettings;
    scene.camera.orientation_node = kSceneNoNode;
  }
};

void BM_SceneUpdate(benchmark::State& state) {
  ArenaScope scope;
  BenchScene b;
  double t = 0.0;
  for (auto _ : state) {
    // The time starts again at 0 once a step would pass 10: 602 steps reach about 9.993, and the
    // next one wraps.
    t = t + 0.0166 > 10.0 ? 0.0 : t + 0.0166;
    env_scene_update(&b.scene, t, false, false);
    benchmark::DoNotOptimize(b.scene.worlds[kNodes - 1]);
  }
}
BENCHMARK(BM_SceneUpdate);

void BM_PlainDecodeAndChain(benchmark::State& state) {
  BenchScene b;
  const uint32_t count = env_scene_value_count(b.scene);
  std::vector<float> values(count);
  double t = 0.0;
  for (auto _ : state) {
    t = t + 0.0166 > 10.0 ? 0.0 : t + 0.0166;
    // Each step feeds the next: curve values, then local matrices, then worlds. The curve state
    // carries over from one iteration to the next.
    curve_set_evaluate(b.scene.animation.curves, values.data(), b.scene.curve_state, float(t));
    env_scene_build_locals(b.scene, values.data(), count, b.locals.data());
    mat34_chain_parents(b.locals.data(), b.worlds.data(), b.parents.data(), int(kNodes));
    benchmark::DoNotOptimize(b.worlds[kNodes - 1]);
  }
}
BENCHMARK(BM_PlainDecodeAndChain);

}  // namespace

int main(int argc, char** argv) {
  core_run_static_initialisers();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_SceneUpdate", "BM_PlainDecodeAndChain"))
    std::printf("scene update of %u nodes (%u animated) vs a plain decode and chain: %.2fx the time\n", kNodes,
                kAnimated, r);
  benchmark::Shutdown();
  return 0;
}
