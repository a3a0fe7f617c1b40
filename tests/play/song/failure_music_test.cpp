// The failure music: the voice's direction changes restart its instance
// from the mirrored position, the seek reports the music under way from
// 2 s, the ripple runs with it, and the flash peaks just after its start.
#include "play/song/failure_music.h"

#include <gtest/gtest.h>

#include "audio/voices/music_voice.h"
#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/sounds/slots.h"
#include "render/post/screen_effect.h"

namespace {

// Also sets the length of the registered sample: 8 s at 48000 Hz is 384000 frames. Mirrored
// positions are measured back from this end.
constexpr float kFailureSeconds = 8.0f;

// The voice, the sound slots and the screen effect are global, so SetUp resets them before a test
// and TearDown stops a voice that the test left playing.
struct FailureMusic : ::testing::Test {
  void SetUp() override {
    snd_reset_samples();
    snd_events_init(3);
    snd_reset_slots();
    snd_register_sample_info(nullptr, uint32_t(kFailureSeconds * 48000), 48000, false, true);
    static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
    ASSERT_TRUE(snd_bind_slot(kMusicVoiceSlot, snd_event_for_definition(def, sizeof def, 4, 0), 1.0f, 1.0f));
    g_screen_effect.control = ScreenEffectControl{-1, -1, 0.0f, 0.0f, {0.0f, 0.0f}, 0};
  }
  void TearDown() override { music_voice_stop(); }
  // Looks the handle up again on each call, because a direction change starts a new instance. Null
  // means that the handle has no instance.
  static const SoundInstance* voice() {
    const int32_t k = snd_instance_of(g_music_voice.handle);
    return k < 0 ? nullptr : &g_snd_instances[k];
  }
};

TEST_F(FailureMusic, StartingRequestsTheRippleAndPlaysTheVoiceAtItsGain) {
  music_voice_start(0.7f);
  EXPECT_EQ(g_screen_effect.control.requested_kind, 1);
  EXPECT_EQ(g_screen_effect.control.elapsed, 0.0f);
  ASSERT_NE(voice(), nullptr);
  EXPECT_FLOAT_EQ(voice()->gain, 0.7f);
  EXPECT_EQ(voice()->position, 0.0f);
  EXPECT_EQ(g_music_voice.playing, 1);
  music_voice_stop();
  EXPECT_EQ(g_screen_effect.control.requested_kind, -1) << "the ripple ends with its music";
  EXPECT_EQ(voice(), nullptr);
  EXPECT_EQ(g_music_voice.playing, 0);
}

TEST_F(FailureMusic, ADirectionChangeRestartsTheVoiceFromTheMirroredPosition) {
  music_voice_start(1.0f);
  const struct {
    float x;
    bool reversed;
    bool under_way;
    bool mirrored;
    float position;
  } steps[] = {
      {1.9f, true, false, true, kFailureSeconds - 1.9f},
      {2.0f, true, true, true, kFailureSeconds - 1.9f},  // same direction: the instance plays on
      {3.0f, false, true, false, 3.0f},
  };
  // At 1.9 s reversed the voice restarts at 8 - 1.9 = 6.1 s and is not yet under way. The 2.0 s
  // step leaves it at 6.1, and 3.0 s forward restarts it at 3.0.
  for (auto s : steps) {
    EXPECT_EQ(music_voice_seek(s.x, s.reversed), s.under_way) << s.x;
    EXPECT_EQ(g_screen_effect.control.elapsed, s.x);
    ASSERT_NE(voice(), nullptr) << s.x;
    EXPECT_EQ((voice()->flags & SND_INST_USE_REFERENCE) != 0, s.mirrored) << s.x;
    EXPECT_FLOAT_EQ(voice()->position, s.position) << s.x;
  }
  // The mirrored position would be 8 - 9 = -1 s, so no instance plays, yet the seek still reports
  // the music under way.
  EXPECT_TRUE(music_voice_seek(kFailureSeconds + 1.0f, true));
  EXPECT_EQ(voice(), nullptr) << "past its end nothing plays reversed";
}

TEST(FailureFlash, TheFlashPeaksJustAfterItsStart) {
  const struct {
    float seconds, alpha;
  } cases[] = {{0.0f, 0.0f}, {1.0f / 30.0f, 1.0178f}, {0.04f, 1.0f}, {0.5f, 0.0f}};
  // Alpha goes slightly above 1 at 1/30 s and is back at 1 by 0.04 s, so 1 is not its maximum.
  for (auto c : cases) EXPECT_NEAR(music_flash_alpha(c.seconds), c.alpha, 1e-3f) << c.seconds;
}

}  // namespace
