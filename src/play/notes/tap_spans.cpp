/*
 * Turns fire presses inside lane stretches into scored ticks and takes those ticks back when time
 * runs backwards. A forward update opens spans near their start, banks a press as credit, pays
 * credit out as ticks at a limited pace, and closes spans past their end with a failure tick if
 * too few were earned. Ticks sit in two shared pools where a span owns a contiguous range, so
 * range ends and pool counts must move together. The flash and recoil queries read only the pools,
 * not the span states. The level wrappers at the end forward to the list when the level has one.
 */
#include "play/notes/tap_spans.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "data_tables/play/score_tables.h"
#include "fx/particles/seeded_draws.h"
#include "generated/content_ids.h"
#include "render/draw/records.h"
#include "play/song/chart.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/level/seams.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "render/view/cameras.h"

namespace {

constexpr uint8_t kTickBelow = 7, kTickReached = 8, kTickExtra = 9, kTickShort = 10;
constexpr int32_t kMaxCredit = 2;
// Seconds beyond the judgement window, before a span's start and after its end, in which a ship in
// the span's lane counts as in_span.
constexpr float kLeadSeconds = 0.3f;
constexpr uint32_t kFlashDrawLayer = 15;
constexpr float kFlashSpriteSize = 0.5f;
constexpr uint32_t kFlashSpriteLow = 0x24114, kFlashSpriteHigh = 0x41C80D8;

float tap_rows_per_second() {
  const LevelDescriptor* l = g_play.level_desc;
  return l && l->song && l->song->rows_per_second > 0.0f ? l->song->rows_per_second : 1.0f;
}

// The judgement window converted from seconds to rows. It scales with the clock speed: a window of
// 0.1 s at 8 rows per second is 0.8 rows at speed 1 and 1.6 at speed 2.
float tap_window_rows() {
  return kJudgeWindows[std::clamp(g_play.difficulty, 0, kDifficulties - 1)] * tap_rows_per_second() *
         g_play.clock.speed;
}

bool is_tick(uint8_t type) { return type >= kTickBelow && type <= kTickExtra; }

int32_t span_ticks(const TapSpan& items) { return items.tick_end - items.tick_begin; }

// Neighbouring spans alternate pools, so one span's closing window may overlap the next one's
// opening window without their ticks interleaving.
TapTick* tap_pool(TapSpanList* list, int32_t span_index) { return list->pools[span_index & 1]; }

// Appends a scored tick to the span's range; a full pool takes none.
bool tap_append(TapSpanList* list, int32_t index, SongPosition now, float rows, uint8_t type) {
  TapSpan& s = list->spans[index];
  const int32_t p = index & 1;
  // The write goes to the span's own end, not to the pool's count, so two spans of the same pool
  // must not be collecting ticks at the same time.
  if (s.tick_end >= kTapPoolTicks) return false;
  TapTick& t = list->pools[p][s.tick_end];
  t.lane = uint8_t(s.lane);
  t.skipped = 0;
  t.event.time = rows;
  t.event.type = type;
  t.event.part = {0, 1, 0};
  if (list->owner) score_apply_event(list->owner, now, &t.event.part, type, s.lane, ScreenPoint{0.0f, 0.0f}, rows, rows);
  ++s.tick_end;
  list->pool_count[p] = s.tick_end;
  return true;
}

void tap_undo(TapSpanList* list, TapTick* tick) {
  // Without an owner tap_append applied nothing to the score, so here too only the slot is
  // cleared.
  if (tick->skipped || !list->owner) {
    tick->event = kEmptyEvent;
    return;
  }
  score_undo_event(list->owner, &tick->event);
}

void tap_score_tick(TapSpanList* list, int32_t index, SongPosition now) {
  const TapSpan& s = list->spans[index];
  // Counts the tick about to be added. If 4 are required, ticks 1 to 3 are kTickBelow, the 4th is
  // kTickReached and later ones are kTickExtra.
  const int32_t n = span_ticks(s) + 1;
  const int32_t required = play_tap_span_required(s, g_play.difficulty);
  const uint8_t type = n < required ? kTickBelow : n == required ? kTickReached : kTickExtra;
  if (!tap_append(list, index, now, now.rows, type)) return;
  if (list->owner) play_push_cue(list->owner, kCueSpanTick, kCueNoPitch, ScreenPoint{0.0f, 0.0f});
}

// The failure is stored as a tick in the span's range so that a rewind can undo it like the
// others. Its type lies outside is_tick, so it causes neither flash nor recoil.
void tap_fail(TapSpanList* list, int32_t index, SongPosition now) {
  const TapSpan& s = list->spans[index];
  tap_append(list, index, now, now.rows, kTickShort);
  if (!list->owner) return;
  const int32_t lanes = g_chart.lane_count > 0 ? g_chart.lane_count : 1;
  // Lanes are spread evenly with a margin at both sides: lane 2 of 5 lands at 3 / 6 = 0.5.
  const ScreenPoint at = {float(s.lane + 1) / float(lanes + 1), play_row_to_unit(0.0f)};
  play_add_hit_marker(&list->owner->markers, at, now.rows, s.lane, kMarkerMiss);
}

// Takes back the span's ticks after `rows` and lets it run again.
void tap_revert_span(TapSpanList* list, int32_t index, float rows, float window) {
  TapSpan& s = list->spans[index];
  TapTick* pool = tap_pool(list, index);
  while (s.tick_end > s.tick_begin && pool[s.tick_end - 1].event.time > rows) tap_undo(list, &pool[--s.tick_end]);
  s.state = kTapActive;
  // Presses are recounted from the ticks that remain, and waiting credit is dropped, since no
  // record tells when it was earned.
  s.presses = span_ticks(s);
  s.credit = 0;
  // Before its opening window the span has not begun, so it gives up its remaining ticks too; the
  // forward update assigns it a new range when it opens again.
  if (s.start - rows > window) {
    s.state = kTapIdle;
    while (s.tick_end > s.tick_begin) tap_undo(list, &pool[--s.tick_end]);
  }
  list->pool_count[index & 1] = s.tick_end;
}

}  // namespace

// Rounds down: 9 rows at a rate of 0.5 ask for 4 ticks. A span too short to reach 1 asks for none
// and cannot fail.
int32_t play_tap_span_required(const TapSpan& span, int32_t difficulty) {
  return int32_t(std::floor((span.end - span.start) * kSpanTickRates[std::clamp(difficulty, 0, kDifficulties - 1)]));
}

TapSpanList* play_start_tap_span_list(PlayerLevel* level) {
  auto* list = static_cast<TapSpanList*>(arena_alloc(sizeof(TapSpanList), 16));
  list->spans = nullptr;
  list->count = 0;
  list->owner = level;
  // Spans and count must be set before this call, because the reset walks them.
  play_reset_tap_span_list(list);
  list->saved_pool_count[0] = list->saved_pool_count[1] = 0;
  return list;
}

// Keeps the caller's array rather than a copy, so it must outlive the list, and the reset
// overwrites its running state. A null array or a count of zero or less leaves the list empty.
void play_attach_tap_spans(PlayerLevel* level, TapSpan* spans, int32_t count) {
  if (!level || !level->tap_spans) return;
  level->tap_spans->spans = count > 0 ? spans : nullptr;
  level->tap_spans->count = spans ? std::max(count, 0) : 0;
  play_reset_tap_span_list(level->tap_spans);
}

// Ticks are forgotten here without being undone in the score.
void play_reset_tap_span_list(TapSpanList* list) {
  list->pool_count[0] = list->pool_count[1] = 0;
  list->flash_index = -1;
  list->flash_angle = list->flash_offset = 0.0f;
  list->in_span = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    TapSpan& s = list->spans[i];
    s.state = kTapIdle;
    s.tick_begin = s.tick_end = s.saved_tick_end = 0;
    s.saved_state = kTapIdle;
    s.presses = s.credit = 0;
  }
}

bool play_update_tap_span_list(TapSpanList* list, SongPosition now, float lane_position, int32_t target, bool press,
                               bool went_back) {
  const float rows = now.rows;
  const float w = tap_window_rows();
  const float lead = kLeadSeconds * tap_rows_per_second();
  // The ship counts as being in the lane it is heading for: at 1.3 steering to 2 it is in lane 2,
  // at 1.7 steering to 1 it is in lane 1.
  const int32_t L = lane_position < float(target) ? int32_t(std::ceil(lane_position)) : int32_t(lane_position);
  bool in_span = false;
  for (int32_t i = 0; i < list->count; ++i) {
    TapSpan& s = list->spans[i];
    if (went_back) {
      // A span long over is left alone, unless its failure tick came after
      // rows: reopened, it fails again at the same time going forward.
      const bool later_tick = s.tick_end > s.tick_begin && tap_pool(list, i)[s.tick_end - 1].event.time > rows;
      if (s.state == kTapIdle || (s.end + w < rows && !later_tick)) continue;
      tap_revert_span(list, i, rows, w);
      continue;
    }
    const float d = s.start - rows;
    if (s.state == kTapDone) {
      if (rows <= s.end + lead + w && L == s.lane) in_span = true;
      continue;
    }
    if (d >= w) {
      if (d <= lead + w && L == s.lane) in_span = true;
      continue;
    }
    if (s.state == kTapIdle) {
      s.state = kTapActive;
      s.presses = s.credit = 0;
      // The range starts at the pool's current top, which keeps it contiguous with the ticks
      // before it.
      s.tick_begin = s.tick_end = list->pool_count[i & 1];
    }
    in_span = in_span || L == s.lane;
    if (s.end + w < rows) {
      if (span_ticks(s) < play_tap_span_required(s, g_play.difficulty)) tap_fail(list, i, now);
      s.state = kTapDone;
      in_span = true;
      continue;
    }
    // A press may arrive up to one window before the start and then waits as credit. Clearing it
    // lets one press feed only one span, and the caller gets back whatever is left unused.
    if (press && L == s.lane) {
      s.credit = std::min(s.credit + 1, kMaxCredit);
      ++s.presses;
      press = false;
    }
    if (rows >= s.start && s.credit > 0) {
      const float n = float(span_ticks(s));
      // Caps the ticks at the span's rounded length in rows and paces them at one per row. With
      // start 100 and end 104, the first tick needs rows above 100, the second above 101, and a
      // fifth is never given.
      if (n < std::nearbyint(s.end - s.start) && n < rows - s.start) {
        tap_score_tick(list, i, now);
        --s.credit;
      }
    }
  }
  list->in_span = in_span ? 1 : 0;
  return press;
}

void play_skip_tap_spans(TapSpanList* list, float rows) {
  // Every due span, not only the leading run: ends need not be ordered.
  for (int32_t i = 0; i < list->count; ++i) {
    TapSpan& s = list->spans[i];
    if (s.state == kTapDone || s.end > rows) continue;
    if (s.state == kTapIdle) s.tick_begin = s.tick_end = list->pool_count[i & 1];
    s.state = kTapDone;
    if (s.tick_end >= kTapPoolTicks) continue;
    TapTick& t = tap_pool(list, i)[s.tick_end++];
    // Timed at the span's end, so a later rewind to before that row removes it by the usual time
    // test.
    t.event = ScoredEvent{s.end, {0, 1, 0}, kTickReached};
    t.lane = uint8_t(s.lane);
    t.skipped = 1;
    list->pool_count[i & 1] = s.tick_end;
  }
}

// Stores counts, states and range ends only; the ticks are not copied, and neither saving nor
// restoring touches the score.
void play_save_tap_span_list(TapSpanList* list) {
  list->saved_pool_count[0] = list->pool_count[0];
  list->saved_pool_count[1] = list->pool_count[1];
  for (int32_t i = 0; i < list->count; ++i) {
    list->spans[i].saved_state = list->spans[i].state;
    list->spans[i].saved_tick_end = list->spans[i].tick_end;
  }
}

void play_restore_tap_span_list(TapSpanList* list) {
  list->pool_count[0] = list->saved_pool_count[0];
  list->pool_count[1] = list->saved_pool_count[1];
  for (int32_t i = 0; i < list->count; ++i) {
    list->spans[i].state = list->spans[i].saved_state;
    list->spans[i].tick_end = list->spans[i].saved_tick_end;
  }
}

float play_latest_span_tick(const TapSpanList* list, float rows) {
  float latest = kNoTime;
  for (int32_t p = 0; p < 2; ++p) {
    // Searches down from the top and stops at the first match, which relies on tick times rising
    // within a pool. Failure ticks and ticks later than rows are passed over.
    for (int32_t k = list->pool_count[p] - 1; k >= 0; --k) {
      const ScoredEvent& e = list->pools[p][k].event;
      if (is_tick(e.type) && e.time <= rows) {
        latest = std::max(latest, e.time);
        break;
      }
    }
  }
  return latest;
}

float play_tap_age_seconds(const TapSpanList* list, float rows, float rows_per_second) {
  const float latest = play_latest_span_tick(list, rows);
  if (latest <= kNoTime || !(rows_per_second > 0.0f)) return kNoTime;
  return (rows - latest) / rows_per_second;
}

int32_t play_update_tap_flash(TapSpanList* list, float rows, float rows_per_second) {
  int32_t best = -1;
  float best_time = kNoTime;
  for (int32_t p = 0; p < 2; ++p) {
    // Only the top entry of each pool is a candidate, so a failure tick on top hides the ticks
    // below it.
    const int32_t k = list->pool_count[p] - 1;
    if (k < 0) continue;
    const ScoredEvent& e = list->pools[p][k].event;
    if (is_tick(e.type) && e.time > best_time) {
      best_time = e.time;
      best = p * kTapPoolTicks + k;
    }
  }
  if (best < 0 || rows_per_second <= 0.0f) return -1;
  const float age = (rows - best_time) / rows_per_second;
  if (age < 0.0f || age >= kTapFlashSeconds) return -1;
  // Drawing random values only when the tick changes keeps the angle and offset steady while one
  // flash lasts. The angle falls between minus pi and pi, the offset within half a lane either
  // way.
  if (best != list->flash_index) {
    list->flash_index = best;
    list->flash_angle = float(rand_next(&g_rand_state)) * 0x1p-32f * 2.0f * kMathPi - kMathPi;
    list->flash_offset = float(rand_next(&g_rand_state)) * 0x1p-32f - 0.5f;
  }
  // The grey level climbs with age: 0.075 s into the 0.15 s flash, f is 0.5 and the result is 127.
  const float f = 1.0f - age / kTapFlashSeconds;
  return int32_t((1.0f - f) * 255.0f);
}

void play_draw_tap_spans(TapSpanList* list, int32_t player, float rows, float rows_per_second) {
  // Runs before the layer check, so the flash state and the global generator advance even when
  // nothing can be drawn.
  const int32_t grey = play_update_tap_flash(list, rows, rows_per_second);
  if (grey < 0 || !g_gfx_layers) return;
  // Undoes the packing of flash_index: 1029 is tick 5 of pool 1. A grey of 0 or more guarantees
  // that the index is set.
  const TapTick& tick = list->pools[list->flash_index / kTapPoolTicks][list->flash_index % kTapPoolTicks];
  const float lane = float(tick.lane) + list->flash_offset;
  const Vec4 at = play_row_lane_to_screen(player, 0.0f, 0.0f, lane, lane);
  const uint32_t g = uint32_t(grey);
  // The grey fills all four bytes of the colour, so 127 becomes 0x7F7F7F7F.
  fx_push_sprite_record(g | g << 8 | g << 16 | g << 24, cam_track_point_to_world(Vec4{at.x, at.y, 0.0f, 1.0f}),
                        kFlashSpriteSize,
                        &g_gfx_layers[kFlashDrawLayer], kFlashSpriteLow, kFlashSpriteHigh, std::sin(list->flash_angle),
                        std::cos(list->flash_angle), 0.0f);
}

void play_reset_tap_spans(PlayerLevel* level) {
  if (level->tap_spans) play_reset_tap_span_list(level->tap_spans);
}

bool play_update_tap_spans(PlayerLevel* level, float rows, float lane_position, int32_t lane, bool press,
                           bool went_back) {
  if (!level->tap_spans) return press;
  SongPosition now = g_play.clock.now;
  // The caller's rows replace the clock's own in the copy, so ticks are stamped with the same time
  // the spans are tested against.
  now.rows = rows;
  return play_update_tap_span_list(level->tap_spans, now, lane_position, lane, press, went_back);
}

bool play_tap_span_active(const PlayerLevel* level) { return level->tap_spans && level->tap_spans->in_span; }

void play_save_tap_spans(PlayerLevel* level) {
  if (level->tap_spans) play_save_tap_span_list(level->tap_spans);
}

void play_restore_tap_spans(PlayerLevel* level) {
  if (level->tap_spans) play_restore_tap_span_list(level->tap_spans);
}

void play_skip_tap_spans_to(PlayerLevel* level, float rows) {
  if (level->tap_spans) play_skip_tap_spans(level->tap_spans, rows);
}

float play_level_latest_tick(const PlayerLevel* level) {
  return level->tap_spans ? play_latest_span_tick(level->tap_spans, g_play.clock.now.rows) : kNoTime;
}
