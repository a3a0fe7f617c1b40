/*
 * Checks how a packed model becomes draw submissions. Tests describe a small model, pack it into a
 * row of bytes and pass that to the part builder or to a submit function, which calls two
 * registered material types that append what they are handed to g_calls. Single submissions arrive
 * there as runs of parts, instanced ones as one call per part. The log is global, so SetUp clears
 * it and tests that submit repeatedly clear it again. The last test covers bounding boxes and
 * needs no material types.
 */
#include "render/draw/model_submit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/items.h"
#include "render/device/state_shadow.h"
#include "render/view/records.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

std::array<float, 12> translation(float x_value, float y_value, float z_value) { return {1, 0, 0, x_value, 0, 1, 0, y_value, 0, 0, 1, z_value}; }

ModelSourceMaterial material(uint16_t type, uint8_t layer = 3) {
  ModelSourceMaterial m;
  m.asset_type = type;
  m.render_layer = layer;
  return m;
}

// Two chained nodes (each one unit further along x), two groups of two
// parts, two material types.
ModelSource two_type_model() {
  // Parents are stored plus one, with 0 for none, so node 1 hangs on node 0 and ends at x = 2.
  // Parts begin with their node, material and geometry indices: nodes 0, 1, 1, 0 and materials 0,
  // 0, 1, 1. The second group has tag 40 and starts at part 2; level 1 has no groups.
  ModelSource m;
  m.nodes = {translation(1, 0, 0), translation(1, 0, 0)};
  m.parents = {0, 1};
  m.levels = {{0, 2, 0, 2}, {0, 0, 2, 2}};
  m.groups = {{0, 0}, {40, 2}};
  m.parts = {{0, 0, 0, -1, 100}, {1, 0, 0, -1, 101}, {1, 1, 0, 3, 102}, {0, 1, 0, 3, 103}};
  m.geometry = {AssetKey{1, 2}};
  m.materials = {material(11), material(12)};
  return m;
}

// For valid models only: the writer refuses, for example, a part whose node is outside the table.
// Rows spoiled on purpose are made with model_row_bytes_unchecked instead.
Bytes row_of(const ModelSource& model) {
  Bytes row;
  std::string error;
  EXPECT_TRUE(model_row_write(model, &row, &error)) << error;
  return row;
}

struct Call {
  int op;
  uint16_t type;
  uint32_t count;
  uint32_t part;
  uint32_t tag_bit;
  float x;  // translation x of the first matrix handed over
  bool light_words;
};
std::vector<Call> g_calls;

int run_op(const MaterialTypeRecord* type, void*, void* arguments) {
  auto* run = static_cast<PartRunArguments*>(arguments);
  g_calls.push_back({6, type->asset_type, run->count, run->first->part_index, 0, run->first->world.r[0].w, false});
  return 7;
}
template <int kOp>
int instance_op(const MaterialTypeRecord* type, void*, void* arguments) {
  auto* a = static_cast<InstancePartArguments*>(arguments);
  // The instances' matrices lie matrix_stride entries apart in current. With several instances x
  // is taken from the second, so a wrong stride shows up; with one it is taken from the first.
  g_calls.push_back({kOp, type->asset_type, a->count, a->part_index, a->tag_bit,
                     a->current[a->count > 1 ? a->matrix_stride : 0].r[0].w, a->light_words != nullptr});
  return 0;
}

// The position in the record matches the operation number: 4 and 5 take instances, 6 takes runs of
// parts. 11 and 12 are the asset types that the models' materials name.
MaterialTypeRecord g_type_a{nullptr, nullptr, nullptr, nullptr, instance_op<4>, instance_op<5>, run_op, 11, 0};
MaterialTypeRecord g_type_b{nullptr, nullptr, nullptr, nullptr, instance_op<4>, instance_op<5>, run_op, 12, 0};

struct ModelSubmitTest : ::testing::Test {
  ArenaScope scope;
  void SetUp() override {
    gfx_clear_material_types();
    gfx_register_material_type(&g_type_a);
    gfx_register_material_type(&g_type_b);
    g_calls.clear();
  }
  void TearDown() override { gfx_clear_material_types(); }
};

TEST_F(ModelSubmitTest, PartsOfTwoTypesMakeTwoRunsInPartOrder) {
  Bytes row = row_of(two_type_model());
  ArenaMark before = arena_mark();
  // Both runs return 7 and so does the submit, so their results are not added up to 14.
  EXPECT_EQ(gfx_submit_model(nullptr, row.data(), 0, 1, 2, 0), 7);
  EXPECT_EQ(arena_mark(), before);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].type, 11);
  EXPECT_EQ(g_calls[0].count, 2u);
  EXPECT_EQ(g_calls[1].type, 12);
  EXPECT_EQ(g_calls[1].part, 2u);
  // A level without groups submits nothing; so does a level the model lacks.
  g_calls.clear();
  EXPECT_EQ(gfx_submit_model(nullptr, row.data(), 1, 1, 2, 0), 0);
  EXPECT_EQ(gfx_submit_model(nullptr, row.data(), 3, 1, 2, 0), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ModelSubmitTest, PartsTakeTheirNodeMatrixTagAndLayer) {
  ModelSource m = two_type_model();
  m.materials[1].render_layer = 24;  // from pass-state byte 4
  Bytes row = row_of(m);
  // Setting the routes returns the former ones, which are put back below. A material's layer 24 is
  // replaced by the first route, here 9, while a plain layer such as 3 stays.
  const GfxLayerRoutes before = gfx_set_layer_routes({9, 6});
  Mat34 world;
  mat34_identity(&world);
  world.r[0].w = 10.0f;
  // The builder is given no capacity, so the caller must provide room for each part of the level.
  std::vector<MeshPart> parts(4);
  ASSERT_EQ(gfx_build_mesh_parts(row.data(), 0, parts.data(), world, nullptr, 0x5A), 4u);
  const float x[4] = {11, 12, 12, 11};  // nodes 0, 1, 1, 0
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(parts[i].part_index, i);
    EXPECT_EQ(parts[i].world.r[0].w, x[i]) << i;
    EXPECT_EQ(parts[i].previous_world.r[0].w, x[i]);
    EXPECT_EQ(parts[i].caller_flags, 0x5A);
  }
  EXPECT_EQ(parts[0].render_layer, 3);
  EXPECT_EQ(parts[2].render_layer, 9);
  EXPECT_EQ(parts[2].group_tag, 40);
  // Tag 40 is skipped through bit 31 of the mask.
  EXPECT_EQ(gfx_build_mesh_parts_masked(row.data(), 0, parts.data(), nullptr, world, 0, 1u << 31), 2u);
  // Tag 0 is bit 0, so this leaves group 1. The kept parts are packed to the front of the array
  // but keep their index in the model, here 2.
  EXPECT_EQ(gfx_build_mesh_parts_masked(row.data(), 0, parts.data(), nullptr, world, 0, 1u << 0), 2u);
  EXPECT_EQ(parts[0].part_index, 2u);
  const GfxLayerRoutes set = gfx_set_layer_routes(before);
  EXPECT_EQ(set.layer24, 9);
  EXPECT_EQ(set.layer25, 6);
  EXPECT_EQ(g_gfx_pass_state.other[0], before.layer24);
}

// Each case spoils part 1 alone, so three of the four parts must survive both in the builder and
// in the instance path, which makes one call per part.
TEST_F(ModelSubmitTest, BadIndicesAndLayersSkipTheirPartsOnly) {
  struct Case {
    const char* what;
    void (*spoil)(ModelSource* model);
  } cases[] = {
      {"node past the table", [](ModelSource* model) { model->parts[1].node = 9; }},
      {"material past the table", [](ModelSource* model) { model->parts[1].material = 5; }},
      {"geometry past the table", [](ModelSource* model) { model->parts[1].geometry = 1; }},
      {"layer past the pass state", [](ModelSource* model) {
         // The added material has a valid index, 2, and a registered type, so only its layer 60
         // can cause the skip.
         model->materials.push_back(material(11, 60));
         model->parts[1].material = 2;
       }},
  };
  Mat34 world;
  mat34_identity(&world);
  for (const Case& c : cases) {
    ModelSource m = two_type_model();
    c.spoil(&m);
    Bytes row = model_row_bytes_unchecked(m);
    std::vector<MeshPart> parts(4);
    EXPECT_EQ(gfx_build_mesh_parts(row.data(), 0, parts.data(), world, nullptr, 0), 3u) << c.what;
    g_calls.clear();
    ModelInstanceRecord one{world, world, nullptr, 0, {0, 0}, 0};
    gfx_submit_model_instances(0, nullptr, row.data(), &one, 1, 0);
    EXPECT_EQ(g_calls.size(), 3u) << c.what;
  }
  // A row whose tables do not fit in it draws nothing.
  Bytes row = row_of(two_type_model());
  row[0] = 40;  // a stated size shorter than the header
  std::vector<MeshPart> parts(4);
  EXPECT_EQ(gfx_build_mesh_parts(row.data(), 0, parts.data(), world, nullptr, 0), 0u);
  std::string error;
  ModelSource bad = two_type_model();
  bad.parts[0].node = 7;
  EXPECT_FALSE(model_row_write(bad, &row, &error));
}

TEST_F(ModelSubmitTest, PosedInstancesGoToRigidAndSkinnedOperationsWithTheirOwnMatrices) {
  ModelSource m = two_type_model();
  m.light_groups = {{0, 4, 0}};
  Bytes row = row_of(m);
  ModelInstanceRecord instances[2] = {};
  for (int i = 0; i < 2; ++i) {
    mat34_identity(&instances[i].world);
    instances[i].world.r[0].w = 100.0f * static_cast<float>(i);
    instances[i].previous_world = instances[i].world;
    instances[i].pose = nullptr;
  }
  // The second instance's own pose doubles node 1's offset.
  std::vector<Mat34> pose(2);
  mat34_identity(&pose[0]);
  mat34_identity(&pose[1]);
  // Pose matrices are relative to the parent, like the model's own, so node 1 lands at 100 + 1 + 2
  // = 103. An instance with a null pose uses the nodes of the row.
  pose[0].r[0].w = 1.0f;
  pose[1].r[0].w = 2.0f;
  instances[1].pose = pose.data();
  gfx_submit_model_instances(0, nullptr, row.data(), instances, 2, 0);
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].op, 4);
  EXPECT_EQ(g_calls[0].tag_bit, 1u);
  EXPECT_EQ(g_calls[0].x, 101.0f);  // second instance, node 0
  EXPECT_EQ(g_calls[1].x, 103.0f);  // second instance, node 1
  EXPECT_FALSE(g_calls[1].light_words);
  EXPECT_EQ(g_calls[2].op, 5);
  EXPECT_EQ(g_calls[2].tag_bit, 1u << 31);
  EXPECT_TRUE(g_calls[2].light_words);
}

TEST_F(ModelSubmitTest, HiddenGroupsLeaveOnlyTheirInstancesOut) {
  // Group 0 has tag bit 1, group 1 (tag 40) bit 31; instance i sits at x = 100 i,
  // so a part on node 0 hands over x = 100 i + 1 (the recorder keeps the
  // second instance's when two are handed over).
  struct Case {
    const char* what;
    uint32_t hidden[2];
    // A group hidden in both instances makes no call at all for its two parts: calls falls from 4
    // to 2, and no call with a count of 0 is made.
    uint32_t calls;
    uint32_t group0_count;
    // With the second instance hidden, x is the first's, 0 + 1. With the first hidden, the second
    // moves to the front and still gives 101 with a count of 1.
    float group0_x;  // part 0's recorded instance
    uint32_t group1_count;
  } cases[] = {
      {"nothing hidden", {0, 0}, 4, 2, 101.0f, 2},
      {"the first hides group 0", {1, 0}, 4, 1, 101.0f, 2},
      {"the second hides group 0", {0, 1}, 4, 1, 1.0f, 2},
      {"both hide the large tag's group", {1u << 31, 1u << 31}, 2, 2, 101.0f, 0},
      {"bits of no group change nothing", {6, 0x40}, 4, 2, 101.0f, 2},
      {"everything hidden", {~0u, ~0u}, 0, 0, 0.0f, 0},
  };
  Bytes row = row_of(two_type_model());
  for (const Case& c : cases) {
    ModelInstanceRecord instances[2] = {};
    for (int i = 0; i < 2; ++i) {
      mat34_identity(&instances[i].world);
      instances[i].world.r[0].w = 100.0f * static_cast<float>(i);
      instances[i].previous_world = instances[i].world;
      instances[i].hidden_groups = c.hidden[i];
    }
    g_calls.clear();
    gfx_submit_model_instances(0, nullptr, row.data(), instances, 2, 0);
    ASSERT_EQ(g_calls.size(), c.calls) << c.what;
    for (const Call& call : g_calls) {
      const bool group0 = call.tag_bit == 1u;
      EXPECT_EQ(call.count, group0 ? c.group0_count : c.group1_count) << c.what << " part " << call.part;
      if (call.part == 0) {
        EXPECT_EQ(call.x, c.group0_x) << c.what;
      }
    }
  }
}

TEST(ModelBounds, BoneBoxesAndTransformedBoxes) {
  ModelSource m;
  m.nodes = {translation(0, 0, 0)};
  m.parents = {0};
  ModelSourceBone bone;
  bone.centre[0] = 1.0f;
  bone.half[0] = bone.half[1] = bone.half[2] = 0.5f;
  Bytes empty = row_of(m);
  Aabb box;
  // Without bones the half extent stays hugely negative, which tells an empty box from a point,
  // whose half extent is 0.
  gfx_model_bone_bounds(empty.data(), Vec4{1, 1, 1, 0}, &box, nullptr);
  EXPECT_EQ(box.half.x, -1e30f);  // the empty box

  m.bones = {bone};
  Bytes row = row_of(m);
  Mat34 at;
  mat34_identity(&at);
  at.r[1].w = 4.0f;
  // The scale is applied before the matrix: x is 1 * 2 = 2 and y is 0 * 2 + 4 = 4, not 8. The half
  // extent is 0.5 * 2 = 1.
  gfx_model_bone_bounds(row.data(), Vec4{2, 2, 2, 0}, &box, &at);
  EXPECT_FLOAT_EQ(box.centre.x, 2.0f);
  EXPECT_FLOAT_EQ(box.centre.y, 4.0f);
  EXPECT_FLOAT_EQ(box.half.x, 1.0f);  // the box is smaller than the sphere's

  // A quarter turn about z swaps the half extents of x and y.
  Mat34 turn{};
  // The new x is 5 - y and the new y is the old x. Half extents use the absolute values of the
  // matrix: the new x gets |-1| * 1 = 1, where the signed entry would give -1, and the new y gets
  // 3.
  turn.r[0] = Vec4{0, -1, 0, 5};
  turn.r[1] = Vec4{1, 0, 0, 0};
  turn.r[2] = Vec4{0, 0, 1, 0};
  Aabb in{Vec4{1, 0, 0, 0}, Vec4{3, 1, 2, 0}}, out;
  gfx_transform_aabb(turn, &out, in);
  EXPECT_FLOAT_EQ(out.centre.x, 5.0f);
  EXPECT_FLOAT_EQ(out.centre.y, 1.0f);
  EXPECT_FLOAT_EQ(out.half.x, 1.0f);
  EXPECT_FLOAT_EQ(out.half.y, 3.0f);
  EXPECT_FLOAT_EQ(out.half.z, 2.0f);
}

}  // namespace
