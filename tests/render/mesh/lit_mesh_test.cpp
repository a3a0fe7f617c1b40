// The lit-mesh module: begin hooks, queued records, slot choice in each pass
// and the light uploads of its routines, read through the recording device.
#include "render/mesh/lit_mesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/database/components.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/level_lights.h"
#include "render/mesh/material_components.h"
#include "../mesh_fixture.h"

namespace {

struct LitMesh : MeshFixture {
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    MeshFixture::SetUp();
    // The light slots are global, so masks and colours of an earlier test would otherwise decide
    // the slot choice here.
    std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots);
    // The component's creator stores the begin hook; the load runs it.
    ComponentSlot slot = {};
    gfx_component_lit_mesh_light_b(&slot);
    ASSERT_TRUE(slot.begin);
    slot.begin(&slot, 1);
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    // Closes the scene that SetUp opened, while the device of the base fixture is still there.
    gpu_end_scene(dev());
    gfx_reset_lit_mesh_class();
    gfx_clear_material_types();
    std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots);
    MeshFixture::TearDown();
  }
  MeshDrawData* lm_mesh(uint16_t id) {
    MeshDrawData* m = make_mesh(id, false, 5);
    m->decode_scale = Vec4{1, 1, 1, 0};
    m->sphere = Vec4{0, 0, 0, 1};
    m->box_scale = Vec4{1, 1, 1, 0};
    return m;
  }
  // Queues one record of each (kind, lighting slot) and returns its items.
  std::vector<DrawItem> lm_queue(const std::vector<std::pair<uint8_t, uint8_t>>& kinds_slots) {
    MeshDrawData* m = lm_mesh(4);
    std::vector<DrawItem> items;
    for (const auto& [kind, s] : kinds_slots) {
      LitMeshPart part = {};
      part.mesh = m;
      mat34_identity(&part.world);
      part.world.r[2].w = 20;
      part.previous_world = part.world;
      // Bits 11 and up hold vertex format 5 and bits 26 and up shader pack slot 4; the low 11 bits
      // stay zero and receive the instance's texture id, 3.
      part.words = DrawStateWords{0x130014u, 5u << 11 | 4u << 26};
      part.kind = kind;
      LitMeshInstance inst = {};
      mat34_identity(&inst.world);
      mat34_identity(&inst.previous_world);
      inst.texture_id = 3;
      // The list's tail is compared before and after, so the returned count of 1 is backed by a
      // record that was really linked.
      const DrawRecord* before = layer->lists[gfx_lit_mesh_class()->index].last;
      EXPECT_EQ(gfx_submit_lit_mesh(&part, 1, layer, 127, &inst, 1, s), 1u);
      const DrawRecord* r = layer->lists[gfx_lit_mesh_class()->index].last;
      EXPECT_NE(r, before);
      DrawItem item = {};
      item.set_record(r);
      item.key = DrawSortKey::make(127, gfx_lit_mesh_class()->index);
      items.push_back(item);
    }
    return items;
  }

};

TEST_F(LitMesh, BeginHooksRegisterTheClassOnceAndClearTheSlots) {
  EXPECT_TRUE(gfx_lit_mesh_registered());
  EXPECT_TRUE(gfx_mesh_layer_registered());
  const uint8_t index = gfx_lit_mesh_class()->index;
  EXPECT_EQ(gfx_lit_mesh_class()->slot_count, 7u);
  EXPECT_EQ(g_gfx_material_types[166], gfx_lit_mesh_type(166));
  // A mask that is not zero makes the two outcomes distinct: the hook with argument 0 leaves
  // 0xffff, the hook with 1 clears it.
  g_gfx_light_slots.enable_mask = 0xffff;
  const uint8_t count = g_gfx_draw_class_count;
  ComponentSlot slot = {};
  gfx_component_lit_mesh_light_a(&slot);
  slot.begin(&slot, 0);
  // SetUp ran the hook of type 166 alone, so 165 is still empty at this point.
  EXPECT_EQ(g_gfx_material_types[165], nullptr) << "argument 0: nothing";
  EXPECT_EQ(g_gfx_light_slots.enable_mask, 0xffff);
  slot.begin(&slot, 1);
  gfx_component_lit_mesh_faded(&slot);
  slot.begin(&slot, 1);
  EXPECT_EQ(g_gfx_material_types[165]->asset_type, 165u);
  EXPECT_EQ(g_gfx_material_types[167]->asset_type, 167u);
  EXPECT_EQ(g_gfx_light_slots.enable_mask, 0u);
  // All three types share one draw class: the two later hooks add material types but leave the
  // class count and the class index as they were.
  EXPECT_EQ(g_gfx_draw_class_count, count);
  EXPECT_EQ(gfx_lit_mesh_class()->index, index);
}

TEST_F(LitMesh, RecordsCarryTheInstanceTextureAndShareTheMeshLayerLayout) {
  const auto items = lm_queue({{2, 5}});
  const auto* r = reinterpret_cast<const LitMeshRecord*>(items[0].record());
  EXPECT_EQ(r->base.words.hi & 0x7ff, 3u);
  EXPECT_EQ(r->base.vertex_kind, 0u);
  EXPECT_EQ(r->base.palette, nullptr);
  EXPECT_EQ(r->base.header.flags, 6u) << "bit 16 of the low word";
  EXPECT_EQ(r->light_slot, 5u);
  EXPECT_EQ(r->kind, 2u);
  EXPECT_FLOAT_EQ(r->base.sphere.z, 20.0f);
  // Zero parts return before the null pointers matter.
  EXPECT_EQ(gfx_submit_lit_mesh(nullptr, 0, layer, 1, nullptr, 0, 0), 0u);
}

TEST_F(LitMesh, SlotChoiceInTheColourPass) {
  // Bits 2 and 3 are enabled, bits 3 and 4 flagged. A flagged slot adds 1, and kind 2 adds 3 when
  // its slot is enabled: kind 2 gives 3 for slot 2 (enabled), 3 + 1 = 4 for slot 3 (both) and 1
  // for slot 4 (flagged only). Kind 3 gets 6 here though its slot 3 is in both masks.
  g_gfx_light_slots.enable_mask = 1u << 2 | 1u << 3;
  g_gfx_light_slots.flag_mask = 1u << 3 | 1u << 4;
  const struct {
    uint8_t kind, light_slot;
    uint32_t slot;
  } cases[] = {
      {1, 0, 0}, {1, 3, 1}, {1, 4, 1},   // kind 1: flagged -> fog
      {2, 0, 0}, {2, 2, 3}, {2, 3, 4},   // kind 2 in the enable mask -> 3-5
      {2, 4, 1},                         // not enabled: 0-2
      {3, 3, 6}, {2, 200, 0}, {1, 16, 0},  // out of range: no mask bit
  };
  for (const auto& c : cases) {
    auto items = lm_queue({{c.kind, c.light_slot}});
    ASSERT_EQ(gfx_lit_mesh_submit(gfx_lit_mesh_class(), items.data(), 1), 1u);
    EXPECT_EQ(items[0].key.slot(), c.slot) << int(c.kind) << " " << int(c.light_slot);
    // The submission passes the light slot on in the upper half of the first class word, even for
    // 200, which has no bit in either mask.
    EXPECT_EQ(uint32_t(items[0].class_words[0]) >> 16, c.light_slot);
  }
}

TEST_F(LitMesh, OtherPassesGoToTheMeshLayer) {
  for (uint8_t mode : {1, 2, 3}) {
    g_gfx_pass_state.render_mode = mode;
    auto items = lm_queue({{1, 0}, {2, 1}, {3, 0}});
    ASSERT_EQ(gfx_lit_mesh_submit(gfx_lit_mesh_class(), items.data(), 3), 3u);
    for (const DrawItem& it : items) {
      EXPECT_EQ(it.key.class_index(), gfx_mesh_layer_class()->index);
      // Each mode has a base slot in the mesh layer, to which the vertex kind is added. These
      // records are rigid, kind 0, so the base itself comes out, whatever the lit-mesh kind.
      EXPECT_EQ(it.key.slot(), mode == 1 ? 0u : mode == 2 ? 4u : 8u);
    }
  }
}

TEST_F(LitMesh, LightConstantsUploadOnlyWhenTheSlotChanges) {
  g_gfx_light_slots.colour[1] = Vec4{1, 0.5f, 0.25f, 1};
  g_gfx_light_slots.colour[2] = Vec4{0, 1, 0, 1};
  // Lighting slots 1, 1, 2, 200: the second item reuses the upload of the first, the third uploads
  // slot 2 and the fourth uploads zeros, which makes three.
  auto items = lm_queue({{1, 1}, {1, 1}, {1, 2}, {1, 200}});
  gpu_rec_clear_log(dev());
  std::vector<std::vector<float>> uploads;
  // Slot 0 draws the four items: three uploads of pixel c20.
  EXPECT_EQ(gfx_lit_mesh_draw_routine(gfx_lit_mesh_class(), 0, items.data(), 4), 4);
  const GpuCall* calls = gpu_rec_calls(dev());
  size_t c20 = 0;
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
    if (calls[i].op == GPU_OP_SET_PS_CONSTANTS && calls[i].a[0] == 20) c20++;
  EXPECT_EQ(c20, 3u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 4u);
  const float* last = gpu_rec_ps_constant(dev(), 20);
  for (int k = 0; k < 4; k++) EXPECT_EQ(last[k], 0.0f) << "slot 200 lights with zeros";
  // Kind-3 fade entries: slot byte past the two entries gives zeros too.
  g_gfx_light_slots.fade[1][0] = Vec4{7, 7, 7, 7};
  // The two items are drawn by separate calls, so the constant can be read after each: 7 for entry
  // 1, then 0 for slot 9, which shows that the old value is overwritten and not left standing.
  auto faded = lm_queue({{3, 1}, {3, 9}});
  gpu_rec_clear_log(dev());
  EXPECT_EQ(gfx_lit_mesh_draw_routine(gfx_lit_mesh_class(), 6, faded.data(), 1), 1);
  EXPECT_EQ(gpu_rec_vs_constant(dev(), 21)[0], 7.0f);
  EXPECT_EQ(gfx_lit_mesh_draw_routine(gfx_lit_mesh_class(), 6, faded.data() + 1, 1), 1);
  EXPECT_EQ(gpu_rec_vs_constant(dev(), 21)[0], 0.0f);
}

}  // namespace
