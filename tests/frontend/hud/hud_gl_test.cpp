// The in-game HUD on the OpenGL device, compared with golden images at two
// resolutions: the parts swinging in, everything shown with the fuel at 20,
// the rewind at 7 and the score 0000001234, a good and a bad flash, and the
// parts hiding. The cockpit models are stand-ins of bars (one cube mesh
// scaled per node) with the content's named pivot and corner nodes; the LED
// screens draw with the build's baked LED fonts. Effects are not drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/hash.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data/loading/global_load.h"
#include "data/loader_fixture.h"
#include "data_tables/render/model_row.h"
#include "frontend/hud/boards.h"
#include "frontend/hud/draw.h"
#include "frontend/hud/state.h"
#include "fx/effects/led_pack.h"
#include "play/draw/hud_hooks.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/proshade_effect.h"
#include "render/view/records.h"
#include "support/cube_mesh.h"
#include "support/disc_texture.h"
#include "support/tool_paths.h"
#include "tools/adb_writer/adb_writer.h"
#include "ui/font_archive.h"
#include "ui/text/font_component.h"
#include "ui/led/board.h"
#include "ui/led/draw.h"
#include "ui/text_gl_fixture.h"

namespace hud_gl_test {

constexpr uint32_t kBackground = 0xff101820u;
MeshDrawData* g_hud_gl_cube = nullptr;
const MeshDrawData* hud_gl_geometry(const uint8_t*) { return g_hud_gl_cube; }

// A node: its name, a box of that size at that place (size 0: no part).
struct HudGlNode {
  const char* name;
  float at[3];
  float size[3];
};

// Every node a child of the root, so local places are the model's.
Bytes hud_gl_model(const std::vector<HudGlNode>& nodes) {
  ModelSource m;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const HudGlNode& n = nodes[i];
    const float sx = n.size[0] > 0 ? n.size[0] : 1, sy = n.size[0] > 0 ? n.size[1] : 1, sz = n.size[0] > 0 ? n.size[2] : 1;
    m.nodes.push_back({sx, 0, 0, n.at[0], 0, sy, 0, n.at[1], 0, 0, sz, n.at[2]});
    m.parents.push_back(uint16_t(i == 0 ? 0 : 1));
    m.node_names.push_back(hash_mul33(n.name, uint32_t(std::strlen(n.name))));
    if (n.size[0] > 0) m.parts.push_back({uint16_t(i), 0, 0, -1, 0});
  }
  m.levels = {{0, uint16_t(nodes.size()), 0, 1}};
  m.groups = {{0, 0}};
  m.geometry = {AssetKey{1, 2}};
  ModelSourceMaterial mat;
  mat.asset_type = 161;
  mat.word1 = uint32_t(kTestCubeFormat) << 11;
  m.materials = {mat};
  Bytes row;
  std::string error;
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

// The pods after the content's: a frame of four bars around the screen,
// whose corners face -z (fuel) or +z (rewind, drawn turned half a turn);
// the rewind pod's lamp plate below. Names in a different order than the
// HUD's fallback, so only the names place the screens.
Bytes hud_gl_pod(float face) {
  return hud_gl_model({{"root", {0, 0, 0}, {0, 0, 0}},
                       {"left", {5.2f, -17, 0}, {0.8f, 35, 1.6f}},
                       {"right", {-5.2f, -17, 0}, {0.8f, 35, 1.6f}},
                       {"corner_b", {-4.2f, -17, 1.2f * face}, {0, 0, 0}},
                       {"top", {0, 0.4f, 0}, {11.2f, 0.8f, 1.6f}},
                       {"pivot", {0, -17, 1.6f * face}, {0, 0, 0}},
                       {"bottom", {0, -34.4f, 0}, {11.2f, 0.8f, 1.6f}},
                       {"corner_a", {4.2f, -17, 1.2f * face}, {0, 0, 0}},
                       {"lamps", {0, -36.5f, 0}, {face > 0 ? 6.0f : 0.0f, 2.4f, 1}}});
}

// A score half whose screen hangs low enough to show whole below the top
// of the picture.
Bytes hud_gl_score_half() {
  return hud_gl_model({{"root", {0, 0, 0}, {0, 0, 0}},
                       {"top", {-4.5f, -1.7f, 0}, {9.6f, 0.6f, 0.6f}},
                       {"bottom", {-4.5f, -16.3f, 0}, {9.6f, 0.6f, 0.6f}},
                       {"end", {-9, -9, 0}, {0.6f, 15.2f, 0.6f}},
                       {"corner_a", {0.5f, -9, 0}, {0, 0, 0}},
                       {"corner_b", {0.5f, -9, 0}, {0, 0, 0}},
                       {"pivot", {-4, -9, 0}, {0, 0, 0}}});
}

// A ship of bars: hull, wings and a fin, about as large as the content's.
Bytes hud_gl_ship() {
  return hud_gl_model({{"body", {0, 0, 0}, {0, 0, 0}},
                       {"hull", {0, 0, 0}, {0.7f, 0.5f, 2.4f}},
                       {"wings", {0, -0.1f, -0.4f}, {2.8f, 0.15f, 0.9f}},
                       {"fin", {0, 0.45f, -0.8f}, {0.12f, 0.6f, 0.6f}}});
}

class HudGl : public TextGlFixture, public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {
 protected:
  void SetUp() override {
    start(GetParam().first, GetParam().second, 1 << 20);
    if (!dev_) return;
    tex_make_default_texture();
    gfx_reset_proshade_module();
    gfx_proshade_register();
    gfx_reset_mesh_layer();
    gfx_register_mesh_layer();
    ASSERT_TRUE(fx_register_fsfg_shader_pack());
    led_forget_draw_class();
    ASSERT_TRUE(led_register_draw_layer());
    make_cube();
    gfx_set_mesh_geometry_resolver(hud_gl_geometry);
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    ASSERT_TRUE(disc_.create());
    for (uint32_t id : {207u, 216u, 220u, 221u}) tex_set_slot_key(id, &disc_.ref, 0);
    bind_led_fonts();
    // A 60 degree view; the HUD sits in front of it at its fixed depth.
    const float aspect = float(image_width_) / float(image_height_);
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(1.0471976f, aspect, 0.5f, 200.0f));
    gfx_reset_view_stack(&view_);
    rand_seed_taus88(0x4d5a, &g_rand_state);
    g_hud = HudState{};
    hud_compute_led_sizes();
    hud_create_led_tables();
    hud_reset(0);
    hud_set_view(view_.camera, aspect, 0.57735027f);
    pods_[0] = hud_gl_pod(-1);
    pods_[1] = hud_gl_pod(1);
    score_ = hud_gl_score_half();
    load(0, pods_[0]);
    load(1, pods_[1]);
    load(2, score_);
    load(3, score_);
  }
  void TearDown() override {
    if (!dev_) return;
    hud_release_led_boards();
    hud_empty_board_tables();
    for (uint32_t id : {207u, 216u, 220u, 221u}) tex_clear_slot_key(id);
    disc_.destroy();
    text_release_font_textures();
    text_clear_font_slots();
    adb_set_record_type_owner(kFontRecordType, nullptr);
    world_.reset();
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    g_gfx_layers = saved_layers_;
    gfx_set_mesh_geometry_resolver(nullptr);
    gfx_release_buffer(buffer_);
    led_forget_draw_class();
    gfx_reset_mesh_layer();
    gfx_reset_proshade_module();
    gfx_reset_view_stack(nullptr);
    g_hud = HudState{};
    stop();
  }

  // The LED fonts as the build bakes them, from a database of its tables.
  void bind_led_fonts() {
    world_ = std::make_unique<LoaderWorld>();
    font_bind_baked_fonts(world_.get());
    if (HasFatalFailure()) return;
    ASSERT_EQ(g_font_slots[4].page_kind, 1) << "the score's LED font";
  }

  void make_cube() {
    g_hud_gl_cube = test_make_cube_mesh(&buffer_);
    ASSERT_TRUE(g_hud_gl_cube);
  }

  // The row in a HUD slot as the model load puts it there.
  static void load(int32_t mask, const Bytes& row) {
    HudModelSlot& slot = g_hud.slots[mask];
    ModelView view;
    ASSERT_TRUE(view.open(row.data(), uint32_t(row.size())));
    slot.model = row.data();
    slot.node_count = uint8_t(std::min<uint32_t>(view.h.node_count, kHudMaxNodes));
    const auto* nodes = static_cast<const uint8_t*>(view.node_block());
    for (uint32_t i = 0; i < slot.node_count; ++i) {
      mat34_copy_from(&slot.nodes[i], nodes + i * kModelNodeMatrixSize);
      slot.parents[i] = i == 0 ? kHudNoNode : 0;
    }
    hud_find_slot_nodes(&slot, view);
    ASSERT_NE(slot.corner_a, kHudNoNode);
    hud_seed_oscillators(&slot, *kHudModelEntries[mask].ranges);
  }

  void run(int frames) {
    for (int i = 0; i < frames; ++i) hud_play_update(&frame_);
  }

  // The models, then the LED boards in their passes' order.
  GlImage draw_hud(const uint8_t* fuel_ship = nullptr) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    g_gfx_frame_regions.draw_records = {g_gfx_frame_regions.draw_records_base,
                                        g_gfx_frame_regions.draw_records_base + (1 << 20)};
    hud_draw_element_models();
    if (fuel_ship) hud_draw_fuel_ship(g_hud.gauges[0], fuel_ship);
    hud_build_led_boards();
    const uint8_t model_class = gfx_proshade_class()->index;
    const int led_class = led_draw_class_index();
    std::vector<DrawItem> models, leds;
    for (const DrawLayer& layer : layers_) {
      for (DrawRecord* r = layer.lists[model_class].first; r; r = r->next) {
        DrawItem item = {};
        item.set_record(r);
        item.key = DrawSortKey::make(r->order, model_class);
        models.push_back(item);
      }
      for (DrawRecord* r = layer.lists[led_class].first; r; r = r->next) {
        DrawItem item = {};
        item.set_record(r);
        leds.push_back(item);
      }
    }
    auto by_order = [](const DrawItem& first, const DrawItem& second) { return first.record()->order < second.record()->order; };
    std::stable_sort(models.begin(), models.end(), by_order);
    std::stable_sort(leds.begin(), leds.end(), by_order);
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    if (!models.empty()) {
      gfx_proshade_submit(gfx_proshade_class(), models.data(), uint32_t(models.size()));
      for (DrawItem& item : models) gfx_proshade_draw(gfx_proshade_class(), 0, &item, 1);
    }
    if (!leds.empty()) {
      DrawClassRecord* cls = g_gfx_draw_classes[led_class];
      cls->submit(cls, leds.data(), uint32_t(leds.size()));
      for (DrawItem& item : leds) {
        const uint32_t slot = reinterpret_cast<const LedDrawRecord*>(item.record())->slot;
        cls->routines[slot](cls, slot, &item, 1);
      }
    }
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return read_back();
  }
  void expect_picture(const char* what, const uint8_t* fuel_ship = nullptr) {
    const GlImage image = draw_hud(fuel_ship);
    uint32_t drawn = 0;
    for (uint32_t y = 0; y < image.height; y += 2)
      for (uint32_t x = 0; x < image.width; x += 2) drawn += image.argb(x, y) != kBackground;
    EXPECT_GT(drawn, 0u) << what;
    gl_expect_golden(image, std::string("hud_") + what + "_" + std::to_string(image_width_) + "x" +
                                std::to_string(image_height_));
  }

  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord view_ = {};
  DiscTexture disc_;
  GpuBuffer* buffer_ = nullptr;
  std::unique_ptr<LoaderWorld> world_;
  Bytes pods_[2], score_;
  PlayHudFrame frame_ = {kHudWantFuel | kHudWantRewind | kHudWantScore, 20, 7, 1234, true, 0, {}, {}, 0};
};

TEST_P(HudGl, AppearShowFlashAndHide) {
  if (!dev_) return;
  run(14);
  ASSERT_EQ(g_hud.parts[kHudPartFuel].state, kHudAppearing);
  expect_picture("appearing");
  run(400);
  for (const HudPart& part : g_hud.parts) ASSERT_EQ(part.state, kHudShown);
  ASSERT_EQ(g_hud.gauges[0].value, 20);
  ASSERT_EQ(g_hud.gauges[1].value, 7);
  ASSERT_EQ(g_hud.score.value, 1234);
  // The score's digits in the LED font's row that fits the bar's 8 rows of
  // LEDs whole: the baked font's one row, 8 pixels, which also serves a
  // screen too short for any row.
  EXPECT_EQ(hud_board_font_row(8), 0u);
  EXPECT_EQ(hud_board_font_row(4), 0u) << "a screen shorter than every row takes the smallest";
  expect_picture("shown");
  // The ship in the fuel pod, full and unpowered (no glow box), turned by
  // the pod's wobble.
  {
    const Bytes ship = hud_gl_ship();
    HudGauge& fuel = g_hud.gauges[0];
    const float powered = fuel.powered.value;
    const double open = fuel.panel.open_time;
    fuel.powered.value = 0.0f;
    fuel.panel.open_time = 0.0;
    expect_picture("fuel_ship", ship.data());
    fuel.powered.value = powered;
    fuel.panel.open_time = open;
  }
  // A gain of rewind: the rewind pod's good flash.
  frame_.rewind = 9;
  run(6);
  expect_picture("good_flash");
  run(200);
  // A loss of fuel: the fuel pod's bad flash.
  frame_.fuel = 14;
  run(6);
  expect_picture("bad_flash");
  run(200);
  frame_.wanted = 0;
  run(10);
  ASSERT_EQ(g_hud.parts[kHudPartScore].state, kHudHiding);
  expect_picture("hiding");
}

INSTANTIATE_TEST_SUITE_P(Sizes, HudGl,
                         ::testing::Values(std::make_pair(1280u, 720u), std::make_pair(1024u, 768u)),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace hud_gl_test
