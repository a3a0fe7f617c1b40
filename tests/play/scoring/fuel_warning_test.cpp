/*
 * Checks the low-fuel warning from its input to what the player hears and sees. Writing a warning
 * turns fuel and capacity into a target, each update moves the level toward that target and starts
 * or stops the alarm, and the level alone then picks the volume, the look, the colour layer and
 * the screen circle. The tests set target or level directly to enter that chain at the stage they
 * need. Warnings, sounds, tint and colour layers are global, so tests have to reset what they
 * touch.
 */
#include "play/scoring/fuel_warning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/sounds/slots.h"
#include "generated/content_ids.h"
#include "play/scoring/power_tint_state.h"
#include "play/song/play.h"
#include "core/math/colour_matrix.h"
#include "env/scene/play_view.h"
#include "core/math/mat44.h"
#include "render/post/colour_lut.h"
#include "render/post/screen_effect.h"

namespace {

TEST(FuelWarningCurves, VolumeStartsAboveHalfEmptyAndPeaksWhenEmpty) {
  struct Case {
    float level, volume;
  };
  // The volume rises from 0 at level 0.45 to its peak at 1: 0.725 lies midway and gives half the
  // peak. Above 1 it stays at the peak.
  const Case cases[] = {{0.0f, 0.0f}, {0.45f, 0.0f}, {0.725f, 0.7096268f / 2}, {1.0f, 0.7096268f}, {1.5f, 0.7096268f}};
  for (const Case& c : cases) EXPECT_NEAR(play_fuel_warning_volume(c.level), c.volume, 1e-6f) << c.level;
}

TEST(FuelWarningCurves, TheLookFollowsItsKeysAndClampsAtTheEnds) {
  struct Case {
    const char* what;
    float level;
    Vec4 r0;
    float r1x, r2w;
  };
  const Case cases[] = {
      {"below the first key", -1.0f, {0, 0, 0, 0.75f}, 1.0f, 0.0f},
      {"at 0.45 nothing shows yet", 0.45f, {0, 0, 0, 0.75f}, 0.5f, 0.0f},
      {"half way to 0.5", 0.475f, {0.075f, 0, 0, 0.75f}, 0.5f, 0.35f},
      {"at 0.7", 0.7f, {0.25f, 0.25f, 0.25f, 0.5f}, 0.4f, 0.8f},
      {"at 0.9", 0.9f, {0.25f, 0.77f, 0.85f, 0.26f}, 0.32f, 0.96f},
      {"past the last key", 2.0f, {1, 1, 1, 0.2f}, 0.2f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Of the second and third rows only r1.x and r2.w are compared; the first row is checked in
    // full.
    const FuelLookRows r = play_fuel_look_rows(c.level);
    EXPECT_NEAR(r.r0.x, c.r0.x, 1e-5f);
    EXPECT_NEAR(r.r0.y, c.r0.y, 1e-5f);
    EXPECT_NEAR(r.r0.z, c.r0.z, 1e-5f);
    EXPECT_NEAR(r.r0.w, c.r0.w, 1e-5f);
    EXPECT_NEAR(r.r1.x, c.r1x, 1e-5f);
    EXPECT_NEAR(r.r2.w, c.r2w, 1e-5f);
  }
  const FuelWarningLook look = play_unpack_fuel_look(play_fuel_look_rows(0.7f));
  // At level 0.7 the inputs are 0.25, so the first intensity is 0.25 + 0.00390625 = 0.25390625 and
  // the second is 24 times that, 6.09375.
  const float i = 0.25f + std::pow(0.25f, 4.0f);
  EXPECT_NEAR(look.intensity[0], i, 1e-6f);
  EXPECT_NEAR(look.intensity[1], 24.0f * i, 1e-5f);
  EXPECT_NEAR(look.colour_adjust_strength, 0.0625f, 1e-6f);
}

class FuelWarningTest : public ::testing::Test {
 protected:
  // Builds a fresh sound state with one sample and one event, then binds that event to the
  // warning's slot. The slots are reset before the binding, which would otherwise be lost, and the
  // alarm tests depend on it.
  void SetUp() override {
    g_play = PlayGlobals{};
    snd_reset_samples();
    snd_events_init(1);
    snd_reset_slots();
    snd_register_sample_info(nullptr, 48000, 48000, true, false);
    static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
    const int32_t ev = snd_event_for_definition(def, sizeof def, 8, 0);
    ASSERT_TRUE(snd_bind_slot(kSoundSlotFuelWarning, ev, 1.0f, 1.0f));
    play_reset_fuel_warnings();
  }
  void TearDown() override { play_reset_fuel_warnings(); }
  // Returns a reference into the global warnings, so what a test writes here is what the next
  // update or draw reads.
  FuelWarning& w(int index = 0) { return g_fuel_warnings.warnings[index]; }
};

TEST_F(FuelWarningTest, AFullTankStaysSilentAndUnseen) {
  for (int f = 0; f < 60; ++f) play_update_fuel_warnings();
  EXPECT_EQ(w().level, 0.0f);
  EXPECT_EQ(w().sound, 0u);
  EXPECT_FALSE(play_fuel_warning_active());
}

TEST_F(FuelWarningTest, TheLevelFollowsAStepInADozenFramesWithoutOvershoot) {
  w().target = 1.0f;
  int frames = 0;
  float highest = 0.0f;
  bool sounded_early = false;
  // Stops at 0.95 or after 200 frames. A level that never gets there leaves the count at 200,
  // which fails the upper bound of 30.
  for (; frames < 200 && w().level < 0.95f; ++frames) {
    play_update_fuel_warnings();
    highest = std::max(highest, w().level);
    if (w().level <= 0.45f && w().sound) sounded_early = true;
  }
  EXPECT_GE(frames, 8);
  EXPECT_LE(frames, 30);
  EXPECT_FALSE(sounded_early) << "the alarm waits for a level above 0.45";
  for (int f = 0; f < 200; ++f) {
    play_update_fuel_warnings();
    highest = std::max(highest, w().level);
  }
  EXPECT_LE(highest, 1.0f + 1e-5f);
  // Asserted rather than expected because the next line uses the handle to index the sound
  // instances.
  ASSERT_TRUE(play_sound_is_playing(w().sound));
  EXPECT_NEAR(g_snd_instances[snd_instance_of(w().sound)].gain, 0.7096268f, 1e-4f);
  EXPECT_TRUE(play_fuel_warning_active());
  // The tank refilled: the level falls and the alarm stops.
  w().target = 0.0f;
  for (int f = 0; f < 200; ++f) play_update_fuel_warnings();
  EXPECT_FALSE(play_sound_is_playing(w().sound));
  EXPECT_FALSE(play_fuel_warning_active());
}

TEST_F(FuelWarningTest, RewindingRestartsTheAlarmReversedFromTheSamePlace) {
  // Setting the level along with the target skips the climb, so a single update is enough to start
  // the alarm.
  w().target = w().level = 1.0f;
  play_update_fuel_warnings();
  const int32_t forward = snd_instance_of(w().sound);
  ASSERT_GE(forward, 0);
  g_snd_instances[forward].position = 0.3f;
  const uint32_t seed = w().seed;
  // The update reads this bit to learn that the song went back, and swaps the forward alarm for a
  // reversed one.
  g_play.song_bits |= kSongWentBack;
  play_update_fuel_warnings();
  const int32_t back = snd_instance_of(w().sound);
  ASSERT_GE(back, 0);
  // The restarted alarm is recognised by its reference flag and by keeping the seed noted before
  // the rewind.
  EXPECT_TRUE(g_snd_instances[back].flags & SND_INST_USE_REFERENCE);
  EXPECT_EQ(w().seed, seed);
  EXPECT_EQ(w().reversed, 1);
}

TEST_F(FuelWarningTest, CountsTheWarningsThatShow) {
  int32_t index = -1;
  EXPECT_EQ(play_count_fuel_warnings(&index), 0);
  w(1).level = 0.8f;
  EXPECT_EQ(play_count_fuel_warnings(&index), 1);
  EXPECT_EQ(index, 1);
  // Both warnings show now. The index is that of the first one showing, not the strongest: 0 at
  // level 0.6 wins over 1 at level 0.8.
  w(0).level = 0.6f;
  EXPECT_EQ(play_count_fuel_warnings(&index), 2);
  EXPECT_EQ(index, 0);
}

}  // namespace

namespace {

TEST_F(FuelWarningTest, TheColourLayerDesaturatesOnlyWhileAWarningShows) {
  gfx_reset_colour_layers();
  struct Case {
    const char* what;
    float level;
    bool layer;
  };
  const Case cases[] = {
      {"a full tank sets no layer", 0.0f, false},
      {"shown but with no colour change yet", 0.5f, false},
      {"at 0.9 the screen desaturates", 0.9f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w().level = c.level;
    play_draw_fuel_warnings();
    // A layer is set when its directory entry is below the count of layers in use; an entry at or
    // above the count means there is none.
    EXPECT_EQ(g_gfx_colour_lut.directory[kFuelColourLayer] < g_gfx_colour_lut.count, c.layer);
  }
  // The last case left the layer set at 0.9, so this draw has a layer to release.
  w().level = 0.0f;
  play_draw_fuel_warnings();
  EXPECT_GE(g_gfx_colour_lut.directory[kFuelColourLayer], g_gfx_colour_lut.count) << "released when the warning ends";
}

}  // namespace

namespace {

TEST_F(FuelWarningTest, TheScreenEffectCirclesPlayerZerosShip) {
  // With an identity matrix the ship's position is already its projected position with w = 1,
  // which keeps the expected circle easy to work out by hand.
  Mat44 identity{};
  identity.r[0].x = identity.r[1].y = identity.r[2].z = identity.r[3].w = 1.0f;
  ScreenEffectCircle circle = {};
  ColourAdjustParams adjust{};
  w().position[0] = 0.5f;  // right of centre
  w().position[1] = 0.0f;
  w().level = 0.0f;
  EXPECT_FALSE(play_fuel_screen_circle(identity, 1.5f, &circle, &adjust)) << "no warning shows";
  w().level = 0.95f;
  ASSERT_TRUE(play_fuel_screen_circle(identity, 1.5f, &circle, &adjust));
  // x = 0.5 maps from the -1 to 1 range to 0.75 across the screen, then is scaled by the aspect of
  // 1.5 to 1.125. y = 0 maps to 0.5 and is not scaled.
  EXPECT_FLOAT_EQ(circle.circle.x, 0.75f * 1.5f);
  EXPECT_FLOAT_EQ(circle.circle.y, 0.5f);
  EXPECT_GT(circle.circle.w, circle.circle.z);
  // The circle points at the caller's adjust parameters, so they have to live as long as the
  // circle is used.
  EXPECT_EQ(circle.adjust, &adjust);
  EXPECT_FALSE(colour_adjust_is_neutral(adjust)) << "the look's colour change at 0.95";
  Mat44 behind = identity;
  // A negative w puts the projected point behind the camera, where dividing by it would mirror the
  // ship onto the screen.
  behind.r[3].w = -1.0f;
  EXPECT_FALSE(play_fuel_screen_circle(behind, 1.5f, &circle, &adjust)) << "behind the camera";
}

}  // namespace

namespace {

// The target is the empty share of the tank, 1 - fuel / capacity: 10 of 20 gives 0.5. It is held
// at 0 when fuel exceeds capacity, and a showing tint multiplies it by one minus the tint level,
// so an empty tank at 0.75 gives 0.25.
TEST_F(FuelWarningTest, TheTargetFollowsTheFuelUnlessTheTintOrTheReplayHidesIt) {
  struct Case {
    const char* what;
    uint8_t fuel, capacity;
    bool replay;
    float tint_level;
    float target;
  };
  const Case cases[] = {
      {"a full tank", 20, 20, false, 0.0f, 0.0f},
      {"half empty", 10, 20, false, 0.0f, 0.5f},
      {"fuel above capacity after an undo reads as full", 25, 20, false, 0.0f, 0.0f},
      {"empty", 0, 20, false, 0.0f, 1.0f},
      {"no capacity gives no warning", 0, 0, false, 0.0f, 0.0f},
      {"the reverse replay hides it", 0, 20, true, 0.0f, 0.0f},
      {"a showing tint at 0.75 scales it down", 0, 20, false, 0.75f, 0.25f},
  };
  auto level = std::make_unique<PlayerLevel>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    level->stats.fuel = c.fuel;
    level->stats.fuel_capacity = c.capacity;
    // Written for each case, on or off, so the replay case does not hide the warning in the one
    // after it.
    play_put_flag(&g_play.clock_bits, kClockReverseReplay, c.replay);
    g_power_tint = PowerTint{c.tint_level, c.tint_level, -1.0f, -1.0f};
    play_write_fuel_warning(level.get(), 42.0f);
    EXPECT_FLOAT_EQ(w().target, c.target);
    // The song time is noted in every case, even when the target is hidden or there is no
    // capacity.
    EXPECT_EQ(g_fuel_warnings.prev_song_time, 42.0f);
  }
  // SetUp does not reset the tint, so it is put back here to keep it from scaling targets in later
  // tests.
  g_power_tint = PowerTint{0.0f, 0.0f, -1.0f, -1.0f};
}

TEST_F(FuelWarningTest, TheFirstPlayersWarningNotesTheRecordABackgroundHandsIt) {
  const float record[4] = {-1.5708f, 0.42f, 1.0f, -25.0f};
  auto level = std::make_unique<PlayerLevel>();
  struct Case {
    const char* what;
    const float* record;
    uint8_t player;
    uint32_t noted;
  };
  // The last case reuses player 0, whose warning noted a record in the first case, so it also
  // shows that writing without a record clears the note.
  const Case cases[] = {
      {"the first player with a record", record, 0, 1},
      {"the second player never", record, 1, 0},
      {"no record", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_set_player_record(c.record);
    level->player = c.player;
    play_write_fuel_warning(level.get(), 1.0f);
    EXPECT_EQ(g_fuel_warnings.warnings[c.player].view_override, c.noted);
  }
  // The record is global state that SetUp does not reset, so it is cleared for the tests that
  // follow.
  env_set_player_record(nullptr);
}

}  // namespace
