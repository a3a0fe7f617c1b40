// What the stage benchmarks share: the arena once, then a song started on
// its stage at a difficulty (5 unless given) with the play modifiers 2, its
// level reset.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/memory/arena.h"
#include "data_tables/play/song_tables.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "play/song/stems.h"
#include "play/level/stage_interface.h"
#include "stage/stage_object.h"

// `level_slot` names one of the song's levels by its slot (6-11: the
// alternates, selected through their difficulty); -1: the difficulty's.
inline void bench_start_stage_song(int32_t song, int32_t difficulty = 5, int32_t level_slot = -1) {
  static bool arena = false;
  if (!arena) arena_create();
  arena = true;
  g_play = PlayGlobals{};
  g_play.play_mode = 1;
  play_set_song_stems(nullptr);
  play_set_stage_factory(stage_construct);
  play_select_song(0, song, difficulty, nullptr);
  if (level_slot >= 0 && level_slot < kSongLevelSlots && kSongRecords[song]->levels[level_slot])
    g_play.level_desc = kSongRecords[song]->levels[level_slot];
  play_start_song();
  g_play.play_modifiers = 2;
  g_play.levels[0].reset();
}

// One pass of the chart queries a build rests on: counts and the lead
// lookups of every row. Returns a sum to keep.
// Moves a stage one frame on, as the play does: the rows advance by one
// frame's worth (back to the start, untimed, past the chart's end), then
// the stage updates and draws at them.
inline void bench_stage_advance(benchmark::State& state, StageObject* stage, float rows_per_frame, float* rows) {
  *rows += rows_per_frame;
  if (*rows > float(g_chart.row_count)) {
    state.PauseTiming();
    stage->ops->reset(stage);
    *rows = 0.0f;
    state.ResumeTiming();
  }
  g_play.clock.prev_rows = g_play.clock.now.rows;
  g_play.clock.now.rows = *rows;
  stage->ops->update(stage, g_play.level_desc, *rows, 0.0f, 0, false);
  stage->ops->draw(stage, 0, g_play.level_desc);
}

inline int32_t bench_chart_queries_pass() {
  const LeadMap* leads = g_play.level_desc->leads;
  int32_t sum = chart_count_lanes_of_kind(kChartKindItems, g_chart.row_count, g_chart.words);
  sum += chart_count_judged_notes(&g_chart);
  for (int32_t r = -64; r < g_chart.row_count + 64; ++r)
    for (int32_t j = 0; j < 3; ++j) sum += chart_row_plus_lead(leads, r, j);
  return sum;
}

// That pass on slot 0's densest chart, the yardstick a plan's cost is
// measured against.
inline void bench_slot0_chart_queries(benchmark::State& state) {
  bench_start_stage_song(0);
  for (auto _ : state) {
    const int32_t sum = bench_chart_queries_pass();
    benchmark::DoNotOptimize(sum);
  }
  play_leave_song();
}
