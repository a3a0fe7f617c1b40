#include "play/planner/route.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

constexpr int32_t kMissCost = 1000;   // a row in a taken lane, or the named lane not met
constexpr int32_t kApproachRows = 4;  // a route moves toward a named lane this close

// The route search's memo tables: the states of a segment (row, lane, the
// segment's end row and lane, whether its end is free) and the segments
// (their rows and lanes), hashed into buckets and chained in the arena.
constexpr uint32_t kStateBuckets = 2048;
constexpr uint32_t kSegmentBuckets = 64;
constexpr int32_t kStateKeyBytes = 11;
constexpr int32_t kSegmentKeyBytes = 10;

struct StateEntry {
  uint8_t key[kStateKeyBytes];
  uint8_t next_lane;
  int32_t cost;
  int32_t next_row;  // the row the best move reaches
  StateEntry* chain;
};
struct SegmentEntry {
  uint8_t key[kSegmentKeyBytes];
  int32_t cost;
  SegmentEntry* chain;
};

template <int32_t N>
uint32_t memo_hash(const uint8_t (&key)[N]) {
  uint32_t h = 2166136261u;
  for (uint8_t b : key) h = (h ^ b) * 16777619u;
  return h;
}
void put_row(uint8_t* at, int32_t row) { std::memcpy(at, &row, 4); }

struct RouteSearch {
  const PlanChart* chart;
  int32_t rows, lanes;
  PlanMoveLimit limit;
  const uint8_t* named;
  uint8_t* seen;  // seen[k * rows + r]: lanes taken at row r for a ship in lane k
  StateEntry** states;
  SegmentEntry** segments;

  bool taken_for(int32_t ship_lane, int32_t row, int32_t lane) const {
    return seen[size_t(ship_lane) * size_t(rows) + size_t(row)] >> lane & 1u;
  }
  static void state_key(uint8_t (&key)[kStateKeyBytes], int32_t row, int32_t end, int32_t lane, int32_t target, bool free_end) {
    put_row(key, row);
    put_row(key + 4, end);
    key[8] = uint8_t(lane);
    key[9] = uint8_t(target);
    key[10] = free_end;
  }
  StateEntry* find_state(const uint8_t (&key)[kStateKeyBytes]) const {
    for (StateEntry* e = states[memo_hash(key) % kStateBuckets]; e; e = e->chain)
      if (!std::memcmp(e->key, key, kStateKeyBytes)) return e;
    return nullptr;
  }
  StateEntry* add_state(const uint8_t (&key)[kStateKeyBytes]) {
    StateEntry* e = static_cast<StateEntry*>(arena_alloc(sizeof(StateEntry), 8));
    std::memcpy(e->key, key, kStateKeyBytes);
    StateEntry*& head = states[memo_hash(key) % kStateBuckets];
    e->chain = head;
    head = e;
    return e;
  }
  const StateEntry* state(int32_t row, int32_t end, int32_t lane, int32_t target, bool free_end) const {
    uint8_t key[kStateKeyBytes];
    state_key(key, row, end, lane, target, free_end);
    return find_state(key);
  }

  // A move from `lane` at `row` to `to` over the lane-change rows: the rows
  // it ends in a lane taken for the ship, as the ship sees them (lanes
  // crossed between rows are passed before their items arrive).
  int32_t move_penalty(int32_t row, int32_t lane, int32_t to, int32_t steps) const {
    int32_t misses = 0;
    for (int32_t r = row + 1; r <= row + steps; ++r)
      misses += taken_for(lane, r, to) || taken_for(to, r, to);
    return misses * kMissCost;
  }

  // Solves every state of the segment from the rows after `from` to `end`
  // (reaching `target` there unless the end is free): stay where possible,
  // one lane a move, each move over the lane-change rows; toward a near
  // named lane first, and out of a taken lane to the right first unless the
  // right lane is taken at the next row; of equal routes the fewer lanes a
  // row.
  void solve_segment(int32_t from, int32_t end, int32_t target, bool free_end) {
    uint8_t key[kStateKeyBytes];
    for (int32_t r = end; r >= from; --r)
      for (int32_t k = 0; k < lanes; ++k) {
        state_key(key, r, end, k, target, free_end);
        if (find_state(key)) continue;
        int32_t best = 0, best_lane = k, best_row = r;
        if (r == end) {
          best = free_end || k == target ? 0 : kMissCost;
        } else {
          best = 1 << 30;
          const auto consider = [&](int32_t d) {
            const int32_t n = k + d;
            if (n < 0 || n >= lanes) return;
            const int32_t steps = d == 0 ? 1 : limit.rows;
            if (r + steps > end) return;
            const StateEntry* next = state(r + steps, end, n, target, free_end);
            const int32_t c = next->cost + (d == 0 ? (taken_for(k, r + 1, k) ? kMissCost : 0)
                                                   : move_penalty(r, k, n, steps) + std::abs(d));
            if (c < best) best = c, best_lane = n, best_row = r + steps;
          };
          const int32_t toward = !free_end && target != k && end - r <= kApproachRows ? (target > k ? 1 : -1) : 0;
          if (toward) consider(toward);
          consider(0);
          const bool right_first = !(k + 1 < lanes && taken_for(k, std::min(r + 1, rows - 1), k + 1));
          for (int32_t m = 1; m <= limit.lanes; ++m) {
            if (toward) consider(toward * m);
            consider(right_first ? m : -m);
            consider(right_first ? -m : m);
          }
        }
        StateEntry* e = add_state(key);
        e->cost = best;
        e->next_lane = uint8_t(best_lane);
        e->next_row = best_row;
      }
  }

  // The cost of the segment from `lane` at `from`, memoised by segment.
  int32_t segment_cost(int32_t from, int32_t lane, int32_t end, int32_t target, bool free_end) {
    uint8_t key[kSegmentKeyBytes];
    put_row(key, from);
    put_row(key + 4, end);
    key[8] = uint8_t(lane);
    key[9] = uint8_t(free_end ? kPlanNoLane : target);
    SegmentEntry*& head = segments[memo_hash(key) % kSegmentBuckets];
    for (SegmentEntry* e = head; e; e = e->chain)
      if (!std::memcmp(e->key, key, kSegmentKeyBytes)) return e->cost;
    solve_segment(from, end, target, free_end);
    SegmentEntry* e = static_cast<SegmentEntry*>(arena_alloc(sizeof(SegmentEntry), 8));
    std::memcpy(e->key, key, kSegmentKeyBytes);
    e->cost = state(from, end, lane, target, free_end)->cost;
    e->chain = head;
    head = e;
    return e->cost;
  }

  // Writes the segment's lanes for the rows after `from` up to `end`.
  void trace(int32_t from, int32_t lane, int32_t end, int32_t target, bool free_end, uint8_t* route) const {
    int32_t r = from, k = lane;
    route[r] = uint8_t(k);
    while (r < end) {
      const StateEntry* e = state(r, end, k, target, free_end);
      for (int32_t q = r + 1; q <= e->next_row; ++q) route[q] = e->next_lane;
      r = e->next_row;
      k = e->next_lane;
    }
  }
};

}  // namespace

void plan_lane_occupancy_seen_from(const PlanChart& chart, const uint8_t* taken, int32_t lane, uint8_t* out) {
  const int32_t rows = std::max(chart.rows, 0);
  std::copy(taken, taken + rows, out);
  const LaneBlockTable* b = chart.blocks;
  if (!b || lane < 0 || lane >= std::min(chart.lanes, 5) || !b->lanes[lane]) return;
  // Rule 3: every lane the ship's own array marks is taken from the row to
  // the row plus its byte (the rows the same mark lasts).
  const uint32_t all = route_all_lanes(chart);
  int32_t until[5] = {-1, -1, -1, -1, -1};
  const int32_t block_rows = std::min(rows, b->rows);
  for (int32_t j = 0; j < rows; ++j) {
    uint32_t marks = 0;
    for (int32_t m = 0; m < 5; ++m) {
      const uint8_t byte = j < block_rows ? b->lanes[lane][j * 5 + m] : kPlanNoLane;
      if (byte != kPlanNoLane) until[m] = std::max(until[m], j + int32_t(byte));
      if (j <= until[m]) marks |= 1u << m;
    }
    out[j] = uint8_t(out[j] | (marks & all));
  }
}


float plan_lane_change_rows(float rows_per_second) {
  // The steering's spring (rate 45) covers most of a lane step in 55 ms.
  constexpr float kLaneChangeSeconds = 0.055f;
  return std::isfinite(rows_per_second) && rows_per_second > 0.0f ? rows_per_second * kLaneChangeSeconds : 1.0f;
}

PlanMoveLimit plan_move_limit(float lane_change_rows) {
  constexpr int32_t kMostLanesARow = 4;
  constexpr int32_t kMostRowsAMove = 8;
  const float m = std::isfinite(lane_change_rows) && lane_change_rows > 0.0f ? lane_change_rows : 1.0f;
  if (m < 1.0f) return {std::clamp(int32_t(std::floor(1.0f / m + 1e-4f)), 1, kMostLanesARow), 1};
  return {1, std::clamp(int32_t(std::ceil(m - 1e-4f)), 1, kMostRowsAMove)};
}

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
  RouteSearch search{&chart, rows, lanes, plan_move_limit(chart.lane_change_rows), named, nullptr, nullptr, nullptr};
  search.seen = static_cast<uint8_t*>(arena_alloc(size_t(rows) * size_t(lanes), 16));
  for (int32_t k = 0; k < lanes; ++k) plan_lane_occupancy_seen_from(chart, taken, k, search.seen + size_t(k) * size_t(rows));
  search.states = static_cast<StateEntry**>(arena_alloc(sizeof(StateEntry*) * kStateBuckets, 16));
  search.segments = static_cast<SegmentEntry**>(arena_alloc(sizeof(SegmentEntry*) * kSegmentBuckets, 16));
  std::fill(search.states, search.states + kStateBuckets, nullptr);
  std::fill(search.segments, search.segments + kSegmentBuckets, nullptr);
  uint8_t* const tables_end = g_arena_top;

  // The first fixed point: the start lane whose route to the first named
  // lane is cheapest, the nearest to it of equals.
  int32_t first = 0;
  while (first < rows && named[first] == kPlanNoLane) ++first;
  const bool none = first == rows;
  const int32_t first_end = none ? rows - 1 : first;
  const int32_t first_target = none ? 0 : named[first];
  int32_t lane = 0, lane_cost = 1 << 30;
  for (int32_t k = 0; k < lanes; ++k) {
    const int32_t c = search.segment_cost(0, k, first_end, first_target, none);
    if (c < lane_cost || (c == lane_cost && std::abs(k - first_target) < std::abs(lane - first_target))) lane = k, lane_cost = c;
  }
  search.trace(0, lane, first_end, first_target, none, route);
  // Each named row after it: span rows and span ends take their lane at once;
  // other named lanes are reached by a solved segment from the last fixed
  // point. The search's states are given back after each segment.
  int32_t fixed = first_end;
  for (int32_t r = first_end + 1; r < rows; ++r) {
    if (named[r] == kPlanNoLane) continue;
    const uint32_t cls = chart_event_class(chart.words[r]);
    if (cls == kChartEventSpanRow || cls == kChartEventSpanEnd) {
      for (int32_t q = fixed + 1; q < r; ++q) route[q] = route[fixed];
      route[r] = named[r];
    } else {
      search.segment_cost(fixed, route[fixed], r, named[r], false);
      search.trace(fixed, route[fixed], r, named[r], false, route);
    }
    fixed = r;
    std::fill(search.states, search.states + kStateBuckets, nullptr);
    std::fill(search.segments, search.segments + kSegmentBuckets, nullptr);
    g_arena_top = tables_end;
  }
  // After the last fixed point the lane holds while it can.
  if (fixed < rows - 1) {
    search.segment_cost(fixed, route[fixed], rows - 1, route[fixed], true);
    search.trace(fixed, route[fixed], rows - 1, route[fixed], true, route);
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
