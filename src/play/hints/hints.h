// Hints: short coaching texts. A failed play's menu shows the first due
// failure hint whose condition holds, which then rests for some failures;
// some hints also show at the start of a later play; three pop-ups open
// during a play when one kind of hazard beats the player too often; the
// failure menu first reminds of the rewind, once. What the hints remember
// is the HintRecord in the saved options. Main thread only.
#pragma once
#include <cstdint>

#include "data_tables/play/hint_tables.h"
#include "play/notes/judgement.h"

struct PlayerStats;
struct SaveRecord;

struct HintState {
  uint32_t due_failures;    // due in the failure menu from this failure count on
  uint32_t times_shown;     // failure-menu shows
  uint32_t next_shown;      // between plays once times_shown reaches this
  uint32_t next_continues;  // and the continues reach this (0: not yet set)
};
constexpr int kHintStates = 16;

// Hint flags: marks of the hints and pop-ups shown once per saved game.
enum : uint8_t {
  kHintFlagScreenSeen = 0x01,    // hint 12's mark
  kHintFlagStyleOneSeen = 0x02,  // hint 13's mark for lane-input style 1
  kHintFlagStyleZeroSeen = 0x04, // and for style 0
  kHintFlagRewindReminded = 0x10,
  kHintFlagGuitarPlayed = 0x80,  // hint 14's mark
};

struct HintRecord {
  uint32_t failures;   // failed plays
  uint32_t continues;  // the failure menu's first item taken
  HintState states[kHintStates];
  uint8_t flags;
};
// Where the record lies in the saved game: in the options block, 265 bytes.
constexpr uint32_t kHintRecordSaveOffset = 736 + 752;
constexpr uint32_t kHintRecordBytes = 265;

// The record of a saved game, and the live one written back (other bytes kept).
HintRecord play_read_hint_record(const SaveRecord& record);
void play_write_hint_record(SaveRecord* record, const HintRecord& hints);

// What the failure hints' conditions read of the failed play.
struct HintPlay {
  const int32_t* counters;  // the first player's PlayerStats counters
  int32_t lane_count;
  int32_t difficulty;
  float frame_rate_sum;  // each frame's rate, at most 60
  uint32_t frames;
  TimingGroup timing;  // every logged offset
  uint32_t repeat_steps, press_steps;
  uint32_t own_button_presses, other_presses;
  bool lane_style;  // the first player's lane-input style option
};

// What the between-play test reads of the chart and the player.
struct HintChart {
  int32_t hold_starts, sections, group_rows;
  int32_t window_rows, window_lanes, dodge_lanes;
  int32_t difficulty;
  int32_t best_progress;
};

bool play_hint_condition(const HintRecord& hints, int32_t hint, const HintPlay& play);
// The failure hint to show (its times_shown raised), or -1.
int32_t play_pick_due_hint(HintRecord* hints, uint32_t failures, const HintPlay& play);
// Draws when the hint is due again from `random_word` (a word of the global
// generator); sets its first continue mark.
void play_roll_hint_value(int32_t hint, HintRecord* hints, uint32_t failures, uint32_t random_word);
// The highest of the first six level-progress bytes of a saved game.
int32_t play_best_level_progress(const SaveRecord& record);
bool play_hint_fits_between_plays(int32_t hint, const HintRecord& hints, const HintChart& chart);
// The hint to show as a play starts, or -1 (hints off).
int32_t play_pick_between_play_hint(HintRecord* hints, bool hints_on, const HintChart& chart);
// A hint's text between plays: the alternative on the second controller family.
int32_t play_hint_text(int32_t hint, bool second_family);

// ---- The song play's hints ------------------------------------------------------
// The instant pop-up, as the HUD shows it.
struct HintPopup {
  uint16_t text;         // 0: none
  uint16_t second_text;  // 0: none
};
HintPopup play_hint_popup();
// The pop-up for a caller that runs it itself (the tutorial coach): open
// it, count it down each frame (true once it closed: fire after its second,
// or at once without fuel; meanwhile the song stops) and close it.
void play_show_hint_popup(int32_t text);
bool play_update_hint_popup();
void play_close_hint_popup();
// At a song reset: the between-play hint, shown as the pop-up until fire
// closes it (the music waits), or -1.
int32_t play_start_between_play_hint(bool first_start);
// The failure menu's rewind reminder: a string id, or -1.
int32_t play_rewind_hint_string();
// The front end marked the reminder: true once after it was offered.
bool play_take_rewind_reminder();
// The HintRecord of the live saved game.
HintRecord play_live_hint_record();
void play_store_live_hint_record(const HintRecord& hints);
// What the failure hints read of the play that just failed.
HintPlay play_failed_play();
// The first player's controller family (the options' byte) and whether the
// hints option is on.
bool play_second_controller_family();
bool play_hints_enabled();
