// Slot 0 through the real song clock with its lane stage and a seeded script
// of lane changes and rewinds: the statistics always equal the start values
// plus what every held event applied (notes, bad shots, lane items, beams,
// note groups, dodge items, note runs, tap-span ticks, pickups), and a
// rewind to t leaves no hazard event or segment hit at or after t.
#include <gtest/gtest.h>

#include <random>

#include "play/level_fixture.h"
#include "stage_play_fixture.h"
#include "play/notes/note_track.h"
#include "play/items/pickups.h"
#include "play/notes/tap_spans.h"
#include "play/ship/steering.h"
#include "play/level/stage_interface.h"
#include "stage/lane/stage.h"

namespace {

using level_test::g_actions;
using level_test::LevelTest;

struct Totals {
  int64_t score;
  int32_t fuel;
  int32_t counters[kStatCounters];
  void add(const ScorePart& part, uint8_t type) {
    score += int64_t(part.points) * part.multiplier;
    fuel += part.fuel_change;
    const int32_t c = kEventTypeRows[type].counter;
    if (c != kStatCounters) counters[c] += 1;
  }
  void add(const ScoredEvent& event, bool applied) {
    if (applied && !event.empty()) add(event.part, event.type);
  }
};

class LaneStageRewind : public stage_play_test::StagePlayTest {
 protected:
  LaneStage* stage() { return reinterpret_cast<LaneStage*>(level().stage); }

  void check_totals() {
    const PlayerLevel& l = level();
    Totals t{start_score_, int32_t(l.stats.fuel_capacity), {}};
    for (int k = 0; k < kStatCounters; ++k) t.counters[k] = start_counters_[k];
    for (int32_t i = 0; i < l.notes.count; ++i)
      if (!l.notes.items[i].event.empty() && l.notes.items[i].event.time < 1e30f)
        t.add(l.notes.items[i].event.part, l.notes.items[i].event.type);
    for (int32_t i = 0; i < l.bad_shots.count; ++i) t.add(l.bad_shots.items[i].part, l.bad_shots.items[i].type);
    // Runs a seek passed were never applied; pickups are permanent and
    // join the sums through their log.
    for (uint32_t i = 0; i < l.note_track.count; ++i)
      if (!(l.note_track.runs[i].flags & kRunSkipped)) t.add(l.note_track.runs[i].result, true);
    if (l.tap_spans)
      for (int p = 0; p < 2; ++p)
        for (int32_t k = 0; k < l.tap_spans->pool_count[p]; ++k)
          t.add(l.tap_spans->pools[p][k].event, !l.tap_spans->pools[p][k].skipped);
    if (l.pickups) {
      t.score += l.pickups->score_given;
      t.fuel += l.pickups->fuel_given;
    }
    const LaneStage* s = stage();
    for (int32_t i = 0; i < s->lane_items.count; ++i)
      t.add(s->lane_items.items[i].scored, s->lane_items.items[i].scored_applied);
    for (int32_t i = 0; i < s->chart_objects.count; ++i)
      t.add(s->chart_objects.items[i].scored, s->chart_objects.items[i].applied);
    for (int32_t i = 0; i < s->note_groups.count; ++i)
      t.add(s->note_groups.groups[i].scored, s->note_groups.groups[i].applied);
    for (int32_t i = 0; i < s->dodge_items.count; ++i)
      t.add(s->dodge_items.items[i].scored, s->dodge_items.items[i].applied);
    bool ok = t.score == l.stats.score && t.fuel == l.stats.fuel;
    for (int k = 0; k < kStatCounters; ++k) ok = ok && t.counters[k] == l.stats.counters[k];
    if (!ok && ++mismatches_ < 5)
      ADD_FAILURE() << "at rows " << g_play.clock.now.rows << ": score " << l.stats.score << " expected " << t.score
                    << ", fuel " << int(l.stats.fuel) << " expected " << t.fuel;
    else if (!ok)
      ++mismatches_;
  }

  // After a frame that went back to t: nothing of the hazards at or after t.
  void check_rewound(float value) {
    const LaneStage* s = stage();
    auto late = [value](const ScoredEvent& event) { return !event.empty() && event.time >= value; };
    int bad = 0;
    for (int32_t i = 0; i < s->chart_objects.count; ++i) bad += late(s->chart_objects.items[i].scored);
    for (int32_t i = 0; i < s->dodge_items.count; ++i) bad += late(s->dodge_items.items[i].scored);
    for (int32_t i = 0; i < s->note_groups.count; ++i) {
      const NoteGroup& g = s->note_groups.groups[i];
      bad += late(g.scored);
      for (int32_t k = 0; k < g.count; ++k) bad += g.segments[k].hit_time >= value && g.segments[k].hit_time < 1e29f;
    }
    if (bad && ++mismatches_ < 5) ADD_FAILURE() << bad << " hazard events or hits left at or after " << value;
  }

  // Counts over the levels a test plays.
  struct Seen {
    int hazards_scored = 0, segment_hits = 0, strikes = 0;
  };

  // One level with free rewinds and no fuel loss under a seeded script of
  // lane changes and rewinds until its end: every frame's totals checked,
  // every rewind's hazards.
  void play_level(int song, int d, uint32_t seed, Seen* seen) {
    SCOPED_TRACE(testing::Message() << "song " << song << " difficulty " << d);
    start(d, 2, song);  // free rewinds
    ASSERT_EQ(level().stage->ops, stage_kind_ops(kStageLane));
    level().level_flags |= kLevelNoFuelLoss;
    if (song == 0) {  // slot 0 carries every hazard kind at every difficulty
      ASSERT_GT(stage()->dodge_items.count, 0);
      ASSERT_GT(stage()->note_groups.count, 0);
      ASSERT_GT(stage()->chart_objects.count, 0);
    }
    start_score_ = level().stats.score;
    for (int k = 0; k < kStatCounters; ++k) start_counters_[k] = level().stats.counters[k];
    mismatches_ = 0;
    std::mt19937 rng(seed);
    int phase = 120;
    bool rewinding = false;
    int32_t target = 0;
    int hold = 0;
    int rewinds = 0;
    bool was_back = false;
    const float end = g_play.clock.song_end;
    for (int f = 0; f < 60000 && g_play.clock.song_seconds < end - 5.0f && play_song_outcome() != 2; ++f) {
      if (--phase <= 0) {
        rewinding = !rewinding;
        phase = rewinding ? 10 + int(rng() % 150) : 60 + int(rng() % 240);
      }
      g_actions.down[kActionRewind] = rewinding;
      if (--hold <= 0) {
        target = int32_t(rng() % uint32_t(g_chart.lane_count));
        hold = 10 + int(rng() % 60);
      }
      const int32_t lane = level().ship->steer.lane;
      const int32_t step = target > lane ? kActionLaneUp : target < lane ? kActionLaneDown : -1;
      g_actions.down[kActionLaneUp] = step == kActionLaneUp;
      g_actions.down[kActionLaneDown] = step == kActionLaneDown;
      if (step != -1) g_actions.presses[step] = 1;
      frame();
      const bool back = g_play.went_back();
      if (back) check_rewound(g_play.clock.now.rows);
      rewinds += back && !was_back;
      was_back = back;
      check_totals();
      for (int32_t i = 0; i < stage()->dodge_items.count; ++i)
        seen->strikes += stage()->dodge_items.items[i].scored.type == kEventDodgeStruck;
      if (mismatches_ > 20) break;
    }
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GT(rewinds, 10);
    const LaneStage* s = stage();
    for (int32_t i = 0; i < s->chart_objects.count; ++i) seen->hazards_scored += !s->chart_objects.items[i].scored.empty();
    for (int32_t i = 0; i < s->dodge_items.count; ++i) seen->hazards_scored += !s->dodge_items.items[i].scored.empty();
    for (int32_t i = 0; i < s->note_groups.count; ++i) {
      seen->hazards_scored += !s->note_groups.groups[i].scored.empty();
      for (int32_t k = 0; k < s->note_groups.groups[i].count; ++k)
        seen->segment_hits += s->note_groups.groups[i].segments[k].hit_time < 1e29f;
    }
    play_leave_song();
  }

  int64_t start_score_ = 0;
  int32_t start_counters_[kStatCounters] = {};
  int mismatches_ = 0;
};

TEST_F(LaneStageRewind, HazardsUndoExactlyAtEveryDifficulty) {
  Seen seen;
  for (int d = 0; d < kDifficulties; ++d) {
    play_level(0, d, 2024u + uint32_t(d), &seen);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(seen.hazards_scored, 0);
  EXPECT_GT(seen.strikes, 0) << "some frames held a dodge strike";
  EXPECT_GT(seen.segment_hits, 0) << "some segments touched the ship";
}

// The new songs' lane levels: two lanes, the lead maps of slots 2 and 8,
// four and five lanes at the top difficulties.
TEST_F(LaneStageRewind, TheOtherSongsLaneLevelsUndoExactly) {
  const struct {
    int song, difficulty;
  } levels[] = {{1, 0}, {2, 3}, {4, 2}, {5, 4}, {7, 5}, {8, 5}};
  Seen seen;
  for (const auto& l : levels) {
    play_level(l.song, l.difficulty, 7000u + uint32_t(l.song * 8 + l.difficulty), &seen);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(seen.hazards_scored, 0);
  EXPECT_GT(seen.segment_hits + seen.strikes, 0) << "some hazards touched the ship";
}

}  // namespace
