// Cutting the sky sphere into picture panels: the sphere, the panel
// placement, the cuts and the T-junction repair.
#include "env/field/cut_mesh_cut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "core/math/rotation.h"
#include "data_tables/env/cut_mesh_tables.h"
#include "render/view/records.h"

namespace {

// A cut mesh of full room in scratch, with the compiled part ranges.
struct CutFixture {
  // This mark has to stay the first member. Members are initialised in the order they are
  // declared, so it is taken before the panel table and the mesh tables come from scratch, and the
  // destructor's restore gives them all back.
  uint8_t* scratch = arena_scratch_mark();
  float ranges[kCutMeshPartCount * kCutMeshRangeFloats];
  CutPanelTable* panels = arena_scratch_array<CutPanelTable>(1);
  CutMeshData mesh;
  // The defaults give every table its full room; a test that wants one table to run out passes a
  // smaller size for that one only.
  CutFixture(uint32_t vertices = kCutMaxVertices, uint32_t edges = kCutMaxEdges,
             uint32_t triangles = kCutMaxTriangles) {
    env_cut_compile_ranges(kCutMeshParts, kCutMeshPartCount, ranges);
    env_cut_mesh_alloc(&mesh, vertices, edges, triangles);
  }
  ~CutFixture() { arena_scratch_restore(scratch); }
  void cut(uint32_t seed, const CutMeshSet& set) { env_cut_mesh(seed, ranges, panels, kCutMeshParts, set, &mesh); }
};

// Every undirected edge of the triangles, with how often each direction is
// used: a closed mesh without T-junctions uses each edge once each way.
std::map<std::pair<int, int>, std::pair<int, int>> cut_edge_uses(const CutMeshData& mesh) {
  std::map<std::pair<int, int>, std::pair<int, int>> uses;
  for (uint32_t i = 0; i < mesh.triangle_count; ++i)
    for (int k = 0; k < 3; ++k) {
      const int a = mesh.triangles[i].v[k], b = mesh.triangles[i].v[(k + 1) % 3];
      // The smaller index goes first in the key, so both directions of an edge share one entry,
      // which the map starts at {0, 0}. Triangle 5, 2, 9 adds to second of (2, 5), to first of (2,
      // 9) and to second of (5, 9).
      auto& u = uses[{std::min(a, b), std::max(a, b)}];
      (a < b ? u.first : u.second)++;
    }
  return uses;
}

// Bad edges are counted and reported as one number, so a broken mesh gives one failure and not
// hundreds. An edge from a vertex to itself counts only as second and so is bad too; the loop over
// the triangles then names the one with the repeated vertex.
void cut_expect_closed(const CutMeshData& mesh, const char* what) {
  int bad = 0;
  for (const auto& [edge, u] : cut_edge_uses(mesh))
    if (u.first != 1 || u.second != 1) ++bad;
  EXPECT_EQ(bad, 0) << what;
  for (uint32_t i = 0; i < mesh.triangle_count; ++i) {
    const uint16_t* v = mesh.triangles[i].v;
    EXPECT_TRUE(v[0] != v[1] && v[1] != v[2] && v[0] != v[2]) << what << " triangle " << i;
  }
}

// The centroid decides which side of a panel a triangle lies on. Corners will not do, because
// those of a cut triangle may lie exactly on a panel's plane.
Vec4 cut_centroid(const CutMeshData& mesh, const CutTriangle& triangle) {
  const Vec4 &a = mesh.positions[triangle.v[0]], &b = mesh.positions[triangle.v[1]], &c = mesh.positions[triangle.v[2]];
  return Vec4{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3, 1};
}

// A point is inside when no plane gives it a value above the slack, so positive values are
// outside. A positive slack widens the panel to forgive rounding; with -1e-4 a point has to give
// -1e-4 or less on every plane to count.
bool cut_inside_panel(const CutPanel& panel, const Vec4& vec, float slack) {
  for (const Vec4& pl : panel.planes)
    if (pl.x * vec.x + pl.y * vec.y + pl.z * vec.z + pl.w > slack) return false;
  return true;
}

// A panel looking along `dir` with half tangents tw, th.
CutPanel cut_panel_along(const Vec4& dir, float tw, float th) {
  Mat34 frame;
  mat34_from_direction(dir, &frame);
  // The extents are symmetric, -tw to tw and -th to th, so the frustum is centred on dir.
  ViewParams vp{1.5707964f, 1.0f, 1.0f / 128.0f, 1.0f, -tw, -th, tw, th, 1.0f, 0.0f, 0.0f};
  Mat44 proj;
  gfx_off_centre_projection(&proj, vp);
  return env_cut_panel_frustum(proj, frame);
}

TEST(CutMesh, SphereIsClosedWithTheSetsCounts) {
  CutFixture f;
  ASSERT_TRUE(env_cut_build_sphere(kCutMeshSets[1], &f.mesh));
  // The three counts agree with each other: 74 vertices - 216 edges + 144 triangles = 2, as for
  // any closed surface shaped like a sphere, and 144 triangles with three edges each, shared in
  // pairs, make 216.
  EXPECT_EQ(f.mesh.vertex_count, 2u + 6 * 12);
  EXPECT_EQ(f.mesh.triangle_count, 2u * 12 * 6);
  EXPECT_EQ(f.mesh.edge_count, 3u * 12 * 6);
  cut_expect_closed(f.mesh, "sphere");
  for (uint32_t i = 0; i < f.mesh.vertex_count; ++i) {
    const Vec4& p = f.mesh.positions[i];
    EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.0f, 1e-5f);
  }
}

TEST(CutMesh, SphereThatDoesNotFitLeavesTheMeshEmpty) {
  // Set 1 needs 74 vertices, so 40 are too few; edges and triangles keep full room, which leaves
  // the vertex table as the only cause of the refusal.
  CutFixture f(40, kCutMaxEdges, kCutMaxTriangles);
  EXPECT_FALSE(env_cut_build_sphere(kCutMeshSets[1], &f.mesh));
  EXPECT_EQ(f.mesh.triangle_count, 0u);
}

// Every set and a few seeds: panels placed, every edge shared by two
// triangles, panel triangles inside their frusta, background outside all.
TEST(CutMesh, CutMeshesAreClosedAndOwnedByTheRightPanel) {
  for (uint32_t s = 0; s < kCutMeshSetCount; ++s)
    for (uint32_t seed : {1u, 77u, 0xdeadbeefu}) {
      CutFixture f;
      f.cut(seed, kCutMeshSets[s]);
      SCOPED_TRACE(testing::Message() << "set " << s << " seed " << seed);
      EXPECT_GT(f.panels->count, 8u);
      // This has to hold before the rest means anything: an overflow means skipped cuts, and those
      // could leave background inside a panel for want of room and not because a cut is wrong.
      EXPECT_EQ(f.mesh.overflows, 0u);
      cut_expect_closed(f.mesh, "cut");
      uint32_t owned = 0;
      for (uint32_t i = 0; i < f.mesh.triangle_count; ++i) {
        const CutTriangle& t = f.mesh.triangles[i];
        const Vec4 c = cut_centroid(f.mesh, t);
        if (t.owner) {
          ++owned;
          // The text after << is built only when the check fails, so the lambda costs nothing
          // otherwise. It lists, plane by plane, the values at the three corners, which shows the
          // plane that was crossed.
          EXPECT_TRUE(cut_inside_panel(*t.owner, c, 1e-4f)) << i << " " << [&] {
            std::string out;
            for (const Vec4& pl : t.owner->planes) {
              for (int k = 0; k < 3; ++k) {
                const Vec4& q = f.mesh.positions[t.v[k]];
                out += std::to_string(pl.x * q.x + pl.y * q.y + pl.z * q.z + pl.w) + " ";
              }
              out += "| ";
            }
            return out;
          }();
        } else {
          // Background is tested against every panel with the slack turned negative, so a triangle
          // that only reaches a panel's border within rounding is not taken for one inside it.
          for (uint32_t p = 0; p < f.panels->count; ++p)
            EXPECT_FALSE(cut_inside_panel(f.panels->panels[p], c, -1e-4f)) << i << " in panel " << p;
        }
      }
      EXPECT_GT(owned, f.panels->count);
      // Placed panels never overlap.
      for (uint32_t a = 0; a < f.panels->count; ++a)
        for (uint32_t b = 0; b < a; ++b)
          EXPECT_FALSE(env_cut_panels_overlap(f.panels->panels[a], f.panels->panels[b])) << a << " " << b;
    }
}

TEST(CutMesh, SameSeedSameMeshOtherSeedOtherLayout) {
  // Three fixtures share the scratch arena. They are destroyed in reverse order, c first, so each
  // restore gives back only what was taken after its own mark.
  CutFixture a, b, c;
  a.cut(1234, kCutMeshSets[1]);
  b.cut(1234, kCutMeshSets[1]);
  c.cut(1235, kCutMeshSets[1]);
  // The counts are asserted first because the comparisons below take their lengths from a alone.
  ASSERT_EQ(a.panels->count, b.panels->count);
  ASSERT_EQ(a.mesh.vertex_count, b.mesh.vertex_count);
  ASSERT_EQ(a.mesh.triangle_count, b.mesh.triangle_count);
  EXPECT_EQ(0, std::memcmp(a.mesh.positions, b.mesh.positions, sizeof(Vec4) * a.mesh.vertex_count));
  // Only the vertex indices are compared. The owner is a pointer, and a and b have separate panel
  // tables.
  for (uint32_t i = 0; i < a.mesh.triangle_count; ++i)
    EXPECT_EQ(0, std::memcmp(a.mesh.triangles[i].v, b.mesh.triangles[i].v, sizeof a.mesh.triangles[i].v));
  EXPECT_NE(0, std::memcmp(&a.panels->panels[0].projector, &c.panels->panels[0].projector, sizeof(Mat44)));
}

// A wide picture lands in at most two octants, and then in opposite ones.
TEST(CutMesh, WidePartsOnlyInOppositeOctants) {
  for (uint32_t seed = 1; seed < 12; ++seed) {
    CutFixture f;
    f.cut(seed, kCutMeshSets[1]);
    // Grouping by the part's address brings together the panels that show the same wide picture.
    std::map<const CutMeshPart*, std::vector<Vec4>> dirs;
    for (uint32_t i = 0; i < f.panels->count; ++i) {
      const CutPanel& p = f.panels->panels[i];
      if (p.part->wide) dirs[p.part].push_back(p.box_centre);
    }
    for (const auto& [part, list] : dirs) {
      // An ASSERT and not an EXPECT, since the checks below look at the first two entries only.
      ASSERT_LE(list.size(), 2u) << seed;
      if (list.size() < 2) continue;
      // Opposite octants differ in sign on all three axes, so each product is negative: 0.5 and
      // -0.4 give -0.2. The small positive limit lets a centre lie almost on an axis plane.
      EXPECT_LT(list[0].x * list[1].x, 1e-3f);
      EXPECT_LT(list[0].y * list[1].y, 1e-3f);
      EXPECT_LT(list[0].z * list[1].z, 1e-3f);
    }
  }
}

// A set whose small parts per octant would run far past the table (spread
// wider than the count) stops at 128 panels without running out of room.
TEST(CutMesh, OverfullSetStopsAtTheTable) {
  // The top bit turns an entry off: 9 | 0x80 is 0x89, and the last check expects no panel of part
  // 9.
  static const uint8_t kSmallOnly[] = {12, 9 | 0x80, 13};
  // The set is changed in a copy, because kCutMeshSets is shared by all tests.
  CutMeshSet set = kCutMeshSets[1];
  set.parts = kSmallOnly;
  set.part_count = 3;
  set.small_count = 100;
  set.small_spread = 200;  // lo would wrap below zero
  // Tiny panels leave space for many that do not overlap, so the number placed can pass the 64
  // asked for below.
  set.size_scale = 0.02f;
  CutFixture f;
  f.cut(5, set);
  EXPECT_LE(f.panels->count, kCutPanelCapacity);
  EXPECT_GT(f.panels->count, 64u);
  for (uint32_t i = 0; i < f.panels->count; ++i) EXPECT_NE(f.panels->panels[i].part, &kCutMeshParts[9]);
}

// Small parts per octant stay within count +- spread, clipped to 0..128
// where the spread is wider than the count or reaches past the table.
TEST(CutMesh, SmallPartsPerOctant) {
  // Here lo and hi are values that must really turn up, not just bounds. A count of 1 with spread
  // 200 runs from -199 to 201 and is clipped to 0 and 128; 250 with spread 10 runs from 240 to
  // 260, so both ends clip to 128.
  struct Case {
    const char* what;
    uint8_t count, spread;
    uint32_t lo, hi;
  } cases[] = {
      {"the sets' 3 +- 2", 3, 2, 1, 5},
      {"spread wider than the count", 1, 200, 0, 128},
      {"no spread", 4, 0, 4, 4},
      {"past the table", 250, 10, 128, 128},
  };
  uint32_t words[8];
  RandState rs;
  // The fixed seed makes the samples repeat from run to run. The cases draw from one generator in
  // turn, so reordering them changes what each of them sees.
  rand_seed_taus88(42, &rs);
  for (const Case& c : cases) {
    CutMeshSet set = kCutMeshSets[0];
    set.small_count = c.count;
    set.small_spread = c.spread;
    uint32_t seen_lo = ~0u, seen_hi = 0;
    // Each round turns eight words into eight counts, one per octant, so a case sees 1600 counts,
    // enough for both ends to appear.
    for (int round = 0; round < 200; ++round) {
      rand_fill(words, &rs, 8);
      uint32_t n[8];
      env_cut_small_counts(set, words, n);
      for (uint32_t v : n) seen_lo = std::min(seen_lo, v), seen_hi = std::max(seen_hi, v);
    }
    EXPECT_EQ(seen_lo, c.lo) << c.what;
    EXPECT_EQ(seen_hi, c.hi) << c.what;
  }
}

// Too little room for the cut: cuts are skipped and counted, the mesh stays
// consistent and the T-junction walk stops at the table's end.
TEST(CutMesh, FullTablesStopCleanly) {
  // Each size is a little above what set 1's sphere needs (74 vertices, 216 edges, 144 triangles).
  // The sphere itself fits and the cuts run out, with 16 vertices, 14 edges or 26 triangles to
  // spare.
  struct Case {
    const char* what;
    uint32_t vertices, edges, triangles;
  } cases[] = {
      {"few vertices", 90, kCutMaxEdges, kCutMaxTriangles},
      {"few edges", kCutMaxVertices, 230, kCutMaxTriangles},
      {"few triangles", kCutMaxVertices, kCutMaxEdges, 170},
  };
  for (const Case& c : cases) {
    CutFixture f(c.vertices, c.edges, c.triangles);
    f.cut(99, kCutMeshSets[1]);
    EXPECT_GT(f.mesh.overflows, 0u) << c.what;
    EXPECT_LE(f.mesh.vertex_count, c.vertices) << c.what;
    EXPECT_LE(f.mesh.edge_count, c.edges) << c.what;
    EXPECT_LE(f.mesh.triangle_count, c.triangles) << c.what;
    for (uint32_t i = 0; i < f.mesh.triangle_count; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_LT(f.mesh.triangles[i].v[k], f.mesh.vertex_count) << c.what;
  }
}

TEST(CutMesh, EmptyPartListGivesTheUncutSphere) {
  // The list is not empty as such: both entries have the top bit set, so parts 0 and 1 are skipped
  // and no panel is placed.
  static const uint8_t kSkipped[] = {0x80, 0x81};
  CutMeshSet set = kCutMeshSets[1];
  set.parts = kSkipped;
  set.part_count = 2;
  CutFixture f;
  f.cut(3, set);
  EXPECT_EQ(f.panels->count, 0u);
  EXPECT_EQ(f.mesh.triangle_count, 144u);
  EXPECT_EQ(f.mesh.vertex_count, 74u);
}

// A half tangent of 0.1 reaches about 0.0997 radians to each side, so two such panels side by side
// meet only below about 0.199. At 0.25 the boxes still meet while the frusta do not, which a box
// test alone would call an overlap.
TEST(CutMesh, OverlapNeedsTheFrustaToMeet) {
  const CutPanel a = cut_panel_along(Vec4{1, 0, 0, 0}, 0.1f, 0.1f);
  struct Case {
    const char* what;
    float angle;
    bool boxes_meet, overlap;
  } cases[] = {
      {"boxes touch, frusta apart", 0.25f, true, false},
      {"frusta overlap", 0.15f, true, true},
      {"far apart", 1.5f, false, false},
  };
  for (const Case& c : cases) {
    const CutPanel b = cut_panel_along(Vec4{std::cos(c.angle), std::sin(c.angle), 0, 0}, 0.1f, 0.1f);
    EXPECT_EQ(cut_boxes_meet(a.box_centre, a.box_half, b.box_centre, b.box_half), c.boxes_meet) << c.what;
    EXPECT_EQ(env_cut_panels_overlap(b, a), c.overlap) << c.what;
    EXPECT_EQ(env_cut_panels_overlap(a, b), c.overlap) << c.what;
  }
}

// Boxes meet when they overlap or only touch, on every axis.
TEST(CutMesh, BoxesThatTouchMeet) {
  // This box spans 0.25 to 0.75 in x, -0.75 to 0.25 in y and 0.875 to 1.125 in z. The touching
  // cases use fractions that floats hold exactly, so their faces coincide without rounding: 1.0 -
  // 0.25 is 0.75.
  const Vec4 c0 = {0.5f, -0.25f, 1.0f, 0}, h0 = {0.25f, 0.5f, 0.125f, 0};
  struct Case {
    const char* what;
    Vec4 c1, h1;
    bool meet;
  } cases[] = {
      {"touching in x", {1.0f, -0.25f, 1.0f, 0}, {0.25f, 0.5f, 0.125f, 0}, true},
      {"touching in x from below", {0.0f, -0.25f, 1.0f, 0}, {0.25f, 0.5f, 0.125f, 0}, true},
      {"a hair apart in x", {1.0001f, -0.25f, 1.0f, 0}, {0.25f, 0.5f, 0.125f, 0}, false},
      {"touching in y", {0.5f, 0.5f, 1.0f, 0}, {0.25f, 0.25f, 0.125f, 0}, true},
      {"a hair apart in y", {0.5f, 0.5001f, 1.0f, 0}, {0.25f, 0.25f, 0.125f, 0}, false},
      {"touching in z", {0.5f, -0.25f, 1.25f, 0}, {0.25f, 0.5f, 0.125f, 0}, true},
      {"a hair apart in z", {0.5f, -0.25f, 1.2501f, 0}, {0.25f, 0.5f, 0.125f, 0}, false},
      {"overlapping", {0.6f, -0.2f, 1.1f, 0}, {0.1f, 0.1f, 0.1f, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_boxes_meet(c0, h0, c.c1, c.h1), c.meet) << c.what;
    EXPECT_EQ(cut_boxes_meet(c.c1, c.h1, c0, h0), c.meet) << c.what << ", the other way";
  }
}

// A cut is written back when what it makes fits the tables: new vertices
// that exactly fill the vertex table fit, one more does not.
TEST(CutMesh, ACutThatExactlyFillsTheVertexTableIsAccepted) {
  // The direction has length 1 (0.36 + 0.2304 + 0.4096) and lies along no axis.
  const CutPanel panel = cut_panel_along(Vec4{0.6f, 0.48f, 0.64f, 0}, 0.3f, 0.2f);
  uint32_t needed = 0, triangles = 0;
  {
    // A first run with full room measures what the cut needs. The block ends its life, and gives
    // back its scratch, before the cases allocate theirs.
    CutFixture roomy;
    ASSERT_TRUE(env_cut_build_sphere(kCutMeshSets[1], &roomy.mesh));
    const uint32_t sphere = roomy.mesh.vertex_count;
    env_cut_by_panel(&roomy.mesh, &panel);
    ASSERT_EQ(roomy.mesh.overflows, 0u);
    needed = roomy.mesh.vertex_count;
    triangles = roomy.mesh.triangle_count;
    // If the panel added no vertices, needed - 1 would be too small for the sphere itself, and the
    // second case would fail while building it.
    ASSERT_GT(needed, sphere) << "the panel cuts the sphere";
  }
  struct Case {
    const char* what;
    uint32_t room;
    bool all_cut;
  } cases[] = {
      {"room for exactly the new vertices", needed, true},
      {"one vertex short", needed - 1, false},
  };
  for (const Case& c : cases) {
    CutFixture f(c.room);
    ASSERT_TRUE(env_cut_build_sphere(kCutMeshSets[1], &f.mesh)) << c.what;
    env_cut_by_panel(&f.mesh, &panel);
    EXPECT_EQ(f.mesh.overflows == 0, c.all_cut) << c.what;
    EXPECT_EQ(f.mesh.vertex_count == needed, c.all_cut) << c.what;
    EXPECT_EQ(f.mesh.triangle_count == triangles, c.all_cut) << c.what;
    EXPECT_LE(f.mesh.vertex_count, c.room) << c.what;
  }
}

// A working triangle cut by one plane (the other three hold everything).
CutPanel cut_one_plane(const Vec4& plane) {
  CutPanel p{};
  p.planes[0] = plane;
  // A zero normal with w = -10 gives -10 for every point, so these planes find everything inside
  // and split nothing.
  for (int i = 1; i < 4; ++i) p.planes[i] = Vec4{0, 0, 0, -10};
  return p;
}

// Counts and flags are reset on every call, so one CutWork can serve all cases. The triangle
// starts without edge records, which goes with track being off; a test that turns track on has to
// fill them in.
void cut_start_work(CutWork* work, const Vec4 (&pts)[3]) {
  work->nv = work->ne = work->nt = 0;
  work->track = false;
  work->full = false;
  for (int k = 0; k < 3; ++k) {
    work->p[k] = pts[k];
    work->global[k] = kCutNone;
  }
  work->nv = 3;
  work->t[0] = {{0, 1, 2}, {kCutNone, kCutNone, kCutNone}, 0};
  work->nt = 1;
}

TEST(CutMesh, PlanesThroughAVertexMakeNoSliver) {
  const Vec4 tri[3] = {{0, 1, 0, 1}, {-1, -1, 0, 1}, {1, -1, 0, 1}};
  // The triangle has its tip at y = 1 and its base at y = -1. A plane through the tip splits only
  // the base, giving 2 triangles, and a value of 1e-6 at the tip is below the 9.5e-6 tolerance and
  // counts as on the plane. The plane y = 0 cuts off the tip and leaves a quad, 3 in all. Touching
  // the plane at the tip alone does not count as inside.
  struct Case {
    const char* what;
    Vec4 plane;
    uint32_t triangles;
    bool inside;
  } cases[] = {
      {"through the top vertex", {1, 0, 0, 0}, 2, true},
      {"a hair beside the vertex", {1, 0, 0, 1e-6f}, 2, true},
      {"across two edges", {0, 1, 0, 0}, 3, true},
      {"all outside", {0, 1, 0, 2}, 1, false},
      {"touching from outside", {0, -1, 0, 1}, 1, false},
  };
  CutWork* w = new CutWork;
  for (const Case& c : cases) {
    cut_start_work(w, tri);
    EXPECT_EQ(env_cut_by_planes(w, cut_one_plane(c.plane), 9.5e-6f), c.inside) << c.what;
    EXPECT_EQ(w->nt, c.triangles) << c.what;
  }
  delete w;
}

TEST(CutMesh, CrossingNearAnExistingSplitReusesIt) {
  const Vec4 tri[3] = {{0, 1, 0, 1}, {-1, -1, 0, 1}, {1, -1, 0, 1}};
  CutWork* w = new CutWork;
  // The plane x = 2 * offset meets the bottom edge at 0.5 + offset along it, and the edge back to
  // the tip at 2 * offset before its end. For 5e-5 both lie within 1e-4 of a point already there;
  // for 4e-4 they are 4e-4 and 8e-4 away.
  for (float offset : {0.0f, 5e-5f, 4e-4f}) {
    cut_start_work(w, tri);
    w->track = true;
    // The bottom edge holds a point at its middle; the others are plain.
    w->p[3] = Vec4{0, -1, 0, 1};
    w->global[3] = kCutNone;
    w->nv = 4;
    const uint16_t ends[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int k = 0; k < 3; ++k) {
      w->e[k] = CutWorkEdge{};
      w->e[k].global = uint16_t(k);
      w->e[k].s[0] = {0.0f, ends[k][0]};
      w->e[k].s[1] = {1.0f, ends[k][1]};
      w->e[k].count = 2;
      w->t[0].e[k] = uint16_t(k);
    }
    // The end point moves up one place before the middle goes in, so the list stays sorted from 0
    // to 1.
    w->e[1].s[2] = w->e[1].s[1];
    w->e[1].s[1] = {0.5f, 3};
    w->e[1].count = 3;
    w->ne = 3;
    // A vertical plane a little right of the middle: (x - 2 offset) = 0.
    EXPECT_TRUE(env_cut_by_planes(w, cut_one_plane(Vec4{1, 0, 0, -2 * offset}), 9.5e-6f));
    const bool reused = offset < 1e-4f;  // both crossings within reach of a point
    // Six is the four points at the start plus one new crossing on each of the two cut edges.
    EXPECT_EQ(w->nv, reused ? 4u : 6u) << offset;
    EXPECT_EQ(w->e[1].count, reused ? 3 : 4) << offset;
  }
  delete w;
}

}  // namespace
