// Slot 0 played through the real song clock with its lane stage: a lane item
// hits the ship exactly when the ship holds its lane in the hit window, and
// rewinds return the actors (events, lane, hits and pose) and peaks to
// where the song time says.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "play/draw/layout.h"
#include "play/level_fixture.h"
#include "stage_play_fixture.h"
#include "play/ship/steering.h"
#include "play/level/stage_interface.h"
#include "stage/lane/stage.h"

namespace {

using level_test::g_actions;
using level_test::LevelTest;

// One played frame: the clock's rows before and after it and the ship's lane once it was done. The
// test replays these records to work out by itself which items should have been hit.
struct ShipFrame {
  float prev, rows;
  int32_t lane;
};

class LaneStagePlay : public stage_play_test::StagePlayTest {
 protected:
  // The cast holds only for a level whose stage is of the lane kind, which the first test asserts
  // through the stage's ops before using the result.
  LaneStage* stage() { return reinterpret_cast<LaneStage*>(level().stage); }
  // Steers toward a seeded lane now and then, one keyboard step a frame.
  void steer(std::mt19937* rng, int32_t* target, int* hold) {
    // A target lasts 10 to 69 frames. Callers start hold at 0, so the first call draws a target
    // before one is needed.
    if (--*hold <= 0) {
      *target = int32_t((*rng)() % uint32_t(g_chart.lane_count));
      *hold = 10 + int((*rng)() % 60);
    }
    const int32_t lane = level().ship->steer.lane;
    // On the target lane step is -1: both keys are released below, and the presses array must not
    // be indexed with it.
    const int32_t step = *target > lane ? kActionLaneUp : *target < lane ? kActionLaneDown : -1;
    g_actions.down[kActionLaneUp] = step == kActionLaneUp;
    g_actions.down[kActionLaneDown] = step == kActionLaneDown;
    if (step != -1) g_actions.presses[step] = 1;
  }
};

TEST_F(LaneStagePlay, AnItemHitsExactlyWhenTheShipHoldsItsLaneInTheWindow) {
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    start(d, 1);  // no rewinds
    level().level_flags |= kLevelNoFuelLoss;  // hits do not end the song
    ASSERT_EQ(level().stage->ops, stage_kind_ops(kStageLane));
    const LaneItemList& items = stage()->lane_items;
    ASSERT_GT(items.count, 0);
    std::mt19937 rng(77u + uint32_t(d));
    int32_t target = 0;
    int hold = 0;
    std::vector<ShipFrame> frames;
    bool played_out = false;
    // The frame limit ends the loop if the song does not finish; the assertion after it then fails
    // instead of the test hanging.
    for (int f = 0; f < 20000 && !played_out; ++f) {
      steer(&rng, &target, &hold);
      frame();
      frames.push_back({g_play.clock.prev_rows, g_play.clock.now.rows, play_ship_current_lane(level().ship)});
      played_out = play_song_outcome() == 2;  // the frame fired the pending items
    }
    ASSERT_TRUE(played_out);
    int hits = 0, passes = 0;
    for (int32_t i = 0; i < items.count; ++i) {
      const LaneItem& item = items.items[i];
      const ShipFrame* first = nullptr;
      // The expected hit is the first frame in the item's lane that began past its time, while the
      // item is within reach and has not ended. item.time - s.rows is negative here, so the reach
      // limits how far the ship may be past the item.
      for (const ShipFrame& s : frames)
        if (s.lane == item.lane && item.time < s.prev && item.time - s.rows >= kLaneItemHitReach && s.rows < item.end) {
          first = &s;
          break;
        }
      if (first) {
        ++hits;
        EXPECT_EQ(item.scored.type, 13) << "item " << i;
        // A hit carries the rows of the frame that found it, not the item's own time.
        EXPECT_EQ(item.scored.time, first->rows) << "item " << i;
      } else if (item.end < item.time + kLaneItemPassRows) {
        // An item that ends before its pass row gets no event, neither hit nor pass.
        EXPECT_TRUE(item.scored.empty()) << "item " << i << " passed unscored";
      } else {
        ++passes;
        EXPECT_EQ(item.scored.type, 14) << "item " << i;
        // A pass is stamped at a fixed distance after the item, whatever frame noticed it.
        EXPECT_EQ(item.scored.time, item.time + kLaneItemPassRows) << "item " << i;
      }
    }
    // Both outcomes must occur, or one of the branches above would have checked nothing.
    EXPECT_GT(hits, 0);
    EXPECT_GT(passes, 0);
    play_leave_song();
  }
}

TEST_F(LaneStagePlay, RewindsReturnActorsAndPeaksToTheSongTime) {
  int mismatches = 0, poses = 0;
  for (int d = 0; d < kDifficulties; d += 5) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    start(d, 2);  // free rewinds
    LaneStage* s = stage();
    ASSERT_GT(s->actor_count, 0);
    std::mt19937 rng(9u + uint32_t(d));
    int32_t target = 0;
    int hold = 0, phase = 120, rewinds = 0;
    bool back_phase = false, was_back = false;
    for (int f = 0; f < 12000 && rewinds < 60 && g_play.clock.song_seconds < 230.0f; ++f) {
      if (--phase <= 0) {
        back_phase = !back_phase;
        // Rewinds last 20 to 169 frames and forward stretches 40 to 239, so song time advances
        // overall.
        phase = back_phase ? 20 + int(rng() % 150) : 40 + int(rng() % 200);
      }
      g_actions.down[kActionRewind] = back_phase;
      // Music peaks now and then.
      g_play.music.band_levels[1] = rng() % 40 == 0 ? 1.0f : 0.2f;
      steer(&rng, &target, &hold);
      frame();
      const bool back = g_play.went_back();
      // Counts the frame where going back begins, so a long rewind counts once.
      rewinds += back && !was_back;
      was_back = back;
      const float t = g_play.clock.now.rows;
      for (int32_t a = 0; a < s->actor_count; ++a) {
        const StageActor& actor = s->actors[a];
        int32_t due = 0, lane = actor.initial_lane;
        // Rebuilds cursor and lane from the event list alone. At t = 20.7 an event at row 20
        // counts and one at row 21 does not; stopping at the first later event relies on the rows
        // being sorted.
        for (int32_t e = 0; e < actor.event_count && actor.events[e].row <= std::floor(t); ++e, ++due) {
          if (actor.events[e].type == kActorLaneUp) ++lane;
          if (actor.events[e].type == kActorLaneDown) --lane;
        }
        bool ok = actor.cursor == due && actor.lane == lane;
        for (int h = 0; h < actor.hit_count; ++h) ok = ok && actor.hits[h] <= t;
        // A hovering actor out of its peak spin stands where its lane and
        // lead say at this time, facing along the lanes.
        const bool spinning = actor.hit_count > 0 && t - actor.hits[actor.hit_count - 1] < 4.0f;
        if (ok && actor.active && actor.state == kActorHovering && !spinning) {
          const float lead = stage_actor_lead_rows(&actor, stage_actor_context(s, t), t);
          const Vec4 p = play_row_lane_to_screen(level().player, lead, lead, float(actor.lane), float(actor.lane));
          const Mat34& m = actor.pose;
          ++poses;
          // The w column holds the position and the other columns the orientation.
          ok = std::fabs(m.r[0].w - p.x) <= 1e-5f && std::fabs(m.r[1].w - p.y) <= 1e-5f &&
               std::fabs(m.r[2].w) <= 1e-5f && std::fabs(m.r[0].z + 1.0f) <= 1e-5f &&
               std::fabs(m.r[1].y - 1.0f) <= 1e-5f && std::fabs(m.r[2].x - 1.0f) <= 1e-5f;
          if (!ok && mismatches < 5)
            ADD_FAILURE() << "actor " << a << " at " << t << ": pose (" << m.r[0].w << ", " << m.r[1].w
                          << ") expected (" << p.x << ", " << p.y << ")";
        }
        // Counts all mismatches but prints just the first four, so a broken rewind does not flood
        // the log.
        if (!ok && ++mismatches < 5)
          ADD_FAILURE() << "actor " << a << " at " << t << (back ? " back" : " forward") << ": cursor "
                        << actor.cursor << " expected " << due << ", lane " << int(actor.lane) << " expected " << lane;
      }
      // An interval that starts after the present time should have been dropped by the rewind.
      for (const PeakIntervalList& lane : s->peak_lanes)
        for (int32_t k = 0; k < lane.count; ++k)
          if (lane.intervals[k].start > t && ++mismatches < 5) ADD_FAILURE() << "peak after " << t;
    }
    EXPECT_GE(rewinds, 10);
    play_leave_song();
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(poses, 1000);
}

}  // namespace
