/*
 * Drives a song deck through its control inputs and frame updates, and checks the rate, speed,
 * mode and stem positions that result. The first fixture sets up a bare transport, so the expected
 * values follow from arithmetic on rate, speed and BPM. The second binds real sound slots and
 * starts two stems, whose held flags and positions are read from the global instance pool. A
 * start, reversal or corrective seek marks the deck as waiting, and a later frame update lets the
 * stems go, so many tests call the update twice. Slots, samples, events and the latency counter
 * are global, so the playing fixture resets them before each test.
 */
#include "audio/music/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/sounds/slots.h"
#include "audio/voices/samples.h"
#include "data_tables/play/song_tables.h"

namespace transport_test {

// A deck that holds a level but never started its stems: the controls'
// arithmetic alone.
class Deck : public ::testing::Test {
 protected:
  // Some tests also call this halfway through to get a fresh deck, so it rebuilds the whole
  // transport instead of relying on a newly constructed fixture. Speed and rate start equal at 1
  // and the tempo at 120 BPM, which the expected values below build on.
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
  // With no nudge under way, a centred stick has no release to report. The 0.2 that follows is
  // added to the speed of 1, giving a target of 1.2, and the next centred call reports that
  // release.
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
  // The speed is overwritten during the move so that the release has a fraction to round: 120 *
  // 1.2345 is 148.14 BPM, which becomes 149 because the fader was moving up.
  deck_.speed = 1.2345f;
  music_deck_tempo_input(&deck_, 0.0f, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(deck_.speed, 149.0f / 120.0f);
  EXPECT_EQ(deck_.fader_mode, kFaderIdle);
  EXPECT_EQ(deck_.fader_dir, 0.0f);
  // A slow move held past 0.2 s rounds to tenths of a BPM.
  for (int i = 0; i < 20; ++i) music_deck_tempo_input(&deck_, -0.5f, 1.0f / 60.0f);
  // Twenty frames of 1/60 s make about 0.33 s, enough to pass the 0.2 s hold.
  EXPECT_EQ(deck_.fader_mode, kFaderSlow);
  const float before = deck_.speed;
  music_deck_tempo_input(&deck_, 0.0f, 1.0f / 60.0f);
  // Rounding follows the direction of the move: this one went down, so the tempo drops to the
  // tenth below, where the upward move above rounded up.
  EXPECT_FLOAT_EQ(deck_.speed, 0.1f * std::floor(120.0f * before / 0.1f) / 120.0f);
  // The speed stays within its range however long the fader is held.
  for (int i = 0; i < 10000; ++i) music_deck_tempo_input(&deck_, 1.0f, 0.1f);
  // The loop holds the fader for 1000 s. Exact equality works here because the speed ends on the
  // limit itself, not merely close to it.
  EXPECT_EQ(deck_.speed, kDeckSpeedMax);
}

// The full throw is 40 percent either way: at 120 BPM the ends are 168 and 72. A position that is
// not a number acts like the centre, so it cannot spread into the speed.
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
  // 97 * 1.4 is 135.8 BPM, rounded to the nearest whole 136. Dividing by 97 gives about 1.402, so
  // rounding can carry the speed slightly past 1.4.
  EXPECT_FLOAT_EQ(deck_.speed, std::floor(97.0f * 1.4f + 0.5f) / 97.0f);
}

TEST_F(Deck, CatchUpRampsOnlyOntoAMatchingTempo) {
  // Running a little fast, a beat ahead: a linear ramp down to the speed.
  deck_.rate = 1.1f;
  music_deck_start_catchup(&deck_, 120.0f, 0.1f);
  ASSERT_EQ(deck_.mode, kDeckCatchUp);
  // An offset of 0.1 beat at 2 beats per second is 0.05 s. A linear ramp from 1.1 to 1.0 runs 0.05
  // too fast on average, so it takes 1 s to cover that, and the rate changes by -0.1 per second.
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
    // Resets the deck so that no mode or rate carries over from the previous case; the case's own
    // tempo and rate must be set after it.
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
  // 120 * 1.05 is 126 BPM, already a whole tenth. Adding 0.9 before the floor rounds up, yet a
  // tiny float error above 1260 tenths does not push the result to 1261.
  EXPECT_FLOAT_EQ(deck_.speed, 0.1f * std::floor(120.0f * 1.05f / 0.1f + 0.9f) / 120.0f);
}

TEST_F(Deck, AnEmptyDeckIgnoresItsFrames) {
  deck_.stems.level = nullptr;
  deck_.rate = 0.7f;
  music_update_deck_transport(&deck_, 1.0f / 60.0f);
  music_deck_tempo_input(&deck_, 1.0f, 1.0f);
  // The rate starts away from the speed, so a frame that still eased the rate towards the speed
  // would show up here.
  EXPECT_EQ(deck_.rate, 0.7f);
  EXPECT_EQ(deck_.speed, 1.0f);
}

// A deck playing two stems of one 60 s in-memory sample (slots 19 and 18,
// as the first song has them): the frame update, seek, stop and release.
class PlayingDeck : public ::testing::Test {
 protected:
  static constexpr float kSeconds = 60.0f;
  static constexpr float kFrame = 1.0f / 60.0f;
  // The order matters: the pools are cleared first, then the sample is registered, the event made
  // from its definition and the slots bound, since starting the transport needs all of these. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    snd_reset_samples();
    snd_events_init(1);
    snd_reset_slots();
    snd_register_sample_info(nullptr, uint32_t(kSeconds * 48000), 48000, false, true);
    static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
    const int32_t ev = snd_event_for_definition(def, sizeof def, 8, 0);
    ASSERT_TRUE(snd_bind_slot(19, ev, 1.0f, 1.0f));
    ASSERT_TRUE(snd_bind_slot(18, ev, 1.0f, 1.0f));
    // Clears the global measurements so that the tests can expect exact counts.
    g_stem_start_latency = StemStartLatency{};
    music_transport_start(&deck_, &level_);
    ASSERT_EQ(deck_.waiting, 1);
    ASSERT_NE(deck_.stems.handles[1], 0u);
  }
  void TearDown() override {
    music_stems_stop(&deck_.stems);
    snd_reset_slots();
  }
  // Looks the instance up from the deck's current handle on each call, so it still finds the right
  // stem after a restart has replaced the handles.
  SoundInstance& stem(int index) { return g_snd_instances[snd_instance_of(deck_.stems.handles[index])]; }
  bool held(int index) { return stem(index).flags & SND_INST_HELD; }
  // Stems at `position` (in their sample), started and running.
  void running_at(float position, bool forward = true) {
    if (forward) music_stems_start(&deck_.stems, position);
    else music_stems_start_reversed(&deck_.stems, deck_.stems.length - position);
    // Lets the stems go and clears both wait flags by hand, so the next update sees a deck already
    // playing and not one that is still starting.
    music_stems_resume(&deck_.stems);
    deck_.waiting = 0;
    deck_.resume_pending = 0;
  }
  // The rate held where it is (a scratch aimed at it).
  void hold_rate(float rate) {
    deck_.mode = kDeckScratch;
    deck_.target = deck_.rate = rate;
    deck_.rate_velocity = 0.0f;
  }
  SongInfo song_{{19, 18, 0, 0}, 8, 6.6666665f, 4.0f, 0};
  LevelDescriptor level_{&song_, nullptr, nullptr, 0x01, 0x02, 0.0f, 0, {-1, -1, -1}};
  SongTransport deck_{};
};

TEST_F(PlayingDeck, AStartWaitsForItsStemsThenResumesThemTogetherAndMeasuresTheLatency) {
  // 6.6666665 / 4 * 60 comes to 100 BPM.
  EXPECT_FLOAT_EQ(deck_.bpm, 6.6666665f / 4.0f * 60.0f);
  EXPECT_TRUE(held(0) && held(1));
  music_update_deck_transport(&deck_, kFrame);
  EXPECT_EQ(deck_.waiting, 0);
  EXPECT_FALSE(held(0) || held(1));
  EXPECT_EQ(g_stem_start_latency.count, 1u);
  // A stopped deck measures but stays held.
  music_transport_start(&deck_, &level_);
  // Stopping between the start and the update separates the two effects: the latency is still
  // counted, but the stems are not resumed.
  music_deck_stop(&deck_);
  music_update_deck_transport(&deck_, kFrame);
  EXPECT_TRUE(held(0) && held(1));
  EXPECT_EQ(g_stem_start_latency.count, 2u);
}

TEST_F(PlayingDeck, ReversingRestartsTheStemsBackwardsOrNearTheStartWaitsForward) {
  const struct {
    const char* name;
    float at;
    bool forward_after;
    bool pending;
  } cases[] = {
      {"at 10 s: reversed from there", 10.0f, false, false},
      {"0.03 s in: forward at 0, held", 0.03f, true, true},
  };
  for (const auto& c : cases) {
    running_at(c.at);
    hold_rate(-0.5f);
    music_update_deck_transport(&deck_, kFrame);
    EXPECT_EQ(bool(deck_.stems.forward), c.forward_after) << c.name;
    EXPECT_EQ(bool(deck_.resume_pending), c.pending) << c.name;
    EXPECT_EQ(deck_.waiting, 1) << c.name << ": stamped";
    if (!c.forward_after) {
      // Positions in the reversed sample count from the song's end, so 10 s into the 60 s song is
      // 50 s there.
      EXPECT_NEAR(stem(0).position, kSeconds - c.at, 1e-3f) << c.name << ": the reversed sample";
    } else {
      EXPECT_FLOAT_EQ(stem(0).position, 0.0f) << c.name;
    }
    // Started again, a pending resume waits for a positive rate.
    music_update_deck_transport(&deck_, kFrame);
    // This second update serves the wait. The reversed stems are let go, while those parked at 0
    // stay held because the rate is still negative.
    EXPECT_EQ(held(0), c.pending) << c.name;
    // A positive rate turns the reversed stems forward again, which is another restart, so a
    // further update is needed before they are let go.
    hold_rate(0.5f);
    music_update_deck_transport(&deck_, kFrame);
    EXPECT_TRUE(deck_.stems.forward) << c.name;
    music_update_deck_transport(&deck_, kFrame);
    EXPECT_FALSE(held(0)) << c.name;
    EXPECT_EQ(deck_.resume_pending, 0) << c.name;
  }
}

// The cases bracket the tolerated gap: between 0.035 and 0.05 s at rate 1, and between 0.075 and
// 0.085 s at rate 2 or its reverse. At rate 0.5 a gap of 0.035 s still passes, so the tolerance
// does not shrink in proportion below rate 1.
TEST_F(PlayingDeck, StemsApartByMoreThanTheSpreadOfTheRateAreSeekedToTheirMiddle) {
  const struct {
    float rate, apart;
    bool seeks;
  } cases[] = {{1.0f, 0.035f, false}, {1.0f, 0.05f, true}, {2.0f, 0.075f, false}, {2.0f, 0.085f, true},
               {-2.0f, 0.075f, false}, {0.5f, 0.035f, false}};
  for (const auto& c : cases) {
    running_at(20.0f, c.rate > 0.0f);
    hold_rate(c.rate);
    stem(0).position = 20.0f;
    stem(1).position = 20.0f + c.apart;
    music_update_deck_transport(&deck_, kFrame);
    EXPECT_EQ(bool(deck_.waiting), c.seeks) << c.rate << " " << c.apart;
    if (c.seeks) {
      // For stems at 20 and 20.05 s the meeting point is 20.025 s, so each moves by half the gap.
      EXPECT_NEAR(stem(0).position, 20.0f + c.apart / 2.0f, 1e-4f) << c.rate << " " << c.apart;
      EXPECT_NEAR(stem(1).position, 20.0f + c.apart / 2.0f, 1e-4f) << c.rate << " " << c.apart;
    } else {
      EXPECT_FLOAT_EQ(deck_.rate, c.rate);
      EXPECT_FLOAT_EQ(stem(0).speed, std::fabs(c.rate)) << "the stems run at |rate|";
    }
  }
}

TEST_F(PlayingDeck, SeekingOutsideTheSongParksTheStemsHeldAtAnEnd) {
  running_at(30.0f);
  music_seek_deck(&deck_, 75.0f, 1, kFrame);
  EXPECT_FALSE(deck_.stems.forward) << "parked reversed";
  EXPECT_NEAR(stem(0).position, 0.1f, 1e-4f) << "0.1 s before the end, in the reversed sample";
  EXPECT_TRUE(deck_.stopped);
  EXPECT_EQ(deck_.rate, 0.0f);
  EXPECT_EQ(deck_.target, 0.0f);
  music_update_deck_transport(&deck_, kFrame);
  EXPECT_TRUE(held(0) && held(1)) << "a stopped deck stays held once started";
  // Before the start: forward at 0, held.
  running_at(30.0f);
  // The parking above left the deck stopped; clearing the flag makes the check below prove that
  // this seek sets it again.
  deck_.stopped = 0;
  music_seek_deck(&deck_, -1.0f, 0, kFrame);
  EXPECT_TRUE(deck_.stems.forward);
  EXPECT_FLOAT_EQ(stem(0).position, 0.0f);
  EXPECT_TRUE(deck_.stopped);
  // A scrub aims the rate at the distance over the frame, at most 4.
  running_at(30.0f);
  deck_.stopped = 1;
  music_seek_deck(&deck_, 30.02f, 1, kFrame);
  // 0.02 s within a frame of 1/60 s needs a rate of 1.2. The 5 s jump that follows would need
  // about 300 and is capped.
  EXPECT_NEAR(deck_.target, 0.02f / kFrame, 1e-3f);
  EXPECT_FALSE(deck_.stopped);
  music_seek_deck(&deck_, 35.0f, 1, kFrame);
  EXPECT_FLOAT_EQ(deck_.target, 4.0f);
  music_seek_deck(&deck_, 35.0f, -1, kFrame);
  EXPECT_FLOAT_EQ(deck_.target, -0.1f) << "against the direction: a slow crawl back";
}

TEST_F(PlayingDeck, StopHoldsTheStemsAndReleaseLetsThemGo) {
  running_at(12.0f);
  hold_rate(1.0f);
  music_deck_stop(&deck_);
  EXPECT_TRUE(held(0) && held(1));
  EXPECT_TRUE(deck_.stopped);
  EXPECT_EQ(deck_.rate, 0.0f);
  music_release_deck(&deck_);
  EXPECT_FALSE(held(0) || held(1));
  EXPECT_FALSE(deck_.stopped);
  EXPECT_EQ(deck_.mode, kDeckSpringToSpeed);
  // Paused, a release keeps the stems held.
  music_deck_stop(&deck_);
  deck_.paused = 1;
  music_release_deck(&deck_);
  EXPECT_TRUE(held(0));
  deck_.paused = 0;
  // A resume waiting for a positive rate is kept while the rate is negative.
  music_deck_stop(&deck_);
  deck_.resume_pending = 1;
  // Set after the stop, which zeroes the rate. With a negative rate the release must leave both
  // the hold and the pending resume in place.
  deck_.rate = -0.5f;
  music_release_deck(&deck_);
  EXPECT_TRUE(held(0));
  EXPECT_EQ(deck_.resume_pending, 1);
}

TEST_F(PlayingDeck, PlayingOutForwardEmptiesTheDeckAndBackToTheStartWaitsThere) {
  running_at(kSeconds - 0.5f);
  hold_rate(1.0f);
  // Both stems are moved together, so the gap between them stays zero and no corrective seek gets
  // in the way of the end being noticed.
  stem(0).position = stem(1).position = kSeconds;  // played out
  music_update_deck_transport(&deck_, kFrame);
  EXPECT_EQ(deck_.stems.level, nullptr);
  // Playing out cleared the deck's level, so it has to be started afresh before the reverse half
  // of the test.
  music_transport_start(&deck_, &level_);
  running_at(0.5f, false);
  hold_rate(-1.0f);
  stem(0).position = stem(1).position = kSeconds;  // the reversed sample played out: the start
  music_update_deck_transport(&deck_, kFrame);
  EXPECT_NE(deck_.stems.level, nullptr);
  EXPECT_TRUE(deck_.stems.forward);
  EXPECT_EQ(deck_.resume_pending, 1);
  EXPECT_FLOAT_EQ(stem(0).position, 0.0f);
}

}  // namespace transport_test
