// 200 lane hit sets drawn in a frame (streak, sprites, lights, eight emitter
// spawns each) against their fx_spawn_emitter calls alone: the sets' own
// cost over the emitters they start. Prints the ratio after the usual
// table (the target: at most 1.3x). CPU only: the particle system runs on
// the recording device, so the sets' emitters are queued as in the game,
// and nothing is drawn.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_instance.h"
#include "fx/lanes/effects.h"
#include "fx/particles/system.h"
#include "bench/recording_renderer.h"
#include "platform/gpu/gpu_recording.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/frame/path.h"
#include "render/view/cameras.h"
#include "render/view/visibility.h"
#include "support/renderer_state.h"
#include "fx/play_view.h"

namespace {

constexpr int kSets = 200;
constexpr float kHitTime = 0.07f;

EmitterDesc make_desc() {
  EmitterDesc d;
  fx_reset_emitter_desc(&d);
  d.emit_rate = 200.0f;
  d.max_particles = 256;
  d.life = {0.5f, 0.8f, 1, 0, 0};
  d.size = {0.5f, 1.0f, 1, 1, 1, 0, 0};
  d.speed = {1.0f, 2.0f, 1, 0, 0};
  fx_compile_emitter_desc(&d);
  return d;
}

// Drawn with the particle class's first slot, as the game's presets are
// (the compile finds no shaders for these by-hand descriptors).
void give_slot(EmitterDesc* desc) { desc->draw_slot = desc->draw_slot_reduced = 0; }

// The renderer on the recording device with the particle class registered;
// null when it started, else what failed.
const char* start_particles() {
  if (const char* failed = bench_start_recording_renderer()) return failed;
  if (!fx_init_particle_system()) return "the particle system did not start";
  return nullptr;
}

struct HitSets {
  LaneEffectSet set;
  Mat34 frames[kSets];
  uint32_t frame = 0;
  uint32_t lights_kept = 0;
  const char* failure = nullptr;
  HitSets() {
    arena_create();
    failure = start_particles();
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    // The frame's visibility lists with their 512 point-light entries and
    // the main view's planes, as the game's frame offers the sets' lights.
    gfx_init_visibility_lists(&g_gfx_visibility);
    cam_reset_main_view(true);
    gfx_reset_frame_views();
    std::memset(&set, 0, sizeof set);
    set.delay = 0.0625f, set.follow_time = 0.1f, set.follow_extra_time = 7.0f;
    const EmitterDesc d = make_desc();
    for (LaneBurst* b : {&set.burst_a, &set.burst_b}) {
      for (TimedSlotEmitter& e : b->emitters) e.emit_time = 0.0625f, e.desc = d;
      b->sprite.length = 0.125f;
      b->sprite.size_end = 8.0f;
      b->sprite.saturation_start = b->sprite.alpha_start = 1.0f;
      b->light = EffectLight{0.0f, 0.5f, 0.085f, {2, 2, 5}, 12, 0.0078125f, 0.015625f};
    }
    for (EmitterDesc& f : set.follow) f = d;
    set.streak = LaneStreak{0x24114, 0x41c80e8, 65.0f, 0.6666667f, 0.0f, 0x408080ffu, 0.6f, 0};
    fx_compile_lane_effect_set(&set);
    for (LaneBurst* b : {&set.burst_a, &set.burst_b})
      for (TimedSlotEmitter& e : b->emitters) give_slot(&e.desc);
    for (EmitterDesc& f : set.follow) give_slot(&f);
    for (int i = 0; i < kSets; ++i) {
      mat34_identity(&frames[i]);
      frames[i].r[0].w = float(i % 5), frames[i].r[2].w = 20.0f + float(i / 5);
    }
    if (!failure && queued_emitters() != 8 * kSets) failure = "the sets' emitters were not all queued";
    if (!failure && g_gfx_visibility.node_count == 0) failure = "no set's light was kept";
    lights_kept = g_gfx_visibility.node_count;
  }
  // The game's frame start empties the lists outside the effects' draw.
  static void clear_visibility() {
    g_gfx_visibility.node_count = 0;
    g_gfx_visibility.colour_entry_count = 0;
    g_gfx_visibility.volume_entry_count = 0;
  }
  // Emitters one frame of the sets queues.
  uint32_t queued_emitters() {
    next_frame();
    clear_visibility();
    const Vec4 t{kHitTime, kHitTime, kHitTime, kHitTime};
    for (int i = 0; i < kSets; ++i)
      fx_draw_paired_emitters(uint32_t(i) * 7919u, g_gfx_layers, Vec4{0, 0, 0, 4}, t, &set, frames[i], 1.0f, 1, PlayView{});
    uint32_t n = 0;
    for (uint32_t l = 0; l < kDrawLayers; ++l) n += g_gfx_layers[l].lists[fx_particle_class_index()].count;
    return n;
  }
  void next_frame() {
    gfx_draw_records_frame_step(++frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
};

HitSets& sets() {
  static HitSets s;
  return s;
}

void BM_HitSets(benchmark::State& state) {
  HitSets& s = sets();
  if (s.failure) {
    state.SkipWithError(s.failure);
    return;
  }
  const Vec4 t{kHitTime, kHitTime, kHitTime, kHitTime};
  for (auto _ : state) {
    state.PauseTiming();
    HitSets::clear_visibility();
    state.ResumeTiming();
    s.next_frame();
    for (int i = 0; i < kSets; ++i)
      fx_draw_paired_emitters(uint32_t(i) * 7919u, g_gfx_layers, Vec4{0, 0, 0, 4}, t, &s.set, s.frames[i], 1.0f, 1, PlayView{});
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSets);
  state.counters["lights"] = double(s.lights_kept);
}
BENCHMARK(BM_HitSets);

void BM_HitSetSpawns(benchmark::State& state) {
  HitSets& s = sets();
  if (s.failure) {
    state.SkipWithError(s.failure);
    return;
  }
  const float d = kHitTime - s.set.delay;
  for (auto _ : state) {
    s.next_frame();
    for (int i = 0; i < kSets; ++i) {
      const Mat34& m = s.frames[i];
      for (int f = 0; f < 4; ++f) benchmark::DoNotOptimize(fx_spawn_emitter(m, &s.set.follow[f], uint32_t(i + f), d));
      for (const LaneBurst* b : {&s.set.burst_a, &s.set.burst_b})
        for (const TimedSlotEmitter& e : b->emitters)
          benchmark::DoNotOptimize(fx_spawn_emitter(m, &e.desc, uint32_t(i), kHitTime));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSets);
}
BENCHMARK(BM_HitSetSpawns);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_HitSets", "BM_HitSetSpawns"))
    std::printf("200 hit sets vs their emitter spawns alone: %.2fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
