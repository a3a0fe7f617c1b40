// The HUD of one player: a whole update and draw against 0.5% of a 60 Hz
// frame, and the gauge painting against a plain loop colouring the same
// LEDs (the target: at most 1.5x). CPU only: the draw queues its records,
// nothing is drawn.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "frontend/hud/draw.h"
#include "frontend/hud/state.h"
#include "play/draw/hud_hooks.h"
#include "ui/led/board.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"

namespace {

constexpr double kFrameNs = 1e9 / 60.0;

struct ShownHud {
  uint32_t frame = 0;
  PlayHudFrame input = {};
  ShownHud() {
    arena_create();
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    rand_seed_taus88(7, &g_rand_state);
    hud_compute_led_sizes();
    hud_create_led_tables();
    hud_reset(0);
    input.wanted = kHudWantFuel | kHudWantRewind | kHudWantScore;
    input.fuel = 14;
    input.rewind = 20;
    input.score = 1234;
    input.pulse_score = true;
    for (int j = 0; j < 11; ++j) input.audio_levels[j] = 0.1f * float(j);
    // Every part shown with its screen on.
    for (int n = 0; n < 240; ++n) hud_play_update(&input);
  }
  void next_frame() {
    gfx_draw_records_frame_step(++frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
};

ShownHud& hud() {
  static ShownHud h;
  return h;
}

void BM_HudUpdateAndDraw(benchmark::State& state) {
  ShownHud& h = hud();
  for (auto _ : state) {
    h.next_frame();
    h.input.score += 3;
    hud_play_update(&h.input);
    hud_draw();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HudUpdateAndDraw);

void BM_HudPaintGauges(benchmark::State& state) {
  hud();
  for (auto _ : state) {
    hud_paint_gauges();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HudPaintGauges);

// The same LEDs of both pod boards, each row coloured from a fixed run of
// colours up to a fixed length.
void BM_PlainGaugeLoop(benchmark::State& state) {
  ShownHud& h = hud();
  const HudElementConfig& c = kHudConfigs[0];
  uint32_t colours[256];
  for (int x = 0; x < 256; ++x) colours[x] = 0xff000000u | uint32_t(x * 0x010101);
  LedCell* boards[2] = {hud_board_cells(g_hud.parts[0].board, 0), hud_board_cells(g_hud.parts[1].board, 0)};
  (void)h;
  for (auto _ : state) {
    for (LedCell* leds : boards) {
      if (!leds) continue;
      for (int r = 0; r < c.inner_height; ++r) {
        if (r % 3 == 2) continue;
        LedCell* row = leds + (c.margin_y + r) * hud_board_width(0) + c.margin_x;
        const int length = 3 + r % 5;
        for (int x = 0; x < c.inner_width; ++x) row[x].colour = x < length ? colours[x] : 0u;
      }
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainGaugeLoop);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double t = times.of("BM_HudUpdateAndDraw"))
    std::printf("HUD update and draw: %.3f%% of a 60 Hz frame (target 0.5%%)\n", 100.0 * t / kFrameNs);
  if (const double r = times.ratio("BM_HudPaintGauges", "BM_PlainGaugeLoop"))
    std::printf("gauge painting vs a plain loop over the same LEDs: %.2fx the time (target 1.5x)\n", r);
  benchmark::Shutdown();
  return 0;
}
