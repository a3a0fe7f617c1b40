// The turning world: its row read field by field (a bad row gives no grid),
// the grid's visible rows and columns, the sun over the song, and the built
// content's row, slot models and animated nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "data/built_archive.h"
#include "env/built_archive_fixture.h"
#include "env/env_layer_fixture.h"
#include "env/kinds/turning_world.h"
#include "env/sky/scatter_sphere_draw.h"
#include "env/scene/globals.h"
#include "fx/play_view.h"

namespace {

// A column with the given header values and one key per group at 48 + 8 g.
std::vector<uint8_t> world_row(float height, float angle, float divisor, uint32_t first_offset = 48) {
  std::vector<uint8_t> b(88, 0);
  std::memcpy(b.data() + 8, &height, 4);
  std::memcpy(b.data() + 12, &angle, 4);
  std::memcpy(b.data() + 16, &divisor, 4);
  for (uint32_t g = 0; g < 5; ++g) {
    const uint32_t offset = g == 0 ? first_offset : 48 + 8 * g;
    std::memcpy(b.data() + 20 + 4 * g, &offset, 4);
    b[40 + g] = 1;
  }
  return b;
}

TEST(TurningWorldRow, ABadRowGivesNoGrid) {
  const struct {
    const char* what;
    std::vector<uint8_t> column;
    uint32_t size;
  } cases[] = {
      {"shorter than its header", world_row(0.08f, 0.08f, 110), 44},
      {"row height not finite", world_row(NAN, 0.08f, 110), 88},
      {"row height 2^-17", world_row(1.0f / 131072.0f, 0.08f, 110), 88},
      {"column angle infinite", world_row(0.08f, INFINITY, 110), 88},
      {"column angle negative", world_row(0.08f, -0.08f, 110), 88},
      {"scale divisor 0", world_row(0.08f, 0.08f, 0), 88},
  };
  for (const auto& c : cases) {
    WorldRowGroups g;
    env_turning_world_bind_row(&g, c.column.data(), c.size);
    EXPECT_EQ(g.row_count, 0) << c.what;
    const float arc[4] = {1.0f, 2.0f, 1.0f, 2.0f};
    WorldGridRange r;
    EXPECT_FALSE(env_turning_world_grid_range(g, arc, &r)) << c.what;
  }
  WorldRowGroups g;
  env_turning_world_bind_row(&g, nullptr, 0);
  EXPECT_EQ(g.row_count, 0);
  // Keys that resolve nowhere (no database): the first group gives no
  // model, so no rows; an array past the column reads as empty.
  const std::vector<uint8_t> outside = world_row(0.08f, 0.08f, 110, 0xFFFFFFF0u);
  env_turning_world_bind_row(&g, outside.data(), 88);
  EXPECT_EQ(g.row_count, 0);
  EXPECT_EQ(g.counts[0], 0);
}

TEST(TurningWorldGrid, VisibleRowsAndColumns) {
  WorldRowGroups g{};
  g.row_height = 0.1f;
  g.column_angle = 0.1f;
  g.scale_divisor = 1.0f;
  const float half_pi = 1.5707964f;
  struct Case {
    const char* what;
    uint8_t rows;
    float arc[4];
    bool drawn;
    int32_t first_row, end_row, columns;
  } cases[] = {
      {"every row of three groups", 3, {0.0f, 3.1f, half_pi - 0.25f, half_pi + 0.25f}, true, -2, 3, 6},
      {"one group: the rows next to the equator", 1, {half_pi - 0.05f, half_pi + 0.05f, half_pi, half_pi + 0.05f}, true, 0, 1, 1},
      {"a narrow band of latitude", 5, {half_pi + 0.12f, half_pi + 0.18f, half_pi, half_pi + 0.3f}, true, 1, 2, 4},
      {"columns capped", 5, {half_pi, half_pi + 0.1f, -1e3f, 1e3f}, false, 0, 0, 0},
      {"no rows", 0, {0.0f, 3.1f, 0.0f, 1.0f}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    g.row_count = c.rows;
    WorldGridRange r{};
    const bool drawn = env_turning_world_grid_range(g, c.arc, &r);
    if (std::strcmp(c.what, "columns capped") == 0) {
      // A very wide arc: drawn with at most the cap of columns.
      ASSERT_TRUE(drawn);
      EXPECT_EQ(r.columns, kWorldGridColumnsMax);
      continue;
    }
    ASSERT_EQ(drawn, c.drawn) << c.what;
    if (!drawn) continue;
    EXPECT_EQ(r.first_row, c.first_row) << c.what;
    EXPECT_EQ(r.end_row, c.end_row) << c.what;
    EXPECT_EQ(r.columns, c.columns) << c.what;
  }
}

TEST(TurningWorldSun, SetsOverTheSongAndCyclesWithoutOne) {
  const float high = 0.261799f, low = -1.39626f;
  EXPECT_NEAR(env_turning_world_sun_elevation(180.0f, 180.0f), high, 1e-6f) << "at the start";
  EXPECT_NEAR(env_turning_world_sun_elevation(0.0f, 180.0f), low, 1e-6f) << "at the end";
  EXPECT_NEAR(env_turning_world_sun_elevation(90.0f, 180.0f), 0.5f * (high + low), 1e-6f);
  EXPECT_NEAR(env_turning_world_sun_elevation(0.0f, 0.0f), high, 1e-6f);
  EXPECT_NEAR(env_turning_world_sun_elevation(240.0f, 0.0f), high, 1e-4f) << "a 240 s cycle";
  EXPECT_NEAR(env_turning_world_sun_elevation(60.0f, 0.0f), env_turning_world_sun_elevation(300.0f, 0.0f), 1e-4f);
  EXPECT_TRUE(std::isfinite(env_turning_world_sun_elevation(NAN, 0.0f)));
}

using TurningWorldContentTest = EnvBuiltArchiveFixture<29>;

TEST_F(TurningWorldContentTest, TheRowsGroupsAndTheSlotModelsResolve) {
  if (HasFatalFailure()) return;
  const AssetRowHandle row = adb_find_typed(&g_global_db, AssetKey{0x4B564C4Fu, 0x163u}, kRecordTurningWorld);
  ASSERT_TRUE(row);
  auto* w = static_cast<TurningWorld*>(kTurningWorldOps.create(row));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->groups.row_count, 5);
  for (uint32_t i = 0; i < kTurningWorldSphereModels; ++i) EXPECT_NE(w->models[i], nullptr) << "slot " << i;
  PlayView song;
  song.song_active = true;
  song.rows_per_second = 9.0f;
  kTurningWorldOps.start(w, 200.0f, 200.0f, song);
  kTurningWorldOps.reset(w, song);
  // The animated slots found their nodes by name.
  const int slots[] = {3, 4, 5, 11, 12};
  for (int s : slots) {
    const ScatterModel& m = w->sphere.models[s];
    EXPECT_NE(m.nodes[0], kSphereNoNode) << "slot " << s;
    const int bound = m.anim_kind == 3 ? 4 : m.anim_kind >= 1 ? 2 : 1;
    for (int k = 0; k < bound; ++k) EXPECT_NE(m.nodes[k], kSphereNoNode) << "slot " << s << " node " << k;
  }
  env_set_time(199.0f);
  kTurningWorldOps.update(w, song);
  uint32_t instances = 0;
  for (uint32_t n = 0; n < w->sphere.band_count; ++n)
    for (uint32_t i = 0; i < w->sphere.rings[n].used; ++i) instances += env_window_ring_cell(w->sphere.rings[n], i)->count;
  EXPECT_GT(instances, 50u);
  // The instances in front of the horizon are submitted (the fixture's
  // view stands on the world's top, which hides the far slopes), and the
  // grid places its fields.
  const Mat34 scale4{{{4, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 4, 0}}};
  const uint32_t drawn = env_sphere_draw(&w->sphere, 0.0f, scale4, g_gfx_layers, 1.0f, true);
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(drawn, instances);
  EXPECT_GT(env_turning_world_draw_row_grid(w->sphere, w->groups, scale4, g_gfx_layers), 0u);
  kTurningWorldOps.stop(w);
}

}  // namespace
