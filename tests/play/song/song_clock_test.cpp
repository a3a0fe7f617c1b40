#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/music/gain.h"
#include "audio/music/onsets.h"
#include "audio/voices/samples.h"
#include "audio/music/song_music.h"
#include "audio/sounds/slots.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/threads/timer.h"
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "fx/effects/clock.h"
#include "materials/scroll_layers.h"
#include "platform/os/os.h"
#include "core/math/random.h"
#include "play/song/challenges.h"
#include "play/song/chart.h"
#include "play/level/input.h"
#include "play/scoring/score.h"
#include "play/song/play.h"
#include "play/song/section_schedule.h"
#include "play/song/stems.h"
#include "play/view.h"
#include "env/scene/play_view.h"
#include "fx/play_view.h"
#include "render/lighting/tint_sets.h"
#include "render/post/screen_effect.h"
#include "support/music_file_builder.h"

namespace {

int64_t g_fake_ns = 0;
int64_t fake_counter() { return g_fake_ns; }

std::vector<int32_t> g_env_log;
float g_env_started[2] = {};
void env_start(void*, float time, float second_time, const PlayView&) {
  g_env_log.push_back(100 + 2);
  g_env_started[0] = time;
  g_env_started[1] = second_time;
}
void env_event(void*, int32_t env) { g_env_log.push_back(env); }
void env_replay_start(void*) { g_env_log.push_back(100 + 10); }
void env_replay_end(void*) { g_env_log.push_back(100 + 11); }
const EnvKindOps kTestEnv = [] {
  EnvKindOps ops{};
  ops.start = env_start;
  ops.event = env_event;
  ops.save_checkpoint = env_replay_start;
  ops.restore_checkpoint = env_replay_end;
  return ops;
}();

// The rewind control as the player holds it (through the game actions).
bool g_play_rewind_held = false;
uint32_t no_presses(int32_t, int32_t) { return 0; }
bool rewind_down(int32_t action, int32_t) { return action == kActionRewind && g_play_rewind_held; }
float no_axis(int32_t, int32_t) { return 0.0f; }
bool no_flag(int32_t) { return false; }
bool no_option() { return false; }
int32_t no_lane(int32_t) { return 0; }
const PlayActionSource kRewindOnly = {no_presses, rewind_down, no_axis, no_flag, no_flag,
                                      no_option,  no_flag,     no_lane, no_flag, nullptr};

constexpr float kRps = 6.6666665f;
constexpr float kDt = 1.0f / 60.0f;

class SongClock : public ::testing::Test {
 protected:
  void SetUp() override {
    os_set_perf_counter_source(fake_counter);
    core_seconds_per_tick();
    g_fake_ns = 1000000000;
    mark_ = g_arena_top;
    g_play = PlayGlobals{};
    g_play.play_mode = 1;  // not the tutorial song of mode 0
    // A song start reads its options from the saved game: none an earlier
    // test's save left.
    g_save.live = SaveRecord{};
    g_play_rewind_held = false;
    g_play_actions = &kRewindOnly;
    g_env_log.clear();
    g_env_songs[0] = EnvInstance{&kTestEnv, nullptr};
    g_frame_state.dt = kDt;
    play_set_song_stems(nullptr);
  }
  void TearDown() override {
    g_env_songs[0] = EnvInstance{nullptr, nullptr};
    g_arena_top = mark_;
    os_set_perf_counter_source(nullptr);
    core_seconds_per_tick();
    g_play_actions = &kPlayGameActions;
  }
  void start(int difficulty = 0) {
    ASSERT_TRUE(play_select_song(0, 0, difficulty, nullptr));
    play_start_song();
  }
  // One frame of `dt` seconds of real time and engine frame time.
  void frame(float dt = kDt) {
    g_fake_ns += static_cast<int64_t>(static_cast<double>(dt) * 1e9);
    g_frame_state.dt = dt;
    play_update_song();
  }
  ArenaMark mark_ = nullptr;
};

// The clock step against where the music is: it follows within a band
// around the nominal step.
TEST_F(SongClock, TheClockFollowsTheMusicWithinItsBand) {
  start();
  struct Case {
    float rate, speed, music_steps_ahead, expect_steps;
  };
  const float k2 = 0.66f * 1.4142135f;
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f, 0.34f},       // music where the clock predicts: the lower limit
      {1.0f, 1.0f, 2.0f, 1.0f},        // two steps ahead: one step
      {1.0f, 1.0f, 2.5f, 1.5f},        // inside the band: what the music asks
      {1.0f, 1.0f, 10.0f, 1.66f},      // far ahead: the upper limit
      {1.0f, 1.0f, -5.0f, 0.34f},      // behind: never back while going forward
      {1.0f, 1.4142135f, 10.0f, 1.0f + k2},
      {-1.0f, 1.0f, 2.0f, 1.0f},       // backwards: the same band, mirrored
      {-1.0f, 1.0f, 10.0f, 1.66f},
      {0.5f, 1.0f, 2.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.music_steps_ahead);
    g_play.clock.rate = c.rate;
    g_play.clock.speed = c.speed;
    g_play.clock.song_seconds = 60.0f;
    g_play.song_bits &= uint8_t(~kSongMusicPending);
    const float step = kDt * c.rate;
    g_stand_in_stems.position = 60.0f + c.music_steps_ahead * step;
    g_play.clock.stamp = g_fake_ns;
    g_fake_ns += 16666667;
    const float rows = play_advance_song_clock(g_play.level_desc, false);
    const float s = g_play.clock.song_seconds - 60.0f;
    EXPECT_NEAR(s, c.expect_steps * step, 1e-5f);
    EXPECT_NEAR(g_play.clock.frame_dt, s / c.rate, 1e-5f);
    EXPECT_NEAR(rows, g_play.clock.song_seconds * kRps, 1e-3f);
  }
}

TEST_F(SongClock, AHitchMovesTheSongByATenthAndBringsTheMusic) {
  start();
  for (int i = 0; i < 60; ++i) frame();
  const float before = g_play.clock.song_seconds;
  frame(0.35f);
  EXPECT_FLOAT_EQ(g_play.clock.frame_dt, 0.1f);
  EXPECT_NEAR(g_play.clock.song_seconds, before + 0.1f, 1e-5f);
  EXPECT_NEAR(g_stand_in_stems.position, g_play.clock.song_seconds, 1e-5f);
  EXPECT_NEAR(g_play.clock.now.rows, g_play.clock.song_seconds * kRps, 1e-3f);
  // A frame just under the limit is an ordinary step.
  const float again = g_play.clock.song_seconds;
  frame(0.099f);
  EXPECT_LT(g_play.clock.song_seconds - again, 0.099f * 1.67f);
  EXPECT_GT(g_play.clock.song_seconds - again, 0.099f * 0.33f);
}

TEST_F(SongClock, ItRunsForwardInStepWithTheStems) {
  start();
  EXPECT_TRUE(g_play.music_start_pending());
  frame();  // the stems start: no step this frame
  EXPECT_FALSE(g_play.music_start_pending());
  EXPECT_NEAR(g_play.clock.song_seconds, 0.0f, 1e-6f);
  for (int i = 0; i < 600; ++i) frame();
  // Ten seconds in: the clock trails the music by one step.
  EXPECT_NEAR(g_stand_in_stems.position, 600 * kDt, 1e-3f);
  EXPECT_NEAR(g_play.clock.song_seconds, g_stand_in_stems.position - kDt, 1e-3f);
  EXPECT_NEAR(g_play.clock.now.seconds, g_play.clock.song_seconds, 1e-4f);
  EXPECT_EQ(g_play.result, 0);
  EXPECT_FALSE(g_play.went_back());
  EXPECT_FLOAT_EQ(g_frame_state.game_time, static_cast<float>(g_play.clock.remaining));
  // The scene clock, less the display offset, drives the scroll layers.
  mat_reset_scroll_layers();
  g_scroll_layers[0].block.values[SCROLL_U_SPEED] = 0.25f;
  g_play.options.display_offset = 0.5f;
  frame();
  const float scene = static_cast<float>(g_play.clock.remaining) - 0.5f;
  EXPECT_FLOAT_EQ(g_frame_state.game_time, scene);
  EXPECT_FLOAT_EQ(g_scroll_layers[0].offsets.z, scene * 0.25f - std::floor(scene * 0.25f));
  mat_reset_scroll_layers();
}

TEST_F(SongClock, RewindingTurnsTheSongRoundAndTheLockHoldsAtTheStart) {
  start();
  for (int i = 0; i < 120; ++i) frame();
  g_play.levels[0].stats.streak = 7;
  g_play.levels[0].stats.multiplier = 4;
  g_play_rewind_held = true;
  int frames_to_turn = 0;
  while (g_play.clock.rate > 0.0f && frames_to_turn < 100) {
    frame();
    ++frames_to_turn;
  }
  // 1 -> 0 at 2 per second: about half a second to the turn.
  EXPECT_GE(frames_to_turn, 28);
  EXPECT_LE(frames_to_turn, 32);
  EXPECT_TRUE(g_play.rewinding());
  EXPECT_EQ(g_play.levels[0].stats.streak, 0);
  EXPECT_EQ(g_play.levels[0].stats.multiplier, 1);
  EXPECT_TRUE(g_stand_in_stems.reversed);
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_FLOAT_EQ(g_play.clock.rate, -1.0f);
  EXPECT_TRUE(g_play.went_back());
  EXPECT_GE(g_play.replay.rev_time, g_play.clock.now.rows - 1e-3f);
  // Back to the start: locked once the clock is within 0.9 s of it.
  for (int i = 0; i < 600 && !g_play.locked(); ++i) frame();
  ASSERT_TRUE(g_play.locked());
  EXPECT_LE(g_play.clock.song_seconds, 0.9f);
  EXPECT_EQ(g_play.result, 0);  // not complete while locked
  // Turning forward unlocks it and sets the success bits.
  g_play_rewind_held = false;
  g_play.outcome_bits = 0;
  for (int i = 0; i < 40 && g_play.clock.rate < 0.0f; ++i) frame();
  EXPECT_GE(g_play.clock.rate, 0.0f);
  EXPECT_FALSE(g_play.locked());
  EXPECT_TRUE(g_play.player_success(0));
  EXPECT_FALSE(g_stand_in_stems.reversed);
}

TEST_F(SongClock, ARestartBeginsAgainWithNewSeedsFromTheGlobalGenerator) {
  rand_seed_taus88(11, &g_rand_state);
  RandState expected = g_rand_state;
  // The song start takes the audio offset from the saved game.
  struct SavedOffset {
    SavedOffset() { g_save.live.calibration[1] = 0.05f; }
    ~SavedOffset() { g_save.live.calibration[1] = 0.0f; }
  } offset;
  start();
  rand_next(&expected);  // the section colour schedule's seed
  for (int i = 0; i < 6; ++i) rand_next(&expected);  // the level's sway
  rand_next(&expected);  // the level's ship seed
  for (int32_t i = chart_count_judged_notes(&g_chart); i > 0; --i) rand_next(&expected);  // note seeds
  rand_next(&expected);  // the note track's seed
  rand_next(&expected);  // the pickups' message panel and their seed
  rand_next(&expected);
  rand_next(&expected);  // the start's reset of the power windows
  for (int i = 0; i < 3; ++i) rand_next(&expected);  // the level's reset: note track and pickups
  rand_next(&expected);  // the level's reset: its sway directions
  rand_next(&expected);  // the level's flight paths
  EXPECT_EQ(g_play.power_seed, rand_next(&expected));
  EXPECT_NEAR(g_play.clock.now.rows, -0.05f * kRps, 1e-5f);
  EXPECT_EQ(g_play.clock.now.seconds, 0.0f);
  for (int i = 0; i < 90; ++i) frame();
  // The frames drew the route planner's seed and each beat's sway directions.
  expected = g_rand_state;
  g_play.levels[0].stats.streak = 5;
  play_reset_song(false);
  for (int i = 0; i < 4; ++i) rand_next(&expected);  // the level's reset, its sway directions last
  rand_next(&expected);  // the level's flight paths
  EXPECT_EQ(g_play.power_seed, rand_next(&expected));
  EXPECT_NEAR(g_play.clock.now.rows, -0.05f * kRps, 1e-5f);
  EXPECT_EQ(g_play.clock.song_seconds, 0.0f);
  EXPECT_TRUE(g_play.music_start_pending());
  EXPECT_EQ(g_stand_in_stems.position, 0.0f);
  EXPECT_EQ(g_play.levels[0].stats.streak, 0);
  EXPECT_EQ(g_play.replay.rev_time, -1e30f);
  frame();
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_NEAR(g_play.clock.now.rows, (29 * kDt - 0.05f) * kRps, 0.05f);
}

TEST_F(SongClock, AHaltStopsTheClockAndItsTimeIsNotCounted) {
  start();
  for (int i = 0; i < 60; ++i) frame();
  g_play.session_bits |= kSessionHaltRequest;
  frame();
  EXPECT_TRUE(g_play.halted());
  EXPECT_TRUE(g_stand_in_stems.paused);
  // The pause menu's reset of the post state keeps the darkening, which
  // holds on the scene's tint sets all through the pause.
  play_reset_post_state(false);
  g_screen_effect.control.current_kind = -1;  // no full-screen effect runs
  const float rows = g_play.clock.now.rows, music = g_stand_in_stems.position;
  for (int i = 0; i < 300; ++i) frame();  // five seconds in the pause menu
  EXPECT_FLOAT_EQ(g_gfx_tint_slots[0].a_colour.x, 0.5f);
  EXPECT_FLOAT_EQ(g_gfx_tint_slots[0].a_colour.w, 0.0f);
  EXPECT_EQ(g_play.clock.now.rows, rows);
  EXPECT_EQ(g_stand_in_stems.position, music);
  EXPECT_TRUE(g_play.halted_colours());
  g_play.session_bits |= kSessionResumeRequest;
  frame();
  EXPECT_FALSE(g_play.halted());
  EXPECT_FALSE(g_stand_in_stems.paused);
  EXPECT_FALSE(g_play.halted_colours());
  EXPECT_FLOAT_EQ(g_gfx_tint_slots[0].a_colour.w, 1.0f) << "the power tint's own darkening, none, is back";
  EXPECT_NE(g_play.clock.frame_dt, 0.1f);  // no hitch for the time spent halted
  EXPECT_LT(g_play.clock.now.rows - rows, 2 * kDt * kRps);
  EXPECT_GT(g_play.clock.now.rows, rows);
}

TEST_F(SongClock, TheRateOfOneTwentiethIsTheEdgeOfThePause) {
  start();
  frame();
  play_set_rate(0.05f);
  EXPECT_FALSE(g_play.paused());
  EXPECT_FALSE(g_stand_in_stems.paused);
  EXPECT_FLOAT_EQ(g_stand_in_stems.voice_rate, 0.05f);
  // The clock treats 0.05 as paused: the nominal step, no music following.
  g_play.clock.song_seconds = 30.0f;
  g_stand_in_stems.position = 50.0f;
  g_play.clock.stamp = g_fake_ns;
  g_fake_ns += 16666667;
  play_advance_song_clock(g_play.level_desc, false);
  EXPECT_NEAR(g_play.clock.song_seconds, 30.0f + kDt * 0.05f, 1e-6f);
  EXPECT_NEAR(g_play.clock.frame_dt, kDt, 1e-7f);
  play_set_rate(0.0499f);
  EXPECT_TRUE(g_play.paused());
  EXPECT_TRUE(g_stand_in_stems.paused);
  play_set_rate(-0.2f);
  EXPECT_FALSE(g_play.paused());
  EXPECT_FALSE(g_stand_in_stems.paused);
  EXPECT_FLOAT_EQ(g_stand_in_stems.voice_rate, 0.2f);
}

TEST_F(SongClock, StopAndResumeRampsToZeroSnapsAndRampsBack) {
  struct Case {
    float override_dt;
    int frames_min, frames_max;
  };
  // Half a second at the clock's frame time (which a slowing clock
  // stretches a little), or 12 frames of the 1/24 override (13 when the
  // twelfth step leaves a rounding error above 0).
  for (const Case c : {Case{0.0f, 27, 31}, Case{1.0f / 24.0f, 12, 13}}) {
    SCOPED_TRACE(c.frames_max);
    start();
    for (int i = 0; i < 30; ++i) frame();
    ASSERT_FLOAT_EQ(g_play.clock.rate, 1.0f);
    g_play.clock.ramp_dt_override = c.override_dt;
    g_play.song_bits |= kSongStopResume;
    int n = 0;
    while (g_play.stop_resume_request() && n < 100) {
      frame();
      ++n;
    }
    EXPECT_GE(n, c.frames_min);
    EXPECT_LE(n, c.frames_max);
    EXPECT_EQ(g_play.clock.direction, 0.0f);
    EXPECT_EQ(g_play.clock.rate, 0.0f);
    EXPECT_TRUE(g_play.paused());
    frame();
    EXPECT_GT(g_play.clock.rate, 0.0f);  // and forward again
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_FLOAT_EQ(g_play.clock.rate, 1.0f);
    EXPECT_FALSE(g_play.paused());
    play_leave_song();
  }
}

TEST_F(SongClock, TheReverseReplayRunsBackAndRestores) {
  start();
  for (int i = 0; i < 60; ++i) frame();
  g_env_log.clear();
  g_play.clock.song_end = 3.0f;  // a short song: the replay reaches the start soon
  play_start_at_end_reversed(false);
  EXPECT_EQ(g_env_log, std::vector<int32_t>{110});
  EXPECT_TRUE(g_play.rewinding());
  EXPECT_TRUE(g_play.reverse_replay());
  EXPECT_FLOAT_EQ(g_play.clock.rate, -1.0f);
  EXPECT_FLOAT_EQ(g_play.replay.reverse_start, 2.99f);
  EXPECT_NEAR(g_play.clock.now.rows, 2.99f * kRps, 1e-4f);
  EXPECT_TRUE(g_stand_in_stems.reversed);
  float last = g_play.clock.now.rows;
  int frames = 0;
  while (!g_play.replay_restored() && frames < 400) {
    frame();
    ++frames;
    if (!g_play.replay_restored()) {
      EXPECT_LE(g_play.clock.now.rows, last + 1e-4f);
      EXPECT_TRUE(g_play.went_back());
      last = g_play.clock.now.rows;
    }
  }
  ASSERT_TRUE(g_play.replay_restored());
  EXPECT_GT(frames, 150);  // about three seconds back
  EXPECT_EQ(g_env_log.back(), 111);
  EXPECT_FLOAT_EQ(g_play.clock.rate, -1.0f);
  EXPECT_FALSE(g_play.locked());
  // The overlay fades in over the last 1.15 s before the start.
  g_play.session_bits &= uint8_t(~kSessionReplayRestored);
  g_play.clock.previous = 0.1f;
  EXPECT_FLOAT_EQ(play_reverse_overlay_alpha(), 1.0f);
  g_play.clock.previous = 0.65f;
  EXPECT_FLOAT_EQ(play_reverse_overlay_alpha(), 0.5f);
  g_play.clock.previous = 2.0f;
  EXPECT_FLOAT_EQ(play_reverse_overlay_alpha(), 0.0f);
  // Keep: a current time earlier than the end stays.
  play_start_at_end_reversed(true);
  EXPECT_LE(g_play.replay.reverse_start, 2.99f);
}

TEST_F(SongClock, ASeekMovesLevelsAndMusicAndWaitsForTheStems) {
  start();
  for (int i = 0; i < 30; ++i) frame();
  g_play.clock_bits |= kClockLocked;
  play_seek_to(800.0f);
  EXPECT_FLOAT_EQ(g_play.clock.now.rows, 800.0f);
  // The notes behind the seek count as caught without points.
  const JudgedNotes& notes = g_play.levels[0].notes;
  for (int32_t i = 0; i < notes.count; ++i) {
    EXPECT_EQ(notes.items[i].state == kNoteCaught, notes.items[i].time <= 800.0f) << i;
    if (notes.items[i].time <= 800.0f) {
      EXPECT_EQ(notes.items[i].event.part.points, 0);
    }
  }
  EXPECT_FALSE(g_play.locked());
  EXPECT_TRUE(g_play.music_start_pending());
  EXPECT_NEAR(g_play.clock.song_seconds, 800.0f / kRps, 1e-3f);
  EXPECT_NEAR(g_stand_in_stems.position, g_play.clock.song_seconds, 1e-4f);
  frame();  // the stems start; the clock holds this frame
  EXPECT_FLOAT_EQ(g_play.clock.now.rows, 800.0f);
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_NEAR(g_play.clock.now.rows, 800.0f + (60 - 1) * kDt * kRps, 0.05f);
  // Calibration shifts the song's rows behind the music.
  g_play.options.calibration = 0.1f;
  play_seek_to(400.0f);
  EXPECT_NEAR(g_play.clock.song_seconds, 0.1f + 400.0f / kRps, 1e-3f);
}

TEST_F(SongClock, TheSongEndsWhenTheStemsFinishOrTheFuelRunsOut) {
  start();
  for (int i = 0; i < 40; ++i) frame();  // a rewind may start from 0.5 s on
  g_stand_in_stems.position = g_stand_in_stems.length;
  frame();
  EXPECT_EQ(g_play.result, 2);
  g_stand_in_stems.position = 10.0f;
  g_play.levels[0].stats.fuel = 0;
  frame();
  EXPECT_EQ(g_play.result, 1);
  g_play_rewind_held = true;  // failing still lets the player rewind
  frame();  // the level reads the held control
  frame();
  EXPECT_EQ(g_play.result, 0);
}

// Caught notes leave their lanes' trails while the song runs: the effect
// clock runs from the start to the song's last row, and stops when it leaves.
TEST_F(SongClock, TheEffectClockRunsForTheSongsLengthUntilItLeaves) {
  fx_stop_effect_clock();
  start();
  ASSERT_TRUE(fx_effect_clock_runs());
  const float rows_per_second = 1.0f / g_play.clock.seconds_per_row;
  EXPECT_NEAR(fx_effect_clock().first_row, g_play.clock.song_end * rows_per_second, 1e-3f);
  EXPECT_EQ(fx_effect_clock().second_row, 0.0f);
  for (int i = 0; i < 40; ++i) frame();
  g_play_rewind_held = true;  // running backwards keeps the trails
  frame();
  frame();
  g_play_rewind_held = false;
  EXPECT_TRUE(fx_effect_clock_runs());
  play_leave_song();
  EXPECT_FALSE(fx_effect_clock_runs());
}

TEST_F(SongClock, EnvironmentEventsAndAStartWithoutOne) {
  start();
  // Start, then the reset hides the scene; the first frame fades it in.
  EXPECT_EQ(g_env_log, (std::vector<int32_t>{102, kEnvHide}));
  // Started, twice, at the song's remaining time, which the clock takes.
  EXPECT_GT(g_env_started[0], 0.0f);
  EXPECT_EQ(g_env_started[1], g_env_started[0]);
  EXPECT_EQ(g_env_time, g_env_started[0]);
  frame();
  frame();
  EXPECT_EQ(g_env_log, (std::vector<int32_t>{102, kEnvHide, kEnvFadeIn}));
  play_leave_song();
  // No environment for the song: every operation is passed over.
  g_env_songs[0] = EnvInstance{nullptr, nullptr};
  start();
  frame();
  play_start_at_end_reversed(false);
  frame();
  play_leave_song();
  EXPECT_EQ(g_env_log.size(), 3u);
}

TEST_F(SongClock, OnlyLevelsThatExistCanBeSelected) {
  EXPECT_FALSE(play_select_song(0, 10, 0, nullptr));
  EXPECT_FALSE(play_select_song(0, -1, 0, nullptr));
  EXPECT_FALSE(play_select_song(0, 0, 6, nullptr));
  // Challenges of the plain class with the words under test.
  ChallengeDef alternate_def = g_challenge_defs[0];
  alternate_def.modifiers = uint64_t(1) << 44;
  ChallengeDef plain_def = g_challenge_defs[0];
  plain_def.modifiers = 0x10ull;
  const Challenge alternates = {&kChallengeClassOps[kPlainClass], &alternate_def, 0, kChallengeNoPlace, 0};
  // The alternate level where the song has one; the normal level where it
  // has none (song 0, and song 6 at the last difficulty).
  struct Pick {
    int32_t song, difficulty, level_slot;
  };
  for (const Pick& p : {Pick{6, 2, 8}, Pick{6, 4, 10}, Pick{0, 2, 2}, Pick{6, 5, 5}}) {
    ASSERT_TRUE(play_select_song(0, p.song, p.difficulty, &alternates)) << p.song << " " << p.difficulty;
    EXPECT_EQ(g_play.level_desc, kSongRecords[p.song]->levels[p.level_slot]) << p.song << " " << p.difficulty;
  }
  const Challenge plain = {&kChallengeClassOps[kPlainClass], &plain_def, 0, kChallengeNoPlace, 0};
  ASSERT_TRUE(play_select_song(1, 0, 2, &plain));
  EXPECT_EQ(g_play.level_desc, kSongRecords[0]->levels[2]);
  EXPECT_TRUE(g_play.coach_kind());
  EXPECT_NEAR(g_play.clock.seconds_per_row, 0.15f, 1e-6f);
  play_start_song();
  EXPECT_EQ(g_play.play_modifiers, 0x10ull);
  EXPECT_EQ(g_chart.lane_count, 3);
  EXPECT_EQ(g_play.layout.lane_count, 3);
  EXPECT_TRUE(g_play.has_held_lanes());
  EXPECT_TRUE(g_play.has_note_groups());  // the first song's charts hold fans
}

// A no-miss challenge (30: song 0, difficulty 1) played by nobody ends in
// the frame of its first miss, with the failure code.
TEST_F(SongClock, ANoMissChallengeEndsAtItsFirstMiss) {
  play_create_challenges();
  g_play.play_mode = kPlayModeChallenge;
  ASSERT_TRUE(play_select_song(0, 0, 1, play_challenge_at(30)));
  play_start_song();
  ASSERT_NE(g_play.levels, nullptr);
  EXPECT_EQ(g_play.play_modifiers, g_challenge_defs[30].modifiers);
  auto misses = [] {
    const PlayerStats& s = g_play.levels[0].stats;
    return s.counters[3] + s.counters[5] + s.counters[7];
  };
  int frames = 0;
  while (misses() == 0 && frames < 5000) {
    EXPECT_EQ(g_play.result, 0);
    frame();
    ++frames;
  }
  ASSERT_GT(misses(), 0) << "a note was missed";
  EXPECT_EQ(g_play.result, kChallengeEndFailed) << "in the frame of the miss";
  play_leave_song();
}

TEST_F(SongClock, TheMirrorOptionMirrorsTheChart) {
  // The song start reads the visual option word through the section hooks.
  static const PlaySectionHooks kMirrorOn = {[] { return uint32_t(kOptionMirror); }, nullptr, nullptr};
  play_set_section_hooks(&kMirrorOn);
  start(1);
  play_set_section_hooks(nullptr);
  EXPECT_EQ(g_play.options.flags, kOptionMirror);
  EXPECT_EQ(play_modifier_nibble(g_play.play_modifiers, 8), 1u);
  const Chart* source = kSongRecords[0]->levels[1]->chart;
  ASSERT_NE(g_chart.words, source->words);
  EXPECT_EQ(g_chart.words[160], chart_mirror_word(source->words[160], 3));
  EXPECT_EQ(play_modifier_set_field(0xFFFFull, 0x3, 4, 4), 0xFF3Full);
}

// A song start's options come from the saved game; offsets are file data,
// read as the calibration menu shows them: a damaged one plays as one frame.
TEST(PlayOptionsFromSave, OffsetsAndTheOptionWordWithDamagedOffsetsReadAsOneFrame) {
  struct Case {
    float video, audio;
    uint16_t word;
    float want_video, want_audio;
  };
  const float frame = 1.0f / 60.0f;
  const Case cases[] = {
      {0.016666668f, 0.05f, 0x0124, 0.016666668f, 0.05f},
      {-1.0f / 30.0f, 13.0f / 60.0f, 0x0100, -1.0f / 30.0f, 13.0f / 60.0f},
      {std::nanf(""), -0.2f, 0x0020, frame, frame},
      {5.0f, std::numeric_limits<float>::infinity(), 0, frame, frame},
      {0.5f, -0.04f, 0, frame, frame},
  };
  for (const Case& c : cases) {
    SaveRecord record{};
    record.calibration[0] = c.video;
    record.calibration[1] = c.audio;
    record.option_bits = c.word;
    const PlayOptions o = play_options_from_save(record, 0x81u);
    EXPECT_FLOAT_EQ(o.display_offset, c.want_video);
    EXPECT_FLOAT_EQ(o.calibration, c.want_audio);
    EXPECT_EQ(o.option_word, c.word);
    EXPECT_EQ(o.flags, 0x81u);
  }
}

TEST(MusicFiles, AMissingOrDamagedLoudnessFileCountsAsGainOne) {
  auto volume = [](float reference, uint16_t frames, size_t size, float seconds_per_frame = 0.1f) {
    std::vector<uint8_t> f(size, 0);
    if (size >= 25) {
      std::memcpy(f.data(), "VOLM", 4);
      f[4] = uint8_t(frames >> 8);
      f[5] = uint8_t(frames);
      uint32_t bits;
      std::memcpy(&bits, &reference, 4);
      for (int i = 0; i < 4; ++i) f[20 + i] = uint8_t(bits >> (24 - 8 * i));
      std::memcpy(&bits, &seconds_per_frame, 4);
      for (int i = 0; i < 4; ++i) f[8 + i] = uint8_t(bits >> (24 - 8 * i));
    }
    return f;
  };
  const float base = 0.2511886f;
  EXPECT_FLOAT_EQ(play_music_gain_reference(nullptr, 0), base);
  auto good = volume(2.0f, 10, 35);
  EXPECT_FLOAT_EQ(play_music_gain_reference(good.data(), good.size()), base / 2.0f);
  auto cut = volume(2.0f, 11, 35);  // frames past the end
  EXPECT_FLOAT_EQ(play_music_gain_reference(cut.data(), cut.size()), base);
  auto zero = volume(0.0f, 10, 35);
  EXPECT_FLOAT_EQ(play_music_gain_reference(zero.data(), zero.size()), base);
  auto nan = volume(std::nanf(""), 10, 35);
  EXPECT_FLOAT_EQ(play_music_gain_reference(nan.data(), nan.size()), base);
  auto foreign = volume(2.0f, 10, 35);
  foreign[0] = 'X';
  EXPECT_FLOAT_EQ(play_music_gain_reference(foreign.data(), foreign.size()), base);
  EXPECT_FLOAT_EQ(play_music_gain_reference(good.data(), 24), base);
  auto no_step = volume(2.0f, 10, 35, 0.0f);  // frames without a time step
  EXPECT_FLOAT_EQ(play_music_gain_reference(no_step.data(), no_step.size()), base);
}

TEST(MusicFiles, SpectraSampleBetweenFramesAndAbsentOnesGiveZero) {
  // Two bands, four frames at 10 per second from 1.0 s.
  std::vector<uint8_t> f = {'S', 'P', 'E', 'C', 0x3F, 0x80, 0, 0, 0, 0, 0, 4, 0, 10, 2,
                            0,   255, 51,  0,   102, 0,   255, 255};
  SpectrumView v;
  ASSERT_TRUE(play_spectrum_view(f.data(), f.size(), &v));
  EXPECT_FLOAT_EQ(play_sample_band(&v, 0, 0.5f), 0.0f);   // before the start: frame 0
  EXPECT_FLOAT_EQ(play_sample_band(&v, 1, 1.0f), 1.0f);
  EXPECT_NEAR(play_sample_band(&v, 0, 1.15f), 0.3f, 1e-6f);  // halfway between 0.2 and 0.4
  EXPECT_FLOAT_EQ(play_sample_band(&v, 0, 9.0f), 1.0f);      // past the end: the last frame
  EXPECT_FLOAT_EQ(play_sample_band(&v, 2, 1.0f), 0.0f);      // no such band
  float out[kMusicValues];
  play_sample_envelope(out, &v, 1.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  play_sample_envelope(out, nullptr, 1.0f);
  for (float x : out) EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(play_sample_band(nullptr, 0, 1.0f), 0.0f);
  // Damaged: cut short, no frames, a foreign magic.
  EXPECT_FALSE(play_spectrum_view(f.data(), f.size() - 1, &v));
  std::vector<uint8_t> empty = f;
  empty[11] = 0;
  EXPECT_FALSE(play_spectrum_view(empty.data(), empty.size(), &v));
  std::vector<uint8_t> foreign = f;
  foreign[0] = 'C';
  EXPECT_FALSE(play_spectrum_view(foreign.data(), foreign.size(), &v));
}

// The first song's own stems (two virtual 240 s instances in slots 19 and
// 18) in place of the stand-in, the audio's instance step after each game
// frame as the engine runs it.
TEST_F(SongClock, TheSongsOwnStemsFollowTheClockBothWays) {
  snd_reset_samples();
  snd_events_init(1);
  snd_reset_slots();
  snd_register_sample_info(nullptr, 240 * 48000, 48000, false, true);
  static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
  const int32_t ev = snd_event_for_definition(def, sizeof def, 8, 0);
  ASSERT_TRUE(snd_bind_slot(19, ev, 1.0f, 1.0f));
  ASSERT_TRUE(snd_bind_slot(18, ev, 1.0f, 1.0f));
  play_set_song_stems(&kMusicStems);
  start();
  EXPECT_FLOAT_EQ(g_play.clock.song_end, 240.0f);
  auto run = [&](int frames) {
    int reseeks = 0;
    for (int f = 0; f < frames; ++f) {
      const bool pending = g_play.music_start_pending();
      frame();
      snd_update_instances(kDt);
      reseeks += !pending && g_play.music_start_pending();
    }
    return reseeks;
  };
  run(30);
  EXPECT_FALSE(g_play.music_start_pending());
  EXPECT_EQ(run(240), 0) << "in step: no re-seek";
  EXPECT_EQ(g_song_music.stems.forward, 1);
  EXPECT_NEAR(music_stems_position(&g_song_music.stems), g_play.clock.song_seconds, 0.05f);
  const float turned_at = g_play.clock.song_seconds;
  g_play_rewind_held = true;
  EXPECT_LE(run(150), 1) << "the turn starts the reversed copies once";
  EXPECT_EQ(g_song_music.stems.forward, 0) << "the reversed copies play";
  EXPECT_LT(g_play.clock.song_seconds, turned_at);
  EXPECT_NEAR(music_stems_position(&g_song_music.stems), g_play.clock.song_seconds, 0.05f);
  g_play_rewind_held = false;
  EXPECT_LE(run(120), 1);
  EXPECT_EQ(g_song_music.stems.forward, 1);
  EXPECT_NEAR(music_stems_position(&g_song_music.stems), g_play.clock.song_seconds, 0.05f);
  // A failure lowers the lead from the next frame; a success restores it.
  auto lead_gain = [] { return g_snd_instances[snd_instance_of(g_song_music.stems.handles[1])].gain; };
  score_log_failure(0, g_play.clock.now);
  run(1);
  EXPECT_NEAR(lead_gain(), 0.39810717f, 1e-6f);
  score_log_success(0, g_play.clock.now);
  run(1);
  EXPECT_FLOAT_EQ(lead_gain(), 1.0f);
  play_leave_song();
  EXPECT_EQ(g_snd_instance_count, 0u);
  play_set_song_stems(nullptr);
}

TEST_F(SongClock, ASongWithoutItsAnalysisFilesPlaysWithoutThem) {
  start();
  EXPECT_EQ(g_play.music.melody.notes, nullptr);
  EXPECT_EQ(g_play.music.volume.levels, nullptr);
  EXPECT_FLOAT_EQ(g_play.music.music_gain_reference, 0.2511886f) << "gain reference 1";
  EXPECT_NEAR(g_music_current, 0.5011872f, 1e-6f);
  EXPECT_EQ(g_onset_rows.count, 0);
  for (const SpectrumView* s : g_play.music.spectra) EXPECT_EQ(s, nullptr);
  frame();
  EXPECT_NEAR(g_music_current, 0.5011872f, 1e-6f);
  g_music_current = g_music_base = 1.0f;
}

TEST(MusicFiles, TheCatchCueTakesTheMelodysNoteAtTheNearestRow) {
  const std::vector<uint8_t> f = music_fixture::melody_file({10, 20, 30}, 5);
  MelodyView m;
  ASSERT_TRUE(music_read_melody_file(f.data(), f.size(), &m));
  const int key = (5 + 9) % 12;
  const struct {
    const char* name;
    float rows;
    float pitch;
  } cases[] = {
      {"on row 1", 1.0f, 20.0f + key},       {"nearest row 1", 1.4f, 20.0f + key},
      {"nearest row 2", 1.6f, 30.0f + key},  {"past the last note", 900.0f, 30.0f + key},
      {"before the song", -4.0f, 10.0f + key}, {"not a time", NAN, 0.0f},
  };
  for (auto c : cases) EXPECT_FLOAT_EQ(play_catch_cue_pitch(m, c.rows), c.pitch) << c.name;
  EXPECT_EQ(play_catch_cue_pitch(MelodyView{}, 3.0f), 0.0f) << "no melody: note 0";
}

// The play hands the scene "the camera is held" only while an active
// driver says it places the camera itself.
uint32_t g_driver_camera_state = 0;
bool g_driver_camera_active = false;
bool driver_camera_active() { return g_driver_camera_active; }
uint32_t driver_camera_state() { return g_driver_camera_state; }

TEST(DriverCamera, TheViewHoldsTheCameraOnlyForAnActiveDriverThatPlacesIt) {
  SequenceDriverOps ops{};
  ops.is_active = driver_camera_active;
  ops.state = driver_camera_state;
  const struct {
    const char* name;
    bool active;
    uint32_t state;
    bool held;
  } cases[] = {{"places the camera", true, 13u, true},
               {"owns only the players", true, 5u, false},
               {"not active", false, 13u, false}};
  play_install_driver(&ops);
  for (const auto& c : cases) {
    g_driver_camera_active = c.active;
    g_driver_camera_state = c.state;
    EXPECT_EQ(play_view().camera_held, c.held) << c.name;
  }
  play_install_driver(nullptr);
  EXPECT_FALSE(play_view().camera_held) << "no driver";
}

// The environments read the play's own view: the envelope of the main mix
// while player 0 succeeds, of the mix without the lead otherwise, and each
// music value at its own bit (bits 5-14 the values 1-10).
TEST(PlayViewMusic, TheEnvironmentsReadTheSucceedingStemAndEachValueAtItsBit) {
  const MusicAnalysis saved_music = g_play.music;
  const uint8_t saved_outcome = g_play.outcome_bits;
  SpectrumView main_mix{}, other_mix{};
  g_play.music.spectra[0] = &main_mix;
  g_play.music.spectra[1] = &other_mix;
  for (int i = 0; i < 4; ++i) g_play.music.band_levels[i] = float(i + 1);
  g_play.music.beat_pulse = 50.0f;
  for (int i = 0; i < kMusicValues; ++i) g_play.music.music_values[i] = float(100 + i);
  const struct {
    uint8_t outcome;
    const SpectrumView* envelope;
  } cases[] = {{kOutcomeSuccess0, &main_mix}, {0, &other_mix}, {kOutcomeSuccess1, &other_mix}};
  for (const auto& c : cases) {
    g_play.outcome_bits = c.outcome;
    const PlayView view = play_view();
    EXPECT_EQ(view.envelope, c.envelope) << int(c.outcome);
    const EnvPlayViewScope scope(view);
    float out[16] = {};
    ASSERT_EQ(env_gather_music_params(0x7FFFu, out, 16), 15);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], float(i + 1)) << "band " << i;
    EXPECT_EQ(out[4], 50.0f);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(out[4 + k], float(100 + k)) << "value " << k;
    float values[10] = {};
    env_music_values(values, 10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(values[k], float(101 + k)) << "section value " << k;
  }
  g_play.music = saved_music;
  g_play.outcome_bits = saved_outcome;
}

}  // namespace
