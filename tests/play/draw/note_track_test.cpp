/*
 * Checks how note runs become ribbons on screen. A walk over a track's runs gives pieces, plus
 * trail nodes grouped in one span per chain; resampling cuts a span at the judgement line and
 * measures distance along it; the build turns the resulting points into three ribbons and grows a
 * bounding box. Many tests run the same input through a faster and a plainer form and compare the
 * results, some bit for bit and some within a tolerance. The layout, the view and the switches for
 * the wide paths are globals, so tests that change them put them back for those that follow.
 */
#include "play/draw/note_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/memory/arena.h"
#include "play/notes/note_track.h"
#include "play/note_trail_reference.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"

namespace {

// Holds everything a walk needs. The track and the output only point into these vectors, so a rig
// has to outlive whatever is read from its output.
struct ChainRig {
  std::vector<NoteRun> runs;
  NoteTrack track{};
  std::vector<ChainPiece> pieces = std::vector<ChainPiece>(64);
  std::vector<TrailNode> nodes = std::vector<TrailNode>(256);
  ChainOutput out{};

  // Runs are kept in the order they are added. Each starts as not begun and without a result, so
  // the walks see chains that nobody has ridden yet.
  void add(uint16_t start, uint16_t end, uint8_t lane, uint8_t flags, float lead) {
    NoteRun r{};
    r.start = start;
    r.end = end;
    r.lane = lane;
    r.flags = flags;
    r.lead = lead;
    r.begun_at = kRunNotBegun;
    r.result = kEmptyEvent;
    runs.push_back(r);
  }
  void walk(float display_row) {
    // The pointer is taken here and not in add, because a push_back can move the runs to new
    // memory.
    track.runs = runs.data();
    track.count = uint32_t(runs.size());
    // A new output sets the counts back to 0, so walking again overwrites the buffers instead of
    // adding to them. The vector sizes go in as the limits.
    out = ChainOutput{pieces.data(), 0, int32_t(pieces.size()), nodes.data(), 0, int32_t(nodes.size()), {}, 0};
    // The 2.0 is the approach in rows, the part that the chain tests add to a run's lead.
    ChainView view{display_row, display_row, 0.125f, 2.0f, 0, {}};
    mat34_identity(&view.world);
    play_walk_note_chains(&track, view, &out);
  }
  int32_t count(uint8_t kind) const {
    int32_t n = 0;
    for (int32_t i = 0; i < out.piece_count; ++i) n += pieces[i].kind == kind;
    return n;
  }
};

// A run that is both first and last forms a whole chain by itself.
constexpr uint8_t kChainAlone = kRunFirst | kRunLast;

// The start at row 40, less the lead of 10 and the approach of 2, makes 28 the first row that
// shows the chain. The end at row 50 closes it.
TEST(NoteChains, AChainShowsFromItsLeadPlusTheApproachUntilItsEnd) {
  const struct {
    const char* name;
    float display_row;
    bool drawn;
  } cases[] = {{"before lead + approach", 27.9f, false}, {"within lead + approach", 28.1f, true},
               {"0.4 rows before the end", 49.6f, true}, {"0.6 rows after the end", 50.6f, false}};
  for (const auto& c : cases) {
    ChainRig rig;
    rig.add(40, 50, 0, kChainAlone, 10.0f);
    // Pieces of any kind count as drawn. Just after row 28 the lead itself has not reached the run
    // yet, so a check for segments alone would ask for something else.
    rig.walk(c.display_row);
    EXPECT_EQ(rig.out.piece_count > 0, c.drawn) << c.name;
  }
}

TEST(NoteChains, SegmentsShorterThanFiveThousandthsOfARowAreLeftOut) {
  const struct {
    float lead;
    int32_t segments;
  } cases[] = {{12.004f, 0}, {12.01f, 1}};
  // At row 28 the run's start is 12 rows off, so a lead of 12.004 uncovers 0.004 of a row, under
  // the limit, and 12.01 uncovers 0.01. The approach does not lengthen the segment.
  for (const auto& c : cases) {
    ChainRig rig;
    rig.add(40, 50, 0, kChainAlone, c.lead);
    rig.walk(28.0f);
    EXPECT_EQ(rig.count(kPieceSegment), c.segments) << c.lead;
  }
}

TEST(NoteChains, AContinuationIntoAnotherLaneGetsAConnectorCentredOnItsStart) {
  ChainRig rig;
  // A lead of 100 uncovers both runs completely, so only the change of lane shapes the result.
  rig.add(40, 50, 0, kRunFirst, 100.0f);
  rig.add(50, 60, 1, kRunLast, 100.0f);
  rig.walk(45.0f);
  ASSERT_EQ(rig.count(kPieceConnector), 1);
  for (int32_t i = 0; i < rig.out.piece_count; ++i) {
    const ChainPiece& p = rig.pieces[i];
    if (p.kind != kPieceConnector) continue;
    // Piece rows are relative to the display row: the second run starts at 50 - 45 = 5, and the
    // connector reaches half a row to each side.
    EXPECT_FLOAT_EQ(p.from, 4.5f);
    EXPECT_FLOAT_EQ(p.to, 5.5f);
    EXPECT_FLOAT_EQ(p.blend, 1.0f);
  }
  EXPECT_EQ(rig.count(kPieceSegment), 2);
  ASSERT_EQ(rig.out.span_count, 1);
  // Both runs share one span: two nodes for each segment and 16 for the connector between them.
  EXPECT_EQ(rig.out.spans[0].node_count, 2 + 16 + 2);
}

TEST(NoteChains, ABrokenRunFadesOutOverAFifthOfASecond) {
  // Alpha is 1 - fade / 0.2, held between 0 and 1, so 0.1 s gives 0.5. A negative fade leaves the
  // run fully visible.
  const struct {
    float fade, alpha;
  } cases[] = {{-1.0f, 1.0f}, {0.0f, 1.0f}, {0.1f, 0.5f}, {0.2f, 0.0f}, {0.5f, 0.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(play_run_fade_alpha(c.fade), c.alpha) << c.fade;
  // The ease is 2u² up to the middle and mirrors that afterwards: 0.25 gives 0.125, and 0.75 gives
  // 1 - 0.125 = 0.875.
  const struct {
    float u, e;
  } ease[] = {{0.0f, 0.0f}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1.0f, 1.0f}};
  for (const auto& c : ease) EXPECT_FLOAT_EQ(play_connector_ease(c.u), c.e) << c.u;
  EXPECT_EQ(play_trail_colour(1).x, 1.0f);
  EXPECT_EQ(play_trail_colour(9).x, 1.0f) << "indices past the table take its last row";
}

TEST(NoteTrail, ThePartBehindTheJudgementLineIsCutAndTheWidthRampsIn) {
  // The second number of each node is its signed row from the line. The cut falls halfway between
  // -1 and 1, so the first node is replaced by a point at x = 0.
  TrailNode nodes[3] = {{{-1, 0, 0}, -1.0f, {1, 0, 0}, 0, {-0.0f, 1}, {}, {1, 1, 1, 1}},
                        {{1, 0, 0}, 1.0f, {1, 0, 0}, 0, {-0.0f, 1}, {}, {1, 1, 1, 1}},
                        {{3, 0, 0}, 3.0f, {1, 0, 0}, 0, {-0.0f, 1}, {}, {1, 1, 1, 1}}};
  TrailPoint points[4];
  ASSERT_EQ(play_resample_trail(nodes, 3, points, 4), 3);
  EXPECT_FLOAT_EQ(points[0].position.x, 0.0f);
  EXPECT_FLOAT_EQ(points[0].width_scale, 0.0f);
  EXPECT_FLOAT_EQ(points[1].distance, 1.0f);
  // The width grows with the distance from the cut over the first 1.5 units: 1 / 1.5 at the second
  // point, and capped at 1 for the third, which is 3 away.
  EXPECT_FLOAT_EQ(points[1].width_scale, 1.0f / 1.5f);
  EXPECT_FLOAT_EQ(points[2].width_scale, 1.0f);
  RibbonVertex vertices[18];
  // The bounds start inside out, so the first vertex sets both ends; the build widens what it is
  // given.
  Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
  // Three points x two edges x three ribbons.
  EXPECT_EQ(play_build_trail_ribbons(points, 3, 99u, 1.0f, vertices, &lo, &hi), 18);
  EXPECT_LE(lo.x, 0.0f);
  EXPECT_GE(hi.x, 3.0f);
}

// However the cut takes its nodes (several at a time or one by one), each
// point's distance is the running sum of the step lengths in trail order,
// bit for bit, and its width scale min(1, distance / 1.5): trails cut at
// different nodes, with a node left out after the cut and rooms that end
// part-way.
TEST(NoteTrail, TheCutsDistancesAreTheStepLengthsSummedInOrder) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> step(-0.7f, 0.9f);
  // The first `behind` nodes have negative values, so 3 puts the cut between nodes 2 and 3, and 0
  // means that nothing is cut. A room of 9 stops the 17-node trail early.
  const struct {
    int32_t count, behind, room;
    int32_t dip;  // a node after the cut with a negative value (left out), -1 for none
  } cases[] = {{19, 0, 64, -1}, {19, 3, 64, -1}, {23, 6, 64, 11}, {17, 2, 9, -1}, {8, 1, 64, 4}};
  for (const auto& c : cases) {
    std::vector<TrailNode> nodes(size_t(c.count));
    float x = 0, y = 0, z = 0;
    for (int32_t i = 0; i < c.count; ++i) {
      // The 0.8 keeps each step in x positive, between about 0.1 and 1.7, so no two nodes
      // coincide.
      x += step(rng) + 0.8f, y += step(rng), z += 0.25f * step(rng);
      const float value = float(i - c.behind) + 0.5f;
      nodes[size_t(i)] = TrailNode{{x, y, z}, i == c.dip ? -2.0f : value, {1, 0, 0}, 0, {0, 1}, {}, {1, 0.5f, 0, 1}};
    }
    std::vector<TrailPoint> points(64);
    const int32_t n = play_resample_trail(nodes.data(), c.count, points.data(), c.room);
    ASSERT_GT(n, 2);
    float distance = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      const TrailPoint& p = points[size_t(i)];
      if (i > 0) {
        const Vec4& q = points[size_t(i - 1)].position;
        const float dx = p.position.x - q.x, dy = p.position.y - q.y, dz = p.position.z - q.z;
        // Float sums depend on their order, so this one adds step by step as the trail runs;
        // grouping the lengths differently could change the last bits.
        distance += std::sqrt(dx * dx + dy * dy + dz * dz);
      }
      EXPECT_EQ(std::memcmp(&p.distance, &distance, 4), 0) << c.count << " point " << i;
      // Multiplying by 1/1.5 can round differently from dividing by 1.5, so an exact comparison
      // has to use the same form.
      EXPECT_EQ(p.width_scale, std::fmin(1.0f, distance * (1.0f / 1.5f))) << c.count << " point " << i;
    }
  }
}

// The cut four nodes at a time (where the processor has the 512-bit
// registers) gives the points of the cut a node or four at a time, byte for
// byte: trails of 1 to 23 nodes cut at different nodes, with nodes left out
// after the cut, rooms that end part-way and odd coordinates.
TEST(NoteTrail, TheCutFourNodesAtATimeGivesTheSamePoints) {
  // Chosen to upset a length calculation: 3e19 squared overflows a float to infinity, and 1e-20
  // squared falls below the normal range.
  const float odd[] = {0.0f, -0.0f, 1e-20f, 3e19f, std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 gen(77);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int32_t far = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // Counts go through 1 to 23 in turn, so each remainder of a division by four comes up. With up
    // to four nodes behind, some short trails lie wholly behind the line.
    const int32_t count = 1 + trial % 23, behind = int32_t(gen() % 5), room = 1 + int32_t(gen() % 30);
    std::vector<TrailNode> nodes = std::vector<TrailNode>(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      TrailNode& t = nodes[size_t(i)];
      t = TrailNode{{unit(gen) * 5, unit(gen) * 5, unit(gen)}, float(i - behind) + 0.5f, {unit(gen), unit(gen), 0},
                    0, {unit(gen), unit(gen)}, {}, {unit(gen), 0.5f, 1, 1}};
      if (gen() % 9 == 0) t.value = -1.0f;  // left out after the cut
      if (gen() % 9 == 0) t.position[gen() % 3] = odd[gen() % 6];
    }
    std::vector<TrailPoint> points[2] = {std::vector<TrailPoint>(32), std::vector<TrailPoint>(32)};
    int32_t n[2];
    for (int w = 0; w < 2; ++w) {
      // The first pass takes the widest path and the second turns it off.
      g_play_trail_widest = w == 0;
      n[w] = play_resample_trail(nodes.data(), count, points[w].data(), room);
    }
    g_play_trail_widest = true;
    // The bytes are compared only if the counts agree. Mismatches are added up and checked once
    // after the loop, so a broken path gives one failure instead of hundreds.
    far += n[0] != n[1] || std::memcmp(points[0].data(), points[1].data(), size_t(n[1]) * sizeof(TrailPoint)) != 0;
  }
  EXPECT_EQ(far, 0);
}

TEST(NoteTrail, TheRibbonsShapesStayInTheirRangesAndRepeatForASeed) {
  for (uint32_t seed : {1u, 77u, 0xdeadbeefu}) {
    RibbonShape a[3], b[3];
    // Filled twice from the same seed and time: a result that depended on anything left from an
    // earlier call would differ.
    play_ribbon_shapes(seed, 12.5f, a);
    play_ribbon_shapes(seed, 12.5f, b);
    for (int r = 0; r < 3; ++r) {
      EXPECT_TRUE(a[r].side == 1.0f || a[r].side == -1.0f);
      EXPECT_GE(a[r].width, 0.3f);
      EXPECT_LE(a[r].width, 0.6f);
      // The rate can have either sign, as a texture may run both ways along the ribbon, so its
      // size is what has a range.
      EXPECT_GE(std::fabs(a[r].texture_rate), 0.07f);
      EXPECT_LE(std::fabs(a[r].texture_rate), 0.2f);
      EXPECT_GE(a[r].scroll, 0.0f);
      EXPECT_LT(a[r].scroll, 1.0f);
      EXPECT_EQ(a[r].scroll, b[r].scroll);
    }
  }
}

// The three strips written one after another, a pair at a time: the form the
// strips' one walk over the points must match value for value.
int32_t strips_one_by_one(const TrailPoint* points, int32_t count, uint32_t seed, float ds, RibbonVertex* write,
                          Vec4* lo, Vec4* hi) {
  RibbonShape shapes[3];
  play_ribbon_shapes(seed, ds, shapes);
  RibbonVertex* start = write;
  // Clamped first, then rounded to the nearest step: 0.2 gives 51, 1.5 gives 255 and -0.5 gives 0.
  auto channel = [](float value) { return uint32_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
  for (const RibbonShape& s : shapes)
    for (int32_t i = 0; i < count; ++i) {
      const TrailPoint& p = points[i];
      const float w = s.width * p.width_scale;
      const uint32_t colour = channel(p.colour.w) << 24 | channel(p.colour.x) << 16 | channel(p.colour.y) << 8 |
                              channel(p.colour.z);
      // The call takes the upper bound before the lower one and moves `write` on by a pair. The
      // side vector is worked out from the direction here, so this form does not read the points'
      // stored sides.
      fx_append_ribbon_pair(hi, colour, lo, Vec4{w, w, w, w}, Vec4{0, 0, 1, 0}, p.position, p.direction, &write,
                            p.distance * s.texture_rate + s.scroll);
    }
  return int32_t(write - start);
}

// Seeds 1 and 65 share a slot of the kept ribbon values: taken in turn, each
// still gets its own shapes, as the generator gives them.
TEST(NoteTrail, SeedsSharingAKeptSlotEachGetTheirOwnShapes) {
  // The two seeds differ by 64. Taking them in turn makes each replace the other's kept values, so
  // a slot reused without checking its seed would show up on the third step.
  for (uint32_t seed : {1u, 65u, 1u, 65u, 0xdeadbeefu, 1u}) {
    RibbonShape got[3], want[3];
    play_ribbon_shapes(seed, 7.25f, got);
    note_trail_reference::ref_ribbon_shapes(seed, 7.25f, want);
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(got[r].side, want[r].side) << seed;
      EXPECT_EQ(got[r].width, want[r].width) << seed;
      EXPECT_EQ(got[r].texture_rate, want[r].texture_rate) << seed;
      EXPECT_EQ(got[r].scroll, want[r].scroll) << seed;
    }
  }
}

// The same value, a zero of either sign matching the other and NaN matching NaN.
bool trail_same(float first, float second) { return first == second || (std::isnan(first) && std::isnan(second)); }

TEST(NoteTrail, TheRibbonsMatchTheirStripsWrittenOneByOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<TrailPoint> points;
    Vec4 lo, hi;
  };
  // Two channels lie outside 0 to 1, so the clamping is compared as well.
  const Vec4 c{0.2f, 0.7f, 1.5f, -0.5f};
  // The second case starts its bounds at zeros of mixed sign and the third starts them inside out
  // by 5, so both the first growth and the handling of NaN are tried from unusual states.
  const Case cases[] = {
      {"a bend", {{{0, 0, 0, 1}, {1, 0, 0, 0}, 0, 0, {}, c}, {{1, 2, 0, 1}, {0.6f, 0.8f, 0, 0}, 2.2f, 1, {}, c},
                  {{3, 2, 1, 1}, {1, 0, 0, 0}, 4.2f, 1, {}, c}}, {1e30f, 1e30f, 1e30f, 0}, {-1e30f, -1e30f, -1e30f, 0}},
      {"zero direction and signed zeros", {{{-0.0f, 0, -0.0f, 1}, {0, 0, 0, 0}, 0, 0.5f, {}, c},
                                           {{0, -0.0f, 0, 1}, {0, -1, 0, 0}, 1, 1, {}, c}},
       {0, -0.0f, 0, 0}, {-0.0f, 0, -0.0f, 0}},
      {"NaN and infinite coordinates", {{{nan, 1, 2, 1}, {1, 0, 0, 0}, 0, 1, {}, c},
                                        {{inf, -inf, 0, 1}, {0, 1, 0, 0}, 1, 1, {}, c},
                                        {{2, 3, nan, 1}, {1, 1, 0, 0}, 2, 1, {}, c}},
       {5, 5, 5, 0}, {-5, -5, -5, 0}},
  };
  for (const Case& k : cases) {
    const int32_t n = int32_t(k.points.size());
    std::vector<TrailPoint> points = k.points;
    // The build reads the sides stored in the points, and the cases leave those empty, so they
    // must be filled in first.
    play_fill_trail_sides(points.data(), n);
    std::vector<RibbonVertex> got(6 * n), want(6 * n);
    // Each form gets its own copy of the starting bounds, since both widen them in place.
    Vec4 glo = k.lo, ghi = k.hi, wlo = k.lo, whi = k.hi;
    EXPECT_EQ(play_build_trail_ribbons(points.data(), n, 7u, 3.5f, got.data(), &glo, &ghi), 6 * n) << k.name;
    strips_one_by_one(points.data(), n, 7u, 3.5f, want.data(), &wlo, &whi);
    for (size_t i = 0; i < got.size(); ++i) {
      const RibbonVertex &g = got[i], &w = want[i];
      // Plain == would fail wherever both forms give NaN, so coordinates go through trail_same.
      // `across` and the colour are compared exactly.
      EXPECT_TRUE(trail_same(g.x, w.x) && trail_same(g.y, w.y) && trail_same(g.z, w.z) && trail_same(g.along, w.along) &&
                  g.across == w.across && g.colour == w.colour)
          << k.name << " vertex " << i;
    }
    // Walks the three axes through member pointers; the fourth component is left out of the
    // comparison.
    for (float Vec4::*axis : {&Vec4::x, &Vec4::y, &Vec4::z})
      EXPECT_TRUE(trail_same(glo.*axis, wlo.*axis) && trail_same(ghi.*axis, whi.*axis)) << k.name;
  }
}

// Trails of 1 to 13 points with seeded directions, among them zero, tiny,
// huge, infinite and NaN ones: the sides filled in from the directions give
// the strips written one by one, value for value.
TEST(NoteTrail, SeededTrailsMatchTheirStripsWrittenOneByOne) {
  const float odd[] = {0.0f, -0.0f, 1e-20f, 3e19f, std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 gen(51);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int32_t far = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t n = 1 + trial % 13;
    std::vector<TrailPoint> points = std::vector<TrailPoint>(size_t(n));
    for (TrailPoint& p : points) {
      float d[3];
      // Each component has a one in eight chance of an odd value, so a direction may mix ordinary
      // numbers with a NaN or an infinity.
      for (float& v : d) v = gen() % 8 == 0 ? odd[gen() % 6] : unit(gen);
      p = TrailPoint{{unit(gen) * 10, unit(gen) * 10, unit(gen), 1}, {d[0], d[1], d[2], 0}, unit(gen) * 4 + 4,
                     unit(gen) * 0.5f + 0.5f, {}, {unit(gen), unit(gen) + 0.5f, 0.5f, 1.0f}};
    }
    play_fill_trail_sides(points.data(), n);
    std::vector<RibbonVertex> got(6 * size_t(n)), want(6 * size_t(n));
    Vec4 glo{1e30f, 1e30f, 1e30f, 0}, ghi{-1e30f, -1e30f, -1e30f, 0}, wlo = glo, whi = ghi;
    // The multiplier spreads neighbouring trials over the whole 32-bit range; trial 0 keeps the
    // seed 0.
    const uint32_t seed = uint32_t(trial) * 2654435761u;
    const int32_t written = play_build_trail_ribbons(points.data(), n, seed, 2.5f, got.data(), &glo, &ghi);
    // A ribbon needs two points, so a single one must write no vertices. The plain form has no
    // such check and would write a pair for each ribbon, hence the skip.
    if (n < 2) {
      far += written != 0;
      continue;
    }
    strips_one_by_one(points.data(), n, seed, 2.5f, want.data(), &wlo, &whi);
    far += written != 6 * n;
    for (size_t i = 0; i < got.size(); ++i) {
      const RibbonVertex &g = got[i], &w = want[i];
      far += !(trail_same(g.x, w.x) && trail_same(g.y, w.y) && trail_same(g.z, w.z) && trail_same(g.along, w.along) &&
               g.across == w.across && g.colour == w.colour);
    }
    for (float Vec4::*axis : {&Vec4::x, &Vec4::y, &Vec4::z})
      far += !(trail_same(glo.*axis, wlo.*axis) && trail_same(ghi.*axis, whi.*axis));
  }
  EXPECT_EQ(far, 0);
}

// Four and two points at a time (where the processor has the wide
// registers) and one at a time give the same vertices and bounds, byte for
// byte, over trails of odd and even lengths.
TEST(NoteTrail, FourAndTwoPointsAtATimeGiveTheSameRibbonsAsOne) {
  const float odd[] = {0.0f, -0.0f, 1e-20f, 3e19f, std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 gen(8);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  int32_t far = 0;
  // The lengths lie on and around multiples of eight, so the loops over four and two points end
  // with different remainders, down to a single point.
  for (const int32_t n : {2, 3, 7, 8, 9, 15, 17, 63, 64, 65, 71, 130}) {
    std::vector<TrailPoint> points = std::vector<TrailPoint>(size_t(n));
    for (TrailPoint& p : points) {
      float d[3];
      for (float& v : d) v = gen() % 6 == 0 ? odd[gen() % 6] : unit(gen);
      p = TrailPoint{{unit(gen) * 10, unit(gen) * 10, unit(gen), 1}, {d[0], d[1], d[2], 0}, unit(gen) * 4 + 4,
                     unit(gen) * 0.5f + 0.5f, {}, {unit(gen), unit(gen) + 0.5f, 0.5f, 1.0f}};
      // Odd coordinates and colours too: zeros of either sign and NaNs try
      // the order in which the bounds grow.
      if (gen() % 5 == 0) (&p.position.x)[gen() % 3] = odd[gen() % 6];
      if (gen() % 7 == 0) (&p.colour.x)[gen() % 4] = odd[gen() % 6];
    }
    play_fill_trail_sides(points.data(), n);
    std::vector<RibbonVertex> vertices[3];
    Vec4 lo[3], hi[3];
    // Four, two and one at a time.
    const bool widths[3][2] = {{true, true}, {true, false}, {false, false}};
    for (int w = 0; w < 3; ++w) {
      vertices[w].resize(6 * size_t(n));
      lo[w] = Vec4{1e30f, 1e30f, 1e30f, 0}, hi[w] = Vec4{-1e30f, -1e30f, -1e30f, 0};
      g_play_trail_wide = widths[w][0], g_play_trail_widest = widths[w][1];
      play_build_trail_ribbons(points.data(), n, 5u * uint32_t(n), 1.5f, vertices[w].data(), &lo[w], &hi[w]);
    }
    // Both switches go back on, as the tests after this one share them.
    g_play_trail_wide = g_play_trail_widest = true;
    for (int w = 0; w < 2; ++w) {
      // Bytes are stricter than trail_same: a zero of the other sign or a NaN with other bits
      // counts as a difference.
      far += std::memcmp(vertices[w].data(), vertices[2].data(), vertices[2].size() * sizeof(RibbonVertex)) != 0;
      // Twelve bytes cover x, y and z and leave out the fourth component.
      far += std::memcmp(&lo[w], &lo[2], 12) != 0 || std::memcmp(&hi[w], &hi[2], 12) != 0;
    }
  }
  EXPECT_EQ(far, 0);
}

// The sides the walk and the cut give their points are those worked out
// from the points' directions, bit for bit, frame after frame and under a
// turned playfield.
TEST(NoteTrail, TheWalksSidesAreThoseOfItsDirections) {
  // These tests have no fixture to reset the globals, so the layout and view are saved here and
  // put back at the end.
  const PlayfieldLayout saved_layout = g_play.layout;
  const PlayViewValues saved_view = g_play_view;
  g_play.layout.rows_ahead = 23.5f, g_play.layout.rows_behind = 3.25f, g_play.layout.lane_count = 5;
  g_play_view.scale = Vec4{0.7f, 0.33f, 1, 1};
  ChainRig rig;
  // Twelve chains of three rows each, one after another from row 4, and each crosses to another
  // lane after its first row.
  for (int32_t c = 0; c < 12; ++c) {
    const uint16_t start = uint16_t(4 + 3 * c);
    rig.add(start, uint16_t(start + 1), uint8_t(c % 5), kRunFirst, 30.0f);
    rig.add(uint16_t(start + 1), uint16_t(start + 3), uint8_t((c + 2) % 5), kRunLast, 30.0f);
  }
  rig.track.runs = rig.runs.data();
  rig.track.count = uint32_t(rig.runs.size());
  std::vector<TrailPoint> points(512), filled(512);
  int32_t far = 0, cut = 0;
  for (int f = 0; f < 30; ++f) {
    // The rig's own walk is not used because it sets an identity matrix, and this test needs a
    // turned one.
    rig.out = ChainOutput{rig.pieces.data(), 0, int32_t(rig.pieces.size()), rig.nodes.data(), 0,
                          int32_t(rig.nodes.size()), {}, 0};
    ChainView view{3.0f + 0.7f * float(f), 3.0f + 0.7f * float(f), 0.125f, 2.0f, 0, {}};
    // The first three numbers of the rows form a rotation, so lengths are kept; the fourth is the
    // shift.
    view.world.r[0] = Vec4{0.8f, -0.6f, 0, 1.5f}, view.world.r[1] = Vec4{0.36f, 0.48f, -0.8f, -2};
    view.world.r[2] = Vec4{0.48f, 0.64f, 0.6f, 9};
    play_walk_note_chains(&rig.track, view, &rig.out);
    for (int32_t c = 0; c < rig.out.span_count; ++c) {
      const ChainSpan& s = rig.out.spans[c];
      // Counts the spans that begin behind the line, where the resampling has to make a cut point
      // with a side of its own.
      cut += rig.nodes[size_t(s.first_node)].value < 0.0f;
      const int32_t n = play_resample_trail(rig.nodes.data() + s.first_node, s.node_count, points.data(), 512);
      // The copy has its sides worked out again from the directions, while `points` keeps those
      // that came through the walk and the cut.
      filled = points;
      play_fill_trail_sides(filled.data(), n);
      for (int32_t i = 0; i < n; ++i) far += std::memcmp(points[size_t(i)].side, filled[size_t(i)].side, 8) != 0;
    }
  }
  // If no span had been cut, the comparison would pass without having tried the cut at all.
  EXPECT_GT(cut, 0);
  EXPECT_EQ(far, 0);
  g_play.layout = saved_layout;
  g_play_view = saved_view;
}

// Connector shapes are shared by the connectors of one walk: walks that
// switch between two playfields give each playfield's nodes as its walks
// before the switch did, byte for byte, and near the one-at-a-time forms.
TEST(NoteChains, SharedConnectorShapesFollowThePlayfield) {
  const PlayfieldLayout saved_layout = g_play.layout;
  const PlayViewValues saved_view = g_play_view;
  g_play.layout.rows_ahead = 23.5f, g_play.layout.rows_behind = 3.25f, g_play.layout.lane_count = 5;
  g_play_view.scale = Vec4{0.7f, 0.33f, 1, 1};
  ChainRig rig;
  for (int32_t c = 0; c < 6; ++c) {
    const uint16_t start = uint16_t(4 + 2 * c);
    rig.add(start, uint16_t(start + 1), uint8_t(c % 5), kRunFirst, 30.0f);
    // The lane changes come out as +1, +2, -2, +1, -3 and +3, so some connectors share a shape and
    // others differ in size or direction.
    rig.add(uint16_t(start + 1), uint16_t(start + 2), uint8_t((c + 1 + c % 3) % 5), kRunLast, 30.0f);
  }
  rig.track.runs = rig.runs.data();
  rig.track.count = uint32_t(rig.runs.size());
  Mat34 worlds[2];
  mat34_identity(&worlds[0]);
  worlds[1].r[0] = Vec4{0.8f, -0.6f, 0, 1.5f}, worlds[1].r[1] = Vec4{0.36f, 0.48f, -0.8f, -2};
  worlds[1].r[2] = Vec4{0.48f, 0.64f, 0.6f, 9};
  // The argument picks the playfield matrix. The nodes are returned as a copy, because the next
  // walk writes over the rig's buffer.
  auto walk = [&](int width) {
    rig.out = ChainOutput{rig.pieces.data(), 0, int32_t(rig.pieces.size()), rig.nodes.data(), 0,
                          int32_t(rig.nodes.size()), {}, 0};
    ChainView view{3.5f, 3.5f, 0.125f, 2.0f, 0, worlds[width]};
    play_walk_note_chains(&rig.track, view, &rig.out);
    return std::vector<TrailNode>(rig.nodes.begin(), rig.nodes.begin() + rig.out.node_count);
  };
  // Braces evaluate left to right, so the plain playfield is walked first and the turned one
  // directly after it, which is already one switch.
  const std::vector<TrailNode> first[2] = {walk(0), walk(1)};
  ASSERT_GT(first[0].size(), 60u);
  // Each playfield's nodes are its own, not shapes made for another moved.
  for (const int w : {0, 1}) {
    rig.out.node_count = 0;
    note_trail_reference::ref_walk_note_chains(&rig.track, ChainView{3.5f, 3.5f, 0.125f, 2.0f, 0, worlds[w]},
                                               &rig.out);
    ASSERT_EQ(size_t(rig.out.node_count), first[w].size());
    int32_t far = 0;
    // A tolerance is used because the one-at-a-time form does its arithmetic in another order. A
    // shape kept from the other playfield would be off by far more than 1e-4.
    for (size_t i = 0; i < first[w].size(); ++i)
      for (int k = 0; k < 3; ++k) far += std::fabs(first[w][i].position[k] - rig.nodes[i].position[k]) > 1e-4f;
    EXPECT_EQ(far, 0) << w;
  }
  // The order has repeats as well as switches both ways, so shapes are both reused and made anew.
  for (const int w : {0, 0, 1, 0, 1, 1, 0}) {
    const std::vector<TrailNode> again = walk(w);
    ASSERT_EQ(again.size(), first[w].size());
    EXPECT_EQ(std::memcmp(again.data(), first[w].data(), again.size() * sizeof(TrailNode)), 0) << w;
  }
  g_play.layout = saved_layout;
  g_play_view = saved_view;
}

// A ridden run's flare piece draws the flare's two sprites at the judgement
// line in the ship's lane, whatever lane the run is in; other pieces draw
// no flare.
TEST(NoteTrackFlare, AFlarePieceDrawsAtTheJudgementLineInTheShipsLane) {
  ArenaScope arena;
  auto* region = static_cast<uint8_t*>(arena_alloc(1 << 14, 16));
  auto* layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, alignof(DrawLayer)));
  ASSERT_TRUE(region && layers);
  // The draw globals are pointed at arena memory for this test, so the old values are kept to be
  // put back.
  const FrameRegions saved_regions = g_gfx_frame_regions;
  DrawLayer* const saved_layers = g_gfx_layers;
  g_gfx_frame_regions.draw_records_base = region;
  g_gfx_frame_regions.draw_records = {region, region + (1 << 14)};
  g_gfx_layers = layers;
  // Five lanes across a view of unit scale: each lane its own height.
  const int32_t saved_lanes = g_play.layout.lane_count;
  const Vec4 saved_scale = g_play_view.scale;
  g_play.layout.lane_count = 5;
  g_play_view.scale = Vec4{1, 1, 1, 1};
  auto level = std::make_unique<PlayerLevel>();
  NoteTrack track{};
  // The ship's lane is reached through the track's owner, so a level is needed even though the
  // track has no runs.
  track.owner = level.get();
  fx_make_flare_record(&track.flare);
  ChainView view{4.0f, 4.0f, 0.125f, 2.0f, 0, {}};
  mat34_identity(&view.world);
  // The segment is there to be passed over: both sprites counted below have to come from the flare
  // piece. Its rows, 0.5 to 1, must not move the flare off the line.
  ChainPiece pieces[2] = {{kPieceSegment, 0, -1.0f, 1.0f, 0.0f, -1.0f, 5},
                          {kPieceFlare, 0, 0.5f, 1.0f, 0.0f, -1.0f, 5}};
  ChainOutput out{pieces, 2, 2, nullptr, 0, 0, {}, 0};
  // 3.5 stands for a ship between two lanes, so a position rounded to a whole lane would fail.
  for (const float lane : {0.0f, 2.0f, 3.5f}) {
    SCOPED_TRACE(lane);
    // Zeroed on each pass, or the records of the lane before would still be in the list and the
    // count of two would not hold.
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    level->ship_lane_position = lane;
    play_draw_track_flares(&track, view, out);
    const Vec4 at = play_flare_position(view, lane);
    const DrawRecordList& list = layers[kFlareLayer].lists[GFX_CLASS_FUNCTION_COMMANDS];
    ASSERT_EQ(list.count, 2u);
    for (const DrawRecord* r = list.first; r; r = r->next) {
      // The record is a function command, and the sprite hangs from its user data.
      const auto* s = static_cast<const SpriteCmd*>(reinterpret_cast<const FunctionCommandRecord*>(r)->user_data);
      EXPECT_FLOAT_EQ(s->x, at.x);
      EXPECT_FLOAT_EQ(s->y, at.y);
      EXPECT_GT(s->half_width, 0.0f);
    }
  }
  // Shows that the position does depend on the lane; if it did not, the comparisons above would
  // hold for a flare stuck in one place.
  EXPECT_LT(play_flare_position(view, 0.0f).y, play_flare_position(view, 2.0f).y);
  g_play.layout.lane_count = saved_lanes;
  g_play_view.scale = saved_scale;
  // The globals go back before the arena scope ends, so they do not keep pointing at memory that
  // has been given up.
  g_gfx_layers = saved_layers;
  g_gfx_frame_regions = saved_regions;
}

}  // namespace

// Twenty two-lane chains walked, cut and made into ribbons over 40 display
// rows under two playfield matrices: the same pieces, vertex counts and
// colours as the first, point-by-point forms, and every coordinate and bound
// within 1e-5 of theirs (relative, or absolute below 1).
TEST(NoteTrail, TheRibbonsStayWithTheirPointByPointFormsOverManyFrames) {
  const PlayfieldLayout saved_layout = g_play.layout;
  const PlayViewValues saved_view = g_play_view;
  g_play.layout.rows_ahead = 23.5f, g_play.layout.rows_behind = 3.25f, g_play.layout.lane_count = 5;
  g_play_view.scale = Vec4{0.7f, 0.33f, 1, 1};
  g_play_view.offset[0] = Vec4{0.1f, -0.2f, 0, 0};
  ChainRig rig;
  for (int32_t c = 0; c < 20; ++c) {
    const uint16_t start = uint16_t(10 + 2 * c);
    // With a lead of 60 the last chain, which starts at row 48, is already in reach from the first
    // display row, 5.
    rig.add(start, uint16_t(start + 1), uint8_t(c % 5), kRunFirst, 60.0f);
    rig.add(uint16_t(start + 1), uint16_t(start + 2), uint8_t((c + 1) % 5), kRunLast, 60.0f);
  }
  rig.track.runs = rig.runs.data();
  rig.track.count = uint32_t(rig.runs.size());
  rig.track.seed = 1234;
  // Each form has its own buffers and bounds, so neither can read what the other has written.
  struct Side {
    std::vector<ChainPiece> pieces = std::vector<ChainPiece>(1024);
    std::vector<TrailNode> nodes = std::vector<TrailNode>(4096);
    std::vector<TrailPoint> points = std::vector<TrailPoint>(4096);
    std::vector<RibbonVertex> vertices = std::vector<RibbonVertex>(6 * 4096);
    ChainOutput out{};
    int32_t written = 0;
    Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
  };
  // The allowance grows with the size of the value: 1e-5 up to 1, then 9e-5 for a coordinate near
  // 9.
  auto close = [](float got, float want) {
    return std::fabs(got - want) <= 1e-5f * std::max(1.0f, std::fabs(want));
  };
  const struct {
    const char* name;
    Vec4 rows[3];
  } worlds[] = {
      {"a sheared playfield", {{1, 0.3f, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 4}}},
      {"a tilted, turned playfield", {{0.8f, -0.6f, 0, 1.5f}, {0.36f, 0.48f, -0.8f, -2}, {0.48f, 0.64f, 0.6f, 9}}},
  };
  for (const auto& world : worlds) {
    int32_t far = 0;
    for (int f = 0; f < 40; ++f) {
      ChainView view{5.0f + 0.9f * float(f), 5.0f + 0.9f * float(f), 0.125f, 4.0f, 0, {}};
      for (int r = 0; r < 3; ++r) view.world.r[r] = world.rows[r];
      // Made new for each frame, so counts and bounds cover one frame, and a difference cannot be
      // hidden by bounds grown earlier.
      Side got, want;
      // One driver runs both sets of functions, so walk, cut and build are called in the same
      // order with the same arguments.
      auto run = [&](Side& side, auto walk, auto resample, auto build) {
        side.out = ChainOutput{side.pieces.data(), 0, 1024, side.nodes.data(), 0, 4096, {}, 0};
        walk(&rig.track, view, &side.out);
        for (int32_t c = 0; c < side.out.span_count; ++c) {
          const ChainSpan& span = side.out.spans[c];
          const int32_t n = resample(side.nodes.data() + span.first_node, span.node_count, side.points.data(), 4096);
          // The ribbons of all spans follow each other in one buffer, from `written` on, and the
          // bounds grow over the whole frame. The points are used up here, so the next span may
          // overwrite them.
          side.written += build(side.points.data(), n, span.seed, 1.0f + float(f), side.vertices.data() + side.written, &side.lo,
                             &side.hi);
        }
      };
      run(got, play_walk_note_chains, play_resample_trail, play_build_trail_ribbons);
      run(want, note_trail_reference::ref_walk_note_chains, note_trail_reference::ref_resample_trail,
          note_trail_reference::ref_build_trail_ribbons);
      // This has to stop the test, as the loop below indexes both sides by one side's count.
      ASSERT_EQ(got.out.piece_count, want.out.piece_count) << world.name << " frame " << f;
      // Field by field: a piece's padding bytes are not part of it.
      for (int32_t i = 0; i < got.out.piece_count; ++i) {
        const ChainPiece& g = got.pieces[size_t(i)];
        const ChainPiece& w = want.pieces[size_t(i)];
        EXPECT_TRUE(g.kind == w.kind && g.run == w.run && g.from == w.from && g.to == w.to && g.blend == w.blend &&
                    g.fade == w.fade && g.seed == w.seed)
            << world.name << " frame " << f << " piece " << i;
      }
      ASSERT_EQ(got.written, want.written) << world.name << " frame " << f;
      for (int32_t i = 0; i < got.written; ++i) {
        const RibbonVertex& g = got.vertices[size_t(i)];
        const RibbonVertex& w = want.vertices[size_t(i)];
        // Positions may drift a little, but `across` and the colour have to match exactly.
        far += !close(g.x, w.x) || !close(g.y, w.y) || !close(g.z, w.z) || !close(g.along, w.along) ||
               g.across != w.across || g.colour != w.colour;
      }
      for (float Vec4::*axis : {&Vec4::x, &Vec4::y, &Vec4::z})
        far += !close(got.lo.*axis, want.lo.*axis) + !close(got.hi.*axis, want.hi.*axis);
    }
    EXPECT_EQ(far, 0) << world.name;
  }
  // Put back once both playfields are done, since the globals outlive the test.
  g_play.layout = saved_layout;
  g_play_view = saved_view;
}
