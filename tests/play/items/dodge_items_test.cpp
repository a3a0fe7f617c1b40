// Dodge items on a started song-0 level: the pull, the strike, the escape,
// settling and skipping, the undo of exactly what was applied, the timing
// profiles and the cubic lane paths.
#include "play/items/dodge_items.h"
#include "play/draw/dodge_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "../level_fixture.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/records.h"
#include "play/ship/steering.h"
#include "play/song/play.h"

namespace {

using level_test::g_actions;
using level_test::LevelTest;

// Drives one dodge item through real frames and counts its strikes. A test calls begin first,
// because run works from the item time and the timing that begin stores; it then checks the item's
// recorded event, the ship's position or the level's statistics.
class DodgeItems : public LevelTest {
 protected:
  // Difficulty 5 (five lanes), the ship resting in `ship_lane`, one item
  // in `lane` whose window opens `open_in` rows from now.
  void begin(int32_t ship_lane, int32_t lane, float open_in = 4.0f, uint64_t modifiers = 2, int difficulty = 5) {
    // The level has to be started first: the items are built from it, and the timing call takes no
    // arguments, so it reads whatever play is current.
    start(difficulty, modifiers);
    strikes = 0;
    was_struck = false;
    play_build_dodge_items(&list, &level(), 1);
    timing = play_current_dodge_timing();
    const float now = g_play.clock.now.rows;
    // Solves for the item time that puts the window's opening at now + open_in, the reverse of the
    // sum in run. With a lead of 12, an open_offset of 4 and open_in 4, the item is at now + 12
    // and its window opens at now + 12 - 12 + 4 = now + 4.
    list.items[0].time = now + open_in + timing.lead - timing.open_offset;
    list.items[0].lane = lane;
    PlayerShip* ship = level().ship;
    ship->steer.lane = ship_lane;
    // Lane, position and velocity are set together so that the ship is truly at rest; a leftover
    // velocity would move it before the pull does.
    ship->steer.position = float(ship_lane);
    ship->steer.velocity = 0.0f;
  }
  // Frames until past the item's pass time, settling as the stage kinds
  // do; from the window's opening `steer` holds a lane action down.
  void run(int32_t steer = -1) {
    // Runs 5 rows beyond the item's tail, so that a late strike or a wrongly recorded pass would
    // still be seen.
    const float until = list.items[0].time + timing.tail + 5.0f;
    const float opens = list.items[0].time - timing.lead + timing.open_offset;
    bool pressed = false;
    // The frame cap ends the loop even if the song clock stops advancing.
    for (int i = 0; i < 4000 && g_play.clock.now.rows < until; ++i) {
      // -1 stands for no action, both before the window opens and for a run that never steers.
      const int32_t held = g_play.clock.now.rows >= opens ? steer : -1;
      g_actions.down[kActionLaneUp] = held == kActionLaneUp;
      g_actions.down[kActionLaneDown] = held == kActionLaneDown;
      // The press is registered once, on the first held frame, while the down flags above are
      // rewritten every frame. Repeating the press would act like tapping the button again and
      // again.
      if (held != -1 && !pressed) g_actions.presses[held] = 1;
      pressed = pressed || held != -1;
      frame();
      play_settle_dodge_items(&list, g_play.clock.now.rows);
      // Counts only the change into the struck state, so an event that stays on the item for many
      // frames is one strike. If it were cleared and struck again, the count would reach 2.
      // was_struck must be updated after this line, since it holds the previous frame's answer.
      strikes += list.items[0].scored.type == kEventDodgeStruck && !was_struck;
      was_struck = list.items[0].scored.type == kEventDodgeStruck;
    }
  }
  DodgeItemList list{};
  DodgeTiming timing{};
  int strikes = 0;
  bool was_struck = false;
};

TEST_F(DodgeItems, AShipThatNeverSteersIsPulledInAndStruckOnce) {
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    begin(0, 1, 4.0f, 2, d);
    // Read after begin, because begin starts the level whose counters are compared.
    const int32_t failures = level().stats.counters[kEventTypeRows[kEventDodgeStruck].counter];
    run();
    EXPECT_EQ(strikes, 1);
    EXPECT_EQ(list.items[0].scored.type, kEventDodgeStruck) << "its pass is not recorded afterwards";
    EXPECT_EQ(level().stats.counters[kEventTypeRows[kEventDodgeStruck].counter], failures + 1);
    EXPECT_GT(level().markers.count, 0);
    // Leaves the song so that the next difficulty can start its own level.
    play_leave_song();
  }
}

TEST_F(DodgeItems, SteeringAwayBeforeTheStrikeEscapes) {
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    // The same layout as the strike test, ship in lane 0 and item in lane 1, so the held button is
    // the only difference between being struck and escaping.
    begin(0, 1, 4.0f, 2, d);
    run(kActionLaneDown);
    EXPECT_EQ(strikes, 0);
    EXPECT_EQ(list.items[0].scored.type, kEventDodgePassed);
    EXPECT_LE(level().ship->steer.position, 0.3f);
    play_leave_song();
  }
  // From the middle of five lanes the escape goes to the other side.
  begin(2, 3);
  // Lane down leads away from the item in lane 3. The limit of 2.05 allows slight drift but no
  // real pull toward it.
  run(kActionLaneDown);
  EXPECT_EQ(strikes, 0);
  EXPECT_LE(level().ship->steer.position, 2.05f);
}

TEST_F(DodgeItems, AShipTwoLanesAwayIsNeverPulledIn) {
  // The item is two lanes off, and the position must stay within 0.05 of lane 1, so even a partial
  // pull fails the test.
  begin(1, 3);
  run();
  EXPECT_EQ(strikes, 0);
  EXPECT_EQ(list.items[0].scored.type, kEventDodgePassed);
  EXPECT_NEAR(level().ship->steer.position, 1.0f, 0.05f);
}

TEST_F(DodgeItems, RewindingBeforeAStrikeUndoesItAndTheItemStrikesAgain) {
  begin(3, 3);
  run();
  ASSERT_EQ(list.items[0].scored.type, kEventDodgeStruck);
  const int32_t score = level().stats.score;
  // Copied before the rewind, because the undo empties the item's event while the expected score
  // still needs its points and multiplier.
  const ScoredEvent struck = list.items[0].scored;
  // The last argument marks time as running back. Going back to the strike's own time is enough to
  // undo it; the time need not be earlier.
  play_update_dodge_items(&list, struck.time, true);
  EXPECT_TRUE(list.items[0].scored.empty());
  EXPECT_EQ(level().stats.score, score - int32_t(struck.part.points) * struck.part.multiplier);
}

// Skipping marks every due item, whatever the order of their times, and
// undoing a skipped item changes no statistic.
TEST_F(DodgeItems, SkipMarksEveryDueItemAndItsUndoChangesNothing) {
  start(5, 2);
  play_build_dodge_items(&list, &level(), 3);
  timing = play_current_dodge_timing();
  // The times are deliberately unsorted. At 50 + tail + 3 the items at 50 and 10 are due and the
  // one at 200 is not, so a loop that stopped at the first item not yet due, or assumed rising
  // times, would show up here.
  const float times[3] = {50.0f, 10.0f, 200.0f};
  for (int i = 0; i < 3; ++i) list.items[i].time = times[i];
  const float x = 50.0f + timing.tail + 3.0f;
  play_skip_passed_dodge_items(&list, x);
  EXPECT_EQ(list.items[0].scored.type, kEventDodgePassed);
  EXPECT_EQ(list.items[1].scored.type, kEventDodgePassed) << "an earlier item after a later one";
  EXPECT_TRUE(list.items[2].scored.empty());
  // The snapshot is taken after the skip, so the comparison covers the settling and the undo.
  // Settling at the same x must not apply the skipped items, and rewinding to 0 must not subtract
  // anything for them.
  const PlayerStats before = level().stats;
  play_settle_dodge_items(&list, x);
  play_update_dodge_items(&list, 0.0f, true);
  EXPECT_EQ(level().stats.score, before.score);
  for (int k = 0; k < kStatCounters; ++k) EXPECT_EQ(level().stats.counters[k], before.counters[k]) << k;
}

TEST_F(DodgeItems, ACheckpointRestoresTheEventsAndWhetherTheyWereApplied) {
  start(5, 2);
  play_build_dodge_items(&list, &level(), 1);
  list.items[0].time = 10.0f;
  // The save comes while the item has no event; settling at row 100 then records one for the item
  // at row 10.
  play_save_dodge_items(&list);
  play_settle_dodge_items(&list, 100.0f);
  // Without this check the test would pass even if settling had done nothing, since the restored
  // state would equal the current one.
  ASSERT_FALSE(list.items[0].scored.empty());
  play_restore_dodge_items(&list);
  EXPECT_TRUE(list.items[0].scored.empty());
  EXPECT_EQ(list.items[0].applied, 0);
}

// Warning cues: one per distinct warning time; two items at one time in
// different lanes give one cue.
TEST_F(DodgeItems, ItemsAtOneTimeShareAWarningCue) {
  start(5, 2);
  play_build_dodge_items(&list, &level(), 4);
  timing = play_current_dodge_timing();
  // Two items at 40 share a cue, but the pair near 52 differs by 1/1024 of a row, which a float
  // still tells apart there. That makes three cues from four items: nearly equal times are not
  // merged.
  const float times[4] = {40.0f, 40.0f, 52.0f, 52.0f + 1.0f / 1024.0f};
  for (int i = 0; i < 4; ++i) {
    list.items[i].time = times[i];
    list.items[i].lane = i % 3;
  }
  CueSet set{};
  uint8_t* scratch = arena_scratch_mark();
  snd_init_cue_set(&set, 0, 8.0f, 0);
  play_mark_dodge_items_on_timeline(&list, &set);
  ASSERT_EQ(set.staged_pushes, 3u);
  EXPECT_EQ(set.staging[0].start, 40.0f - timing.lead);
  EXPECT_EQ(set.staging[1].start, 52.0f - timing.lead);
  for (uint32_t i = 0; i < set.staged_pushes; ++i) EXPECT_EQ(set.staging[i].slot, 48);
  // The scratch mark was taken before the cue set was initialised, and it is restored only after
  // the last read of the staged cues.
  arena_scratch_restore(scratch);
}

TEST(DodgeTimingTable, ProfileNibblesAboveOneReadAsProfileOne) {
  // Nibbles 3 and 15 must read like nibble 1. Difficulty 9 with nibble 0 gives {6, 1, 6, 2}, the
  // same profile the glow test below works with at difficulty 5.
  const struct {
    int32_t difficulty;
    uint32_t nibble;
    DodgeTiming want;
  } cases[] = {
      {0, 0, {12, 4, 10, 1}}, {0, 1, {12, 4, 8, 3}}, {5, 1, {6, 0, 6, 3}},
      {5, 3, {6, 0, 6, 3}},   {3, 15, {6, 3, 3, 3}}, {9, 0, {6, 1, 6, 2}},
  };
  for (const auto& c : cases) {
    const DodgeTiming t = play_dodge_timing(c.difficulty, c.nibble);
    EXPECT_EQ(t.lead, c.want.lead) << c.difficulty << "/" << c.nibble;
    EXPECT_EQ(t.open_offset, c.want.open_offset) << c.difficulty << "/" << c.nibble;
    EXPECT_EQ(t.strike, c.want.strike) << c.difficulty << "/" << c.nibble;
    EXPECT_EQ(t.tail, c.want.tail) << c.difficulty << "/" << c.nibble;
  }
}

TEST(DodgeCubic, AFitReachesItsTargetAtTheDurationAndSofteningEnds) {
  // Five lanes make 0 to 4 the valid positions, which is the range the start is clamped to below.
  g_play.layout.lane_count = 5;
  g_play.clock.seconds_per_row = 0.15f;
  const struct {
    const char* name;
    float velocity, from, to, duration;
  } cases[] = {
      {"at rest", 0.0f, 1.0f, 2.0f, 6.0f},
      {"moving toward", 0.1f, 1.0f, 2.0f, 6.0f},
      {"moving away fast", -3.0f, 2.0f, 3.0f, 4.0f},
      {"huge speed", -1e30f, 2.0f, 3.0f, 4.0f},
  };
  for (const auto& c : cases) {
    float cubic[4];
    play_fit_dodge_cubic(cubic, c.velocity, c.from, c.to, c.duration);
    float p, v;
    play_eval_dodge_cubic(cubic, 0.0f, &p, &v);
    EXPECT_NEAR(p, std::clamp(c.from, 0.0f, 4.0f), 1e-4f) << c.name;
    // The huge speed skips the check at the end of the path, where rounding would swamp the
    // result; it only has to leave a finite coefficient after softening.
    if (std::fabs(c.velocity) < 10.0f) {
      play_eval_dodge_cubic(cubic, c.duration, &p, &v);
      EXPECT_NEAR(p, c.to, 1e-3f) << c.name;
    }
    // Softening halves the start velocity a bounded number of times.
    play_soften_dodge_cubic(cubic, c.from, c.to, c.duration);
    EXPECT_TRUE(std::isfinite(cubic[0])) << c.name;
  }
}

// Input 0 picks the lane below the position and 4 the lane above, so 2.4 gives 2 or 3, unless keep
// holds the given lane. With input -1 the motion decides: a ship close to a lane or nearly still
// takes the nearest one, otherwise the next lane in its direction. From 0.6 moving down that would
// be 0, but the result may be only one lane from the given lane 2, so it is 1.
TEST(DodgeLaneAfter, TheLaneFollowsTheInputOrTheMotion) {
  g_play.layout.lane_count = 5;
  const struct {
    const char* name;
    int8_t input;
    float position, velocity;
    int32_t lane;
    bool keep;
    int32_t want;
  } cases[] = {
      {"input down: the lane below", 0, 2.4f, 0.0f, 3, false, 2},
      {"input up: the lane above", 4, 2.4f, 0.0f, 1, false, 3},
      {"input kept", 4, 2.4f, 0.0f, 1, true, 1},
      {"resting near a lane", -1, 2.03f, 1.0f, 4, false, 2},
      {"nearly still", -1, 2.4f, 0.05f, 4, false, 2},
      {"moving up: next lane", -1, 2.4f, 2.0f, 2, false, 3},
      {"moving down at most one past", -1, 0.6f, -5.0f, 2, false, 1},
  };
  for (const auto& c : cases) {
    LaneSteer s{};
    s.input_state = c.input;
    s.position = c.position;
    s.velocity = c.velocity;
    // Starts nonzero so that the check below proves the call clears it in every branch, including
    // when the lane is kept.
    s.pending = 1;
    EXPECT_EQ(play_lane_after_dodge(&s, c.lane, c.keep), c.want) << c.name;
    EXPECT_EQ(s.lane, c.want) << c.name;
    EXPECT_EQ(s.pending, 0) << c.name;
  }
}

}  // namespace

namespace {

// The lane glows: a warning lights its lane and the glow follows its target
// by a spring; frames that run back light it only after the warning began.
TEST(DodgeGlows, TargetsFollowTheWarningAndTheWindow) {
  // Clears what earlier tests left in the shared play state, since the timing profile depends on
  // it.
  g_play = PlayGlobals{};
  g_play.difficulty = 5;
  g_play.clock.seconds_per_row = 0.125f;  // 8 rows a second
  // Profile {6, 1, 6, 2}: q = 6 + 1 + 2 - 6 + 0.8 = 3.8, the fade 6 rows.
  DodgeItem item = DodgeItem{100.0f, 2, 1, {10.0f, 2.0f, 0.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f};
  DodgeItemList list{};
  list.items = &item;
  list.count = 1;
  const struct {
    const char* name;
    float d;
    bool back;
    float target;
    int flights;
  } cases[] = {
      {"before the warning", 93.9f, false, 0.0f, 0},
      {"half way through the warning", 97.0f, false, 0.5f, 0},
      {"at the item's time", 100.0f, false, 0.0f, 0},
      {"well before: fades in only below q - 6", 97.0f - 3.0f, false, 0.0f, 0},
      {"running back after the fade start", 100.0f + 3.0f, true, 0.8f / 6.0f, 0},
      {"after the window: flying", 100.0f + 3.8f + 5.0f, false, 0.0f, 1},
      {"back at its launch", 100.0f + 3.8f + 12.5f, false, 0.0f, 0},
  };
  // The list is reused, so each call must overwrite the previous target. The warning runs from row
  // 94 to 100: row 97 gives 3 / 6 = 0.5. Running back, the fade counts down to q: row 103 gives
  // (3.8 - 3) / 6.
  for (const auto& c : cases) {
    DodgeFlight flights[4];
    const int32_t n = play_dodge_glow_targets(&list, c.d, c.back, flights, 4);
    EXPECT_EQ(n, c.flights) << c.name;
    EXPECT_NEAR(list.glows[2].target, c.target, 1e-5f) << c.name;
  }
  // A lit lane's glow rises toward 1 and falls back once the target is 0.
  list.glows[2] = DodgeLaneGlow{0.0f, 1.0f, 0.0f};
  // Half a second of frames must bring the glow above 0.9, and another half second must bring it
  // below 0.05.
  for (int i = 0; i < 30; ++i) play_step_dodge_glows(&list, 1.0f / 60.0f);
  EXPECT_GT(list.glows[2].level, 0.9f);
  list.glows[2].target = 0.0f;
  for (int i = 0; i < 30; ++i) play_step_dodge_glows(&list, 1.0f / 60.0f);
  EXPECT_LT(list.glows[2].level, 0.05f);
}

}  // namespace

namespace {

// A lit lane's glow draws one white sprite at the ship's row, its alpha the
// glow level; unlit lanes draw none.
TEST(DodgeGlowDrawing, ALitLaneDrawsOneSpriteWhoseAlphaRises) {
  g_play = PlayGlobals{};
  g_play.difficulty = 5;
  g_play.layout.lane_count = 5;
  g_play.clock.seconds_per_row = 0.125f;
  g_play.clock.rate = 1.0f;
  g_play.clock.frame_dt = 1.0f / 60.0f;
  std::vector<uint8_t> region(1u << 20);
  std::vector<DrawLayer> layers(kDrawLayers);
  // The draw globals will point into this test's local vectors, so they must be put back before it
  // returns. The checks use EXPECT rather than ASSERT, so a failure does not skip that.
  const FrameRegions saved = g_gfx_frame_regions;
  DrawLayer* saved_layers = g_gfx_layers;
  g_gfx_layers = layers.data();
  DodgeItem item = DodgeItem{100.0f, 3, 1, {10.0f, 3.0f, 0.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f};
  DodgeItemList list{};
  list.items = &item;
  list.count = 1;
  list.drift = -1.0f;
  float previous = 0.0f;
  for (int frame = 0; frame < 20; ++frame) {
    // Rewinds the record memory and empties the layers every frame, so the count below covers this
    // frame's sprites alone.
    g_gfx_frame_regions.draw_records_base = region.data();
    g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
    for (DrawLayer& l : layers) l = DrawLayer{};
    g_play.clock.now.rows = 95.0f + float(frame) * 0.05f;  // early in the warning
    play_draw_dodge_items(&list, 6);
    int sprites = 0;
    for (const DrawRecord* r = layers[6].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      const auto* c = reinterpret_cast<const DrawCommand*>(r);
      EXPECT_EQ(c->words.lo, kDodgeGlowState);
      EXPECT_EQ(c->words.hi, kDodgeGlowSprite);
      EXPECT_EQ(c->bounds.header.order, kDodgeGlowOrder);
      ++sprites;
    }
    EXPECT_LE(sprites, 1) << frame;
    // The first four frames may draw nothing while the glow is still rising from zero.
    if (frame > 3) {
      EXPECT_EQ(sprites, 1) << frame;
    }
    EXPECT_GE(list.glows[3].level, previous) << "rising toward the warning's target";
    previous = list.glows[3].level;
  }
  EXPECT_GT(list.glows[3].level, 0.1f);
  EXPECT_EQ(list.glows[1].level, 0.0f);
  g_gfx_frame_regions = saved;
  g_gfx_layers = saved_layers;
}

}  // namespace
