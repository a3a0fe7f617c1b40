#include "play/planner/route.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "data_tables/play/planner_tables.h"
#include "play/notes/note_groups.h"

namespace {

const PlannerKindRule& route_rule(uint32_t kind) {
  return kPlannerKindRules[kind < uint32_t(kPlannerKinds) ? kind : 0];
}
int32_t route_block_rows(const PlanChart& chart, const PlannerKindRule& rule) {
  return chart.path_stage ? rule.block_rows_path : rule.block_rows;
}
uint32_t route_all_lanes(const PlanChart& chart) { return (1u << std::clamp(chart.lanes, 1, 5)) - 1u; }

// The lanes a slot marks taken: a mask's lanes, a held lane's bit.
uint32_t route_slot_lanes(uint32_t rule, uint32_t field) {
  if (rule == kPlanRuleMask) return field & 31u;
  if (rule == kPlanRuleHeld) return field < 5 ? 1u << field : 0u;
  return 0;
}

// The lane a row's slot A names by its kind (kPlanNoLane none), and for how
// many rows after it.
uint8_t route_slot_a_lane(const PlanChart& chart, ChartWord w, int32_t* hold_rows) {
  const uint32_t kind = chart_slot_a_kind(w), field = chart_slot_a_lanes(w);
  const PlannerKindRule& rule = route_rule(kind);
  *hold_rows = route_block_rows(chart, rule);
  if (rule.rule == kPlanRuleTarget) return field < uint32_t(chart.lanes) ? uint8_t(field) : kPlanNoLane;
  if (rule.rule == kPlanRuleMask) {
    const uint32_t open = route_all_lanes(chart) & ~field;
    if (open && !(open & (open - 1))) return uint8_t(__builtin_ctz(open));
  }
  return kPlanNoLane;
}

constexpr int32_t kMissCost = 1000;        // a taken lane or a named lane not met
constexpr int32_t kApproachRows = 4;       // a route moves toward a named lane this close
// A lane change takes half a row: the ship, steered hard, crosses two lanes
// between rows, passing a taken lane before its item arrives.
constexpr int32_t kLanesPerRow = 2;
// Of equally good moves: stay, then to the right, then to the left, the
// nearer first.
const int32_t kTurnOrder[2 * kLanesPerRow + 1] = {0, 1, -1, 2, -2};

}  // namespace

void plan_lane_occupancy(const PlanChart& chart, uint8_t* taken) {
  const int32_t rows = std::max(chart.rows, 0);
  std::fill(taken, taken + rows, uint8_t(0));
  const uint32_t all = route_all_lanes(chart);
  for (int32_t j = 0; j < rows; ++j) {
    const ChartWord w = chart.words[j];
    // Slot kinds with their lanes: a slot read `offset` rows ahead marks from
    // that many rows before it to its block rows after it.
    const uint32_t kinds[2] = {chart_slot_a_kind(w), chart_slot_b_kind(w)};
    const uint32_t fields[2] = {chart_slot_a_lanes(w), chart_slot_b_lanes(w)};
    for (int s = 0; s < 2; ++s) {
      const PlannerKindRule& rule = route_rule(kinds[s]);
      const uint32_t lanes = route_slot_lanes(rule.rule, fields[s]) & all;
      if (!lanes) continue;
      const int32_t first = std::max(0, j - int32_t(rule.offset));
      const int32_t last = std::min(rows - 1, j + route_block_rows(chart, rule));
      for (int32_t r = first; r <= last; ++r) taken[r] = uint8_t(taken[r] | lanes);
    }
  }
  // The sliding runs: a ship in lane k meets a run where k's own byte is marked.
  const LaneBlockTable* b = chart.blocks;
  if (!b) return;
  const int32_t block_rows = std::min(rows, b->rows);
  for (int32_t k = 0; k < std::min(chart.lanes, 5); ++k) {
    if (!b->lanes[k]) continue;
    for (int32_t j = 0; j < block_rows; ++j)
      if (b->lanes[k][j * 5 + k] != kPlanNoLane) taken[j] = uint8_t(taken[j] | 1u << k);
  }
}

void plan_named_lanes(const PlanChart& chart, uint8_t* named) {
  const int32_t rows = std::max(chart.rows, 0);
  std::fill(named, named + rows, kPlanNoLane);
  for (int32_t j = 0; j < rows; ++j) {
    const ChartWord w = chart.words[j];
    int32_t hold = 0;
    const uint8_t slot_lane = route_slot_a_lane(chart, w, &hold);
    if (slot_lane != kPlanNoLane)
      for (int32_t r = j; r <= std::min(rows - 1, j + hold); ++r) named[r] = slot_lane;
    // A note, span or section (a run ridden in its lane) names its lane on
    // its own row.
    const uint32_t cls = chart_event_class(w);
    if (cls != kChartEventNone) {
      const uint32_t lane = chart_event_param(w);
      named[j] = uint8_t(std::min<uint32_t>(lane, uint32_t(std::max(chart.lanes, 1) - 1)));
    }
    const LaneBlockTable* b = chart.blocks;
    if (b && b->free_lane && j < b->rows && b->free_lane[j] < uint8_t(chart.lanes)) named[j] = b->free_lane[j];
  }
}

void plan_build_lanes(const PlanChart& chart, const uint8_t* taken, const uint8_t* named, uint8_t* route) {
  const int32_t rows = std::max(chart.rows, 0);
  const int32_t lanes = std::clamp(chart.lanes, 1, 5);
  if (rows == 0) {
    std::fill(route, route + kPlanTailRows, uint8_t(0));
    return;
  }
  uint8_t* const mark = g_arena_top;
  // cost[r * 5 + k]: the fewest misses and moves from row r in lane k to the end.
  int32_t* cost = static_cast<int32_t*>(arena_alloc(sizeof(int32_t) * size_t(rows) * 5, 16));
  // next_named[r]: the first row at or after r that names a lane (rows: none).
  int32_t* next_named = static_cast<int32_t*>(arena_alloc(sizeof(int32_t) * size_t(rows + 1), 16));
  next_named[rows] = rows;
  for (int32_t r = rows - 1; r >= 0; --r) next_named[r] = named[r] != kPlanNoLane ? r : next_named[r + 1];
  const auto penalty = [&](int32_t r, int32_t k) {
    return ((taken[r] >> k & 1u) ? kMissCost : 0) + (named[r] != kPlanNoLane && named[r] != k ? kMissCost : 0);
  };
  for (int32_t r = rows - 1; r >= 0; --r)
    for (int32_t k = 0; k < lanes; ++k) {
      int32_t best = 0;
      if (r + 1 < rows) {
        best = 1 << 30;
        for (int32_t d = -kLanesPerRow; d <= kLanesPerRow; ++d) {
          const int32_t n = k + d;
          if (n < 0 || n >= lanes) continue;
          best = std::min(best, cost[(r + 1) * 5 + n] + std::abs(d));
        }
      }
      cost[r * 5 + k] = penalty(r, k) + best;
    }
  // Start where the cheapest route starts, nearest the first named lane.
  const int32_t first_target = next_named[0] < rows ? named[next_named[0]] : 0;
  int32_t lane = 0;
  for (int32_t k = 0; k < lanes; ++k) {
    const int32_t c = cost[k], b = cost[lane];
    if (c < b || (c == b && std::abs(k - first_target) < std::abs(lane - first_target))) lane = k;
  }
  route[0] = uint8_t(lane);
  for (int32_t r = 0; r + 1 < rows; ++r) {
    // Of the equally cheap next lanes: toward a named lane that is near,
    // else stay, else escape right, else left.
    const int32_t t = next_named[r + 1];
    const int32_t toward = t < rows && t - r <= kApproachRows && named[t] != lane ? (named[t] > lane ? 1 : -1) : 0;
    int32_t best_lane = -1, best_cost = 1 << 30;
    const auto consider = [&](int32_t d) {
      const int32_t n = lane + d;
      if (n < 0 || n >= lanes) return;
      const int32_t c = cost[(r + 1) * 5 + n] + std::abs(d);
      if (c < best_cost) best_cost = c, best_lane = n;
    };
    if (toward) consider(toward);
    for (int32_t d : kTurnOrder) consider(d);
    lane = best_lane;
    route[r + 1] = uint8_t(lane);
  }
  std::fill(route + rows, route + rows + kPlanTailRows, route[rows - 1]);
  g_arena_top = mark;
}

int32_t plan_lane_at(const uint8_t* route, int32_t size, float t) {
  if (!route || size <= 0) return 0;
  if (!std::isfinite(t)) return route[0];
  const float index = std::floor(t + 0.2f);
  if (index < 0.0f) return route[0];
  if (index >= float(size)) return route[size - 1];
  return route[int32_t(index)];
}

uint32_t plan_free_lanes_from(const PlanChart& chart, const uint8_t* taken, int32_t lane, int32_t row) {
  const uint32_t all = route_all_lanes(chart);
  const int32_t rows = std::max(chart.rows, 0);
  const uint32_t watch = (lane >= 0 && lane < 5 ? 1u << lane : 0u) | (lane + 1 >= 0 && lane + 1 < 5 ? 1u << (lane + 1) : 0u);
  for (int32_t r = std::max(row, 0); r < rows; ++r) {
    const ChartWord w = chart.words[r];
    const uint32_t kind = chart_slot_a_kind(w);
    if (route_rule(kind).rule == kPlanRuleTarget && chart_slot_a_lanes(w) < uint32_t(chart.lanes))
      return (1u << chart_slot_a_lanes(w)) << 16 | uint32_t(r);
    if (taken[r] & watch & all) return (all & ~taken[r]) << 16 | uint32_t(r);
  }
  return all << 16 | uint32_t(std::min(rows, 0xffff));
}
