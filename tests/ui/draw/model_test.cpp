// Models in the UI: where their records land, what each part record holds,
// the default effect and the checked reading of pose frames.
#include "ui/draw/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/device/dynamic_buffers.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/model_submit.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/proshade_effect.h"
#include "support/model_layers_fixture.h"
#include "tools/adb_writer/adb_writer.h"
#include "ui/nav/pointer.h"

namespace {

// Two chained nodes one unit apart along x, a part on each.
Bytes uim_row(uint32_t nodes = 2) {
  ModelSource m;
  for (uint32_t i = 0; i < nodes; ++i) {
    // Parent numbers count from one, with 0 for no parent: node 1 stores 1, meaning node 0. Its
    // own move of 1 adds to its parent's, so it ends at x = 2.
    m.nodes.push_back(test_node_move(1, 0, 0));
    m.parents.push_back(uint16_t(i));
  }
  // With no nodes the level's last field is 0 and no group is added, which gives a row that is
  // well formed but has nothing to draw.
  m.levels = {{0, uint16_t(nodes), 0, uint16_t(nodes ? 1 : 0)}};
  if (nodes) m.groups = {{0, 0}};
  for (uint32_t i = 0; i < nodes; ++i) m.parts.push_back({uint16_t(i), 0, 0, -1, 0});
  return test_model_row(m);
}

// Gives each test an identity world matrix and short ways to the two record lists a model can
// fill: its parts under the ProShade class, and its extra records under the mesh-layer class.
struct UiModelTest : ModelLayersFixture {
  void SetUp() override {
    set_up_layers(1 << 16);
    mat34_identity(&world_);
  }
  // The class index is read on every call because drawing a model can register the class in the
  // middle of a test. While the class is unregistered its index is outside the lists, so this must
  // not be called then.
  const DrawRecordList& models(uint32_t layer) { return layers_[layer].lists[gfx_proshade_class()->index]; }
  const DrawRecordList& meshes(uint32_t layer) { return layers_[layer].lists[gfx_mesh_layer_class()->index]; }
  // The cast is valid only while the header is the first thing in a ProShadeRecord.
  static const ProShadeRecord* record(const DrawRecord* draw_record) { return reinterpret_cast<const ProShadeRecord*>(draw_record); }

  Mat34 world_;
};

TEST_F(UiModelTest, LayerAndStateWordChooseTheTarget) {
  struct Case {
    const char* name;
    int32_t ui_layer;
    uint32_t state;
    uint32_t item_layer, mesh_layer;
    int sort, kind, mesh_sort;  // mesh_sort -1: no mesh-layer records
  };
  // On the overlay and the plain scene layers, parts sort at 130 plus 5 for each UI layer above 0:
  // layer 2 gives 140 and layer 3 gives 145. Mesh-layer records sort one lower, at 139 and 144, so
  // they come before the parts they belong to. The scene bit moves parts to other layers at sort
  // 127 and leaves no mesh-layer records, and neither does a pointer that writes depth.
  const Case cases[] = {
      {"pointer with depth write stays on the overlay", 3, 0x134010u, 22, 20, 145, 6, -1},
      {"pointer without depth write", 3, 0, 22, 20, 145, 6, 144},
      {"scene bit, layer -1", -1, kUiModelSceneBit, 2, 2, 127, 6, -1},
      {"scene bit, UI layer 0", 0, kUiModelSceneBit, 1, 1, 127, 6, -1},
      {"UI layer 0", 0, 0, 22, 20, 130, 4, 129},
      {"UI layer 2", 2, 0, 22, 20, 140, 4, 139},
      {"scene layer -1", -1, 0, 18, 18, 130, 4, 129},
      {"scene layer -2", -2, 0, 23, 23, 130, 4, 129},
  };
  const Bytes row = uim_row();
  for (const Case& c : cases) {
    // Empty lists for each case, so that the counts below come from this one call.
    layers_.assign(kDrawLayers, DrawLayer{});
    EXPECT_NE(ui_draw_posed_model(c.ui_layer, row.data(), c.state, 0, world_, Vec4{1, 1, 1, 1}, nullptr), nullptr)
        << c.name;
    const DrawRecordList& list = models(c.item_layer);
    ASSERT_EQ(list.count, 2u) << c.name;
    for (const DrawRecord* r = list.first; r; r = r->next) {
      EXPECT_EQ(r->order, c.sort) << c.name;
      EXPECT_EQ(r->flags, c.kind) << c.name;
      EXPECT_EQ(r->depth, 16) << c.name;
    }
    const DrawRecordList& m = meshes(c.mesh_layer);
    if (c.mesh_sort < 0) {
      EXPECT_EQ(m.count, 0u) << c.name;
    } else {
      ASSERT_EQ(m.count, 2u) << c.name;
      EXPECT_EQ(m.first->order, c.mesh_sort) << c.name;
    }
  }
}

TEST_F(UiModelTest, PartRecordsCarryWorldBoundsWordsEffectAndColour) {
  const Bytes row = uim_row();
  // The scale multiplies the nodes' own moves but not the world's translation, so y stays at 5
  // while x becomes 1 * 3 and 2 * 3.
  world_.r[0].x = world_.r[1].y = world_.r[2].z = 3.0f;  // scale 3
  world_.r[1].w = 5.0f;
  const ArenaMark before = arena_mark();
  const ArenaMark built = ui_draw_posed_model(0, row.data(), 0x10u, 0x20u, world_, Vec4{0.7f, 1, 1, 5}, nullptr);
  EXPECT_EQ(built, before) << "parts are built at the arena's top";
  EXPECT_EQ(arena_mark(), before) << "and the arena is back there";
  const DrawRecordList& list = models(22);
  ASSERT_EQ(list.count, 2u);
  const float x[2] = {3, 6};  // node 0 at 1, node 1 at 2, times 3
  int i = 0;
  for (const DrawRecord* h = list.first; h; h = h->next, ++i) {
    const ProShadeRecord* r = record(h);
    EXPECT_EQ(r->base.world.r[0].w, x[i]);
    EXPECT_EQ(r->base.world.r[1].w, 5.0f);
    EXPECT_EQ(r->base.sphere.x, x[i]);
    EXPECT_EQ(r->base.sphere.w, 6.0f) << "radius 2 times the largest axis";
    // The caller's state fills bits 4 to 20, the mask 0x1ffff0, and the bits outside it are all
    // ones: 0xffe0000f with 0x10 added.
    EXPECT_EQ(r->base.words.lo, 0xffe0000fu | 0x10u);
    EXPECT_EQ(r->base.words.hi, 0x7fffffffu);
    EXPECT_EQ(r->base.mesh, &g_test_stand_in_mesh);
    EXPECT_EQ(r->effect, ui_default_model_effect());
    ASSERT_NE(r->colour, nullptr);
    EXPECT_EQ(r->colour->x, 0.7f);
    EXPECT_EQ(r->colour->w, 5.0f);
  }
  // The second record's header must be the list's tail, which also shows that the header sits at
  // the record's very start.
  EXPECT_EQ(list.last, &record(list.first->next)->base.header);
}

// A screen whose content brings no ProShade material (the front end's menus)
// has not registered the posed-model class: the first model registers it, so
// its parts are not lost while their depth-only mesh records still draw.
TEST_F(UiModelTest, AFrontEndWithoutTheClassStillDrawsItsModels) {
  gfx_reset_proshade_module();
  ASSERT_GE(gfx_proshade_class()->index, kDrawClassCapacity);
  const Bytes row = uim_row();
  EXPECT_NE(ui_draw_posed_model(0, row.data(), kUiModelOpaqueState, 0, world_, Vec4{1, 1, 1, 1}, nullptr), nullptr);
  // Must hold before models() is called, since that uses this index to pick a list.
  ASSERT_LT(gfx_proshade_class()->index, kDrawClassCapacity);
  const DrawRecordList& list = models(22);
  ASSERT_EQ(list.count, 2u);
  const RenderStateWord word{record(list.first)->base.words.lo};
  EXPECT_EQ(word.src_blend_index(), 1u) << "source one";
  EXPECT_EQ(word.dst_blend_index(), 0u) << "destination zero";
  EXPECT_TRUE(word.depth_test());
  EXPECT_FALSE(word.depth_write()) << "bit 16 would send the model to the scene";
}

// Parts of the lit-mesh materials show their vertex colours under the
// interface's key light; other materials, and meshes without vertex
// colours, keep the effect's flat colour.
TEST_F(UiModelTest, LitMeshPartsCarryTheKeyLightOthersNone) {
  // The built-in formats, for this test only: the table is put back after.
  std::vector<VertexFormat> saved(g_gfx_vertex_formats, g_gfx_vertex_formats + kVertexFormatCount);
  gfx_create_builtin_vertex_formats();
  constexpr uint8_t kPositionAndColour = 9, kPositionOnly = 8;
  // Nodes, groups and parts stay the same for all cases; only the material type and the mesh's
  // vertex format change, so a different light can come only from those two.
  ModelSource m;
  m.nodes = {test_node_move(1, 0, 0)};
  m.parents = {0};
  m.levels = {{0, 1, 0, 1}};
  m.groups = {{0, 0}};
  m.parts = {{0, 0, 0, -1, 0}};
  struct Case {
    uint16_t type;
    uint8_t format;
    bool lit;
  };
  // Light needs both conditions: types 165 and 167 get it with a coloured vertex format, 165 loses
  // it with positions only, and 161 and 47 go without it even when the colours are there.
  for (const Case& c : {Case{165, kPositionAndColour, true}, Case{167, kPositionAndColour, true},
                        Case{165, kPositionOnly, false}, Case{161, kPositionAndColour, false},
                        Case{47, kPositionAndColour, false}}) {
    const uint16_t type = c.type;
    const bool lit = c.lit;
    g_test_stand_in_mesh.vertex_format = c.format;
    m.geometry = {AssetKey{1, 2}};
    ModelSourceMaterial mat;
    mat.asset_type = type;
    mat.render_layer = 3;
    m.materials = {mat};
    Bytes row;
    std::string error;
    ASSERT_TRUE(model_row_write(m, &row, &error)) << error;
    layers_.assign(kDrawLayers, DrawLayer{});
    ASSERT_NE(ui_draw_posed_model(0, row.data(), 0, 0, world_, Vec4{1, 1, 1, 1}, nullptr), nullptr) << type;
    const ProShadeRecord* r = record(models(22).first);
    if (!lit) {
      EXPECT_EQ(r->light, nullptr) << type;
      continue;
    }
    ASSERT_NE(r->light, nullptr) << type;
    EXPECT_EQ(r->light->w, 1.0f) << type;
  }
  g_test_stand_in_mesh.vertex_format = 0;
  std::copy(saved.begin(), saved.end(), g_gfx_vertex_formats);
}

TEST_F(UiModelTest, NothingToDrawQueuesNothingAndKeepsTheArena) {
  const Bytes empty = uim_row(0);
  const ArenaMark before = arena_mark();
  // A null return means that nothing was queued. The three calls reach it in different ways: a row
  // without parts, no row at all, and a sound row whose geometry cannot be found.
  EXPECT_EQ(ui_draw_posed_model(0, empty.data(), 0, 0, world_, Vec4{1, 1, 1, 1}, nullptr), nullptr);
  EXPECT_EQ(ui_draw_posed_model(0, nullptr, 0, 0, world_, Vec4{1, 1, 1, 1}, nullptr), nullptr);
  // Parts whose geometry the loader does not know are not drawn.
  gfx_set_mesh_geometry_resolver(nullptr);
  // This row has two parts and draws in the other tests, so the null result below comes from the
  // missing resolver alone.
  const Bytes row = uim_row();
  EXPECT_EQ(ui_draw_posed_model(0, row.data(), 0, 0, world_, Vec4{1, 1, 1, 1}, nullptr), nullptr);
  EXPECT_EQ(arena_mark(), before);
  EXPECT_EQ(models(22).count, 0u);
  EXPECT_EQ(meshes(20).count, 0u);
}

TEST_F(UiModelTest, TheDefaultEffectIsAFlatOpaqueBody) {
  ProShadeConstants k{};
  ASSERT_TRUE(gfx_proshade_constants(*ui_default_model_effect(), 16.0f / 9.0f, &k));
  // Zero colour spans over a white start: the wave cannot change the body
  // or the edge; the texture and glow weights are 0.
  for (int reg : {2, 4}) EXPECT_EQ(k.pixel[reg].x + k.pixel[reg].y + k.pixel[reg].z + k.pixel[reg].w, 0.0f) << reg;
  for (int reg : {3, 5}) EXPECT_EQ(k.pixel[reg].x * k.pixel[reg].y * k.pixel[reg].z * k.pixel[reg].w, 1.0f) << reg;
  EXPECT_EQ(k.pixel[10].z, 0.0f);
  EXPECT_EQ(k.pixel[11].z, 0.0f);
  EXPECT_GT(k.pixel[11].w, 100.0f) << "alpha is full a hair inside the edge";
}

// A pose of `frames` frames of two nodes, frame f's nodes at x = 10 f.
std::vector<uint8_t> uim_pose(uint16_t frames) {
  // The layout is a 16-bit frame count, one 16-bit offset for each frame, then the frame blocks
  // from the next multiple of 16. Three frames need a table of 8 bytes, so the blocks start at 16,
  // 112 and 208 and the data ends at 304.
  const uint32_t table = 2 + 2 * frames;
  const uint32_t first = (table + 15) & ~15u;
  std::vector<uint8_t> out(first + frames * 96, 0);
  std::memcpy(out.data(), &frames, 2);
  for (uint16_t f = 0; f < frames; ++f) {
    // Offsets are 16 bits wide, so every block has to start below 65536.
    const uint16_t offset = uint16_t(first + f * 96);
    std::memcpy(out.data() + 2 + 2 * f, &offset, 2);
    for (int n = 0; n < 2; ++n) {
      // Both nodes get the same move relative to their parents, so the chained second node ends at
      // twice the distance.
      const std::array<float, 12> m = test_node_move(10.0f * f, 0, 0);
      std::memcpy(out.data() + offset + 48 * n, m.data(), 48);
    }
  }
  return out;
}

TEST_F(UiModelTest, PoseFramesAreCheckedAgainstTheCountAndTheData) {
  const Bytes row = uim_row();
  const std::vector<uint8_t> pose = uim_pose(3);
  const uint32_t size = uint32_t(pose.size());
  struct Case {
    const char* name;
    uint32_t size, frame;
    bool drawn;
  };
  // Frame 2's block runs from 208 to 304, so 303 bytes are one too few. For frame 0xffffffff, a
  // table position of 2 + 2 * frame would wrap to 0 in 32 bits and look valid, so the frame must
  // be checked against the count first. Five bytes do hold frame 0's own offset, at bytes 2 and 3,
  // but not the whole 8-byte table, and that is refused too.
  const Case cases[] = {
      {"frame 2 of 3", size, 2, true},
      {"frame 3 of 3", size, 3, false},
      {"last block one byte short", size - 1, 2, false},
      {"a huge frame number", size, 0xffffffffu, false},
      {"data shorter than the offset table", 5, 0, false},
      {"no data", 0, 0, false},
  };
  for (const Case& c : cases) {
    layers_.assign(kDrawLayers, DrawLayer{});
    // The bytes are the same in every case; only the size claimed for them changes, so a refusal
    // comes from the size or the frame number and not from the contents.
    const UiPoseData p{pose.data(), c.size, c.frame};
    const ArenaMark before = arena_mark();
    const bool drawn = ui_draw_model_frame(row.data(), world_, 0, 0, 0, Vec4{1, 1, 1, 1}, p) != nullptr;
    EXPECT_EQ(drawn, c.drawn) << c.name;
    // The arena must be back at its mark whether the frame was drawn or refused.
    EXPECT_EQ(arena_mark(), before) << c.name;
    EXPECT_EQ(models(22).count, c.drawn ? 2u : 0u) << c.name;
    if (drawn) {
      EXPECT_EQ(record(models(22).first->next)->base.world.r[0].w, 40.0f) << "two nodes at 20 each";
    }
  }
}

// The arrow draws only in full screen and with its model, on the overlay
// above every other UI item.
TEST_F(UiModelTest, ThePointerArrowDrawsWhenVisibleAndBound) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  ASSERT_TRUE(ui_create_hotspot_pools());
  // The ray starts at the origin and points along +z. With the identity camera the arrow therefore
  // lands straight ahead, and its depth of 10 can be read directly from the world matrix.
  g_ui_pointer.overlay_ray = PickRay{{0, 0, 0}, {0, 0, 1}, 1};
  const Bytes row = uim_row();
  Mat34 camera;
  mat34_identity(&camera);
  struct Case {
    const char* name;
    uint8_t visible;
    const uint8_t* model;
    bool drawn;
  };
  const Case cases[] = {
      {"a window", 0, row.data(), false},
      {"no model", 1, nullptr, false},
      {"full screen", 1, row.data(), true},
  };
  for (const Case& c : cases) {
    layers_.assign(kDrawLayers, DrawLayer{});
    g_ui_pointer.visible = c.visible;
    EXPECT_EQ(ui_draw_pointer(camera, c.model), c.drawn) << c.name;
    EXPECT_EQ(models(22).count, c.drawn ? 2u : 0u) << c.name;
    // The list is empty when nothing was drawn, so there is no first record to read.
    if (!c.drawn) continue;
    const ProShadeRecord* r = record(models(22).first);
    EXPECT_EQ(r->base.header.order, kUiPointerSortLayer);
    // The mask keeps bits 4 to 20, the part of the word that comes from the caller's state; the
    // other bits are set for every model.
    EXPECT_EQ(r->base.words.lo & 0x1ffff0u, kPointerStateWord) << "opaque, depth written and tested";
    EXPECT_EQ(r->base.world.r[2].w, 10.0f);
    EXPECT_EQ(r->base.world.r[0].x, 0.5f);
    EXPECT_EQ(meshes(20).count, 0u) << "the arrow writes depth, so no mesh-layer records";
  }
}

}  // namespace
