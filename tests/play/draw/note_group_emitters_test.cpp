// The note groups' emitters, as planned for a frame: block emitter 0 on
// every live segment (a run's ten seconds later in its effect), the run's
// arrival emitters 4-6 in the last moments before a segment ends, a fan's
// convergence emitters 1-3 around its point's time, and the split screen's
// sides.
#include <gtest/gtest.h>

#include <vector>

#include "play/draw/layout.h"
#include "play/draw/note_groups.h"

namespace {

constexpr uint32_t kListSeed = 0x5eedu;

// A segment ending at `end` at (row 4, its lane), moving one row and a
// tenth of a lane per row, live from row 0.
NoteSegment ng_segment(float end, uint8_t lane) {
  NoteSegment s{};
  s.position[0] = 4.0f;
  s.position[1] = float(lane);
  s.velocity[0] = -1.0f;
  s.velocity[1] = 0.1f;
  s.start = 0.0f;
  s.end = end;
  s.hit_time = kSegmentUntouched;
  s.lane = lane;
  return s;
}

struct Groups {
  NoteSegment fan[2] = {ng_segment(40.0f, 1), ng_segment(40.0f, 1)};
  NoteSegment run[2] = {ng_segment(20.0f, 2), ng_segment(20.5f, 2)};
  NoteGroup groups[2] = {};
  NoteGroupList list{};
  Groups() {
    groups[0].segments = fan;
    groups[0].count = 2;
    groups[0].kind = kNoteGroupFan;
    groups[1].segments = run;
    groups[1].count = 2;
    groups[1].kind = kNoteGroupRun;
    list.groups = groups;
    list.count = 2;
    list.seed = kListSeed;
  }
};

// A tenth of a second a row; the arrival emitters last 0.3 s, the
// convergence ones 0.4 s.
NoteGroupEmitterTiming ng_timing() {
  NoteGroupEmitterTiming t{};
  t.seconds_per_row = 0.1f;
  t.block_lead = 0.3f;
  t.group_lead = 0.4f;
  const float lives[kNoteGroupBlockEmitters] = {1.0f, 0.4f, 0.4f, 0.2f, 0.3f, 0.3f, 0.1f};
  for (int i = 0; i < kNoteGroupBlockEmitters; ++i) t.lives[i] = lives[i];
  return t;
}

std::vector<NoteGroupSpawn> plan(const Groups& g, float d, bool (*kept)(const RowLane&, void*) = nullptr) {
  std::vector<NoteGroupSpawn> out(64);
  out.resize(size_t(play_plan_note_group_emitters(&g.list, d, ng_timing(), out.data(), 64, kept)));
  return out;
}

std::vector<int32_t> emitters(const std::vector<NoteGroupSpawn>& spawns) {
  std::vector<int32_t> e;
  for (const NoteGroupSpawn& s : spawns) e.push_back(s.emitter);
  return e;
}

TEST(NoteGroupEmitters, EveryLiveSegmentCarriesItsBlocksFirstEmitter) {
  const Groups g;
  const std::vector<NoteGroupSpawn> s = plan(g, 10.0f);
  ASSERT_EQ(emitters(s), (std::vector<int32_t>{0, 0, 0, 0}));
  // Seeds (group x 65536 + segment) ^ the list's; time the seconds left, a
  // run's ten seconds on.
  EXPECT_EQ(s[1].seed, (0u * 65536u + 1u) ^ kListSeed);
  EXPECT_EQ(s[3].seed, (1u * 65536u + 1u) ^ kListSeed);
  EXPECT_FLOAT_EQ(s[0].time, 3.0f);
  EXPECT_FLOAT_EQ(s[2].time, 1.0f + 10.0f);
  EXPECT_EQ(s[2].colour, play_lane_colour_index(2, 5));
  // Its current point: the end point less the rows left times the velocity.
  EXPECT_FLOAT_EQ(s[2].at.row, 4.0f + 10.0f * -1.0f);
  EXPECT_FLOAT_EQ(s[2].at.lane, 2.0f + 10.0f * 0.1f);
  // A hit segment or one past its end carries none.
  Groups hit;
  hit.fan[0].hit_time = 5.0f;
  EXPECT_EQ(plan(hit, 10.0f).size(), 3u);
}

TEST(NoteGroupEmitters, ARunsSegmentsAreGreetedAsTheyArrive) {
  const Groups g;
  // 0.2 s before the first run segment's end: 4 and 5 (0.3 s) have begun, 6
  // (0.1 s) not yet; the second segment, 0.25 s away, gets 4 and 5 too.
  const std::vector<NoteGroupSpawn> s = plan(g, 18.0f);
  ASSERT_EQ(emitters(s), (std::vector<int32_t>{0, 0, 0, 4, 5, 0, 4, 5}));
  EXPECT_FLOAT_EQ(s[3].at.row, 4.0f) << "at the segment's end point";
  EXPECT_FLOAT_EQ(s[3].heading.lane, 0.1f) << "turned to its direction";
  EXPECT_NEAR(s[3].time, 0.3f - (0.2f - 0.05f), 1e-6f);
  // Nothing before the block's lead (0.35 s here) is reached.
  EXPECT_EQ(emitters(plan(g, 16.0f)), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST(NoteGroupEmitters, AFansConvergenceStartsBeforeItsPointAndOutlastsItBriefly) {
  const Groups g;
  const struct {
    float d;
    std::vector<int32_t> fan;  // the fan's spawns, its segments' first
  } cases[] = {
      {35.0f, {0, 0}},           // 0.5 s before: beyond the lead
      {37.0f, {0, 0, 1, 2}},     // 0.3 s before: 1 and 2 (0.4 s) begun, 3 not
      {39.5f, {0, 0, 1, 2, 3}},  // 0.05 s before: all three
      {41.0f, {1, 2, 3}},        // 0.1 s after: the segments gone, the meeting not
      {42.5f, {}},               // 0.25 s after: over
  };
  for (const auto& c : cases) {
    std::vector<NoteGroupSpawn> s = plan(g, c.d);
    std::vector<int32_t> fan;
    for (const NoteGroupSpawn& x : s)
      if (x.colour == play_lane_colour_index(1, 5) && (x.emitter != 0 || x.time < 5.0f)) fan.push_back(x.emitter);
    EXPECT_EQ(fan, c.fan) << c.d;
    for (const NoteGroupSpawn& x : s)
      if (x.emitter >= 1 && x.emitter <= 3) {
        EXPECT_EQ(x.seed, 0u ^ kListSeed);
        EXPECT_FLOAT_EQ(x.at.row, 4.0f);
      }
  }
}

TEST(NoteGroupEmitters, EachPlayerKeepsItsSideOfTheSplit) {
  const struct {
    int32_t player, players;
    float y;
    bool kept;
  } cases[] = {
      {0, 1, 100.0f, true},  {0, 2, 5.0f, true},  {0, 2, 15.0f, false},
      {1, 2, 15.0f, true},   {1, 2, -5.0f, false},
  };
  // Lane 0.0 at screen y 0, lane 1.0 at 10.
  for (const auto& c : cases)
    EXPECT_EQ(play_note_point_kept(c.player, c.players, c.y, 0.0f, 10.0f), c.kept) << c.player << " " << c.y;
  // The plan leaves out the segments a side does not keep.
  const Groups g;
  const auto low_lanes = [](const RowLane& at, void*) { return at.lane < 3.5f; };  // the run's, not the fan's
  EXPECT_EQ(emitters(plan(g, 10.0f, low_lanes)), (std::vector<int32_t>{0, 0}));
}

}  // namespace
