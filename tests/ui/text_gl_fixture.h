// Text drawn on the OpenGL device: the renderer attached to a new device
// with the ProShade pack, the UI screen metrics of its size, empty font
// slots, a draw-record region of its own, the renderer's classes and the
// text class. Tests release their own textures, then call stop().
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/table.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "ui/fonts.h"
#include "ui/glyph_runs.h"
#include "ui/text_draw.h"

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
                     [](const DrawItem& a, const DrawItem& b) { return a.key.order() < b.key.order(); });
    for (DrawItem& item : items) text_draw_pass(&g_text_draw_class_record, item.key.slot(), &item, 1);
  }

  uint32_t image_width_ = 0, image_height_ = 0;
  ArenaScope arena_;
  GpuRuntime* rt_ = nullptr;
  GpuDevice* dev_ = nullptr;
  FrameRegions saved_regions_ = {};
};
