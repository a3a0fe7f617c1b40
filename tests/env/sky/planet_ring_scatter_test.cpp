// The builders colour each ring from what its vertices share: every colour
// still packs within one step of what the point-by-point scattering gives
// the same vertex, and the four- and eight-lane paths agree to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cmath>
#include <vector>

#include "core/memory/arena.h"
#include "env/sky/planet_mesh.h"
#include "env/sky/planet_ring_scatter.h"

namespace {

// Compares the colours that the builders work out ring by ring with planet_scatter_point, which
// takes each vertex alone. build_both makes the body and shell of one view, and the tests walk its
// caps in the builders' vertex order to recompute what each colour should be. Further tests check
// the unpacked colours, the agreement of the lane widths, the vertex positions and the effect of a
// small capacity. The registered kinds and the chosen lane width are shared state, so tests set
// them up and put them back.
uint32_t pack_like_builder(const Vec4& colour, float alpha) {
  // The colour goes in as alpha, x, y, z from the top byte down: (1, 0.5, 0) with alpha 1 packs to
  // 0xffff8000, since 127.5 rounds to the even 128.
  auto byte = [](float value) { return uint32_t(std::lrint(std::clamp(value, 0.0f, 1.0f) * 255.0f)); };
  return byte(alpha) << 24 | byte(colour.x) << 16 | byte(colour.y) << 8 | byte(colour.z);
}

// The largest difference of the four bytes.
int byte_step(uint32_t first, uint32_t second) {
  int most = 0;
  // Bytes are compared one by one because a step in a high byte would look huge in the whole word.
  // The casts to int keep a negative difference from wrapping.
  for (int shift = 0; shift < 32; shift += 8) most = std::max(most, std::abs(int((first >> shift) & 255) - int((second >> shift) & 255)));
  return most;
}

// The vertices of one view with the caps they were built from. The caps start zeroed because
// callers walk shell_cap.rings without asking whether a shell was built.
struct Built {
  std::vector<PlanetLitVertex> lit;
  std::vector<PlanetShellVertex> shell;
  PlanetCap body_cap{}, shell_cap{};
};

// Builds both parts of a view with the same camera and sun. A cap that is refused, such as the
// shell for a camera inside it, leaves its vector empty.
Built build_both(const PlanetDesc& desc, const PlanetKind& kind, const Vec4& camera, const Vec4& sun, uint32_t segments) {
  Built b;
  if (planet_build_cap(desc, kind.atmosphere, false, camera, segments, &b.body_cap)) {
    b.lit.resize(planet_vertex_room(b.body_cap));
    // The vector is first as large as the room and then shrinks to the number written, so its size
    // can be compared with vertex_count.
    b.lit.resize(planet_build_body_vertices_lit(b.body_cap, desc, kind, camera, sun, b.lit.data(), uint32_t(b.lit.size())));
  }
  if (planet_build_cap(desc, kind.atmosphere, true, camera, segments, &b.shell_cap)) {
    b.shell.resize(planet_vertex_room(b.shell_cap));
    b.shell.resize(
        planet_build_shell_vertices(b.shell_cap, desc, kind, camera, sun, b.shell.data(), uint32_t(b.shell.size())));
  }
  return b;
}

TEST(PlanetRingScatter, RingColoursMatchThePointByPointScattering) {
  ArenaMark mark = arena_mark();
  env_forget_planet_kinds();
  env_register_planet_kinds();
  // The second camera, at 1.02, is inside the first kind's shell of 1.025, so only the body is
  // compared there. The last one looks almost straight along y.
  const Vec4 cameras[] = {{0.2f, 0.1f, 3.0f, 0}, {0, 0, 1.02f, 0}, {-4, 2, 1, 0}, {0.01f, 5.0f, 0.0f, 0}};
  const Vec4 suns[] = {{1, 0, 0, 0}, {0, 0.6f, -0.8f, 0}, {0.577f, 0.577f, 0.577f, 0}};
  uint32_t compared = 0, off_by_one = 0;
  for (uint32_t k : {0u, 2u, 7u}) {
    const PlanetKind& kind = *env_planet_kind(k);
    PlanetDesc d = kPlanetDescs[k];
    ASSERT_TRUE(planet_ring_plan_fits(d, kind));
    for (uint8_t samples : {uint8_t(1), uint8_t(4), uint8_t(7)}) {
      d.view_samples = samples;
      for (uint32_t segments : {10u, 100u, 300u})
        for (const Vec4& camera : cameras)
          for (const Vec4& sun : suns) {
            const Built b = build_both(d, kind, camera, sun, segments);
            ASSERT_EQ(b.lit.size(), b.body_cap.vertex_count);
            uint32_t n = 0;
            for (uint32_t r = 0; r < b.body_cap.rings; r++)
              for (uint32_t v = 0; v < b.body_cap.ring_vertices[r]; v++, n++) {
                Vec4 want_r, want_m;
                // The body has radius 1, so the cap direction is itself the point on the surface.
                planet_scatter_point(d, kind, camera, sun, planet_cap_direction(b.body_cap, r, v), &want_r, &want_m);
                const int step = std::max(byte_step(b.lit[n].rayleigh, pack_like_builder(want_r, 1.0f)),
                                          byte_step(b.lit[n].mie, pack_like_builder(want_m, 1.0f)));
                ASSERT_LE(step, 1) << k << " " << int(samples) << " " << segments << " ring " << r << " " << v;
                // The assertion above leaves only 0 or 1 here, so the sum counts the vertices that
                // differ.
                off_by_one += uint32_t(step);
                compared++;
              }
            const float outer = kind.atmosphere.outer_radius;
            n = 0;
            for (uint32_t r = 0; r < b.shell_cap.rings; r++)
              for (uint32_t v = 0; v < b.shell_cap.ring_vertices[r]; v++, n++) {
                const Vec4 at = planet_cap_direction(b.shell_cap, r, v);
                Vec4 want_r, want_m;
                planet_scatter_point(d, kind, camera, sun, Vec4{at.x * outer, at.y * outer, at.z * outer, 0}, &want_r,
                                     &want_m);
                // The shell packs one word per vertex: Rayleigh light in the colour bytes and the
                // mean of the Mie light in alpha. The body keeps the two in separate words.
                const uint32_t want = pack_like_builder(want_r, (want_m.x + want_m.y + want_m.z) * (1.0f / 3.0f));
                const int step = byte_step(b.shell[n].colour, want);
                ASSERT_LE(step, 1) << k << " " << int(samples) << " " << segments << " shell ring " << r << " " << v;
                off_by_one += uint32_t(step);
                compared++;
              }
          }
    }
  }
  // Rounding apart, the colours are the same: a step only at a byte's edge.
  EXPECT_GT(compared, 10000u);
  // Fewer than one vertex in a hundred may differ: 50000 compared allow at most 499. The check
  // before it makes sure that the loops compared enough for this share to mean something.
  EXPECT_LT(off_by_one * 100, compared) << off_by_one << " of " << compared;
  env_forget_planet_kinds();
  arena_restore(mark);
}

// Before packing: each ring's colours against the point-by-point
// scattering of the same vertex (differences relative past 1). The shared
// ray is the same ray rounded another way; a thin atmosphere's height table
// turns one rounding step of a sample's height into some 1e-4 of a colour,
// and a ray grazing the shell's edge may fall either side of it. So: nearly all
// within 1e-5, every one within 3e-4 (a byte is 1/255).
TEST(PlanetRingScatter, LinearColoursMatchThePointByPointScattering) {
  ArenaMark mark = arena_mark();
  env_forget_planet_kinds();
  env_register_planet_kinds();
  const Vec4 cameras[] = {{0.2f, 0.1f, 3.0f, 0}, {0, 0, 1.02f, 0}, {-4, 2, 1, 0}};
  const Vec4 suns[] = {{1, 0, 0, 0}, {0, 0.6f, -0.8f, 0}};
  float worst = 0.0f;
  uint32_t tight = 0, checked = 0;
  for (uint32_t k : {0u, 2u, 7u}) {
    const PlanetKind& kind = *env_planet_kind(k);
    PlanetDesc d = kPlanetDescs[k];
    for (uint8_t samples : {uint8_t(1), uint8_t(4), uint8_t(7)}) {
      d.view_samples = samples;
      for (const Vec4& camera : cameras)
        for (const Vec4& sun : suns)
          for (bool shell : {false, true}) {
            PlanetCap cap;
            // A camera inside the shell draws no shell.
            if (!planet_build_cap(d, kind.atmosphere, shell, camera, 40, &cap)) continue;
            const float radius = shell ? kind.atmosphere.outer_radius : 1.0f;
            PlanetRingPlan plan;
            for (uint32_t r = 0; r < cap.rings; r++) {
              // The plan holds what one ring's vertices share, so it is built anew for each ring
              // and then run over all of that ring's turns.
              planet_ring_plan_build(cap, r, radius, d, kind, camera, sun, &plan);
              const uint32_t m = cap.ring_vertices[r];
              // Aligned to 32 bytes, the width of an eight-float register, and zeroed so that
              // entries after the ring's last vertex hold a defined value.
              alignas(32) float tc[kPlanetRingRun] = {}, ts[kPlanetRingRun] = {};
              for (uint32_t v = 0; v < m; v++) {
                // Vertex v of m stands at v / m of a full turn, so vertex 1 of 4 is at a quarter
                // turn. These angles must match those of planet_cap_direction, or different points
                // would be compared.
                const float turn = 6.2831853f * float(v) / float(m);
                tc[v] = std::cos(turn);
                ts[v] = std::sin(turn);
              }
              // The first index is the channel, 0 to 2 for Rayleigh and 3 to 5 for Mie, and the
              // second is the vertex.
              float linear[6][kPlanetRingRun];
              planet_ring_linear_run(plan, tc, ts, m, linear);
              for (uint32_t v = 0; v < m; v++) {
                const Vec4 at = planet_cap_direction(cap, r, v);
                Vec4 want_r, want_m;
                planet_scatter_point(d, kind, camera, sun, Vec4{at.x * radius, at.y * radius, at.z * radius, 0},
                                     &want_r, &want_m);
                const float want[6] = {want_r.x, want_r.y, want_r.z, want_m.x, want_m.y, want_m.z};
                for (uint32_t c = 0; c < 6; c++) {
                  // Below 1 this is the plain difference and above 1 a relative one: 4.0004
                  // against 4 counts as 0.0001.
                  const float off = std::fabs(linear[c][v] - want[c]) / std::max(1.0f, std::fabs(want[c]));
                  worst = std::max(worst, off);
                  // The comparison adds 1 or 0. A NaN difference adds nothing here and fails the
                  // assertion below, although std::max would have kept it out of worst.
                  tight += off <= 1e-5f;
                  checked++;
                  ASSERT_LE(off, 3e-4f) << k << " " << int(samples) << " " << shell << " ring " << r << " " << v
                                        << " channel " << c << ": " << linear[c][v] << " " << want[c];
                }
              }
            }
          }
    }
  }
  RecordProperty("worst", std::to_string(worst));
  EXPECT_GT(checked, 100000u);
  // At least 98 in 100 values must lie within the tight limit; checked grows by six for each
  // vertex.
  EXPECT_GT(tight * 100, checked * 98) << tight << " of " << checked;
  env_forget_planet_kinds();
  arena_restore(mark);
}

TEST(PlanetRingScatter, FourAndEightLanesAgreeToTheBit) {
  ArenaMark mark = arena_mark();
  env_forget_planet_kinds();
  env_register_planet_kinds();
  // The call returns the lane width really in use, so anything but 8 means the wide path cannot
  // run and there is nothing to compare.
  if (planet_ring_choose_lanes(8) != 8) GTEST_SKIP() << "no AVX2 here";
  for (uint32_t k : {0u, 5u, 11u}) {
    const PlanetKind& kind = *env_planet_kind(k);
    const PlanetDesc& d = kPlanetDescs[k];
    // The counts leave groups partly filled: 3 is less than one group, 17 and 129 leave one vertex
    // over after groups of eight, and 100 leaves four.
    for (uint32_t segments : {3u, 17u, 100u, 129u}) {
      const Vec4 camera{0.3f, -0.2f, 2.5f, 0}, sun{0, 0.6f, -0.8f, 0};
      planet_ring_choose_lanes(8);
      const Built wide = build_both(d, kind, camera, sun, segments);
      // The builders take no lane argument and follow the last choice made, so the width is set
      // again before each build.
      planet_ring_choose_lanes(4);
      const Built narrow = build_both(d, kind, camera, sun, segments);
      // Sizes are compared first and must stop the test, because memcmp below reads both arrays by
      // the length of the wide one.
      ASSERT_EQ(wide.lit.size(), narrow.lit.size());
      ASSERT_EQ(wide.shell.size(), narrow.shell.size());
      EXPECT_EQ(std::memcmp(wide.lit.data(), narrow.lit.data(), wide.lit.size() * sizeof(PlanetLitVertex)), 0)
          << k << " " << segments;
      EXPECT_EQ(std::memcmp(wide.shell.data(), narrow.shell.data(), wide.shell.size() * sizeof(PlanetShellVertex)), 0)
          << k << " " << segments;
    }
  }
  // The choice outlives this test, so the eight lanes found at the start are chosen again.
  planet_ring_choose_lanes(8);
  env_forget_planet_kinds();
  arena_restore(mark);
}

// The coloured builders place their vertices where the plain one does.
TEST(PlanetRingScatter, ColouredVerticesSitWhereThePlainOnesDo) {
  ArenaMark mark = arena_mark();
  env_forget_planet_kinds();
  env_register_planet_kinds();
  const PlanetKind& kind = *env_planet_kind(3);
  const PlanetDesc& d = kPlanetDescs[3];
  for (const Vec4& camera : {Vec4{0.3f, -0.2f, 2.5f, 0}, Vec4{0, 3, 0.1f, 0}})
    for (uint32_t segments : {3u, 10u, 100u, 200u}) {
      const Built b = build_both(d, kind, camera, Vec4{1, 0, 0, 0}, segments);
      std::vector<PlanetPlainVertex> body(b.lit.size()), shell(b.shell.size());
      ASSERT_EQ(planet_build_body_vertices(b.body_cap, body.data(), uint32_t(body.size())), body.size());
      // The plain builder needs only a cap, so it serves the shell as well: it writes directions,
      // without the outer radius.
      ASSERT_EQ(planet_build_body_vertices(b.shell_cap, shell.data(), uint32_t(shell.size())), shell.size());
      for (size_t i = 0; i < body.size(); i++)
        ASSERT_EQ(std::memcmp(&b.lit[i], &body[i], sizeof(PlanetPlainVertex)), 0) << segments << " " << i;
      for (size_t i = 0; i < shell.size(); i++)
        ASSERT_EQ(std::memcmp(&b.shell[i], &shell[i], sizeof(PlanetPlainVertex)), 0) << segments << " " << i;
    }
  env_forget_planet_kinds();
  arena_restore(mark);
}

// Room cuts a ring short: the vertices written are the first ones, coloured
// as in the full build.
TEST(PlanetRingScatter, RoomCutsTheRunsShort) {
  ArenaMark mark = arena_mark();
  env_forget_planet_kinds();
  env_register_planet_kinds();
  const PlanetKind& kind = *env_planet_kind(0);
  const PlanetDesc& d = kPlanetDescs[0];
  const Vec4 camera{0.2f, 0.1f, 3.0f, 0}, sun{1, 0, 0, 0};
  const Built full = build_both(d, kind, camera, sun, 100);
  // The capacities run from none at all through a few vertices to well into the cap. Each must
  // stay below the full vertex count, since the builder is expected to fill it exactly.
  for (uint32_t room : {0u, 1u, 5u, 70u, 133u}) {
    // One vertex more than the builder is told about, so a write past the end lands in the marker
    // set below and is noticed.
    std::vector<PlanetLitVertex> part(room + 1);
    part[room].rayleigh = 0xdeadbeef;
    ASSERT_EQ(planet_build_body_vertices_lit(full.body_cap, d, kind, camera, sun, part.data(), room), room);
    EXPECT_EQ(part[room].rayleigh, 0xdeadbeefu) << "nothing past the room";
    // With the same cap, camera and sun, the vertices before the cut must equal the full build's
    // in every byte, even where the cut falls inside a ring and shortens its last run.
    EXPECT_EQ(std::memcmp(part.data(), full.lit.data(), room * sizeof(PlanetLitVertex)), 0) << room;
  }
  // The kinds are forgotten before the arena goes back to the mark taken ahead of registering
  // them.
  env_forget_planet_kinds();
  arena_restore(mark);
}

}  // namespace
