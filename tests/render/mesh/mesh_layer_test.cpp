// The mesh draw layer: registration, queued records, keys and slots, the
// material layers, and the nine routines read through the recording device.
#include "render/mesh/layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/mat44.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "../mesh_fixture.h"

namespace {

constexpr uint32_t kMlFormat = 5;  // built-in screen format, 20-byte vertices

struct MeshLayer : MeshFixture {
  void SetUp() override {
    MeshFixture::SetUp();
    // In mode 1 rigid and skinned items both find a slot and the colour write state is left alone;
    // tests of other modes set their own.
    g_gfx_pass_state.render_mode = 1;
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    MeshFixture::TearDown();
  }
  // A rigid triangle-list mesh of 6 vertices (and 6 indices when indexed).
  MeshDrawData* mesh(uint16_t id, bool indexed = false, uint8_t format = kMlFormat) {
    MeshDrawData* m = make_mesh(id, indexed, format);
    // Scale 2 and an x offset of 1 differ from the identity, so a transform that leaves out the
    // decode gives other numbers than the tests expect.
    m->decode_scale = Vec4{2, 2, 2, 0};
    m->decode_offset = Vec4{1, 0, 0, 0};
    m->sphere = Vec4{0, 0, 1, 3};
    m->box_offset = Vec4{0, 0, 1, 0};
    m->box_scale = Vec4{1, 2, 3, 0};
    return m;
  }
  MeshPart part(float x_value, float scale = 1) {
    MeshPart p = {};
    mat34_identity(&p.world);
    // Only the x axis is stretched, which makes it the longest axis whenever scale is above 1.
    p.world.r[0].x = scale;
    p.world.r[0].w = x_value;
    p.world.r[2].w = 20;
    p.previous_world = p.world;
    p.material_word0 = 0xfff4;  // primitive type 4 in the low bits
    // All bits set, to show which ones get through: bits 11 to 25 reach words.hi (0x03fff800), the
    // low 11 are cleared, and bits 26 and up hold the pack slot instead.
    p.material_word1 = 0xffffffffu;
    return p;
  }
  std::vector<DrawItem> items_of(const DrawRecordList& list) {
    std::vector<DrawItem> out;
    for (DrawRecord* r = list.first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      item.key = DrawSortKey::make(9, gfx_mesh_layer_class()->index, 3);
      out.push_back(item);
    }
    return out;
  }
  // Returns copies of the logged calls, so they stay valid when the next draw() clears the log.
  std::vector<GpuCall> calls_of(GpuOp op) {
    std::vector<GpuCall> out;
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      if (gpu_rec_calls(dev())[i].op == op) out.push_back(gpu_rec_calls(dev())[i]);
    return out;
  }
  // Builds a record by hand, not through the queue, so that a test can choose the vertex kind, the
  // material flags and the low word itself. The memory is zeroed first, which leaves the palette
  // null unless the test sets one.
  MeshLayerRecord* record(MeshDrawData* mesh_draw_data, uint32_t kind = 0, uint16_t flags = 0, uint32_t lo = 0x130014u) {
    auto* r = static_cast<MeshLayerRecord*>(arena_alloc(sizeof(MeshLayerRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->header.flags = 6;
    r->vertex_kind = kind;
    r->material_flags = flags;
    mat34_identity(&r->world);
    r->world.r[2].w = 20;
    r->previous_world = r->world;
    // The previous position is 1 off in x, so a routine that uploads the current transform in its
    // place is noticed.
    r->previous_world.r[0].w = 1;
    r->words = DrawStateWords{lo, kMlFormat << 11 | kMeshPackSlot << 26};
    r->mesh = mesh_draw_data;
    return r;
  }
  // Calls the draw routine directly: no submission runs, the keys stay empty and the slot is the
  // one given here. The log is cleared first, so the counts a test reads belong to this draw
  // alone.
  int draw(uint32_t slot, std::vector<MeshLayerRecord*> records) {
    std::vector<DrawItem> items;
    for (auto* r : records) {
      DrawItem item = {};
      item.set_record(&r->header);
      items.push_back(item);
    }
    gpu_rec_clear_log(dev());
    return gfx_mesh_layer_draw_routine(gfx_mesh_layer_class(), slot, items.data(), uint32_t(items.size()));
  }

};

TEST_F(MeshLayer, RegistersOnceWithTheMeshPack) {
  EXPECT_FALSE(gfx_mesh_layer_registered());
  // 255 is the index of a class that has not been registered.
  EXPECT_EQ(gfx_mesh_layer_class()->index, 255u);
  gfx_register_mesh_layer();
  const uint8_t index = gfx_mesh_layer_class()->index;
  EXPECT_LT(index, kDrawClassCapacity);
  EXPECT_EQ(g_gfx_draw_class_count, index + 1);
  // A second registration and the setup call must both leave the class alone; another entry would
  // change the index and the count.
  gfx_register_mesh_layer();
  gfx_setup_mesh_layer();
  EXPECT_EQ(gfx_mesh_layer_class()->index, index);
  EXPECT_EQ(g_gfx_draw_class_count, index + 1) << "one registration";
  const ShaderPackRecord* pack = gfx_shader_pack(kMeshPackSlot);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->pair_count, kMeshPackIds);
  EXPECT_EQ(pack->key_field_count, kMeshPackKeyFields);
  EXPECT_EQ(gfx_mesh_layer_class()->slot_count, 9u);
  EXPECT_EQ(gfx_register_mesh_shader_pack(), 255u) << "slot already taken";
}

TEST_F(MeshLayer, QueuedPartsBecomeOneBatchOfRecords) {
  gfx_register_mesh_layer();
  const DrawRecordList& list = layer->lists[gfx_mesh_layer_class()->index];
  // No parts is a valid call even with null arrays: it returns 0 and leaves the list as it was.
  EXPECT_EQ(gfx_queue_mesh_layer_records(0, nullptr, nullptr, layer, 5), 0u);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.first, nullptr) << "an empty batch links nothing";
  MeshDrawData* m = mesh(7);
  const MeshPart parts[2] = {part(0), part(5, 2)};
  const MeshDrawData* meshes[2] = {m, m};
  ASSERT_EQ(gfx_queue_mesh_layer_records(2, parts, meshes, layer, 5), 2u);
  // A second batch goes behind the first one: the list then counts 3 and its last record is the
  // one after b.
  ASSERT_EQ(gfx_queue_mesh_layer_records(1, parts, meshes, layer, 6), 1u);
  EXPECT_EQ(list.count, 3u);
  const auto* a = reinterpret_cast<const MeshLayerRecord*>(list.first);
  const auto* b = reinterpret_cast<const MeshLayerRecord*>(a->header.next);
  ASSERT_TRUE(b && b->header.next);
  EXPECT_EQ(b->header.next->next, nullptr);
  EXPECT_EQ(list.last, b->header.next);
  EXPECT_EQ(a->header.flags, 6u);
  EXPECT_EQ(a->header.order, 5u);
  EXPECT_EQ(a->header.depth, 16u);
  EXPECT_EQ(a->words.lo, 0x130014u);
  EXPECT_EQ(a->words.hi, 0x03fff800u | 4u << 26);
  EXPECT_EQ(a->vertex_kind, 0u);
  EXPECT_EQ(a->palette, nullptr);
  // Sphere: centre through the world, radius times the longest axis.
  EXPECT_FLOAT_EQ(b->sphere.x, 5.0f);
  EXPECT_FLOAT_EQ(b->sphere.z, 21.0f);
  EXPECT_FLOAT_EQ(b->sphere.w, 6.0f);
  // Box: world x (box half extents, box centre).
  EXPECT_FLOAT_EQ(b->box.r[0].x, 2.0f);
  EXPECT_FLOAT_EQ(b->box.r[1].y, 2.0f);
  EXPECT_FLOAT_EQ(b->box.r[2].w, 21.0f);
}

TEST_F(MeshLayer, SlotsPerRenderModeAndSkinnedItemsWithoutASlotAreDropped) {
  gfx_register_mesh_layer();
  MeshDrawData* m = mesh(3);
  MeshLayerRecord* rigid = record(m, 0);
  MeshLayerRecord* skinned = record(m, 2);
  // A slot is the mode's base plus the vertex kind. Base 0 gives 0 and 2, so both items stay; base
  // 8 is the last of nine slots, so kind 2 would need slot 10 and its item is dropped.
  const struct {
    uint8_t mode;
    uint32_t kept, first_slot;
  } cases[] = {{1, 2, 0}, {0, 1, 8}, {2, 1, 8}, {3, 1, 8}};
  for (const auto& c : cases) {
    g_gfx_pass_state.render_mode = c.mode;
    DrawItem items[2] = {};
    items[0].set_record(&rigid->header);
    items[1].set_record(&skinned->header);
    for (auto& it : items) it.key = DrawSortKey::make(9, gfx_mesh_layer_class()->index, 3);
    // A stale value, to show that the submission clears the word.
    items[0].class_words[0] = 77;
    ASSERT_EQ(gfx_mesh_layer_submit(gfx_mesh_layer_class(), items, 2), c.kept) << int(c.mode);
    EXPECT_EQ(items[0].key.slot(), c.first_slot);
    EXPECT_EQ(items[0].key.order(), 9u);
    EXPECT_EQ(items[0].key.pass(), 3u);
    EXPECT_EQ(items[0].class_words[0], 0);
    // Vertex format, then mesh id 3, then six bits of the low word: ((5 << 12 | 3) << 6) | 38 =
    // 1310950, so items of one format and mesh sort next to each other.
    EXPECT_EQ(items[0].secondary, ((kMlFormat << 12 | 3u) << 6) | (0x130014u >> 15 & 0x3f));
    if (c.kept == 2) {
      EXPECT_EQ(items[1].key.slot(), 2u);
    }
  }
}

TEST_F(MeshLayer, OtherClassesAreRekeyedToTheLayer) {
  gfx_register_mesh_layer();
  MeshDrawData* m = mesh(1);
  MeshLayerRecord* records[3] = {record(m, 0), record(m, 3), record(m, 1)};
  auto fresh = [&](DrawItem* items) {
    for (int i = 0; i < 3; i++) {
      items[i] = DrawItem{};
      items[i].set_record(&records[i]->header);
      // Keys as another class would leave them: order 4, class 100, pass 7, slot 3 and the top bit
      // set. Rekeying keeps order and pass, replaces class and slot and clears the top bit.
      items[i].key.bits = 0x80000000u | DrawSortKey::make(4, 100, 7, 3).bits;
    }
  };
  DrawItem items[3];
  fresh(items);
  // Base 4 plus kind 3 gives slot 7. The return value is the end of the kept items, here all
  // three.
  EXPECT_EQ(gfx_fill_mesh_layer_keys(items, 3, 4), items + 3);
  EXPECT_EQ(items[1].key.slot(), 7u);
  EXPECT_EQ(items[1].key.class_index(), gfx_mesh_layer_class()->index);
  EXPECT_EQ(items[1].key.pass(), 7u);
  EXPECT_EQ(items[1].key.order(), 4u);
  EXPECT_EQ(items[1].key.bits >> 31, 0u);
  // Base 8 serves only rigid records: the skinned ones are dropped.
  fresh(items);
  // Kept items are moved to the front, and the caller must use the returned end as the new count;
  // what lies behind it is no longer valid.
  ASSERT_EQ(gfx_fill_mesh_layer_keys(items, 3, 8), items + 1);
  EXPECT_EQ(items[0].key.slot(), 8u);
  fresh(items);
  // This one gives each item the same slot whatever its vertex kind, so nothing is dropped. Slot 9
  // lies past the nine routines, and there no item is kept.
  ASSERT_EQ(gfx_set_mesh_layer_slot(items, 3, 5), items + 3);
  for (const DrawItem& it : items) EXPECT_EQ(it.key.slot(), 5u);
  fresh(items);
  EXPECT_EQ(gfx_set_mesh_layer_slot(items, 3, 9), items);
}

TEST_F(MeshLayer, MaterialLayers) {
  const struct {
    uint32_t kind, blend, layer;
  } cases[] = {{0, 1, 4},  {0, 17, 4},  {0, 5, 4},  {1, 1, 24}, {1, 24, 7}, {1, 5, 7},  {2, 17, 25},
               {3, 1, 24}, {3, 17, 9},  {3, 5, 8},  {4, 1, 1},  {4, 24, 20}, {4, 5, 20}};
  for (const auto& c : cases) {
    uint32_t layer_out = 0, high = 0;
    // The blend sits in the bits from 4 up, with other bits set around it: blend 17 gives 0xc011f.
    // The second word loses its low four bits, 0x1230 >> 4 = 0x123.
    ASSERT_TRUE(gfx_pass_for_material(c.blend << 4 | 0xc000f, 0x1230, c.kind, &layer_out, &high));
    EXPECT_EQ(layer_out, c.layer) << c.kind << " " << c.blend;
    EXPECT_EQ(high, 0x123u);
  }
  uint32_t l = 99, h = 99;
  for (uint32_t kind : {5u, 255u}) EXPECT_FALSE(gfx_pass_for_material(0x10, 0, kind, &l, &h)) << kind;
}

TEST_F(MeshLayer, ARunOfOneMeshBindsOnceAndDrawsEachItem) {
  gfx_register_mesh_layer();
  MeshDrawData* m = mesh(1, true);
  // Three records with the same mesh form one run: buffers and shader are bound for the first
  // item, and the others add only their draw call.
  EXPECT_EQ(draw(0, {record(m), record(m), record(m)}), 3);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_STREAM_SOURCE), 1u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_INDICES), 1u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_VERTEX_SHADER), 1u);
  const auto draws = calls_of(GPU_OP_DRAW_INDEXED);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].a[3], 6u) << "vertex count from the stream";
  // Slot 0: decode folded into the world, far distance in c224.
  Mat34 folded;
  mat34_identity(&folded);
  // The decode scale lands on the diagonal and the decode offset of 1 goes through the world,
  // which has no x move of its own, so x is 1 and z stays 20.
  folded.r[0] = Vec4{2, 0, 0, 1};
  folded.r[1] = Vec4{0, 2, 0, 0};
  folded.r[2] = Vec4{0, 0, 2, 20};
  Mat44 wvp;
  mat44_mul_mat34(view.view_projection, folded, &wvp);
  EXPECT_EQ(std::memcmp(gpu_rec_vs_constant(dev(), 0), &wvp, sizeof wvp), 0);
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 224)[0], 1.0f / 1001.0f);
}

TEST_F(MeshLayer, ColourWritesOffInModeZeroExceptTheMaskSlot) {
  gfx_register_mesh_layer();
  MeshDrawData* m = mesh(1);
  g_gfx_pass_state.render_mode = 0;
  for (uint32_t slot : {0u, 4u, 8u}) {
    draw(slot, {record(m)});
    const auto writes = calls_of(GPU_OP_SET_RENDER_STATE);
    std::vector<uint32_t> colour;
    for (const auto& c : writes)
      if (c.a[0] == GPU_RS_COLORWRITEENABLE) colour.push_back(c.a[1]);
    if (slot == 8) {
      EXPECT_TRUE(colour.empty());
    } else {
      // Writes go off before the draws and on again after them, so the device is left at 0xf for
      // whatever draws next.
      ASSERT_EQ(colour.size(), 2u) << slot;
      EXPECT_EQ(colour[0], 0u);
      EXPECT_EQ(colour[1], 0xfu);
    }
    EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_COLORWRITEENABLE), 0xfu);
  }
  g_gfx_pass_state.render_mode = 1;
  draw(0, {record(m)});
  for (const auto& c : calls_of(GPU_OP_SET_RENDER_STATE)) EXPECT_NE(c.a[0], uint32_t(GPU_RS_COLORWRITEENABLE));
}

TEST_F(MeshLayer, ShadowSlotsTakeTheCullModeFromTheMaterialFlags) {
  gfx_register_mesh_layer();
  MeshDrawData* m = mesh(1);
  g_gfx_shadow_depth_params = Vec4{0.5f, 2, 0, 1};
  const struct {
    uint16_t flags;
    uint32_t cull;
  } cases[] = {{0, GPU_CULL_CW}, {1, GPU_CULL_CW}, {2, GPU_CULL_CCW}, {3, GPU_CULL_NONE}};
  // The two low flag bits choose the mode: 0 and 1 cull clockwise, 2 counter-clockwise, 3 not at
  // all. Slots 4 and 6 take vertex kinds 0 and 2, so the rule is checked for rigid and skinned
  // records alike.
  for (const auto& c : cases) {
    for (uint32_t slot : {4u, 6u}) {
      std::vector<uint32_t> culls;
      // Watch the cull state as the record draws.
      draw(slot, {record(m, slot - 4, c.flags)});
      uint32_t last = 0xffffffffu;
      const auto calls = gpu_rec_calls(dev());
      for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
        if (calls[i].op == GPU_OP_SET_RENDER_STATE && calls[i].a[0] == GPU_RS_CULLMODE) last = calls[i].a[1];
        if (calls[i].op == GPU_OP_DRAW) culls.push_back(last);
      }
      ASSERT_EQ(culls.size(), 1u) << slot;
      // A state that already holds is not written again, so the log may show no cull write before
      // the draw. That is accepted for clockwise only; the other modes must have been set.
      if (!(c.cull == GPU_CULL_CW && culls[0] == 0xffffffffu)) {
        EXPECT_EQ(culls[0], c.cull) << c.flags << " " << slot;
      }
      EXPECT_EQ(gpu_rec_ps_constant(dev(), 0)[1], 2.0f);
    }
  }
  g_gfx_shadow_depth_params = Vec4{};
}

TEST_F(MeshLayer, TheMaskSlotGetsThePreviousTransform) {
  gfx_register_mesh_layer();
  MeshDrawData* m = mesh(1);
  MeshLayerRecord* r = record(m);
  draw(8, {r});
  Mat44 previous;
  Mat34 folded = r->previous_world;
  // World x is 1 and the decode offset adds 1, which makes 2. The product uses the reference
  // view's matrix, not the one of the current view.
  folded.r[0] = Vec4{2, 0, 0, 2};  // moved by 1, decode offset 1 through the world
  folded.r[1].y = folded.r[2].z = 2;
  mat44_mul_mat34(view.ref_view_projection, folded, &previous);
  EXPECT_EQ(std::memcmp(gpu_rec_vs_constant(dev(), 7), &previous, sizeof previous), 0);
}

TEST_F(MeshLayer, BadBoneCountsAndFormatsSkipTheItem) {
  gfx_register_mesh_layer();
  MeshDrawData* m = mesh(1);
  // Rows for 65 bones, three each, so that a count of 65 is refused for its size alone while real
  // memory stands behind it.
  std::vector<Vec4> rows(3 * 65, Vec4{1, 2, 3, 4});
  const struct {
    int32_t bones;
    // The limit is 64 bones: from c32 on they take 3 x 64 = 192 registers and end at c223, right
    // below c224, which holds the far distance. Negative and huge counts must be refused before
    // the rows are read.
    int drawn;
  } cases[] = {{0, 1}, {1, 1}, {64, 1}, {65, 0}, {-1, 0}, {0x7fffffff, 0}};
  for (const auto& c : cases) {
    BonePalette palette{rows.data(), c.bones};
    MeshLayerRecord* r = record(m, 1);
    r->palette = &palette;
    EXPECT_EQ(draw(1, {r}), c.drawn) << c.bones;
    if (c.drawn && c.bones) {
      const auto consts = calls_of(GPU_OP_SET_VS_CONSTANTS);
      bool found = false;
      for (const auto& k : consts) found |= k.a[0] == 32 && k.a[1] == uint32_t(3 * c.bones);
      EXPECT_TRUE(found) << c.bones;
    }
  }
  MeshDrawData* bad = mesh(2, false, 127);
  // The bad item comes first, so the good one behind it proves that the routine goes on to the
  // next item.
  EXPECT_EQ(draw(0, {record(bad), record(m)}), 1) << "an unknown vertex format skips only its item";
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 1u);
}

}  // namespace
