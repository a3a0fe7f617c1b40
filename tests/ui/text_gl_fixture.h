// Text drawn on the OpenGL device: the renderer attached to a new device
// with the ProShade pack, the UI screen metrics of its size, empty font
// slots, a draw-record region of its own, the renderer's classes and the
// text class. Tests release their own textures, then call stop().
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/table.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/draw.h"
#include "ui/text/font_record.h"
#include "render/textures/ref.h"
#include "render/view/cameras.h"
#include "../../tools/font_baker/font_writer.h"
#include "ui/two_glyph_font.h"

class TextGlFixture : public ::testing::Test {
 protected:
  // Skips the test on a machine without a usable OpenGL.
  void start(uint32_t width, uint32_t height, uint32_t region_bytes) {
    image_width_ = width;
    image_height_ = height;
    rt_ = gpu_runtime_create(GPU_BACKEND_GL);
    if (!rt_) GTEST_SKIP() << "no usable OpenGL: " << gpu_gl_unavailable_reason();
    GpuPresentParams params = gpu_test_params(width, height);
    ASSERT_EQ(gpu_create_device(rt_, 0, nullptr, &params, nullptr, &dev_), GPU_OK);
    ASSERT_TRUE(render_attach_device(dev_));
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    tex_table_init(kTexFirstDynamicId);
    ui_compute_screen_metrics(&g_ui_screen, float(width), float(height), 0, 0, float(width) / float(height));
    // The UI plane's size follows the cameras' field of view: none set, the
    // plane's own size, whatever ran before in this process.
    g_cam_main_view = ViewRecord{};
    g_cam_aux.enabled = false;
    text_clear_font_slots();
    saved_regions_ = g_gfx_frame_regions;
    auto* region = static_cast<uint8_t*>(arena_alloc(region_bytes, 16));
    ASSERT_NE(region, nullptr);
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + region_bytes};
    // The renderer's own classes first (pictures go to the embedded-command
    // class), then the text class.
    gfx_clear_draw_classes();
    gfx_register_builtin_classes();
    text_register_text_class();
    ASSERT_NE(g_text_draw_class, kRunNoPass);
  }
  void stop() {
    if (atlas_) gpu_release_texture(dev_, atlas_);
    atlas_ = {};
    g_gfx_frame_regions = saved_regions_;
    text_clear_font_slots();
    render_detach_device();
    gpu_release_device(dev_);
    gpu_runtime_release(rt_);
  }

  // The back buffer as an image.
  GlImage read_back() {
    GpuSurface bb = {};
    EXPECT_EQ(gpu_back_buffer(dev_, &bb), GPU_OK);
    GlImage image;
    image.width = image_width_;
    image.height = image_height_;
    image.rgba.resize(size_t(image_width_) * image_height_ * 4);
    EXPECT_TRUE(gpu_gl_read_surface(dev_, bb, image.rgba.data(), image.rgba.size())) << gpu_gl_last_error(dev_);
    EXPECT_STREQ(gpu_gl_last_error(dev_), "");
    return image;
  }
  // Draws the text class's items of a layer in order, lower orders first.
  static void draw_layer(const DrawLayer& layer) {
    std::vector<DrawItem> items;
    for (const DrawRecord* r = layer.lists[g_text_draw_class].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      item.key = DrawSortKey::make(r->order, g_text_draw_class);
      items.push_back(item);
    }
    text_prepare_draw_items(&g_text_draw_class_record, items.data(), uint32_t(items.size()));
    std::stable_sort(items.begin(), items.end(),
                     [](const DrawItem& first, const DrawItem& second) { return first.key.order() < second.key.order(); });
    for (DrawItem& item : items) text_draw_pass(&g_text_draw_class_record, item.key.slot(), &item, 1);
  }

  // A two-glyph font of 16 x 20 cells with 4 pixels of room around each
  // shape: 'a' a filled 8 x 12 box, 'b' a ring 3 pixels thick of the same
  // size, sitting on the baseline. Distance-field rows hold 0.5 - distance /
  // 8 (0.5 on the edge); bitmap rows full coverage inside.
  void bind_two_glyph_font(uint8_t kind, uint32_t atlas_id) {
    BakedFont f = two_glyph_font(kind);
    BakedRow& row = f.rows[0];
    row.glyphs[1] = BakedGlyph{0, 0, 16, 20, -64, 256, 224, 0, {}};
    row.glyphs[2] = BakedGlyph{20, 0, 16, 20, -64, 256, 224, 0, {}};
    font_ = font_write_glyph_data(f);
    ASSERT_EQ(text_bind_font(kFontKeys[2].key, font_.data(), font_.size(), 0, nullptr), 3u);
    // Signed distance to a centred box of half sizes (bx, by), negative inside.
    auto sd_box = [](float px, float py, float bx, float by) {
      const float qx = std::fabs(px - 8.0f) - bx, qy = std::fabs(py - 10.0f) - by;
      const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
      return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f);
    };
    std::vector<uint8_t> texels(64 * 64, 0);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 16; ++x) {
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        const float a = sd_box(px, py, 4, 6), b = std::max(a, -sd_box(px, py, 1, 3));
        auto texel = [&](float distance) {
          if (kind != kRowDistanceField) return uint8_t(distance <= 0 ? 255 : 0);
          return uint8_t(std::lround(255.0f * std::clamp(0.5f - distance / 8.0f, 0.0f, 1.0f)));
        };
        texels[size_t(y) * 64 + size_t(x)] = texel(a);
        texels[size_t(y) * 64 + size_t(x) + 20] = texel(b);
      }
    GpuTexture system = {};
    ASSERT_EQ(gpu_create_texture(dev_, 64, 64, 1, 0, GPU_FMT_L8, GPU_POOL_SYSTEMMEM, &system), GPU_OK);
    GpuMappedBox box;
    ASSERT_EQ(gpu_lock_texture(dev_, system, 0, 0, nullptr, 0, &box), GPU_OK);
    for (uint32_t y = 0; y < 64; ++y)
      std::memcpy(static_cast<uint8_t*>(box.data) + y * box.row_pitch, &texels[y * 64], 64);
    gpu_unlock_texture(dev_, system, 0, 0);
    ASSERT_EQ(gpu_create_texture(dev_, 64, 64, 1, 0, GPU_FMT_L8, GPU_POOL_DEFAULT, &atlas_), GPU_OK);
    ASSERT_EQ(gpu_update_texture(dev_, system, atlas_), GPU_OK);
    gpu_release_texture(dev_, system);
    object_ = TextureObject{{}, atlas_, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    ref_ = TextureRef{};
    ref_.object = &object_;
    ref_.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(atlas_id, &ref_, 0);
    g_font_slots[3].rows[0].pages[0] = atlas_id;
  }

  uint32_t image_width_ = 0, image_height_ = 0;
  GpuTexture atlas_ = {};
  TextureObject object_ = {};
  TextureRef ref_ = {};
  std::vector<uint8_t> font_;
  ArenaScope arena_;
  GpuRuntime* rt_ = nullptr;
  GpuDevice* dev_ = nullptr;
  FrameRegions saved_regions_ = {};
};
