// Song-time sounds that replay whichever way time runs. A cue set holds
// cues with a start and an end in song time: the ones a stage pushes while it
// builds (the staged list, sorted once) and the ones gameplay plays live (the
// live list, recorded as they sound). Every frame the set starts what is due
// in the current direction, part-way in when time lands inside a cue, and
// with the reversed sample when the direction differs from the one its cues
// were made for. Main thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/events.h"

enum : uint32_t {
  kCueStagingCapacity = 2048,  // pushes a set takes before its list is built
  kCuePlayingMax = 64,         // sounds one set plays at once
  kCueLevelLiveCapacity = 1536,
};
enum : uint16_t { kCueFlagPositioned = 0x0001 };
// Reached with less sound left than this (seconds), a cue is not started.
constexpr float kCueMinimumLeftSeconds = 0.03f;
constexpr float kCueNoTime = -1e30f;
constexpr int32_t kCueHead = -1;  // the list's head node in the links

struct CuePoint {
  float x, y, z;
};

struct Cue {
  uint16_t slot;
  uint16_t flags;     // kCueFlagPositioned, then the request flags shifted left by 1
  uint8_t sequence;   // 255: the event's own choice
  float start, end;   // song time
  uint32_t seed;
  float gain;
  CuePoint position;  // kept for positioned cues; playback never reads it
};

// Entries in push order (by start time); the links thread them in ascending
// end time, a new entry before those already there with the same end.
struct CueEntry {
  int32_t prev, next;  // entry indices, kCueHead for the head
  Cue cue;
};

struct CueList {
  CueEntry* entries;
  uint32_t count;
  uint32_t capacity;
  uint32_t cursor;      // forwards: the next entry by start to consider
  int32_t cursor_node;  // backwards: the last entry passed, kCueHead after a reset
  int32_t head_prev, head_next;
};

struct CuePlaying {
  SoundHandle handle;
  float start, end;
};

struct CueSet {
  float speed;         // song-time units per second of sound
  float audio_offset;  // seconds added to the song time (the saved audio offset)
  CueList staged;      // pushed while building
  CueList live;        // played by gameplay
  CuePlaying playing[kCuePlayingMax];
  uint32_t playing_count;
  float time;  // kCueNoTime until the first update
  uint8_t direction;           // 0 forwards, 1 reversed
  uint8_t recorded_direction;  // the direction the cues were made for
  Cue* staging;                // pushes until the build; null after it
  uint32_t staged_pushes;
  uint8_t* staging_scratch_mark;  // the scratch end before the staging block
  // Refusals, counted: pushes past the staging block, live sounds that found
  // the playing list or the live list full (they still sound).
  uint32_t refused_pushes;
  uint32_t unrecorded_plays;
};

// Starts a set afresh: the staging block (kCueStagingCapacity cues) from the
// scratch region, the live list's `live_capacity` entries from the arena.
void snd_init_cue_set(CueSet* set, uint8_t recorded_direction, float speed, uint32_t live_capacity);
// A positioned cue that ends at `end`; its start is end - speed x the
// duration of the variation its seed picks. False when refused.
bool snd_cue_push_at(CueSet* set, uint32_t slot, CuePoint position, float end, float gain);
// An unplaced cue starting at `start`, gain 1.
bool snd_cue_push_2d(CueSet* set, uint32_t slot, float start, uint8_t request_flags, uint8_t sequence);
// A positioned cue starting at `start`.
bool snd_cue_push_flags(CueSet* set, uint32_t slot, CuePoint position, float start, float gain, uint8_t sequence);
// Sorts the pushes by start into the staged list, links it by end and gives
// the staging block back (when it is still the newest scratch block; else
// its owner's scratch mark releases it).
void snd_cue_list_rebuild(CueSet* set);
// Plays a slot now and records it in the live list so that it sounds again
// when time passes it. The sound plays even when the playing list or the
// live list is full (then it is counted in unrecorded_plays).
SoundHandle snd_cue_play_at(CueSet* set, CuePoint position, uint32_t slot, float gain, uint8_t sequence);
// Once a frame: `time` in song units, `reversed` when time runs backwards.
void snd_cue_set_update(CueSet* set, bool reversed, float time);
// Releases every sound, empties the live list, back to forwards.
void snd_cue_set_stop(CueSet* set);
// Drops playing entries whose sound ended.
void snd_cue_set_drop_finished(CueSet* set);
// Every entry relinked by end time, both cursors at the start.
void snd_cue_list_reset(CueList* list);
// The checkpoint of a set: its live count. Restoring cuts the live list
// back to it, releases what plays and starts again at the next update.
uint32_t snd_cue_set_checkpoint(const CueSet* set);
void snd_cue_set_restore(CueSet* set, uint32_t checkpoint);
