/*
 * Checks how render targets are pooled. Acquiring returns a handle that refers to a pool entry;
 * releasing puts the entry on an idle list, where a later request with the same size, format and
 * samples finds it again. Idle entries leave either through the step at the end of a frame, once
 * they are old enough, or when a full pool needs room for a new target. Handles come from a
 * limited pool of their own. The tests look at the entries and pool counters directly and ask the
 * recording device which textures are alive.
 */
#include "render/device/render_targets.h"
#include "render/device/target_stack.h"
#include "render/textures/ref.h"
#include "../render_fixture.h"

namespace {

class RenderTargets : public RenderFixture {
 protected:
  // Two quality levels make quality 1 valid, which the 0x14 depth target below asks for.
  void configure(GpuRecordingConfig* config) override { config->adapters[0].multisample_quality_levels = 2; }
  void end_frames(int count) {
    for (int i = 0; i < count; i++) gfx_device_end_frame();
  }
};

TEST_F(RenderTargets, ATargetGivenBackIsReusedBySizeFormatAndSamples) {
  RenderTargetHandle* a = gfx_acquire_color_target(7, 64, 32, GPU_FMT_A8R8G8B8);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->caller_value, 7u);
  GpuTexture texture = a->entry->object.texture;
  GpuResourceDesc desc;
  ASSERT_EQ(gpu_texture_desc(dev(), texture, 0, &desc), GPU_OK);
  EXPECT_EQ(desc.usage, uint32_t(GPU_USAGE_RENDERTARGET));
  EXPECT_EQ(desc.levels, 1u);
  gfx_release_target(a);
  // Ten frames are well within the idle limit, so the texture is still in the pool.
  end_frames(10);
  gpu_rec_clear_log(dev());
  RenderTargetHandle* again = gfx_acquire_color_target(8, 64, 32, GPU_FMT_A8R8G8B8);
  EXPECT_EQ(again->entry->object.texture, texture);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_CREATE_TEXTURE), 0u);
  // Another format or size gets its own texture.
  RenderTargetHandle* other = gfx_acquire_color_target(9, 64, 32, GPU_FMT_A16B16G16R16F);
  EXPECT_NE(other->entry->object.texture, texture);
  gfx_release_target(again);
  gfx_release_target(other);

  // The low four bits hold the sample count and the next four the quality.
  RenderTargetHandle* d1 = gfx_acquire_depth_target(1, 128, 128, 0x14);  // 4 samples, quality 1
  ASSERT_NE(d1, nullptr);
  ASSERT_EQ(gpu_surface_desc(dev(), d1->entry->surface, &desc), GPU_OK);
  EXPECT_EQ(desc.format, GPU_FMT_D24S8);
  EXPECT_EQ(desc.multisample_type, 4u);
  EXPECT_EQ(desc.multisample_quality, 1u);
  GpuSurface surface = d1->entry->surface;
  gfx_release_target(d1);
  // 0x04 keeps the four samples but asks for quality 0, so a match needs the quality to agree as
  // well.
  RenderTargetHandle* d2 = gfx_acquire_depth_target(1, 128, 128, 0x04);
  EXPECT_NE(d2->entry->surface, surface);  // other samples: another surface
  gfx_release_target(d2);
}

TEST_F(RenderTargets, IdleTargetsGoAfterThirtyFramesOldestFirstOnePerFrame) {
  gfx_release_target(gfx_acquire_color_target(1, 16, 16, GPU_FMT_A8R8G8B8));
  end_frames(1);
  gfx_release_target(gfx_acquire_color_target(1, 32, 32, GPU_FMT_A8R8G8B8));
  EXPECT_EQ(g_gfx_color_targets.idle_count, 2u);
  end_frames(30);  // the first has gone unused for 30 frames: kept
  EXPECT_EQ(g_gfx_color_targets.idle_count, 2u);
  end_frames(1);
  // The first target goes at the 32nd frame end after its release. The second was released one
  // frame end later, so it outlives this one and goes at the next.
  EXPECT_EQ(g_gfx_color_targets.idle_count, 1u);
  EXPECT_EQ(g_gfx_color_targets.idle.next->width, 32u);
  end_frames(1);
  EXPECT_EQ(g_gfx_color_targets.idle_count, 0u);
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u);
}

TEST_F(RenderTargets, AFullPoolGivesUpItsLeastRecentlyUsedIdleTarget) {
  for (uint32_t i = 0; i < kColorTargetPoolSize; i++) {
    // Each width is new, so nothing is reused and every round takes another place in the pool.
    gfx_release_target(gfx_acquire_color_target(0, 8 + i, 8, GPU_FMT_A8R8G8B8));
    // Counting the frame by hand gives each entry a different age, while gfx_device_end_frame
    // would start dropping the oldest before the pool is full.
    g_gfx_color_targets.frame++;  // a frame passes without the eviction step
  }
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), kColorTargetPoolSize);
  GpuTexture oldest = {};
  // The idle list is a ring through its own head, so the walk ends on returning there. Width 8 was
  // made first and is the oldest.
  for (TargetEntry* e = g_gfx_color_targets.idle.next; e != &g_gfx_color_targets.idle; e = e->next)
    if (e->width == 8) oldest = e->object.texture;
  RenderTargetHandle* h = gfx_acquire_color_target(0, 500, 8, GPU_FMT_A8R8G8B8);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(gpu_rec_alive(dev(), oldest.id));
  // One texture destroyed and one created leave the total unchanged.
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), kColorTargetPoolSize);
  gfx_release_target(h);
}

TEST_F(RenderTargets, HandlesRunOutAndReleasesAreSafe) {
  std::vector<RenderTargetHandle*> held;
  for (uint32_t i = 0; i < kTargetHandlePoolSize; i++) held.push_back(gfx_acquire_color_target(i, 16, 16, GPU_FMT_A8R8G8B8));
  // All handles are held, so the request fails with null instead of taking one in use.
  EXPECT_EQ(gfx_acquire_color_target(99, 16, 16, GPU_FMT_A8R8G8B8), nullptr);
  // A target that is given back leaves the applied binding.
  TargetBinding& applied = g_gfx_targets.entries[0];
  applied.color[1] = held[0];
  // A colour handle will do as depth here, because only the pointer is compared after the release.
  applied.depth = held[1];
  gfx_release_target(held[0]);
  gfx_release_target(held[1]);
  EXPECT_NE(applied.color[1], held[0]);
  EXPECT_NE(applied.depth, held[1]);
  // Clears the handles placed by hand so that later steps start from an empty binding.
  applied = TargetBinding{};
  uint16_t idle = g_gfx_color_targets.idle_count;
  gfx_release_target(held[0]);  // a second release changes nothing
  // An entry put on the idle list twice would raise this count.
  EXPECT_EQ(g_gfx_color_targets.idle_count, idle);

  // Releasing through a slot unbinds the target's texture first.
  RenderTargetHandle* slot = held[2];
  gfx_bind_texture(&slot->entry->object, 4);
  EXPECT_TRUE(gpu_rec_texture(dev(), 4));
  gfx_release_target_slot(&slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(gpu_rec_texture(dev(), 4));
  // Starts at 3 because the first two were released directly and held[2] through its copy in slot;
  // only slot became null, and held[2] still has the old pointer.
  for (size_t i = 3; i < held.size(); i++) gfx_release_target(held[i]);
}

TEST_F(RenderTargets, ATargetIsSampledAsAPointFilteredWrappedTexture) {
  RenderTargetHandle* h = gfx_acquire_color_target(0, 40, 30, GPU_FMT_A8R8G8B8);
  TextureRef ref;
  gfx_target_sampler(h, &ref);
  // A target has no place in the texture table, so the reference points straight at the entry's
  // object.
  EXPECT_EQ(ref.table_index, kTexNoIndex);
  EXPECT_EQ(ref.object, &h->entry->object);
  EXPECT_EQ(ref.width, 40);
  EXPECT_EQ(ref.height, 30);
  EXPECT_EQ(ref.type(), TEX_REF_2D);
  EXPECT_EQ(ref.levels(), 1u);
  EXPECT_EQ(ref.sampler.lod_bias, 0);
  // The sampler settings are packed into one word, and SamplerWord reads the fields back out.
  SamplerWord w{ref.sampler.word};
  EXPECT_EQ(w.address_u(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(w.address_v(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(w.min_filter(), uint32_t(GPU_TEXF_POINT));
  EXPECT_EQ(w.mag_filter(), uint32_t(GPU_TEXF_POINT));
  // The target has a single level, so there is nothing to filter between.
  EXPECT_EQ(w.mip_filter(), uint32_t(GPU_TEXF_NONE));
  EXPECT_EQ(w.max_anisotropy(), 1u);
  gfx_release_target(h);
}

}  // namespace
