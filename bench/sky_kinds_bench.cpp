// The frame budget of the seeded song skies on the recording device: one
// 60 Hz frame's update and draw of the open sky (kind 96), the model stream
// (kind 115) and the turning world (kind 163), each against 1% of the frame
// (167 us). The kinds run from rows that name no models, so the figures are
// the skies' own work (dome, bodies, flare, bands, sprite field, the
// windows' steps and their draws' walks) without the models' submits.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_times.h"
#include "bench/recording_renderer.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "core/memory/arena.h"
#include "env/kinds/model_stream_kind.h"
#include "env/kinds/open_sky.h"
#include "env/kinds/turning_world.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "env/scene/layers.h"
#include "fx/play_view.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"
#include "render/view/records.h"

namespace {

constexpr double kFrameBudgetMicros = 1e6 / 60.0 * 0.01;

bool g_drawing = false;

// The frame's layers and a main view, once.
bool start_drawing() {
  if (g_drawing) return true;
  if (bench_start_recording_renderer()) return false;
  gfx_init_frame_regions();
  gfx_init_frame_layers(gfx_get_frame_block());
  g_gfx_layers = gfx_get_frame_block()->layers;
  env_forget_draw_type();
  env_register_draw_type_once();
  g_cam_main_view = ViewRecord{};
  g_cam_main_view.camera = Mat34{{{1, 0, 0, 0}, {0, 1, 0, 40}, {0, 0, 1, 0}}};
  gfx_init_view(&g_cam_main_view, gfx_persp_params(1.0471976f, 800.0f / 600.0f, 1.0f, 6000.0f));
  gfx_build_view(&g_cam_main_view);
  gfx_reset_view_stack(&g_cam_main_view);
  g_drawing = true;
  return true;
}

// A kind's frames from a start at 0 s of a 120 s song.
void run_kind(benchmark::State& state, const EnvKindOps& ops) {
  if (!start_drawing()) {
    state.SkipWithError("the recording device did not start");
    return;
  }
  ArenaScope scope;
  rand_seed_taus88(0x5EEDu, &g_rand_state);
  void* kind = ops.create(AssetRowHandle{});
  if (!kind) {
    state.SkipWithError("no room for the kind");
    return;
  }
  const PlayView view{};
  g_env_time = 0.0f;
  ops.start(kind, 0.0f, 120.0f, view);
  ops.reset(kind, view);
  for (auto _ : state) {
    g_env_time += 1.0f / 60.0f;
    if (g_env_time > 120.0f) g_env_time = 0.0f;
    void* mark = gfx_draw_records_top();
    ops.update(kind, view);
    ops.draw(kind, kEnvSceneLayer, view);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_release_draw_records_from(mark);
  }
  ops.stop(kind);
}

void BM_OpenSkyFrame(benchmark::State& state) { run_kind(state, kOpenSkyOps); }
BENCHMARK(BM_OpenSkyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_ModelStreamFrame(benchmark::State& state) { run_kind(state, kStreamSkyOps); }
BENCHMARK(BM_ModelStreamFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_TurningWorldFrame(benchmark::State& state) { run_kind(state, kTurningWorldOps); }
BENCHMARK(BM_TurningWorldFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  for (const char* name : {"BM_OpenSkyFrame/real_time", "BM_ModelStreamFrame/real_time", "BM_TurningWorldFrame/real_time"}) {
    const double us = times.of(name);
    if (us > 0)
      std::printf("%s: %.1f us a frame, %.2f%% of a 60 Hz frame (target <= 1%%)\n", name, us,
                  us / (kFrameBudgetMicros * 100.0) * 100.0);
  }
  benchmark::Shutdown();
  return 0;
}
