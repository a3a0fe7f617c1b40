// The loading slideshow on the gl device at four moments of its show (the
// burn coming in, both pictures, the fade out, the fold), compared with
// golden images: two small pictures of their own stand in for the show's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "frontend/pages/viewer.h"
#include "render/draw/layer_passes.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "ui/draw/items.h"
#include "ui/text_gl_fixture.h"

namespace viewer_gl_test {

constexpr uint32_t kWidth = 320, kHeight = 180;
constexpr uint32_t kPictureWidth = 64, kPictureHeight = 36;

class GlSlideshow : public TextGlFixture {
 protected:
  void SetUp() override {
    start(kWidth, kHeight, 1 << 20);
    if (!dev_) return;
    tex_make_default_texture();
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    rand_seed_taus88(0x0822, &g_rand_state);
    // The scene: a warm gradient with a bright disc; the glow: dark with a
    // pale band, drawn over it additively.
    for (int p = 0; p < 2; ++p) {
      std::vector<uint32_t> pixels(kPictureWidth * kPictureHeight);
      for (uint32_t y = 0; y < kPictureHeight; ++y)
        for (uint32_t x = 0; x < kPictureWidth; ++x) {
          const int dx = int(x) - 40, dy = int(y) - 18;
          const bool disc = dx * dx + dy * dy < 100;
          const uint8_t scene[4] = {uint8_t(disc ? 0xF0 : 0x30 + x * 2), uint8_t(disc ? 0xE0 : 0x20 + y * 3),
                                    uint8_t(0x80 - y), 0xFF};
          const uint8_t glow[4] = {uint8_t(y > 14 && y < 22 ? 0x90 : 0x08), uint8_t(y > 14 && y < 22 ? 0xA0 : 0x08),
                                   uint8_t(y > 14 && y < 22 ? 0xC0 : 0x10), 0xFF};
          std::memcpy(&pixels[size_t(y) * kPictureWidth + x], p == 0 ? scene : glow, 4);
        }
      resources_[p] = tex_create_from_pixels({kPictureWidth, kPictureHeight, 1, kPictureWidth * 4, GPU_FMT_A8R8G8B8},
                                             pixels.data());
      ASSERT_NE(resources_[p], nullptr);
      refs_[p] = TextureRef{};
      refs_[p].spare = 0xffff;
      refs_[p].table_index = kTexNoIndex;
      refs_[p].object = &resources_[p]->object;
      refs_[p].width = kPictureWidth;
      refs_[p].height = kPictureHeight;
      refs_[p].depth = 1;
      tex_set_slot_key(kFeSlideshowPages[p].texture, &refs_[p], 0);
    }
    fe_viewer_reset();
  }
  void TearDown() override {
    if (!dev_) return;
    fe_viewer_reset();
    // The pictures' slots point at this test's textures: a later test finds
    // them empty again.
    for (int p = 0; p < 2; ++p) tex_clear_slot_key(kFeSlideshowPages[p].texture);
    for (uint32_t i = 0; i < kFeGalleryPageCount; ++i) tex_clear_slot_key(kFeGalleryPages[i].texture);
    gfx_unbind_all_textures();
    g_gfx_layers = saved_layers_;
    stop();
  }
  // The show at `seconds`: every picture shown so far, then one frame drawn.
  GlImage at(float seconds) {
    for (uint32_t t = 0; t < g_viewer.triple_count; ++t) g_viewer.triples[t].shown = 1;
    g_viewer.clock = seconds;
    return drawn(kFeSlideshowContent.draw_layer);
  }
  // The viewer's items of one frame on the device.
  GlImage drawn(uint32_t layer) {
    fe_draw_viewer();
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    gfx_push_translucent_state();
    ui_draw_layer_items(layer);
    gfx_pop_state();
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    g_gfx_frame_regions.draw_records = {g_gfx_frame_regions.draw_records_base,
                                        g_gfx_frame_regions.draw_records_base + (1 << 20)};
    return read_back();
  }
  TextureResource* resources_[2] = {};
  TextureRef refs_[2] = {};
  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
};

TEST_F(GlSlideshow, TheShowAtFourMoments) {
  if (!dev_) return;
  fe_viewer_open_slideshow();
  fe_update_viewer();
  ASSERT_EQ(g_viewer.current, &kFeSlideshowContent);
  ASSERT_FLOAT_EQ(g_viewer.length, 3.5f);
  const struct {
    float seconds;
    const char* name;
  } moments[] = {{0.5f, "burn"}, {1.3f, "both"}, {2.6f, "fade"}, {3.2f, "fold"}};
  for (const auto& m : moments)
    gl_expect_golden(at(m.seconds), std::string("fe_slideshow_") + m.name + "_" + std::to_string(kWidth) + "x" +
                                        std::to_string(kHeight));
}

// The gallery's pictures, smaller than the screen (the upscaled look): a
// plain page sliding away over the next, and a fold-out page folding away.
TEST_F(GlSlideshow, GalleryTurnsSlideAndFold) {
  if (!dev_) return;
  static TextureRef pages[kFeGalleryPageCount];
  for (uint32_t i = 0; i < kFeGalleryPageCount; ++i) {
    pages[i] = refs_[i % 2];
    pages[i].table_index = kTexNoIndex;
    tex_set_slot_key(kFeGalleryPages[i].texture, &pages[i], 0);
  }
  g_frame_state.dt = 1.0f / 60.0f;
  fe_viewer_open_gallery(9, 9, 0);
  const auto settle = [] {
    for (int i = 0; i < 120; ++i) fe_update_viewer();
  };
  settle();
  // Page 0 is plain: it slides; page 2 folds out.
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, false), 1);
  for (int i = 0; i < 15; ++i) fe_update_viewer();
  gl_expect_golden(drawn(kFeGalleryContent.draw_layer), "fe_gallery_slide_320x180");
  settle();
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, false), 1);
  settle();
  ASSERT_EQ(fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, false), 1);
  for (int i = 0; i < 15; ++i) fe_update_viewer();
  gl_expect_golden(drawn(kFeGalleryContent.draw_layer), "fe_gallery_fold_320x180");
  for (uint32_t i = 0; i < kFeGalleryPageCount; ++i) tex_clear_slot_key(kFeGalleryPages[i].texture);
}

}  // namespace viewer_gl_test
