/*
 * Parses sound definitions into events and runs a dense array of playing instances. A definition
 * is registered once per address; playing its event picks a variation from a seed, fills the next
 * instance and returns a handle made of a slot and a generation. Releasing moves the last instance
 * into the gap, so indices are short-lived while handles stay valid through the slot's link. The
 * per-frame update ages instances, gives audible ones a voice entry of their event and advances
 * those without one. snd_events_init must run before anything is registered or played, because it
 * builds the buckets and the free handle chain.
 */
#include "audio/sounds/events.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "audio/voices/samples.h"
#include "core/math/random.h"

SoundEvent g_snd_events[SND_MAX_EVENTS];
uint32_t g_snd_event_count = 0;
SoundInstance g_snd_instances[SND_MAX_INSTANCES];
uint32_t g_snd_instance_count = 0;
SoundGroupState g_snd_groups{};

namespace {

// Must stay a power of two, since the bucket is taken by masking with kBuckets - 1.
constexpr uint32_t kBuckets = 512;
constexpr uint16_t kNone = 0xffff;
constexpr float kTwoM31 = 4.656612873077393e-10f;
constexpr float kAudibleGain = 0.0078125f;
constexpr float kMinPitch = 0.001f;

enum : uint8_t {
  ENTRY_IS_VARIATION = 0x01,
  ENTRY_GAIN = 0x02,
  ENTRY_GAIN_RANGE = 0x04,
  ENTRY_PITCH = 0x08,
  ENTRY_PITCH_RANGE = 0x10,
};
enum : uint8_t { DEF_HAS_REFERENCES = 0x01, DEF_LOOPS = 0x02 };

uint16_t g_buckets[kBuckets];
RandState g_snd_rand{};

// Handle pool: while in use a slot's link holds its instance.
uint16_t g_handle_link[SND_MAX_INSTANCES];
// A generation runs down from 0xffff and skips 0, so a valid handle is never 0, not even in slot
// 0.
uint16_t g_handle_gen[SND_MAX_INSTANCES];
uint16_t g_free_head = kNone, g_free_tail = kNone;

uint32_t read32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Four fixed bytes plus four for each set bit from 1 to 6, and four more for a variation's
// reference. Flags 0x0b in a definition with references give gain, pitch and reference: 16 bytes.
// Bits 5 and 6 count towards the size although read_entry takes no value from them.
size_t entry_size(uint8_t def_flags, uint8_t flags) {
  size_t fields = 0;
  for (int bit = 1; bit <= 6; ++bit) fields += (flags >> bit) & 1;
  if ((def_flags & DEF_HAS_REFERENCES) && (flags & ENTRY_IS_VARIATION)) ++fields;
  return 4 + 4 * fields;
}

// Reads the entry at `at`; false when it runs past the row.
bool read_entry(const uint8_t* def, size_t bytes, size_t at, SoundVariation* out, size_t* size) {
  if (at + 4 > bytes) return false;
  const uint8_t flags = def[at];
  *size = entry_size(def[0], flags);
  if (at + *size > bytes) return false;
  SoundVariation v{};
  v.flags = flags;
  // In a header entry these two bytes are not a sample: snd_read_definition splits them into the
  // variation count and the selection.
  v.sample = static_cast<uint16_t>(def[at + 2] | def[at + 3] << 8);
  v.gain = v.pitch = 1.0f;
  const uint8_t* p = def + at + 4;
  if ((def[0] & DEF_HAS_REFERENCES) && (flags & ENTRY_IS_VARIATION)) {
    v.reference = read32(p);
    p += 4;
  }
  // The optional fields are packed in flag-bit order, so each read has to advance p exactly as
  // entry_size counted.
  uint32_t w;
  if (flags & ENTRY_GAIN) { w = read32(p); std::memcpy(&v.gain, &w, 4); p += 4; }
  if (flags & ENTRY_GAIN_RANGE) { v.gain_range = static_cast<int32_t>(read32(p)); p += 4; }
  if (flags & ENTRY_PITCH) { w = read32(p); std::memcpy(&v.pitch, &w, 4); p += 4; }
  if (flags & ENTRY_PITCH_RANGE) { v.pitch_range = static_cast<int32_t>(read32(p)); }
  *out = v;
  return true;
}

// One random part of a gain or pitch: the next draw of the state, scaled by
// 2^-31 into [0, 1), times the range (an integer scaled by 2^-31).
float range_part(float* state, int32_t range) {
  *state = rand_pm_next(*state);
  // A range of 0x40000000 is 2^30, so the part added lies between 0 and 0.5; a negative range
  // lowers the value instead.
  return (*state * kTwoM31) * (static_cast<float>(range) * kTwoM31);
}

// Gain and pitch of a variation from the random state, in the draw order
// header pitch, header gain, entry pitch, entry gain.
void variation_factors(const SoundDefView& view, const SoundVariation& variation, float state, float* gain,
                       float* pitch) {
  // One state is threaded through the draws, and a draw happens only when its range flag is set.
  // Changing the order or adding a draw would change the pitch, and so the duration, that an
  // existing seed gives.
  float s = state, hp = 1.0f, hg = 1.0f;
  if (view.mode != SND_MODE_SINGLE) {
    const SoundVariation& h = view.header;
    hp = h.pitch;
    if (h.flags & ENTRY_PITCH_RANGE) hp += range_part(&s, h.pitch_range);
    hg = h.gain;
    if (h.flags & ENTRY_GAIN_RANGE) hg += range_part(&s, h.gain_range);
  }
  float p = variation.pitch, g = variation.gain;
  if (variation.flags & ENTRY_PITCH_RANGE) p += range_part(&s, variation.pitch_range);
  if (variation.flags & ENTRY_GAIN_RANGE) g += range_part(&s, variation.gain_range);
  *gain = hg * g;
  *pitch = hp * p;
}

// Depends on the seed alone, so a duration measured before the play matches the one the instance
// gets.
float random_state_of(uint32_t seed) { return static_cast<float>(seed ^ 0x43e9bce1u); }

// The chosen variation, its sample and its duration at its pitch.
struct Choice {
  bool ok;
  SoundVariation entry;
  const SampleInfo* sample;
  float duration;
};

// Changes no shared state: the same event, seed, flags and sequence give the same choice. Cue
// lengths rely on this, being computed long before the sound plays. On failure ok stays false.
Choice choose(const SoundEvent& ev, uint32_t seed, uint8_t request_flags, uint8_t sequence) {
  Choice c{};
  const SoundDefView& v = ev.view;
  if (!ev.playable) return c;
  uint32_t index = 0;
  // The unsigned arithmetic wraps by design. The modulus cannot be zero, because a definition with
  // no variations is never marked playable. With three variations, sequence 4 picks index 1.
  if (v.mode == SND_MODE_RANDOM) index = (seed * 1664525u + 1013904223u) % v.variations;
  else if (v.mode == SND_MODE_SEQUENCE) index = sequence % v.variations;  // past the count wraps
  if (!snd_read_variation(v, index, &c.entry)) return c;
  float gain, pitch;
  variation_factors(v, c.entry, random_state_of(seed), &gain, &pitch);
  // Written as a negated comparison so that a NaN is caught as well as a zero or negative pitch;
  // the division below needs a positive value.
  if (!(pitch > kMinPitch)) pitch = kMinPitch;
  const int32_t sample = (request_flags & SND_INST_USE_REFERENCE)
                             ? static_cast<int32_t>(c.entry.reference)
                             : (c.entry.sample == 0xffff ? -1 : int32_t{c.entry.sample});
  c.sample = snd_sample(sample);
  if (!c.sample) return c;
  c.duration = c.sample->length / pitch;
  c.ok = true;
  return c;
}

// Requires a free slot. There are as many slots as instances and each instance holds one, so the
// instance-limit test in snd_play_event guarantees it.
uint16_t take_handle_slot() {
  const uint16_t slot = g_free_head;
  g_free_head = g_handle_link[slot];
  if (g_free_head == kNone) g_free_tail = kNone;
  return slot;
}

// The new generation makes outstanding handles to this slot stale. Freed slots join at the tail
// while takes come from the head, so a slot is reused as late as possible and its generations last
// longer.
void free_handle_slot(uint16_t slot) {
  g_handle_gen[slot] = g_handle_gen[slot] == 1 ? 0xffff : g_handle_gen[slot] - 1;
  g_handle_link[slot] = kNone;
  if (g_free_tail == kNone) g_free_head = slot;
  else g_handle_link[g_free_tail] = slot;
  g_free_tail = slot;
}

}  // namespace

// Each early return leaves the mode not playable, but once the row has its four header bytes the
// loop flag and default limits are already filled in. A playable mode is set only after every
// entry has been checked against the row's size.
SoundDefView snd_read_definition(const uint8_t* def, size_t bytes) {
  SoundDefView v{};
  v.def = def;
  v.bytes = bytes;
  v.mode = SND_MODE_NOT_PLAYABLE;
  v.header.gain = v.header.pitch = 1.0f;
  if (!def || bytes < 4) return v;
  v.loops = (def[0] & DEF_LOOPS) ? 1 : 0;
  v.default_limit = def[2];
  v.default_entries = def[3];
  const uint8_t count = def[1];
  SoundVariation e;
  size_t size = 0;
  if (count == 1) {
    if (read_entry(def, bytes, 4, &e, &size) && (e.flags & ENTRY_IS_VARIATION)) {
      v.mode = SND_MODE_SINGLE;
      v.variations = 1;
    }
    return v;
  }
  if (count < 2 || !read_entry(def, bytes, 4, &e, &size) || (e.flags & ENTRY_IS_VARIATION)) return v;
  // A value of 0x0203 means three variations played in sequence; the row must then declare four
  // entries, the header included.
  const uint8_t variations = static_cast<uint8_t>(e.sample & 0xff);
  const uint8_t selection = static_cast<uint8_t>(e.sample >> 8);
  if (variations == 0 || variations != count - 1 || (selection != 0 && selection != 2)) return v;
  // Every variation must lie inside the row.
  size_t at = 4 + size;
  for (uint32_t i = 0; i < variations; ++i) {
    SoundVariation x;
    size_t s = 0;
    if (!read_entry(def, bytes, at, &x, &s) || !(x.flags & ENTRY_IS_VARIATION)) return v;
    at += s;
  }
  v.header = e;
  v.variations = variations;
  v.mode = selection == 0 ? SND_MODE_RANDOM : SND_MODE_SEQUENCE;
  return v;
}

bool snd_read_variation(const SoundDefView& view, uint32_t index, SoundVariation* out) {
  if (view.mode == SND_MODE_NOT_PLAYABLE || index >= view.variations) return false;
  size_t at = 4, size = 0;
  // Entries vary in size, so the walk starts from the first one. Outside single mode entry 0 is
  // the header: index 2 reads entries 0 to 3 and leaves the last in out.
  const uint32_t skip = view.mode == SND_MODE_SINGLE ? index : index + 1;
  for (uint32_t k = 0; k <= skip; ++k) {
    if (!read_entry(view.def, view.bytes, at, out, &size)) return false;
    at += size;
  }
  return true;
}

void snd_set_group_gain(uint32_t group, float gain) {
  if (group < SND_GROUPS) g_snd_groups.gain[group] = gain;
}

void snd_set_groups_paused(uint8_t mask, bool paused) {
  // Each bit of the mask is a group: mask 5 pauses or resumes groups 0 and 2 and leaves the others
  // as they were.
  g_snd_groups.muted = paused ? uint8_t(g_snd_groups.muted | mask) : uint8_t(g_snd_groups.muted & ~mask);
}

void snd_events_init(uint32_t global_random) {
  g_snd_event_count = 0;
  g_snd_instance_count = 0;
  for (uint16_t& b : g_buckets) b = kNone;
  for (uint32_t i = 0; i < SND_MAX_INSTANCES; ++i) {
    g_handle_gen[i] = 0xffff;
    // Chains the slots in ascending order, the last one ending the free list.
    g_handle_link[i] = i + 1 < SND_MAX_INSTANCES ? static_cast<uint16_t>(i + 1) : kNone;
  }
  g_free_head = 0;
  g_free_tail = SND_MAX_INSTANCES - 1;
  g_snd_groups.muted = 0;
  for (uint32_t g = 0; g < SND_GROUPS; ++g) g_snd_groups.gain[g] = g_snd_groups.pitch[g] = 1.0f;
  const uint32_t x0 = global_random ^ 0x0af613e0u;
  const uint32_t x1 = x0 * 1664525u + 1013904223u;
  const uint32_t x2 = x1 * 1664525u + 1013904223u;
  g_snd_rand = RandState{x1 + 0x102f4883u, x2 + 0x1a169245u, x2 * 1664525u + 0x65b01663u};
}

int32_t snd_event_for_definition(const uint8_t* def, size_t bytes, uint8_t limit, uint8_t entries) {
  // Definitions are matched by address, not by content, so the row must stay where it is while its
  // event exists.
  const uint32_t bucket = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(def) & (kBuckets - 1));
  for (uint16_t i = g_buckets[bucket]; i != kNone; i = g_snd_events[i].next_in_bucket) {
    SoundEvent& ev = g_snd_events[i];
    if (ev.view.def != def) continue;
    // Registering again can only raise the limits, so the most demanding binding wins; a 0 changes
    // nothing. A raised entry capacity takes effect when snd_alloc_event_slots next runs.
    if (ev.limit < limit) ev.limit = limit;
    if (ev.entry_capacity < entries) ev.entry_capacity = entries;
    return i;
  }
  if (g_snd_event_count >= SND_MAX_EVENTS) return -1;
  const uint16_t index = static_cast<uint16_t>(g_snd_event_count++);
  SoundEvent& ev = g_snd_events[index];
  ev = SoundEvent{};
  ev.view = snd_read_definition(def, bytes);
  ev.playable = ev.view.mode != SND_MODE_NOT_PLAYABLE;
  const uint8_t def_limit = ev.view.default_limit ? ev.view.default_limit : uint8_t{SND_DEFAULT_LIMIT};
  const uint8_t def_entries = ev.view.default_entries ? ev.view.default_entries : uint8_t{SND_DEFAULT_ENTRIES};
  ev.limit = limit ? limit : def_limit;
  ev.entry_capacity = entries ? entries : def_entries;
  ev.next_in_bucket = g_buckets[bucket];
  g_buckets[bucket] = index;
  return index;
}

uint32_t snd_random_next() { return rand_next(&g_snd_rand); }

// Returns 0 when the event or group is out of range or a limit is reached. An event whose choice
// fails still takes an instance, with duration 0, so the caller gets a valid handle to a silent
// sound that the update soon releases.
SoundHandle snd_play_event(int32_t event, const SoundPlayParams& params, const SoundPlayRequest& req) {
  if (event < 0 || static_cast<uint32_t>(event) >= g_snd_event_count || params.group >= SND_GROUPS) return 0;
  SoundEvent& ev = g_snd_events[event];
  if (ev.playing >= ev.limit || g_snd_instance_count >= SND_MAX_INSTANCES) return 0;
  ++ev.playing;
  const uint32_t seed = req.seed ? req.seed : rand_next(&g_snd_rand);
  const Choice c = choose(ev, seed, req.flags, req.sequence);
  SoundInstance& inst = g_snd_instances[g_snd_instance_count];
  inst = SoundInstance{};
  inst.flags = req.flags;
  if (c.ok) inst.flags |= c.sample->streamed ? SND_INST_STREAMED : SND_INST_READY;
  if (ev.view.loops) inst.flags |= SND_INST_LOOP;
  inst.group = params.group;
  // 255 means no voice entry; the update assigns one if the instance is audible.
  inst.entry = 255;
  inst.keep_alive = 4;
  inst.sequence = req.sequence;
  inst.event = static_cast<uint16_t>(event);
  inst.position = req.start;
  inst.duration = c.ok ? c.duration : 0.0f;  // silent: ends at once
  inst.gain = params.gain;
  inst.speed = params.speed;
  inst.seed = seed;
  inst.random_state = random_state_of(seed);
  inst.handle_slot = take_handle_slot();
  g_handle_link[inst.handle_slot] = static_cast<uint16_t>(g_snd_instance_count);
  ++g_snd_instance_count;
  // Slot 3 with generation 0xffff gives 0x0003ffff.
  return uint32_t{inst.handle_slot} << 16 | g_handle_gen[inst.handle_slot];
}

// Reports what a play with this seed would last without starting it. When nothing can be chosen,
// the duration stays at kSndNoPickDuration.
void snd_pick_variation(uint32_t seed, int32_t event, SoundPick* out, uint8_t flags, uint8_t sequence) {
  out->flags = flags;
  out->duration = kSndNoPickDuration;
  if (event < 0 || static_cast<uint32_t>(event) >= g_snd_event_count) return;
  const Choice c = choose(g_snd_events[event], seed, flags, sequence);
  if (!c.ok) return;
  if (c.sample->streamed) out->flags |= SND_INST_STREAMED;
  out->duration = c.duration;
}

// The generation rejects handles from an earlier use of the slot, and the last test confirms that
// the linked instance still names this slot.
int32_t snd_instance_of(SoundHandle handle) {
  const uint32_t slot = handle >> 16;
  if (handle == 0 || slot >= SND_MAX_INSTANCES || g_handle_gen[slot] != (handle & 0xffff)) return -1;
  const uint16_t i = g_handle_link[slot];
  if (i >= g_snd_instance_count || g_snd_instances[i].handle_slot != slot) return -1;
  return i;
}

// After this, index names a different instance or none, so a caller that loops must look at the
// same index again instead of advancing.
uint32_t snd_release_instance(uint32_t index) {
  if (index >= g_snd_instance_count) return g_snd_instance_count;
  SoundInstance& inst = g_snd_instances[index];
  SoundEvent& ev = g_snd_events[inst.event];
  if (ev.playing) --ev.playing;
  // Its entry is marked released; the voice goes at the next voice update.
  if (inst.entry != 255 && ev.entries && inst.entry < ev.entries_in_use) ev.entries[inst.entry].instance = 0xffff;
  free_handle_slot(inst.handle_slot);
  const uint32_t last = --g_snd_instance_count;
  // The moved instance is known by its old index in two places, its handle slot's link and its
  // voice entry. Both must be redirected, or its handle would stop resolving and its voice would
  // follow the wrong instance.
  if (index != last) {
    inst = g_snd_instances[last];
    g_handle_link[inst.handle_slot] = static_cast<uint16_t>(index);
    SoundEvent& moved = g_snd_events[inst.event];
    if (inst.entry != 255 && moved.entries && inst.entry < moved.entries_in_use)
      moved.entries[inst.entry].instance = static_cast<uint16_t>(index);
  }
  return g_snd_instance_count;
}

void snd_release_instance_list(SoundHandle* handles, uint32_t* count) {
  for (uint32_t k = 0; k < *count; ++k) {
    const int32_t i = snd_instance_of(handles[k]);
    if (i >= 0) snd_release_instance(static_cast<uint32_t>(i));
  }
  *count = 0;
}

void snd_stop_group_sounds() {
  for (uint32_t i = 0; i < g_snd_instance_count;) {
    if (g_snd_instances[i].group <= 2) snd_release_instance(i);  // the last one moved here
    else ++i;
  }
}

// A streamed instance passes before the mute, hold and gain tests, so it keeps its entry while
// silent. Other instances need a combined gain above 1/128.
bool snd_instance_audible(const SoundInstance& inst) {
  if (!(inst.duration > 0.0f)) return false;  // a silent instance has nothing to sound
  const bool ended = inst.position >= inst.duration;
  const bool muted = (g_snd_groups.muted >> inst.group) & 1;
  const bool loop = inst.flags & SND_INST_LOOP;
  if (!loop && ended) return false;
  if (inst.flags & SND_INST_STREAMED) return true;
  return !muted && !(inst.flags & SND_INST_HELD) && inst.gain * g_snd_groups.gain[inst.group] > kAudibleGain;
}

void snd_update_instances(float dt) {
  for (uint32_t i = 0; i < g_snd_instance_count;) {
    SoundInstance& inst = g_snd_instances[i];
    const bool ended = inst.position >= inst.duration;
    const bool muted = (g_snd_groups.muted >> inst.group) & 1;
    const bool held = inst.flags & SND_INST_HELD, loop = inst.flags & SND_INST_LOOP;
    // keep_alive starts at 4: the first such update lowers it to 0 and the next releases the
    // instance. Held and looping instances count down too, so they last only if keep_alive is
    // raised again between updates. A muted group stops the countdown.
    if ((ended || held || loop) && !muted) {
      if (inst.keep_alive < 4) {
        snd_release_instance(i);  // the moved instance is examined in its new place
        continue;
      }
      inst.keep_alive -= 4;
    }
    // An audible instance takes a free entry of its event (none: it stays
    // virtual); an inaudible one gives its entry up.
    SoundEvent& ev = g_snd_events[inst.event];
    const bool audible = snd_instance_audible(inst);
    if (audible && inst.entry == 255 && ev.entries && ev.entries_in_use < ev.entries_allocated) {
      inst.entry = ev.entries_in_use++;
      ev.entries[inst.entry] = EventVoiceEntry{static_cast<uint16_t>(i), 0, 0};
    } else if (!audible && inst.entry != 255) {
      if (ev.entries && inst.entry < ev.entries_in_use) ev.entries[inst.entry].instance = 0xffff;
      inst.entry = 255;
    }
    // Only an instance without a voice entry has its position advanced here.
    if (inst.entry == 255 && !held && !muted) {
      inst.position += dt * inst.speed * g_snd_groups.pitch[inst.group];
      if (loop && inst.duration > 0.0f) {
        // fmod keeps the sign of the position, so a negative speed can give -0.25; with a duration
        // of 2 the next line turns that into 1.75.
        inst.position = std::fmod(inst.position, inst.duration);
        if (inst.position < 0.0f) inst.position += inst.duration;
      } else if (inst.position > inst.duration) {
        inst.position = inst.duration;
      }
    }
    ++i;
  }
}

// The index formulas must match those in choose, or the gain and pitch would belong to another
// variation than the sample being played. An instance that cannot be resolved gets gain 0 and
// pitch 1.
void snd_instance_gain_pitch(const SoundInstance& inst, float* gain, float* pitch) {
  *gain = 0.0f;
  *pitch = 1.0f;
  if (inst.event >= g_snd_event_count) return;
  const SoundEvent& ev = g_snd_events[inst.event];
  if (!ev.playable) return;
  uint32_t index = 0;
  if (ev.view.mode == SND_MODE_RANDOM) index = (inst.seed * 1664525u + 1013904223u) % ev.view.variations;
  else if (ev.view.mode == SND_MODE_SEQUENCE) index = inst.sequence % ev.view.variations;
  SoundVariation e;
  if (!snd_read_variation(ev.view, index, &e)) return;
  float g, p;
  variation_factors(ev.view, e, inst.random_state, &g, &p);
  *gain = g * inst.gain * g_snd_groups.gain[inst.group];
  *pitch = p > kMinPitch ? p : kMinPitch;
}

// The sample is not stored in the instance; it is found again from the seed, flags and sequence
// kept there. -1 means there is nothing to play.
int32_t snd_instance_sample(const SoundInstance& inst) {
  if (inst.event >= g_snd_event_count) return -1;
  const Choice c = choose(g_snd_events[inst.event], inst.seed, inst.flags, inst.sequence);
  if (!c.ok) return -1;
  return (inst.flags & SND_INST_USE_REFERENCE) ? static_cast<int32_t>(c.entry.reference)
                                               : (c.entry.sample == 0xffff ? -1 : int32_t{c.entry.sample});
}
