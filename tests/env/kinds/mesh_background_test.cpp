// The mesh background: its descriptions, zones by shape, falloff and
// priority, the fog and tint blends, path objects' push-out, the sun, and the
// kind's fade and reset.
#include "env/kinds/mesh_background.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "env/scene/background_draw.h"
#include "data/loading/loader.h"
#include "render/render_fixture.h"
#include "tools/adb_writer/scene_row_writer.h"

namespace {

// Checks the mesh background piece by piece, mostly without a renderer. Zone tests write a scene
// row to bytes, let the environment code read it back with a node matrix, and then weigh, sort and
// blend the resulting zones at chosen points. Further tests feed hand-made objects and scenes to
// the path object, sun and sky functions, and the last ones drive the whole kind through its
// operations table. Expected values are worked out by hand, so a changed formula shows up as a
// changed number. One fixture brings a renderer of its own, because the set-up needs it.
Mat34 zone_node(float x_value, float scale) {
  Mat34 m;
  mat34_identity(&m);
  for (int i = 0; i < 3; ++i) (&m.r[i].x)[i] = scale;
  m.r[0].w = x_value;
  return m;
}

// Goes through the row's byte form, so the reader is tested along with the zone. The row's fields
// run width, colour bytes, far, near, priority, shape. A refused row fails the test but still
// returns a zone, so later checks in the same test may fail as a consequence.
FogZone fog_zone(const SceneFogZoneRow& row, const Mat34& node, uint8_t index) {
  const Bytes b = scene_fog_zone_bytes(row);
  FogZone z{};
  EXPECT_TRUE(env_make_fog_zone(b.data(), b.size(), node, index, &z));
  return z;
}
// The tint counterpart: its row runs width, tint value (0 black, 1 white), priority, shape.
TintZone tint_zone(const SceneTintZoneRow& row, const Mat34& node, uint8_t index) {
  const Bytes b = scene_tint_zone_bytes(row);
  TintZone z{};
  EXPECT_TRUE(env_make_tint_zone(b.data(), b.size(), node, index, &z));
  return z;
}

// The lookup must give a usable description for whatever hash a level holds, so callers can read
// the result without a null check. 0xDEADBEEF and 0 both land on the first entry.
TEST(MeshBackgroundDescs, HashesPickTheirDescriptionAndUnknownOnesTheFirst) {
  struct Case {
    uint32_t hash;
    const char* scene;
    float scale;
  } cases[] = {
      {0x1d145dc0u, "mining_station/Mining_Station", 8.0f}, {0x6b09c8d7u, "Circuit/Circuit_Level", 100.0f},
      {0x77971c12u, "BeamBoss/BeamBossBackground", 6.0f},   {0x1288e014u, "Space_Station/Space_Station", 12.0f},
      {0xDEADBEEFu, "mining_station/Mining_Station", 8.0f}, {0u, "mining_station/Mining_Station", 8.0f},
  };
  for (const Case& c : cases) {
    const BackgroundDesc* d = env_find_background_desc(c.hash);
    EXPECT_STREQ(d->scene_name, c.scene) << std::hex << c.hash;
    EXPECT_FLOAT_EQ(d->world_scale, c.scale) << std::hex << c.hash;
  }
  // Runs over the table itself, so a newly added description is held to the same values.
  for (const BackgroundDesc& d : kBackgroundDescTable) {
    EXPECT_NE(d.grading_texture, 337u) << d.scene_name << ": 337 is sky set 1's cube";
    EXPECT_FLOAT_EQ(d.path_object_scale, 390.0f) << d.scene_name;
    EXPECT_EQ(d.meter.music_mask, 0x60u) << d.scene_name;
  }
}

// In the zone's own space the surface lies at distance 1, and the weight is (1 - distance) /
// width, held to 0..1. A sphere takes the length of the point, a box its largest absolute
// coordinate. With width 0.5 at 0.75 that is 0.25 / 0.5 = 0.5. The point (0.9, 0.9, 0.9) has
// length about 1.56 but largest coordinate 0.9, so it is inside the box and outside the sphere.
TEST(MeshBackgroundZones, WeightsByShapeAndFalloff) {
  struct Case {
    const char* name;
    uint8_t shape;
    float width;
    Vec4 point;
    float weight;
  } cases[] = {
      {"sphere, width 0.5, at 0.75", kZoneSphere, 0.5f, {0.75f, 0, 0, 1}, 0.5f},
      {"sphere, width 0.5, at the centre", kZoneSphere, 0.5f, {0, 0, 0, 1}, 1.0f},
      {"sphere, outside", kZoneSphere, 0.5f, {0.8f, 0.8f, 0, 1}, 0.0f},
      {"box corner is inside a box", kZoneBox, 0.0f, {0.9f, 0.9f, 0.9f, 1}, 1.0f},
      {"box corner is outside a sphere", kZoneSphere, 0.0f, {0.9f, 0.9f, 0.9f, 1}, 0.0f},
      {"box, width 0.2 at 0.9", kZoneBox, 0.2f, {0.1f, -0.9f, 0.3f, 1}, 0.5f},
      {"width 0: no falloff", kZoneSphere, 0.0f, {0.99f, 0, 0, 1}, 1.0f},
      {"just past the face: outside", kZoneBox, 0.0f, {1.001f, 0, 0, 1}, 0.0f},
  };
  // Width 0 must not reach the division: it leaves the falloff flag clear, and the weight is then
  // 1 right up to the surface.
  for (const Case& c : cases) {
    const FogZone z = fog_zone({c.width, {0, 0, 0, 0}, 0, 0, 0, c.shape}, zone_node(0, 1), 0);
    EXPECT_NEAR(env_zone_weight(z.shape, z.flags, z.inverse_width, z.inverse, c.point), c.weight, 1e-5f) << c.name;
  }
  // The zone's node places and scales it: a sphere of radius 4 at x = 10.
  const FogZone placed = fog_zone({1.0f, {0, 0, 0, 0}, 0, 0, 0, kZoneSphere}, zone_node(10, 4), 0);
  // The point is taken back through the node's inverse first: (12 - 10) / 4 = 0.5, and width 1
  // gives (1 - 0.5) / 1 = 0.5. The falloff width is thus a share of the zone's size, not a world
  // distance.
  EXPECT_NEAR(env_zone_weight(placed.shape, placed.flags, placed.inverse_width, placed.inverse, Vec4{12, 0, 0, 1}),
              0.5f, 1e-5f);
}

// A zone's node may stretch it unevenly, shear it or turn it: its extent is
// the node's unit cube or sphere whatever the matrix.
TEST(MeshBackgroundZones, StretchedAndTurnedZonesKeepTheirExtent) {
  // For the point x = 16 the long axis gives (16 - 10) / 8 = 0.75, hence weight 0.5.
  Mat34 stretched = zone_node(10, 1);
  stretched.r[0].x = 8.0f;  // x half-size 8, y 2, z 1
  stretched.r[1].y = 2.0f;
  Mat34 turned;  // stretched 4 along world y after a quarter turn about z
  mat34_identity(&turned);
  // Local x goes to world y at length 4, and local y to world -x at length 1. So (0, 3, 0) is 0.75
  // out, while (1.5, 0, 0) is 1.5 out and outside. Mixing up rows and columns would swap the two
  // results.
  turned.r[0] = Vec4{0, -1, 0, 0};
  turned.r[1] = Vec4{4, 0, 0, 0};
  Mat34 sheared = zone_node(0, 1);
  // World x is local x + 2 * local y. The point (2.5, 0.9) goes back to x = 2.5 - 1.8 = 0.7, so y
  // = 0.9 decides: 0.1 / 0.5 = 0.2. The point (0.5, 0.9) goes back to x = -1.3, outside. Per-axis
  // scales alone could not tell these apart; it takes the full inverse.
  sheared.r[0].y = 2.0f;  // the y axis leans along x
  struct Case {
    const char* name;
    const Mat34* node;
    uint8_t shape;
    Vec4 point;
    float weight;  // falloff width 0.5
  } cases[] = {
      {"stretched box, 3/4 out along its long axis", &stretched, kZoneBox, {16, 0, 0, 1}, 0.5f},
      {"stretched box, 3/4 out along its short axis", &stretched, kZoneBox, {10, 0, 0.75f, 1}, 0.5f},
      {"stretched box, past its middle axis", &stretched, kZoneBox, {10, 2.2f, 0, 1}, 0.0f},
      {"stretched sphere, inside along the long axis", &stretched, kZoneSphere, {14, 0, 0, 1}, 1.0f},
      {"stretched sphere, outside along the short axis", &stretched, kZoneSphere, {10, 0, 1.1f, 1}, 0.0f},
      {"turned sphere, 3/4 out along world y", &turned, kZoneSphere, {0, 3, 0, 1}, 0.5f},
      {"turned sphere, outside along world x", &turned, kZoneSphere, {1.5f, 0, 0, 1}, 0.0f},
      {"sheared box, the leaning corner is inside", &sheared, kZoneBox, {2.5f, 0.9f, 0, 1}, 0.2f},
      {"sheared box, the upright corner is outside", &sheared, kZoneBox, {0.5f, 0.9f, 0, 1}, 0.0f},
  };
  // Fog and tint zones are built by separate functions, so each case is put through both and must
  // give the same weight.
  for (const Case& c : cases) {
    const FogZone f = fog_zone({0.5f, {0, 0, 0, 0}, 0, 0, 0, c.shape}, *c.node, 0);
    EXPECT_NEAR(env_zone_weight(f.shape, f.flags, f.inverse_width, f.inverse, c.point), c.weight, 1e-4f) << c.name;
    const TintZone t = tint_zone({0.5f, 1, 0, c.shape}, *c.node, 0);
    EXPECT_NEAR(env_zone_weight(t.shape, t.flags, t.inverse_width, t.inverse, c.point), c.weight, 1e-4f) << c.name;
  }
}

// Colour counts as set through its fourth byte, near when it is not 0, and far only when it lies
// past near: 50 against 10 sets both flags, 10 against 10 leaves near alone.
TEST(MeshBackgroundZones, FogFlagsFromTheRow) {
  struct Case {
    const char* name;
    SceneFogZoneRow row;
    uint8_t flags;
  } cases[] = {
      {"nothing set", {0, {0, 0, 0, 0}, 0, 0, 0, 0}, 0},
      {"falloff", {0.5f, {0, 0, 0, 0}, 0, 0, 0, 0}, kZoneFalloff},
      {"colour", {0, {0, 0, 0, 1}, 0, 0, 0, 0}, kFogZoneColour},
      {"near and far", {0, {0, 0, 0, 0}, 50, 10, 0, 0}, kFogZoneNear | kFogZoneFar},
      {"far not past near", {0, {0, 0, 0, 0}, 10, 10, 0, 0}, kFogZoneNear},
  };
  for (const Case& c : cases) EXPECT_EQ(fog_zone(c.row, zone_node(0, 1), 0).flags, c.flags) << c.name;
  // A row one byte short must be refused. The zone is left uninitialised here because just the
  // return value is looked at.
  const Bytes shorter(kFogZoneRowBytes - 1, 0);
  FogZone z;
  EXPECT_FALSE(env_make_fog_zone(shorter.data(), shorter.size(), zone_node(0, 1), 0, &z));
}

TEST(MeshBackgroundZones, FogBlendsInPriorityOrder) {
  const ViewFog base{GFX_FOG_LINEAR, {0, 0, 0, 1}, 20.0f, 100.0f};
  // Two whole zones over the origin: the higher priority one comes last and wins.
  FogZone zones[3] = {
      fog_zone({0, {255, 0, 0, 255}, 300, 30, 5, kZoneSphere}, zone_node(0, 2), 0),
      fog_zone({0, {0, 255, 0, 255}, 200, 10, -3, kZoneSphere}, zone_node(0, 2), 1),
      fog_zone({0, {0, 0, 255, 255}, 400, 40, 5, kZoneSphere}, zone_node(50, 1), 2),  // elsewhere
  };
  // Ascending priority, then index: -3 comes first, and the two zones of priority 5 follow as 0, 1
  // and 2 do in the row order. The order matters because a later zone blends over the result of
  // the earlier ones.
  env_sort_fog_zones(zones, 3);
  EXPECT_EQ(zones[0].index, 1);
  EXPECT_EQ(zones[1].index, 0) << "equal priorities keep index order";
  EXPECT_EQ(zones[2].index, 2);
  // The green zone replaces the base entirely, then the red one replaces green. The blue zone
  // stands at x = 50 with radius 1, so it has weight 0 here despite coming last.
  const ViewFog f = env_blend_fog_zones(zones, 3, base, Vec4{0, 0, 0, 1});
  EXPECT_FLOAT_EQ(f.colour.x, 1.0f);
  EXPECT_FLOAT_EQ(f.colour.y, 0.0f);
  EXPECT_FLOAT_EQ(f.znear, 30.0f);
  EXPECT_FLOAT_EQ(f.zfar, 300.0f);
  // Outside every zone the base stays, and far is kept past near.
  const ViewFog crossed{GFX_FOG_LINEAR, {0, 0, 0, 1}, 100.0f, 20.0f};
  // The base has near 100 and far 20. Far is raised to near plus 1/1024, so the linear fog's range
  // cannot be zero or negative.
  const ViewFog kept = env_blend_fog_zones(zones, 3, crossed, Vec4{-40, 0, 0, 1});
  EXPECT_FLOAT_EQ(kept.zfar, 100.0f + 1.0f / 1024.0f);
  // Half way into a falloff: half of each value.
  const FogZone soft = fog_zone({0.5f, {255, 255, 255, 255}, 0, 60, 0, kZoneSphere}, zone_node(0, 1), 0);
  // At 0.75 the weight is 0.5, so near goes from 20 to 20 + 0.5 * (60 - 20) = 40. The zone's far
  // of 0 is not past its near, so its far flag is clear.
  const ViewFog half = env_blend_fog_zones(&soft, 1, base, Vec4{0.75f, 0, 0, 1});
  EXPECT_NEAR(half.colour.x, 0.5f, 1e-5f);
  EXPECT_NEAR(half.znear, 40.0f, 1e-4f);
}

TEST(MeshBackgroundZones, TintStartsWhiteOrBlackAndBlends) {
  TintZone zones[2] = {tint_zone({0, 0, 1, kZoneBox}, zone_node(0, 1), 0),
                       tint_zone({0.5f, 1, 2, kZoneSphere}, zone_node(0, 1), 1)};
  // Priorities 1 and 2 are already in order, so the black box stays at index 0; the next call
  // relies on this when it passes a count of 1.
  env_sort_tint_zones(zones, 2);
  const Vec4 white{1, 1, 1, 1};
  const Vec4 inside_black = env_blend_tint_zones(zones, 1, white, Vec4{0.1f, 0, 0, 1});
  EXPECT_FLOAT_EQ(inside_black.x, 0.0f);
  const Vec4 both = env_blend_tint_zones(zones, 2, white, Vec4{0.75f, 0, 0, 1});
  EXPECT_NEAR(both.x, 0.5f, 1e-5f) << "black, then half of the white zone";
  // The point lies outside both zones, so the starting tint comes back unchanged, here black where
  // the calls above started from white.
  const Vec4 outside = env_blend_tint_zones(zones, 2, Vec4{}, Vec4{5, 0, 0, 1});
  EXPECT_FLOAT_EQ(outside.x, 0.0f);
}

TEST(MeshBackgroundPathObjects, OnlyTheFartherOfAnOverlappingPairIsPushedOut) {
  // Builds a unit direction from a sideways offset at depth 1, so small offsets are close to
  // angles in radians. A push-out of 1 means not moved.
  auto object = [](float x_value, float size, float distance) {
    PathObject o{};
    const float len = std::sqrt(x_value * x_value + 1.0f);
    o.direction = Vec4{x_value / len, 0, 1.0f / len, 0};
    o.apparent_size = size;
    o.push_out = 1.0f;
    o.inverse_distance = 1.0f / distance;
    return o;
  };
  PathObject o[3] = {object(0.0f, 0.1f, 100.0f), object(0.05f, 0.1f, 300.0f), object(3.0f, 0.1f, 50.0f)};
  // Objects 0 and 1 are about 0.05 apart, less than their sizes' sum of 0.2, so they overlap. The
  // one with the smaller inverse distance moves: 0.1 + 0.1 + 1 = 1.2. Object 2 is the nearest of
  // the three but far off to the side.
  env_push_out_path_objects(o, 3);
  EXPECT_FLOAT_EQ(o[0].push_out, 1.0f) << "the nearer keeps its place";
  EXPECT_NEAR(o[1].push_out, 1.2f, 1e-6f) << "the farther: s_i + s_j + 1";
  EXPECT_FLOAT_EQ(o[2].push_out, 1.0f) << "apart from both";
}

// The time is (frame + 1) / rate, so frame 59 at 30 gives 60 / 30 = 2 and frame -1 gives 0. A rate
// that is zero, negative or not finite gives 0, so no bad time goes on to the animation.
TEST(MeshBackgroundPathObjects, FrameTimesNeedAPositiveRate) {
  struct Case {
    const char* name;
    bool animated;
    float rate;
    int32_t frame;
    double time;
  } cases[] = {
      {"30 frames a unit", true, 30.0f, 59, 2.0},
      {"frame -1 is the start", true, 30.0f, -1, 0.0},
      {"no animation", false, 30.0f, 59, 0.0},
      {"rate 0", true, 0.0f, 59, 0.0},
      {"negative rate", true, -5.0f, 59, 0.0},
      {"rate not a number", true, std::nanf(""), 59, 0.0},
      {"infinite rate", true, INFINITY, 59, 0.0},
  };
  for (const Case& c : cases) {
    alignas(16) float set[4] = {c.rate, 10.0f, 0.0f, 0.0f};
    BgScene scene{};
    scene.animated = c.animated;
    // The rate is the first float of the curve data. The scene only points at this local array, so
    // both must live through the call below.
    scene.animation.curves = reinterpret_cast<const uint8_t*>(set);
    scene.animation.curve_bytes = sizeof set;
    EXPECT_DOUBLE_EQ(env_path_object_time(scene, c.frame), c.time) << c.name;
  }
}

// With a finite positive duration progress runs down, 1 - time / duration. Otherwise it is the
// fractional part of time / 240: 300 s gives 1.25, so 0.25.
TEST(MeshBackgroundSun, DurationSweepsOnceWithoutItA240SecondCycle) {
  const BackgroundDesc& sweep = kBackgroundDescTable[1];  // 0.2617994 to -1.3962634
  struct Case {
    const char* name;
    float time, duration;
    float progress;
  } cases[] = {
      {"start of a song", 0.0f, 200.0f, 1.0f},
      {"end of a song", 200.0f, 200.0f, 0.0f},
      {"no duration: start of the cycle", 0.0f, 0.0f, 0.0f},
      {"no duration: a quarter", 60.0f, 0.0f, 0.25f},
      {"no duration: the next cycle", 300.0f, 0.0f, 0.25f},
      {"negative duration: the cycle", 60.0f, -5.0f, 0.25f},
      {"duration not a number: the cycle", 60.0f, std::nanf(""), 0.25f},
      {"infinite duration: the cycle", 120.0f, INFINITY, 0.5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(env_sun_progress(c.time, c.duration), c.progress, 1e-6f) << c.name;
  // Progress 1 is the end angle and 0 the start angle. As a song's progress falls from 1 to 0, its
  // sun moves from the description's end angle back to its start.
  EXPECT_NEAR(env_sun_angle(sweep, 1.0f), -1.3962634f, 1e-6f);
  EXPECT_NEAR(env_sun_angle(sweep, 0.0f), 0.2617994f, 1e-6f);
  // Changes a copy, since the table is shared by the other tests.
  BackgroundDesc wide = sweep;
  wide.sun_start = 0.0f;
  wide.sun_end = 4.0f;
  EXPECT_NEAR(env_sun_angle(wide, 1.0f), 4.0f - 6.2831853f, 1e-5f) << "wrapped to [-pi, pi)";
  // At angle 0 the matrix is plain scale with the camera position in the w column, so both can be
  // read off directly.
  const Mat34 sky = env_sky_matrix(Vec4{1, 2, 3, 1}, 8.0f, 0.0f);
  EXPECT_FLOAT_EQ(sky.r[0].x, 8.0f);
  EXPECT_FLOAT_EQ(sky.r[2].w, 3.0f);
}

// The sun the views take: the scene's directional light when it is sent and
// orients the sun, else the fixed direction; a sun that follows the camera
// turns with the sky.
TEST(MeshBackgroundSun, TheScenesSunLightOrientsItAndAFollowingSunTurnsWithTheSky) {
  // This direction is not of unit length (its squared length is about 1.17), so the expected value
  // is normalised before it is compared.
  const Vec4 fixed = {0.45785f, -0.83139f, -0.51490f, 0.0f};
  const float k = 1.0f / std::sqrt(vec4_dot3(fixed, fixed));
  const Vec4 fixed_unit = {fixed.x * k, fixed.y * k, fixed.z * k, 0.0f};
  const Vec4 overhead = {0.0f, -1.0f, 0.0f, 0.0f};
  const float angle = 1.2f;
  Mat34 turn;
  mat34_rotation_z_orbit(&turn, angle);
  const Vec4 fixed_turned = mat34_rotate_vector(turn, fixed_unit);
  const Vec4 overhead_turned = mat34_rotate_vector(turn, overhead);
  struct Case {
    const char* name;
    // Bits 2 and 8 decide the cases: 15 has both, 7 lacks 8 and so does not orient the sun, 13
    // lacks 2 and so is not sent.
    int light_mask;  // -1: no directional light
    uint32_t desc;   // 0 stays, 1 follows the camera
    Vec4 sun;        // the frame's third axis
  } cases[] = {
      {"no directional light: the fixed direction", -1, 0, fixed_unit},
      {"a light that orients the sun", 15, 0, overhead},
      {"a light that colours it only", 7, 0, fixed_unit},
      {"a light that is not sent", 13, 0, fixed_unit},
      {"following the camera: the fixed direction turned", -1, 1, fixed_turned},
      {"following the camera: the light turned", 15, 1, overhead_turned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneLight light{};
    // A mask of -1 turns into 255 here, which does no harm: the light is attached to the scene
    // only for masks of 0 and up.
    light.mask = uint8_t(c.light_mask);
    light.direction = overhead;
    light.second_axis = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
    BgScene scene{};
    if (c.light_mask >= 0) {
      scene.lights[kLightDirectional].count = 1;
      scene.lights[kLightDirectional].records = &light;
    }
    // Position and scale are deliberately far from 0 and 1: the sun frame must take over the sky's
    // turn but neither its translation nor its size.
    const Mat34 sky = env_sky_matrix(Vec4{5.0f, 6.0f, 7.0f, 1.0f}, 100.0f, angle);
    const Mat34 sun = env_mesh_bg_sun_frame(scene, kBackgroundDescTable[c.desc], sky);
    // The axis is a column, so its parts are the z of each row.
    EXPECT_NEAR(sun.r[0].z, c.sun.x, 1e-5f);
    EXPECT_NEAR(sun.r[1].z, c.sun.y, 1e-5f);
    EXPECT_NEAR(sun.r[2].z, c.sun.z, 1e-5f);
    for (int r = 0; r < 3; ++r) EXPECT_FLOAT_EQ(sun.r[r].w, 0.0f) << "a direction only";
  }
}

TEST(MeshBackgroundKind, UnknownHashDrawsTheFirstDescriptionAndStartsShown) {
  ArenaScope arena;
  const Bytes known = scene_mesh_background_bytes(AssetKey{}, 0x21280e30u, AssetKey{});
  const Bytes unknown = scene_mesh_background_bytes(AssetKey{}, 0x12345678u, AssetKey{});
  MeshBackground* a = env_make_mesh_background(known.data(), known.size());
  MeshBackground* b = env_make_mesh_background(unknown.data(), unknown.size());
  // A record too short to hold the hash still makes a background, with the first description,
  // rather than returning null.
  MeshBackground* c = env_make_mesh_background(known.data(), 10);  // too short for the hash
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->desc, &kBackgroundDescTable[2]);
  EXPECT_EQ(b->desc, &kBackgroundDescTable[0]);
  EXPECT_EQ(c->desc, &kBackgroundDescTable[0]);
  EXPECT_EQ(kMeshBackgroundOps.status(a), kEnvVisible);
  // The event alone changes the status; no update has to run in between.
  kMeshBackgroundOps.event(a, kEnvFadeOut);
  EXPECT_EQ(kMeshBackgroundOps.status(a), kEnvFadingOut);
  EXPECT_EQ(kMeshBackgroundOps.record_type, 91u);
  EXPECT_NE(kMeshBackgroundOps.extra, nullptr) << "the only kind with an extra operation";
}

// The set-up makes the placed emitters' buffers: a renderer of its own, so
// that the test does not lean on one an earlier test left behind.
struct MeshBackgroundSetUp : RenderFixture {
  // The set-up is reset while the renderer still exists, because its buffers were made there; the
  // base class takes the renderer down afterwards.
  void TearDown() override {
    env_reset_mesh_bg_setup();
    RenderFixture::TearDown();
  }
};

TEST_F(MeshBackgroundSetUp, StoresTheFalloffConstants) {
  // Has to come before the read below, which returns what this call stored.
  env_mesh_bg_setup();
  const ScenePointFalloff f = env_point_light_falloff();
  EXPECT_NEAR(f.scale, 100.0f, 1e-3f);
  EXPECT_FLOAT_EQ(f.offset, -3.0f);
}

// Preloading marks the description's grading volume as a sub-asset of the
// level being planned; a level below 0 plans nothing.
TEST(MeshBackgroundKind, PreloadingRequestsTheGradingVolumeOfItsLevel) {
  ArenaScope arena;
  struct Case {
    uint32_t hash;
    int32_t level;
    uint32_t grading;  // 0: no request
  } cases[] = {{0x1d145dc0u, 0, 340}, {0x6b09c8d7u, 3, 346}, {0x12345678u, 1, 340}, {0x1d145dc0u, -1, 0}};
  // Backing storage for the marks, with one table. It is not cleared between cases, which is fine
  // because each check asks a freshly made background for its own level.
  std::vector<uint32_t> words(4, 0);
  uint32_t* tables[1] = {words.data()};
  LoadMaskArrays masks{tables, nullptr};
  for (const Case& c : cases) {
    const Bytes record = scene_mesh_background_bytes(AssetKey{}, c.hash, AssetKey{});
    MeshBackground* m = env_make_mesh_background(record.data(), record.size());
    ASSERT_NE(m, nullptr);
    kMeshBackgroundOps.mark_preloads(m, &masks, c.level);
    // Reads the request back through the background: the unknown hash gives 340, the first
    // description's volume, and level -1 gives 0 since nothing was marked for it.
    EXPECT_EQ(env_mesh_bg_level_subasset(m, c.level), c.grading) << std::hex << c.hash << std::dec << " level "
                                                                 << c.level;
  }
}

}  // namespace
