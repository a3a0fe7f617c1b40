// The background scene's load from a writer-built archive: nodes, the
// animated bits, the camera, lights of every class, boxes, markers, mask
// sizes and the visibility file, and what damaged rows leave.
#include "env/scene/background.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <memory>

#include "core/memory/arena.h"
#include "core/math/colour_matrix.h"
#include "core/math/random.h"
#include "env/scene/background_draw.h"
#include "env/scene/background_eval.h"
#include "render/device/state_shadow.h"
#include "tools/track_writer/track_writer.h"
#include "support/bg_scene_archive.h"

namespace {

// The camera row stores this key and the aim row is filed under it. The two uses must agree, or
// the camera has no aim to bind.
const AssetKey kAimKey = scene_row_key(kSceneCameraAimType, 0);

Bytes scene_aim_row(uint8_t aim_mode, uint16_t aim_node) {
  CameraAim aim = {};
  aim.aim_mode = aim_mode;
  aim.aim_node = aim_node;
  aim.up = Vec4{0, 1, 0, 0};
  mat34_identity(&aim.rotation);
  return scene_camera_aim_bytes(aim);
}

// A curve set of `value_count` constant values, `length` long; node 3 has
// values r and intensity (indices 5, 6), node 1 an orientation channel (one
// entry) and `channel_node` a plain one.
Bytes scene_animation_row(float length, uint16_t channel_node = 3, uint32_t value_count = 7) {
  SceneAnimationSource a;
  a.length = length;
  // Each curve is a copy of one with a single key of value 0 at time 0. A count of 0 leaves the
  // curve set empty while the rest of the row is still written, which the light binding test uses.
  if (value_count) a.curves = scene_linear_curve_set(std::vector<SceneCurveKeys>(value_count, {{0.0f, 0.0f}}));
  a.values = {{3, {5, 6}, {0xf1061a3eu, 0x2057c627u}}};
  a.channels = {{0, kSceneChannelOrientation, 1, Bytes(4, 0)}, {0, 0, channel_node, {}}};
  return scene_animation_bytes(a);
}

// The standard scene: lights of every class (and three bad ones), a box of
// each kind, two markers, the camera with its aim.
BgSceneArchive standard_scene() {
  // The tests below assert exact counts and record indices from this archive, so adding, removing
  // or reordering a row here changes their expected numbers. The damage cases also reach into it
  // by index, such as light row 2 and parent entry 3.
  BgSceneArchive a;
  a.animation = scene_animation_row(12.0f);
  a.add(kSceneCameraType, key_bytes(kAimKey), 2);
  a.add_other(kSceneCameraAimType, scene_aim_row(kAimAtNode, 5), kAimKey);
  struct Light {
    Bytes row;
    uint8_t mode;
    uint32_t node;
  };
  // The intensities of the valid rows run from 1 to 6, so a test can tell which row a record came
  // from. Three rows are refused, each for a different reason, and a good row follows them to show
  // that a refusal does not end the load.
  const Light lights[] = {
      {scene_light_row(kLightAmbient, 0, 0.1f, 0.2f, 0.3f, 1.0f), 3, 0},
      {scene_light_row(kLightDirectional, 1, 1, 1, 1, 2.0f), 0, 6},
      {scene_light_row(kLightPoint, 0, 1, 0, 0, 3.0f), 0, 4},
      {scene_light_row(kLightSphere, 0, 0, 1, 0, 4.0f), 0, 3},
      {scene_light_row(kLightSpot, 0, 0, 0, 1, 5.0f, 77, 0.1f, 0.2f, 0.3f), 0, 5},
      {scene_light_row(5, 0, 1, 1, 1, 1.0f), 0, 0},           // no such placed class
      {scene_light_row(kLightPoint, 0, 1, 1, 1, 1.0f), 8, 0},  // no such mask mode
      {scene_light_row(kLightPoint, 0, 1, 1, 1, 1.0f), 0, 99}, // no such node
      {scene_light_row(kLightPoint, 0, 0, 0, 0, 6.0f), 0, 0},
  };
  // A light is written as two rows joined by one key: the light's own data, and a placement that
  // names the key, the mask mode and the node. Rows go in by array index, and the tests rely on
  // that order.
  for (uint32_t i = 0; i < std::size(lights); ++i) {
    const AssetKey key = scene_row_key(kSceneLightType, i);
    a.add_other(kSceneLightType, lights[i].row, key);
    a.add(kSceneLightPlacementType, scene_keyed_bytes(key, {lights[i].mode}), lights[i].node);
  }
  a.add(kSceneBoxType, scene_box_bytes(SceneBoxRow{{0, 0, 0, 255}, 0x2000000u, 1.5f, 2.0f, 1, 0, 1, 9}), 5);
  const AssetKey range_key = scene_row_key(kSceneBoxRangeType, 0);
  // The paired ends are equal for the colour, for the bytes 1 to 4 and for 3.0, so those draws
  // have known results. The pair 1.0 and 0.0 has different ends, which leaves one value that
  // really depends on the seed.
  const SceneBoxRangeRow range = {{100, 50, 25, 0}, {100, 50, 25, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}, 1.0f, 0.0f, 3.0f, 3.0f, 1};
  a.add_other(kSceneBoxRangeType, scene_box_range_bytes(range), range_key);
  a.add(kSceneRandomBoxType, scene_keyed_bytes(range_key, {0, 1, 6}), 6);
  // The bytes before the value become flag bits: 1, 0, 1 is expected as flags 6 and 0, 1, 0 as
  // flags 1. Node 5 is still and node 4 is animated, so one of the two markers lands in the
  // animated list.
  a.add(kSceneMarkerType, scene_marker_bytes({1, 0, 1, 7}), 5);
  a.add(kSceneMarkerType, scene_marker_bytes({0, 1, 0, 2}), 4);
  return a;
}


// A mesh of two nodes (node 1 two units along z) and three parts: part 0 in
// variant tag 0, part 1 in tag 1, part 2 shared (tag 30, a lit-light material).
// With one_variant, parts 0 and 1 are both in tag 0.
Bytes scene_mesh_row(bool one_variant = false, uint8_t plain_layer = 5, uint8_t lit_layer = 5) {
  ModelSource m;
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2}};
  m.parents = {0, 1};
  // The last field is the number of groups below, so it has to change together with them: 2 with
  // one variant, 3 otherwise.
  m.levels = {{0, 2, 0, uint16_t(one_variant ? 2 : 3)}};
  if (one_variant)
    m.groups = {{0, 0}, {30, 2}};
  else
    m.groups = {{0, 0}, {1, 1}, {30, 2}};
  // The second field picks the material, so part 2 takes the lit one. The last field is the part
  // value, 10 to 12, by which the tests recognise a part after the load has reordered the runs.
  m.parts = {{0, 0, 0, -1, 10}, {0, 0, 0, -1, 11}, {0, 1, 0, -1, 12}};
  m.geometry = {AssetKey{kMaskLevel1, 0xE0}};
  ModelSourceMaterial plain;
  plain.asset_type = 47;
  plain.render_layer = plain_layer;
  ModelSourceMaterial lit = plain;
  lit.asset_type = 165;
  lit.render_layer = lit_layer;
  m.materials = {plain, lit};
  Bytes row;
  std::string error;
  // The ASSERT macros return without a value and cannot be used in a function that returns Bytes.
  // A failed write is reported here, and the row is still handed back.
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

// Placed kind k (its key scene_row_key(87, k)) through its link to a mesh.
void add_placed_kind(BgSceneArchive* archive, uint32_t kind, int8_t selector, bool one_variant = false,
                     uint8_t plain_layer = 5, uint8_t lit_layer = 5) {
  // The rows form a chain of keys: the placed kind names the link, the link names the model. All
  // three keys are built from the same kind number, so each kind needs its own number within an
  // archive.
  const AssetKey model = scene_row_key(kRecordModel, kind);
  const AssetKey link = scene_row_key(kRecordModelLink, kind);
  archive->add_other(kRecordModel, scene_mesh_row(one_variant, plain_layer, lit_layer), model);
  archive->add_other(kRecordModelLink, key_bytes(model), link);
  // The selector is signed, and is stored here as its raw byte.
  archive->add_other(kScenePlacedKindType, scene_keyed_bytes(link, {uint8_t(selector)}), scene_row_key(kScenePlacedKindType, kind),
               0, 1);
}
void add_placement(BgSceneArchive* archive, uint32_t kind, uint32_t node) {
  // Counts the placements already in the archive, so the first one gets key 0x8600 and the second
  // 0x8600 + 0x9E37 = 0x12437. The step is odd, so the keys stay distinct even if the product
  // wraps. Tests that look up placements or predict variants repeat this formula and must be
  // changed with it.
  const uint32_t i = uint32_t(archive->group_rows[kScenePlacementType].size());
  archive->add(kScenePlacementType, key_bytes(scene_row_key(kScenePlacedKindType, kind)), node,
         AssetKey{kMaskLevel1, 0x8600 + i * 0x9E37u});
}

// The variant a placement shows, as the scene rules give it: an LCG seeds a
// taus88 state from the seed and the placement's key; the second word picks.
uint32_t expected_variant(uint32_t seed, AssetKey placement, uint32_t variants) {
  // Just the name half of the key enters the seed. Unsigned arithmetic wraps at 32 bits, which the
  // generator depends on.
  uint32_t d = (seed ^ placement.name) * 1664525u + 1013904223u;
  RandState r{d + 0x102f4883u, 0, 0};
  d = d * 1664525u + 1013904223u;
  r.s2 = d + 0x1a169245u;
  // This is a third LCG step with its offset folded into the increment: 0x3c6ef35f + 0x29412304 =
  // 0x65b01663. All three state words thus follow one pattern, an LCG output plus a constant.
  r.s3 = d * 1664525u + 0x65b01663u;
  // The first word is drawn and thrown away. Dropping this call would shift the sequence and pick
  // other variants.
  rand_next(&r);
  return rand_next(&r) % variants;
}

// The loaded scene can point into the archive's memory, as a still scene's node matrices do, so
// the world has to outlive each use of the scene. TearDown and the next load release it. Every
// test gets a fresh fixture, so changes to the settings do not carry over to other tests.
struct BgSceneLoadTest : ::testing::Test {
  void TearDown() override { world.reset(); }
  // Loads the archive and then the scene from it.
  const BgScene& load(const BgSceneArchive& archive, const BgSceneSettings* settings = nullptr,
                      const char* name = kTestSceneName) {
    // Assigning alone would construct the new world before destroying the old one. Resetting first
    // makes sure that two worlds are not alive at once, which matters because the scene is read
    // from the global database.
    world.reset();
    world = std::make_unique<LoaderWorld>();
    world->load(archive.image());
    env_scene_load(&scene, settings ? settings : &settings_, &g_global_db, kTestSceneHash, 3, name);
    return scene;
  }
  BgSceneSettings settings_ = {0x1234u, 0, nullptr, {0xFFFFFFFFu, 0xFFFFFFFFu}, nullptr, nullptr, false};
  // One object serves all loads of a test and is not cleared in between. A reference returned by
  // an earlier load therefore shows the later load's contents.
  BgScene scene = {};
  std::unique_ptr<LoaderWorld> world;
};

// The matrix is stored as three rows, with the translation in the fourth column, so it is gathered
// from the w of each row.
Vec4 translation_of(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 0}; }
void expect_vec3(const Vec4& vec, float x_value, float y_value, float z_value, const char* what) {
  EXPECT_NEAR(vec.x, x_value, 1e-5f) << what;
  EXPECT_NEAR(vec.y, y_value, 1e-5f) << what;
  EXPECT_NEAR(vec.z, z_value, 1e-5f) << what;
}

TEST_F(BgSceneLoadTest, NodesChainAndTheAnimationMarksItsNodesAndTheirChildren) {
  const BgScene& s = load(standard_scene());
  ASSERT_EQ(s.nodes.count, 7) << "the count follows both A values";
  EXPECT_TRUE(s.animated);
  EXPECT_FLOAT_EQ(s.length, 12.0f);
  struct Case {
    uint32_t node;
    bool animated;
    float x, y, z;
  };
  // Nodes 1 and 3 are named by the animation's channels, while 2 and 4 are marked through their
  // parents. Nodes 5 and 6 are outside those chains and stay clear. Positions add up along a
  // chain: node 6 at (-3, 1, 1) is one unit on each axis from node 5 at (-4, 0, 0).
  const Case cases[] = {{0, false, 0, 0, 0}, {1, true, 0, 0, -20}, {2, true, 0, 2, -20}, {3, true, 0, 5, 0},
                        {4, true, 0, 5, 3},  {5, false, -4, 0, 0}, {6, false, -3, 1, 1}};
  for (const auto& c : cases) {
    uint64_t word;
    std::memcpy(&word, s.animated_bits, 8);
    // Bits run from the most significant end: node 0 is bit 63 and node 6 is bit 57. One 64-bit
    // word is enough for the seven nodes. The shift binds tighter than the mask, so no extra
    // brackets are needed.
    EXPECT_EQ(bool(word >> (63 - c.node) & 1u), c.animated) << c.node;
    expect_vec3(translation_of(s.worlds[c.node]), c.x, c.y, c.z, "world A");
    expect_vec3(translation_of(s.previous_worlds[c.node]), c.x, c.y, c.z, "world B");
  }
  EXPECT_NE(static_cast<const void*>(s.locals), static_cast<const void*>(s.nodes.locals)) << "animated: a copy";
  // Loading fills the world matrices but leaves the evaluation time at a value far below any
  // playback time, so the load itself does not count as an evaluation.
  EXPECT_EQ(s.last_evaluated, -1e30);
}

TEST_F(BgSceneLoadTest, StillSceneKeepsTheTableMatricesAndHasNoAnimation) {
  BgSceneArchive a = standard_scene();
  // With no animation row the nodes and lights still load. Lights on nodes 3 and 4 must then stay
  // out of the animated lists, which the loop at the end checks for each class.
  a.animation.clear();
  const BgScene& s = load(a);
  EXPECT_FALSE(s.animated);
  EXPECT_EQ(s.length, 0.0f);
  EXPECT_EQ(s.curve_state, nullptr);
  EXPECT_EQ(static_cast<const void*>(s.locals), static_cast<const void*>(s.nodes.locals));
  EXPECT_EQ(s.camera.orientation_node, kSceneNoNode) << "no animation: no orientation node";
  for (const auto& block : s.lights) EXPECT_EQ(block.animated_count, 0);
}

TEST_F(BgSceneLoadTest, CameraBindsItsNodeAimAndOrientationNode) {
  const BgScene& s = load(standard_scene());
  EXPECT_EQ(s.camera.node, 2);
  // The orientation node comes from the animation's orientation channel, which names node 1, and
  // not from the camera's own row, which names node 2.
  EXPECT_EQ(s.camera.orientation_node, 1);
  ASSERT_NE(s.camera.aim, nullptr);
  EXPECT_EQ(s.camera.aim->aim_mode, kAimAtNode);
  EXPECT_EQ(s.camera.aim->aim_node, 5);
  expect_vec3(translation_of(s.camera.matrix), 0, 2, -20, "camera at its node");
  EXPECT_EQ(s.previous_camera.orientation_node, kSceneNoNode);
}

TEST_F(BgSceneLoadTest, LightsFillTheirClassesInRowOrderAndSkipBadRows) {
  const BgScene& s = load(standard_scene());
  // Of the nine light rows six survive: one ambient, one directional, two point, one sphere and
  // one spot. The remaining two records are the boxes, which come from their own row types.
  const uint16_t counts[6] = {1, 1, 2, 1, 1, 2};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(s.lights[c].count, counts[c]) << "class " << c;
  const SceneLight& ambient = s.lights[kLightAmbient].records[0];
  // Mask mode 3 becomes mask 13, and mode 0, used by the directional light below, becomes 15.
  EXPECT_EQ(ambient.mask, 13);
  EXPECT_FLOAT_EQ(ambient.colour[2], 0.3f);
  const SceneLight& dir = s.lights[kLightDirectional].records[0];
  EXPECT_EQ(dir.mask, 15);
  // The row was written with 1 in this place, yet the record holds 0, so the bit is not copied as
  // it stands.
  EXPECT_EQ(dir.flag, 0) << "flag bit 0 set";
  expect_vec3(dir.direction, 0, 0, 1, "direction");
  expect_vec3(dir.second_axis, 0, 1, 0, "second axis");
  const LightClassBlock& points = s.lights[kLightPoint];
  expect_vec3(points.records[0].position, 0, 5, 3, "first point");
  EXPECT_FLOAT_EQ(points.records[1].intensity, 6.0f) << "ties keep row order";
  // The first point light stands on node 4, which moves, and the second on node 0, which does not.
  // An animated entry pairs the record's index with its node.
  ASSERT_EQ(points.animated_count, 1);
  EXPECT_EQ(points.animated[0].record, 0);
  EXPECT_EQ(points.animated[0].node, 4);
  const LightClassBlock& spheres = s.lights[kLightSphere];
  EXPECT_FLOAT_EQ(spheres.records[0].radius, 2.0f);
  ASSERT_EQ(spheres.bound_count, 1);
  // The four slots are r, g, b and intensity. The animation gives indices for r and intensity, and
  // -1 marks a channel that keeps its loaded value.
  const int16_t bound[4] = {5, -1, -1, 6};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(spheres.bindings[0].values[k], bound[k]) << k;
  const SceneLight& spot = s.lights[kLightSpot].records[0];
  EXPECT_EQ(spot.spot, 77);
  EXPECT_FLOAT_EQ(spot.cone[2], 0.3f);
  expect_vec3(spot.position, -4, 0, 0, "spot");
}

// The sphere light on node 3 follows values 5 and 6: bound while both lie
// inside the animation's values, refused (the light kept) when one is at or
// past their count.
TEST_F(BgSceneLoadTest, ALightFollowsOnlyValuesInsideTheAnimation) {
  // An index is valid when it is below the count, so 6 passes with 7 values and fails with 6. In
  // that failing case index 5 would still be valid, but the binding is refused as a whole and r is
  // not followed alone.
  const struct {
    const char* name;
    uint32_t value_count;
    uint16_t bound;
  } cases[] = {
      {"index 6 of 8 values", 8, 1},
      {"index 6 the last of 7 values", 7, 1},
      {"index 6 equal to 6 values", 6, 0},
      {"both past 5 values", 5, 0},
      {"a set of no values", 0, 0},
  };
  for (const auto& c : cases) {
    BgSceneArchive a = standard_scene();
    a.animation = scene_animation_row(12.0f, 3, c.value_count);
    const BgScene& s = load(a);
    ASSERT_TRUE(s.animated) << c.name;
    EXPECT_EQ(env_scene_value_count(s), c.value_count) << c.name;
    const LightClassBlock& spheres = s.lights[kLightSphere];
    EXPECT_EQ(spheres.count, 1) << c.name;
    EXPECT_EQ(spheres.bound_count, c.bound) << c.name;
  }
}

TEST_F(BgSceneLoadTest, BoxesStandOnTheirNodesWithTheirFlags) {
  const BgScene& s = load(standard_scene());
  const LightClassBlock& boxes = s.lights[kLightBox];
  ASSERT_EQ(boxes.count, 2);
  const SceneLight& plain = boxes.records[0];
  EXPECT_EQ(plain.flag, 4 | 2 | 8 | 16);
  EXPECT_EQ(plain.parameter, 0x2000000u);
  EXPECT_EQ(plain.second, 9);
  EXPECT_FLOAT_EQ(plain.value, 1.5f);
  // Node 5 is at (-4, 0, 0). The lift of 0.5 equals the y scale checked on the next line.
  expect_vec3(translation_of(plain.box), -4, 0.5f, 0, "half a unit up");
  EXPECT_FLOAT_EQ(plain.box.r[1].y, 0.5f);
  const SceneLight& drawn = boxes.records[1];
  EXPECT_NEAR(drawn.colour[0], 100.0f / 255.0f, 1e-6f);
  // The bytes 1, 2, 3, 4 are packed with the first in the lowest place: 1 + (2 << 8) + (3 << 16) +
  // (4 << 24) = 0x04030201.
  EXPECT_EQ(drawn.parameter, 0x04030201u);
  EXPECT_EQ(drawn.flag, 1 | 8 | 16);
  EXPECT_EQ(drawn.second, 6);
  EXPECT_FLOAT_EQ(drawn.intensity, 3.0f);
  EXPECT_GE(drawn.value, 0.0f);
  EXPECT_LT(drawn.value, 1.0f);
  // Copied before the second load, because the references above point into the same scene object
  // and would then show the new value.
  const float first_value = drawn.value;
  load(standard_scene());
  EXPECT_EQ(s.lights[kLightBox].records[1].value, first_value) << "the same seed draws the same box";
}

TEST_F(BgSceneLoadTest, MarkersTakeTheirFlagsAndAnimatedNodes) {
  const BgScene& s = load(standard_scene());
  ASSERT_EQ(s.markers.count, 2);
  EXPECT_EQ(s.markers.records[0].flags, 6);
  EXPECT_EQ(s.markers.records[0].value, 7);
  EXPECT_EQ(s.markers.records[1].flags, 1);
  ASSERT_EQ(s.markers.animated_count, 1);
  EXPECT_EQ(s.markers.animated[0].node, 4);
}

TEST_F(BgSceneLoadTest, MaskSizesFollowThePostMaskSize) {
  struct Case {
    const char* name;
    float size;
    bool given;
    uint16_t a;
    uint16_t post_bytes;
  };
  // The size is stored in 1/256 units: 0.5 becomes 128 and 10 becomes 2560. A null pointer and a
  // size of 0 give the same result, and the tile and per-light byte counts do not depend on the
  // size.
  const Case cases[] = {{"no size", 0, false, 0, 0},
                        {"size 0", 0.0f, true, 0, 0},
                        {"half a row", 0.5f, true, 128, 4},
                        {"ten rows: 18 columns", 10.0f, true, 2560, 3 * 3 * 4}};
  for (const auto& c : cases) {
    const MaskSettings m = env_scene_mask_settings(c.given ? &c.size : nullptr);
    EXPECT_EQ(m.a, c.a) << c.name;
    EXPECT_EQ(m.tile_bytes, 337) << c.name;
    EXPECT_EQ(m.bytes_per_light, 43) << c.name;
    EXPECT_EQ(m.post_mask_bytes, c.post_bytes) << c.name;
  }
}

TEST_F(BgSceneLoadTest, VisibilityFileOfTheScenesSizeIsTakenElseAllIsVisible) {
  // Instances 0, emitters 0, tiles 337, post mask 0, three point or sphere
  // lights, three zone bytes.
  const uint16_t size = 337 + 3 * 43 + 3;
  struct Case {
    const char* name;
    uint16_t file_size;
    const char* scene_name;
    bool has_file;
  };
  const Case cases[] = {{"the scene's size", size, kTestSceneName, true},
                        {"another size", uint16_t(size + 1), kTestSceneName, false},
                        {"no name", size, nullptr, false},
                        {"a name without a file", size, "elsewhere/None", false}};
  for (const auto& c : cases) {
    BgSceneArchive a = standard_scene();
    PvsCells cells;
    cells.set_size = c.file_size;
    // The first cell is all 0 and the second all 1, while a scene without a file starts at 0xFF.
    // The first byte of the state therefore tells the file's first cell from both the second cell
    // and the all-visible fallback.
    cells.cells = {std::vector<uint8_t>(c.file_size, 0), std::vector<uint8_t>(c.file_size, 1)};
    std::string error;
    ASSERT_TRUE(pvs_write_file(cells, &a.visibility, &error)) << error;
    const BgScene& s = load(a, nullptr, c.scene_name);
    // The size is worked out from the scene's contents, so it is the same whether or not a file
    // was taken.
    EXPECT_EQ(env_scene_visibility_bytes(s), size) << c.name;
    ASSERT_NE(s.visibility.state, nullptr) << c.name;
    EXPECT_EQ(s.visibility.has_file, c.has_file) << c.name;
    EXPECT_EQ(s.visibility.state->bytes()[0], c.has_file ? 0 : 0xFF) << c.name;
  }
}

TEST_F(BgSceneLoadTest, DamagedRowsTakeTheMissingRowPath) {
  struct Case {
    const char* name;
    void (*damage)(BgSceneArchive*);
    uint16_t nodes;
    bool animated;
    uint16_t point_lights;
  };
  // How much is lost depends on the row. A bad node table leaves no nodes, so nothing that stands
  // on one is placed. A bad animation row is dropped whole and gives a still scene with all its
  // lights; node 7 is the first index past a table of seven. A short light row costs that one
  // light.
  const Case cases[] = {
      {"a child before its parent", [](BgSceneArchive* archive) { archive->parents[3] = 5; }, 0, false, 0},
      {"a node count past the table's bytes", [](BgSceneArchive* archive) { archive->stated_count = 4000; }, 0, false, 0},
      {"a channel at a node past the table", [](BgSceneArchive* archive) { archive->animation = scene_animation_row(5.0f, 7); },
       7, false, 2},
      {"a curve set past the row", [](BgSceneArchive* archive) { archive->animation[0] = 0xF0; }, 7, false, 2},
      {"an animation length that is not a number",
       [](BgSceneArchive* archive) { archive->animation = scene_animation_row(std::nanf("")); }, 7, false, 2},
      {"a light row too short", [](BgSceneArchive* archive) { archive->other_rows[kSceneLightType][2].bytes.resize(8); }, 7, true,
       1},
      {"a random box without its range", [](BgSceneArchive* archive) { archive->other_rows.erase(kSceneBoxRangeType); }, 7, true,
       2},
  };
  for (const auto& c : cases) {
    BgSceneArchive a = standard_scene();
    c.damage(&a);
    const BgScene& s = load(a);
    EXPECT_EQ(s.nodes.count, c.nodes) << c.name;
    EXPECT_EQ(s.animated, c.animated) << c.name;
    EXPECT_EQ(s.lights[kLightPoint].count, c.point_lights) << c.name;
    if (c.nodes == 0) {
      EXPECT_EQ(s.markers.count, 0) << c.name;
      EXPECT_EQ(s.lights[kLightBox].count, 0) << c.name;
    }
  }
  // The table above counts point lights, which a missing box range does not touch, so its effect
  // on the boxes is checked with a separate load.
  BgSceneArchive a = standard_scene();
  a.other_rows.erase(kSceneBoxRangeType);
  EXPECT_EQ(load(a).lights[kLightBox].count, 1) << "the plain box stays";
}


// The runs of a kind (kinds are consecutive): part value, class, nodes.
struct RunView {
  uint32_t part_value;
  uint8_t part_class;
  std::vector<uint16_t> nodes;
};
// All runs share one node array, and each owns the stretch of `count` entries from `first`.
// Copying the stretches out lets a test compare whole lists.
std::vector<RunView> scene_runs(const BgScene& scene) {
  std::vector<RunView> out;
  for (uint32_t r = 0; r < scene.meshes.run_count; ++r) {
    const PlacedPartRun& run = scene.meshes.runs[r];
    out.push_back({run.part.part_value, run.part_class,
                   {scene.meshes.instance_nodes + run.first, scene.meshes.instance_nodes + run.first + run.count}});
  }
  return out;
}

TEST_F(BgSceneLoadTest, PlacedKindsBecomeRunsByVariantSelector) {
  BgSceneArchive a = standard_scene();
  add_placed_kind(&a, 1, kVariantAll);
  add_placed_kind(&a, 2, 1);
  // This kind keeps parts 0 and 1 under one tag, so the random pick is modulo 1 and gives variant
  // 0 for any seed. The expected runs can be written down without predicting a draw.
  add_placed_kind(&a, 3, kVariantRandom, true);
  add_placement(&a, 1, 3);
  add_placement(&a, 2, 2);
  add_placement(&a, 1, 0);
  add_placement(&a, 3, 5);
  add_placement(&a, 3, 6);
  const BgScene& s = load(a);
  const std::vector<RunView> runs = scene_runs(s);
  struct Want {
    const char* name;
    uint32_t part_value;
    uint8_t part_class;
    std::vector<uint16_t> nodes;
  };
  // Within a kind the runs are ordered by class, so part 12 of class 1 comes before the class 2
  // parts although it is last in the model. Nodes within a run are sorted: kind 1 was placed on 3
  // and then 0 and reads {0, 3}. Kind 2 fixes variant 1, so part 10 has no run.
  const Want want[] = {
      {"all parts: the lit-light part first", 12, 1, {0, 3}},
      {"all parts: variant 0", 10, 2, {0, 3}},
      {"all parts: variant 1", 11, 2, {0, 3}},
      {"a fixed variant: the shared part", 12, 1, {2}},
      {"a fixed variant: its own part", 11, 2, {2}},
      {"random with one variant: shared", 12, 1, {5, 6}},
      {"random with one variant: part 0", 10, 2, {5, 6}},
      {"random with one variant: part 1", 11, 2, {5, 6}},
  };
  ASSERT_EQ(runs.size(), std::size(want));
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].part_value, want[i].part_value) << want[i].name;
    EXPECT_EQ(runs[i].part_class, want[i].part_class) << want[i].name;
    EXPECT_EQ(runs[i].nodes, want[i].nodes) << want[i].name;
  }
  // An instance is one part at one placement: kind 1 has 3 parts at 2 nodes, kind 2 has 2 parts at
  // 1 node and kind 3 has 3 parts at 2 nodes, 14 in all.
  EXPECT_EQ(s.meshes.instance_total, 2 * 3 + 2 + 2 * 3);
}

// The models' routed material layers (24 opaque, 25 translucent) become the
// main view's scene layers as the scene loads, whatever routes stand then;
// those routes are put back. Other layers stay as the model names them.
TEST_F(BgSceneLoadTest, RoutedMaterialLayersBecomeTheScenesLayers) {
  BgSceneArchive a = standard_scene();
  add_placed_kind(&a, 1, kVariantAll, false, 24, 25);
  add_placed_kind(&a, 2, kVariantAll, false, 5, 7);
  add_placement(&a, 1, 3);
  add_placement(&a, 2, 2);
  // Setting the routes returns the ones they replace. Odd values go in before the load, and the
  // second call both restores the original routes and reveals what the load left standing, which
  // must be 9 and 10 again.
  const GfxLayerRoutes before = gfx_set_layer_routes({9, 10});
  const BgScene& s = load(a);
  const GfxLayerRoutes after = gfx_set_layer_routes(before);
  EXPECT_EQ(after.layer24, 9);
  EXPECT_EQ(after.layer25, 10);
  ASSERT_EQ(s.meshes.run_count, 6);
  for (uint32_t r = 0; r < s.meshes.run_count; ++r) {
    const MeshPart& p = s.meshes.runs[r].part;
    const bool routed = s.meshes.instance_nodes[s.meshes.runs[r].first] == 3;  // kind 1's placement
    const bool lit = p.part_value == 12;
    const uint8_t want = routed ? (lit ? kSceneTranslucentLayer : kSceneOpaqueLayer) : (lit ? 7 : 5);
    EXPECT_EQ(p.render_layer, want) << "run " << r << " part " << p.part_value;
  }
}

TEST_F(BgSceneLoadTest, RandomVariantsFollowTheSeedAndThePlacementKey) {
  BgSceneArchive a = standard_scene();
  add_placed_kind(&a, 1, kVariantRandom);
  // Twelve placements over seven nodes put two on each of nodes 0 to 4. Both stay in the lists as
  // separate instances, even when they show different variants.
  for (uint32_t i = 0; i < 12; ++i) add_placement(&a, 1, i % 7);
  std::vector<uint16_t> first_of_each_seed[2];
  for (uint32_t seed : {0x1234u, 0x9876u}) {
    settings_.seed = seed;
    const BgScene& s = load(a);
    std::vector<uint16_t> by_variant[2], shared;
    for (uint32_t i = 0; i < 12; ++i) {
      const AssetKey key{kMaskLevel1, 0x8600 + i * 0x9E37u};
      by_variant[expected_variant(seed, key, 2)].push_back(uint16_t(i % 7));
      shared.push_back(uint16_t(i % 7));
    }
    // Runs list their nodes in ascending order, while these lists were filled in placement order,
    // so they are sorted before the comparison.
    for (auto* list : {&by_variant[0], &by_variant[1], &shared}) std::sort(list->begin(), list->end());
    first_of_each_seed[seed == 0x1234u ? 0 : 1] = by_variant[0];
    for (const RunView& run : scene_runs(s)) {
      // Part values 10 and 11 map to variants 0 and 1. Part 12 is shared and is expected at all
      // twelve placements, whichever variant each one shows.
      const std::vector<uint16_t>& want = run.part_value == 12 ? shared : by_variant[run.part_value - 10];
      EXPECT_EQ(run.nodes, want) << "seed " << seed << " part " << run.part_value;
    }
  }
  EXPECT_NE(first_of_each_seed[0], first_of_each_seed[1]) << "another seed, other choices";
}

TEST_F(BgSceneLoadTest, AKindOverflowingTheInstanceTotalIsDroppedWhole) {
  BgSceneArchive a = standard_scene();
  add_placed_kind(&a, 1, kVariantAll);
  add_placed_kind(&a, 2, kVariantAll);
  // Three parts at 21,845 placements make exactly 65,535, the largest 16-bit number. Kind 2 would
  // add three more instances for its single placement, so none of its runs are kept and the total
  // stays at the limit.
  for (uint32_t i = 0; i < 21845; ++i) add_placement(&a, 1, i % 7);  // 65,535 instances
  add_placement(&a, 2, 0);
  const BgScene& s = load(a);
  EXPECT_EQ(s.meshes.instance_total, 65535);
  EXPECT_EQ(s.meshes.run_count, 3);
}

// The effects' side, recorded.
std::vector<ScenePlacedEmitter> g_placed_seen;
uint32_t g_placed_seed = 0;
// The hook is a plain function pointer and cannot carry state, so the results go to globals. Tests
// clear the list before loading.
void record_placed(uint32_t count, void*, const uint32_t*, const ScenePlacedEmitter* placed, uint32_t seed) {
  g_placed_seen.assign(placed, placed + count);
  g_placed_seed = seed;
}
bool placed_type(uint32_t type) { return type == 94 || type == 113; }

TEST_F(BgSceneLoadTest, EmitterRowsOfPlacedKindsBecomePlacedRecords) {
  const EnvSceneEmitterOps ops = {record_placed, placed_type};
  env_set_scene_emitter_ops(&ops);
  g_placed_seen.clear();
  BgSceneArchive a = standard_scene();
  add_placed_kind(&a, 1, kVariantAll);
  add_placement(&a, 1, 3);
  add_placement(&a, 1, 4);
  Bytes block;
  put_f32(&block, 0.5f);
  put_u32(&block, 1);
  // The argument after the key is the node within the mesh. This emitter sits on mesh node 1, two
  // units along z, and the next on mesh node 0 at the origin, which the transform checks at the
  // end tell apart.
  a.add_other(94, block, AssetKey{kMaskLevel1, 0x9401}, 1, 1);
  a.add_other(113, block, AssetKey{kMaskLevel1, 0x1131}, 0, 1);
  const BgScene& s = load(a);
  // The hook table is a local of this test and is registered globally. It is removed before the
  // first ASSERT, since a failing ASSERT returns at once and would leave the global pointing at a
  // dead object.
  env_set_scene_emitter_ops(nullptr);
  ASSERT_EQ(g_placed_seen.size(), 2u);
  EXPECT_EQ(s.emitter_total, 2u);
  // Two emitter rows at two placements of the kind give four instances.
  EXPECT_EQ(s.emitter_instance_total, 4u);
  // The effects receive the scene's seed combined with a constant by exclusive or, not the seed
  // itself.
  EXPECT_EQ(g_placed_seed, 0x1234u ^ 0x1670f405u);
  const ScenePlacedEmitter& e = g_placed_seen[0];
  EXPECT_EQ(e.type, 94u);
  ASSERT_EQ(e.count, 2u);
  EXPECT_EQ(e.nodes[0], 3u);
  EXPECT_EQ(e.nodes[1], 4u);
  EXPECT_EQ(e.data_bytes >= 8, true);
  EXPECT_FLOAT_EQ(e.transform.r[2].w, 2.0f) << "at its node within the mesh";
  EXPECT_FLOAT_EQ(g_placed_seen[1].transform.r[2].w, 0.0f);
  // Visibility: three instances, then one bit per emitter placement.
  EXPECT_EQ(env_scene_visibility_bytes(s), 3u * 2 + 1 + 337 + 3 * 43 + 3);
}

// Without others installed the scene's emitter rows go to the effects' own
// instantiation: both point types place their nodes.
TEST_F(BgSceneLoadTest, TheEffectsInstantiateThePlacedEmitterRows) {
  EXPECT_TRUE(fx_placed_type_has_handler(94));
  EXPECT_TRUE(fx_placed_type_has_handler(113));
  EXPECT_FALSE(fx_placed_type_has_handler(52));
  EXPECT_FALSE(fx_placed_type_has_handler(169));
  BgSceneArchive a = standard_scene();
  add_placed_kind(&a, 1, kVariantAll);
  add_placement(&a, 1, 3);
  add_placement(&a, 1, 4);
  Bytes block;
  put_f32(&block, 0.5f);
  put_u32(&block, 1);
  a.add_other(94, block, AssetKey{kMaskLevel1, 0x9401}, 1, 1);
  a.add_other(113, block, AssetKey{kMaskLevel1, 0x1131}, 0, 1);
  const BgScene& s = load(a);
  EXPECT_EQ(s.emitter_total, 2u);
  EXPECT_GT(s.emitter_set.record_count, 0u);
  EXPECT_EQ(s.emitter_set.node_word_total, 4u) << "one word per placement of each row";
}

TEST_F(BgSceneLoadTest, PreloadsMarkTheFileTheAnimationAndThePlacements) {
  BgSceneArchive a = standard_scene();
  add_placed_kind(&a, 1, kVariantAll);
  add_placement(&a, 1, 3);
  add_placement(&a, 1, 4);
  PvsCells cells;
  // This set size does not match the scene, so the load will not use the file. Preloading still
  // has to mark it, because it is found by its name.
  cells.set_size = 4;
  cells.cells = {std::vector<uint8_t>(4, 0)};
  std::string error;
  ASSERT_TRUE(pvs_write_file(cells, &a.visibility, &error)) << error;
  load(a);
  // The load has to come first, since the mark arrays are sized from the tables it filled. The one
  // extra entry keeps each array non-empty, so even a table without rows has a real pointer. The
  // outer vector is sized once, so the collected pointers stay good.
  std::vector<std::vector<uint32_t>> rows(g_global_block.table_count);
  std::vector<uint32_t*> tables;
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    rows[t].assign(g_global_block.tables[t].row_count + 1, 0);
    tables.push_back(rows[t].data());
  }
  std::vector<uint32_t> files(g_resident_files.count + 1, 0);
  LoadMaskArrays masks{tables.data(), files.data()};
  env_scene_mark_preloads(kTestSceneName, &masks, 2, &settings_, kTestSceneHash);
  // The call passes 2 and the marks are expected in bit 3.
  const uint32_t bit = 1u << 3;
  const int32_t file = adb_find_archive_file("background", kTestSceneName, ".ma.pvs_pc");
  ASSERT_GE(file, 0);
  EXPECT_EQ(files[file], bit);
  auto marked = [&](AssetKey key) {
    // Table numbers in a handle start at 1 and row numbers at 0, hence the subtraction on one
    // index alone. A key that is not loaded reads as 0, which fails the checks that want the bit.
    const AssetRowHandle h = world->row(key);
    return h ? rows[h.table() - 1][h.row()] : 0u;
  };
  EXPECT_EQ(marked(AssetKey{kSceneAnimationLinkNamespace, kTestSceneHash}) & bit, bit);
  // These are the keys add_placement gave to the first and second placement.
  EXPECT_EQ(marked(AssetKey{kMaskLevel1, 0x8600}) & bit, bit);
  EXPECT_EQ(marked(AssetKey{kMaskLevel1, 0x8600 + 0x9E37u}) & bit, bit);
  EXPECT_EQ(marked(scene_row_key(kSceneMarkerType, 0)), 0u) << "markers come with the level's own rows";
}

TEST_F(BgSceneLoadTest, ColourEffectsGivePointAndSphereLightsAHueOfTheirLuminance) {
  settings_.hue_lights = true;
  const BgScene& s = load(standard_scene());
  struct Case {
    const char* name;
    const SceneLight& light;
    float r, g, b;
    bool hued;
  };
  // The colours listed are those written in the rows. The black light has luminance 0, so any hue
  // scaled by it must stay black, and the spot must come through unchanged.
  const Case cases[] = {{"point", s.lights[kLightPoint].records[0], 1, 0, 0, true},
                        {"black point", s.lights[kLightPoint].records[1], 0, 0, 0, true},
                        {"sphere", s.lights[kLightSphere].records[0], 0, 1, 0, true},
                        {"spot keeps its colour", s.lights[kLightSpot].records[0], 0, 0, 1, false}};
  for (const auto& c : cases) {
    const Vec4 got{c.light.colour[0], c.light.colour[1], c.light.colour[2], 0};
    // A unit-luminance hue scaled by the light's luminance; channels cut at 0
    // can only add to it.
    const float lum = colour_luminance(Vec4{c.r, c.g, c.b, 0});
    EXPECT_GE(colour_luminance(got), lum - 1e-3f) << c.name;
    if (lum == 0.0f) expect_vec3(got, 0, 0, 0, c.name);
    for (float v : c.light.colour) EXPECT_GE(v, 0.0f) << c.name;
    if (!c.hued) expect_vec3(got, c.r, c.g, c.b, c.name);
  }
}

TEST_F(BgSceneLoadTest, NamedKeyframeTrackIsDecodedIntoTheScene) {
  BgSceneArchive a = standard_scene();
  TrackKeys keys;
  keys.rate = 10;
  // A key is five floats, so the four keys add twenty values and the track must report a count of
  // 4.
  for (int i = 0; i < 4; ++i) keys.keys.insert(keys.keys.end(), {float(i), 0.0f, 100.0f, 5.0f, 0.0f});
  std::vector<uint16_t> words;
  std::string error;
  ASSERT_TRUE(track_pack(keys, &words, &error)) << error;
  const AssetKey track_key{kMaskLevel1, 0x5151};
  a.add_other(kRecordKeyframeTrack, track_record_bytes(words), track_key);
  // The settings hold a pointer to the key, so the key has to stay alive through the load.
  settings_.keyframe_track = &track_key;
  const BgScene& s = load(a);
  ASSERT_TRUE(s.has_track);
  EXPECT_EQ(s.track.count, 4u);
  EXPECT_FLOAT_EQ(s.track.rate, 10.0f);
  settings_.keyframe_track = nullptr;
  // The scene object still holds the track from the first load, so this also shows that loading
  // without a track clears the old flag.
  EXPECT_FALSE(load(a).has_track);
}

TEST(BgSceneVisibility, ASetPastTheFilesSizeIsAllVisibleInFull) {
  ArenaScope scope;
  // No archive is loaded here. The scene is built by hand with just the fields that enter the
  // size, and the size is computed before the visibility is bound.
  BgScene s = {};
  s.meshes.instance_total = 65535;
  s.emitter_instance_total = 80;
  s.mask = env_scene_mask_settings(nullptr);
  s.zone_count_plus_one = 1;
  // The total is 65,883, with the 80 emitter bits taking 10 bytes. It does not fit in 16 bits: cut
  // to that width it would read 347, so the set size has to be kept wider.
  const uint32_t bytes = 65535 + 10 + 337 + 1;
  ASSERT_EQ(env_scene_visibility_bytes(s), bytes);
  env_scene_bind_visibility(&s, kTestSceneName);
  ASSERT_NE(s.visibility.state, nullptr);
  EXPECT_EQ(s.visibility.set_size, bytes);
  EXPECT_FALSE(s.visibility.has_file);
  // Checking the last byte shows that the whole set was filled and not just a part of wrapped
  // length.
  EXPECT_EQ(s.visibility.state->bytes()[bytes - 1], 0xFF);
}

}  // namespace
