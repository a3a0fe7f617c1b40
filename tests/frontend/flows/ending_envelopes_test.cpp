// The ending's music values and the pads' rumble on the ending's clock:
// read forward and again, at the same moments, while the ending rewinds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/save/saved_game.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/pages/message.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/rumble.h"
#include "play/ship/shot_list.h"
#include "play/song/play.h"
#include "support/rumble_pads.h"

namespace ending_envelopes_test {

constexpr float kFrame = 0.1f;
// A two-band track at 5 frames a second over 40 s: band 0 rises by one
// step a frame, band 1 falls, so the value names the time it was read at.
constexpr uint32_t kTrackFrames = 200;
constexpr uint8_t kTrackRate = 5;
float band0_at(float e) { return std::fmin(e * kTrackRate, kTrackFrames - 1) / 255.0f; }

struct Recorded {
  float elapsed;
  float sent;  // to pad 0
  bool rewinding;
};

struct EndingEnvelopes : ::testing::Test {
  uint16_t saved_bits = 0;
  uint8_t track_bytes[kTrackFrames * 2] = {};
  SpectrumView track{0.0f, kTrackFrames, kTrackRate, 2, track_bytes};
  const SpectrumView* saved_spectrum = nullptr;

  void SetUp() override {
    for (uint32_t f = 0; f < kTrackFrames; ++f) {
      track_bytes[2 * f] = uint8_t(f);
      track_bytes[2 * f + 1] = uint8_t(kTrackFrames - 1 - f);
    }
    saved_spectrum = g_play.music.spectra[0];
    g_play.music.spectra[0] = &track;
    give_player_zero_two_rumble_pads();
    saved_bits = g_save.live.option_bits;
    g_save.live.option_bits = 0;
    fe_reset_message_boxes();
    fe_ending_set_guided(false);
    fe_ending_reset(true);
  }
  void TearDown() override {
    fe_ending_reset(false);
    g_ship_shots = ShipShotList{};
    fe_reset_message_boxes();
    g_save.live.option_bits = saved_bits;
    g_play.music.spectra[0] = saved_spectrum;
    g_play.music.envelope_hold = 0;
    g_controller_lists[0] = ControllerList{};
    for (ControllerSlot& s : g_controller_slots) s = ControllerSlot{};
  }
  // One frame of the ending, then the play's rumble update as the song
  // play runs it after the driver (the driver's onsets silenced).
  Recorded step(EndingInput in = EndingInput{false, false, false, false, kFrame}) {
    fe_ending_control(in);
    inp_update_rumble(RumbleSongFrame{0.0f, 10.0f, 9, false, true, true, -1e30f});
    return Recorded{-g_fe_ending.t, g_rumble_sent[0], g_fe_ending.rewinding != 0};
  }
};

TEST_F(EndingEnvelopes, TheThudsSoundAtTheSetPiecesAndAgainAtTheSameTimesBackwards) {
  const float launch = 10.55f, first_pulse = fe_ending_pulse_time(0);
  const struct {
    const char* name;
    float e;
    float strength;
  } moments[] = {
      {"the quiet intro", 3.0f, 0.0f},
      {"the first pulse", first_pulse + 0.05f, 0.35f},
      {"the first pulse fades", first_pulse + 0.1f, 0.175f},
      {"between the first pulses", first_pulse + 0.2f, 0.0f},
      {"the launch", launch + 0.5f, 1.0f},
      {"the launch fades", launch + 0.95f, 0.5f},
      {"the first jolt", 13.0f, 0.8f},
      {"after the last jolt", 19.5f, 0.0f},
      {"the roll", 30.0f, 0.0f},
  };
  for (auto m : moments) EXPECT_NEAR(fe_ending_rumble_at(m.e, false), m.strength, 1e-4f) << m.name << " forward";
  for (size_t i = std::size(moments); i-- > 0;)
    EXPECT_NEAR(fe_ending_rumble_at(moments[i].e, true), moments[i].strength, 1e-4f) << moments[i].name << " rewound";
  // A jump far back without the rewinding flag (a restart) still finds the keys.
  fe_ending_rumble_at(30.0f, false);
  fe_ending_start_envelopes();
  EXPECT_NEAR(fe_ending_rumble_at(launch + 0.5f, false), 1.0f, 1e-4f);
}

TEST_F(EndingEnvelopes, ThePadsFollowTheEndingForwardAndThroughItsRewindAndFallStillUnderAPrompt) {
  std::vector<Recorded> log;
  int frames = 0;
  while (g_fe_ending.active && frames++ < 5000) log.push_back(step());
  ASSERT_FALSE(g_fe_ending.active) << "the ending played out and back";
  float launch_forward = 0.0f, launch_rewound = 0.0f, jolt_rewound = 0.0f, quiet = 0.0f;
  for (const Recorded& r : log) {
    float& launch = r.rewinding ? launch_rewound : launch_forward;
    if (r.elapsed > 10.6f && r.elapsed < 11.4f) launch = std::fmax(launch, r.sent);
    if (r.rewinding && r.elapsed > 12.9f && r.elapsed < 13.4f) jolt_rewound = std::fmax(jolt_rewound, r.sent);
    if (r.elapsed < 7.0f || (r.elapsed > 20.0f && !r.rewinding)) quiet = std::fmax(quiet, r.sent);
  }
  EXPECT_FLOAT_EQ(launch_forward, 1.0f);
  EXPECT_FLOAT_EQ(launch_rewound, 1.0f);
  EXPECT_FLOAT_EQ(jolt_rewound, 0.8f);
  EXPECT_FLOAT_EQ(quiet, 0.0f);
  EXPECT_FLOAT_EQ(g_rumble_sent[1], g_rumble_sent[0]) << "every pad of player 0 gets the same";

  // A skip dialog opened in the launch stills the pads; watching on brings them back.
  TearDown();
  SetUp();
  while (-g_fe_ending.t < 10.7f) step();
  EXPECT_FLOAT_EQ(step().sent, 1.0f);
  EXPECT_FLOAT_EQ(step(EndingInput{false, false, true, false, kFrame}).sent, 0.0f);
  ASSERT_EQ(g_fe_ending.prompt, kEndingPromptSkip);
  EXPECT_FLOAT_EQ(step().sent, 0.0f);
  g_fe_message_boxes[0].lines[0].answered = 1;
  g_fe_message_boxes[0].lines[0].answer = 1;
  EXPECT_FLOAT_EQ(step().sent, 1.0f);
}

TEST_F(EndingEnvelopes, TheMusicValuesComeFromTheTrackAtTheEndingsTimeBothWays) {
  int frames = 0, forward = 0, rewound = 0;
  while (g_fe_ending.active && frames++ < 5000) {
    const Recorded r = step();
    if (!g_fe_ending.active) break;
    ASSERT_EQ(g_play.music.envelope_hold, 1) << "the play keeps the ending's values this frame";
    EXPECT_NEAR(g_play.music.music_values[0], band0_at(r.elapsed), 1e-4f) << r.elapsed;
    EXPECT_NEAR(g_play.music.music_values[0] + g_play.music.music_values[1], (kTrackFrames - 1) / 255.0f, 1e-4f);
    EXPECT_EQ(g_play.music.music_values[2], 0.0f) << "bands the track lacks are 0";
    ++(r.rewinding ? rewound : forward);
  }
  EXPECT_GT(forward, 100);
  EXPECT_GT(rewound, 20);
  // Without a track the values fall to 0.
  g_play.music.music_values[0] = 0.5f;
  fe_ending_sample_envelope(nullptr, 3.0f);
  EXPECT_EQ(g_play.music.music_values[0], 0.0f);
}

}  // namespace ending_envelopes_test
