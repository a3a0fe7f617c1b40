// The recording renderer with what an environment kind draws into: a frame
// region for its draw records, the frame's draw layers (g_gfx_layers) and
// the environment draw class registered after the built-in classes.
// Tests of the kinds derive from it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory/arena.h"
#include "env/scene/draw.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/items.h"
#include "render/draw/records.h"
#include "render/render_fixture.h"

struct EnvLayerFixture : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    saved_regions = g_gfx_frame_regions;
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(kRegionBytes, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + kRegionBytes};
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    saved_layers = g_gfx_layers;
    g_gfx_layers = layers;
    gfx_clear_draw_classes();
    gfx_register_builtin_classes();
    env_forget_draw_type();
    ASSERT_TRUE(env_register_draw_type_once());
  }
  void TearDown() override {
    env_forget_draw_type();
    g_gfx_layers = saved_layers;
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  // Empties the layers and the record region for another draw.
  void clear_layers() {
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
  }
  // The commands of the environment class queued on a layer.
  uint32_t field_commands(uint32_t layer) const {
    uint32_t n = 0;
    for (const DrawRecord* r = layers[layer].lists[g_env_draw_type.record.index].first; r; r = r->next) ++n;
    return n;
  }
  static constexpr uint32_t kRegionBytes = 1 << 18;
  ArenaScope arena_scope;  // each test's kind, field and samples go with it
  FrameRegions saved_regions{};
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
};
