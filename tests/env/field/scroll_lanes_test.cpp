// The scrolling point field's routines at every lane width: the attractors'
// pull against its first form and across widths, the point vertices, and
// whole fields made and drawn with the wide forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/math/random.h"
#include "env/scene/draw.h"
#include "env/scene/play_view.h"
#include "env/field/scroll.h"
#include "env/scroll_field_fixture.h"
#include "env/field_pull_cases.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "support/vertex_bytes.h"

namespace {

// The pull as first written, one point at a time: the distance over the
// radius by a division. The four-wide pull takes it as a product, which
// moves each attractor's factor by about one step of a float near 1 (as
// the division's own rounding does); its sums stay within that and a part
// in 10^5 of the contributions' size, and the nearest attractor is the
// same one.
struct FieldPullReference {
  float d[3];
  float magnitude;  // the contributions' sizes, and a few steps of the factor near 1 on each
  int32_t nearest;
};
FieldPullReference field_reference_pull(const FieldAttractorColumns& columns, float px, float py, float pz,
                                        float radius, float falloff) {
  float s[4][3] = {};
  float best = radius * radius, magnitude = 0.0f;
  int32_t nearest = -1;
  for (int32_t a = 0; a < columns.count; ++a) {
    const float e[3] = {columns.x[a] - px, columns.y[a] - py, columns.z[a] - pz};
    const float d2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    const float k = d2 < radius * radius ? (1.0f - std::sqrt(d2) / radius) / (1.0f + falloff * d2) : 0.0f;
    for (int i = 0; i < 3; ++i) {
      s[a % 4][i] += e[i] * k;
      if (k != 0.0f) magnitude += std::fabs(e[i]) * (std::fabs(k) + 0.5f);
    }
    if (d2 < best) {
      best = d2;
      nearest = a;
    }
  }
  FieldPullReference r{};
  for (int i = 0; i < 3; ++i) r.d[i] = (s[0][i] + s[1][i]) + (s[2][i] + s[3][i]);
  r.magnitude = magnitude;
  r.nearest = nearest;
  return r;
}

TEST(FieldAttractorPull, FourPointsAtOnceMatchTheFirstForm) {
  std::mt19937 rng(0xF1E1Du);
  for (int trial = 0; trial < 2000; ++trial) {
    FieldPullCase t = field_pull_case(rng, trial, 4, false);
    const FieldAttractorColumns c = t.columns();
    const float radius = t.radius, falloff = t.falloff;
    const float *x = t.x.data(), *y = t.y.data(), *z = t.z.data();
    float dx[4], dy[4], dz[4];
    int32_t nearest[4];
    env_pull_field_points4(c, x, y, z, radius, falloff, dx, dy, dz, nearest);
    for (int k = 0; k < 4; ++k) {
      const FieldPullReference want = field_reference_pull(c, x[k], y[k], z[k], radius, falloff);
      const float tolerance = 1e-5f * want.magnitude + 1e-30f;
      EXPECT_NEAR(dx[k], want.d[0], tolerance) << "trial " << trial << " point " << k;
      EXPECT_NEAR(dy[k], want.d[1], tolerance) << "trial " << trial << " point " << k;
      EXPECT_NEAR(dz[k], want.d[2], tolerance) << "trial " << trial << " point " << k;
      EXPECT_EQ(nearest[k], want.nearest) << "trial " << trial << " point " << k;
    }
  }
}

// A cell's point vertices, four items at a time and the rest one by one,
// against the plain per-item form, byte for byte: counts around the groups
// of four, every class (taken modulo 8), signed zeros, NaN and infinities;
// class scales that differ, and ones that are all the same (one factor for
// every item), down to the sign of zero.
TEST(FieldItemVertices, EachVertexIsItsItemShiftedAndScaled) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float scales[][8] = {{0.5f, 1.0f, 1.5f, -2.0f, 0.0f, 3.25f, 7.0f, nan},
                             {1, 1, 1, 1, 1, 1, 1, 1},
                             {2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f},
                             {nan, nan, nan, nan, nan, nan, nan, nan},
                             {1, 1, 1, 1, 1, 1, 1, 2},
                             {0.0f, 0.0f, 0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
  std::vector<FieldItem> items;
  std::vector<FieldItemOrigin> origins;
  const float values[] = {1.5f, -0.0f, 0.0f, nan, inf, -inf, 1e-40f, 123456.78f, -3.0f};
  // Colour words that read as floats are signalling and quiet NaNs,
  // infinities, denormals and zeros: the colour bytes pass untouched.
  const uint32_t colours[] = {0x7F800001u, 0xFFA00000u, 0x7F800000u, 0x00000001u, 0x80000000u, 0xFF102030u};
  for (uint32_t i = 0; i < 19; ++i) {
    const float a = values[i % 9], b = values[(i + 4) % 9];
    // Items hold no negative zeros but in x (the field adds + 0 to the rest).
    items.push_back(FieldItem{a, b + 0.0f, float(i) - 5.0f, values[(i + 2) % 9] + 0.0f,
                              colours[i % 6] + (i / 6) * 0x01020304u});
    origins.push_back(FieldItemOrigin{uint16_t(i), uint8_t(i * 3), 0});
  }
  // room n: nothing written past the count; room 12 or 20: a part-filled
  // last group is written whole, and at least eight vertices, those before
  // the count the same. Both the four-wide and (where the processor has
  // them) the eight-wide writes.
  const bool wide_paths = env_field_wide_paths();
  for (const bool wide : {false, true}) {
  env_select_field_paths(wide);
  for (const auto& scale : scales) {
    for (uint32_t n : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 11u, 12u, 13u, 16u, 17u, 19u}) {
      for (const bool whole : {false, true}) {
        for (float x_offset : {0.0f, -0.0f, 2.5f}) {
          const uint32_t room = whole ? (n <= 11 ? 12u : 20u) : n;
          std::vector<FieldItem> padded = items;
          padded.resize(20, FieldItem{7.0f, 7.0f, 7.0f, 7.0f, 7u});
          std::vector<FieldItemOrigin> padded_origins = origins;
          padded_origins.resize(20, FieldItemOrigin{0, 1, 0});
          std::vector<EnvPointVertex> got(21, EnvPointVertex{9, 9, 9, 9, 9});
          env_field_item_vertices(padded.data(), padded_origins.data(), n, room, x_offset, scale, got.data());
          for (uint32_t k = 0; k < n; ++k) {
            const FieldItem& it = items[k];
            const float s = scale[origins[k].item_class & 7u];
            const EnvPointVertex want{(it.x + x_offset) * 1.0f, (it.y + 0.0f) * 1.0f, (it.z + 0.0f) * 1.0f,
                                      (it.size + 0.0f) * s, it.colour};
            EXPECT_EQ(std::memcmp(&got[k], &want, sizeof want), 0) << "n " << n << " item " << k;
          }
          const uint32_t reach = whole && n ? std::max((n + 3) & ~3u, 8u) : n;
          EXPECT_EQ(got[reach].colour, 9u) << "nothing past the room or the last group, n " << n;
        }
      }
    }
  }
  }
  env_select_field_paths(wide_paths);
}

// A wide pull of W points at once gives each point the bits that four at a
// time give it: sums, nearest attractors, ties, a point on an attractor and
// (16 points) points that are not finite.
template <int W>
void expect_pull_matches_four_at_a_time(void (*wide)(const FieldAttractorColumns&, const float*, const float*,
                                                     const float*, float, float, float*, float*, float*, int32_t*),
                                        uint32_t seed) {
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 2000; ++trial) {
    FieldPullCase t = field_pull_case(rng, trial, W, W >= 16);
    const FieldAttractorColumns c = t.columns();
    const float *x = t.x.data(), *y = t.y.data(), *z = t.z.data();
    float dx[W], dy[W], dz[W], wx[W], wy[W], wz[W];
    int32_t nearest[W], wide_nearest[W];
    for (int h = 0; h < W; h += 4)
      env_pull_field_points4(c, x + h, y + h, z + h, t.radius, t.falloff, dx + h, dy + h, dz + h, nearest + h);
    wide(c, x, y, z, t.radius, t.falloff, wx, wy, wz, wide_nearest);
    EXPECT_EQ(std::memcmp(dx, wx, sizeof dx), 0) << "trial " << trial;
    EXPECT_EQ(std::memcmp(dy, wy, sizeof dy), 0) << "trial " << trial;
    EXPECT_EQ(std::memcmp(dz, wz, sizeof dz), 0) << "trial " << trial;
    EXPECT_EQ(std::memcmp(nearest, wide_nearest, sizeof nearest), 0) << "trial " << trial;
  }
}

TEST(FieldAttractorPull, EightPointsAtOnceMatchFourAtATime) {
  if (!env_field_wide_paths()) GTEST_SKIP() << "no 256-bit forms on this processor";
  expect_pull_matches_four_at_a_time<8>(env_pull_field_points8, 0x8E1Du);
}

TEST(FieldAttractorPull, SixteenPointsAtOnceMatchFourAtATime) {
  if (!env_field_widest_paths()) GTEST_SKIP() << "no 512-bit forms on this processor";
  expect_pull_matches_four_at_a_time<16>(env_pull_field_points16, 0x16E1Du);
}

// What one cull and write of a field gives: the totals, every pass's
// vertices with room for all of them and with a budget that cuts the pass
// short (nothing written past it), and the glint points.
struct FieldDrawn {
  EnvPassTotals totals{};
  std::vector<EnvPointVertex> points;
  std::vector<EnvPointVertex> cut;
  std::vector<EnvGlintPoint> glints;
};

FieldDrawn draw_field(const EnvDrawCommand& command) {
  FieldDrawn d;
  uint8_t* mark = arena_scratch_mark();
  EnvPassFrame frame{};
  void* state = nullptr;
  const EnvPassGeometry* g = env_field_pass_geometry();
  EXPECT_TRUE(g->cull(&command, &d.totals, &frame, &state));
  const EnvPointVertex sentinel{9, 9, 9, 9, 9};
  for (uint32_t p = 0; p < kEnvPointPasses; ++p) {
    const uint32_t total = d.totals.points[p];
    for (const uint32_t budget : {total, total / 2 + 3}) {
      if (budget > total) continue;
      std::vector<EnvPointVertex> out(total + 24, sentinel);
      const uint32_t n = g->write_points(&command, state, p, out.data(), budget);
      EXPECT_EQ(n, budget) << "pass " << p;
      for (uint32_t k = budget; k < out.size(); ++k)
        EXPECT_EQ(std::memcmp(&out[k], &sentinel, sizeof sentinel), 0) << "pass " << p << " budget " << budget;
      auto& into = budget == total ? d.points : d.cut;
      into.insert(into.end(), out.begin(), out.begin() + std::min(n, budget));
    }
  }
  d.glints.resize(d.totals.glints);
  d.glints.resize(g->glint_points(&command, state, d.glints.data(), d.totals.glints));
  arena_scratch_restore(mark);
  return d;
}

void expect_same_drawing(const FieldDrawn& first, const FieldDrawn& second, const char* what) {
  EXPECT_EQ(std::memcmp(&first.totals, &second.totals, sizeof first.totals), 0) << what;
  ASSERT_EQ(first.points.size(), second.points.size()) << what;
  ASSERT_EQ(first.cut.size(), second.cut.size()) << what;
  ASSERT_EQ(first.glints.size(), second.glints.size()) << what;
  EXPECT_EQ(std::memcmp(first.points.data(), second.points.data(), first.points.size() * sizeof(EnvPointVertex)), 0)
      << what;
  EXPECT_EQ(std::memcmp(first.cut.data(), second.cut.data(), first.cut.size() * sizeof(EnvPointVertex)), 0) << what;
  EXPECT_EQ(std::memcmp(first.glints.data(), second.glints.data(), first.glints.size() * sizeof(EnvGlintPoint)), 0)
      << what;
}

// Fields made and drawn with the 256-bit and 512-bit forms hold and write
// the bytes the 128-bit forms do: every cell's items and sphere after a
// reset, and the cull's totals, every pass's vertices (whole and cut short
// by the budget) and the glints, for unscaled, uniform and per-class sizes.
TEST_F(ScrollFieldTest, WidePathsMakeAndDrawTheSameField) {
  if (!env_field_wide_paths()) GTEST_SKIP() << "no 256-bit forms on this processor";
  const ViewRecord saved_main = g_cam_main_view;
  ViewRecord view = {};
  view.camera = field_test_camera();
  gfx_init_view(&view, gfx_persp_params(0.8f, 16.0f / 9.0f, 1.0f, 4096.0f));
  gfx_reset_view_stack(&view);
  g_cam_main_view = view;
  const ScrollFieldDesc* descs[] = {&kScrollFieldDescs[kFieldSpinningSky], &kScrollFieldDescs[kFieldFlyby]};
  for (const ScrollFieldDesc* desc : descs) {
    for (const double time : {0.0, 500.0, -12345.5}) {
      env_select_field_paths(false);
      ScrollField* narrow = make_field(*desc, 0xC0DEu, time);
      env_select_field_paths(true);
      ScrollField* wide = make_field(*desc, 0xC0DEu, time);
      ASSERT_NE(narrow->cells, nullptr);
      ASSERT_NE(wide->cells, nullptr);
      ASSERT_EQ(field_contents(*narrow), field_contents(*wide)) << "time " << time;
      for (int32_t i = 0; i < narrow->cell_count; ++i)
        ASSERT_EQ(std::memcmp(&narrow->cells[i].sphere, &wide->cells[i].sphere, sizeof(Vec4)), 0) << i;
      const float multipliers[][kFieldClasses] = {
          {1, 1, 1, 1, 1, 1}, {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}, {1, 2, 0.5f, 3, 1, 1.25f}};
      for (const auto& m : multipliers) {
        std::copy(std::begin(m), std::end(m), wide->multipliers);
        EnvDrawCommand command = {};
        command.data = &wide->header;
        command.visibility = 0.75f;
        env_select_field_paths(false);
        const FieldDrawn four = draw_field(command);
        ASSERT_GT(four.points.size(), 0u);
        env_select_field_paths(true);
        env_select_field_draw16(false);
        expect_same_drawing(four, draw_field(command), "eight lanes");
        env_select_field_draw16(true);
        if (env_field_draw16()) expect_same_drawing(four, draw_field(command), "sixteen lanes");
      }
      arena_restore(mark_);
    }
  }
  env_select_field_paths(true);
  gfx_reset_view_stack(nullptr);
  g_cam_main_view = saved_main;
}

}  // namespace
