// The ship rigs: binding by node names, the clip pick at its weights, the
// pose steps (the quoted default clip, option growth, models with fewer
// nodes than the rig) and the part masks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/math/mat34.h"
#include "data_tables/render/model_row.h"
#include "env/kinds/ship_rigs.h"
#include "render/draw/items.h"
#include "render/draw/model_submit.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

// A model row of `names` (one root node each, identity rest pose).
Bytes rig_test_model(const std::vector<uint32_t>& names) {
  // Each node gets a 3x4 identity, stored row by row with the translation in every fourth value.
  // The level's last value, 0, gives it no part groups; the mask test at the end passes 8 there
  // for its eight.
  ModelSource m;
  for (size_t i = 0; i < names.size(); i++) {
    m.nodes.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    m.parents.push_back(0);
  }
  m.node_names = names;
  m.levels.push_back(ModelSourceLevel{0, uint16_t(names.size()), 0, 0});
  Bytes row;
  std::string error;
  // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, so they do not compile in a
  // function that returns Bytes. A failed write is recorded here and the row still goes back to
  // the caller, which asserts on opening it.
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

// Rest pose values: scales 1, angles and offsets 0.
std::vector<float> rig_rest_pose(uint32_t nodes) {
  // Twelve floats per node: components 0 to 3 are the scales, and the angles start at 4. So
  // pose[12 + 4] in the tests below is node 1's first angle.
  std::vector<float> pose(nodes * 12, 0.0f);
  for (uint32_t n = 0; n < nodes; n++)
    for (int c = 0; c < 4; c++) pose[n * 12 + c] = 1.0f;
  return pose;
}

TEST(ShipRigs, KindsAndTheirShapes) {
  struct Row {
    uint32_t kind, nodes, groups, clips;
  } rows[] = {{1, 9, 9, 4}, {2, 23, 24, 2}, {3, 8, 9, 4}, {4, 34, 44, 2}};
  for (const Row& r : rows) {
    const RigTable* t = env_rig_table(r.kind);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->node_count, r.nodes);
    EXPECT_EQ(t->group_count, r.groups);
    EXPECT_EQ(t->clip_count, r.clips);
    for (uint32_t c = 0; c < t->clip_count; c++)
      for (uint32_t i = 0; i < t->clips[c].curve_count; i++) {
        // A curve's group is checked against the group count, not the node count: kind 2 has 24
        // groups over 23 nodes and kind 4 has 44 over 34. The component indexes a node's twelve
        // pose floats, so 11 is the highest.
        EXPECT_LT(t->clips[c].curves[i].group, t->group_count) << "kind " << r.kind << " clip " << c;
        EXPECT_LT(t->clips[c].curves[i].component, 12);
      }
  }
  // The kinds run from 1 to 4; the values just outside on either side give null, so a caller has
  // to test the pointer before using it.
  EXPECT_EQ(env_rig_table(0), nullptr);
  EXPECT_EQ(env_rig_table(5), nullptr);
}

TEST(ShipRigs, NodesBindByNameAndMissingOnesAreUnmapped) {
  const RigTable& rig = *env_rig_table(3);
  // Model node 0 has a name the rig lacks, key 2 appears at nodes 1 and 3, and key 0 sits at node
  // 2. The map goes from rig node to model node, so map[0] is 2 and map[2] is 1, not 3.
  Bytes row = rig_test_model({0x12345678u, rig.keys[2], rig.keys[0], rig.keys[2]});
  ModelView model;
  ASSERT_TRUE(model.open(row.data(), uint32_t(row.size())));
  uint8_t map[kRigMaxNodes];
  env_bind_rig_nodes(rig, model, map);
  EXPECT_EQ(map[0], 2);
  EXPECT_EQ(map[1], kRigUnmapped);
  EXPECT_EQ(map[2], 1) << "the first node of the name";
  for (uint32_t i = 3; i < rig.node_count; i++) EXPECT_EQ(map[i], kRigUnmapped);
  // A view that was never opened has no nodes to match. The same map is passed again, so the
  // entries 0 and 2 bound above must be overwritten, not left over.
  ModelView none;
  env_bind_rig_nodes(rig, none, map);
  for (uint32_t i = 0; i < rig.node_count; i++) EXPECT_EQ(map[i], kRigUnmapped);
}

TEST(ShipRigs, ClipPickFollowsTheWeight) {
  for (uint32_t kind = 1; kind <= 4; kind++) {
    const RigTable& rig = *env_rig_table(kind);
    for (float time : {0.0f, 10.0f, 20.5f, 63.0f}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " time " << time);
      RigPickList list;
      // At weight 0 the default clip is the one pick and carries the full weight.
      env_pick_rig_clips(rig, 7, &list, 0.0f, time);
      ASSERT_EQ(list.count, 1);
      EXPECT_EQ(list.picks[0].clip, &rig.clips[0]);
      EXPECT_FLOAT_EQ(list.picks[0].weight, 1.0f);
      // The list is reused without being cleared, so each call must restart its count. The sum
      // check also catches an empty list, which would give 0.
      env_pick_rig_clips(rig, 7, &list, 1.0f, time);
      float sum = 0;
      for (uint32_t i = 0; i < list.count; i++) {
        EXPECT_NE(list.picks[i].clip, &rig.clips[0]) << "weight 1 leaves the default out";
        sum += list.picks[i].weight;
      }
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
      // Between the ends the default clip comes last and takes what the other picks leave: 1 -
      // 0.25 = 0.75.
      env_pick_rig_clips(rig, 7, &list, 0.25f, time);
      EXPECT_EQ(list.picks[list.count - 1].clip, &rig.clips[0]);
      EXPECT_FLOAT_EQ(list.picks[list.count - 1].weight, 0.75f);
    }
  }
}

TEST(ShipRigs, DefaultPhaseWrapsIntoItsPeriod) {
  const RigTable& rig = *env_rig_table(2);
  // The period is 16: 17.5 - 16 = 1.5, and -1 + 16 = 15. A bare fmod would keep the sign and give
  // -1 for the second, so negative times need the extra wrap.
  EXPECT_FLOAT_EQ(env_rig_default_phase(rig, 17.5), 1.5f);
  EXPECT_FLOAT_EQ(env_rig_default_phase(rig, -1.0), 15.0f);
}

TEST(ShipRigs, KindOneHoldsItsFirstNodeAndGrowsItWithTheOption) {
  const RigTable& rig = *env_rig_table(1);
  uint8_t map[kRigMaxNodes];
  for (uint32_t i = 0; i < rig.node_count; i++) map[i] = uint8_t(i);
  for (bool grow : {false, true}) {
    // The pose is written in place, so each pass starts from a new rest pose and its values come
    // from this one call.
    std::vector<float> pose = rig_rest_pose(9);
    env_pose_rig(rig, pose.data(), 9, map, 3.0f, 0.25, 11, 0.0f, grow);
    EXPECT_NEAR(pose[4], 0.5236f, 1e-5f) << "node 0's first angle held";
    EXPECT_GE(pose[12 + 4], 0.0f);
    EXPECT_LE(pose[12 + 4], 0.0873f + 1e-6f);
    EXPECT_FLOAT_EQ(pose[0], grow ? 2.0f : 1.0f);
    EXPECT_FLOAT_EQ(pose[12], 1.0f) << "other nodes keep their scale";
  }
}

// A model with fewer nodes than the rig: curves past it are skipped and the
// steps through the map leave unmapped nodes alone.
TEST(ShipRigs, SmallModelsAreNeverWrittenPast) {
  for (uint32_t kind = 1; kind <= 4; kind++) {
    SCOPED_TRACE(kind);
    const RigTable& rig = *env_rig_table(kind);
    uint8_t map[kRigMaxNodes];
    // Just rig node 1 is mapped, to model node 0. Rig node 0, which kind 1 holds and grows, has no
    // target here, so those steps must be skipped.
    for (uint32_t i = 0; i < rig.node_count; i++) map[i] = kRigUnmapped;
    map[1] = 0;
    std::vector<float> pose = rig_rest_pose(2);
    // Weight 0.6 brings in the default clip and the others together, and growth is on. The steps
    // of 3.7 give 17 times, from 0 to about 59.2, all posed into the same two-node buffer.
    for (float t = 0.0f; t < 60.0f; t += 3.7f) env_pose_rig(rig, pose.data(), 2, map, t, t, 5, 0.6f, true);
    for (float v : pose) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(ShipRigs, MasksShowTheStrongestClipsParts) {
  const RigTable& kind1 = *env_rig_table(1);
  RigPickList list;
  env_pick_rig_clips(kind1, 3, &list, 0.0f, 0.0f);
  // A set bit hides its part. 62 and 59 differ only in bits 0 and 2: 62 leaves bit 0 clear and 59
  // leaves bit 2 clear, so one part replaces the other. Either is accepted, so the test does not
  // fix whether 0.3 falls in a blink.
  uint32_t mask = env_rig_blink_mask(list, 0.3, 3);
  EXPECT_TRUE(mask == 62u || mask == 59u) << "part 0 (or 2 in a blink) and part 3 show: " << mask;
  // With no picks there is no strongest clip to ask, and the mask falls back to 2, which hides
  // part 1.
  RigPickList empty{};
  EXPECT_EQ(env_rig_part_mask(empty), 2u);
  const RigTable& kind3 = *env_rig_table(3);
  RigPickList last{1, {{1.0f, &kind3.clips[3]}}};
  EXPECT_EQ(env_rig_part_mask(last), 0u) << "its part g is 1";
  RigPickList first{1, {{1.0f, &kind3.clips[1]}}};
  EXPECT_EQ(env_rig_part_mask(first), 2u);
}

TEST(ShipRigs, PosedNodesCarryTheClipsOnTheirRestPose) {
  const RigTable& rig = *env_rig_table(1);
  // The model's nodes are named in the rig's own order, so an index into the posed matrices below
  // is also the rig's node index.
  std::vector<uint32_t> names(rig.keys, rig.keys + rig.node_count);
  Bytes row = rig_test_model(names);
  ModelView model;
  ASSERT_TRUE(model.open(row.data(), uint32_t(row.size())));
  uint8_t map[kRigMaxNodes];
  env_bind_rig_nodes(rig, model, map);
  for (bool grow : {false, true}) {
    RigDrawArgs args{map, nullptr, 2.0f, 0.5, 9, 0.0f, grow};
    std::vector<Mat34> pose(rig.node_count);
    ASSERT_TRUE(env_rig_pose_nodes(rig, row.data(), args, pose.data()));
    // Node 0 turned 0.5236 rad about x (scaled by 2 when grown).
    float k = grow ? 2.0f : 1.0f;
    EXPECT_NEAR(pose[0].r[0].x, k, 1e-5f);
    // A turn about x leaves the x axis alone, so only the scale shows in r[0].x. The y column
    // becomes k cos and k sin: about 0.866 and 0.5, or 1.732 and 1.0 when grown. The positive sine
    // fixes the direction of the turn.
    EXPECT_NEAR(pose[0].r[1].y, k * std::cos(0.5236f), 1e-4f);
    EXPECT_NEAR(pose[0].r[2].y, k * std::sin(0.5236f), 1e-4f);
    // This holds in the grown pass too: the test model's nodes are all roots, so node 0's doubled
    // scale does not reach node 5.
    EXPECT_NEAR(pose[5].r[1].y, 1.0f, 1e-5f) << "a node no clip of the default names";
  }
}

TEST(ShipRigs, DrawsSubmitPlainModelsAboveTheLastKind) {
  const RigTable& rig = *env_rig_table(3);
  Bytes row = rig_test_model({rig.keys[0], rig.keys[1]});
  ModelView model;
  ASSERT_TRUE(model.open(row.data(), uint32_t(row.size())));
  uint8_t map[kRigMaxNodes];
  env_bind_rig_nodes(rig, model, map);
  Mat34 at{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  RigDrawArgs args{map, nullptr, 1.0f, 1.0, 4, 0.5f, true};
  // Kinds 0 and 7 have no rig table, yet the draw still succeeds, as a plain model.
  for (uint32_t kind : {0u, 1u, 2u, 3u, 4u, 7u}) EXPECT_TRUE(env_draw_rig(kind, row.data(), 0, at, at, args, nullptr)) << kind;
  // The row holds a single level, so 0 is its only valid index. A missing level and a null row
  // both make the draw return false.
  EXPECT_FALSE(env_draw_rig(3, row.data(), 3, at, at, args, nullptr)) << "no such level";
  EXPECT_FALSE(env_draw_rig(3, nullptr, 0, at, at, args, nullptr));
  EXPECT_EQ(env_rig_draw_mask(2, args), 0u);
  EXPECT_EQ(env_rig_draw_mask(4, args), 0u);
}

// The tag bits of the part groups a submission hands to the material type.
std::vector<uint32_t> g_rig_drawn_tags;
int rig_test_emit(const MaterialTypeRecord*, void*, void* arguments) {
  g_rig_drawn_tags.push_back(static_cast<InstancePartArguments*>(arguments)->tag_bit);
  return 0;
}
// The 13 is the asset type that the test's material names below, which is how its parts reach this
// record. Both emit slots take the same function, so a part is recorded whichever one is called.
const MaterialTypeRecord kRigTestType{nullptr, nullptr, nullptr, nullptr, rig_test_emit, rig_test_emit, nullptr, 13, 0};

TEST(ShipRigs, DrawsHideThePartGroupsOfTheirMask) {
  // The registry is global, so types left by earlier tests are dropped first, and this one is
  // removed again at the end.
  gfx_clear_material_types();
  gfx_register_material_type(&kRigTestType);
  for (uint32_t kind : {1u, 2u, 3u, 4u}) {
    const RigTable& rig = *env_rig_table(kind);
    // The rig's nodes, and eight groups of one part each, tags 0 to 7.
    ModelSource m;
    for (uint32_t i = 0; i < rig.node_count; i++) {
      m.nodes.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
      m.parents.push_back(0);
      m.node_names.push_back(rig.keys[i]);
    }
    m.levels.push_back(ModelSourceLevel{0, uint16_t(rig.node_count), 0, 8});
    for (uint16_t g = 0; g < 8; g++) {
      m.groups.push_back({g, g});
      // Part g hangs on node g, since the smallest rig has 8 nodes; the modulo would keep the
      // index in range for a smaller one.
      m.parts.push_back({uint16_t(g % rig.node_count), 0, 0, -1, g});
    }
    m.geometry = {AssetKey{1, 2}};
    ModelSourceMaterial material;
    material.asset_type = 13;
    m.materials = {material};
    Bytes row;
    std::string error;
    ASSERT_TRUE(model_row_write(m, &row, &error)) << error;
    ModelView model;
    ASSERT_TRUE(model.open(row.data(), uint32_t(row.size())));
    uint8_t map[kRigMaxNodes];
    env_bind_rig_nodes(rig, model, map);
    Mat34 at{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    for (float time : {1.0f, 20.5f, 47.0f}) {
      // The mask and the draw must get the same arguments, because the visible parts change with
      // the times in them.
      const RigDrawArgs args{map, nullptr, time, double(time) * 0.75, 4, 0.6f, false};
      const uint32_t mask = env_rig_draw_mask(kind, args);
      // 7 covers bits 0 to 2, so kind 1 must hide at least one of these parts and the comparison
      // below has something missing to check.
      if (kind == 1) {
        EXPECT_NE(mask & 7u, 0u) << "of parts 0 to 2 only one shows";
      }
      g_rig_drawn_tags.clear();
      ASSERT_TRUE(env_draw_rig(kind, row.data(), 0, at, at, args, nullptr));
      // The tags of the clear bits, in group order. A mask of 62 would leave 1, 64 and 128. The
      // vectors are compared whole, so a hidden part drawn, a part drawn twice or a changed order
      // all fail.
      std::vector<uint32_t> expected;
      for (uint32_t g = 0; g < 8; g++)
        if (!(mask & (1u << g))) expected.push_back(1u << g);
      EXPECT_EQ(g_rig_drawn_tags, expected) << "kind " << kind << " at " << time << " mask " << mask;
    }
  }
  gfx_clear_material_types();
}

}  // namespace
