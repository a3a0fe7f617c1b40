/*
 * Plays a chart by itself, with adjustable mistakes. play_init_planner must run first: from a seed
 * it draws a lane route, a press list and hold windows, each in a perturbed and a clean form. The
 * per-frame queries then look the current row up in one form or the other, as plan_use_perfect
 * decides. Two update functions step the power timer and the rewind state machine, which can
 * switch the plan to the clean form for a while. Every random choice takes words from the
 * planner's one generator, so adding, removing or reordering a draw changes all later ones.
 */
#include "play/planner/planner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/memory/arena.h"
#include "play/items/lane_items.h"
#include "play/scoring/power_windows.h"

LanePlanner g_lane_planner;

namespace {

constexpr float kWordScale = 1.0f / 4294967296.0f;
// Reaches 1.0 as well as 0: the largest words round up to 2^32 when converted to float.
float plan_unit(RandState* rand) { return float(rand_next(rand)) * kWordScale; }
// A sign drawn from a word: late or early.
float plan_sign(RandState* rand) { return (rand_next(rand) & 1u) ? 1.0f : -1.0f; }

template <typename T>
T* plan_alloc(int32_t count) {
  // Gives null for a count of 0 or less, so users must go by their count and not by the pointer.
  // The memory is raw arena space and is not freed piece by piece.
  return count > 0 ? static_cast<T*>(arena_alloc(sizeof(T) * size_t(count), 16)) : nullptr;
}

constexpr float kMinSpacingRows = 0.05f;  // presses in a span never come closer
constexpr float kPowerLookRows = 0.15f;
constexpr int32_t kMaxMultiplier = 20;
// Counted down by 1 per update, unlike the other rewind timers, which run on dt.
constexpr float kRewindStartFrames = 2.0f;
constexpr float kNoClean = -1.0f;
constexpr float kItemLookRows = 4.0f;  // a lane item this many rows past is still met
constexpr int32_t kSpareFuel = 2;      // above it the plan may meet lane items

// The class-2 rows and the row of the span end that follows each.
int32_t span_end_row(const PlanChart& c, int32_t row) {
  // A span that is never closed lasts to the end of the chart.
  for (int32_t r = row + 1; r < c.rows; ++r)
    if (chart_event_class(c.words[r]) == kChartEventSpanEnd) return r;
  return c.rows;
}

}  // namespace

float plan_span_end_at(const PlanChart& c, float t) {
  // Written as a negated comparison so that NaN is rejected along with negative times.
  if (!(t >= 0.0f) || c.rows <= 0) return -1.0f;
  const int32_t row = std::min(int32_t(t), c.rows - 1);
  // Walks back to the nearest span event. For a span from 10 to 14, t = 14 still returns 14,
  // because an end on t's own row does not stop the walk; t = 14.5 and t = 16 both give -1.
  for (int32_t r = row; r >= 0; --r) {
    const uint32_t cls = chart_event_class(c.words[r]);
    if (cls == kChartEventSpanEnd && r < row) return -1.0f;
    if (cls == kChartEventSpanStart) {
      const int32_t end = span_end_row(c, r);
      return float(end) >= t ? float(end) : -1.0f;
    }
  }
  return -1.0f;
}

namespace {

// Presses of one list: stray presses, judged notes (some missed, some off
// time) and taps along held spans, sorted.
PlanTimes plan_build_presses(const PlannerParams& p, const PlanChart& c, float rps, RandState* rand) {
  // The smallest step any span can use, needed to bound the number of presses before allocating.
  const float spacing_min = std::max(std::min(p.press_spacing.lo, p.press_spacing.hi) * rps, kMinSpacingRows);
  const float jitter_rows = (p.span_start_jitter + p.span_end_jitter) * rps;
  // The first pass counts an upper limit, since the arena array cannot grow. A span of 8 rows with
  // a smallest step of 0.5 and no jitter reserves 18 slots and uses at most 17.
  int32_t capacity = std::max(p.stray_presses.lo, p.stray_presses.hi) + 1;
  for (int32_t r = 0; r < c.rows; ++r) {
    const uint32_t cls = chart_event_class(c.words[r]);
    if (cls == kChartEventNote) ++capacity;
    if (cls == kChartEventSpanStart)
      capacity += int32_t((float(span_end_row(c, r) - r) + jitter_rows) / spacing_min) + 2;
  }
  PlanTimes out{plan_alloc<float>(capacity), 0};
  const auto push = [&](float t) {
    if (out.count < capacity) out.times[out.count++] = t;
  };
  const int32_t strays = plan_draw_count(rand, p.stray_presses);
  for (int32_t i = 0; i < strays && c.rows > 0; ++i) push(float(rand_next(rand) % uint32_t(c.rows)));
  // Drawn once per list, so the whole list shares one miss rate, and each note then rolls against
  // it.
  const float miss = plan_draw(rand, p.miss_chance);
  for (int32_t r = 0; r < c.rows; ++r) {
    const ChartWord w = c.words[r];
    const uint32_t cls = chart_event_class(w);
    if (cls == kChartEventNote) {
      // An exempt note skips the miss roll altogether and so takes one word fewer from the
      // generator.
      const bool exempt = p.always_press_flagged && chart_row_flag(w) == kChartFlagPickup;
      const bool missed = !exempt && plan_unit(rand) < miss;
      const float sign = p.late_only ? 1.0f : plan_sign(rand);
      // Drawn even for a missed note, so a miss does not shift the random words of the notes after
      // it.
      const float error = plan_draw(rand, p.timing_error);
      // The error is in seconds. At 8 rows per second, an error of 0.05 moves a press on row 20 to
      // 20.4, or to 19.6 when early.
      if (!missed) push(float(r) + sign * rps * error);
    } else if (cls == kChartEventSpanStart) {
      float t = float(r) + rps * p.span_start_jitter * (2.0f * plan_unit(rand) - 1.0f);
      const float end = float(span_end_row(c, r)) + rps * p.span_end_jitter * (2.0f * plan_unit(rand) - 1.0f);
      while (t <= end && out.count < capacity) {
        push(t);
        // The floor keeps the loop moving forward when the drawn spacing is zero or negative.
        t += std::max(rps * plan_draw(rand, p.press_spacing), kMinSpacingRows);
      }
    }
  }
  // Strays, jitter and errors leave the list out of order, and plan_next_press does a binary
  // search on it.
  std::sort(out.times, out.times + out.count);
  return out;
}

// Runs of class-5 rows become windows in which fire is held.
PlanWindows plan_hold_windows(const PlannerParams& p, const PlanChart& c, float rps, RandState* rand) {
  // Counts the runs first to size the array; a run starts where the row before is of another
  // class.
  int32_t runs = 0;
  for (int32_t r = 0; r < c.rows; ++r)
    if (chart_event_class(c.words[r]) == kChartEventSection && (r == 0 || chart_event_class(c.words[r - 1]) != kChartEventSection))
      ++runs;
  PlanWindows out{plan_alloc<PlanWindow>(runs), 0};
  const float ignore = plan_draw(rand, p.ignore_run_chance);
  for (int32_t r = 0; r < c.rows;) {
    if (chart_event_class(c.words[r]) != kChartEventSection) {
      ++r;
      continue;
    }
    int32_t end = r;
    while (end < c.rows && chart_event_class(c.words[end]) == kChartEventSection) ++end;
    if (plan_unit(rand) >= ignore) {
      const float jitter = rps * p.window_jitter;
      // The end is the row after the run, so rows 4 to 7 give 4 to 8 before jitter. Braced
      // initialisers are evaluated left to right, which fixes the order of the two draws.
      PlanWindow w{float(r) + jitter * (2.0f * plan_unit(rand) - 1.0f), float(end) + jitter * (2.0f * plan_unit(rand) - 1.0f)};
      // Jitter can turn a short run's window inside out; such a window is dropped.
      if (w.start <= w.end && out.count < runs) out.windows[out.count++] = w;
    }
    r = end;
  }
  return out;
}

// The perturbed route: lanes held on too long and wrong-lane runs.
void plan_add_errors(LanePlanner* pl, int32_t rows) {
  const PlannerParams& p = *pl->params;
  const int32_t size = pl->route_size;
  // Errors are written to route but lanes are read from perfect_route, so one extension never
  // spreads the lane of another.
  std::copy(pl->perfect_route, pl->perfect_route + size, pl->route);
  // Drawn ahead of the empty-chart exit, so the lead is set even without rows.
  pl->lead_rows = pl->rows_per_second * plan_draw(&pl->rand, p.lead);
  if (rows <= 0) return;
  const int32_t extensions = plan_draw_count(&pl->rand, p.extension_count);
  for (int32_t i = 0; i < extensions; ++i) {
    const uint32_t w = rand_next(&pl->rand);
    const int32_t row = int32_t(w % uint32_t(rows));
    const bool forward = w & 1u;
    const int32_t length = plan_draw_count(&pl->rand, p.extension_rows);
    const uint8_t lane = pl->perfect_route[row];
    for (int32_t k = 1; k <= length; ++k) {
      // An extension may run past the chart into the tail rows, but not outside the route.
      const int32_t r = forward ? row + k : row - k;
      if (r >= 0 && r < size) pl->route[r] = lane;
    }
  }
  const int32_t wrong = plan_draw_count(&pl->rand, p.wrong_run_count);
  // The clamp keeps the modulo below from dividing by 0. The lane drawn may happen to be the right
  // one.
  const uint32_t lanes = uint32_t(std::clamp(pl->chart.lanes, 1, 5));
  for (int32_t i = 0; i < wrong; ++i) {
    const int32_t row = int32_t(rand_next(&pl->rand) % uint32_t(rows));
    const uint8_t lane = uint8_t(rand_next(&pl->rand) % lanes);
    const int32_t length = plan_draw_count(&pl->rand, p.wrong_run_rows);
    for (int32_t r = row; r < std::min(size, row + length); ++r) pl->route[r] = lane;
  }
}

// The first press time above `after` (count when none).
int32_t plan_next_press(const PlanTimes& list, float after) {
  // Strictly above: a press exactly at the previous frame's time has already fired and must not
  // fire again.
  return int32_t(std::upper_bound(list.times, list.times + list.count, after) - list.times);
}
const PlanWindow* plan_window_at(const PlanWindows& list, float t) {
  for (int32_t i = 0; i < list.count; ++i)
    if (list.windows[i].start <= t && t <= list.windows[i].end) return &list.windows[i];
  return nullptr;
}

void plan_start_rewind(LanePlanner* pl, const PlanFrame& f) {
  PlanRewind& rw = pl->rewind;
  rw.mode = kPlanRewindHeld;
  rw.start = f.now;
  // At 8 rows per second and a length of 1.5 seconds, a rewind begun at row 100 aims for row 88.
  // Near the chart's start the target can be negative.
  rw.target = f.now - pl->rows_per_second * plan_draw(&pl->rand, pl->params->rewind_length);
  rw.timer = kRewindStartFrames;
}

}  // namespace

float plan_draw(RandState* rand, PlanFloatRange range) {
  // Takes one word even when lo equals hi, and also works with the bounds swapped.
  return range.lo + (range.hi - range.lo) * plan_unit(rand);
}

int32_t plan_draw_count(RandState* rand, PlanCountRange range) {
  const int32_t lo = std::min(range.lo, range.hi), hi = std::max(range.lo, range.hi);
  // |hi - lo| + 1 values; the whole 32-bit span takes the word as it is.
  const uint64_t size = uint64_t(int64_t(hi) - int64_t(lo)) + 1u;
  // Both bounds are included. For 2 to 5 the size is 4, so a word of 10 gives 2 + 10 % 4 = 4. The
  // sums are 64-bit because hi - lo can overflow 32 bits.
  return int32_t(int64_t(lo) + int64_t(uint64_t(rand_next(rand)) % size));
}

void play_init_planner(LanePlanner* pl, const PlannerParams* params, const PlanChart& chart, float rows_per_second,
                       uint32_t seed) {
  *pl = LanePlanner{};
  // The params pointer and the chart's words are kept, not copied, so both must outlive the
  // planner.
  pl->params = params;
  pl->chart = chart;
  pl->chart.rows = chart.words ? std::max(chart.rows, 0) : 0;
  pl->chart.lanes = std::clamp(chart.lanes, 1, 5);
  pl->rows_per_second = std::isfinite(rows_per_second) && rows_per_second > 0.0f ? rows_per_second : 1.0f;
  // Uses the corrected speed, and must be set before the chart is handed to the lane functions
  // below.
  pl->chart.lane_change_rows = plan_lane_change_rows(pl->rows_per_second);
  pl->rand = {seed * 1664525u + 1285438434u, seed * 389569705u + 1634122615u, seed * uint32_t(-1354167659) - 82961939u};
  // The clean lists: the exact set with this set's timing when it shares it.
  pl->perfect = kPlannerExactParams;
  if (params->full_rules) {
    pl->perfect.timing_error = params->timing_error;
    pl->perfect.late_only = params->late_only;
    pl->perfect.lead = params->lead;
  }
  const int32_t rows = pl->chart.rows;
  // The tail gives lookups that run ahead by the lead something to read past the last row.
  pl->route_size = rows + kPlanTailRows;
  // At least one byte, so an empty chart still gets a real pointer.
  pl->taken = plan_alloc<uint8_t>(std::max(rows, 1));
  pl->perfect_route = plan_alloc<uint8_t>(pl->route_size);
  pl->route = plan_alloc<uint8_t>(pl->route_size);
  // Marks the arena so that the scratch array can be dropped once the lanes are built. Anything
  // allocated before the reset goes with it, so lasting arrays must be allocated outside this
  // stretch.
  uint8_t* const mark = g_arena_top;
  uint8_t* named = plan_alloc<uint8_t>(std::max(rows, 1));
  plan_lane_occupancy(pl->chart, pl->taken);
  plan_named_lanes(pl->chart, named);
  plan_build_lanes(pl->chart, pl->taken, named, pl->perfect_route);
  g_arena_top = mark;
  plan_add_errors(pl, rows);
  pl->presses = plan_build_presses(*params, pl->chart, pl->rows_per_second, &pl->rand);
  pl->perfect_presses = plan_build_presses(pl->perfect, pl->chart, pl->rows_per_second, &pl->rand);
  pl->windows = plan_hold_windows(*params, pl->chart, pl->rows_per_second, &pl->rand);
  pl->perfect_windows = plan_hold_windows(pl->perfect, pl->chart, pl->rows_per_second, &pl->rand);
  PlanRewind& rw = pl->rewind;
  // The three chances are fixed here for the whole play rather than drawn again at each use.
  rw.chance_per_second = plan_draw(&pl->rand, params->unprovoked_per_second);
  rw.chance_after_failure = plan_draw(&pl->rand, params->rewind_after_failure);
  rw.clean_replay_chance = plan_draw(&pl->rand, params->clean_replay_chance);
  rw.mode = kPlanRewindIdle;
  rw.clean_until = kNoClean;
}

bool plan_use_perfect(const LanePlanner* pl, const PlanFrame& f) {
  if (pl->rewind.clean_until > f.now) return true;
  // The last chance: one fuel left, no rewind to fall back on and no pickup running.
  return pl->params && pl->params->keep_alive && f.rewind_charges == 0 && f.fuel == 1 && !f.pickup_active;
}

int32_t plan_query_lane(const LanePlanner* pl, const PlanFrame& f) {
  if (!pl->params || !pl->route) return 0;
  const bool full = pl->params->full_rules;
  if (plan_use_perfect(pl, f)) return plan_lane_at(pl->perfect_route, pl->route_size, f.now + (full ? pl->lead_rows : 0.0f));
  // With fuel to spare, or while a pickup's effect lasts, the plan meets a
  // pending lane item that just reached the line while the effect lasts or
  // once the presses are all made. An item that may arm a harmful pickup is
  // not sought for its mark: its pickups drain the fuel until the play fails.
  if (full && f.lane_items && (f.fuel > kSpareFuel || f.pickup_active)) {
    // True when no press is left after the current time.
    const bool presses_done = plan_next_press(pl->presses, f.now) >= pl->presses.count;
    const LaneItemList& items = *f.lane_items;
    for (int32_t i = 0; i < items.count; ++i) {
      const LaneItem& item = items.items[i];
      // Relies on items sorted by time. At row 50, pending items from row 46 to 50 qualify.
      if (item.time > f.now) break;
      if (item.state != kLaneItemPending || item.time < f.now - kItemLookRows) continue;
      if (f.pickup_active || presses_done) return item.lane;
    }
  }
  return plan_lane_at(pl->route, pl->route_size, f.now + pl->lead_rows);
}

bool plan_query_fire(const LanePlanner* pl, const PlanFrame& f) {
  // While a pickup's effect lasts the plan holds fire.
  if (!pl->params || (pl->params->full_rules && f.pickup_active)) return false;
  const bool clean = plan_use_perfect(pl, f);
  const PlanTimes& list = clean ? pl->perfect_presses : pl->presses;
  const int32_t i = plan_next_press(list, f.previous);
  // A press fires in the one frame whose range (previous, now] holds it, so frames must follow on
  // without gaps or overlap.
  if (i < list.count && list.times[i] <= f.now) return true;
  if (!plan_window_at(clean ? pl->perfect_windows : pl->windows, f.now)) return false;
  // Held, but let go for the frame before a press so that it fires anew.
  const float step = f.now - f.previous;
  // With previous 9.9 and now 10.0, a press at 10.05 falls within the next step, so fire is
  // released now and pressed again next frame.
  return !(i < list.count && step > 0.0f && list.times[i] <= f.now + step);
}

bool plan_query_power(LanePlanner* pl, const PlanFrame& f) {
  if (!pl->params) return false;
  const PlannerParams& p = *pl->params;
  switch (p.power_mode) {
    case 0:
      // Fires at the top multiplier, or once the remaining charges, used back to back, would reach
      // the end of the chart.
      return f.multiplier == kMaxMultiplier || f.now + float(f.power_charges) * kPowerWindowRows >= float(pl->chart.rows);
    case 1:
      // Uses up one listed row per call and never returns to it, so a true answer should be acted
      // upon.
      if (pl->power_index < std::min(p.power_row_count, kPlannerPowerTimes) &&
          p.power_rows[pl->power_index] <= f.now + kPowerLookRows) {
        ++pl->power_index;
        return true;
      }
      return false;
    case 2:
      // Disarms as it fires; plan_update_power_timer has to arm it again.
      if (pl->power_armed && pl->power_timer <= 0.0f) {
        pl->power_armed = 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

void plan_update_power_timer(LanePlanner* pl, const PlanFrame& f) {
  if (!pl->params || pl->params->power_mode != 2) return;
  if (!pl->power_armed) {
    // Arms only when the last power has run out completely and a charge is left. The countdown
    // starts with the next update.
    if (f.power_level == 0.0f && f.power_charges > 0) {
      pl->power_armed = 1;
      pl->power_timer = plan_draw(&pl->rand, pl->params->power_delay);
    }
  } else {
    pl->power_timer -= f.dt;
  }
}

bool plan_wants_rewind(const LanePlanner* pl, const PlanFrame& f) {
  return !f.menu_idle && pl->rewind.mode == kPlanRewindHeld;
}

void plan_update_rewind_ai(LanePlanner* pl, const PlanFrame& f) {
  if (!pl->params) return;
  PlanRewind& rw = pl->rewind;
  // A bad or negative step becomes 0, so neither the timed chance nor the delay advances.
  const float dt = std::isfinite(f.dt) && f.dt > 0.0f ? f.dt : 0.0f;
  switch (rw.mode) {
    case kPlanRewindIdle:
      if (rw.clean_until >= 0.0f && rw.clean_until <= f.now) rw.clean_until = kNoClean;
      if (f.menu_idle) break;
      // A shown failure rewinds at once without a roll. The unprovoked chance is scaled by dt, so
      // 0.1 per second at 60 updates per second is about 0.0017 per update.
      if (f.failure_shown) {
        plan_start_rewind(pl, f);
      } else if (plan_unit(&pl->rand) < rw.chance_per_second * dt) {
        plan_start_rewind(pl, f);
      } else if (f.failures > pl->last_failures && !(rw.clean_until > f.now) &&
                 plan_unit(&pl->rand) < rw.chance_after_failure) {
        // A failure inside a clean replay is not rewound: the replay already
        // is the best the plan can do, and with free rewinds it would loop.
        const float delay = plan_draw(&pl->rand, pl->params->rewind_reaction);
        if (delay < 1.0f / 65536.0f) {
          plan_start_rewind(pl, f);
        } else {
          rw.mode = kPlanRewindWaiting;
          rw.timer = delay;
        }
      }
      break;
    case kPlanRewindWaiting:
      rw.timer -= dt;
      if (rw.timer <= 0.0f) plan_start_rewind(pl, f);
      break;
    case kPlanRewindHeld:
      // The timer gives the request two updates to take effect before a missing rewinding flag
      // counts as the end.
      if (rw.timer > 0.0f || f.rewinding) {
        if (f.now <= rw.target) {
          rw.mode = kPlanRewindIdle;
          if (plan_unit(&pl->rand) < rw.clean_replay_chance) {
            // The clean replay runs to the end of the hold window or held
            // span it started in: handing back to the perturbed taps inside
            // a span fails it again, and free rewinds would loop there.
            const PlanWindow* w = plan_window_at(pl->windows, rw.start);
            // The latest of the three wins. For a start at 100, a window ending at 108 and a span
            // ending at 104 give 108; outside both, the -1 from plan_span_end_at loses to the
            // start itself.
            rw.clean_until = std::max({w ? w->end : rw.start, plan_span_end_at(pl->chart, rw.start), rw.start});
          }
        }
        rw.timer -= 1.0f;
      } else {
        // The rewind stopped short of its target, so no clean replay is rolled for.
        rw.mode = kPlanRewindIdle;
      }
      break;
    default:
      rw.mode = kPlanRewindIdle;
      break;
  }
  // Updated in every state, so a failure that arrives while waiting, held or in an idle menu does
  // not set off a rewind later.
  pl->last_failures = f.failures;
}

int32_t plan_lane_at_index(const LanePlanner* pl, int32_t row) {
  // Reads the perturbed route without the lead. Returns -1 before initialisation, where
  // plan_query_lane returns 0.
  return pl->route ? plan_lane_at(pl->route, pl->route_size, float(row)) : -1;
}

uint32_t plan_free_lanes(const LanePlanner* pl, int32_t lane, int32_t row) {
  return pl->taken ? plan_free_lanes_from(pl->chart, pl->taken, lane, row) : 0;
}
