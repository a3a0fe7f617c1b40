// The credits' share of a 60 Hz frame on the recording device: a full page
// of letters (five lines, about a hundred letters) updated and drawn while a
// third of them burst, their shards and sparks too (target: at most 1%); and a seek of the ship's shot
// list filled for the whole 251 s of the credits to any time (target: at
// most 0.5%). Every letter draws one small stand-in model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_times.h"
#include "bench/recording_renderer.h"
#include "core/memory/arena.h"
#include "core/math/random.h"
#include "core/threads/static_init.h"
#include "frontend/flows/credits/letters.h"
#include "frontend/flows/credits/sequence.h"
#include "fx/particles/system.h"
#include "play/ship/shot_list.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"
#include "support/one_node_model.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr RowLaneScreenMap kMap = {1.0f, 0.0f, 3.0f, 0.0f};
const char kPage[] =
    "PROGRAMMING AND ENGINE\n"
    "the render and the mixer\n"
    "MUSIC AND SOUND DESIGN\n"
    "synthesised in the tools\n"
    "THANK YOU FOR PLAYING\n\n\n";

Bytes letter_model() {
  Bytes row;
  std::string error;
  model_row_write(test_one_node_model(0), &row, &error);
  return row;
}

struct CreditsScene {
  const char* failure = nullptr;
  Bytes model = letter_model();
  std::unique_ptr<CreditLetters> letters = std::make_unique<CreditLetters>();
  uint32_t frame = 0;

  CreditsScene() {
    core_run_static_initialisers();
    failure = bench_start_recording_renderer();
    if (failure) return;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    if (!fx_init_particle_system()) failure = "the particle system did not start";
    for (const uint8_t*& m : g_fe_credit_models.models) m = model.data();
    g_fe_credit_models.count = kCreditLastCode - kCreditFirstCode + 1;
    g_game_camera.cur.transform = g_game_camera.prev.transform = kIdentityMat34;
    fe_credits_layout_pages(letters.get(), kPage, uint32_t(std::strlen(kPage)), 3, kMap);
    fe_credits_open_bursts(3);
  }
  void next_frame() {
    gfx_draw_records_frame_step(++frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_discard_dynamic_buffers();
  }
};

CreditsScene& scene() {
  static CreditsScene s;
  return s;
}

// The page held on screen (every letter flown in), a third of it bursting.
void BM_CreditsFullPageWithBursts(benchmark::State& state) {
  CreditsScene& s = scene();
  if (s.failure) {
    state.SkipWithError(s.failure);
    return;
  }
  CreditLetters& l = *s.letters;
  float hold = 0.0f;
  for (uint32_t i = 0; i < l.count; ++i) hold = std::max(hold, l.letters[i].phases[2].start);
  fe_credits_reset_letters(&l);
  for (float t = 0.0f; t < hold; t += kDt) fe_credits_update_letters(&l, t, kDt, false);
  const float t = hold;
  // A third of the letters hit at staggered times, each bursting again
  // every two seconds.
  uint32_t bursting = 0;
  float clock = 0.0f;
  for (auto _ : state) {
    for (uint32_t i = 0; i < l.count; i += 3) {
      CreditLetter& letter = l.letters[i];
      const float age = std::fmod(clock + 0.05f * float(i), kCreditBurstLife);
      letter.hit_time = t - age;
      std::memcpy(letter.hit_point, letter.position, sizeof letter.hit_point);
    }
    fe_credits_update_letters(&l, t, kDt, false);
    fe_credits_update_bursts(&l, kDt);
    fe_credits_draw_letters(l, t);
    clock += kDt;
    state.PauseTiming();
    s.next_frame();
    state.ResumeTiming();
  }
  for (uint32_t i = 0; i < l.count; ++i) bursting += l.letters[i].burst_handle != 0;
  state.counters["letters"] = double(l.count);
  state.counters["bursting"] = double(bursting);
}
BENCHMARK(BM_CreditsFullPageWithBursts)->Unit(benchmark::kMicrosecond);

// A shot every 1/16.8 s and a lane change every half second for 251 s, then
// seeks to times stepping across the whole list.
void BM_ShotListSeekAcross(benchmark::State& state) {
  ArenaScope scope;
  env_start_ship_shots(ShipShotStart{kCreditsLength, nullptr, 0, 0});
  env_reset_ship_shots(2);
  const float interval = 1.0f / kShipShotsPerSecond;
  for (float t = 0.0f; t < kCreditsLength; t += interval) env_fire_ship_shot(t, 0.0f);
  for (float t = 0.5f; t < kCreditsLength; t += 0.5f)
    env_add_steer_key(ShipLaneChange{float(int(t) % 5), 0.0f, float(int(t * 2) % 5), t}, t);
  const uint32_t shots = g_ship_shots.shot_count, keys = g_ship_shots.key_count;
  RandState r{3, 9, 17};
  for (auto _ : state) {
    const float t = float(rand_next(&r) % 25100u) * 0.01f;
    env_seek_ship_shots(t);
    benchmark::DoNotOptimize(g_ship_shots.shot_count);
    g_ship_shots.shot_count = shots;
    g_ship_shots.key_count = keys;
  }
  state.counters["shots"] = double(shots);
  state.counters["keys"] = double(keys);
  g_ship_shots = ShipShotList{};
}
BENCHMARK(BM_ShotListSeekAcross)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  bench_print_frame_shares(times, {"BM_CreditsFullPageWithBursts"}, 1.0);
  bench_print_frame_shares(times, {"BM_ShotListSeekAcross"}, 0.5);
  benchmark::Shutdown();
  return 0;
}
