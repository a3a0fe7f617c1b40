// The two hit-marker lists on the gl device, compared with a golden image:
// a row of plain markers at five ages (growing and fading as they age) and
// a row of tagged ones in three hues gaining colour. Drawn through the
// instance-batch class with the general pack's additive sprite pair and the
// fixture's soft disc. Fixed ages and camera.
#include <vector>

#include "fx/particle_gl_fixture.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "stage/marker_batches.h"

namespace {

constexpr uint32_t kMarkerTestTexture = 216;

class MarkerBatchesGlGolden : public ParticleGlFixture {
 protected:
  void SetUp() override {
    ParticleGlFixture::SetUp();
    if (!dev) return;
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    tex_set_slot_key(kMarkerTestTexture, &ref, 0);
    bound_ids.push_back(kMarkerTestTexture);
    gfx_create_instance_heap(kBatchRegionBytes);
    gfx_reset_view_stack(&view);
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    gfx_build_view(&view);
  }
  void TearDown() override {
    if (dev) {
      gfx_reset_instance_batches();
      gfx_release_vertex_formats();
    }
    ParticleGlFixture::TearDown();
  }
  void draw(MarkerList* list) {
    DrawItem item = {};
    item.set_record(&list->batch.records[0].header);
    gfx_batch_draw(nullptr, 0, &item, 1);
  }
};

TEST_F(MarkerBatchesGlGolden, PlainAndTaggedMarkersAtTheirAges) {
  if (!dev) return;
  const DrawStateWords words = {0x24114, kMarkerTestTexture | 16u << 11 | 7u << 18 | uint32_t(kProShadePackSlot) << 26};
  const BatchRecordParams params[2] = {{words, 0, {}}, {words, 0, {}}};
  auto* record = static_cast<MarkerBatches*>(arena_alloc(sizeof(MarkerBatches), 16));
  stage_init_marker_batches(record, params);
  MarkerList* plain = &record->plain;
  MarkerList* tagged = &record->tagged;
  plain->origin[2] = tagged->origin[2] = 10.0f;
  plain->half_size = tagged->half_size = 0.8f;
  plain->colour = 0xffc040u;
  tagged->tag_hues[0] = 0;
  tagged->tag_hues[1] = 120;
  tagged->tag_hues[2] = 240;
  for (int i = 0; i < 5; ++i) {
    stage_add_draw_instance(plain, Vec4{-4.0f + 2.0f * float(i), 2.5f, 10.0f, 1.0f});
    stage_add_draw_instance_tagged(tagged, Vec4{-4.0f + 2.0f * float(i), -2.5f, 10.0f, 1.0f}, uint8_t(i % 3));
  }
  // Ages 0, 0.2 ... 0.8 of their lives, the leftmost youngest.
  for (MarkerList* list : {plain, tagged}) {
    InstanceBatch& b = list->batch;
    const uint32_t size = b.type->element_size;
    int i = 0;
    for (BatchBlock* k = b.blocks.next; k != &b.blocks; k = k->next)
      for (uint32_t at = k->start; at < k->used; at += size) *reinterpret_cast<float*>(k->address + at) = 1.0f - 0.2f * float(i++);
  }
  draw(plain);
  draw(tagged);
  stage_free_marker_batches(record);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "stage_marker_batches");
  expect_clean();
}

}  // namespace
