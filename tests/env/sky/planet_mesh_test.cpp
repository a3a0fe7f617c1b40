// The planet cap: segment and ring counts, the horizon, the strip that joins
// the rings, and the colours the scattering gives the lit side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/trig.h"
#include "env/sky/planet_mesh.h"

namespace {

// Checks the planet cap from its vertex counts to its coloured vertices. planet_build_cap turns a
// camera and a segment count into rings, and the resulting PlanetCap then sizes the buffers and
// drives the index and vertex builders. Scattered light is checked first for its general
// behaviour, then bit for bit against a scalar integral written out here. Tests that need
// registered kinds mark the arena, forget and register the kinds, and at the end forget them
// before restoring the arena.
TEST(PlanetMesh, SegmentsFollowTheProjectedSize) {
  const PlanetDesc& d = kPlanetDescs[0];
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
  // The count is 4 * sqrt(size) held between 10 and 100: a size of 0.01 gives 0.4 and is raised to
  // 10, while 1e6 gives 4000 and is cut to 100.
  for (const Row& r : rows) EXPECT_EQ(planet_segment_count(d, r.size), r.segments) << r.name;
}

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
  // The count follows the ring's sine, so 100 segments at 0.5 give 50 vertices. It never drops
  // below 3 in these rows, even where the ring shrinks to a point.
  for (const Row& r : rows) EXPECT_EQ(planet_ring_vertex_count(r.segments, r.sine), r.vertices) << r.name;
}

TEST(PlanetMesh, HorizonNeedsACameraOutsideTheSphere) {
  float angle = 0;
  EXPECT_FALSE(planet_horizon_angle(1.0f, 1.0f, &angle));
  EXPECT_FALSE(planet_horizon_angle(1.0f, 0.5f, &angle));
  // A NaN distance must be refused like a camera inside the sphere, so the check has to be one
  // that NaN fails.
  EXPECT_FALSE(planet_horizon_angle(1.0f, std::numeric_limits<float>::quiet_NaN(), &angle));
  ASSERT_TRUE(planet_horizon_angle(1.0f, 2.0f, &angle));
  // The angle is acos(radius / distance), here acos(1 / 2) = pi / 3.
  EXPECT_NEAR(angle, 1.0471976f, 1e-4f);
}

TEST(PlanetMesh, CapNeedsTwoRingsAndAnOutsideCamera) {
  const PlanetDesc& d = kPlanetDescs[0];
  PlanetAtmosphere a;
  planet_atmosphere_constants(d, &a);
  PlanetCap cap;
  EXPECT_FALSE(planet_build_cap(d, a, false, Vec4{0, 0, 0.5f, 0}, 10, &cap));
  // For the shell the limit is the outer radius of 1.025, so a camera at 1.01 is refused although
  // it stands outside the body.
  EXPECT_FALSE(planet_build_cap(d, a, true, Vec4{0, 0, 1.01f, 0}, 10, &cap)) << "inside the shell";
  // The descriptions are shared by all tests, so the ring count is changed in a copy.
  PlanetDesc one_ring = d;
  one_ring.body_rings = 1;
  EXPECT_FALSE(planet_build_cap(one_ring, a, false, Vec4{0, 0, 5, 0}, 10, &cap));
}

// Every strip for 10 and 100 segments, body and shell, fits its room and
// names only the pass's vertices; its triangles join neighbouring rings.
TEST(PlanetMesh, StripFitsItsRoomAndJoinsNeighbouringRings) {
  const PlanetDesc& d = kPlanetDescs[0];
  PlanetAtmosphere a;
  planet_atmosphere_constants(d, &a);
  for (uint32_t segments : {10u, 100u})
    for (bool shell : {false, true})
      for (float distance : {1.2f, 3.0f, 50.0f}) {
        SCOPED_TRACE(testing::Message() << segments << " shell " << shell << " distance " << distance);
        PlanetCap cap;
        ASSERT_TRUE(planet_build_cap(d, a, shell, Vec4{0.3f, 0.4f, distance, 0}, segments, &cap));
        EXPECT_LE(cap.vertex_count, planet_vertex_room(cap));
        // The room is an upper bound known before building. The builder is also given it as its
        // capacity and returns how many indices it really wrote.
        std::vector<uint16_t> indices(planet_index_room(cap));
        uint32_t n = planet_build_strip_indices(cap, indices.data(), uint32_t(indices.size()));
        EXPECT_GT(n, 2u);
        EXPECT_LE(n, indices.size());
        std::vector<uint32_t> ring_of;
        // Vertices are numbered ring after ring, so this maps a vertex to its ring: rings of 3 and
        // 5 vertices give 0 0 0 1 1 1 1 1.
        for (uint32_t r = 0; r < cap.rings; r++) ring_of.insert(ring_of.end(), cap.ring_vertices[r], r);
        // This must be an ASSERT: the loop below uses these indices to read ring_of, and a bad one
        // would read past its end.
        for (uint32_t i = 0; i < n; i++) ASSERT_LT(indices[i], cap.vertex_count);
        // Each index from the third on forms a triangle with the two before it. Writing i + 2 < n
        // avoids n - 2, which would wrap for a strip shorter than two.
        for (uint32_t i = 0; i + 2 < n; i++) {
          uint16_t t0 = indices[i], t1 = indices[i + 1], t2 = indices[i + 2];
          // A triangle that repeats an index has no area and draws nothing, so it need not obey
          // the ring rule.
          if (t0 == t1 || t1 == t2 || t0 == t2) continue;
          uint32_t lo = std::min({ring_of[t0], ring_of[t1], ring_of[t2]});
          uint32_t hi = std::max({ring_of[t0], ring_of[t1], ring_of[t2]});
          // A difference of 0 would be a triangle lying within one ring, and 2 or more would skip
          // a ring.
          EXPECT_EQ(hi - lo, 1u) << "triangle " << i;
        }
        std::vector<PlanetPlainVertex> plain(planet_vertex_room(cap));
        EXPECT_EQ(planet_build_body_vertices(cap, plain.data(), uint32_t(plain.size())), cap.vertex_count);
        // With a capacity below the vertex count the builder stops there and returns what it
        // wrote, not what the cap holds.
        EXPECT_EQ(planet_build_body_vertices(cap, plain.data(), 5), 5u) << "room is respected";
      }
}

TEST(PlanetMesh, TheSunlitSideScattersMoreLight) {
  ArenaMark mark = arena_mark();
  env_forget_planet_kinds();
  env_register_planet_kinds();
  const PlanetKind& kind = *env_planet_kind(0);
  const PlanetDesc& d = kPlanetDescs[0];
  // The camera looks along z with the sun on x. The two points below mirror each other in x, so
  // their view rays are equally long and only the path to the sun differs.
  Vec4 camera{0, 0, 3, 0}, sun{1, 0, 0, 0};
  Vec4 lit_r, lit_m, dark_r, dark_m;
  planet_scatter_point(d, kind, camera, sun, Vec4{0.8f, 0, 0.6f, 0}, &lit_r, &lit_m);
  planet_scatter_point(d, kind, camera, sun, Vec4{-0.8f, 0, 0.6f, 0}, &dark_r, &dark_m);
  EXPECT_GT(lit_r.z, dark_r.z);
  // z is the channel with the shortest wavelength, 0.475, and x the one with 0.65.
  EXPECT_GT(lit_r.z, lit_r.x) << "blue scatters most";
  EXPECT_GT(lit_r.x, 0.0f);
  PlanetCap cap;
  ASSERT_TRUE(planet_build_cap(d, kind.atmosphere, true, camera, 10, &cap));
  std::vector<PlanetShellVertex> shell(planet_vertex_room(cap));
  EXPECT_EQ(planet_build_shell_vertices(cap, d, kind, camera, sun, shell.data(), uint32_t(shell.size())),
            cap.vertex_count);
  // The cap is filled again for the body, so the lit buffer has to be sized after this call and
  // not from the shell's counts.
  ASSERT_TRUE(planet_build_cap(d, kind.atmosphere, false, camera, 10, &cap));
  std::vector<PlanetLitVertex> lit(planet_vertex_room(cap));
  EXPECT_EQ(planet_build_body_vertices_lit(cap, d, kind, camera, sun, lit.data(), uint32_t(lit.size())),
            cap.vertex_count);
  env_forget_planet_kinds();
  arena_restore(mark);
}

// The builders take each ring's turns from a table made once per vertex
// count (past it, worked out as they go): every vertex still points where
// planet_cap_direction says.
TEST(PlanetMesh, BuiltVerticesPointWhereTheCapDirectionSays) {
  const PlanetDesc& d = kPlanetDescs[0];
  PlanetAtmosphere a;
  planet_atmosphere_constants(d, &a);
  // The clamp keeps a component that rounding pushed just over 1 from overflowing 16 bits. 1
  // becomes 32767 and -1 becomes -32767.
  auto snorm = [](float value) { return int16_t(std::lrint(std::clamp(value, -1.0f, 1.0f) * 32767.0f)); };
  // 127 and 300 are more than planet_segment_count ever returned above; they are passed straight
  // in to reach rings with many vertices.
  for (uint32_t segments : {3u, 10u, 100u, 127u, 300u}) {
    SCOPED_TRACE(segments);
    PlanetCap cap;
    ASSERT_TRUE(planet_build_cap(d, a, false, Vec4{0.3f, -0.2f, 2.5f, 0}, segments, &cap));
    std::vector<PlanetPlainVertex> built(planet_vertex_room(cap));
    ASSERT_EQ(planet_build_body_vertices(cap, built.data(), uint32_t(built.size())), cap.vertex_count);
    // n runs on across the rings, matching the builder's order of ring by ring and vertex by
    // vertex.
    uint32_t n = 0;
    for (uint32_t r = 0; r < cap.rings; r++)
      for (uint32_t k = 0; k < cap.ring_vertices[r]; k++, n++) {
        const Vec4 v = planet_cap_direction(cap, r, k);
        EXPECT_EQ(built[n].x, snorm(v.x)) << r << " " << k;
        EXPECT_EQ(built[n].y, snorm(v.y)) << r << " " << k;
        EXPECT_EQ(built[n].z, snorm(v.z)) << r << " " << k;
      }
  }
}

// The scattering works out four points' rays, heights, cosines and table
// places at once; every colour is still the one the integral gives sample by
// sample through planet_depth_lookup, to the bit.
TEST(PlanetMesh, ScatteringMatchesTheSampleBySampleIntegral) {
  ArenaMark mark = arena_mark();
  env_forget_planet_kinds();
  env_register_planet_kinds();
  // The integral for one point in scalar steps. Results are compared by their bits, so the order
  // of the operations matters here: regrouping a sum or product could change the last bit and fail
  // the test.
  auto reference = [](const PlanetDesc& desc, const PlanetKind& kind, const Vec4& camera, const Vec4& sun,
                      const Vec4& point, Vec4* rayleigh, Vec4* mie) {
    const PlanetAtmosphere& a = kind.atmosphere;
    auto depths = [&](const Vec4& at, const Vec4& towards, float out[4]) {
      const float h = std::sqrt(vec4_dot3(at, at));
      // The cosine is taken between the direction away from the planet's centre and the ray. At
      // the centre itself h is 0, and 1 is used to avoid dividing by it.
      planet_depth_lookup(kind.depth, desc, h, h > 0.0f ? vec4_dot3(at, towards) / h : 1.0f, out);
    };
    const Vec4 ray = vec4_minus(point, camera);
    const float far = std::sqrt(vec4_dot3(ray, ray));
    *rayleigh = *mie = Vec4{0, 0, 0, 0};
    // Written as a negation so that a NaN length leaves too, with both colours already set to
    // zero.
    if (!(far > 0.0f)) return;
    const Vec4 dir{ray.x / far, ray.y / far, ray.z / far, 0.0f};
    const float b = 2.0f * vec4_dot3(camera, dir), c = vec4_dot3(camera, camera) - a.outer_radius2;
    // This is the nearer root of the ray against the outer sphere. From z = 3 looking at the
    // centre, b = -6 and c = 7.949375, the root is 2.05 and near is 1.975 = 3 - 1.025. A ray that
    // misses has its negative discriminant raised to 0, and a camera inside the shell gets a
    // negative near, raised to 0 so the ray starts at the camera.
    const float near = std::max(-(b + std::sqrt(std::max(b * b - 4.0f * c, 0.0f))) * 0.5f, 0.0f);
    const float length = far - near;
    // A point that lies before the ray enters the shell has no air in front of it and stays black.
    if (!(length > 0.0f)) return;
    const Vec4 start{camera.x + dir.x * near, camera.y + dir.y * near, camera.z + dir.z * near, 0.0f};
    const Vec4 back{-dir.x, -dir.y, -dir.z, 0.0f};
    float start_depth[4];
    // The depth from the start back towards the camera is subtracted from each sample's depth
    // below, leaving only the air between the start and the sample.
    depths(start, back, start_depth);
    // At least one sample, so the step never divides by zero.
    const uint32_t samples = std::max<uint8_t>(desc.view_samples, 1);
    const float step = length / float(samples), scaled_step = step * a.inv_thickness;
    Vec4 sum_r{0, 0, 0, 0};
    float sum_m = 0.0f;
    for (uint32_t k = 0; k < samples; k++) {
      // Samples sit in the middle of their steps: four of them lie at 1/8, 3/8, 5/8 and 7/8 of the
      // length.
      const float t = (float(k) + 0.5f) * step;
      const Vec4 s{start.x + dir.x * t, start.y + dir.y * t, start.z + dir.z * t, 0.0f};
      float to_sun[4], to_camera[4];
      depths(s, sun, to_sun);
      depths(s, back, to_camera);
      // The difference of two blended table values can fall slightly below zero; the max keeps
      // that from brightening the light.
      const float depth_r = (to_sun[1] + std::max(to_camera[1] - start_depth[1], 0.0f)) * a.inv_thickness;
      const float depth_m = (to_sun[3] + std::max(to_camera[3] - start_depth[3], 0.0f)) * a.inv_thickness;
      // rayleigh_extinction is already negative and is added, while mie_factor is positive and is
      // subtracted. Both push the exponent down.
      const Vec4 e = vec4_exp(Vec4{depth_r * a.rayleigh_extinction[0] - depth_m * a.mie_factor,
                                   depth_r * a.rayleigh_extinction[1] - depth_m * a.mie_factor,
                                   depth_r * a.rayleigh_extinction[2] - depth_m * a.mie_factor, 0.0f});
      const float density_r = to_sun[0] * scaled_step, density_m = to_sun[2] * scaled_step;
      sum_r.x += e.x * density_r;
      sum_r.y += e.y * density_r;
      sum_r.z += e.z * density_r;
      // Mie light is summed as one number, dimmed by the mean of the three channels, and gets its
      // colour from mie_sun at the end.
      sum_m += (e.x + e.y + e.z) * (1.0f / 3.0f) * density_m;
    }
    *rayleigh = Vec4{sum_r.x * a.rayleigh_sun[0], sum_r.y * a.rayleigh_sun[1], sum_r.z * a.rayleigh_sun[2], 0.0f};
    *mie = Vec4{sum_m * a.mie_sun[0], sum_m * a.mie_sun[1], sum_m * a.mie_sun[2], 0.0f};
  };
  // The second camera is about 1.044 from the centre, just above the first kind's outer radius of
  // 1.025.
  const Vec4 cameras[] = {{0, 0, 3, 0}, {0.2f, 0.1f, 1.02f, 0}, {-4, 2, 1, 0}};
  const Vec4 suns[] = {{1, 0, 0, 0}, {0, 0.6f, -0.8f, 0}};
  for (uint32_t k : {0u, 2u, 7u}) {
    const PlanetKind& kind = *env_planet_kind(k);
    // A copy, because view_samples is changed below. The reference takes its count from this
    // description and not from the kind's inv_view_samples, which belongs to the original count.
    PlanetDesc d = kPlanetDescs[k];
    for (uint8_t samples : {uint8_t(1), uint8_t(4), uint8_t(7)}) {
      d.view_samples = samples;
      for (const Vec4& camera : cameras)
        for (const Vec4& sun : suns) {
          // Points go through the scattering four at a time, each in its own
          // lane: a run of 63 packs as each point alone does.
          std::vector<Vec4> run;
          // 63 is 15 groups of four and a last one of three, so a partly filled group is covered
          // as well.
          for (int i = 0; i < 63; i++) {
            const float u = float(i) * 0.53f, v = float(i % 9) * 0.31f, radius = 1.0f + 0.01f * float(i % 5);
            run.push_back(Vec4{std::cos(u) * std::sin(v) * radius, std::sin(u) * std::sin(v) * radius,
                               std::cos(v) * radius, 0});
          }
          std::vector<uint32_t> r_all(run.size()), m_all(run.size());
          planet_scatter_vertices(d, kind, camera, sun, run.data(), uint32_t(run.size()), r_all.data(), m_all.data());
          for (size_t i = 0; i < run.size(); i++) {
            uint32_t r_one = 0, m_one = 0;
            planet_scatter_vertices(d, kind, camera, sun, &run[i], 1, &r_one, &m_one);
            ASSERT_EQ(r_all[i], r_one) << k << " " << int(samples) << " " << i;
            ASSERT_EQ(m_all[i], m_one) << k << " " << int(samples) << " " << i;
          }
          for (int i = 0; i < 64; i++) {
            const float u = float(i) * 0.7f, v = float(i % 8) * 0.39f;
            const Vec4 point{std::cos(u) * std::sin(v), std::sin(u) * std::sin(v), std::cos(v), 0};
            // The same direction is tried on the body's surface and on the shell's outer edge, the
            // two radii the builders use.
            for (float radius : {1.0f, kind.atmosphere.outer_radius}) {
              const Vec4 at{point.x * radius, point.y * radius, point.z * radius, 0};
              Vec4 r, m, want_r, want_m;
              planet_scatter_point(d, kind, camera, sun, at, &r, &m);
              reference(d, kind, camera, sun, at, &want_r, &want_m);
              // The comparison covers all four components, so w must be exactly zero too.
              ASSERT_EQ(std::memcmp(&r, &want_r, sizeof r), 0) << k << " " << int(samples) << " " << i;
              ASSERT_EQ(std::memcmp(&m, &want_m, sizeof m), 0) << k << " " << int(samples) << " " << i;
            }
          }
        }
    }
  }
  env_forget_planet_kinds();
  arena_restore(mark);
}

}  // namespace
