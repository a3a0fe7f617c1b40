// A stage-props fixture: a linear screen mapping (row r at x = r / 10, lane
// l at y = l / 5, both ways), a chart given as its judged-note rows, and a
// span-end row list, in place of the song play's. No database is bound, so
// every model, shape list and item set binds null.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "env/props/stage_props.h"

namespace props_fixture {

inline std::vector<int32_t> g_judged_rows;
inline std::vector<int32_t> g_span_ends;

inline Vec4 screen(int32_t, float r0, float r1, float l0, float l1) { return Vec4{r0 / 10, l0 / 5, r1 / 10, l1 / 5}; }
inline void to_rows(int32_t, const float x[4], float rows[4]) {
  for (int i = 0; i < 4; ++i) rows[i] = x[i] * 10;
}
inline void to_lanes(int32_t, const float y[4], float lanes[4]) {
  for (int i = 0; i < 4; ++i) lanes[i] = y[i] * 5;
}
inline int32_t judged_from(int32_t start) {
  return int32_t(std::count_if(g_judged_rows.begin(), g_judged_rows.end(), [&](int32_t r) { return r >= start; }));
}
inline int32_t span_end_after(int32_t row) {
  for (int32_t e : g_span_ends)
    if (e > row) return e;
  return 100000;
}

}  // namespace props_fixture

class StagePropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = g_arena_top;
    scratch_ = arena_scratch_mark();
    rand_seed_taus88(7, &g_rand_state);
    props_fixture::g_judged_rows.clear();
    props_fixture::g_span_ends.clear();
    play_ = StagePropServices{};
    play_.row_lane_to_screen = props_fixture::screen;
    play_.screen_x_to_row = props_fixture::to_rows;
    play_.screen_y_to_lane = props_fixture::to_lanes;
    play_.judged_rows_from = props_fixture::judged_from;
    play_.next_span_end_row = props_fixture::span_end_after;
    play_.row_count = 1400;
    play_.lane_count = 5;
    play_.player_count = 1;
    play_.display_aspect = 16.0f / 9.0f;
    play_.rows_per_second = 8.0f;
    play_.song_seconds = 175.0f;
    play_.difficulty = 0;
  }
  void TearDown() override {
    g_arena_top = mark_;
    arena_scratch_restore(scratch_);
  }
  // Builds the props over the fixture's services (the schedule stays in the
  // scratch region until TearDown).
  void create() { env_create_stage_props(&props_, 0, &play_); }

  StagePropServices play_{};
  StageProps props_{};
  uint8_t* mark_ = nullptr;
  uint8_t* scratch_ = nullptr;
};
