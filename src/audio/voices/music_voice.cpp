/*
 * Keeps one global voice whose sound instance is replaced, not rewound, when its direction flips.
 * A play draws a seed that later seeks reuse, both to look up the duration and to start the new
 * instance. Between flips a running instance is left to advance by itself.
 */
#include "audio/voices/music_voice.h"

#include "audio/sounds/slots.h"

MusicVoice g_music_voice = {};

namespace {

constexpr uint8_t kVoiceSequence = 255;
constexpr float kVoiceSeekDone = 2.0f;  // seconds: the seek reports the music under way

float voice_duration() {
  const SoundSlot& slot = g_sound_slots[kMusicVoiceSlot];
  SoundPick pick;
  snd_pick_variation(g_music_voice.seed, slot.bound ? slot.event : -1, &pick, 0, kVoiceSequence);
  return pick.duration;
}

void voice_release_instance() {
  const int32_t k = g_music_voice.handle ? snd_instance_of(g_music_voice.handle) : -1;
  if (k >= 0) snd_release_instance(static_cast<uint32_t>(k));
  g_music_voice.handle = 0;
}

void voice_start_at(float start, bool reversed) {
  const SoundPlayRequest req{reversed ? uint8_t(SND_INST_USE_REFERENCE) : uint8_t(0), kVoiceSequence, start,
                             g_music_voice.seed};
  g_music_voice.handle = snd_play_slot(kMusicVoiceSlot, req);
  const int32_t k = g_music_voice.handle ? snd_instance_of(g_music_voice.handle) : -1;
  if (k >= 0) g_snd_instances[k].gain = g_music_voice.gain;
}

}  // namespace

void music_voice_play(float gain) {
  voice_release_instance();
  g_music_voice.playing = 1;
  g_music_voice.seed = snd_random_next();
  g_music_voice.gain = gain;
  g_music_voice.reversed = 0;
  voice_start_at(0.0f, false);
}

bool music_voice_seek_sound(float x_value, bool reversed) {
  const float d = voice_duration();
  if (reversed != (g_music_voice.reversed != 0)) {
    voice_release_instance();
    // With a duration of 10, turning backwards at x = 4 starts the reversed copy at 6; at x = 10
    // nothing is left to play and none starts.
    if (reversed ? d - x_value > 0.0f : x_value < d) voice_start_at(reversed ? d - x_value : x_value, reversed);
    g_music_voice.reversed = reversed ? 1 : 0;
  }
  // Turning backwards beyond the end leaves no instance, so one starts once x drops below the
  // duration. Forwards has no such retry.
  if (reversed && snd_instance_of(g_music_voice.handle) < 0 && d - x_value > 0.0f) voice_start_at(d - x_value, true);
  return x_value >= kVoiceSeekDone;
}

void music_voice_release() {
  g_music_voice.playing = 0;
  voice_release_instance();
}
