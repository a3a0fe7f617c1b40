// The tutorial coach's set-up: the lane path planned once from the chart,
// the four models and the reset of the coach and the first player's level.
#include "frontend/hud/coach.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data_tables/play/song_tables.h"
#include "data_tables/render/model_row.h"
#include "play/items/pickups.h"
#include "play/level/player_level.h"

// Turns the chart into one advice byte per row before play and puts the coach into its starting
// state. hud_plan_tutorial_path walks the chart events in row order and asks hud_path_search how
// to get from the current lane to an event's lane; hud_path_fallback is tried when that search
// fails. Each plan hands its lane and limit to the next search, so rows must be planned front to
// back. hud_setup_tutorial runs the planner, stores the pointers and ends with the reset, which
// can run again on its own because it leaves the path, models and release leads alone.
const uint32_t kCoachModelNames[4] = {0x3CC34DBAu, 0x5B1E89C7u, 0x744DCD2Du, 0x532D94C1u};

namespace {

constexpr int32_t kCoachPathStep = 3;
constexpr int32_t kCoachPathMargin = 4;
constexpr int32_t kCoachPathGap = 4;
constexpr int32_t kCoachMaxLanes = 5;
constexpr uint32_t kCoachLoadMask = 2;

// Rows outside the chart, or a chart without words, read as empty, so a search may look past
// either end. The lane count is held to 1..5, which keeps lane indices inside the five entries of
// first[].
struct CoachChartView {
  const Chart& chart;
  int32_t lanes() const { return std::clamp(chart.lane_count, 1, kCoachMaxLanes); }
  uint32_t mask(int32_t row) const {
    if (row < 0 || row >= chart.row_count || !chart.words) return 0;
    return chart_slot_a_lanes(chart.words[row]);
  }
  // The lane bound keeps the shift below the 32 bits of the mask.
  bool occupied(int32_t lane, int32_t row) const { return lane >= 0 && lane < 32 && (mask(row) >> lane & 1u); }
};

// A negative lane marks failure; callers test it before they use the other fields.
constexpr CoachPlan kCoachNoPlan = {-1, 0, 0, 0};

CoachPlan coach_plan(int32_t lane, int32_t end, int32_t limit, bool direct) {
  return {lane, end, limit, uint8_t(direct)};
}

// Occupied lanes next to `lane` in direction `dir` before a free one; -1
// when the walk leaves the lanes first.
int32_t coach_lanes_to_free(const CoachChartView& v, int32_t lane, int32_t dir, int32_t row) {
  for (int32_t k = 1;; ++k) {
    const int32_t l = lane + dir * k;
    if (l < 0 || l >= v.lanes()) return -1;
    if (!v.occupied(l, row)) return k;
  }
}

// True when the lower side of `lane` reaches a free lane (or the upper walk
// passes the top) before the upper side does.
bool coach_lower_frees_first(const CoachChartView& v, int32_t lane, int32_t row) {
  // Ties go to the lower side because it is tested first. With five lanes, lane 2, and lanes 1 and
  // 3 occupied, the second step finds lane 0 free and answers true without looking at lane 4.
  const int32_t top = v.lanes() - 1;
  for (int32_t k = 1; k <= top + 1; ++k) {
    const int32_t low = lane - k, high = lane + k;
    if (low >= 0 && !v.occupied(low, row)) return true;
    if (high > top) return true;
    if (!v.occupied(high, row)) return false;
    if (low < 0) return false;
  }
  return false;
}

}  // namespace

// Returns the lane to take, the last row to hold it and the limit the next search starts from.
// With a target elsewhere it steps one lane per recursion; with the target reached it walks
// forward and dodges notes. Each nested call adds 1 to depth, which bounds the recursion when
// dodges lead back and forth.
CoachPlan hud_path_search(const Chart& chart, int32_t from, int32_t start, int32_t lane, int32_t end, int32_t target,
                          int32_t limit, int32_t step, int32_t margin, int32_t depth) {
  const CoachChartView v{chart};
  const int32_t lanes = v.lanes();
  if (depth > kCoachSearchDepth || lane < 0 || lane >= lanes) return kCoachNoPlan;
  const int32_t dir = target > lane ? 1 : target < lane ? -1 : 0;
  int32_t first[kCoachMaxLanes];
  std::fill(first, first + kCoachMaxLanes, -1);
  auto note_firsts = [&](int32_t row) {
    for (int32_t l = 0; l < lanes; ++l)
      if (first[l] < 0 && v.occupied(l, row)) first[l] = row;
  };
  const int32_t scan_end = std::min(limit, end);
  // The lane must be empty from margin rows before `from` up to the limit. With from 10, margin 4,
  // limit 13 and a later end, rows 6 to 12 are tested.
  for (int32_t j = std::max(0, from - margin); j < scan_end; ++j) {
    if (v.occupied(lane, j)) return kCoachNoPlan;
    if (j >= start - margin) note_firsts(j);
  }
  const int32_t q = std::max(start, limit);
  if (dir != 0) {
    // Each lane crossed costs step rows. From start 0, limit 1 and step 3 with a target two lanes
    // up, the neighbour is tried with start 1 and limit 4, then the target with start 4 and limit
    // 7. The innermost success is passed back unchanged.
    const CoachPlan inner = hud_path_search(chart, from, q, lane + dir, end, target, q + step, step, margin, depth + 1);
    if (inner.lane >= 0) return inner;
    if (v.occupied(lane, start)) return kCoachNoPlan;
    // The way over is blocked: hold this lane only up to the start row, so that the planner
    // searches again from the next one.
    return coach_plan(lane, start, limit, false);
  }
  const int32_t top = lanes - 1;
  for (int32_t i = q; i <= end; ++i) {
    note_firsts(i);
    if (v.occupied(lane, i)) {
      // Dodge: a neighbour whose notes start near here is no way out.
      const int32_t lo = i - 4, hi = q + 2 * step;
      // With i 20, q 10 and step 3 both bounds are 16, so only a first note exactly at row 16
      // closes the neighbour. Once i is more than 2 * step + 4 rows past q the range is empty and
      // both sides are open.
      auto clear = [&](int32_t l) { return first[l] < lo || first[l] > hi; };
      const bool down = lane >= 1 && clear(lane - 1);
      const bool up = lane < top && clear(lane + 1);
      bool down_first = down && !up;
      if (down && up) {
        const bool above = v.occupied(lane + 1, i), below = v.occupied(lane - 1, i);
        // Down goes first when only the upper neighbour is occupied at this row, or when both are
        // and the lower side frees first. Otherwise up is preferred.
        down_first = (above && !below) || (above && below && coach_lower_frees_first(v, lane, i));
      }
      const int32_t order[2] = {down_first ? -1 : 1, down_first ? 1 : -1};
      for (const int32_t d : order) {
        if ((d < 0 && !down) || (d > 0 && !up)) continue;
        const CoachPlan inner = hud_path_search(chart, from, start, lane, i, lane + d, q, step, 4, depth + 1);
        // A plan that still names this lane means the neighbour could not be entered, so the other
        // side gets its turn.
        if (inner.lane < 0 || inner.lane == lane) continue;
        if (!inner.direct) {
          const CoachPlan next = hud_path_search(chart, from, inner.limit, inner.lane, end, inner.lane, inner.limit,
                                                 step, margin, depth + 1);
          if (next.lane >= 0 && next.lane != inner.lane) return next;
        }
        return inner;
      }
      if (i == q) return kCoachNoPlan;
      // No way out now: stay while there is time to move later.
      const int32_t d = coach_lanes_to_free(v, lane, -1, i), u = coach_lanes_to_free(v, lane, 1, i);
      // Each lane to cross needs step + 1 rows after the limit. With limit 10 and step 3, a free
      // lane one away allows waiting if the note is at row 14 or later, two away at row 18 or
      // later.
      if ((d > 0 && i >= d * (step + 1) + limit) || (u > 0 && i >= u * (step + 1) + limit))
        return coach_plan(lane, q, limit, false);
      return kCoachNoPlan;
    }
    if (lanes < 2) continue;
    // An edge lane has one neighbour; once that has shown a note, staying is advised until 4 rows
    // past it. A first note at row 12 gives end 16, which may lie beyond `end`.
    if (lane == top && first[top - 1] >= 0) {
      const int32_t f = first[top - 1];
      return coach_plan(lane, kCoachPathGap + f, std::max(limit, kCoachPathGap + f), true);
    }
    if (lane == 0 && first[1] >= 0) {
      const int32_t f = first[1];
      return coach_plan(lane, kCoachPathGap + f, std::max(limit, kCoachPathGap + f), true);
    }
    // Both neighbours start within 7 rows of each other, so neither is a better place. First notes
    // at 20 and 26 give end 24 and a limit of at least 25.
    if (lane > 0 && lane < top && first[lane - 1] >= 0 && first[lane + 1] >= 0 &&
        std::abs(first[lane - 1] - first[lane + 1]) < 2 * kCoachPathGap) {
      const int32_t e = kCoachPathGap + std::min(first[lane - 1], first[lane + 1]);
      return coach_plan(lane, e, std::max(limit, e + 1), true);
    }
  }
  return coach_plan(lane, end, limit, false);
}

// Drops the event's lane as the goal and first asks for a plan that stays put. Unless that one is
// direct, it searches again from the previous event's row and lane towards the lane just found,
// and prefers the result if it names a different lane. The answer can still be a failure.
CoachPlan hud_path_fallback(const Chart& chart, int32_t lane, int32_t from, int32_t limit, int32_t previous_from,
                            int32_t previous_lane, int32_t up_to) {
  const CoachPlan first =
      hud_path_search(chart, from, from, lane, up_to, lane, limit, kCoachPathStep, kCoachPathMargin);
  if (first.lane >= 0 && first.direct) return first;
  const int32_t toward = first.lane >= 0 ? first.lane : lane;
  const CoachPlan again = hud_path_search(chart, previous_from, previous_from, previous_lane, up_to, toward, limit,
                                          kCoachPathStep, kCoachPathMargin);
  if (again.lane >= 0 && again.lane != first.lane) return again;
  return first;
}

// Needs room for row_count bytes in path. The low four bits hold the advised lane, the high four a
// second accepted lane or 15 for none. Rows no plan covers keep kCoachPathEnd.
void hud_plan_tutorial_path(const Chart& chart, uint8_t* path) {
  const int32_t rows = chart.words ? std::max(chart.row_count, 0) : 0;
  if (!path || rows == 0) return;
  std::memset(path, kCoachPathEnd, size_t(rows));
  const int32_t lanes = std::clamp(chart.lane_count, 1, kCoachMaxLanes);
  int32_t b = lanes / 2, r = 0, limit = 1, committed = 0, previous_row = -1, previous_lane = b;
  for (int32_t i = 0; i < rows; ++i) {
    const ChartWord word = chart.words[i];
    if (((word >> 18) & 63u) == 0) continue;
    const uint32_t kind = chart_event_class(word);
    const int32_t event_lane = int32_t(chart_event_param(word));
    if (kind == 3 || kind == 4) {
      path[i] = uint8_t(0xF0 + event_lane);
      r = i + 1;
      continue;
    }
    const int32_t target = std::min(event_lane, lanes - 1);
    // A plan may run past this event; later events it already covers then skip the loop.
    while (r <= i) {
      CoachPlan plan =
          hud_path_search(chart, r, r, b, i, target, limit, kCoachPathStep, kCoachPathMargin);
      if (plan.lane < 0) plan = hud_path_fallback(chart, b, r, limit, previous_row + 1, previous_lane, i);
      if (plan.lane < 0) {
        // No plan reaches this event: no advice up to it.
        r = i + 1;
        break;
      }
      // Every pass writes at least its first row, so the walk always ends.
      const int32_t last = std::min(std::max(plan.end, r), rows - 1);
      // Only the first row after an event accepts the lane being left as well. With committed 5, b
      // 2 and a plan for lane 3, row 5 gets 0x23 and row 6 gets 0xF3.
      for (int32_t row = r; row <= last; ++row)
        path[row] = uint8_t(row <= committed ? plan.lane | b << 4 : plan.lane | 0xF0);
      limit = plan.limit;
      r = last + 1;
      b = plan.lane;
    }
    committed = r;
    previous_row = i;
    previous_lane = target;
  }
}

// The coach keeps the path and model pointers it is given, so that memory must outlive it. The
// release leads are set here because the reset does not restore them.
void hud_setup_tutorial(TutorialCoach* coach, const Chart* chart, uint8_t* path, const uint8_t* const models[4],
                        float rows_per_second, float row_span, PlayerLevel* level) {
  *coach = TutorialCoach{};
  if (chart && path) {
    hud_plan_tutorial_path(*chart, path);
    coach->lane_path = path;
    coach->lane_path_rows = chart->row_count;
  }
  for (int32_t m = 0; m < 4; ++m) coach->models[m] = models ? models[m] : nullptr;
  // At 8 rows per second this is 84 rows.
  coach->prompts[0].release_lead = rows_per_second * 10.0f + 4.0f;
  coach->prompts[1].release_lead = row_span + 20.0f;
  hud_reset_tutorial(coach, level, 0);
}

void hud_reset_tutorial(TutorialCoach* coach, PlayerLevel* level, uint32_t panel_id) {
  coach->fire_timer = 0.1f;
  coach->last_row = 0.0f;
  coach->rewind_hint_row = kCoachNoRow;
  coach->rewind_hint_shown = coach->rewind_hint_suppressed = 0;
  coach->prompt_state = 0;
  coach->target_count = 0;
  coach->flag = 1;
  if (level) level->level_flags |= 0x3E;  // the features the coach releases start locked
  coach->prompts[0].state = coach->prompts[1].state = 0;
  coach->intro_state = 0;
  coach->guide_window = 0;
  coach->panel_clock = 200.0;
  ui_init_panel(&coach->panel, panel_id, coach->panel_clock);
  coach->failure_snapshot = 0;
  coach->arrow_timer = 0.0f;
  coach->pointer_frames = 0;
  for (CoachMarker& m : coach->markers) m = CoachMarker{};
  coach->pointer = coach->catch_arrow = coach->lane_arrow = coach->highlight = HudSpring3{};
  coach->hud_kind = 0;
  coach->hud_state = kCoachHudIdle;
  coach->hud_spring = HudSpring3{};
  for (CoachStepProgress& s : coach->steps) s = CoachStepProgress{};
  coach->previous_values[0] = coach->previous_values[1] = 0;
}

void hud_mark_tutorial_assets(LoadMaskArrays* masks) {
  if (!masks || !g_global_db.block_count) return;
  AssetRowHandle rows[4];
  uint32_t count = 0;
  for (const uint32_t name : kCoachModelNames)
    if (const AssetRowHandle row = adb_find_linked_model(kCoachModelNamespace, name)) rows[count++] = row;
  if (!count) return;
  uint32_t all_count = 0;
  // The gathered list is used only until its rows are marked; do not keep `all` past the restore.
  const ArenaMark mark = arena_mark();
  AssetRowHandle* all = adb_gather_dependencies(count, rows, &all_count);
  if (all) adb_mark_refs(all_count, all, kCoachLoadMask, masks->table_masks);
  arena_restore(mark);
}
