/*
 * Checks the progression map's graph from its link table up: the table's own rules, the nodes
 * built from it, the walk that marks links as taken, the trimming of a walk's record and the
 * numbering of challenges. Everything runs on shared globals: the ranks in the live save decide
 * how far a walk gets, and the flags it sets stay on the map's nodes. So within one test the order
 * of rank changes and walks matters, because a later walk starts from what earlier ones took, and
 * the caller's mask of known levels carries over as well.
 */
#include "frontend/map/graph.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>

#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "play/song/challenges.h"
#include "support/save_builder.h"

namespace {

// Gives each test a fresh map, built over a newly made save record, and puts the globals back
// afterwards.
class MapGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the assertion below: if that fails, SetUp returns early, but TearDown still
    // runs and copies this back.
    saved_ = g_save.live;
    // The live record as a load takes it: built by the writer.
    ASSERT_TRUE(save_as_loaded(make_save_record(0), &g_save.live));
    // The challenges must exist before the build, which writes each one's tier and position into
    // them.
    play_create_challenges();
    fe_map_build();
  }
  void TearDown() override {
    g_save.live = saved_;
    g_map = MapGraph{};
    g_map_walk = MapWalkRecord{};
    // Creating the challenges again clears the places the build gave them, so no later test sees
    // them numbered.
    play_create_challenges();
  }
  static MapNode* node(uint16_t code) { return fe_map_node(code); }
  // A node has three incoming slots, and one taken link in any of them counts as entering it.
  static bool entered(const MapNode* n) {
    return (n->in_flag[0] | n->in_flag[1] | n->in_flag[2]) & kMapLinkTaken;
  }
  SaveRecord saved_;
};

// The link table keeps the rules the build relies on.
TEST(MapLinks, TableKeepsTheBuildsRules) {
  // Starts with the start node's code, so the first link has a known origin. After that the
  // table's order matters: a node must be some link's target before a link may leave it.
  std::set<uint16_t> seen = {0x000};
  int gated_into[6] = {};
  int seeds = 0;
  // Indexed by the whole node code, kind in the high byte and number in the low one. 0xFF means no
  // row noted yet; a node entered by several links must get the same row from each.
  uint8_t row_of[0x600];
  std::memset(row_of, 0xFF, sizeof row_of);
  std::set<uint16_t> levels;
  for (const MapLinkRecord& l : g_map_links) {
    EXPECT_TRUE(seen.count(l.from_code)) << std::hex << l.from_code << " is linked before it is reached";
    seen.insert(l.to_code);
    if (row_of[l.to_code] != 0xFF) {
      EXPECT_EQ(row_of[l.to_code], l.to_row) << std::hex << l.to_code;
    }
    row_of[l.to_code] = l.to_row;
    if (l.conditional) {
      ++gated_into[l.to_code >> 8];
      EXPECT_EQ(l.from_code >> 8, kMapChallenge) << "gated links leave challenges only";
      if (l.to_code >> 8 == kMapLevel) {
        EXPECT_EQ(l.to_code, 0x201);
      }
    }
    // A negative seed means the link sets no column. The seeded links all leave 0x407, which the
    // build places at that same column, 97.
    if (l.column_seed >= 0) {
      ++seeds;
      EXPECT_EQ(l.column_seed, 97);
      EXPECT_EQ(l.from_code, 0x407);
    }
    for (uint16_t code : {l.from_code, l.to_code})
      if (code >> 8 == kMapLevel) levels.insert(code);
  }
  // The count includes the start, put in before the loop. The build adds one junction to these,
  // which makes its 191 nodes.
  EXPECT_EQ(seen.size(), 190u) << "every node but the start is entered";
  EXPECT_EQ(gated_into[kMapGate], 8);
  EXPECT_EQ(gated_into[kMapChallenge], 4);
  EXPECT_EQ(gated_into[kMapLevel], 1);
  EXPECT_EQ(gated_into[kMapGate] + gated_into[kMapChallenge] + gated_into[kMapLevel], 13);
  EXPECT_EQ(seeds, 3);
  // Level values 0-42, each once.
  ASSERT_EQ(levels.size(), 43u);
  // With 43 different codes, these two ends leave no gap: 0x22a - 0x200 = 42, so every value
  // between is present.
  EXPECT_EQ(*levels.begin(), 0x200);
  EXPECT_EQ(*levels.rbegin(), 0x22a);
}

TEST_F(MapGraphTest, BuildMakesOneJunctionTheColumnsAndTheNumbering) {
  EXPECT_EQ(g_map.count, 191);
  const MapNode* junction = node(0x500);
  ASSERT_NE(junction, nullptr);
  EXPECT_EQ(fe_map_node_index(junction), 190);
  EXPECT_EQ(junction->out_link[1], node(0x204));
  // Compared as a set, because which of the junction's incoming slots each node takes does not
  // matter here.
  std::set<const MapNode*> ins(junction->in_link, junction->in_link + 3);
  EXPECT_EQ(ins, (std::set<const MapNode*>{node(0x21e), node(0x228), node(0x207)}));
  EXPECT_EQ(node(0x204)->in_link[1], junction);
  EXPECT_EQ(node(0x204)->in_link[0], nullptr);
  EXPECT_EQ(node(0x204)->in_link[2], nullptr);
  EXPECT_EQ(fe_map_node(0x501), nullptr);

  EXPECT_EQ(g_map.first_region_end, 89);
  EXPECT_EQ(g_map.second_region_end, 107);
  EXPECT_EQ(node(0x407)->column, 97);
  EXPECT_EQ(node(0x000)->column, 0);
  EXPECT_EQ(node(0x000)->row, 2);

  // 118 challenges numbered from the start, the last 12 behind landing 7.
  int numbered = 0, first_region = 0;
  std::set<int> numbers;
  for (int i = 0; i < kChallengeCount; ++i) {
    const Challenge& c = *play_challenge_at(i);
    ASSERT_NE(c.tier, kChallengeNoPlace) << i;
    // Turns a place back into its running number: five positions to a tier, counted from 1. Tier
    // 23, position 3 gives 23 * 5 + 3 - 1 = 117, the last number before landing 7's challenges.
    const int n = c.tier * 5 + c.position - 1;
    numbers.insert(n);
    ++numbered;
    if (n < 118) ++first_region;
  }
  EXPECT_EQ(numbered, 130);
  EXPECT_EQ(numbers.size(), 130u);
  EXPECT_EQ(first_region, 118);
  // The first challenge on the path is A1.
  EXPECT_EQ(play_challenge_at(3)->tier, 0);
  EXPECT_EQ(play_challenge_at(3)->position, 1);
}

TEST_F(MapGraphTest, ANewGameEntersTheFirstChallengeAndStops) {
  uint64_t known = 0;
  const uint64_t reached = fe_map_walk_reachable(node(0x000), &known, &g_map_walk);
  EXPECT_EQ(reached, 0u);
  EXPECT_EQ(known, 0u);
  EXPECT_TRUE(entered(node(0x103)));
  EXPECT_FALSE(entered(node(0x102)));
  ASSERT_EQ(g_map_walk.count, 1);
  EXPECT_EQ(g_map_walk.edges[0].from, node(0x000));
  EXPECT_EQ(g_map_walk.edges[0].to, node(0x103));
  // The one edge has depth 0 and leads to a challenge, so the reveal ends at 0 + 1.
  EXPECT_EQ(g_map_walk.end_depth, 1.0f);
}

TEST_F(MapGraphTest, GatedExitsOpenAtTheThresholdRank) {
  // Challenge 3 (node 0x103) leads to gate 0x300 with threshold rank 9.
  struct Case {
    uint8_t ranks;
    bool passed;
  };
  // The byte holds two ranks of four bits, and either one can open the gate: 0x09 and 0x90 both
  // pass with a 9, while 0x08 and 0x80 fall one short.
  const Case cases[] = {{0x00, false}, {0x08, false}, {0x80, false}, {0x09, true}, {0x90, true}, {0x0F, true}, {0xF0, true}};
  for (const Case& c : cases) {
    g_save.live.challenge_ranks[3] = c.ranks;
    EXPECT_EQ(fe_map_gate_passed(node(0x103)), c.passed) << int(c.ranks);
  }
  g_save.live.challenge_ranks[0] = 0xCC;  // no threshold: never passes
  EXPECT_FALSE(fe_map_gate_passed(node(0x100)));
  EXPECT_FALSE(fe_map_gate_passed(node(0x000)));
}

TEST_F(MapGraphTest, WithEveryGateShut110ChallengesAreReachable) {
  // Rank 1 in both halves counts as passed, so walks go on through each challenge, but it is below
  // the gated exits' threshold.
  std::memset(g_save.live.challenge_ranks, 0x11, sizeof g_save.live.challenge_ranks);
  uint64_t known = 0;
  const uint64_t reached = fe_map_walk_reachable(node(0x000), &known, nullptr);
  int challenges = 0;
  // Relies on the build's node order: the start is at index 0 and challenge i at 1 + i.
  for (int i = 0; i < kChallengeCount; ++i) challenges += entered(&g_map.nodes[1 + i]);
  EXPECT_EQ(challenges, 110);
  EXPECT_EQ(reached, known);
  EXPECT_FALSE(known & (1ull << 1)) << "level 1 lies behind a gated link";
  // Walked links are not walked again.
  uint64_t again = known;
  EXPECT_EQ(fe_map_walk_reachable(node(0x000), &again, nullptr), 0u);
}

TEST_F(MapGraphTest, EveryChallengePassedReachesEveryLevel) {
  std::memset(g_save.live.challenge_ranks, 0xCC, sizeof g_save.live.challenge_ranks);
  // Level 5 is known beforehand, to show that it stays in the mask but is left out of the returned
  // one.
  uint64_t known = 1ull << 5;
  const uint64_t reached = fe_map_walk_reachable(node(0x000), &known, &g_map_walk);
  EXPECT_EQ(known, (1ull << 43) - 1);
  EXPECT_EQ(reached, known & ~(1ull << 5)) << "known levels are not new";
  EXPECT_LE(g_map_walk.count, kMapWalkEdges) << "the record keeps ten edges, the walk goes on";
}

TEST_F(MapGraphTest, ChallengeWalksRecordWhatOpenedAndTrimWarps) {
  uint64_t known = 0;
  // Takes the link into 0x103, so the walks below record just what each newly passed challenge
  // opens.
  fe_map_walk_reachable(node(0x000), &known, nullptr);
  // Challenge 3 passed below its threshold: 0x103 leads on to challenge 2
  // only, which is not open yet.
  g_save.live.challenge_ranks[3] = 0x05;
  EXPECT_EQ(fe_map_walk_reachable(node(0x103), &known, &g_map_walk), 0u);
  ASSERT_EQ(g_map_walk.count, 1);
  EXPECT_EQ(g_map_walk.edges[0].to, node(0x102));
  EXPECT_EQ(g_map_walk.end_depth, 1.0f);
  // Challenge 2 passed: two branches, one level (0x222, bit 34) two links on.
  g_save.live.challenge_ranks[2] = 0x03;
  g_save.live.challenge_ranks[4] = 0x03;
  EXPECT_EQ(fe_map_walk_reachable(node(0x102), &known, &g_map_walk), 1ull << 34);
  ASSERT_EQ(g_map_walk.count, 4);
  EXPECT_EQ(g_map_walk.edges[2].to, node(0x222));
  EXPECT_EQ(g_map_walk.edges[2].depth, 1);
  // The edge into the level gives the end: 1 + depth 1 + 1 more because its target is a level.
  EXPECT_EQ(g_map_walk.end_depth, 3.0f);

  // At its threshold the gated exit opens: the warp's stretch is not
  // animated, but the level behind it (0x213, bit 19) counts.
  g_save.live.challenge_ranks[3] = 0x09;
  g_save.live.challenge_ranks[0x14] = 0x01;
  const uint64_t reached = fe_map_walk_reachable(node(0x103), &known, &g_map_walk);
  EXPECT_EQ(reached, 1ull << 19);
  // The link to 0x102 was taken by an earlier walk, so the edge into the gate is the one left
  // after trimming.
  ASSERT_EQ(g_map_walk.count, 1);
  EXPECT_EQ(g_map_walk.edges[0].to, node(0x300));
  EXPECT_EQ(g_map_walk.end_depth, 1.0f);
  // Trimming shortens the record alone; nodes behind the warp keep their taken flags.
  EXPECT_TRUE(entered(node(0x117)));
}

TEST_F(MapGraphTest, TrimmingDropsAGatesStretchAndSetsTheEndDepth) {
  MapWalkRecord r{};
  // Edge 0 enters the gate and stays. Edge 1 leaves the gate and edge 2 leaves its landing, so
  // both go, and edge 3 moves down to index 1.
  r.edges[0] = {node(0x103), node(0x300), 0};
  r.edges[1] = {node(0x300), node(0x400), 1};
  r.edges[2] = {node(0x400), node(0x114), 2};
  r.edges[3] = {node(0x10e), node(0x200), 4};
  r.count = 4;
  fe_map_trim_walk_record(&r);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.edges[0].to, node(0x300));
  EXPECT_EQ(r.edges[1].to, node(0x200));
  EXPECT_EQ(r.end_depth, 6.0f) << "1 + depth 4 + 1 for a level target";
}

TEST_F(MapGraphTest, AnEdgeIntoAnEnteredNodeIsRecordedButNotFollowed) {
  MapNode* a = node(0x10e);
  // 0x110 -> 0x111 and 0x22a -> 0x111: enter 0x111 first through 0x22a.
  MapNode* other = node(0x22a);
  MapNode* target = node(0x111);
  int slot_other = -1, slot_a = -1;
  // The slots are looked up from the built links, and the assertions below keep a missing link's
  // -1 from being used as an index.
  for (int j = 0; j < 3; ++j) {
    if (other->out_link[j] == target) slot_other = j;
    if (node(0x110)->out_link[j] == target) slot_a = j;
  }
  ASSERT_GE(slot_other, 0);
  ASSERT_GE(slot_a, 0);
  // The result tells three cases apart: 1 enters a new node, 0 means the link was already taken,
  // and 2 takes the link into a node entered before.
  EXPECT_EQ(fe_map_take_exit(other, slot_other, false), 1);
  EXPECT_EQ(fe_map_take_exit(other, slot_other, false), 0) << "a taken link is not taken again";
  EXPECT_EQ(fe_map_take_exit(node(0x110), slot_a, false), 2);
  (void)a;
}


// A comb of our own: a row of challenges, each with a branch up and one
// down. Numbering queues the branches in an eight-slot ring; the branch
// whose push finds it full ends there, and the queued ones are numbered
// after the row, none overwritten.
TEST(MapNumbering, AFullRingEndsTheBranchAndKeepsWhatItQueued) {
  g_map = MapGraph{};
  play_create_challenges();
  auto add = [](uint16_t code) {
    MapNode* n = &g_map.nodes[g_map.count++];
    n->code = code;
    return n;
  };
  // Slots mirror each other: leaving by slot 0 arrives in slot 2, and slot 1 meets slot 1.
  auto graph_link = [](MapNode* from, int s, MapNode* to) {
    from->out_link[s] = to;
    to->in_link[2 - s] = from;
  };
  MapNode* start = add(0x000);
  MapNode* previous = start;
  for (uint16_t i = 0; i < 6; ++i) {
    MapNode* c = add(uint16_t(0x100 + i));
    graph_link(previous, 1, c);
    graph_link(c, 0, add(uint16_t(0x110 + i)));
    graph_link(c, 2, add(uint16_t(0x120 + i)));
    previous = c;
  }
  // Challenges 0x00 to 0x03 queue two branches each and fill the eight slots. 0x04 still gets its
  // number, but its push finds the ring full and the row ends there. That makes 5 + 8 = 13
  // numbered; 0x13, the seventh queued, gets number 11, which is tier 2, position 2.
  EXPECT_EQ(fe_map_number_challenges(start, 0), 13);
  const struct {
    int challenge;
    uint8_t tier, position;
  } cases[] = {
      {0x00, 0, 1}, {0x04, 0, 5},                                              // the row up to the full ring
      {0x10, 1, 1}, {0x20, 1, 2}, {0x11, 1, 3}, {0x13, 2, 2}, {0x23, 2, 3},  // the queued branches in order
      {0x05, kChallengeNoPlace, kChallengeNoPlace},                            // past the branch's end
      {0x14, kChallengeNoPlace, kChallengeNoPlace},
      {0x24, kChallengeNoPlace, kChallengeNoPlace},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(play_challenge_at(c.challenge)->tier, c.tier) << c.challenge;
    EXPECT_EQ(play_challenge_at(c.challenge)->position, c.position) << c.challenge;
  }
  // This test has no fixture, so it clears the map and the challenges' places itself.
  g_map = MapGraph{};
  play_create_challenges();
}

}  // namespace
