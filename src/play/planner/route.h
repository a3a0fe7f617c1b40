// The lane route of a chart: which lanes are taken at each row, which lane
// each row names, and one lane per row that reaches every named lane in time,
// moves one lane at a time over the level's lane-change rows and keeps out
// of taken lanes. Pure functions over the chart; the planner (planner.h)
// keeps their results.
#pragma once
#include <cstdint>

#include "data_tables/play/song_tables.h"

struct LaneBlockTable;

// What the route reads: the chart, its stage kind and, on the path stage,
// the sliding runs' table (null: nothing blocked, no forced lane).
struct PlanChart {
  const ChartWord* words;
  int32_t rows;
  int32_t lanes;  // 1-5
  bool path_stage;
  const LaneBlockTable* blocks;
  // Rows a move of one lane takes: below one, that many moves fit in a row.
  float lane_change_rows = 1.0f;
};

// The rows the ship's steering takes to cross one lane at `rows_per_second`.
float plan_lane_change_rows(float rows_per_second);
// What a route may do from one row to the next: `lanes` one-lane moves
// each `rows` rows (several lanes in a row when a change takes less than a
// row, one lane over several rows when it takes more).
struct PlanMoveLimit {
  int32_t lanes, rows;
};
PlanMoveLimit plan_move_limit(float lane_change_rows);

constexpr uint8_t kPlanNoLane = 255;
// Bytes the route keeps past the chart's last row.
constexpr int32_t kPlanTailRows = 16;

// taken[row] bit k: a ship in lane k at that row meets something.
void plan_lane_occupancy(const PlanChart& chart, uint8_t* taken);
// What a ship in `lane` sees taken: `taken` and, from the sliding runs'
// table, every lane `lane`'s array marks, from its row to the row plus its
// byte.
void plan_lane_occupancy_seen_from(const PlanChart& chart, const uint8_t* taken, int32_t lane, uint8_t* out);
// named[row]: the lane the row asks the ship to be in, kPlanNoLane for none.
void plan_named_lanes(const PlanChart& chart, uint8_t* named);
// Fills route[0 .. rows + kPlanTailRows): from one named lane to the next a
// solved segment, memoised by state and by segment; span rows take their
// lane at once. Uses the bump arena for its search and gives it back. A
// chart no route can meet still gets the route that misses the fewest rows.
// Main thread only (the arena).
void plan_build_lanes(const PlanChart& chart, const uint8_t* taken, const uint8_t* named, uint8_t* route);
// The route's lane at t rows: row floor(t + 0.2); before the start the first
// byte, at or past the end the last (a non-finite t reads the first).
int32_t plan_lane_at(const uint8_t* route, int32_t size, float t);
// From row `row` on: the first row that names a lane by its slot-A kind
// gives that lane alone; else the first row at which `lane` or `lane` + 1 is
// taken gives the lanes free there; else every lane at the chart's end.
// Packed as free-lane mask << 16 | row.
uint32_t plan_free_lanes_from(const PlanChart& chart, const uint8_t* taken, int32_t lane, int32_t row);
