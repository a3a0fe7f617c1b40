// The turning world: its row read field by field (a bad row gives no grid),
// the grid's visible rows and columns, the sun over the song, the built
// content's row, slot models and animated nodes, and what the world sets
// while it is up: shadows, the material scroll, the first player's record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/system/frame_state.h"
#include "data/built_archive.h"
#include "env/built_archive_fixture.h"
#include "env/env_layer_fixture.h"
#include "env/kinds/turning_world.h"
#include "env/sky/scatter_sphere_draw.h"
#include "env/scene/background_draw.h"
#include "env/scene/globals.h"
#include "fx/play_view.h"
#include "env/scene/play_view.h"
#include "data_tables/render/builtin_textures.h"
#include "generated/content_ids.h"
#include "materials/scroll_layers.h"
#include "render/textures/builtin.h"
#include "render/device/state_shadow.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/shadow_maps.h"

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

TEST(TurningWorldGrid, RowsAboveTheEquatorTakeTheBaseAndTheRestItsHalfTurn) {
  // A grid frame that only moves: the cells show the base matrices turned
  // by the column's angle.
  const Mat34 grid{{{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30}}};
  const float q = 0.25f;  // 1 / the divisor 4
  const struct {
    const char* what;
    int32_t row;
    float angle;
    float x_axis[3], z_axis[3], at[3];
  } cases[] = {
      {"row -1: the base", -1, 0.0f, {q, 0, 0}, {0, 0, q}, {10, 21, 30}},
      {"row -3: the base", -3, 0.0f, {q, 0, 0}, {0, 0, q}, {10, 21, 30}},
      {"row 0: half a turn about y", 0, 0.0f, {-q, 0, 0}, {0, 0, -q}, {10, 21, 30}},
      {"row 2: half a turn about y", 2, 0.0f, {-q, 0, 0}, {0, 0, -q}, {10, 21, 30}},
      {"a quarter turn of column", -1, 1.5707964f, {0, q, 0}, {0, 0, q}, {9, 20, 30}},
  };
  for (const auto& c : cases) {
    Mat34 m;
    env_turning_world_cell_transform(grid, c.angle, c.row, 4.0f, &m);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(m.r[r].x, c.x_axis[r], 1e-6f) << c.what << " row " << r;
      EXPECT_NEAR(m.r[r].z, c.z_axis[r], 1e-6f) << c.what << " row " << r;
      EXPECT_NEAR(m.r[r].w, c.at[r], 1e-5f) << c.what << " row " << r;
    }
    // y keeps 1 / divisor, turned with the column.
    EXPECT_NEAR(m.r[0].y * m.r[0].y + m.r[1].y * m.r[1].y, q * q, 1e-7f) << c.what;
  }
}

TEST(TurningWorldGrid, ACellIsDrawnWhenOneOfItsOutlinePointsIsInTheViewCone) {
  // A sphere of radius 600 round the origin; the cell of row -1 at column
  // angle 0 sits on top (up y), leaning toward +z by its 0.08 rad.
  const Mat34 grid{{{600, 0, 0, 0}, {0, 600, 0, 0}, {0, 0, 600, 0}}};
  const float h = 0.08f, w = 0.08f;
  auto cone = [](Vec4 apex, Vec4 axis, float near_distance, float far_distance, float slope) {
    return WorldViewCone{apex, axis, near_distance, far_distance, slope};
  };
  const struct {
    const char* what;
    WorldViewCone cone;
    int32_t row;
    float angle;
    bool seen;
  } cases[] = {
      {"looking down at it", cone({0, 900, 20, 1}, {0, -1, 0, 0}, 1, 2000, 0.5f), -1, 0.0f, true},
      {"looking away, up", cone({0, 900, 20, 1}, {0, 1, 0, 0}, 1, 2000, 0.5f), -1, 0.0f, false},
      {"beyond the far distance", cone({0, 2000, 20, 1}, {0, -1, 0, 0}, 1, 1000, 0.5f), -1, 0.0f, false},
      {"before the near distance", cone({0, 900, 20, 1}, {0, -1, 0, 0}, 600, 2000, 0.5f), -1, 0.0f, false},
      {"a narrow cone past its side", cone({300, 900, 20, 1}, {0, -1, 0, 0}, 1, 2000, 0.05f), -1, 0.0f, false},
      {"the same cone over the cell", cone({0, 900, 20, 1}, {0, -1, 0, 0}, 1, 2000, 0.05f), -1, 0.0f, true},
      {"the mirror row is on the other side", cone({0, 900, -20, 1}, {0, -1, 0, 0}, 1, 2000, 0.03f), 0, 0.0f, true},
      {"row -1 is not there", cone({0, 900, -60, 1}, {0, -1, 0, 0}, 1, 2000, 0.02f), -1, 0.0f, false},
      {"a column a quarter turn on", cone({-900, 0, 20, 1}, {1, 0, 0, 0}, 1, 2000, 0.05f), -1, 1.5707964f, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(env_turning_world_cell_seen(c.cone, grid, c.row, c.angle, h, w), c.seen) << c.what;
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

// The views' light follows the sun: the lit materials light toward minus
// the light frame's third axis, which is the sky's first axis, lifted by
// the turn to the sun's elevation (above the horizon at the song's start,
// below it at its end).
TEST(TurningWorldSun, TheViewsLightComesFromTheSun) {
  for (const float elevation : {0.261799f, 0.0f, -1.39626f}) {
    SCOPED_TRACE(elevation);
    Mat34 sky, frame;
    mat34_from_rot_z_translation(&sky, Vec4{std::sin(elevation), 0, 0, 0}, Vec4{std::cos(elevation), 0, 0, 0},
                                 Vec4{5, 6, 7, 0});
    for (int r = 0; r < 3; ++r) (&sky.r[r].x)[0] *= 4.0f;  // the sky's scale
    env_turning_world_sun_frame(sky, &frame);
    EXPECT_NEAR(-frame.r[0].z, std::cos(elevation), 1e-5f);
    EXPECT_NEAR(-frame.r[1].z, std::sin(elevation), 1e-5f);
    EXPECT_NEAR(-frame.r[2].z, 0.0f, 1e-5f);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(frame.r[r].w, 0.0f);
    const Mat34& m = frame;
    const float det = m.r[0].x * (m.r[1].y * m.r[2].z - m.r[1].z * m.r[2].y) -
                      m.r[0].y * (m.r[1].x * m.r[2].z - m.r[1].z * m.r[2].x) +
                      m.r[0].z * (m.r[1].x * m.r[2].y - m.r[1].y * m.r[2].x);
    EXPECT_NEAR(det, 1.0f, 1e-4f) << "a rotation";
  }
}

namespace world_planet_test {
float column_length(const Mat34& m, int c) {
  const float x = (&m.r[0].x)[c], y = (&m.r[1].x)[c], z = (&m.r[2].x)[c];
  return std::sqrt(x * x + y * y + z * z);
}
}  // namespace world_planet_test

TEST(TurningWorldPlanet, StandsOutInTheSkyAndPulsesWithTheMusic) {
  using world_planet_test::column_length;
  const Mat34 level{{{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30}}};
  const Vec4 camera{10, 20, 30, 1}, sun{0, 1, 0, 0};
  const struct {
    const char* name;
    float a, t, m;
    Vec4 sun_colour, surface, tint;
  } cases[] = {
      {"a silent song leaves it black", 1.0f, 0.0f, 0.0f, {1, 1, 1, 1}, {1, 1, 1, 0}, {0, 0, 0, 0}},
      {"full meter", 1.0f, 0.0f, 1.0f, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"full power tint halves its surface", 1.0f, 1.0f, 1.0f, {0.8f, 0.8f, 0.8f, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}},
      {"half faded", 0.5f, 0.0f, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.25f}, {0.25f, 0.25f, 0.25f, 0.25f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WorldPlanet p = env_turning_world_planet(level, camera, sun, 0.5f, 10.0f, c.a, c.t, c.m);
    const float cv[3][4] = {{p.sun_colour.x, p.sun_colour.y, p.sun_colour.z, p.sun_colour.w},
                            {p.surface_colour.x, p.surface_colour.y, p.surface_colour.z, p.surface_colour.w},
                            {p.tint_colour.x, p.tint_colour.y, p.tint_colour.z, p.tint_colour.w}};
    const Vec4 want[3] = {c.sun_colour, c.surface, c.tint};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(cv[i][0], want[i].x, 1e-6f);
      EXPECT_NEAR(cv[i][1], want[i].y, 1e-6f);
      EXPECT_NEAR(cv[i][2], want[i].z, 1e-6f);
      EXPECT_NEAR(cv[i][3], want[i].w, 1e-6f);
    }
    EXPECT_FLOAT_EQ(p.light.y, 1.0f);
  }
  // 1200 units out along (0.3, 0.3, -1), a radius of 48 on every axis.
  const WorldPlanet p = env_turning_world_planet(level, camera, sun, 0.5f, 10.0f, 1, 0, 0);
  const float k = 1200.0f / std::sqrt(0.09f + 0.09f + 1.0f);
  EXPECT_NEAR(p.transform.r[0].w, 10.0f + 0.3f * k, 1e-2f);
  EXPECT_NEAR(p.transform.r[1].w, 20.0f + 0.3f * k, 1e-2f);
  EXPECT_NEAR(p.transform.r[2].w, 30.0f - k, 1e-2f);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(column_length(p.transform, c), 48.0f, 1e-3f);
  // The sky's turn carries it: a quarter turn about z moves it to (-0.3, 0.3).
  const Mat34 turned{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}};
  const WorldPlanet q = env_turning_world_planet(turned, Vec4{0, 0, 0, 1}, sun, 0.5f, 10.0f, 1, 0, 0);
  EXPECT_NEAR(q.transform.r[0].w, -0.3f * k, 1e-2f);
  EXPECT_NEAR(q.transform.r[1].w, 0.3f * k, 1e-2f);
  // It spins about its axis with the environment time; a time past floats'
  // reach keeps a finite transform.
  const WorldPlanet later = env_turning_world_planet(level, camera, sun, 0.5f, 100.0f, 1, 0, 0);
  EXPECT_GT(std::fabs(later.transform.r[0].x - p.transform.r[0].x) + std::fabs(later.transform.r[1].x - p.transform.r[1].x), 1.0f);
  const WorldPlanet far = env_turning_world_planet(level, camera, sun, 0.5f, INFINITY, 1, 0, 0);
  for (const Vec4& r : far.transform.r) EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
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
  // Each model's box is the union of its parts' boxes, not a cube round its
  // bounding sphere.
  for (uint32_t i = 0; i < kTurningWorldSphereModels; ++i) {
    const Vec4 half = w->sphere.models[i].box_half;
    EXPECT_GT(half.y, 0.0f) << "slot " << i;
    EXPECT_FALSE(half.x == half.y && half.y == half.z) << "slot " << i;
  }
  kTurningWorldOps.stop(w);
  song = PlayView{};
  song.song_active = true;
  song.rows_per_second = 9.0f;
  const float far_before = g_gfx_frame_params.main_far;
  kTurningWorldOps.start(w, 200.0f, 200.0f, song);
  kTurningWorldOps.reset(w, song);
  // The main view reaches past the distant planet (1200 units out, radius
  // 48) while the world is up; a second start keeps the far plane to give
  // back.
  EXPECT_GE(g_gfx_frame_params.main_far, 1248.0f);
  // Routes of some other draw stand at this start.
  gfx_set_layer_routes({0, 1});
  kTurningWorldOps.start(w, 200.0f, 200.0f, song);
  // The cloud band is made at the start from its seed.
  EXPECT_EQ(w->cloud_started, 1);
  EXPECT_GT(w->cloud.point_count, 100u);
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
  // The models' routed layers resolve to the main view's scene layers,
  // whatever routes stood when the sphere started (its still parts were
  // built then); the draw gives back the routes it found.
  for (uint32_t i = 0; i < w->sphere.model_count; ++i) {
    const ScatterModel& m = w->sphere.models[i];
    for (uint32_t g = 0; g < kSphereGroups; ++g)
      for (uint32_t k = 0; k < m.part_counts[g]; ++k) {
        const uint8_t layer = m.parts[g][k].render_layer;
        EXPECT_TRUE(layer == kSceneOpaqueLayer || layer == kSceneTranslucentLayer) << "slot " << i << " layer " << int(layer);
      }
  }
  const GfxLayerRoutes other_routes{0, 1};
  gfx_set_layer_routes(other_routes);
  const uint32_t drawn = env_sphere_draw(&w->sphere, 0.0f, scale4, g_gfx_layers, 1.0f, true);
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(drawn, instances);
  const GfxLayerRoutes after = gfx_set_layer_routes({kSceneOpaqueLayer, kSceneTranslucentLayer});
  EXPECT_EQ(after.layer24, other_routes.layer24);
  EXPECT_EQ(after.layer25, other_routes.layer25);
  const uint32_t facing = env_turning_world_draw_row_grid(w->sphere, w->groups, scale4, g_gfx_layers);
  EXPECT_GT(facing, 0u);
  // Looking up, away from the world: the cells fall out of the view cone,
  // and a sphere whose header asks no horizon test draws them all.
  const ViewRecord saved_view = g_cam_main_view;
  Mat34& cam = g_cam_main_view.camera;
  cam.r[0] = Vec4{1, 0, 0, cam.r[0].w};
  cam.r[1] = Vec4{0, 0, 1, cam.r[1].w};
  cam.r[2] = Vec4{0, -1, 0, cam.r[2].w};
  const uint32_t away = env_turning_world_draw_row_grid(w->sphere, w->groups, scale4, g_gfx_layers);
  EXPECT_LT(away, facing);
  ScatterSphereParams untested = *w->sphere.params;
  untested.horizon_flag = 0;
  const ScatterSphereParams* given = w->sphere.params;
  w->sphere.params = &untested;
  EXPECT_GT(env_turning_world_draw_row_grid(w->sphere, w->groups, scale4, g_gfx_layers), facing);
  w->sphere.params = given;
  g_cam_main_view = saved_view;
  kTurningWorldOps.stop(w);
  EXPECT_EQ(g_gfx_frame_params.main_far, far_before);
}

TEST_F(TurningWorldContentTest, WhileUpTheWorldCastsShadowsScrollsItsCropsAndHandsThePlayerItsRecord) {
  if (HasFatalFailure()) return;
  const AssetRowHandle row = adb_find_typed(&g_global_db, AssetKey{0x4B564C4Fu, 0x163u}, kRecordTurningWorld);
  ASSERT_TRUE(row);
  auto* w = static_cast<TurningWorld*>(kTurningWorldOps.create(row));
  ASSERT_NE(w, nullptr);
  // The row's override asset gives the textured materials' layer the sky's
  // wisps as a reflection reads them (texture 133; this loader keeps no
  // texture rows, so the key is compared) and a slow drift; the other layer
  // keeps every default.
  const AssetRowHandle scroll = adb_find_typed(&g_global_db, AssetKey{0x4B564C4Fu, 0x1163u}, kRecordScrollLayerOverride);
  ASSERT_TRUE(scroll);
  const AdbSpan bytes = adb_row_column_span(scroll, 0, &g_global_db);
  ASSERT_GE(bytes.size, 80u);
  AssetKey picture;
  std::memcpy(&picture, bytes.data, sizeof picture);
  EXPECT_EQ(tex_key64(picture), kBuiltinTextureKeysA[133 - kBuiltinTextureFirstId]);
  EXPECT_FLOAT_EQ(w->scroll[1].values[SCROLL_U_SPEED], 0.021f);
  EXPECT_FLOAT_EQ(w->scroll[1].values[SCROLL_V_SPEED], -0.013f);
  EXPECT_EQ(w->scroll[0].flags, 0);
  EXPECT_EQ(w->scroll[1].mask, 0);  // the materials keep their own reflection
  PlayView song;
  song.song_active = true;
  song.rows_per_second = 9.0f;
  kTurningWorldOps.start(w, 200.0f, 200.0f, song);
  kTurningWorldOps.reset(w, song);
  env_set_time(150.0f);
  kTurningWorldOps.update(w, song);
  ASSERT_NE(env_player_record(), nullptr);
  EXPECT_FLOAT_EQ(env_player_record()[3], -25.0f);
  // Shadow maps on below difficulty 6, the rest of the world's settings
  // whatever the difficulty.
  for (const int32_t difficulty : {0, 5, 6}) {
    SCOPED_TRACE(difficulty);
    song.difficulty = difficulty;
    g_scroll_layers[1].time = 10.0f;
    kTurningWorldOps.draw(w, 3, song);
    EXPECT_EQ(g_gfx_shadow.flags, difficulty < 6 ? 0x15 : 0x14);
    EXPECT_EQ(g_gfx_shadow.slice_count, 3);
    EXPECT_EQ(g_gfx_shadow.atlas_size, 1024);
    EXPECT_FLOAT_EQ(g_gfx_shadow.distance, 288.0f);
    EXPECT_FLOAT_EQ(g_gfx_shadow.caster_extension, 100.0f);
    EXPECT_FLOAT_EQ(g_gfx_shadow.split_weight, 0.55f);
    EXPECT_FLOAT_EQ(g_gfx_shadow.depth_bias, 0.0004f);
    // The shared layer shows the level's block over the default, its
    // offsets at the layer's time: frac(10 x 0.021) and frac(10 x -0.013).
    const ScrollLayer& layer = g_scroll_layers[1];
    EXPECT_FLOAT_EQ(layer.block.values[SCROLL_ARG_Z], g_scroll_default_blocks[1].values[SCROLL_ARG_Z]);
    EXPECT_NEAR(layer.offsets.z, 0.21f, 1e-5f);
    EXPECT_NEAR(layer.offsets.w, 0.87f, 1e-5f);
    EXPECT_EQ(g_scroll_layers[0].block.values[SCROLL_U_SPEED], g_scroll_default_blocks[0].values[SCROLL_U_SPEED]);
  }
  // The light frame of views 0 to 2 is the sun's, at the time's elevation.
  {
    const float e = env_turning_world_sun_elevation(150.0f, 200.0f);
    for (uint32_t set = 0; set < 3; ++set) {
      const ViewLighting& l = g_gfx_scene.sets[set];
      EXPECT_NEAR(-l.light_matrix.r[0].z, std::cos(e), 1e-4f);
      EXPECT_NEAR(-l.light_matrix.r[1].z, std::sin(e), 1e-4f);
    }
  }
  // Half faded: the tint sets and views 0 and 2 light at half, view 1 not.
  w->fade.level = kEnvFadeFull / 2;
  kTurningWorldOps.draw(w, 3, song);
  for (const uint32_t set : {0u, 2u}) {
    EXPECT_FLOAT_EQ(g_gfx_scene.sets[set].scale_a, 0.5f) << set;
    EXPECT_FLOAT_EQ(g_gfx_scene.sets[set].scale_b, 0.5f) << set;
  }
  EXPECT_FLOAT_EQ(g_gfx_scene.sets[1].scale_a, 1.0f);
  // Stopped: the renderer's own shadow settings, no record, the views' lights whole.
  kTurningWorldOps.stop(w);
  for (const ViewLighting& l : g_gfx_scene.sets) EXPECT_FLOAT_EQ(l.scale_b, 1.0f);
  EXPECT_EQ(g_gfx_shadow.flags, 0x10);
  EXPECT_EQ(g_gfx_shadow.slice_count, 2);
  EXPECT_EQ(env_player_record(), nullptr);
}

}  // namespace
