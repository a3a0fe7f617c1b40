// The planet cap: segment and ring counts, the horizon, the strip that joins
// the rings, and the colours the scattering gives the lit side.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/arena.h"
#include "env/planet_mesh.h"

namespace {

// The count is 4 sqrt(size) held between 10 and 100: size 0.01 works out at 0.4 and gives 10, size
// 1e6 at 4000 and gives 100. NaN has to be caught before the conversion to an integer, which C++
// leaves undefined for it.
TEST(PlanetMesh, SegmentsFollowTheProjectedSize) {
  const PlanetDesc& d = g_planet_descs[0];
  struct Row {
    const char* name;
    float size;
    uint32_t segments;
  } rows[] = {
      {"tiny planet gets the least", 0.01f, 10},
      {"huge planet gets the most", 1e6f, 100},
      {"in between: 4 sqrt(100)", 100.0f, 40},
      {"not a number: the least", std::numeric_limits<float>::quiet_NaN(), 10},
  };
  for (const Row& r : rows) EXPECT_EQ(planet_segment_count(d, r.size), r.segments) << r.name;
}

// A ring's count shrinks with its sine, 100 x 0.5 = 50. It never drops below 3, the fewest that
// enclose an area, nor rises above the segment count.
TEST(PlanetMesh, RingsHoldAtMostTheSegmentCount) {
  struct Row {
    const char* name;
    uint32_t segments;
    float sine;
    uint32_t vertices;
  } rows[] = {
      {"full ring, even V", 10, 1.0f, 10},
      {"full ring, odd V (V + 1 capped)", 11, 1.0f, 11},
      {"full ring, 100", 100, 1.0f, 100},
      {"centre: at least 3", 10, 0.0f, 3},
      {"half way", 100, 0.5f, 50},
  };
  for (const Row& r : rows) EXPECT_EQ(planet_ring_vertex_count(r.segments, r.sine), r.vertices) << r.name;
}

// The angle is acos(radius / distance), so radius 1 seen from distance 2 gives acos(0.5) = 1.0472.
// A camera on the surface is refused like one inside it, and so is a NaN distance.
TEST(PlanetMesh, HorizonNeedsACameraOutsideTheSphere) {
  float angle = 0;
  EXPECT_FALSE(planet_horizon_angle(1.0f, 1.0f, &angle));
  EXPECT_FALSE(planet_horizon_angle(1.0f, 0.5f, &angle));
  EXPECT_FALSE(planet_horizon_angle(1.0f, std::numeric_limits<float>::quiet_NaN(), &angle));
  ASSERT_TRUE(planet_horizon_angle(1.0f, 2.0f, &angle));
  EXPECT_NEAR(angle, 1.0471976f, 1e-4f);
}

TEST(PlanetMesh, CapNeedsTwoRingsAndAnOutsideCamera) {
  const PlanetDesc& d = g_planet_descs[0];
  PlanetAtmosphere a;
  planet_atmosphere_constants(d, &a);
  PlanetCap cap;
  EXPECT_FALSE(planet_build_cap(d, a, false, Vec4{0, 0, 0.5f, 0}, 10, &cap));
  EXPECT_FALSE(planet_build_cap(d, a, true, Vec4{0, 0, 1.01f, 0}, 10, &cap)) << "inside the shell";
  // The camera is well outside here, so only the ring count can cause the refusal: the strip joins
  // pairs of rings, and one ring has no partner.
  PlanetDesc one_ring = d;
  one_ring.body_rings = 1;
  EXPECT_FALSE(planet_build_cap(one_ring, a, false, Vec4{0, 0, 5, 0}, 10, &cap));
}

// Every strip for 10 and 100 segments, body and shell, fits its room and
// names only the pass's vertices; its triangles join neighbouring rings.
TEST(PlanetMesh, StripFitsItsRoomAndJoinsNeighbouringRings) {
  const PlanetDesc& d = g_planet_descs[0];
  PlanetAtmosphere a;
  planet_atmosphere_constants(d, &a);
  for (uint32_t segments : {10u, 100u})
    for (bool shell : {false, true})
      for (float distance : {1.2f, 3.0f, 50.0f}) {
        SCOPED_TRACE(testing::Message() << segments << " shell " << shell << " distance " << distance);
        PlanetCap cap;
        // The sideways offset keeps the camera off the z axis, so the cap is built round a slanted
        // direction; at 1.2 the true distance is sqrt(0.09 + 0.16 + 1.44) = 1.3.
        ASSERT_TRUE(planet_build_cap(d, a, shell, Vec4{0.3f, 0.4f, distance, 0}, segments, &cap));
        EXPECT_LE(cap.vertex_count, planet_vertex_room(cap));
        // The room is the upper bound that buffers are sized by; the builder returns how many
        // indices it really wrote.
        std::vector<uint16_t> indices(planet_index_room(cap));
        uint32_t n = planet_build_strip_indices(cap, indices.data(), uint32_t(indices.size()));
        EXPECT_GT(n, 2u);
        EXPECT_LE(n, indices.size());
        std::vector<uint32_t> ring_of;
        // Maps each vertex to its ring, as vertices are numbered ring after ring: counts of 3 and
        // 10 put vertices 0 to 2 in ring 0 and 3 to 12 in ring 1.
        for (uint32_t r = 0; r < cap.rings; r++) ring_of.insert(ring_of.end(), cap.ring_vertices[r], r);
        // This has to stop the test on failure, because the loop below uses the indices to read
        // ring_of.
        for (uint32_t i = 0; i < n; i++) ASSERT_LT(indices[i], cap.vertex_count);
        for (uint32_t i = 0; i + 2 < n; i++) {
          uint16_t t0 = indices[i], t1 = indices[i + 1], t2 = indices[i + 2];
          // A triangle that repeats an index has no area and draws nothing, so the ring rule does
          // not apply to it.
          if (t0 == t1 || t1 == t2 || t0 == t2) continue;
          uint32_t lo = std::min({ring_of[t0], ring_of[t1], ring_of[t2]});
          uint32_t hi = std::max({ring_of[t0], ring_of[t1], ring_of[t2]});
          // A difference of 0 would be a triangle lying within one ring, and 2 or more would be
          // one that skips a ring.
          EXPECT_EQ(hi - lo, 1u) << "triangle " << i;
        }
        std::vector<PlanetPlainVertex> plain(planet_vertex_room(cap));
        EXPECT_EQ(planet_build_body_vertices(cap, plain.data(), uint32_t(plain.size())), cap.vertex_count);
        EXPECT_EQ(planet_build_body_vertices(cap, plain.data(), 5), 5u) << "room is respected";
      }
}

TEST(PlanetMesh, TheSunlitSideScattersMoreLight) {
  // Whatever the arena hands out after this mark is released by the restore at the end. The kinds
  // are forgotten just before that, so none stays registered past it.
  ArenaMark mark = arena_mark();
  env_forget_planet_kinds();
  env_register_planet_kinds();
  const PlanetKind& kind = *env_planet_kind(0);
  const PlanetDesc& d = g_planet_descs[0];
  Vec4 camera{0, 0, 3, 0}, sun{1, 0, 0, 0};
  Vec4 lit_r, lit_m, dark_r, dark_m;
  // Both points lie on the unit sphere (0.64 + 0.36 = 1), mirrored in x and equally far from the
  // camera on the z axis, so only the side facing the sun differs.
  planet_scatter_point(d, kind, camera, sun, Vec4{0.8f, 0, 0.6f, 0}, &lit_r, &lit_m);
  planet_scatter_point(d, kind, camera, sun, Vec4{-0.8f, 0, 0.6f, 0}, &dark_r, &dark_m);
  EXPECT_GT(lit_r.z, dark_r.z);
  EXPECT_GT(lit_r.z, lit_r.x) << "blue scatters most";
  EXPECT_GT(lit_r.x, 0.0f);
  PlanetCap cap;
  ASSERT_TRUE(planet_build_cap(d, kind.atmosphere, true, camera, 10, &cap));
  std::vector<PlanetShellVertex> shell(planet_vertex_room(cap));
  EXPECT_EQ(planet_build_shell_vertices(cap, d, kind, camera, sun, shell.data(), uint32_t(shell.size())),
            cap.vertex_count);
  // The same cap is rebuilt for the body pass, which changes its counts, so the lit buffer is
  // sized from the new cap and not from the shell's.
  ASSERT_TRUE(planet_build_cap(d, kind.atmosphere, false, camera, 10, &cap));
  std::vector<PlanetLitVertex> lit(planet_vertex_room(cap));
  EXPECT_EQ(planet_build_body_vertices_lit(cap, d, kind, camera, sun, lit.data(), uint32_t(lit.size())),
            cap.vertex_count);
  env_forget_planet_kinds();
  arena_restore(mark);
}

}  // namespace
