// The timed tone's tube on the gl device, compared with a golden image: the
// four layers drawn from the tone buffers at the ship's lane, at the tone's
// start (no emitter yet) and half a beat past a beat (no beat flash), faded
// to 0.75. The tube's texture is the fixture's soft disc. Fixed time and
// camera.
#include <vector>

#include "data_tables/play/tone_layers.h"
#include "play/play_gl_fixture.h"
#include "playfield_layout.h"
#include "play/draw/flash_commands.h"
#include "play/draw/layout.h"
#include "play/song/play.h"
#include "play/song/timed_tone.h"
#include "play/song/tone_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/commands.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"

namespace {

class ToneTubeGlGolden : public PlayGlGolden {
 protected:
  void SetUp() override {
    if (!start_pack()) return;
    bind_disc({kToneTubeTexture});
    gfx_create_buffer_pools();
    ASSERT_TRUE(play_fill_level_buffers());
    begin_playfield(2.5f, -24.0f);
  }
  void TearDown() override {
    if (dev) play_release_level_buffers();
    PlayGlGolden::TearDown();
  }
};

TEST_F(ToneTubeGlGolden, FourLayersAtTheShip) {
  if (!dev) return;
  TimedTone tone = {};
  tone.start = 34.0f;
  tone.end = 96.0f;
  tone.fade = 0.75f;
  tone.seed = 12345u;
  play_draw_timed_tone(&tone, 0, 2.0f, 34.0f, 4.0f, 8.0f);
  std::vector<DrawItem> items;
  for (const DrawRecord* r = g_gfx_layers[kFlashSpriteLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    items.push_back(item);
  }
  ASSERT_EQ(items.size(), size_t(kToneLayers)) << "the four layers only";
  gfx_draw_function_commands(nullptr, 0, items.data(), uint32_t(items.size()));
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "play_tone_tube");
  expect_clean();
}

// Each layer carries its row's colour x the fade, drawn in order from the
// tone's seed; nothing is pushed without the tone buffers.
TEST(ToneTube, FourLayersInTheirOrderWithTheirColours) {
  std::vector<uint8_t> region(1u << 16);
  std::vector<DrawLayer> layers(kDrawLayers);
  const FrameRegions saved = g_gfx_frame_regions;
  DrawLayer* saved_layers = g_gfx_layers;
  const ToneBuffers saved_buffers = g_tone_buffers;
  g_gfx_layers = layers.data();
  g_gfx_frame_regions.draw_records_base = region.data();
  g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
  const Mat34 world = play_tone_tube_matrix(Vec4{1, 2, 0, 1}, 3.0f, Vec4{1, 2, -20, 1});
  g_tone_buffers = ToneBuffers{};
  EXPECT_EQ(play_push_tone_tube(world, 7u, 0.5f, 1.5f), 0);
  GpuBuffer fake[2] = {};
  g_tone_buffers = ToneBuffers{&fake[0], &fake[1]};
  ASSERT_EQ(play_push_tone_tube(world, 7u, 0.5f, 1.5f), int32_t(kToneLayers));
  uint32_t seed = 7u;
  uint32_t k = 0;
  for (const DrawRecord* r = layers[kFlashSpriteLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next, ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, kToneLayers);
    const auto* f = reinterpret_cast<const FunctionCommandRecord*>(r);
    EXPECT_EQ(f->words.hi, play_tone_tube_style_word());
    const ToneLayerDraw want = play_tone_layer_draw(kToneLayerRows[k], &seed, 0.5f);
    const float* colour = reinterpret_cast<const float*>(static_cast<const uint8_t*>(f->user_data) + sizeof(Mat34));
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(colour[c], want.colour[c]);
    // Each layer scrolls by its own rates from its own offsets over the
    // tone's seconds.
    const float* scroll = colour + 4;
    EXPECT_FLOAT_EQ(scroll[0], want.rate_u);
    EXPECT_FLOAT_EQ(scroll[1], want.rate_v);
    EXPECT_FLOAT_EQ(scroll[2], want.offset_u);
    EXPECT_FLOAT_EQ(scroll[3], want.offset_v);
    EXPECT_FLOAT_EQ(scroll[4], 1.5f);
  }
  EXPECT_EQ(k, kToneLayers);
  // The tube's depth axis points from its origin at the camera.
  EXPECT_FLOAT_EQ(world.r[2].z, -kToneTubeDepth * 3.0f);
  EXPECT_FLOAT_EQ(world.r[0].w, 1.0f);
  g_tone_buffers = saved_buffers;
  g_gfx_frame_regions = saved;
  g_gfx_layers = saved_layers;
}

}  // namespace
