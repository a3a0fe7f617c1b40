#include "play/planner/route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/memory/arena.h"
#include "data_tables/play/song_tables.h"
#include "play/notes/note_groups.h"

namespace route_test {

constexpr ChartWord note(uint32_t lane) { return chart_make_word(0, 0, 0, 0, lane, kChartEventNote, lane, 0); }
constexpr ChartWord slot_a(uint32_t kind, uint32_t field) { return chart_make_word(field, kind, 0, 0, 0, 0, 0, 0); }

struct Routed {
  std::vector<uint8_t> taken, named, route;
};

Routed route_of(const std::vector<ChartWord>& words, int32_t lanes, const LaneBlockTable* blocks = nullptr,
                float lane_change_rows = 1.0f) {
  const PlanChart c{words.data(), int32_t(words.size()), lanes, blocks != nullptr, blocks, lane_change_rows};
  Routed r{std::vector<uint8_t>(words.size()), std::vector<uint8_t>(words.size()),
           std::vector<uint8_t>(words.size() + kPlanTailRows)};
  plan_lane_occupancy(c, r.taken.data());
  plan_named_lanes(c, r.named.data());
  const ArenaMark mark = g_arena_top;
  plan_build_lanes(c, r.taken.data(), r.named.data(), r.route.data());
  EXPECT_EQ(g_arena_top, mark) << "the search gives its memory back";
  return r;
}

// Every row of the route meets what the chart asks, moving `lanes` lanes a
// row at most.
void expect_route_meets(const Routed& r, const char* what, int32_t lanes = 1) {
  for (size_t i = 0; i < r.named.size(); ++i) {
    if (r.named[i] != kPlanNoLane) {
      EXPECT_EQ(r.route[i], r.named[i]) << what << " row " << i;
    }
    EXPECT_FALSE(r.taken[i] >> r.route[i] & 1u) << what << " row " << i << " lane " << int(r.route[i]);
    if (i > 0) {
      EXPECT_LE(std::abs(int(r.route[i]) - int(r.route[i - 1])), lanes) << what << " row " << i;
    }
  }
}

TEST(PlanRoute, ReachesEveryNamedLaneAndAvoidsTakenOnes) {
  struct Case {
    const char* name;
    int32_t lanes;
    std::vector<std::pair<int, ChartWord>> rows;
  };
  const Case cases[] = {
      {"notes across the lanes", 5, {{8, note(4)}, {12, note(0)}, {20, note(2)}, {24, note(3)}}},
      {"an item in the next note's way", 3, {{4, note(1)}, {10, slot_a(1, 0b010)}, {16, note(2)}}},
      {"a held beam beside the notes", 4, {{2, slot_a(2, 0b0010)}, {3, slot_a(2, 0b0010)}, {3, note(0)}, {9, note(2)}}},
      {"a note group names its lane for its block rows", 5, {{6, slot_a(4, 3)}}},
  };
  for (const Case& c : cases) {
    std::vector<ChartWord> words(32, 0);
    for (const auto& [row, word] : c.rows) words[size_t(row)] |= word;
    expect_route_meets(route_of(words, c.lanes), c.name);
  }
}

TEST(PlanRoute, DodgeLeavingOneLaneFixesItForTheBlockRows) {
  std::vector<ChartWord> words(24, 0);
  words[10] = slot_a(3, 0b11011);
  const Routed r = route_of(words, 5);
  for (int row = 10; row <= 14; ++row) EXPECT_EQ(r.route[size_t(row)], 2) << row;
  // The dodge is read two rows ahead: its lanes are taken from row 8.
  EXPECT_EQ(r.taken[8], 0b11011);
  EXPECT_EQ(r.taken[7], 0);
  expect_route_meets(r, "dodge");
}

TEST(PlanRoute, EscapesRightFirstWhenBothSidesAreFree) {
  std::vector<ChartWord> words(20, 0);
  words[0] = note(2);
  words[10] = slot_a(1, 0b00100);  // an item down the ship's lane
  const Routed r = route_of(words, 5);
  EXPECT_EQ(r.route[10], 3);
  // Taken on the right at that row: the left side serves.
  words[10] = slot_a(1, 0b01100);
  EXPECT_EQ(route_of(words, 5).route[10], 1);
}

TEST(PlanRoute, ImpossibleChartStillGetsAStepwiseRoute) {
  std::vector<ChartWord> words(8, 0);
  words[2] = note(0);
  words[3] = note(4);  // four lanes in one row: no route meets both
  const Routed r = route_of(words, 5);
  for (size_t i = 1; i < words.size() + kPlanTailRows; ++i)
    EXPECT_LE(std::abs(int(r.route[i]) - int(r.route[i - 1])), 1) << i;
  EXPECT_EQ(r.route[2], 0);
  // Rows past the chart repeat its last lane.
  EXPECT_EQ(r.route[words.size() + kPlanTailRows - 1], r.route[words.size() - 1]);
}

// A sliding-run table of `rows` rows with every lane open and no lane
// forced, for a test to mark.
struct OpenBlockTable {
  explicit OpenBlockTable(int32_t rows) : free_lane(size_t(rows), 255) {
    table.rows = rows;
    for (int k = 0; k < 5; ++k) {
      lanes[k].assign(size_t(rows) * 5, 255);
      table.lanes[k] = lanes[k].data();
    }
    table.free_lane = free_lane.data();
  }
  std::vector<uint8_t> lanes[5], free_lane;
  LaneBlockTable table{};
};

TEST(PlanRoute, SlidingRunTableBlocksOwnLaneAndForcesTheFreeLane) {
  constexpr int32_t rows = 12;
  OpenBlockTable open(rows);
  LaneBlockTable& t = open.table;
  std::vector<uint8_t>(&lanes)[5] = open.lanes;
  std::vector<uint8_t>& free_lane = open.free_lane;
  lanes[1][5 * 5 + 1] = 0;  // a ship in lane 1 meets a run at row 5
  free_lane[8] = 3;
  std::vector<ChartWord> words(rows, 0);
  words[0] = note(1);
  const Routed r = route_of(words, 5, &t);
  EXPECT_EQ(r.taken[5], 0b00010);
  EXPECT_EQ(r.named[8], 3);
  expect_route_meets(r, "sliding runs");
}

// A move of one lane takes the level's lane-change rows: with two, lanes
// change no closer than two rows apart and a named lane four lanes away is
// reached in time by starting early; with half a row, two lanes fit in a
// row and a named lane two lanes off in the next row is met.
TEST(PlanRoute, EachMoveTakesTheLaneChangeRows) {
  std::vector<ChartWord> words(40, 0);
  words[4] = note(0);
  words[14] = note(4);
  words[16] = note(3);
  for (const float change_rows : {1.0f, 2.0f}) {
    const Routed r = route_of(words, 5, nullptr, change_rows);
    expect_route_meets(r, "moves");
    int32_t last_change = -100;
    for (int32_t i = 1; i < int32_t(words.size()); ++i) {
      if (r.route[size_t(i)] == r.route[size_t(i - 1)]) continue;
      EXPECT_GE(i - last_change, int32_t(change_rows)) << change_rows << " row " << i;
      last_change = i;
    }
  }
  words[17] = note(1);  // two lanes from row 16's
  expect_route_meets(route_of(words, 5, nullptr, 0.5f), "half-row moves", 2);
  EXPECT_NE(route_of(words, 5, nullptr, 1.0f).route[17], 1) << "one lane a row cannot meet it";
  const struct {
    float rows_per_second;
    int32_t lanes, rows;
  } limits[] = {{6.6666665f, 2, 1}, {8.333333f, 2, 1}, {9.0f, 2, 1}, {25.0f, 1, 2},
                {std::numeric_limits<float>::quiet_NaN(), 1, 1}};
  for (const auto& l : limits) {
    const PlanMoveLimit m = plan_move_limit(plan_lane_change_rows(l.rows_per_second));
    EXPECT_EQ(m.lanes, l.lanes) << l.rows_per_second;
    EXPECT_EQ(m.rows, l.rows) << l.rows_per_second;
  }
}

// The sliding runs' table as a ship in lane 1 sees it: lane 2 taken from
// row 5 for the byte's 3 more rows. The ship's own lane alone would leave
// lane 2 open to the route, which steps toward lane 3 only after them.
TEST(PlanRoute, ASlidingRunTakesEveryMarkedLaneForItsRows) {
  constexpr int32_t rows = 16;
  OpenBlockTable open(rows);
  LaneBlockTable& t = open.table;
  std::vector<uint8_t>(&lanes)[5] = open.lanes;
  lanes[1][5 * 5 + 2] = 3;
  std::vector<ChartWord> words(rows, 0);
  words[0] = note(1);
  words[10] = note(3);
  const PlanChart c{words.data(), rows, 5, true, &t};
  std::vector<uint8_t> taken(rows), seen(rows);
  plan_lane_occupancy(c, taken.data());
  plan_lane_occupancy_seen_from(c, taken.data(), 1, seen.data());
  for (int32_t row = 0; row < rows; ++row) {
    EXPECT_EQ(seen[size_t(row)] >> 2 & 1u, row >= 5 && row <= 8 ? 1u : 0u) << row;
    EXPECT_EQ(taken[size_t(row)], 0u) << "no ship in lane 2 meets it: " << row;
  }
  plan_lane_occupancy_seen_from(c, taken.data(), 2, seen.data());
  EXPECT_EQ(seen[6], 0u) << "lane 2's own array marks nothing";
  const Routed r = route_of(words, 5, &t);
  expect_route_meets(r, "runs");
  for (int32_t row = 5; row <= 8; ++row) EXPECT_NE(r.route[size_t(row)], 2) << row;
}

TEST(PlanRoute, LaneAtReadsTheRowAFifthAhead) {
  const uint8_t route[4] = {0, 1, 2, 3};
  struct Case {
    const char* name;
    float t;
    int32_t lane;
  } cases[] = {
      {"before the start", -5.0f, 0},
      {"a fifth before a row reads it", 0.8f, 1},
      {"just short of that", 0.79f, 0},
      {"past the end", 10.0f, 3},
      {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
      {"infinite", std::numeric_limits<float>::infinity(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_lane_at(route, 4, c.t), c.lane) << c.name;
}

TEST(PlanRoute, FreeLanesFromARow) {
  std::vector<ChartWord> words(16, 0);
  words[6] = slot_a(1, 0b00110);  // lanes 1, 2 taken rows 6-10
  words[12] = slot_a(8, 4);       // a windowed note names lane 4
  const PlanChart c{words.data(), 16, 5, false, nullptr};
  std::vector<uint8_t> taken(16);
  plan_lane_occupancy(c, taken.data());
  EXPECT_EQ(plan_free_lanes_from(c, taken.data(), 1, 0), (0b11001u << 16) | 6u) << "lane 1 taken at row 6";
  EXPECT_EQ(plan_free_lanes_from(c, taken.data(), 3, 0), (0b10000u << 16) | 12u) << "lanes 3, 4 never taken";
  EXPECT_EQ(plan_free_lanes_from(c, taken.data(), 3, 13), (0b11111u << 16) | 16u) << "the chart's end";
}

// The built-in charts: the route catches all but a few notes that sit inside
// a lane the planner holds taken (its block rows are longer than an item's
// reach), and rides through taken lanes as rarely. The curve stage's charts
// name lanes by their windowed notes that the planner's rules make targets.
TEST(PlanRoute, BuiltInChartsHaveRoutes) {
  for (int slot = 0; slot < kSongSlots; ++slot) {
    const SongRecord* song = kSongRecords[slot];
    if (!song) continue;
    for (const LevelDescriptor* level : song->levels) {
      if (!level || !level->chart || level->stage_kind == kStagePath || level->stage_kind == kStageCurve) continue;
      const Chart& chart = *level->chart;
      const std::vector<ChartWord> words(chart.words, chart.words + chart.row_count);
      const float change_rows = plan_lane_change_rows(level->song->rows_per_second);
      const int32_t lanes_a_row = plan_move_limit(change_rows).lanes;
      const Routed r = route_of(words, chart.lane_count, nullptr, change_rows);
      int32_t notes = 0, missed = 0, in_taken = 0;
      for (size_t i = 0; i < words.size(); ++i) {
        if (chart_event_class(words[i]) == kChartEventNote) {
          ++notes;
          missed += r.route[i] != chart_event_param(words[i]);
        }
        in_taken += r.taken[i] >> r.route[i] & 1u;
        if (i > 0) {
          ASSERT_LE(std::abs(int(r.route[i]) - int(r.route[i - 1])), lanes_a_row) << "slot " << slot << " row " << i;
        }
      }
      EXPECT_LE(missed * 50, notes) << "slot " << slot << ": " << missed << " of " << notes << " notes missed";
      EXPECT_LE(in_taken * 200, chart.row_count) << "slot " << slot << ": " << in_taken << " rows in taken lanes";
    }
  }
}

}  // namespace route_test
