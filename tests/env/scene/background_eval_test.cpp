// The background scene's evaluation: channel records decoded field by
// field, animated matrices against matrices composed here, the update's
// still and jump rules, the camera's aim and up modes, and the time maps.
#include "env/scene/background_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "env/scene/play_view.h"
#include "fx/play_view.h"
#include "render/view/cameras.h"
#include "support/bg_scene_archive.h"

namespace {

// Tests the path from stored animation data to posed nodes and cameras. Channel records are
// written by the support helpers, read back with env_read_scene_channels and turned into matrices;
// whole scenes go through the SceneEvalTest fixture, which loads an archive, steps it with
// env_scene_update and compares the worlds with matrices composed here. Previous poses, the camera
// handed to g_game_camera, camera aiming and the song time maps are checked on the same footing.
// Matrices are compared element by element within kTol, except on motion paths, where the
// tolerance is wider.
constexpr float kTol = 1e-4f;

// Steps through the four floats of each row from the address of x, so column 3 is the translation.
// A mismatch doesn't stop the loop, and the message names the row and column of each one.
void expect_mat(const Mat34& first, const Mat34& second, const std::string& what) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR((&first.r[i].x)[j], (&second.r[i].x)[j], kTol) << what << " [" << i << "][" << j << "]";
}
Mat34 translation(float x_value, float y_value, float z_value) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = x_value;
  m.r[1].w = y_value;
  m.r[2].w = z_value;
  return m;
}
// Builds then x rotation, so the turn about z is applied first and the given matrix places the
// result. The w column is cleared beforehand to keep any offset of the orbit helper out of the
// product.
Mat34 rot_z(float alpha, const Mat34& then) {
  Mat34 r;
  mat34_rotation_z_orbit(&r, alpha);
  r.r[0].w = r.r[1].w = r.r[2].w = 0.0f;
  Mat34 out;
  mat34_mul(then, r, &out);
  return out;
}

// ---- Channel records, field by field ----------------------------------------------

struct ChannelCase {
  const char* name;
  SceneChannelFields fields;
  // field index (0-11 scalars) and the value it must read
  int field;
  // What the field must read once the record has gone through the reader: its default, its
  // constant or a decoded value.
  float expected;
};

// Fixes the field numbering used throughout this file: 0-2 scale, 3-5 rotation, 6-8 translation,
// 9-11 shear. The index must lie in 0 to 11, as nothing checks it here.
float scalar_of(const SceneChannels& channels, int factor) {
  const float* all[12] = {&channels.scale[0],       &channels.scale[1],       &channels.scale[2],       &channels.rotation[0],
                          &channels.rotation[1],    &channels.rotation[2],    &channels.translation[0], &channels.translation[1],
                          &channels.translation[2], &channels.shear[0],       &channels.shear[1],       &channels.shear[2]};
  return *all[factor];
}

TEST(SceneChannels, EachScalarFieldReadsItsDefaultConstantOrDecodedValue) {
  const float values[4] = {10.0f, 20.0f, 30.0f, 40.0f};
  for (int f = 0; f < 12; ++f) {
    // Scale rests at 1 and the other nine scalars at 0, so an absent channel leaves the matrix
    // unscaled and unmoved.
    const float fallback = f < 3 ? 1.0f : 0.0f;
    SceneChannelFields none;
    SceneChannelFields constant;
    constant.constants[f] = 7.5f;
    SceneChannelFields decoded;
    // Index 2 selects the third entry of values, 30; with four entries an index of 9 must fall
    // back to the default instead of reading past the array.
    decoded.decoded[f] = 2;
    SceneChannelFields past;  // an index past the decoded values
    past.decoded[f] = 9;
    // A neighbour field's constant must not shift this field's read.
    SceneChannelFields both = decoded;
    // The modulo wraps field 11 to field 0, so the neighbour's constant sits after the tested
    // field for most fields and before it for the last.
    both.constants[(f + 1) % 12] = -3.0f;
    const ChannelCase cases[] = {{"default", none, f, fallback},
                                 {"constant", constant, f, 7.5f},
                                 {"decoded", decoded, f, 30.0f},
                                 {"index past the values", past, f, fallback},
                                 {"decoded beside a constant", both, f, 30.0f}};
    for (const ChannelCase& c : cases) {
      const auto rec = scene_channel_record(c.fields);
      // A record is a 32 bit mask, a flags byte at offset 4, padding up to 8, and then the packed
      // values. The values carry no field numbers, so the reader has to find each one from the
      // mask and flags alone.
      Bytes bytes(8, 0);
      std::memcpy(bytes.data(), &rec.mask, 4);
      bytes[4] = rec.flags;
      bytes.insert(bytes.end(), rec.values.begin(), rec.values.end());
      const SceneChannels ch = env_read_scene_channels(bytes.data(), values, 4);
      EXPECT_FLOAT_EQ(scalar_of(ch, c.field), c.expected) << c.name << " field " << f;
      // The size worked out from mask and flags must match what was written, or a walk over
      // consecutive records would lose its place.
      ASSERT_EQ(env_scene_channel_record_bytes(rec.mask, rec.flags), bytes.size()) << c.name << " field " << f;
    }
  }
}

// Writes one record and reads it back with no decoded values. The extra mask bits can announce
// fields the writer didn't store, which is why 16 zero bytes are appended: such a read stays
// inside the buffer.
SceneChannels read_fields(const SceneChannelFields& fields, uint32_t extra_mask = 0) {
  auto rec = scene_channel_record(fields);
  rec.mask |= extra_mask;
  static Bytes bytes;
  bytes.assign(8, 0);
  std::memcpy(bytes.data(), &rec.mask, 4);
  bytes[4] = rec.flags;
  bytes.insert(bytes.end(), rec.values.begin(), rec.values.end());
  bytes.resize(bytes.size() + 16, 0);
  return env_read_scene_channels(bytes.data(), nullptr, 0);
}

TEST(SceneChannels, VectorFieldsAndTheRotatePivotCodes) {
  SceneChannelFields f;
  f.vectors[0] = std::array<float, 3>{1, 2, 3};
  f.vectors[3] = std::array<float, 3>{4, 5, 6};
  const SceneChannels own = read_fields(f);
  EXPECT_FLOAT_EQ(own.scale_pivot.y, 2.0f);
  EXPECT_FLOAT_EQ(own.rotate_pivot.z, 6.0f) << "code 1: its own vector";
  // The rotate pivot's own vector has to go before the other source is asked for, since the two
  // are alternative codes of the same field.
  f.vectors[3].reset();
  f.rotate_pivot_from_scale = true;
  const SceneChannels negated = read_fields(f);
  EXPECT_FLOAT_EQ(negated.rotate_pivot.x, -1.0f) << "code 2: the negated scale pivot";
  EXPECT_FLOAT_EQ(negated.rotate_pivot.z, -3.0f);
  SceneChannelFields bare;
  // The code is set directly in the mask, at bit 24, to get code 2 in a record that has no scale
  // pivot to negate.
  const SceneChannels two = read_fields(bare, 2u << 24);
  EXPECT_FLOAT_EQ(two.scale_pivot.x, 0.0f) << "code 2 alone holds no vector: the default";
  EXPECT_FLOAT_EQ(two.axis.w, 1.0f) << "no axis: identity";
}

// Only x, y and z are stored, and w is the root of what is left of 1: x = 0.6 gives sqrt(1 - 0.36)
// = 0.8. For (0.8, 0.8, 0) the squares add up to 1.28, so w is 0 and the vector is divided by
// sqrt(1.28) to about 0.7071 each. An input that is not a number gives the identity.
TEST(SceneChannels, AxisQuaternionsAreUnitEvenPastTheUnitSphere) {
  struct Case {
    const char* name;
    float x, y, z;
    Vec4 expected;
  } cases[] = {
      {"identity", 0, 0, 0, {0, 0, 0, 1}},
      {"half turn about x", 1, 0, 0, {1, 0, 0, 0}},
      {"w from the rest", 0.6f, 0, 0, {0.6f, 0, 0, 0.8f}},
      {"past the unit sphere: w 0, normalised", 0.8f, 0.8f, 0, {0.70710678f, 0.70710678f, 0, 0}},
      {"not a number", std::nanf(""), 0, 0, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const Vec4 q = env_scene_axis_quaternion(c.x, c.y, c.z);
    EXPECT_NEAR(q.x, c.expected.x, 1e-6f) << c.name;
    EXPECT_NEAR(q.y, c.expected.y, 1e-6f) << c.name;
    EXPECT_NEAR(q.z, c.expected.z, 1e-6f) << c.name;
    EXPECT_NEAR(q.w, c.expected.w, 1e-6f) << c.name;
    EXPECT_FALSE(std::isnan(q.w)) << c.name;
  }
}

TEST(SceneChannels, MatrixComposesScaleRotationAndTranslation) {
  Mat34 rest;
  mat34_identity(&rest);
  SceneChannels c = read_fields(SceneChannelFields{});
  c.scale[0] = 2.0f;
  c.rotation[2] = 1.5707963f;
  c.translation[0] = 5.0f;
  Mat34 m;
  env_scene_channel_matrix(c, rest, &m);
  // x scaled by 2 then turned a quarter about z: (2, 0, 0) -> (0, 2, 0), then moved.
  const Vec4 p = mat34_transform_point(m, Vec4{1, 0, 0, 1});
  EXPECT_NEAR(p.x, 5.0f, kTol);
  EXPECT_NEAR(p.y, 2.0f, kTol);
  // Angles wrap: 2 pi + a turns as a.
  c.rotation[2] = 1.5707963f + 6.2831853f;
  Mat34 wrapped;
  env_scene_channel_matrix(c, rest, &wrapped);
  expect_mat(wrapped, m, "wrapped angle");
  // A rotation order other than 0 keeps the rest rotation.
  c.rotation_order = 3;
  Mat34 turned_rest = rot_z(0.5f, translation(0, 0, 0));
  Mat34 kept;
  env_scene_channel_matrix(c, turned_rest, &kept);
  // Scale still applies while the channel's own rotation is ignored: 0.5 along x doubles to 1, and
  // the rest matrix turns it by 0.5 radians to (cos 0.5, sin 0.5). Rotating a vector leaves the
  // translation of 5 out of it.
  const Vec4 q = mat34_rotate_vector(kept, Vec4{0.5f, 0, 0, 0});
  EXPECT_NEAR(q.x, std::cos(0.5f), kTol);
  EXPECT_NEAR(q.y, std::sin(0.5f), kTol);
}

// ---- The scene from the writer -----------------------------------------------------

// Node 1 (a root) moves along x from 0 to 10 over [0, 10]; node 3 (under
// node 0) turns about z from 0 to 1 over the same time; the camera (node 2,
// under 1) aims at node 5.
struct SceneEvalTest : ::testing::Test {
  void SetUp() override { mark = arena_mark(); }
  void TearDown() override {
    // The loader world is destroyed before the arena is rolled back, so its destructor still runs
    // while the memory taken since the mark is valid.
    world.reset();
    arena_restore(mark);
  }
  // Loads the archive into a new loader world and then the fixture's single scene from it. The
  // returned reference is to that same member, so a second load overwrites what an earlier
  // reference showed.
  BgScene& load(BgSceneArchive archive) {
    world = std::make_unique<LoaderWorld>();
    world->load(archive.image());
    env_scene_load(&scene, &settings, &g_global_db, kTestSceneHash, 1, nullptr);
    return scene;
  }
  static BgSceneArchive animated(float length = 10.0f) {
    BgSceneArchive a;
    SceneAnimationSource s;
    s.length = length;
    // Curve 0 runs from 0 to 10 and curve 1 from 0 to 1 over ten seconds; the channels below refer
    // to them by that index. Because curve 0 equals the time, node 1's x can be read as the time a
    // pose was evaluated at.
    s.curves = scene_linear_curve_set({{{0.0f, 0.0f}, {10.0f, 10.0f}}, {{0.0f, 0.0f}, {10.0f, 1.0f}}});
    SceneChannelFields move;
    move.node = 1;
    // Node 1 takes translation x (field 6) from curve 0 and holds z at -20.
    move.decoded[6] = 0;
    move.constants[8] = -20.0f;
    SceneChannelFields turn;
    turn.node = 3;
    // Node 3 takes its rotation about z (field 5) from curve 1, sits at y = 5 and is stretched to
    // twice its length along x.
    turn.decoded[5] = 1;
    turn.constants[7] = 5.0f;
    turn.constants[0] = 2.0f;
    s.channels = {scene_channel_record(move), scene_channel_record(turn)};
    a.animation = scene_animation_bytes(s);
    const AssetKey aim_key = scene_row_key(kSceneCameraAimType, 0);
    CameraAim aim = {};
    aim.aim_mode = kAimAtNode;
    aim.aim_node = 5;
    aim.up = Vec4{0, 1, 0, 0};
    mat34_identity(&aim.rotation);
    // The camera's row holds only the key of its aim record, so the record itself is added under
    // the same key.
    a.add(kSceneCameraType, key_bytes(aim_key), 2);
    a.add_other(kSceneCameraAimType, scene_camera_aim_bytes(aim), aim_key);
    return a;
  }
  // The worlds composed here at time t (node locals from the fixture).
  std::vector<Mat34> composed(const BgSceneArchive& archive, float time) {
    std::vector<Mat34> local = archive.locals;
    local[1] = translation(time, 0, -20);
    local[3] = rot_z(time / 10.0f, translation(0, 5, 0));
    // Doubling the first column stretches x before the turn, which matches scale, then rotation,
    // then translation. The third row needs nothing, as a turn about z leaves its x at 0.
    local[3].r[0].x *= 2.0f;
    local[3].r[1].x *= 2.0f;
    std::vector<Mat34> w(local.size());
    // Parents are stored as index + 1, with 0 for a root. One forward pass is enough only because
    // a parent comes before its children, so its world is ready when they need it.
    for (size_t i = 0; i < local.size(); ++i) {
      if (archive.parents[i] == 0)
        w[i] = local[i];
      else
        mat34_mul(w[archive.parents[i] - 1], local[i], &w[i]);
    }
    return w;
  }
  ArenaMark mark{};
  BgSceneSettings settings = {0x1234u, 0, nullptr, {0xFFFFFFFFu, 0xFFFFFFFFu}, nullptr, nullptr, false};
  BgScene scene = {};
  std::unique_ptr<LoaderWorld> world;
};

TEST_F(SceneEvalTest, WorldMatricesAtFixedTimesMatchMatricesComposedOnTheCpu) {
  const BgSceneArchive a = animated();
  BgScene& s = load(a);
  ASSERT_TRUE(s.animated);
  // Time 12 lies past the ten second animation and must give the pose of time 10, which is why the
  // expected matrices are composed with the time held to 10.
  for (float t : {0.0f, 2.5f, 7.0f, 10.0f, 12.0f}) {
    env_scene_update(&s, t, false, false);
    const std::vector<Mat34> want = composed(a, t > 10.0f ? 10.0f : t);
    for (size_t n = 0; n < want.size(); ++n) expect_mat(s.worlds[n], want[n], "node " + std::to_string(n) + " at " + std::to_string(t));
    Mat34 one;
    // Evaluating a single node has to apply its parents too: node 4 hangs under the animated node
    // 3 and must match the full update. No camera is asked for, hence the null.
    env_scene_eval_node(&one, nullptr, 4, s, t);
    expect_mat(one, want[4], "eval_node 4");
  }
}

// Two path followers on the fixture's scene: node 6 (under node 5) rides an
// L-shaped path lying in node 3's stretched, turning space and faces along
// it; node 4 (under node 3) rides a straight path in the root's space and
// keeps its own turn about z. Both take their proportion from a channel
// running from -0.5 to 1.5 over [0, 10].
BgSceneArchive motion_path_scene() {
  BgSceneArchive a = SceneEvalTest::animated();
  SceneAnimationSource s;
  s.length = 10.0f;
  // The third curve is 0.2 t - 0.5, so the proportion reaches 0 at 2.5 seconds and 1 at 7.5 and
  // runs outside [0, 1] on both sides.
  s.curves = scene_linear_curve_set(
      {{{0.0f, 0.0f}, {10.0f, 10.0f}}, {{0.0f, 0.0f}, {10.0f, 1.0f}}, {{0.0f, -0.5f}, {10.0f, 1.5f}}});
  SceneChannelFields move;
  move.node = 1;
  move.decoded[6] = 0;
  move.constants[8] = -20.0f;
  SceneChannelFields turn;
  turn.node = 3;
  turn.decoded[5] = 1;
  turn.constants[7] = 5.0f;
  turn.constants[0] = 2.0f;
  SceneChannelFields rider;
  rider.node = 6;
  rider.path_index = 2;
  SceneChannelFields straight;
  straight.node = 4;
  straight.path_index = 2;
  straight.constants[5] = 0.3f;
  s.channels = {scene_channel_record(move), scene_channel_record(turn), scene_channel_record(rider),
                scene_channel_record(straight)};
  // Each row names the follower, the node whose space the path lies in, flags and the curve. The L
  // has two legs of 4, so its length is 8; the straight path runs 10 along z from (1, 2, 3).
  s.motion_paths = {{6, 3, kMotionPathTurns, scene_path_curve_bytes({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}})},
                    {4, 0, 0, scene_path_curve_bytes({{1, 2, 3}, {1, 2, 13}})}};
  a.animation = scene_animation_bytes(s);
  return a;
}

TEST_F(SceneEvalTest, MotionPathNodesRideTheirPathInThePathNodesSpace) {
  const BgSceneArchive a = motion_path_scene();
  BgScene& s = load(a);
  ASSERT_TRUE(s.animated);
  ASSERT_EQ(s.animation.motion_paths, 2u);
  const struct {
    const char* name;
    float time;
    float f;  // the proportion held to [0, 1]
  } cases[] = {
      {"before the path: held at its start", 0.0f, 0.0f},
      {"at its start", 2.5f, 0.0f},
      {"along the first leg", 4.0f, 0.3f},
      {"up the second leg", 6.25f, 0.75f},
      {"past its end: held at its end", 10.0f, 1.0f},
  };
  for (const auto& c : cases) {
    env_scene_update(&s, c.time, true, false);
    // Used only for node 3, which is animated the same way as in the plain scene; the two
    // followers' entries don't include their paths.
    const std::vector<Mat34> rest = composed(a, c.time);
    const Mat34& space = rest[3];  // node 3's world: the L path's space
    // Proportion is distance along the path: 0.3 x 8 = 2.4 lies on the first leg at (2.4, 0, 0),
    // and 0.75 x 8 = 6 lies 2 up the second leg at (4, 2, 0).
    const float along = 8.0f * c.f;
    const Vec4 on_l = along <= 4.0f ? Vec4{along, 0, 0, 1} : Vec4{4, along - 4.0f, 0, 1};
    const Vec4 tangent = along < 4.0f ? Vec4{1, 0, 0, 0} : Vec4{0, 1, 0, 0};
    const Vec4 at = mat34_transform_point(space, on_l);
    Vec4 dir = mat34_rotate_vector(space, tangent);
    const float len = std::sqrt(vec4_dot3(dir, dir));
    // Node 3 is stretched along x, so the turned tangent no longer has length 1 and must be
    // normalised before an orientation is built from it.
    dir = Vec4{dir.x / len, dir.y / len, dir.z / len, 0};
    Mat34 want;
    mat34_from_direction_up(dir, Vec4{0, 1, 0, 0}, &want);
    want.r[0].w = at.x;
    want.r[1].w = at.y;
    want.r[2].w = at.z;
    // The straight path's reciprocal estimate costs a little precision.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR((&s.worlds[6].r[i].x)[j], (&want.r[i].x)[j], 1e-2f) << c.name << " node 6 [" << i << "][" << j << "]";
    // Node 4: the point in world space whatever its stretched parent, its
    // own turn under that parent.
    Mat34 turn = rot_z(0.3f, translation(0, 0, 0));
    Mat34 want4;
    // The orientation comes from the parent and the node's own turn, stretch included; the
    // translation this product gives is then overwritten, because the path supplies the position
    // in world space.
    mat34_mul(space, turn, &want4);
    want4.r[0].w = 1.0f;
    want4.r[1].w = 2.0f;
    want4.r[2].w = 3.0f + 10.0f * c.f;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR((&s.worlds[4].r[i].x)[j], (&want4.r[i].x)[j], 1e-2f) << c.name << " node 4 [" << i << "][" << j << "]";
    Mat34 one;
    // A follower evaluated on its own needs its path node's pose as well as its parents', and must
    // land where the full update put it.
    env_scene_eval_node(&one, nullptr, 6, s, c.time);
    expect_mat(one, s.worlds[6], std::string("eval_node 6: ") + c.name);
  }
}

TEST(SceneMotionPaths, RowsNamingNodesOrCurvesThatDoNotFitAreRefused) {
  SceneAnimationSource s;
  s.length = 1.0f;
  s.curves = scene_linear_curve_set({{{0.0f, 0.0f}, {1.0f, 1.0f}}});
  s.motion_paths = {{1, 0, 0, scene_path_curve_bytes({{0, 0, 0}, {1, 0, 0}})}};
  const Bytes good = scene_animation_bytes(s);
  struct Case {
    const char* name;
    // Offsets count from the start of the row: the first path entry begins at 16 with the
    // follower, the path node follows at 18 and the curve offset is at 24. An offset of 0 here
    // means leave the row as written.
    size_t at;       // byte of the first entry to change
    uint32_t value;  // written over the u16 at `at` (or u32 at 8)
    bool read;
  } cases[] = {
      {"as written", 0, 0, true},
      {"follower past the nodes", 16, 7, false},
      {"path node past the nodes", 18, 7, false},
      {"curve offset not on 4 bytes", 24, 2, false},
      {"curve offset past the row", 24, 0xFFFFFF00u, false},
      {"curve offset onto the head: not a curve", 24, 0, false},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    // The curve offset is four bytes wide and the node indices two, so a wider write at 16 would
    // also change the path node beside it.
    if (c.at == 24)
      std::memcpy(b.data() + c.at, &c.value, 4);
    else if (c.at != 0)
      std::memcpy(b.data() + c.at, &c.value, 2);
    alignas(16) uint8_t row[512];
    ASSERT_LE(b.size(), sizeof row);
    std::memcpy(row, b.data(), b.size());
    SceneAnimationRow out;
    // The row is read for seven nodes, so 6 is the last valid index and the 7 written above is the
    // first one refused.
    EXPECT_EQ(env_read_scene_animation(row, b.size(), 7, &out), c.read) << c.name;
  }
  // More paths stated than the row holds.
  Bytes b = good;
  // These two bytes make the stated number of paths 4095, far more than the row has room for; the
  // reader must compare the count with the row's size before it walks the entries.
  b[4] = 0xFF;
  b[5] = 0x0F;
  alignas(16) uint8_t row[512];
  std::memcpy(row, b.data(), b.size());
  SceneAnimationRow out;
  EXPECT_FALSE(env_read_scene_animation(row, b.size(), 7, &out));
}

TEST_F(SceneEvalTest, EvalNodeLeavesTheSceneAsItWas) {
  BgScene& s = load(animated());
  env_scene_update(&s, 3.0, true, true);
  const Mat34 before = s.worlds[1];
  const Mat34 camera = s.camera.matrix;
  Mat34 node;
  SceneCamera cam;
  // Evaluated at 8 while the scene stands at 3: node 1's x gives the time away, and the scene's
  // worlds, camera and last evaluated time must all still belong to 3.
  env_scene_eval_node(&node, &cam, 1, s, 8.0);
  EXPECT_NEAR(node.r[0].w, 8.0f, kTol);
  EXPECT_NEAR(cam.matrix.r[0].w, 8.0f, kTol) << "the camera rides node 1";
  expect_mat(s.worlds[1], before, "scene worlds");
  expect_mat(s.camera.matrix, camera, "scene camera");
  EXPECT_DOUBLE_EQ(s.last_evaluated, 3.0);
}

TEST_F(SceneEvalTest, PreviousPoseFollowsTheTimeOrAFrameBehindAJump) {
  struct Case {
    const char* name;
    double from, to;
    double previous;
  } cases[] = {
      {"a small step keeps the old pose", 2.0, 2.02, 2.0},
      {"a jump forward: a frame behind the new time", 2.0, 6.0, 6.0 - kSceneFrameSeconds},
      {"a jump back: a frame ahead of the new time", 6.0, 2.0, 2.0 + kSceneFrameSeconds},
  };
  for (const Case& c : cases) {
    BgScene& s = load(animated());
    env_scene_update(&s, c.from, false, false);
    env_scene_update(&s, c.to, false, false);
    EXPECT_NEAR(s.previous_time, c.previous, 1e-9) << c.name;
    // Node 1's x equals the time, so this shows the previous matrices were really evaluated at the
    // stated previous time and not merely labelled with it.
    EXPECT_NEAR(s.previous_worlds[1].r[0].w, float(c.previous), 1e-3f) << c.name;
    EXPECT_NEAR(s.worlds[1].r[0].w, float(c.to), 1e-3f) << c.name;
    // The old loader world must be gone before the next case loads: assigning a new one in load
    // would build it while the old one still existed.
    world.reset();
  }
}

TEST_F(SceneEvalTest, KeepMakesThePreviousPoseTheNewOne) {
  BgScene& s = load(animated());
  env_scene_update(&s, 1.0, false, false);
  // The checks compare the previous pose with the current one instead of with a fixed time, so
  // what they demand is that no motion is left between the two, for nodes and camera alike.
  env_scene_reset(&s, 5.0);
  EXPECT_DOUBLE_EQ(s.previous_time, 5.0);
  expect_mat(s.previous_worlds[1], s.worlds[1], "previous = current");
  expect_mat(s.previous_camera.matrix, s.camera.matrix, "previous camera");
}

TEST_F(SceneEvalTest, AShownStillSceneOnlyHandsOverTheCameraAndLights) {
  BgScene& s = load(animated());
  env_scene_update(&s, 4.0, false, false);
  // Serves as a marker: 99 survives a skipped evaluation, while any evaluation at time 4 brings x
  // back to 4.
  s.worlds[1].r[0].w = 99.0f;  // an evaluation would overwrite it
  g_game_camera.cur.transform = Mat34{};
  env_scene_update(&s, 4.0, false, false);
  EXPECT_FLOAT_EQ(s.worlds[1].r[0].w, 99.0f) << "not evaluated";
  expect_mat(g_game_camera.cur.transform, s.camera.matrix, "camera handed over");
  // The time is unchanged, so the partial showing alone must be what makes the scene evaluate
  // again.
  env_scene_update(&s, 4.0, false, false, 0.5f);
  EXPECT_NEAR(s.worlds[1].r[0].w, 4.0f, kTol) << "half shown: evaluated";
  env_scene_update(&s, 4.0, true, false);
  EXPECT_NEAR(s.worlds[1].r[0].w, 4.0f, kTol) << "forced";
}

// While a sequence driver holds the camera the scene still moves its nodes
// but leaves the camera where the driver put it; given back, it takes it.
TEST_F(SceneEvalTest, AHeldCameraIsLeftToTheDriver) {
  BgScene& s = load(animated());
  for (const bool held : {true, false}) {
    PlayView view;
    view.camera_held = held;
    const EnvPlayViewScope scope(view);
    // A zeroed transform stands for whatever the driver placed. It must come through untouched
    // while held and be replaced once the camera is given back.
    g_game_camera.cur.transform = Mat34{};
    // The second pass uses another time so that the rule for a still scene doesn't skip its
    // evaluation.
    env_scene_update(&s, held ? 3.0 : 4.0, false, false);
    EXPECT_NEAR(s.worlds[1].r[0].w, held ? 3.0f : 4.0f, kTol) << "nodes evaluated either way";
    expect_mat(g_game_camera.cur.transform, held ? Mat34{} : s.camera.matrix, held ? "held" : "given back");
  }
}

TEST_F(SceneEvalTest, ASceneWithoutAnimationKeepsItsRestPose) {
  BgSceneArchive a = animated();
  // Cleared before loading, so the scene comes up without animation and a later time has nothing
  // to move it by.
  a.animation.clear();
  BgScene& s = load(a);
  const Mat34 rest = s.worlds[1];
  env_scene_update(&s, 6.0, false, false);
  expect_mat(s.worlds[1], rest, "rest pose");
  expect_mat(g_game_camera.cur.transform, s.camera.matrix, "camera applied");
}

// ---- Camera poses ---------------------------------------------------------------------

TEST(SceneCameraPose, AimAndUpModes) {
  // Nodes: 0 camera at (0, 0, -10), 1 target at origin, 2 up node at
  // (0, 5, -10) turned a quarter about z.
  Mat34 worlds[3] = {translation(0, 0, -10), translation(0, 0, 0), rot_z(1.5707963f, translation(0, 5, -10))};
  const uint16_t parents[3] = {0, 0, 0};
  BgScene s = {};
  s.nodes.count = 3;
  s.nodes.parents = parents;
  struct Case {
    const char* name;
    uint8_t aim_mode, up_mode;
    Vec4 up;
    // Axes are the matrix columns. Turning (0, 1, 0) a quarter about z gives (-1, 0, 0); the up
    // node lies 5 above the camera, which gives (0, 1, 0) even though that case's own up vector is
    // zero. A zero expected axis means the up direction is not checked.
    Vec4 forward, up_axis;  // expected third and second axes
  } cases[] = {
      {"no aim: the node's matrix", kAimNone, kUpFixed, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}},
      {"aim, fixed up", kAimAtNode, kUpFixed, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}},
      {"aim, up turned by the up node", kAimAtNode, kUpTurnedByNode, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, 0, 0, 0}},
      {"aim, up away from the origin", kAimAtNode, kUpFromNodePosition, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},
      {"aim, up toward the up node", kAimAtNodeUpFromNode, kUpFromNodePosition, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    CameraAim aim = {};
    aim.aim_mode = c.aim_mode;
    aim.up_mode = c.up_mode;
    aim.aim_node = 1;
    aim.up_node = 2;
    aim.up = c.up;
    mat34_identity(&aim.rotation);
    SceneCamera cam = {};
    cam.aim = &aim;
    cam.node = 0;
    cam.orientation_node = kSceneNoNode;
    env_scene_pose_camera(s, worlds, &cam);
    EXPECT_NEAR(cam.matrix.r[2].z, c.forward.z, kTol) << c.name;
    EXPECT_NEAR(cam.matrix.r[2].w, -10.0f, kTol) << c.name << ": the camera stays at its node";
    if (vec4_dot3(c.up_axis, c.up_axis) > 0.0f) {
      EXPECT_NEAR(cam.matrix.r[0].y, c.up_axis.x, kTol) << c.name;
      EXPECT_NEAR(cam.matrix.r[1].y, c.up_axis.y, kTol) << c.name;
    }
    EXPECT_FALSE(std::isnan(cam.matrix.r[0].x)) << c.name;
    // Node 0 is only moved, not turned, so its first axis is (1, 0, 0) and the side is -1 in each
    // mode, whatever the aim does.
    EXPECT_NEAR(cam.side.x, -1.0f, kTol) << c.name << ": the camera node's own first axis, negated";
  }
  // Without an aim record the camera falls back to the identity, and the side is then +1, not
  // negated.
  SceneCamera none = {};
  none.orientation_node = kSceneNoNode;
  env_scene_pose_camera(s, worlds, &none);
  expect_mat(none.matrix, translation(0, 0, 0), "no aim record: identity");
  EXPECT_FLOAT_EQ(none.side.x, 1.0f);
}

// A keyframe track turns the scene camera by its sample's orbit and sets
// its target as the main view's offset; the previous camera takes the
// sample of the previous time the same way.
TEST(SceneCameraTrack, TheSamplesOrbitTurnsTheCameraAndItsTargetOffsetsTheView) {
  const GameCamera saved = g_game_camera;
  // One key (channels 3, 4, 0, 1, 2): the same sample at every time.
  const float key[5] = {2.0f, -3.0f, 0.5f, 0.25f, 10.0f};
  BgScene s = {};
  s.has_track = true;
  s.track = KeyframeTrack{30.0f, 1, key};
  s.camera.matrix = translation(1.0f, 2.0f, 3.0f);
  // Differs from the current camera in z, so using one camera for both results would fail.
  s.previous_camera.matrix = translation(1.0f, 2.0f, 2.0f);
  env_scene_apply_camera(&s, false);
  // The orbit is built about the origin, because the target goes to the view as an offset and must
  // not be counted in the matrix too.
  const Mat34 orbit = env_orbit_camera(Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 0.5f, 0.25f, 10.0f);
  Mat34 want, want_previous;
  mat34_mul(s.camera.matrix, orbit, &want);
  mat34_mul(s.previous_camera.matrix, orbit, &want_previous);
  expect_mat(g_game_camera.cur.transform, want, "camera times the orbit");
  expect_mat(g_game_camera.prev.transform, want_previous, "previous camera times the orbit");
  const Vec4 offset = g_game_camera.cur.offset;
  EXPECT_NEAR(offset.x, 0.0f, kTol);
  EXPECT_NEAR(offset.y, 2.0f, kTol) << "target height";
  EXPECT_NEAR(offset.z, -3.0f, kTol) << "target depth";
  // Without a track the camera goes as it is and the offset is left alone.
  s.has_track = false;
  // Cleared first, so an offset written without a track would be seen.
  g_game_camera.cur.offset = Vec4{};
  env_scene_apply_camera(&s, false);
  expect_mat(g_game_camera.cur.transform, s.camera.matrix, "no track");
  EXPECT_EQ(g_game_camera.cur.offset.y, 0.0f);
  g_game_camera = saved;
}

// ---- Time maps -------------------------------------------------------------------------

TEST(SceneTimes, SongToSceneTimeAndTrackPosition) {
  struct Case {
    const char* name;
    double song;
    float length, animation;
    double scene;
    float track;
  } cases[] = {
      {"half way", 60.0, 120.0f, 30.0f, 15.0, 60.0f},
      {"song length 0", 60.0, 0.0f, 30.0f, 0.0, 0.0f},
      {"animation length 0: the sample at L", 60.0, 120.0f, 0.0f, 0.0, 120.0f},
      {"not a number", std::nan(""), 120.0f, 30.0f, 0.0, 120.0f},
  };
  for (const Case& c : cases) {
    // The second map is fed the first one's result, so each case also shows that the fallback
    // times are valid input for the track position.
    const double t = env_scene_time_of_song(c.song, c.length, c.animation);
    EXPECT_DOUBLE_EQ(t, c.scene) << c.name;
    EXPECT_FLOAT_EQ(env_scene_track_position(c.length, c.animation, t), c.track) << c.name;
  }
  // Scene time 50 is far past an animation of 10, so 100 - 50 x 100 / 10 would be -400; it is held
  // at 0.
  EXPECT_FLOAT_EQ(env_scene_track_position(100.0f, 10.0f, 50.0), 0.0f) << "never below 0";
}

}  // namespace
