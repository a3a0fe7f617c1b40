// One frame of a player's ship: steering forward with lane changes, and
// replaying backwards from a long recorded path; its share of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_times.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "play/song/chart.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/song/play.h"

namespace {

constexpr float kRps = 8.0f;
constexpr float kDt = 1.0f / 60.0f;
int32_t g_lane = 0;
// Copies the lane the benchmark loop chose into the ship's steering, so a loop steers by setting
// g_lane before it calls step.
void poll(PlayerLevel*, LaneSteer* steer, float) { steer->lane = g_lane; }

// The globals keep pointers into this object, so it must outlive every step. Members initialise in
// declaration order: words comes before chart, which takes its data pointer.
struct ShipBench {
  std::vector<ChartWord> words = std::vector<ChartWord>(100000, 0u);
  Chart chart{words.data(), 100000, 5, 1};
  SongInfo song{{}, 0, kRps, 4.0f, 0};
  LevelDescriptor desc{};
  PlayerLevel level{};
  std::unique_ptr<PlayerShip> ship = std::make_unique<PlayerShip>();
  ShipBench() {
    rand_seed_taus88(5, &g_rand_state);
    desc.song = &song;
    desc.chart = &chart;
    // Clears whatever an earlier benchmark left, including its pointer to a descriptor that no
    // longer exists, so the fields below must be set after this.
    g_play = PlayGlobals{};
    g_play.level_desc = &desc;
    g_play.player_count = 1;
    g_play.layout = PlayfieldLayout{5, 1.0f / 6.0f, 24.0f, 8.0f};
    g_play.clock.frame_dt = kDt;
    g_chart = chart;
    play_layout_viewports();
    ShipLevelLinks links{};
    links.poll_lane = poll;
    play_set_ship_level_links(&links);
    play_ship_start(&level, ship.get());
    play_ship_reset(ship.get(), 2);
  }
  float step(float x_value, bool back) {
    // Set before the update on each step, so one direction never carries over into the other.
    play_put_flag(&g_play.song_bits, kSongWentBack, back);
    return play_ship_update(ship.get(), &desc, play_song_position_at(x_value), false);
  }
};

void BM_ShipForward(benchmark::State& state) {
  ShipBench b;
  float x = 0.0f;
  int frame = 0;
  for (auto _ : state) {
    g_lane = (++frame / 7) % 5;  // a lane change every seven frames
    x += kRps * kDt;
    if (x > 90000.0f) {  // stay inside the chart: steering, not the glide after it
      state.PauseTiming();
      x = 0.0f;
      play_ship_reset(b.ship.get(), 2);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(b.step(x, false));
  }
}
BENCHMARK(BM_ShipForward);

void BM_ShipRewinding(benchmark::State& state) {
  ShipBench b;
  float x = 0.0f;
  // Records the path to replay: 6,000 frames of 8/60 each bring x to about 800.
  for (int frame = 0; frame < 6000; ++frame) {
    g_lane = (frame / 7) % 5;
    b.step(x += kRps * kDt, false);
  }
  const float end = x;
  for (auto _ : state) {
    x -= kRps * kDt;
    if (x < 1.0f) {
      // Near the start, x and the path's count go back to the recorded end together, untimed, so
      // the same stretch can be replayed for as many iterations as needed.
      state.PauseTiming();
      x = end;
      b.ship->path.count = b.ship->path.recorded_end;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(b.step(x, true));
  }
}
BENCHMARK(BM_ShipRewinding);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  for (const char* name : {"BM_ShipForward", "BM_ShipRewinding"}) {
    const double ns = times.of(name);
    // A frame is about 16,666,667 ns, so a step of 1,667 ns prints as roughly 0.01%.
    if (ns > 0) std::printf("%s: %.4f%% of a 60 Hz frame (target <= 1%%)\n", name, ns / (1e9 / 60.0) * 100.0);
  }
  benchmark::Shutdown();
  return 0;
}
