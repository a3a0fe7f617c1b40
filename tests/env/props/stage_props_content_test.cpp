// The stage props on the game's built archive: the named-node rows the
// content gives the main prop and the movers name the nodes they mean (the
// main prop's crown for its height, the rotors for the spins).
#include <gtest/gtest.h>

#include "env/built_archive_fixture.h"
#include "env/props/stage_props.h"
#include "stage_props_fixture.h"

namespace {

using StagePropsContent = EnvBuiltArchiveFixture<17>;

TEST_F(StagePropsContent, TheNamedNodeRowsNameTheCrownAndTheRotors) {
  const ArenaMark mark = arena_mark();
  uint8_t* scratch = arena_scratch_mark();
  StagePropServices play{};
  play.row_lane_to_screen = props_fixture::screen;
  play.screen_x_to_row = props_fixture::to_rows;
  play.screen_y_to_lane = props_fixture::to_lanes;
  play.judged_rows_from = props_fixture::judged_from;
  play.next_span_end_row = props_fixture::span_end_after;
  play.row_count = 1400;
  play.lane_count = 5;
  play.player_count = 1;
  play.display_aspect = 16.0f / 9.0f;
  play.rows_per_second = 8.0f;
  play.song_seconds = 175.0f;
  StageProps props{};
  env_create_stage_props(&props, 0, &play);
  ASSERT_NE(props.slots[kPropModelMain].model, nullptr);
  ASSERT_NE(props.slots[kPropModelMover].model, nullptr);
  EXPECT_FLOAT_EQ(props.main_height, 6.0f) << "the crown stands 6 above the main prop's root";
  EXPECT_EQ(props.main_spin_node, 1) << "the main prop's rotor";
  EXPECT_EQ(props.mover_spin_node, 1) << "the mover's rotor";
  arena_scratch_restore(scratch);
  arena_restore(mark);
}

}  // namespace
