#include "audio/music/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data_tables/play/song_tables.h"

namespace transport_test {

// A deck that holds a level but never started its stems: the controls'
// arithmetic alone.
class Deck : public ::testing::Test {
 protected:
  void SetUp() override {
    deck_ = SongTransport{};
    deck_.stems.level = &level_;
    deck_.speed = deck_.rate = 1.0f;
    deck_.bpm = 120.0f;
  }
  LevelDescriptor level_{};
  SongTransport deck_{};
};

TEST_F(Deck, ScratchAimsTheRateAndReportsItsReleaseOnce) {
  struct Case {
    float axis;
    float target;
  } cases[] = {{0.5f, 1.5f}, {-0.5f, -0.5f}, {1.0f, 2.0f}};
  for (const Case& c : cases) {
    EXPECT_FALSE(music_deck_scratch_input(&deck_, c.axis));
    EXPECT_EQ(deck_.mode, kDeckScratch);
    EXPECT_FLOAT_EQ(deck_.target, c.target) << c.axis;
  }
  EXPECT_TRUE(music_deck_scratch_input(&deck_, 0.3f)) << "below the dead zone: released";
  EXPECT_FALSE(music_deck_scratch_input(&deck_, 0.3f)) << "once";
  EXPECT_EQ(deck_.mode, kDeckSpringToSpeed);
  EXPECT_FALSE(music_deck_nudge_input(&deck_, 0.0f));
  EXPECT_FALSE(music_deck_nudge_input(&deck_, 0.2f));
  EXPECT_FLOAT_EQ(deck_.target, 1.2f);
  EXPECT_TRUE(music_deck_nudge_input(&deck_, 0.0f));
  deck_.stems.level = nullptr;
  EXPECT_FALSE(music_deck_scratch_input(&deck_, 0.9f)) << "an empty deck";
}

TEST_F(Deck, TempoFaderRoundsItsMoveOnRelease) {
  // A fast move released at 1.2345: whole BPM, rounded up.
  music_deck_tempo_input(&deck_, 0.9f, 1.0f / 60.0f);
  EXPECT_EQ(deck_.fader_mode, kFaderFast);
  deck_.speed = 1.2345f;
  music_deck_tempo_input(&deck_, 0.0f, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(deck_.speed, 149.0f / 120.0f);
  EXPECT_EQ(deck_.fader_mode, kFaderIdle);
  EXPECT_EQ(deck_.fader_dir, 0.0f);
  // A slow move held past 0.2 s rounds to tenths of a BPM.
  for (int i = 0; i < 20; ++i) music_deck_tempo_input(&deck_, -0.5f, 1.0f / 60.0f);
  EXPECT_EQ(deck_.fader_mode, kFaderSlow);
  const float before = deck_.speed;
  music_deck_tempo_input(&deck_, 0.0f, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(deck_.speed, 0.1f * std::floor(120.0f * before / 0.1f) / 120.0f);
  // The speed stays within its range however long the fader is held.
  for (int i = 0; i < 10000; ++i) music_deck_tempo_input(&deck_, 1.0f, 0.1f);
  EXPECT_EQ(deck_.speed, kDeckSpeedMax);
}

TEST_F(Deck, FaderPositionGivesWholeBeatsPerMinute) {
  struct Case {
    float fader;
    float speed;
  } cases[] = {
      {1.0f, 168.0f / 120.0f},
      {-1.0f, 72.0f / 120.0f},
      {0.0f, 1.0f},
      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
  };
  for (const Case& c : cases) {
    music_deck_set_speed_quantised(&deck_, c.fader);
    EXPECT_FLOAT_EQ(deck_.speed, c.speed) << c.fader;
  }
  deck_.bpm = 97.0f;
  music_deck_set_speed_quantised(&deck_, 1.0f);
  EXPECT_FLOAT_EQ(deck_.speed, std::floor(97.0f * 1.4f + 0.5f) / 97.0f);
}

TEST_F(Deck, CatchUpRampsOnlyOntoAMatchingTempo) {
  // Running a little fast, a beat ahead: a linear ramp down to the speed.
  deck_.rate = 1.1f;
  music_deck_start_catchup(&deck_, 120.0f, 0.1f);
  ASSERT_EQ(deck_.mode, kDeckCatchUp);
  const float g = (0.1f / 2.0f) / 0.05f;
  EXPECT_FLOAT_EQ(deck_.rate_velocity, (1.0f - 1.1f) / g);
  struct Case {
    const char* name;
    float bpm, reference, rate;
  } none[] = {
      {"tempos apart", 120.0f, 125.0f, 1.1f},
      {"rate already at the speed", 120.0f, 120.0f, 1.005f},
      {"no tempo", 0.0f, 0.0f, 1.1f},
      {"reference not a number", 120.0f, std::numeric_limits<float>::quiet_NaN(), 1.1f},
  };
  for (const Case& c : none) {
    SetUp();
    deck_.bpm = c.bpm;
    deck_.rate = c.rate;
    music_deck_start_catchup(&deck_, c.reference, 0.1f);
    EXPECT_EQ(deck_.mode, kDeckSpringToSpeed) << c.name;
  }
  // A tempo move cancels a running catch-up.
  SetUp();
  deck_.mode = kDeckCatchUp;
  music_deck_nudge_tempo(&deck_, 0.05f);
  EXPECT_EQ(deck_.mode, kDeckSpringToSpeed);
  EXPECT_FLOAT_EQ(deck_.speed, 0.1f * std::floor(120.0f * 1.05f / 0.1f + 0.9f) / 120.0f);
}

TEST_F(Deck, AnEmptyDeckIgnoresItsFrames) {
  deck_.stems.level = nullptr;
  deck_.rate = 0.7f;
  music_update_deck_transport(&deck_, 1.0f / 60.0f);
  music_deck_tempo_input(&deck_, 1.0f, 1.0f);
  EXPECT_EQ(deck_.rate, 0.7f);
  EXPECT_EQ(deck_.speed, 1.0f);
}

}  // namespace transport_test
