/*
 * Plays the stems of one song as a set of sound instances reached through handles that can go
 * stale. Starting a set plays or seeks its stems held at one position; once they are ready, a
 * resume lets them run together. The sync compares their positions with the song clock, seeks all
 * of them when they drift, and otherwise sets gains from the run log and the power window.
 * Positions are seconds within the copy being played, so reversed play mirrors them with the
 * measured length.
 */
#include "audio/music/song_music.h"

#include <cmath>

#include "audio/sounds/slots.h"
#include "data_tables/play/song_tables.h"

SongMusic g_song_music = {};
RunLog& g_run_log = g_song_music.run_log;

namespace {

constexpr float kStemNoTime = -1e30f;
constexpr float kStemNever = 1e30f;
constexpr uint32_t kStemSeed = 0x12345678u;
constexpr uint8_t kStemSequence = 255;
constexpr float kStemEndRelease = 0.01f;  // seconds before the end a forward seek releases
constexpr float kStemSpread = 0.05f;      // seconds between stems, times the speed
constexpr float kStemDrift = 0.15f;       // seconds from the clock, times the speed
constexpr uint8_t kSongMusicGroups[] = {0, 2};

// A factor of 10^(db/20), so -8 dB gives about 0.398.
float stem_db(float db) { return static_cast<float>(std::exp(db * std::log(10.0) / 20.0)); }

const SoundSlot* stem_slot(const StemSet* set, int index) {
  if (!set->level || !set->level->song) return nullptr;
  const uint32_t slot = set->level->song->ids[index];
  if (slot >= SND_SLOT_COUNT || !g_sound_slots[slot].bound) return nullptr;
  return &g_sound_slots[slot];
}

// The live instance of stem i; a stale handle is zeroed and gives none.
SoundInstance* stem_instance(StemSet* set, int instance) {
  if (set->handles[instance] == 0) return nullptr;
  const int32_t k = snd_instance_of(set->handles[instance]);
  if (k < 0) {
    set->handles[instance] = 0;
    return nullptr;
  }
  return &g_snd_instances[k];
}
const SoundInstance* stem_instance_const(const StemSet* set, int instance) {
  const int32_t k = set->handles[instance] ? snd_instance_of(set->handles[instance]) : -1;
  return k < 0 ? nullptr : &g_snd_instances[k];
}

void stem_release(StemSet* set, int index) {
  const int32_t k = set->handles[index] ? snd_instance_of(set->handles[index]) : -1;
  if (k >= 0) snd_release_instance(static_cast<uint32_t>(k));
  set->handles[index] = 0;
}

// Leaves the stem held until a later resume. A streamed stem also loses its ready flag, which
// makes music_stems_all_started wait until it is set again.
void stem_seek(SoundInstance* inst, float position) {
  inst->flags |= SND_INST_HELD | SND_INST_SEEK;
  if (inst->flags & SND_INST_STREAMED) inst->flags &= static_cast<uint8_t>(~SND_INST_READY);
  inst->position = std::fmin(position, inst->duration);
  inst->keep_alive = static_cast<uint8_t>(inst->keep_alive | 4);
}

// Plays stem i held at a position: forward from `position` (clamped to the
// variation's length) or the reversed copy.
void stem_play(StemSet* set, int index, float position, bool reversed) {
  stem_release(set, index);
  const SoundSlot* slot = stem_slot(set, index);
  if (!slot) return;
  const uint8_t flags = reversed ? uint8_t(SND_INST_HELD | SND_INST_USE_REFERENCE) : uint8_t(SND_INST_HELD);
  SoundPick pick;
  snd_pick_variation(kStemSeed, slot->event, &pick, flags, kStemSequence);
  // Negated so that a duration that is not a number is refused too. The missing bit takes the stem
  // out of the active mask until the next music_stems_open; otherwise music_stems_span would keep
  // reporting it missing.
  if (!(pick.duration > kSndNoPickDuration)) {
    // Its sample was refused (a damaged row): the song plays without it.
    set->missing = static_cast<uint8_t>(set->missing | 1u << index);
    return;
  }
  const float start = std::fmax(0.0f, std::fmin(position, pick.duration));
  set->handles[index] = snd_play_event(slot->event, slot->params, SoundPlayRequest{flags, kStemSequence, start, kStemSeed});
}

template <typename Fn>
void each_stem(uint8_t mask, Fn fn) {
  for (int i = 0; i < kStemCount; ++i)
    if (mask >> i & 1u) fn(i);
}

}  // namespace

// Gains as linear factors (dB at start-up).
const float kMusicLeadOff = stem_db(-8.0f);  // -8 dB
// In a full power window, by song slot.
const float kMusicLeadBoostDb[10] = {3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 0.0f, 3.0f, 3.0f, 3.0f, 1.0f};
// The pitched catch cue, by song slot.
const float kCatchCueGain[10] = {stem_db(0.0f), stem_db(0.0f), stem_db(0.0f), stem_db(0.0f), stem_db(3.5f),
                                    stem_db(1.0f), stem_db(0.0f), stem_db(2.0f), stem_db(2.0f), stem_db(1.5f)};

// Entry 0 stands for the opening success run. Each flip adds one entry and toggles the flag, so
// in_success is true exactly when count is odd.
void music_reset_run_log(SongMusic* music) {
  music->run_log.times[0] = kStemNoTime;
  music->run_log.count = 1;
  music->run_log.in_success = true;
}

void music_log_flip(SongMusic* music, float seconds) {
  RunLog& log = music->run_log;
  if (log.count < 1) music_reset_run_log(music);
  if (log.count >= kRunLogEntries) return;
  log.times[log.count++] = seconds;
  log.in_success = !log.in_success;
}

uint8_t music_stems_base_mask(const StemSet* set) { return set->level ? set->level->full_gain_stems & 0x0Fu : 0; }
uint8_t music_stems_lead_mask(const StemSet* set) { return set->level ? set->level->difficulty_gain_stems & 0x0Fu : 0; }
// With base 0011, lead 0100 and missing 0010 the result is 0101.
uint8_t music_stems_active_mask(const StemSet* set) {
  return static_cast<uint8_t>((music_stems_base_mask(set) | music_stems_lead_mask(set)) & ~set->missing);
}

// Handles are zeroed without being released, so stems still playing must be stopped first. The
// level pointer is kept and read by the masks, so the level must outlive the set.
void music_stems_open(const LevelDescriptor* level, StemSet* set, uint32_t spectrum_mask) {
  for (SoundHandle& h : set->handles) h = 0;
  set->level = level;
  set->missing = 0;
  for (int k = 0; k < 3; ++k) {
    set->spectra[k] = SpectrumView{};
    if (level && (spectrum_mask >> k & 1u) && level->stems[k] != -1)
      music_open_spectrum_file(level->stems[k], &set->spectra[k]);
  }
}

// The cleared forward flag makes the start play new instances instead of seeking old ones. The
// measure comes last because it reads durations from live instances.
void music_start_song_stems(SongMusic* music, const LevelDescriptor* level) {
  music_stems_open(level, &music->stems, 7);
  music_reset_run_log(music);
  music->stems.forward = 0;
  music->stems.length = kStemNever;
  music_stems_start(&music->stems, 0.0f);
  music_stems_measure(&music->stems);
}

// A live stem already playing forward is sought in place; a reversed or lost one gets a new
// instance. Either way it ends up held.
void music_stems_start(StemSet* set, float seconds) {
  const float p = std::fmax(0.0f, seconds);
  set->ended = 0;
  each_stem(music_stems_active_mask(set), [&](int index) {
    SoundInstance* inst = set->forward ? stem_instance(set, index) : nullptr;
    if (inst) stem_seek(inst, p);
    else stem_play(set, index, p, false);
  });
  // Set after the pass, which still needs the old direction.
  set->forward = 1;
}

// The reversed copy counts up from the song's end: with a length of 100 s, song second 30 is
// position 70. The length must be measured before this.
void music_stems_start_reversed(StemSet* set, float seconds) {
  const float q = std::fmax(0.0f, set->length - std::fmax(0.0f, seconds));
  set->ended = 0;
  each_stem(music_stems_active_mask(set), [&](int index) {
    SoundInstance* inst = set->forward ? nullptr : stem_instance(set, index);
    if (inst) stem_seek(inst, q);
    else stem_play(set, index, q, true);
  });
  set->forward = 0;
}

// Takes a position in the copy being played, not song seconds. A forward seek into the last 0.01 s
// releases the set, and ended then lets music_stems_any_finished report the end although no
// instance is left.
void music_stems_seek_all(StemSet* set, float sample_seconds) {
  const bool release = set->forward && sample_seconds >= set->length - kStemEndRelease;
  if (release) set->ended = 1;
  each_stem(music_stems_active_mask(set), [&](int index) {
    if (release) {
      stem_release(set, index);
    } else if (SoundInstance* inst = stem_instance(set, index)) {
      stem_seek(inst, sample_seconds);
    }
  });
}

// Only live stems count toward the two values. With no active stem the result is false and the
// minimum stays above the maximum.
bool music_stems_span(StemSet* set, float* mn, float* mx) {
  *mn = kStemNever;
  *mx = -kStemNever;
  bool missing = false;
  each_stem(music_stems_active_mask(set), [&](int index) {
    const SoundInstance* inst = stem_instance(set, index);
    if (!inst) {
      missing = true;
      return;
    }
    *mn = std::fmin(*mn, inst->position);
    *mx = std::fmax(*mx, inst->position);
  });
  return missing;
}

void music_stems_measure(StemSet* set) {
  float length = kStemNever;
  each_stem(music_stems_active_mask(set), [&](int index) {
    if (const SoundInstance* inst = stem_instance(set, index)) length = std::fmin(length, inst->duration);
  });
  set->length = length;
}

float music_stems_position(const StemSet* set) {
  const uint8_t mask = music_stems_active_mask(set);
  if (!mask) return -1.0f;
  int first = 0;
  while (!(mask >> first & 1u)) ++first;
  // Only the lowest active stem is asked: if it is lost the result is -1 even while others play.
  const SoundInstance* inst = stem_instance_const(set, first);
  if (!inst) return -1.0f;
  return set->forward ? inst->position : std::fmax(0.0f, set->length - inst->position);
}

void music_stems_set_gain(StemSet* set, uint8_t mask, float gain) {
  each_stem(static_cast<uint8_t>(mask & music_stems_active_mask(set)), [&](int index) {
    const SoundSlot* slot = stem_slot(set, index);
    if (SoundInstance* inst = stem_instance(set, index)) inst->gain = (slot ? slot->params.gain : 1.0f) * gain;
  });
}

// At power 0.5 a 3 dB boost becomes 1.5 dB, a factor of about 1.19; after a failure that is
// multiplied by 0.398, giving about 0.47. A song slot out of range gets no boost.
void music_stems_apply_gain(SongMusic* music, float power, int32_t song_slot) {
  const float w = std::fmin(1.0f, std::fmax(0.0f, power));
  const float boost = song_slot >= 0 && song_slot < 10 ? kMusicLeadBoostDb[song_slot] : 0.0f;
  const float lead = std::pow(10.0f, 0.05f * w * boost) * (music->run_log.in_success ? 1.0f : kMusicLeadOff);
  music_stems_set_gain(&music->stems, music_stems_lead_mask(&music->stems), lead);
  // Base goes last, so a stem in both masks ends at full gain.
  music_stems_set_gain(&music->stems, music_stems_base_mask(&music->stems), 1.0f);
}

// Tolerances grow with speed: at 2 the stems may be 0.1 s apart and 0.3 s off the clock. A missing
// stem returns early, before the log and the gains are touched.
bool music_update_stems_sync(SongMusic* music, float target_seconds, float speed, float power, int32_t song_slot) {
  StemSet* set = &music->stems;
  const float target = std::fmin(set->length, std::fmax(0.0f, target_seconds));
  float mn, mx;
  if (music_stems_span(set, &mn, &mx)) return false;
  const float expected = set->forward ? target : std::fmax(0.0f, set->length - target);
  bool reseeked = false;
  if (mx - mn > kStemSpread * speed || std::fabs(mx - expected) > kStemDrift * speed) {
    music_stems_seek_all(set, expected);
    reseeked = true;
  }
  // Flips at or after the target are undone. With flips at 10 and 12, a target of 11 drops the one
  // at 12 and turns success back into failure. The count test keeps entry 0.
  if (!set->forward) {
    RunLog& log = music->run_log;
    while (log.count > 1 && target <= log.times[log.count - 1]) {
      --log.count;
      log.in_success = !log.in_success;
    }
  }
  if (!reseeked) music_stems_apply_gain(music, power, song_slot);
  return reseeked;
}

void music_stems_mark_dirty(StemSet* set) {
  each_stem(music_stems_active_mask(set), [&](int index) {
    if (SoundInstance* inst = stem_instance(set, index)) inst->keep_alive = static_cast<uint8_t>(inst->keep_alive | 4);
  });
}

// Polling also keeps the stems alive while they get ready. An empty set never counts as started.
bool music_stems_all_started(StemSet* set) {
  bool all = music_stems_active_mask(set) != 0;
  each_stem(music_stems_active_mask(set), [&](int index) {
    SoundInstance* inst = stem_instance(set, index);
    if (!inst) {
      all = false;
      return;
    }
    inst->keep_alive = static_cast<uint8_t>(inst->keep_alive | 4);
    if (!(inst->flags & SND_INST_READY)) all = false;
  });
  return all;
}

bool music_stems_ready(const StemSet* set) {
  bool all = music_stems_active_mask(set) != 0;
  each_stem(music_stems_active_mask(set), [&](int index) {
    const SoundInstance* inst = stem_instance_const(set, index);
    if (!inst || !(inst->flags & SND_INST_READY)) all = false;
  });
  return all;
}

bool music_stems_any_finished(const StemSet* set) {
  if (!set->forward) return false;
  bool any = set->ended != 0;
  each_stem(music_stems_active_mask(set), [&](int index) {
    const SoundInstance* inst = stem_instance_const(set, index);
    if (inst && inst->position >= inst->duration) any = true;
  });
  return any;
}

void music_stems_resume(StemSet* set) {
  each_stem(music_stems_active_mask(set), [&](int index) {
    if (SoundInstance* inst = stem_instance(set, index)) inst->flags &= static_cast<uint8_t>(~SND_INST_HELD);
  });
}

// Walks all four handles rather than the active mask, so a handle outside the mask is released
// too. Level and length are left as they are.
void music_stems_stop(StemSet* set) {
  for (int i = 0; i < kStemCount; ++i) stem_release(set, i);
}

void music_set_song_rate(float rate) {
  for (uint8_t g : kSongMusicGroups) g_snd_groups.pitch[g] = rate < 0.0f ? 0.0f : rate;
}

// Groups 0 and 2 are bits 1 and 4 of the mute mask; the other groups' bits are preserved.
void music_set_song_paused(bool paused) {
  for (uint8_t g : kSongMusicGroups)
    g_snd_groups.muted = paused ? uint8_t(g_snd_groups.muted | 1u << g) : uint8_t(g_snd_groups.muted & ~(1u << g));
}

// Only instances alive now are changed, so stems started afterwards need another call.
void music_stems_set_speed(StemSet* set, float speed) {
  const float v = std::isfinite(speed) ? std::fmax(0.0f, speed) : 0.0f;
  each_stem(music_stems_active_mask(set), [&](int index) {
    if (SoundInstance* inst = stem_instance(set, index)) inst->speed = v;
  });
}

void music_stems_hold(StemSet* set) {
  each_stem(music_stems_active_mask(set), [&](int index) {
    if (SoundInstance* inst = stem_instance(set, index)) inst->flags |= SND_INST_HELD;
  });
}
