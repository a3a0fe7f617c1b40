// Songs 1 to 8: every level's stage build per chart row against slot 0's
// densest level (target 1.5x), and one frame of update and draw of the
// densest of those levels on the recording device (target 1% of a 60 Hz
// frame), with the lane songs' scenery models bound there.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_models.h"
#include "bench/recording_renderer.h"
#include "bench/stage_song_benches.h"
#include "core/threads/static_init.h"

namespace {

struct SongLevel {
  int32_t song, slot;  // slot: 0-5 by difficulty, 6-11 the alternates
  int32_t rows;
  float events_per_second;
  std::string name;
};

void start_song_level(int32_t song, int32_t slot) { bench_start_stage_song(song, slot % kDifficulties, slot); }

void build_level(benchmark::State& state, int32_t song, int32_t slot) {
  bench_stage_build(state, StageSongBench{"SongLevel", song, slot % kDifficulties, 0.0f, 50.0f, slot});
}

// The levels of songs 1-8 with their row counts and how many rows carry an
// event or an item a second.
std::vector<SongLevel> song_levels() {
  std::vector<SongLevel> out;
  for (int32_t song = 1; song <= 8; ++song)
    for (int32_t slot = 0; slot < kSongLevelSlots; ++slot) {
      const LevelDescriptor* d = kSongRecords[song]->levels[slot];
      if (!d || !d->chart) continue;
      start_song_level(song, slot);
      int32_t busy = 0;
      for (int32_t r = 0; r < g_chart.row_count; ++r) busy += g_chart.words[r] != 0;
      const float seconds = float(g_chart.row_count) * g_play.clock.seconds_per_row;
      play_leave_song();
      out.push_back({song, slot, g_chart.row_count, seconds > 0.0f ? float(busy) / seconds : 0.0f,
                     "BM_SongLevelBuild/" + std::to_string(song) + "/" + std::to_string(slot)});
    }
  return out;
}

// The renderer on the recording device with its own frame layers and the
// lane songs' scenery models (the deck and its beacons) bound on it, started
// once; null when it started, else what failed.
const char* start_recorded_frames() {
  static BenchModelRows scenery;
  static const char* failure = []() -> const char* {
    bench_draw_offscreen_without_display();
    core_run_static_initialisers();
    const char* failed = bench_start_recording_renderer();
    if (failed) return failed;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    bench_begin_lit_material_kind();  // the scenery's parts are of that kind
    std::string error;
    const std::string text = bench_content_models({"lane_floor", "lane_beacon"});
    if (text.empty() || !scenery.make(text, "lane scenery", &error)) return "the lane scenery models were refused";
    scenery.bind();
    if (gfx_count_bound_models() != 2) return "the lane scenery models did not bind";
    return nullptr;
  }();
  return failure;
}

// One frame as the game runs it: the stage updated at the frame's rows and
// drawn into the renderer's frame layers on the recording device (its
// dynamic buffers, draw records and commands); the frame's end (records
// stepped, layers cleared, buffers discarded) is left out of the time.
void recorded_stage_frame(benchmark::State& state, const StageSongBench& b) {
  if (const char* failed = start_recorded_frames()) {
    state.SkipWithError(failed);
    return;
  }
  bench_start_stage_song(b.song, b.difficulty, b.level_slot);
  StageObject* stage = g_play.levels[0].stage;
  DrawLayer* saved_layers = g_gfx_layers;
  g_gfx_layers = gfx_get_frame_block()->layers;
  uint32_t frame = 0, records = 0;
  float rows = 0.0f;
  for (auto _ : state) {
    bench_stage_advance(state, stage, b.rows_per_frame, &rows);
    state.PauseTiming();
    gfx_count_layer_records(g_gfx_layers, kDrawLayers);
    records = std::max(records, gfx_count_records_masked(g_gfx_layers, ~uint64_t(0)));
    gfx_draw_records_frame_step(++frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_discard_dynamic_buffers();
    state.ResumeTiming();
  }
  g_gfx_layers = saved_layers;
  state.counters["records"] = double(records);  // the most draw records a frame queued
  play_leave_song();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<SongLevel> levels = song_levels();
  bench_start_stage_song(0);
  const int32_t slot0_rows = g_chart.row_count;
  play_leave_song();
  size_t densest = 0;
  for (size_t i = 0; i < levels.size(); ++i)
    if (levels[i].events_per_second > levels[densest].events_per_second) densest = i;
  benchmark::RegisterBenchmark("BM_SongLevelBuild/0/5", [](benchmark::State& s) { build_level(s, 0, 5); });
  for (const SongLevel& l : levels)
    benchmark::RegisterBenchmark(l.name.c_str(), [l](benchmark::State& s) { build_level(s, l.song, l.slot); });
  const SongLevel& d = levels[densest];
  // The densest level's frame: its rows a 60 Hz frame at its tempo.
  start_song_level(d.song, d.slot);
  const float rows_per_frame = 1.0f / (60.0f * g_play.clock.seconds_per_row);
  play_leave_song();
  benchmark::RegisterBenchmark("BM_SongLevelFrame", [d, rows_per_frame](benchmark::State& s) {
    recorded_stage_frame(s, StageSongBench{"SongLevel", d.song, d.slot % kDifficulties, rows_per_frame, 50.0f, d.slot});
  });
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double slot0 = times.of("BM_SongLevelBuild/0/5") / double(slot0_rows);
  int over = 0, measured = 0;
  for (const SongLevel& l : levels) {
    const double t = times.of(l.name);
    if (t <= 0.0 || slot0 <= 0.0) continue;
    ++measured;
    const double ratio = t / double(l.rows) / slot0;
    over += ratio > 1.5;
    std::printf("%s: %d rows, %.2fx slot 0's build a row (target 1.5x)%s\n", l.name.c_str(), l.rows, ratio,
                ratio > 1.5 ? "  OVER" : "");
  }
  std::printf("levels over the build target: %d of the %d measured (%zu levels)\n", over, measured, levels.size());
  if (const double t = times.of("BM_SongLevelFrame"); t > 0.0)
    std::printf("BM_SongLevelFrame (song %d level %d, %.1f events a second): %.2f%% of a 60 Hz frame on the recording device (target 1%%)\n",
                d.song, d.slot, double(d.events_per_second), 100.0 * t / (1e9 / 60.0));
  benchmark::Shutdown();
  return 0;
}
