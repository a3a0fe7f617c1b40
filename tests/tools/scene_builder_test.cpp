// The model tool's background scenes: mistakes name their line; a small
// scene's rows, written into an archive through the database writer's text,
// load as the scene the description states (nodes composed as the scene
// load chains them, the flight through its keys, rows grouped under the
// scene, lamps under their kind) and its cells follow the flight.
#include "tools/model_builder/scene_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/memory/arena.h"
#include "core/anim/curve_sets.h"
#include "data/loader_fixture.h"
#include "env/scene/background.h"
#include "env/scene/background_eval.h"
#include "tools/pvs_writer/pvs_writer.h"

namespace {

using model_builder::Model;

// Two parts, a box and a sphere, share one material, so the part counts in the tests are twice the
// placements. The node "lamp" is the one the scenes' lamp lines name.
const char* const kPostModel =
    "model post\n"
    "  material m type 165 asset 0x4B564C4F 0xA5 state 0x030014 0x10000000\n"
    "  node base\n"
    "  node lamp parent base at 0 2 0\n"
    "  box base m 1 2 1\n"
    "  sphere lamp m 0.3\n"
    "end\n";

// Returns a value, so the parse is checked with EXPECT, as ASSERT needs a void function. After a
// failed parse the caller still gets whatever the vector holds, and the failure shows with the
// parser's message.
std::vector<Model> scene_test_models() {
  std::vector<Model> models;
  std::string error;
  EXPECT_TRUE(model_builder::parse_models(kPostModel, "post.model", &models, &error)) << error;
  return models;
}

// The whole message is compared, file name and place included, so a change of wording in the
// builder has to be made here too.
TEST(SceneBuilderErrors, EveryMistakeNamesItsLine) {
  struct Case {
    const char* what;
    const char* text;
    const char* message;
  };
  // Most texts stop at the faulty statement without an "end", since the first mistake decides the
  // message. Messages that name no line come from checks on the text as a whole, and apart from
  // the missing "end" those texts are complete. Several cases sit right on a limit: 0x80000000 is
  // the first value past 31 bits, mask 8 the first past 7, and two points both at 0.5 show that
  // equal places are refused as well as falling ones.
  const Case cases[] = {
      {"no scene line", "node a\n", "s.scene:1: a scene begins with \"scene NAME [hash H]\" or \"flight NAME\""},
      {"a hash past 31 bits", "scene s/S hash 0x80000000\n", "s.scene:1: bad integer \"0x80000000\""},
      {"a scene statement in a flight", "flight f\nnode a\nplace a post\n",
       "s.scene:3: a flight holds nodes, one route and its points"},
      {"a point before the route", "flight f\nnode a\npoint 0 0 0 0\n", "s.scene:3: a point follows its route"},
      {"a route of no kind", "flight f\nnode a\nroute a wavy\n", "s.scene:3: a route is straight, smooth or smoother"},
      {"two routes", "flight f\nnode a\nroute a smooth\nroute a straight\n", "s.scene:4: a flight has one route"},
      {"points out of order", "flight f\nnode a\nroute a smooth\npoint 0.5 0 0 0\npoint 0.5 1 0 0\n",
       "s.scene:5: points come in ascending order along the route"},
      {"a point past the end", "flight f\nnode a\nroute a smooth\npoint 1.5 0 0 0\n",
       "s.scene:4: a point's place along the route is from 0 to 1"},
      {"a route of one point", "flight f\nnode a\nroute a smooth\npoint 0 0 0 0\nend\n",
       "s.scene: a flight's route has two points or more"},
      {"an unknown node", "scene s/S\nnode a parent b\n", "s.scene:2: no node \"b\""},
      {"a node twice", "scene s/S\nnode a\nnode a\n", "s.scene:3: node \"a\" twice"},
      {"keys out of order", "scene s/S\nnode a\nkey a 2 0 0 0\nkey a 1 0 0 0\n", "s.scene:4: keys come in ascending time"},
      {"an unknown model", "scene s/S\nnode a\nplace a tower\n", "s.scene:3: no model \"tower\""},
      {"a lamp before its model", "scene s/S\nlamp post lamp FFFFFFFF 40\n", "s.scene:2: a lamp's model is placed first"},
      {"a lamp at no node of the model", "scene s/S\nnode a\nplace a post\nlamp post top FFFFFFFF 40\n",
       "s.scene:4: model \"post\" has no node \"top\""},
      {"a light of no class", "scene s/S\nnode a\nlight a moon 1 1 1 1\n", "s.scene:3: unknown light class \"moon\""},
      {"a light mask past 7", "scene s/S\nnode a\nlight a sun 1 1 1 1 mask 8\n", "s.scene:3: bad integer \"8\""},
      {"a round zone", "scene s/S\nnode a\nfog a cone 1 FFFFFFFF 1 2 0\n", "s.scene:3: a zone is a box or a sphere"},
      {"a grey tint", "scene s/S\nnode a\ntint a box 1 grey 0\n", "s.scene:3: a tint zone is white or black"},
      {"a priority past a byte", "scene s/S\nnode a\ntint a box 1 white 200\n", "s.scene:3: bad integer \"200\""},
      {"an animation of no length", "scene s/S\nanimation 0 30\n",
       "s.scene:2: an animation has a length and a rate above 0"},
      {"a colour of six digits", "scene s/S\nnode a\nfog a box 1 FFFFFF 1 2 0\n", "s.scene:3: bad colour \"FFFFFF\""},
      {"no end", "scene s/S\nnode a\n", "s.scene: missing \"end\""},
      {"keys without an animation", "scene s/S\nnode a\nkey a 0 0 0 0\nend\n",
       "s.scene: keys, spins and paths need an \"animation\" line"},
      {"a spin on a turned node", "scene s/S\nnode a turn 10\nspin a 1\n", "s.scene:3: a spinning node turns on a parent of its own"},
      {"no nodes", "scene s/S\nend\n", "s.scene: a scene has nodes"},
      {"a path of one point", "scene s/S\nnode a\npath a a turns 0 0 0\n", "s.scene:3: unknown statement \"path\""},
      {"keys on a rider", "scene s/S\nnode a\npath a a steady 0 0 0 1 0 0\nkey a 0 0 0 0\n",
       "s.scene:4: a node rides one path and has no keys or spin"},
      {"a rider with keys", "scene s/S\nnode a\nkey a 0 0 0 0\npath a a steady 0 0 0 1 0 0\n",
       "s.scene:4: a node rides one path and has no keys or spin"},
      {"a path without an animation", "scene s/S\nnode a\npath a a turns 0 0 0 1 0 0\nend\n",
       "s.scene: keys, spins and paths need an \"animation\" line"},
  };
  const std::vector<Model> models = scene_test_models();
  for (const Case& c : cases) {
    // A fresh output and error for each case, so a message left by the case before can't satisfy
    // this one.
    model_builder::SceneOutput out;
    std::string error;
    EXPECT_FALSE(model_builder::build_scene(c.text, "s.scene", models, 0, &out, &error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
  // 32,768 placements of a two-part model pass the scene's 16-bit instance
  // count; one fewer fits.
  for (const uint32_t placements : {32767u, 32768u}) {
    std::string text = "scene s/S\nnode a\n";
    for (uint32_t i = 0; i < placements; ++i) text += "place a post\n";
    text += "end\n";
    model_builder::SceneOutput out;
    std::string error;
    EXPECT_EQ(model_builder::build_scene(text, "s.scene", models, 0, &out, &error), placements == 32767u) << placements;
    if (placements == 32768u) {
      EXPECT_EQ(error, "s.scene: more than 65,535 part or lamp placements");
    }
  }
}

// Nodes are numbered in the order they are declared, and the tests use those numbers: rig 0, look
// 1, site 2, arm 3, near 4, far 5, mount 6, wheel 7. A node put in between shifts the ones after
// it. The wheel hangs on "mount" because a spinning node may have no turn of its own, so the
// quarter turn sits on the parent.
constexpr const char* kTestScene =
    "scene test/Test\n"
    "animation 10 30\n"
    "node rig at 0 5 100\n"
    "key rig 0 0 5 100\n"
    "key rig 5 0 5 0\n"
    "key rig 10 0 5 -100\n"
    "node look at 0 0 50\n"
    "camera rig aim look\n"
    "node site\n"
    "node arm parent site at 10 0 0 tilt 30 turn 90 scale 2 1 1\n"
    "node near parent site at 0 0 90\n"
    "node far parent site at 0 0 -90\n"
    "node mount parent site turn 90\n"
    "node wheel parent mount at 0 3 0\n"
    "spin wheel 0.5\n"
    "place near post\n"
    "place far post\n"
    "place arm post always\n"
    "lamp post lamp FF8040FF 60\n"
    "light site ambient 0.5 0.5 0.5 1\n"
    "light near point 1 0 0 2\n"
    "fog site sphere 0.5 80604020 10 100 -1\n"
    "tint site box 0.25 white 2\n"
    "planet far 60 1.5 0\n"
    "marker near 1 0 1 9\n"
    "visibility 1 40\n"
    "end\n";

// Takes a scene from its text to a loaded BgScene for each test. The text is a member, not a
// constant used directly, so that a derived fixture can choose another scene in its constructor,
// which runs before SetUp.
struct SceneBuilderArchive : ::testing::Test {
  const char* scene_text = kTestScene;
  model_builder::SceneOutput out;
  std::unique_ptr<LoaderWorld> world;
  BgSceneSettings settings = {1u, 0, nullptr, {0xFFFFFFFFu, 0xFFFFFFFFu}, nullptr, nullptr, false};
  BgScene scene = {};

  // Each step feeds the next, so all are ASSERTs: a fatal failure here keeps the test body from
  // running on a scene that was not loaded. TearDown still runs, and resetting an empty world does
  // nothing.
  void SetUp() override {
    const std::vector<Model> models = scene_test_models();
    std::string error;
    ASSERT_TRUE(model_builder::build_scene(scene_text, "t.scene", models, 0, &out, &error)) << error;
    model_builder::Tables tables;
    ASSERT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
    // The builder gives the visibility cells as text; they are read back and written as the binary
    // file that the archive will hold.
    PvsCells cells;
    Bytes pvs;
    ASSERT_TRUE(pvs_read_text(out.cells, &cells, &error)) << error;
    ASSERT_TRUE(pvs_write_file(cells, &pvs, &error)) << error;
    // The archive description is text, so the file's bytes go into it as hex, high digit first:
    // 0xA5 becomes "A5".
    std::string hex;
    for (uint8_t b : pvs) {
      static const char kDigits[] = "0123456789ABCDEF";
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
    // The order matters: the model tables and then the scene's tables continue the database
    // statement opened just before them, and one "end" closes the whole description. The
    // visibility file's path is made from the scene's name, the same name that is handed to the
    // scene load below.
    const std::string text = "chunk boot\nfile /ad/boot.bin chunk=boot\nfile /rfr/background/" + out.name +
                             ".ma.pvs_pc chunk=boot hex:" + hex + "\ndatabase /adb/global.adb chunk=boot\n  ref boot.bin\n" +
                             model_builder::tables_description(tables, 0) + out.tables + "end\n";
    WadSource source;
    Bytes image;
    ASSERT_TRUE(wad_parse_description(text, ".", &source, &error)) << error;
    ASSERT_TRUE(wad_write(source, &image, &error)) << error;
    // The archive has to be loaded first, because the scene load looks its rows up in the global
    // database.
    world = std::make_unique<LoaderWorld>();
    world->load(image);
    env_scene_load(&scene, &settings, &g_global_db, out.hash, 2, out.name.c_str());
  }
  void TearDown() override { world.reset(); }

  // A matrix is three rows of four with the translation in the last column, so the place is
  // gathered from the w of each row.
  Vec4 position(uint32_t node) const {
    const Mat34& m = scene.worlds[node];
    return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 0};
  }
};

TEST_F(SceneBuilderArchive, TheNameHashIsTheBackgroundsLow31Bits) {
  EXPECT_EQ(out.hash, model_builder::scene_name_hash("test/Test"));
  EXPECT_EQ(out.hash >> 31, 0u);
  // A fixed value pins the hash itself; the comparison with the builder's own function above would
  // still hold if both changed together.
  EXPECT_EQ(model_builder::scene_name_hash("mining_station/Mining_Station"), 0x1d145dc0u);
}

TEST_F(SceneBuilderArchive, NodesComposeScaleTiltTurnAndMove) {
  // The count is an ASSERT because the matrices are then read by node number.
  ASSERT_EQ(scene.nodes.count, 8u);
  // arm: scale x 2, tilt 30 degrees about x, then turn 90 about y, at (10, 0, 0).
  const Mat34& arm = scene.worlds[3];
  // 0.5235988 is 30 degrees in radians.
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  // This is turn times tilt times scale. The quarter turn about y sends the tilt's third row (0,
  // s, c) to the top and its first row, negated, to the bottom. The scale acts first, in the
  // node's own axes, so it doubles the first column and gives -2; applied last, it would have
  // doubled the top row instead.
  const float expected[3][4] = {{0, s, c, 10}, {0, c, -s, 0}, {-2, 0, 0, 0}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR((&arm.r[r].x)[k], expected[r][k], 1e-5f) << r << "," << k;
  // The parent "site" stands at the origin, so the node's world z is its own 90.
  EXPECT_NEAR(position(4).z, 90.0f, 1e-5f);
}

TEST_F(SceneBuilderArchive, TheFlightPassesThroughItsKeys) {
  ASSERT_TRUE(scene.animated);
  EXPECT_FLOAT_EQ(scene.length, 10.0f);
  // An ASSERT, since the code below steps from the first record to the second.
  ASSERT_EQ(scene.animation.channel_records, 2u) << "the flight and the spin";
  const SceneChannelRecord rec = env_scene_channel_record(scene.animation.first_channel);
  EXPECT_EQ(rec.node, 0u);
  const CurveChannelCounts counts = curve_count_channels(rec.mask);
  // The rig's x and y are the same in every key, yet all three axes come from curves; the wheel's
  // fixed height further down is stored as a constant instead.
  EXPECT_EQ(counts.a, 3) << "translation x, y, z decoded";
  EXPECT_EQ(counts.b, 0);
  // Eight bytes come before the three 16-bit curve indices, which makes 14, and the record is
  // padded to 16.
  EXPECT_EQ(env_scene_channel_record_bytes(rec.mask, rec.flags), 16u);
  uint16_t index[3];
  std::memcpy(index, scene.animation.first_channel + 8, sizeof index);
  std::vector<uint8_t> state(curve_set_state_size(scene.animation.curves) + 16);
  // The state is reset once before the first evaluation and then shared by all the evaluations
  // below, so they run in the order written.
  curve_set_reset_state(scene.animation.curves, state.data());
  struct Key {
    float t, x, y, z;
  };
  for (const Key& k : {Key{0, 0, 5, 100}, Key{5, 0, 5, 0}, Key{10, 0, 5, -100}}) {
    // Four values come out of the set: the rig's three translations and the wheel's turn. The
    // indices read from the records say which is which, so the test does not depend on their order
    // in the set.
    float v[4] = {};
    curve_set_evaluate(scene.animation.curves, v, state.data(), k.t);
    EXPECT_NEAR(v[index[0]], k.x, 1e-4f) << k.t;
    EXPECT_NEAR(v[index[1]], k.y, 1e-4f) << k.t;
    EXPECT_NEAR(v[index[2]], k.z, 1e-4f) << k.t;
  }
  // The wheel turns about its own z half a turn a unit, kept at its place.
  const uint8_t* spin = scene.animation.first_channel + env_scene_channel_record_bytes(rec.mask, rec.flags);
  const SceneChannelRecord wheel = env_scene_channel_record(spin);
  EXPECT_EQ(wheel.node, 7u);
  EXPECT_EQ(wheel.mask, (2u << 10) | (1u << 14)) << "turn z from a curve, y translation a constant";
  EXPECT_EQ(env_scene_channel_record_bytes(wheel.mask, wheel.flags), 16u);
  uint16_t turn_index;
  float height;
  std::memcpy(&turn_index, spin + 8, 2);
  // The constant comes after the one 16-bit index and two bytes of padding, at 8 + 4 = 12, where
  // the float is aligned.
  std::memcpy(&height, spin + 12, 4);
  EXPECT_FLOAT_EQ(height, 3.0f);
  // The loop above left the state at time 10, so starting from 0 also covers a step back in time.
  // Half a turn a unit is pi radians a unit; at 2.5 that is about 7.85, past a full turn, which
  // shows that the angle is not wrapped.
  for (const float t : {0.0f, 1.0f, 2.5f}) {
    float v[4] = {};
    curve_set_evaluate(scene.animation.curves, v, state.data(), t);
    EXPECT_NEAR(v[turn_index], 3.14159265f * t, 1e-4f) << t;
  }
  float frames;
  // The set's first four bytes hold the rate from the scene's "animation 10 30" line.
  std::memcpy(&frames, scene.animation.curves, 4);
  EXPECT_FLOAT_EQ(frames, 30.0f) << "frames per unit, for the path objects";
}

TEST_F(SceneBuilderArchive, RowsGatherUnderTheSceneAndLampsUnderTheirKind) {
  ASSERT_NE(scene.camera.aim, nullptr);
  EXPECT_EQ(scene.camera.node, 0u);
  EXPECT_EQ(scene.camera.aim->aim_node, 1u);
  EXPECT_EQ(scene.meshes.instance_total, 2u * 3u) << "two parts at three placements";
  EXPECT_EQ(scene.lights[kLightAmbient].count, 1u);
  EXPECT_EQ(scene.lights[kLightPoint].count, 1u);
  EXPECT_EQ(scene.markers.count, 1u);
  EXPECT_EQ(scene.markers.records[0].value, 9u);
  // One lamp line makes one emitter, and its three instances come from the three placements of the
  // post.
  EXPECT_EQ(scene.emitter_total, 1u);
  EXPECT_EQ(scene.emitter_instance_total, 3u);
  uint32_t prefix = 0;
  // The lookup by hash gives both the group and the prefix, and the range query below needs the
  // two of them, so it has to come first.
  const uint32_t group = adb_find_name_record(&g_global_db, out.hash, &prefix);
  struct Rows {
    uint32_t type, count;
  };
  // Type 86 has one row for each "place" line, three in this scene.
  for (const Rows& r : {Rows{111, 1}, Rows{121, 1}, Rows{122, 1}, Rows{86, 3}, Rows{43, 2}, Rows{65, 1}}) {
    AssetRowHandle first{};
    EXPECT_EQ(adb_table_range(&g_global_db, r.type, prefix, &first, group), r.count) << r.type;
  }
}

TEST_F(SceneBuilderArchive, CellsShowWhatTheFlightPassesNear) {
  ASSERT_TRUE(scene.visibility.has_file);
  EXPECT_EQ(scene.visibility.file.cells, 10u);
  // Instance bytes: the kind's two parts, each over its placements by node
  // (arm 3, always seen; near 4; far 5).
  struct Case {
    double t;
    uint8_t arm, near, far;
  };
  // The rig goes from z 100 to -100 in 10 units, about 20 a unit. At 0.5 it is near z 90, over
  // "near"; at 4.5 near z 10, some 80 from "near" and 100 from "far"; at 9.5 near z -90, over
  // "far". The arm is placed "always", so its byte stays full throughout.
  const Case cases[] = {{0.5, 0xFF, 0xFF, 0}, {4.5, 0xFF, 0, 0}, {9.5, 0xFF, 0, 0xFF}};
  for (const Case& c : cases) {
    // The seek selects the cell for this time, so it must come before the bytes are read.
    env_pvs_seek(&scene.visibility, c.t, scene.length);
    const uint8_t* b = scene.visibility.state->bytes();
    for (uint32_t part = 0; part < 2; ++part) {
      // Three placements to a part: the second part's "near" is byte 3 + 1 = 4.
      EXPECT_EQ(b[3 * part + 0], c.arm) << c.t;
      EXPECT_EQ(b[3 * part + 1], c.near) << c.t;
      EXPECT_EQ(b[3 * part + 2], c.far) << c.t;
    }
    // The point light at `near` follows its node.
    const uint32_t light_at = 6 + 1 + 337;
    EXPECT_EQ(b[light_at] & 1u, c.near ? 1u : 0u) << c.t;
  }
}

// A cart rides an L-shaped path in its parent's frame, facing along it, its
// lamp with it; a drifter rides straight up keeping its own turn.
constexpr const char* kRiderScene =
    "scene test/Rider\n"
    "animation 10 30\n"
    "node rig at 0 5 100\n"
    "key rig 0 0 5 100\n"
    "key rig 10 0 5 -100\n"
    "camera rig\n"
    "node site at 0 0 5\n"
    "node cart parent site scale 2 2 2\n"
    "path cart site turns 0 0 0 10 0 0 10 0 10\n"
    "node lamp parent cart at 0 1 0\n"
    "node drifter parent site turn 90\n"
    "path drifter site steady 0 0 0 0 4 0\n"
    "place cart post always\n"
    "visibility 1 40\n"
    "end\n";

// Setting the text in the constructor is early enough, as SetUp reads it only afterwards. The
// tests of the base fixture are not run again for this one.
struct SceneBuilderRider : SceneBuilderArchive {
  SceneBuilderRider() { scene_text = kRiderScene; }
};

// The nodes count as rig 0, site 1, cart 2, lamp 3, drifter 4. Path points are in the frame of
// "site", which adds 5 to z. The cart's two legs are 10 long each, so it reaches the corner at
// half time: (10, 0, 0) becomes (10, 0, 5), and the end (10, 0, 10) becomes (10, 0, 15). The
// lamp's height of 1 is doubled by the cart's scale, and it sits on the axis the cart turns about,
// so facing along the path doesn't move it.
TEST_F(SceneBuilderRider, RidersFollowTheirPathOverTheFlight) {
  ASSERT_TRUE(scene.animated);
  ASSERT_EQ(scene.animation.motion_paths, 2u);
  struct Case {
    float t;
    Vec4 cart, lamp, drifter;
  } cases[] = {
      {0.0f, {0, 0, 5, 0}, {0, 2, 5, 0}, {0, 0, 5, 0}},
      {5.0f, {10, 0, 5, 0}, {10, 2, 5, 0}, {0, 2, 5, 0}},
      {10.0f, {10, 0, 15, 0}, {10, 2, 15, 0}, {0, 4, 5, 0}},
  };
  constexpr float kNear = 0.05f;  // straight legs evaluate through a reciprocal estimate
  for (const Case& c : cases) {
    // The update recomputes the world matrices for this time; position() only reads them.
    env_scene_update(&scene, c.t, true, false);
    for (const auto& [node, want] : {std::pair{2u, c.cart}, std::pair{3u, c.lamp}, std::pair{4u, c.drifter}}) {
      const Vec4 got = position(node);
      EXPECT_NEAR(got.x, want.x, kNear) << "node " << node << " at " << c.t;
      EXPECT_NEAR(got.y, want.y, kNear) << "node " << node << " at " << c.t;
      EXPECT_NEAR(got.z, want.z, kNear) << "node " << node << " at " << c.t;
    }
    // The drifter keeps its quarter turn: its third axis points along x.
    const Mat34& d = scene.worlds[4];
    // A node's third axis is the third column, the z of each row. A quarter turn about y makes it
    // (1, 0, 0).
    EXPECT_NEAR(d.r[0].z, 1.0f, 1e-3f) << c.t;
    EXPECT_NEAR(d.r[2].z, 0.0f, 1e-3f) << c.t;
  }
  // The cart faces along its legs at twice its size: along x at the start,
  // along z at the end.
  for (const auto& [t, axis] : {std::pair{0.0f, 0}, std::pair{10.0f, 2}}) {
    env_scene_update(&scene, t, true, false);
    const Mat34& m = scene.worlds[2];
    // The third column's length is the scale, so the 2 stands in the x row at the start and in the
    // z row at the end.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((&m.r[i].x)[2], i == axis ? 2.0f : 0.0f, 1e-2f) << t << " row " << i;
  }
}

}  // namespace


// Two scenes and a sky flight in one database: the rows of a type share one
// table, in which each scene finds its own range under its hash (the rider's
// stated one), and the flight's environment row leads to its placement on
// the route's node and to its path.
TEST(SceneBuilderTables, ScenesAndAFlightShareTheTables) {
  const std::vector<Model> models = scene_test_models();
  std::string rider = kRiderScene, error;
  // Only the first line is replaced, up to its line break. The stated hash differs from what the
  // name would give, so finding the rows under it shows that the stated one is used.
  rider.replace(0, rider.find('\n'), "scene test/Rider hash 0x1234567");
  const std::string flight =
      "flight test_flight\nnode origin at 0 50 0\nnode frame parent origin at 10 0 0\nroute frame smooth\n"
      "point 0 0 0 0\npoint 0.5 100 0 0\npoint 1 100 0 100\nend\n";
  std::vector<model_builder::SceneOutput> outs(3);
  ASSERT_TRUE(model_builder::build_scene(kTestScene, "a.scene", models, 0, &outs[0], &error)) << error;
  ASSERT_TRUE(model_builder::build_scene(rider, "b.scene", models, 0, &outs[1], &error)) << error;
  ASSERT_TRUE(model_builder::build_scene(flight, "c.flight", models, 0, &outs[2], &error)) << error;
  EXPECT_EQ(outs[1].hash, 0x1234567u);
  EXPECT_EQ(outs[2].hash, model_builder::flight_name_hash("test_flight"));
  EXPECT_TRUE(outs[2].cells.empty()) << "a flight has no visibility";
  model_builder::Tables tables;
  ASSERT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
  // No visibility files go into this archive, because the test queries the tables directly and
  // loads no scene.
  const std::string text = "chunk boot\nfile /ad/boot.bin chunk=boot\ndatabase /adb/global.adb chunk=boot\n  ref boot.bin\n" +
                           model_builder::tables_description(tables, 0) +
                           model_builder::scene_tables_text(outs, 0) + "end\n";
  WadSource source;
  Bytes image;
  ASSERT_TRUE(wad_parse_description(text, ".", &source, &error)) << error;
  ASSERT_TRUE(wad_write(source, &image, &error)) << error;
  LoaderWorld world;
  world.load(image);
  struct Rows {
    uint32_t hash, type, count;
  };
  // The rider has no rows of type 111: its count must be 0 even though the other scene has one in
  // the same table.
  for (const Rows& r : {Rows{outs[0].hash, 86, 3}, Rows{outs[1].hash, 86, 1}, Rows{outs[0].hash, 111, 1},
                        Rows{outs[1].hash, 111, 0}}) {
    uint32_t prefix = 0;
    const uint32_t group = adb_find_name_record(&g_global_db, r.hash, &prefix);
    AssetRowHandle first{};
    EXPECT_EQ(adb_table_range(&g_global_db, r.type, prefix, &first, group), r.count) << std::hex << r.hash << " " << r.type;
  }
  const uint32_t h = outs[2].hash;
  // The key's second word carries the type in its upper 16 bits. From here the test follows keys
  // from row to row: environment row to placement, placement to path.
  const AssetRowHandle env = adb_find_typed(&g_global_db, AssetKey{h, 120u << 16}, 120);
  ASSERT_TRUE(env);
  const AdbSpan env_row = adb_row_column_span(env, 0, &g_global_db);
  ASSERT_EQ(env_row.size, 16u);
  AssetKey place_key{};
  // The placement's key is the second half of the 16-byte row.
  std::memcpy(&place_key, env_row.data + 8, sizeof place_key);
  const AssetRowHandle place = adb_find_typed(&g_global_db, place_key, 7);
  ASSERT_TRUE(place);
  AdbTableRecord table{};
  const AdbBlock* block = adb_row_table(place, &g_global_db, &table);
  // The route's node is at (10, 0, 0) on a parent at (0, 50, 0), so a matrix without the parent
  // would give a height of 0.
  Mat34 world_matrix;
  ASSERT_TRUE(adb_row_node_world_matrix(place, block, &world_matrix));
  EXPECT_FLOAT_EQ(world_matrix.r[0].w, 10.0f) << "the route's node, on its parent";
  EXPECT_FLOAT_EQ(world_matrix.r[1].w, 50.0f);
  AssetKey path_key{};
  // The placement's first column begins with the key of its path.
  std::memcpy(&path_key, adb_row_column_span(place, 0, &g_global_db).data, sizeof path_key);
  const AdbSpan path = adb_row_column_span(adb_find_typed(&g_global_db, path_key, 4), 0, &g_global_db);
  // Four bytes of header and 16 for each of three points, 52 in all. The size is an ASSERT so that
  // the header bytes are read only from a row that has them.
  ASSERT_EQ(path.size, 4u + 3u * 16u);
  EXPECT_EQ(path.data[0], 3) << "three components";
  EXPECT_EQ(path.data[1], 3) << "a smooth route: degree 3";
  EXPECT_EQ(path.data[2], 3) << "three points";
}
