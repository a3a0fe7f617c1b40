// A song-0 play started through the real song clock (substituted performance
// counter, stand-in stems) with scripted game actions, for the level tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "data/save/saved_game.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/threads/timer.h"
#include "platform/os/os.h"
#include "play/song/chart.h"
#include "play/level/input.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "play/song/stems.h"

namespace level_test {

// What the scripted controller holds and newly pressed this frame.
struct ScriptedActions {
  bool down[40];
  // Press counts last for one frame() call, which clears them after the update; down and axes stay
  // until a test changes them.
  uint32_t presses[40];
  float axes[40];
  bool frets;
  bool axes_flag;
  bool tilt_power;
};
inline ScriptedActions g_actions = {};

// Indexes outside 0 to 39 read as no input. The second argument is ignored by all these functions,
// so every caller sees the same script.
inline uint32_t s_presses(int32_t first, int32_t) { return first >= 0 && first < 40 ? g_actions.presses[first] : 0; }
inline bool s_down(int32_t first, int32_t) { return first >= 0 && first < 40 && g_actions.down[first]; }
inline float s_axis(int32_t axis, int32_t) { return axis >= 0 && axis < 40 ? g_actions.axes[axis] : 0.0f; }
inline bool s_frets(int32_t) { return g_actions.frets; }
inline bool s_axes(int32_t) { return g_actions.axes_flag; }
inline bool s_tilt_power() { return g_actions.tilt_power; }
inline bool s_no(int32_t) { return false; }
inline int32_t s_lane(int32_t) { return 0; }
// The entries are matched to the struct's fields by position, so their order must follow its
// declaration.
inline const PlayActionSource kScripted = {s_presses, s_down, s_axis, s_frets, s_axes, s_tilt_power, s_no, s_lane, s_no, nullptr};

// Time in nanoseconds that moves only when a test advances it, so results do not depend on the
// machine's speed.
inline int64_t g_fake_ns = 0;
inline int64_t fake_counter() { return g_fake_ns; }

constexpr float kDt = 1.0f / 60.0f;

class LevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os_set_perf_counter_source(fake_counter);
    core_seconds_per_tick();
    g_fake_ns = 1000000000;
    // Restoring this mark in TearDown releases whatever the test took from the arena.
    mark_ = g_arena_top;
    g_play = PlayGlobals{};
    g_play.play_mode = 1;
    g_actions = ScriptedActions{};
    // A song start reads its options from the saved game: none an earlier
    // test's save left.
    g_save.live = SaveRecord{};
    g_play_actions = &kScripted;
    g_frame_state.dt = kDt;
    play_set_song_stems(nullptr);
  }
  void TearDown() override {
    g_play_actions = &kPlayGameActions;
    g_arena_top = mark_;
    os_set_perf_counter_source(nullptr);
    core_seconds_per_tick();
  }
  void start(int difficulty = 0, uint64_t modifiers = 0, int song = 0) {
    // A failed assertion returns from start() only; the calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(play_select_song(0, song, difficulty, nullptr));
    play_start_song();
    g_play.play_modifiers = modifiers;
    // The modifiers are set after the song has started, so the level is reset once more with them
    // in place.
    level().reset();
  }
  void frame(float dt = kDt) {
    // A frame of 1/60 second adds about 16.67 million nanoseconds; the product is formed in double
    // to keep those digits.
    g_fake_ns += static_cast<int64_t>(static_cast<double>(dt) * 1e9);
    g_frame_state.dt = dt;
    g_frame_state.frame_count += 1;
    play_update_song();
    std::memset(g_actions.presses, 0, sizeof(g_actions.presses));
  }
  PlayerLevel& level() { return g_play.levels[0]; }
  ArenaMark mark_ = nullptr;
};

}  // namespace level_test
