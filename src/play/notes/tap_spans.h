// Tap spans: stretches of one lane between a span-start and a span-end row
// in which every fire press earns a tick. A span asks for a number of ticks
// that grows with its length and the difficulty; one that ends short scores
// a failure. Every tick is an undoable scored event kept in one of two
// pools (span i uses pool i mod 2), each span owning a contiguous range of
// its pool, so running time back removes exactly the ticks after the new
// time. Main thread only.
#pragma once
#include <cstdint>

#include "play/scoring/score.h"

struct PlayerLevel;

enum : int32_t { kTapIdle = 0, kTapActive = 1, kTapDone = 2 };

// One span, filled by the stage kind that builds the level.
struct TapSpan {
  int32_t state;
  float start, end;  // rows: the span-start row and the next span-end row
  int32_t lane;      // the event's parameter
  int32_t first_span;  // the first delivery that shows it (stage's index)
  int32_t tick_begin, tick_end;  // this span's range in its pool
  int32_t presses;
  int32_t credit;  // 0-2 presses waiting to become ticks
  int32_t saved_state, saved_tick_end;
};

// A tick: the scored event and the lane it was drummed in. A skipped span's
// tick was never applied, so taking it back gives nothing back.
struct TapTick {
  ScoredEvent event;
  uint8_t lane;
  uint8_t skipped;
};

constexpr int32_t kTapPoolTicks = 1024;
constexpr float kTapFlashSeconds = 0.15f;

struct TapSpanList {
  TapTick pools[2][kTapPoolTicks];
  int32_t pool_count[2];
  TapSpan* spans;
  int32_t count;
  int32_t flash_index;  // pool * kTapPoolTicks + tick of the last flash, -1 none
  float flash_angle, flash_offset;
  PlayerLevel* owner;
  uint8_t in_span;  // the ship is inside or just before a span
  int32_t saved_pool_count[2];
};

// Ticks a span asks for: floor((end - start) x the difficulty's rate).
int32_t play_tap_span_required(const TapSpan& span, int32_t difficulty);

// Takes the list from the arena for the level (no spans yet).
TapSpanList* play_start_tap_span_list(PlayerLevel* level);
// The stage's build hands over the spans it filled.
void play_attach_tap_spans(PlayerLevel* level, TapSpan* spans, int32_t count);
void play_reset_tap_span_list(TapSpanList* list);
// Returns the press not consumed; `target` is the lane the ship steers to.
bool play_update_tap_span_list(TapSpanList* list, SongPosition now, float lane_position, int32_t target,
                               bool press, bool went_back);
// Seeking: every span due by `rows` is done with one unscored top tick.
void play_skip_tap_spans(TapSpanList* list, float rows);
void play_save_tap_span_list(TapSpanList* list);
void play_restore_tap_span_list(TapSpanList* list);
// The latest tick (types 7-9) at or before `rows` over both pools; kNoTime none.
float play_latest_span_tick(const TapSpanList* list, float rows);
// Seconds since that tick, kNoTime when none: the recoil age a ShipDisplay
// driven by this list takes (play_ship_display_set_target's tap_age).
float play_tap_age_seconds(const TapSpanList* list, float rows, float rows_per_second);
// The flash of the latest tick at display rows `rows`: its grey level
// 0-255, -1 when none flashes. A new flashing tick draws a new angle and
// offset from the global generator.
int32_t play_update_tap_flash(TapSpanList* list, float rows, float rows_per_second);
// The flash sprite of the latest tick on the judgement line in its lane,
// turned by the flash angle and moved sideways by the flash offset.
void play_draw_tap_spans(TapSpanList* list, int32_t player, float rows, float rows_per_second);

// The level's parts call these.
void play_reset_tap_spans(PlayerLevel* level);
bool play_update_tap_spans(PlayerLevel* level, float rows, float lane_position, int32_t lane, bool press,
                           bool went_back);
bool play_tap_span_active(const PlayerLevel* level);
void play_save_tap_spans(PlayerLevel* level);
void play_restore_tap_spans(PlayerLevel* level);
void play_skip_tap_spans_to(PlayerLevel* level, float rows);
// Rows of the level's latest tick now; kNoTime none (the ship's recoil).
float play_level_latest_tick(const PlayerLevel* level);
