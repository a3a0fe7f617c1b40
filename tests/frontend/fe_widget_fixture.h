// What the front end's box, bar and list tests share: a 1280 x 720 screen, a
// draw-record region, the two-glyph font in slot 3, the pointer's pools and
// an input table the test drives (presses, back, controllers) with a log of
// the sounds played.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "frontend/pages/menu_input.h"
#include "input/input.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "ui/text/fonts.h"
#include "ui/nav/pointer.h"
#include "ui/two_glyph_font.h"

struct FeFakeInput {
  bool pressed[32][3] = {};  // action 0-31 by player 0-2
  bool back = false;
  int controller_accept = 4, controller_back = 5, remembered = 8;
  NavActions nav{};
  NavActions nav_sideways{};  // the pair right (4) and left (3)
  std::vector<uint32_t> sounds;
  int private_renewals = 0;
};
inline FeFakeInput g_fe_fake;

inline const FeMenuInputOps kFeFakeInputOps{
    [](int action, int player) {
      return action >= 0 && action < 32 && player >= 0 && player < 3 && g_fe_fake.pressed[action][player];
    },
    [] { return g_fe_fake.back; },
    [](int mask) { return mask == kFeMaskAccept ? g_fe_fake.controller_accept : g_fe_fake.controller_back; },
    [](int player) { return 10 + player; },
    [] { return g_fe_fake.remembered; },
    [](int forward, int) { return forward == 4 ? g_fe_fake.nav_sideways : g_fe_fake.nav; },
    [](uint32_t slot) { g_fe_fake.sounds.push_back(slot); },
    [] { ++g_fe_fake.private_renewals; },
};

struct FeWidgetFixture : ::testing::Test {
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
    font_ = font_write_glyph_data(two_glyph_font());
    ASSERT_EQ(text_bind_font(kFontKeys[2].key, font_.data(), font_.size(), 0, nullptr), 3u);
    saved_ = g_gfx_frame_regions;
    region_.resize(1 << 20);
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    // Lists of this test's own: records of an earlier test's region never
    // stay linked in them.
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    ASSERT_TRUE(ui_create_hotspot_pools());
    g_fe_fake = FeFakeInput{};
    g_fe_menu_input = &kFeFakeInputOps;
    g_frame_state.dt = 1.0f / 60.0f;
    // No button an earlier test left down reads as a press here.
    g_pointer_current = g_pointer_previous = PointerFrame{};
  }
  void TearDown() override {
    g_fe_menu_input = &kFeMenuInputGame;
    g_gfx_frame_regions = saved_;
    g_gfx_layers = saved_layers_;
    text_clear_font_slots();
  }
  // Starts a new frame of draw records and hot-spots.
  void new_frame() {
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    g_ui_pointer.hotspot_count = 0;
  }
  std::vector<uint8_t> font_;
  FrameRegions saved_;
  std::vector<uint8_t> region_;
  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
};
