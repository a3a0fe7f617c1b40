/*
 * Drives a ship over a mostly empty chart and checks how it moves, records its motion and plays it
 * back. The fixture hooks small callbacks into the ship code; they hand out file-scope variables,
 * so a test sets a wanted lane or a planner answer and a later update sees it. step() runs one
 * update at a given song position, forward or back, and returns the ship's position. Forward runs
 * fill the ship's path, and the rewind tests walk the same positions backwards and compare. The
 * transform, recoil, swirl, sway and display tests call their functions directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "play/song/chart.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/song/play.h"

namespace {

constexpr float kShipRps = 8.0f;
constexpr float kShipDt = 1.0f / 60.0f;

int32_t g_wanted_lane = 2;
int32_t g_planner_lane = -1;
uint32_t g_free_lanes = 0;
bool g_rewinding = false;
float g_last_catch = -1e30f;

void poll_lane(PlayerLevel*, LaneSteer* steer, float) { steer->lane = g_wanted_lane; }
int32_t planner_lane(PlayerLevel*, int32_t) { return g_planner_lane; }
// The returned word holds a row in its low 16 bits and one bit per lane from bit 16 up: 52 | 1 <<
// 20 reads as lane 4 at row 52.
uint32_t planner_free(PlayerLevel*, int32_t, int32_t) { return g_free_lanes; }
bool rewinding(const PlayerLevel*) { return g_rewinding; }
float last_catch(const PlayerLevel*, SongPosition) { return g_last_catch; }

class Ship : public ::testing::Test {
 protected:
  void SetUp() override {
    g_play = PlayGlobals{};
    rand_seed_taus88(1234, &g_rand_state);
    song_ = SongInfo{{}, 0, kShipRps, 4.0f, 0};
    words_.assign(200, 0u);
    // chart_ points into words_, and desc_ points at chart_, so a test can change rows or the row
    // count in place. g_chart is a copy and keeps the 200 rows set here.
    chart_ = Chart{words_.data(), int32_t(words_.size()), 5, 1};
    g_chart = chart_;
    desc_ = LevelDescriptor{};
    desc_.song = &song_;
    desc_.chart = &chart_;
    g_play.level_desc = &desc_;
    g_play.player_count = 1;
    g_play.layout = PlayfieldLayout{5, 1.0f / 6.0f, 24.0f, 8.0f};
    g_play.clock.frame_dt = kShipDt;
    play_layout_viewports();
    ShipLevelLinks links{};
    links.poll_lane = poll_lane;
    links.planner_lane = planner_lane;
    links.planner_free_lanes = planner_free;
    links.rewinding = rewinding;
    links.last_catch_time = last_catch;
    play_set_ship_level_links(&links);
    g_wanted_lane = 2;
    g_planner_lane = -1;
    g_free_lanes = 0;
    g_rewinding = false;
    g_last_catch = -1e30f;
    ship_ = std::make_unique<PlayerShip>();
    play_ship_start(&level_, ship_.get());
    play_ship_reset(ship_.get(), 2);
  }
  void TearDown() override {
    play_set_ship_level_links(nullptr);
    g_chart = Chart{};
  }
  float step(float x_value, bool back = false) {
    // The direction is a flag in g_play, so it is written on every step; otherwise a rewind would
    // leave it set for the next forward step.
    play_put_flag(&g_play.song_bits, kSongWentBack, back);
    return play_ship_update(ship_.get(), &desc_, play_song_position_at(x_value), false);
  }
  std::vector<ChartWord> words_;
  Chart chart_{};
  SongInfo song_{};
  LevelDescriptor desc_{};
  PlayerLevel level_{};
  std::unique_ptr<PlayerShip> ship_;
};

TEST_F(Ship, ResetCentresTheShipWithOneSample) {
  EXPECT_EQ(ship_->steer.lane, 2);
  EXPECT_EQ(ship_->steer.position, 2.0f);
  EXPECT_EQ(ship_->steer.input_state, -1);
  EXPECT_EQ(ship_->path.count, 1);
  EXPECT_EQ(ship_->input_from, -1e30f);
  EXPECT_EQ(ship_->swirl.state, kSwirlResting);
  EXPECT_EQ(ship_->forced_lane, -1);
  EXPECT_EQ(ship_->owner, &level_);
}

// A change after rest writes two samples: one for the last resting frame, at 60 * 0.133 = 8 rows
// with position 2, and one for the frame of the change. Without the first, a replay would draw its
// line from the anchor and lose the moment at which the rest ended.
TEST_F(Ship, RestRecordsNothingAndALaneChangeTwoSamples) {
  const float rows_per_frame = kShipRps * kShipDt;
  for (int f = 1; f <= 60; ++f) step(f * rows_per_frame);
  EXPECT_EQ(ship_->path.count, 1);
  g_wanted_lane = 3;
  step(61 * rows_per_frame);
  ASSERT_EQ(ship_->path.count, 3);
  EXPECT_FLOAT_EQ(ship_->path.samples[1].time, 60 * rows_per_frame);
  EXPECT_EQ(ship_->path.samples[1].position, 2.0f);
  EXPECT_FLOAT_EQ(ship_->path.samples[2].time, 61 * rows_per_frame);
  EXPECT_EQ(ship_->path.samples[2].target, 3.0f);
  EXPECT_EQ(ship_->path.recorded_end, 3);
}

// Backwards over lane changes the ship passes the recorded samples exactly
// and lies on the line between them elsewhere; forward again, the future is
// written over from the current count.
TEST_F(Ship, RewindReplaysTheRecordedMotion) {
  const float rows_per_frame = kShipRps * kShipDt;
  const int32_t lanes_by_frame[][2] = {{10, 3}, {40, 4}, {55, 1}, {90, 0}, {100, 2}};
  std::vector<float> forward(160);
  int32_t next = 0;
  for (int f = 1; f < 160; ++f) {
    if (next < 5 && f == lanes_by_frame[next][0]) g_wanted_lane = lanes_by_frame[next++][1];
    forward[f] = step(f * rows_per_frame);
  }
  const int32_t recorded = ship_->path.count;
  for (int f = 158; f >= 1; --f) {
    const float x = f * rows_per_frame;
    const float p = step(x, true);
    bool at_sample = false;
    // Exact comparison works because both times come from the same product f * rows_per_frame.
    // Sample 0 is the anchor and belongs to no frame.
    for (int32_t i = 1; i < recorded; ++i) at_sample |= ship_->path.samples[i].time == x;
    if (at_sample) {
      EXPECT_FLOAT_EQ(p, forward[f]) << f;
    }
    // Between samples the replay is a straight line while the forward motion was curved, hence the
    // wide margin of a quarter lane.
    EXPECT_NEAR(p, forward[f], 0.25f) << f;
  }
  EXPECT_LE(ship_->path.count, 2);
  EXPECT_GE(ship_->path.recorded_end, recorded);
  // Forward again from frame 1: the old future is written over.
  g_wanted_lane = 4;
  step(2 * rows_per_frame);
  EXPECT_EQ(ship_->path.recorded_end, ship_->path.count);
  EXPECT_EQ(ship_->path.samples[ship_->path.count - 1].target, 4.0f);
}

TEST_F(Ship, AfterTheSongTheShipGlidesToTheCentreAndBackExactly) {
  // Shrinking the vector doesn't reallocate it, so the pointer in chart_ stays valid; the row
  // count is a separate field and has to be lowered by hand.
  words_.resize(20);
  chart_.row_count = 20;
  g_wanted_lane = 0;
  float x = 0.0f;
  while (x < 23.0f) step(x += kShipRps * kShipDt);
  ASSERT_LT(ship_->steer.position, 0.01f);
  while (x < 24.0f) step(x += kShipRps * kShipDt);
  std::vector<std::pair<float, float>> glide;
  // 120 frames are two seconds. The ship must pass lane 1 in that time without arriving at lane 2,
  // and the way back must then give equal positions, with no margin like the one for recorded
  // samples.
  for (int f = 0; f < 120; ++f) {
    x += kShipRps * kShipDt;
    glide.push_back({x, step(x)});
  }
  EXPECT_GT(glide.back().second, 1.0f);  // toward lane 2 at rate 1
  EXPECT_LT(glide.back().second, 2.0f);
  for (auto it = glide.rbegin(); it != glide.rend(); ++it)
    EXPECT_EQ(step(it->first, true), it->second) << it->first;
}

// When the lane input is read, and what a forced lane does.
TEST_F(Ship, LaneInputGatesAndForcedLanes) {
  struct Case {
    const char* name;
    bool no_input;
    float input_from, x;
    int32_t forced;
    bool hold;
    int32_t steered_lane;   // steer.lane after the update
    float moved_toward;     // the lane the spring pulled toward
  };
  // The chart has 200 rows, so 202.5 lies past the limit of 202. A forced lane works even with
  // input off; with hold set it pulls the ship for this update but leaves steer.lane at 2.
  const Case cases[] = {
      {"input read", false, -1e30f, 1.0f, -1, false, 4, 4.0f},
      {"no input", true, -1e30f, 1.0f, -1, false, 2, 2.0f},
      {"input not yet due", false, 5.0f, 1.0f, -1, false, 2, 2.0f},
      {"past the chart's end + 2", false, -1e30f, 202.5f, -1, false, 2, 2.0f},
      {"forced lane stored", true, -1e30f, 1.0f, 0, false, 0, 0.0f},
      {"forced lane with hold: used, not stored", true, -1e30f, 1.0f, 0, true, 2, 0.0f},
  };
  for (const Case& c : cases) {
    play_ship_reset(ship_.get(), 2);
    g_wanted_lane = 4;
    ship_->input_from = c.input_from;
    ship_->forced_lane = c.forced;
    ship_->steer.hold = c.hold;
    ship_->last_time = c.x - 0.2f;
    play_put_flag(&g_play.song_bits, kSongWentBack, false);
    play_ship_update(ship_.get(), &desc_, play_song_position_at(c.x), c.no_input);
    EXPECT_EQ(ship_->steer.lane, c.steered_lane) << c.name;
    EXPECT_EQ(ship_->forced_lane, -1) << c.name;
    // The ship starts at 2, exactly two lanes from both 0 and 4, so a distance below 2 proves that
    // it moved the right way. Pulled toward its own lane it must not move at all.
    if (c.moved_toward == 2.0f) EXPECT_EQ(ship_->steer.position, 2.0f) << c.name;
    else EXPECT_LT(std::fabs(ship_->steer.position - c.moved_toward), 2.0f) << c.name;
  }
  // A plan ends when its row is reached.
  play_ship_reset(ship_.get(), 2);
  ship_->steer.pending = 1;
  ship_->steer.pending_until = 3.0f;
  step(2.0f);
  EXPECT_EQ(ship_->steer.pending, 1);
  step(3.0f);
  EXPECT_EQ(ship_->steer.pending, 0);
}

TEST_F(Ship, PositionIsClampedButVelocityKept) {
  ship_->forced_lane = 9;
  step(1.0f);
  for (int f = 0; f < 30; ++f) {
    // Each update uses up the forced lane and sets it to -1, so it has to be given again every
    // frame to keep pulling past lane 4, the last one.
    ship_->forced_lane = 9;
    step(1.0f + f * kShipRps * kShipDt);
  }
  EXPECT_EQ(ship_->steer.position, 4.0f);
  EXPECT_GT(ship_->steer.velocity, 0.0f);
}

TEST_F(Ship, CurrentLaneKeepsTheSteeredLaneWithinOnePointOne) {
  struct Case {
    float position;
    int32_t lane, expected;
  };
  // 3.05 is 1.05 from lane 2 and keeps it; 3.2 is 1.2 away, so the nearest lane, 3, is taken
  // instead. The same holds downwards: 0.9 keeps 2 and 0.8 gives 1.
  const Case cases[] = {{2.0f, 2, 2}, {3.05f, 2, 2}, {3.2f, 2, 3}, {0.9f, 2, 2}, {0.8f, 2, 1}};
  for (const Case& c : cases) {
    ship_->steer.position = c.position;
    ship_->steer.lane = c.lane;
    EXPECT_EQ(play_ship_current_lane(ship_.get()), c.expected) << c.position;
  }
}

TEST_F(Ship, HeadingIsCappedAndALargerRecoilReplacesIt) {
  struct Case {
    const char* name;
    float v, recoil_angle, expected_angle;
  };
  // A velocity of -2 gives 2 * 0.075 = 0.15; -10 would give 0.75 and is cut to 0.2618. The recoil
  // isn't added: 0.3 beats a heading of 0.075 and stands alone, while 0.1 loses to 0.225.
  const Case cases[] = {
      {"slow: 0.075 per lane per second", -2.0f, 0.0f, 0.15f},
      {"fast: 15 degrees", -10.0f, 0.0f, 0.2617994f},
      {"fast other way", 10.0f, 0.0f, -0.2617994f},
      {"recoil larger than the heading", -1.0f, 0.3f, 0.3f},
      {"recoil smaller than the heading", -3.0f, 0.1f, 0.225f},
  };
  for (const Case& c : cases) {
    Mat34 m;
    play_ship_transform(0, 2.0f, c.v, 0.0f, c.recoil_angle, &m);
    // The third axis is the heading direction, scaled by the row spacing.
    const float angle = std::atan2(m.r[1].z, m.r[0].z);
    EXPECT_NEAR(angle, c.expected_angle, 1e-5f) << c.name;
  }
  Mat34 m;
  play_ship_transform(0, 2.0f, 0.0f, 0.0f, 0.0f, &m);
  const Vec4 p = play_row_lane_to_screen(0, -2.0f, -2.0f, 2.0f, 2.0f);
  EXPECT_FLOAT_EQ(m.r[0].w, p.x);
  EXPECT_FLOAT_EQ(m.r[1].w, p.y);
  EXPECT_NEAR(std::sqrt(m.r[0].z * m.r[0].z + m.r[1].z * m.r[1].z), play_row_spacing(), 1e-5f);
}

TEST_F(Ship, RecoilTables) {
  struct Case {
    int32_t table;
    float t, rows, angle;
  };
  // At 0.04 the catch gives 10 * 0.04 / e = 0.147 rows and the tick 8 * 0.04 / e = 0.118. The
  // catch is over by 0.12 and the tick by 0.09, and a negative time gives zero too.
  const Case cases[] = {
      {kRecoilCatch, 0.0f, 0.0f, 0.0f},
      {kRecoilCatch, 0.04f, 10.0f * 0.04f * std::exp(-1.0f), 1.7453293f * 0.04f * std::exp(-1.7453293f * 0.04f)},
      {kRecoilCatch, 0.12f, 0.0f, 0.0f},
      {kRecoilTick, 0.04f, 8.0f * 0.04f * std::exp(-1.0f), 1.2217305f * 0.04f * std::exp(-1.7453293f * 0.04f)},
      {kRecoilTick, 0.09f, 0.0f, 0.0f},
      {kRecoilCatch, -1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const ShipRecoil r = play_ship_recoil(c.table, c.t);
    EXPECT_FLOAT_EQ(r.rows, c.rows) << c.table << " " << c.t;
    EXPECT_FLOAT_EQ(r.angle, c.angle) << c.table << " " << c.t;
  }
}

TEST_F(Ship, SwirlRisesRestsAndFalls) {
  PlayerShip& s = *ship_;
  // A step of 0.1 raises the level by 0.25, so a full rise takes 0.4. The ten calls below go well
  // past that, and the level must stop at exactly 1.
  play_ship_update_swirl(&s, true, 0.1f);
  EXPECT_EQ(s.swirl.state, kSwirlRising);
  EXPECT_FLOAT_EQ(s.swirl.level, 0.25f);
  EXPECT_GE(s.swirl.angle, -3.1415927f);
  EXPECT_LT(s.swirl.angle, 3.1415927f);
  for (int i = 0; i < 10; ++i) play_ship_update_swirl(&s, true, 0.1f);
  EXPECT_EQ(s.swirl.level, 1.0f);
  play_ship_update_swirl(&s, false, 0.1f);
  EXPECT_EQ(s.swirl.state, kSwirlFalling);
  play_ship_update_swirl(&s, true, 0.1f);  // falling goes back to rising
  EXPECT_EQ(s.swirl.state, kSwirlRising);
  for (int i = 0; i < 10; ++i) play_ship_update_swirl(&s, false, 0.1f);
  EXPECT_EQ(s.swirl.state, kSwirlResting);
  EXPECT_EQ(s.swirl.level, 0.0f);
}

// The lane taken when play turns forward after a rewind.
TEST_F(Ship, SettleAfterRewind) {
  struct Case {
    const char* name;
    float time, position, future_target;  // future_target < 0: no recorded future
    int32_t planner, event_row, event_lane;
    uint32_t free_lanes;
    int32_t lane, direction, pending, pending_lane;
    float pending_until;
  };
  // From row 50 an event at 52 is near and becomes the pending plan, while one at 60 is too far.
  // With lane 4 free at row 52 the ship waits one lane short of it, in 3. From -30 the plan ends
  // at -26, half a second or 4 rows on, and not at the event's row 2.
  const Case cases[] = {
      {"at the bottom", 50.0f, -0.1f, -1.0f, -1, -1, 0, 0, 0, 0, 0, 0, 0.0f},
      {"at the top", 50.0f, 4.0f, -1.0f, -1, -1, 0, 0, 4, 0, 0, 0, 0.0f},
      {"no future: the nearest lane", 50.0f, 1.0f, -1.0f, -1, -1, 0, 0, 1, 0, 0, 0, 0.0f},
      {"planner agrees, event far", 50.0f, 1.0f, 2.0f, 2, 60, 2, 0, 2, -1, 0, 0, 0.0f},
      {"planner agrees, event near in that lane", 50.0f, 1.0f, 2.0f, 2, 52, 2, 0, 2, -1, 1, 2, 52.0f},
      {"planner one up, event far", 50.0f, 1.0f, 2.0f, 3, 60, 0, 0, 3, 1, 0, 0, 0.0f},
      {"one free lane soon", 50.0f, 1.0f, 2.0f, -1, 58, 0, 52u | 1u << (16 + 4), 3, 1, 1, 4, 52.0f},
      {"no event, nothing free", 50.0f, 1.0f, 2.0f, -1, -1, 0, 0, 1, 0, 0, 0, 0.0f},
      // A large latency leaves the time negative: the scan starts at row 0.
      {"negative time scans from row 0", -30.0f, 1.0f, 2.0f, 2, 2, 2, 0, 2, -1, 1, 2, -26.0f},
  };
  for (const Case& c : cases) {
    std::fill(words_.begin(), words_.end(), 0u);
    if (c.event_row >= 0) words_[c.event_row] = chart_make_word(0, 0, 0, 0, c.event_lane, 1, 0, 0);
    play_ship_reset(ship_.get(), 2);
    ship_->steer.position = c.position;
    // Set beforehand so that the cases expecting 0 show the settle clearing an old plan.
    ship_->steer.pending = 1;
    if (c.future_target >= 0.0f) {
      // Appending and then lowering count leaves the sample beyond the current end, just as a
      // rewind does: it is now recorded future.
      play_ship_path_append(&ship_->path, {c.time + 1.0f, c.future_target, c.position, 0.0f});
      ship_->path.count = 1;
    }
    g_planner_lane = c.planner;
    g_free_lanes = c.free_lanes;
    play_ship_settle_after_rewind(ship_.get(), play_song_position_at(c.time));
    EXPECT_EQ(ship_->steer.lane, c.lane) << c.name;
    EXPECT_EQ(ship_->steer.direction, c.direction) << c.name;
    EXPECT_EQ(ship_->steer.pending, c.pending) << c.name;
    EXPECT_EQ(ship_->steer.hold, 0) << c.name;
    if (c.pending) {
      EXPECT_EQ(ship_->steer.pending_lane, c.pending_lane) << c.name;
      EXPECT_EQ(ship_->steer.pending_until, c.pending_until) << c.name;
    }
  }
}

TEST_F(Ship, CheckpointRestoresThePathAndMotion) {
  g_wanted_lane = 4;
  for (int f = 1; f < 30; ++f) step(f * kShipRps * kShipDt);
  // The save adds a sample one row past the start of the reverse: 3 seconds * 8 rows + 1 = row 25.
  g_play.replay.reverse_start = 3.0f;
  play_ship_save_checkpoint(ship_.get());
  const int32_t saved = ship_->path.count;
  EXPECT_EQ(ship_->path.checkpoint_count, saved);
  EXPECT_EQ(ship_->path.samples[saved - 1].time, 3.0f * kShipRps + 1.0f);
  const float position = ship_->steer.position;
  play_ship_path_rewind_to(&ship_->path, 0.5f);
  ship_->steer.position = 0.0f;
  play_ship_restore_checkpoint(ship_.get());
  EXPECT_EQ(ship_->path.count, saved);
  EXPECT_EQ(ship_->steer.position, position);
}

// A ship kept turning for longer than its path can hold still replays the
// kept part of its motion.
TEST_F(Ship, AFullPathKeepsReplaying) {
  float x = 0.0f;
  std::vector<std::pair<float, float>> forward;
  for (int f = 1; f < 12000; ++f) {
    g_wanted_lane = (f / 2) % 2 ? 1 : 3;  // a lane change every other frame
    // A tenth of the normal speed: 11999 frames cover 160 rows, which keeps the ship inside the
    // 200-row chart, where lane input is still read.
    x += kShipRps * kShipDt * 0.1f;
    forward.push_back({x, step(x)});
    ASSERT_LE(ship_->path.count, kShipPathCapacity);
  }
  // Only the last 2000 or so frames are replayed, because a full path drops its oldest samples and
  // earlier frames may have no record left.
  for (int i = int(forward.size()) - 2; i > int(forward.size()) - 2000; --i)
    EXPECT_NEAR(step(forward[i].first, true), forward[i].second, 1e-4f) << i;
}

TEST_F(Ship, DisplaySteersWithoutALevel) {
  ShipDisplay display{};
  play_ship_display_init(&display, 1);
  EXPECT_EQ(display.steer.position, 1.0f);
  ShipLaneChange change{};
  EXPECT_FALSE(play_ship_display_steer(&display, &change, 0.0f, 0.1f, 3, -1e30f));
  EXPECT_GT(display.steer.position, 1.0f);
  EXPECT_GT(display.steer.velocity, 0.0f);
  // No owner: no input polled, player 0, no recoil.
  EXPECT_FALSE(play_ship_display_steer(&display, &change, 0.0f, 0.1f, 0, 0.01f));
  display.owner = &level_;
  g_wanted_lane = 0;
  EXPECT_TRUE(play_ship_display_steer(&display, &change, 2.0f, 0.1f, 0, 0.01f));
  EXPECT_EQ(change.lane, 0.0f);
  EXPECT_EQ(change.time, 2.0f);
}

TEST_F(Ship, SwayPicksNewDirectionsOnEachBeat) {
  LevelSway sway{};
  play_init_ship_motion(&sway);
  EXPECT_EQ(sway.beat_phase, 1e30f);
  EXPECT_NEAR(sway.sway_sin[0] * sway.sway_sin[0] + sway.sway_cos[0] * sway.sway_cos[0], 1.0f, 1e-5f);
  play_update_level_sway(&sway, play_song_position_at(3.9f), false);
  const float before = sway.sway_sin[0];
  // 4.1 has passed the start of the beat at 4, so a direction is drawn; 4.3 lies in the same beat
  // and must keep it.
  play_update_level_sway(&sway, play_song_position_at(4.1f), false);  // a new beat
  EXPECT_NE(sway.sway_sin[0], before);
  const float kept = sway.sway_sin[0];
  play_update_level_sway(&sway, play_song_position_at(4.3f), false);
  EXPECT_EQ(sway.sway_sin[0], kept);
  EXPECT_NEAR(sway.beat_phase, 0.3f, 1e-5f);
  // Past the beat's first three quarters nothing is drawn; running back into
  // them from behind draws anew, and further back in them keeps it.
  play_update_level_sway(&sway, play_song_position_at(4.9f), false);
  EXPECT_EQ(sway.sway_sin[0], kept);
  play_update_level_sway(&sway, play_song_position_at(4.5f), true);
  const float back = sway.sway_sin[0];
  EXPECT_NE(back, kept);
  play_update_level_sway(&sway, play_song_position_at(4.4f), true);
  EXPECT_EQ(sway.sway_sin[0], back);
}

}  // namespace
