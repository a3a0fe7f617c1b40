// The note track: runs of a lane, from a start row to an end row, that the
// player rides by firing in the lane near the start and holding fire in the
// lane to the end. Runs chain lane after lane; a continuation needs no new
// press. A completed run scores a success at its end row, a broken or
// missed one a failure; running time back undoes them exactly. While a run
// is ridden a looping sound plays the melody note of its start row.
// Main thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/events.h"
#include "fx/track/flare.h"
#include "play/scoring/score.h"

struct PlayerLevel;

enum : uint8_t {
  kRunFirst = 0x01,      // first of a chain: not joined to the run before
  kRunLast = 0x02,       // last of a chain
  kRunCompleted = 0x04,  // ridden into its end window
  kRunSeen = 0x08,       // the ship was seen in the lane during the run
  kRunSkipped = 0x10,    // marked passed by a seek: its result was never applied
};
constexpr uint8_t kRunSuccessType = 12;
constexpr uint8_t kRunFailureType = 11;
constexpr float kRunUndoKeepRows = 3.0f;  // a success stays until time is this far before it
constexpr float kRunNotBegun = 1e30f;

struct NoteRun {
  uint16_t start;  // first row
  uint16_t end;    // the row after the last: a continuation starts here
  uint8_t lane;
  uint8_t flags;
  uint8_t unused[2];
  float lead;      // rows before the start at which its delivery begins
  float begun_at;  // rows of the press that began it; kRunNotBegun when not begun
  ScoredEvent result;
};

struct NoteTrack {
  PlayerLevel* owner;
  NoteRun* runs;
  uint32_t count;
  uint32_t seed;  // varies the drawing
  uint8_t reversed_mode;
  SoundHandle sound;  // the run sound, 0 when none
  float last_reversed_rows;  // rows of the last reversed frame
  FlareRecord flare;          // the flare at the judgement line while a run is ridden
};

// Tolerances of a play, rows.
struct RunWindows {
  float w, w11, w125, reach;
};
RunWindows play_run_windows(float window_rows);

// Counts the chart's runs, takes them from the arena and fills them in row
// order (the start, end, lane and chain flags); leads 0.
void play_start_note_track(NoteTrack* track, PlayerLevel* owner);
void play_reset_runs(NoteTrack* track);
// The stage's delivery lead of the run that starts at `start` in `lane`
// (rows before the start); nothing when no such run.
void play_set_note_run_lead(NoteTrack* track, int32_t start, int32_t lane, float lead);
// The lane the runs see: the next lane as soon as the ship leaves its lane
// toward it.
int32_t play_run_lane_seen(float lane_position, int32_t ship_lane);
bool play_note_run_lane_ok(const NoteTrack* track, uint32_t index, int32_t value, float x_value, float magnitude, float item);
bool play_update_note_track_forward(NoteTrack* track, bool press, float x_value, int32_t value, bool held,
                                    const RunWindows& windows);
void play_update_note_track_reversed(NoteTrack* track, float x_value);
// Marks the runs that end at or before t as successes without scoring.
void play_skip_runs(NoteTrack* track, float time);
// Variation of the run sound for a melody note: its pitch class, or one of
// the first song's three special sounds.
int32_t play_note_sound_variation(int32_t note, int32_t row, int32_t song_index);
// The melody note of a row plus the key; note 0 and key 0 without a melody.
int32_t play_run_melody_note(int32_t row);
// Stops the run sound (a stale handle is only dropped).
void play_release_note_sound(NoteTrack* track);

// ---- The level's calls (its NoteTrack) ------------------------------------------------
void play_reset_note_track(PlayerLevel* level);
// Returns the press not consumed (false while time runs backwards).
bool play_update_note_track(PlayerLevel* level, float rows, float lane_position, int32_t lane, bool held, bool press,
                            bool reversed);
void play_skip_note_track(PlayerLevel* level, float rows);
