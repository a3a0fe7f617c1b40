// Slot 3 through the real song clock on the prop stage with a seeded script
// of lane changes and rewinds: the statistics always equal the start values
// plus what every held event applied (notes, bad shots, lane items, beams,
// note groups, note runs, tap-span ticks, pickups); a rewind to t leaves no
// beam or group event at or after t; the props' events far ahead of the
// clock wait again, and their poses depend on the time alone; no plain note
// shows before its ray is cast.
#include <gtest/gtest.h>

#include <random>

#include "play/items/pickups.h"
#include "play/level/stage_interface.h"
#include "play/level_fixture.h"
#include "stage_play_fixture.h"
#include "play/notes/note_track.h"
#include "play/notes/tap_spans.h"
#include "play/ship/steering.h"
#include "stage/prop/stage.h"

namespace {

using level_test::g_actions;
using level_test::LevelTest;

constexpr int32_t kPropSongSlot = 3;

struct PropTotals {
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

class PropStageRewind : public stage_play_test::StagePlayTest {
 protected:
  PropStage* stage() { return reinterpret_cast<PropStage*>(level().stage); }

  void check_totals() {
    const PlayerLevel& l = level();
    PropTotals t{start_score_, int32_t(l.stats.fuel_capacity), {}};
    for (int k = 0; k < kStatCounters; ++k) t.counters[k] = start_counters_[k];
    for (int32_t i = 0; i < l.notes.count; ++i)
      if (!l.notes.items[i].event.empty() && l.notes.items[i].event.time < 1e30f)
        t.add(l.notes.items[i].event.part, l.notes.items[i].event.type);
    for (int32_t i = 0; i < l.bad_shots.count; ++i) t.add(l.bad_shots.items[i].part, l.bad_shots.items[i].type);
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
    const PropStage* s = stage();
    for (int32_t i = 0; i < s->lane_items.count; ++i)
      t.add(s->lane_items.items[i].scored, s->lane_items.items[i].scored_applied);
    for (int32_t i = 0; i < s->chart_objects.count; ++i)
      t.add(s->chart_objects.items[i].scored, s->chart_objects.items[i].applied);
    for (int32_t i = 0; i < s->note_groups.count; ++i)
      t.add(s->note_groups.groups[i].scored, s->note_groups.groups[i].applied);
    bool ok = t.score == l.stats.score && t.fuel == l.stats.fuel;
    for (int k = 0; k < kStatCounters; ++k) ok = ok && t.counters[k] == l.stats.counters[k];
    if (!ok && ++mismatches_ < 5)
      ADD_FAILURE() << "at rows " << g_play.clock.now.rows << ": score " << l.stats.score << " expected " << t.score;
    else if (!ok)
      ++mismatches_;
  }

  void check_rewound(float rows) {
    const PropStage* s = stage();
    auto late = [rows](const ScoredEvent& event) { return !event.empty() && event.time >= rows; };
    int bad = 0;
    for (int32_t i = 0; i < s->chart_objects.count; ++i) bad += late(s->chart_objects.items[i].scored);
    for (int32_t i = 0; i < s->note_groups.count; ++i) bad += late(s->note_groups.groups[i].scored);
    // A prop event more than the lead after the clock waits again.
    const float now = rows / s->rows_per_second + 2.5f;
    for (int32_t k = 0; k < kPropRings; ++k)
      bad += s->props.rings[k].event.time > now && s->props.rings[k].event.time < kPropNoTime &&
             s->props.rings[k].event.state != 0;
    for (int32_t k = 0; k < kPropItems; ++k)
      bad += s->props.items[k].keys && s->props.items[k].event.time > now && s->props.items[k].event.state != 0;
    if (bad && ++mismatches_ < 5) ADD_FAILURE() << bad << " events left at or after " << rows;
  }

  int64_t start_score_ = 0;
  int32_t start_counters_[kStatCounters] = {};
  int mismatches_ = 0;
};

TEST_F(PropStageRewind, EventsAndPosesUndoExactly) {
  ASSERT_TRUE(play_select_song(0, kPropSongSlot, 0, nullptr));
  play_start_song();
  g_play.play_modifiers = 2;  // free rewinds
  level().reset();
  level().level_flags |= kLevelNoFuelLoss;
  ASSERT_EQ(level().stage->ops, stage_kind_ops(kStageProp));
  PropStage* s = stage();
  ASSERT_GT(s->chart_objects.count, 0);
  ASSERT_GT(s->lane_items.count, 0);
  ASSERT_GT(s->props.mover_count, 0);
  // Poses at fixed times before any frame moved the cursors.
  float lane = 0;
  const Mat34 mover_before = env_mover_pose(&s->props, 90.0f, 0, &lane);
  const Mat34 ring_before = env_ring_pose(&s->props, 140.0f, 4);
  // Item 30 launches at about 173 s; the items' drift made ahead of the
  // clock to there, and play goes on from it.
  env_advance_prop_items(&s->props, 177.0f, -1);
  Mat34 item_before;
  env_item_pose(&s->props, 30, 176.0f, env_prop_transform(&s->props, 176.0f * s->rows_per_second), &item_before);
  start_score_ = level().stats.score;
  for (int k = 0; k < kStatCounters; ++k) start_counters_[k] = level().stats.counters[k];
  std::mt19937 rng(2026u);
  int phase = 120, hold = 0, rewinds = 0;
  bool rewinding = false, was_back = false;
  int32_t target = 0, unready = 0;
  for (int f = 0; f < 60000 && g_play.clock.song_seconds < 178.0f && play_song_outcome() != 2; ++f) {
    if (--phase <= 0) {
      rewinding = !rewinding;
      phase = rewinding ? 10 + int(rng() % 150) : 60 + int(rng() % 240);
    }
    g_actions.down[kActionRewind] = rewinding;
    if (--hold <= 0) {
      target = int32_t(rng() % uint32_t(g_chart.lane_count));
      hold = 10 + int(rng() % 60);
    }
    const int32_t ship_lane = level().ship->steer.lane;
    const int32_t step = target > ship_lane ? kActionLaneUp : target < ship_lane ? kActionLaneDown : -1;
    g_actions.down[kActionLaneUp] = step == kActionLaneUp;
    g_actions.down[kActionLaneDown] = step == kActionLaneDown;
    if (step != -1) g_actions.presses[step] = 1;
    frame();
    // Every plain note that shows (from 10 s before its time) has its ray.
    if (s->plain_done < s->plain_count) {
      const JudgedNote& next = level().notes.items[s->plain[s->plain_done].index];
      unready += next.time <= g_play.clock.now.rows + 10.0f * s->rows_per_second;
    }
    const bool back = g_play.went_back();
    if (back) check_rewound(g_play.clock.now.rows);
    rewinds += back && !was_back;
    was_back = back;
    check_totals();
    if (mismatches_ > 20) break;
  }
  EXPECT_EQ(mismatches_, 0);
  EXPECT_EQ(unready, 0) << "frames with a showing note still waiting for its ray";
  EXPECT_GT(s->plain_done, 0);
  EXPECT_GT(rewinds, 10);
  auto near = [](const Mat34& a, const Mat34& b) {
    for (int i = 0; i < 3; ++i)
      for (float d : {a.r[i].x - b.r[i].x, a.r[i].y - b.r[i].y, a.r[i].z - b.r[i].z, a.r[i].w - b.r[i].w})
        if (std::fabs(d) > 1e-5f) return false;
    return true;
  };
  EXPECT_TRUE(near(env_mover_pose(&s->props, 90.0f, 0, &lane), mover_before));
  EXPECT_TRUE(near(env_ring_pose(&s->props, 140.0f, 4), ring_before));
  Mat34 item_after;
  env_item_pose(&s->props, 30, 176.0f, env_prop_transform(&s->props, 176.0f * s->rows_per_second), &item_after);
  EXPECT_TRUE(near(item_after, item_before));
}

}  // namespace
