// Power windows: stretches of 64.1 rows in which every scored event counts
// double and the play is tinted. A charge starts one; a success early in a
// fresh window stretches it once; running time back before a window's start
// removes it and gives its charge back. The list is the song play's (one
// for all players); main thread only.
#pragma once
#include <cstdint>

#include "data_tables/play/score_tables.h"

constexpr int32_t kPowerWindowSlots = 5;
constexpr int32_t kPowerKinds = 4;
constexpr uint8_t kPowerChargeCap = 5;  // charges given back never exceed it
constexpr float kPowerRampSlope = 0.5f;    // level per row at either end of a window
constexpr float kPowerNoSpan = -1e30f;

struct PowerWindow {
  int32_t kind;  // always 0
  float start, end;
  float lane_position;  // the ship's lane position when it started
};

struct PowerWindowList {
  PowerWindow windows[kPowerWindowSlots];  // in the order they were started
  int32_t count;
  uint32_t seed;
  uint32_t active_kinds;  // bit k: a window of kind k contains now
  uint8_t charges[kPowerKinds];
  int32_t saved_count;  // kept across the end-of-song reverse replay
  PowerWindow* active;
  float span_start, span_end;  // the last window found active; kPowerNoSpan when none
};

extern PowerWindowList g_power_windows;

void play_reset_power_window_list(PowerWindowList* list, uint32_t seed);
// Removes the windows that start after `now` when time went back, finds
// the active one with its ramps and publishes the power tint (shown on
// screen with `tint_shows`).
void play_update_power_window_list(PowerWindowList* list, float now, bool went_back, bool tint_shows);
// Starts a window at the later of the running window's end, `frame_start`
// and `settled_until`; takes a charge. False (charge kept) when all slots
// are taken.
bool play_start_power_window(PowerWindowList* list, float frame_start, float settled_until, float lane_position);
// Stretches an unextended window to t + 64.1 for a success at t within its
// first 4 rows.
void play_extend_window(PowerWindow* window, float time);
// Whether the power input may start a window now: a charge is left and no
// later window waits (the last window is the active one or none is, and it
// ends within 2 rows).
bool play_power_window_wanted(const PowerWindowList* list, float now);
// Ramped strength of a window at `now`: 0 outside it, 1 after 2 rows.
float play_power_window_level(const PowerWindow& window, float now);
// Age of every window in its first `max_age` rows, for the opening flash:
// calls `emit` with the age and the window's lane position.
void play_each_power_flash(const PowerWindowList* list, float now, float max_age,
                           void (*emit)(float age, float lane_position, void* user), void* user);

// ---- The song play's calls (g_power_windows) ------------------------------------------
// Whether a window is active; the last active window's span (kPowerNoSpan
// when none since the reset); extending the active window at a success.
bool play_power_window_active();
void play_power_window_span(float* start, float* end);
void play_extend_power_window(float event_time);
// Starts a window on the first level's power input when one may start.
void play_try_power();
void play_update_power_windows(bool went_back);
void play_reset_power_windows();
// The opening flash of every window in its first half second, once a frame.
constexpr float kPowerFlashSeconds = 0.5f;
void play_draw_power_window_flash();
// The count kept across the end-of-song reverse replay.
void play_save_power_window_count();
void play_restore_power_window_count();
// Charges of the power window kind; a reward adds one.
uint8_t play_power_charges();
void play_give_power_charge();
