/*
 * Walks the voice entries of the events once per frame and ties each to a platform voice. An entry
 * without a voice tries to start one; an entry with one passes gain, pitch, pause and seek on to
 * it, and the position the voice has reached is then written back to the instance. Entries and
 * instances refer to each other by index, so remove_entry mends both sides when an entry goes.
 */
#include "audio/voices/update.h"

#include "audio/engine.h"
#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/voices/source_voices.h"

namespace {

// Removes entry k: the last entry moves into its place.
void remove_entry(SoundEvent& ev, uint32_t third_index) {
  const uint32_t last = --ev.entries_in_use;
  if (ev.entries[third_index].instance != 0xffff && ev.entries[third_index].instance < g_snd_instance_count)
    g_snd_instances[ev.entries[third_index].instance].entry = 255;
  if (third_index != last) {
    ev.entries[third_index] = ev.entries[last];
    // The moved entry's instance still names the old slot, so its index is set to the new one.
    if (ev.entries[third_index].instance != 0xffff && ev.entries[third_index].instance < g_snd_instance_count)
      g_snd_instances[ev.entries[third_index].instance].entry = static_cast<uint8_t>(third_index);
  }
}

}  // namespace

void snd_update_voices() {
  for (uint32_t e = 0; e < g_snd_event_count; ++e) {
    SoundEvent& ev = g_snd_events[e];
    if (!ev.entries) continue;
    // k advances only past an entry that stays; after a removal slot k holds the former last
    // entry, which still has to be handled.
    for (uint32_t k = 0; k < ev.entries_in_use;) {
      EventVoiceEntry& entry = ev.entries[k];
      if (entry.instance == 0xffff || entry.instance >= g_snd_instance_count) {
        if (entry.has_voice) snd_voice_destroy(entry.voice);
        entry.instance = 0xffff;
        remove_entry(ev, k);
        continue;
      }
      SoundInstance& inst = g_snd_instances[entry.instance];
      float gain, pitch;
      snd_instance_gain_pitch(inst, &gain, &pitch);
      float ratio = pitch * g_snd_groups.pitch[inst.group] * inst.speed;
      const int32_t sample = snd_instance_sample(inst);
      const SampleInfo* info = snd_sample(sample);
      if (!entry.has_voice) {
        const int32_t v = info ? snd_voice_start(inst.flags, sample, inst.position * pitch) : -1;
        if (v < 0) {  // no voice: the instance plays on silently
          remove_entry(ev, k);
          continue;
        }
        entry.has_voice = 1;
        entry.voice = static_cast<uint16_t>(v);
      }
      const uint32_t voice = entry.voice;
      if (!info || snd_voice_finished(voice)) {
        snd_voice_destroy(voice);
        entry.has_voice = 0;
        // With a seek pending the position is the seek's target and is kept; otherwise the ended
        // voice leaves it at the duration.
        if (!(inst.flags & SND_INST_SEEK)) inst.position = inst.duration;
        inst.flags &= static_cast<uint8_t>(~SND_INST_SEEK);
        remove_entry(ev, k);
        continue;
      }
      const StreamVoice& sv = g_snd_voices[voice];
      if (sv.flags & SND_VOICE_READY) inst.flags |= SND_INST_READY;
      else inst.flags &= static_cast<uint8_t>(~SND_INST_READY);
      const bool muted = (g_snd_groups.muted >> inst.group) & 1;
      const bool play = !muted && !(inst.flags & SND_INST_HELD);
      if (inst.flags & SND_INST_SEEK) {
        // The position counts seconds at the instance's pitch: 2 s at pitch 1.5 and rate 48000 is
        // sample 144000. This must precede the write to the position below.
        snd_voice_seek(voice, static_cast<uint64_t>(inst.position * info->rate * pitch));
        snd_voice_play(voice, false);
        snd_voice_play(voice, play);
      } else {
        snd_voice_play(voice, play);
      }
      if (ratio < 0.001f) ratio = 0.001f;
      if (ratio > 4.0f) ratio = 4.0f;
      const uint32_t set = g_snd_engine.operation_set;
      mix_set_volume(sv.source, gain, set);
      mix_set_frequency_ratio(sv.source, ratio, set);
      const float at = static_cast<float>(snd_play_position(voice)) * info->inv_rate / pitch;
      inst.position = at < inst.duration ? at : inst.duration;
      inst.flags &= static_cast<uint8_t>(~SND_INST_SEEK);
      ++k;
    }
  }
}
