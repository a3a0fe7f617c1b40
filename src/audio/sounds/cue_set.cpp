/*
 * Keeps cues in two lists, each readable in start order through its array and in end order through
 * its links, and starts sounds from them as song time moves. Pushes collect in the staging block
 * until the rebuild sorts them into the staged list, while live plays sound at once and append to
 * the live list. The frame update sets the time, then either walks on in the current direction or,
 * on a flip, releases what sounds and walks again from reset cursors. Both walks share the playing
 * list, whose entries hold handles that may go stale at any time.
 */
#include "audio/sounds/cue_set.h"

#include <algorithm>

#include "audio/sounds/slots.h"
#include "core/memory/arena.h"

namespace {

CueEntry& cue_node(CueList* list, int32_t index) { return list->entries[index]; }
// The head has no entry of its own: index -1 maps to the list's head fields, so linking and
// unlinking need no special case for the first or last entry.
int32_t& cue_next_of(CueList* list, int32_t index) { return index == kCueHead ? list->head_next : list->entries[index].next; }
int32_t& cue_prev_of(CueList* list, int32_t index) { return index == kCueHead ? list->head_prev : list->entries[index].prev; }

// Links entry i before the first linked entry whose end is at or after its
// own, found from the latest end (pushes arrive nearly in end order).
void cue_link_by_end(CueList* list, int32_t index) {
  const float end = cue_node(list, index).cue.end;
  // With ends 2, 5 and 7 linked, a new end of 6 steps over 7, stops at 5 and is linked between
  // them. In an empty list both neighbours are the head.
  int32_t after = list->head_prev;
  while (after != kCueHead && cue_node(list, after).cue.end >= end) after = cue_node(list, after).prev;
  const int32_t before = cue_next_of(list, after);
  cue_node(list, index).prev = after;
  cue_node(list, index).next = before;
  cue_next_of(list, after) = index;
  cue_prev_of(list, before) = index;
}

// Old links are overwritten rather than read, so this also works after count was cut and entries
// still point at ones beyond it.
void cue_relink(CueList* list) {
  list->head_prev = list->head_next = kCueHead;
  for (uint32_t i = 0; i < list->count; ++i) cue_link_by_end(list, int32_t(i));
  list->cursor = 0;
  list->cursor_node = kCueHead;
}

// Duration in seconds of the variation a seed picks for a slot.
float cue_duration(uint32_t slot, uint32_t seed, uint8_t request_flags, uint8_t sequence) {
  SoundPick pick{};
  // A slot out of range or unbound becomes event -1, for which the pick reports its fallback
  // duration.
  const int32_t event = slot < SND_SLOT_COUNT && g_sound_slots[slot].bound ? g_sound_slots[slot].event : -1;
  snd_pick_variation(seed, event, &pick, request_flags, sequence);
  return pick.duration;
}

// A seed of 0 would make the play draw a fresh one (another variation).
uint32_t cue_seed() {
  const uint32_t seed = snd_random_next();
  return seed ? seed : 1;
}

bool cue_stage(CueSet* set, const Cue& cue) {
  if (!set->staging || set->staged_pushes >= kCueStagingCapacity) {
    ++set->refused_pushes;
    return false;
  }
  set->staging[set->staged_pushes++] = cue;
  return true;
}

// The shift drops the positioned bit and leaves the request flags. Playing against the recorded
// direction adds the reference flag, which makes the event code choose the variation's reference
// sample.
uint8_t cue_request_flags(const CueSet* set, uint16_t cue_flags) {
  uint8_t flags = uint8_t(cue_flags >> 1);
  if (set->direction != set->recorded_direction) flags |= SND_INST_USE_REFERENCE;
  return flags;
}

// Appends to the playing list without a bounds check, so callers test playing_count against
// kCuePlayingMax first. A play that yields no instance returns 0 and takes no playing entry.
SoundHandle cue_sound(CueSet* set, const Cue& cue, float start_seconds) {
  const SoundPlayRequest request{cue_request_flags(set, cue.flags), cue.sequence, start_seconds, cue.seed};
  const SoundHandle handle = snd_play_slot(cue.slot, request);
  const int32_t inst = snd_instance_of(handle);
  if (inst < 0) return 0;
  g_snd_instances[inst].gain = cue.gain;
  set->playing[set->playing_count++] = CuePlaying{handle, cue.start, cue.end};
  return handle;
}

void cue_release_playing(CueSet* set) {
  for (uint32_t i = 0; i < set->playing_count; ++i) {
    // A sound may already have ended and been released elsewhere; its handle then resolves to -1
    // and is skipped.
    const int32_t inst = snd_instance_of(set->playing[i].handle);
    if (inst >= 0) snd_release_instance(uint32_t(inst));
  }
  set->playing_count = 0;
}

void cue_start_due(CueSet* set, CueList* list) {
  const float time = set->time;
  for (; list->cursor < list->count; ++list->cursor) {
    const Cue& cue = list->entries[list->cursor].cue;
    // Entries are in start order, so the first one still in the future ends the walk, and the
    // cursor stays on it for the next update.
    if (cue.start > time) break;
    if (cue.end <= time) continue;
    const float h = (time - cue.start) / set->speed;
    // At speed 2 a cue from 10 to 14 lasts 2 seconds. Reached at 11, h is 0.5 and it starts half a
    // second in; reached at 13.96, h is 1.98, above the limit of 1.97, and it is skipped. The
    // cursor moves on either way, so a skipped cue is not tried again at the next update.
    if ((cue.end - cue.start) / set->speed - kCueMinimumLeftSeconds > h && set->playing_count < kCuePlayingMax)
      cue_sound(set, cue, std::max(h, 0.0f));
  }
}

// Backwards from the cursor node towards earlier ends: every cue ending at or
// after now is passed; one that now lies inside plays its reversed sample
// from the point that ends at the cue's start.
void cue_start_due_reversed(CueSet* set, CueList* list) {
  const float time = set->time;
  // After a reset the cursor node is the head, whose prev is the entry with the latest end, so the
  // walk begins there.
  for (int32_t i = cue_prev_of(list, list->cursor_node); i != kCueHead; i = cue_node(list, i).prev) {
    const Cue& cue = cue_node(list, i).cue;
    if (cue.end < time) break;
    // Moved before the tests below, so a cue that is passed without being started is not
    // considered again either.
    list->cursor_node = i;
    if (cue.start >= time || set->playing_count >= kCuePlayingMax) continue;
    const float duration = (cue.end - cue.start) / set->speed;
    const float h = (time - cue.start) / set->speed;
    // As forwards, too little sound left is not started.
    if (h < kCueMinimumLeftSeconds) continue;
    // At speed 2 a cue from 10 to 14 reached at 13 has h 1.5 of 2 seconds, so the reversed sample
    // starts at 0.5 and its remaining 1.5 seconds run out as time reaches 10.
    cue_sound(set, cue, h < duration ? duration - h : 0.0f);
  }
}

void cue_cursors_back(CueSet* set) {
  set->staged.cursor = set->live.cursor = 0;
  set->staged.cursor_node = set->live.cursor_node = kCueHead;
}

void cue_set_reverse(CueSet* set) {
  // The sounding instances use the other direction's samples, so they go first. With the cursors
  // reset, the walks below can then start again each cue that spans the present time.
  cue_release_playing(set);
  cue_cursors_back(set);
  set->direction = 1;
  snd_cue_set_drop_finished(set);
  cue_start_due_reversed(set, &set->staged);
  cue_start_due_reversed(set, &set->live);
}

// Back to forwards: live cues later than now are dropped (gameplay plays
// them again as it reaches them).
void cue_set_restart(CueSet* set) {
  cue_release_playing(set);
  cue_cursors_back(set);
  set->direction = 0;
  snd_cue_set_drop_finished(set);
  cue_start_due(set, &set->staged);
  cue_start_due(set, &set->live);
  CueList* live = &set->live;
  // The forward walk has just left the cursor at the first live cue later than now. Each entry
  // from there on is unlinked before the count is cut, or the end-order links would still lead to
  // dropped entries.
  for (uint32_t i = live->cursor; i < live->count; ++i) {
    CueEntry& e = live->entries[i];
    cue_next_of(live, e.prev) = e.next;
    cue_prev_of(live, e.next) = e.prev;
  }
  live->count = live->cursor;
}

void cue_list_init(CueList* list, uint32_t capacity) {
  *list = CueList{};
  list->capacity = capacity;
  list->entries = capacity ? static_cast<CueEntry*>(arena_alloc(sizeof(CueEntry) * capacity, 8)) : nullptr;
  list->cursor_node = list->head_prev = list->head_next = kCueHead;
}

}  // namespace

void snd_init_cue_set(CueSet* set, uint8_t recorded_direction, float speed, uint32_t live_capacity) {
  *set = CueSet{};
  set->speed = speed > 0.0f ? speed : 1.0f;
  set->recorded_direction = recorded_direction;
  set->time = kCueNoTime;
  // The mark must be taken before the staging block is allocated, since restoring it is what gives
  // the block back.
  set->staging_scratch_mark = arena_scratch_mark();
  set->staging = arena_scratch_array<Cue>(kCueStagingCapacity);
  cue_list_init(&set->staged, 0);
  cue_list_init(&set->live, live_capacity);
}

bool snd_cue_push_at(CueSet* set, uint32_t slot, CuePoint position, float end, float gain) {
  const uint32_t seed = cue_seed();
  const float duration = cue_duration(slot, seed, 0, 255);
  // At speed 2 a picked duration of 1.5 seconds and an end of 20 give a start of 17. The seed is
  // stored in the cue, so playback picks the variation that was measured here.
  return cue_stage(set, Cue{uint16_t(slot), kCueFlagPositioned, 255, end - set->speed * duration, end, seed, gain,
                            position});
}

bool snd_cue_push_2d(CueSet* set, uint32_t slot, float start, uint8_t request_flags, uint8_t sequence) {
  const uint32_t seed = cue_seed();
  const float duration = cue_duration(slot, seed, request_flags, sequence);
  return cue_stage(set, Cue{uint16_t(slot), uint16_t(request_flags << 1), sequence, start,
                            start + set->speed * duration, seed, 1.0f, CuePoint{}});
}

bool snd_cue_push_flags(CueSet* set, uint32_t slot, CuePoint position, float start, float gain, uint8_t sequence) {
  const uint32_t seed = cue_seed();
  const float duration = cue_duration(slot, seed, 0, sequence);
  return cue_stage(set, Cue{uint16_t(slot), kCueFlagPositioned, sequence, start, start + set->speed * duration, seed,
                            gain, position});
}

void snd_cue_list_rebuild(CueSet* set) {
  if (!set->staging) return;
  Cue* staging = set->staging;
  const uint32_t n = set->staged_pushes;
  // Stable, so cues with equal starts keep their push order.
  std::stable_sort(staging, staging + n, [](const Cue& first, const Cue& second) { return first.start < second.start; });
  cue_list_init(&set->staged, n);
  for (uint32_t i = 0; i < n; ++i) set->staged.entries[i].cue = staging[i];
  set->staged.count = n;
  cue_relink(&set->staged);
  // If the scratch mark no longer equals the block's address, something else was allocated since,
  // and restoring the mark would release that too.
  if (arena_scratch_mark() == reinterpret_cast<uint8_t*>(staging)) arena_scratch_restore(set->staging_scratch_mark);
  set->staging = nullptr;
  set->staged_pushes = 0;
}

SoundHandle snd_cue_play_at(CueSet* set, CuePoint position, uint32_t slot, float gain, uint8_t sequence) {
  const uint32_t seed = cue_seed();
  const float duration = cue_duration(slot, seed, 0, sequence);
  const Cue cue{uint16_t(slot), kCueFlagPositioned, sequence, set->time, set->time + duration * set->speed,
                seed, gain, position};
  SoundHandle handle = 0;
  const bool kept = set->playing_count < kCuePlayingMax;
  if (kept) {
    handle = cue_sound(set, cue, 0.0f);
  } else {
    // No playing entry to keep: it sounds but is not stopped with the set.
    const SoundPlayRequest request{cue_request_flags(set, cue.flags), sequence, 0.0f, seed};
    handle = snd_play_slot(slot, request);
    const int32_t inst = snd_instance_of(handle);
    if (inst >= 0) g_snd_instances[inst].gain = gain;
  }
  CueList* live = &set->live;
  if (!kept || live->count >= live->capacity) ++set->unrecorded_plays;
  if (live->count >= live->capacity) return handle;
  live->entries[live->count].cue = cue;
  // Linked at index count before count grows, so the entry is complete when it becomes part of the
  // list.
  cue_link_by_end(live, int32_t(live->count));
  ++live->count;
  // Forwards it sounds now, so the walk must not start it again.
  if (set->direction == 0 && live->cursor == live->count - 1) live->cursor = live->count;
  return handle;
}

void snd_cue_set_update(CueSet* set, bool reversed, float time) {
  // The offset is in seconds, so speed converts it: 0.05 seconds at speed 2 moves the time by 0.1.
  set->time = time + set->audio_offset * set->speed;
  if (set->direction == 0 && reversed) {
    cue_set_reverse(set);
  } else if (set->direction == 1 && !reversed) {
    cue_set_restart(set);
  } else {
    snd_cue_set_drop_finished(set);
    if (set->direction == 0) {
      cue_start_due(set, &set->staged);
      cue_start_due(set, &set->live);
    } else {
      cue_start_due_reversed(set, &set->staged);
      cue_start_due_reversed(set, &set->live);
    }
  }
}

void snd_cue_set_stop(CueSet* set) {
  cue_release_playing(set);
  set->time = kCueNoTime;
  cue_cursors_back(set);
  set->live.count = 0;
  set->live.head_prev = set->live.head_next = kCueHead;
  set->direction = 0;
}

void snd_cue_set_drop_finished(CueSet* set) {
  for (uint32_t i = 0; i < set->playing_count;) {
    const int32_t inst = snd_instance_of(set->playing[i].handle);
    const bool ended = inst < 0 || (!(g_snd_instances[inst].flags & SND_INST_LOOP) &&
                                    g_snd_instances[inst].position >= g_snd_instances[inst].duration);
    // The last entry fills the gap and i stays, so the moved entry is examined next. The order of
    // the playing list therefore carries no meaning.
    if (ended) set->playing[i] = set->playing[--set->playing_count];
    else ++i;
  }
}

void snd_cue_list_reset(CueList* list) { cue_relink(list); }

uint32_t snd_cue_set_checkpoint(const CueSet* set) { return set->live.count; }

// The count is cut before the relink, so that only surviving live entries are threaded. A
// checkpoint above the present count leaves the list as it is.
void snd_cue_set_restore(CueSet* set, uint32_t checkpoint) {
  cue_release_playing(set);
  if (checkpoint < set->live.count) set->live.count = checkpoint;
  snd_cue_list_reset(&set->staged);
  snd_cue_list_reset(&set->live);
  set->direction = 0;
  set->time = kCueNoTime;
}
