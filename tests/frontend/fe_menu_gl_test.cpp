// Menus on the gl device compared with golden images at two resolutions:
// the pause menu of the in-game flow, the options menu and the volume
// sliders, and
// a kind-1 and a kind-3 item with a greyed kind-1 item between them, the
// last item selected, the title sign and the back prompt, their LED lines
// in a bound 1-bit font. The panels' models are not drawn (no model rows
// here): the pictures are the LED boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/math/random.h"
#include "data/loader_fixture.h"
#include "fe_widget_fixture.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "frontend/flows/stack.h"
#include "frontend/flows/in_game.h"
#include "frontend/flows/shared_screens.h"
#include "frontend/module/saved_settings.h"
#include "fx/effects/led_pack.h"
#include "play/song/play.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "support/disc_texture.h"
#include "core/system/main_window.h"
#include "frontend/flows/front.h"
#include "frontend/flows/stack.h"
#include "ui/bit_font_archive.h"
#include "ui/text/font_component.h"
#include "ui/led/content.h"
#include "ui/led/draw.h"
#include "ui/text_gl_fixture.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/boards.h"
#include "ui/text/variables.h"

namespace fe_menu_gl_test {

constexpr uint32_t kBackground = 0xff182028;

const char* menu_gl_strings(uint32_t* length, uint32_t id, void*) {
  const char* s = id == 1 ? "LED 42" : id == 2 ? "DEL" : id == 3 ? "EDD" : id == 4 ? "42 LED" : id == 332 ? "LED DEL"
                  : id == 335 ? "DEL 42" : id == 333 ? "EDD" : id == 334 ? "DD 4" : id == 338 ? "24 EL" : "";
  *length = uint32_t(std::strlen(s));
  return s;
}

bool menu_gl_second_enabled(void*, int32_t) { return false; }
void menu_gl_select(void*) {}

const MenuItem kMenuGlItems[3] = {
    {0, 2, menu_gl_select, nullptr, 1, 0, nullptr, nullptr},
    {0, 3, menu_gl_select, menu_gl_second_enabled, 1, 0, nullptr, nullptr},
    {0, 4, menu_gl_select, nullptr, 3, 0, nullptr, nullptr},
};
const MenuDesc kMenuGl{kMenuGlItems, 3, 40.0f, 0.45f, 0.25f, 0};

class GlFeMenu : public TextGlFixture, public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {
 public:
  GlImage boards() { return draw_boards(); }
  std::string size_suffix() const { return std::to_string(image_width_) + "x" + std::to_string(image_height_); }

 protected:
  void SetUp() override {
    start(GetParam().first, GetParam().second, 1 << 20);
    if (!dev_) return;
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    rand_seed_taus88(0x3e9u, &g_rand_state);
    g_frame_state.dt = 1.0f / 60.0f;
    // The LED font in both panel font slots and the back arrow.
    world_.emplace();
    adb_set_record_type_owners(kFontRecordOwners);
    adb_register_record_types();
    world_->load(font_test_archive(bit_font_archive::description({4, 5}, true)));
    const int32_t table = font_table_of(kFontRecordType);
    ASSERT_GE(table, 0);
    text_bind_font_assets(global_table_ref(uint32_t(table)), &g_global_db);
    ASSERT_EQ(g_text_fonts_bound, 3u << 4);
    LedBitImage arrow;
    ASSERT_TRUE(led_find_icon(3, &arrow));
    text_panels_set_icon(3, &arrow);
    text_set_string_lookup(menu_gl_strings, nullptr);
    text_use_string_lookup(true);
    // The LED boards' shaders, class and sprites.
    ASSERT_TRUE(fx_register_fsfg_shader_pack());
    led_forget_draw_class();
    ASSERT_TRUE(disc_.create());
    for (uint32_t id : {207u, 216u, 220u, 221u}) tex_set_slot_key(id, &disc_.ref, 0);
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(0.78539816f, g_ui_screen.aspect, 0.5f, 200.0f));
    gfx_reset_view_stack(&view_);
    text_panels_follow_view(view_);
    text_panels_create_pool();
    ASSERT_TRUE(text_panels_create_boards());
    ASSERT_TRUE(ui_create_hotspot_pools());
    g_fe_fake = FeFakeInput{};
    g_fe_menu_input = &kFeFakeInputOps;
    fe_reset_message_boxes();
    fe_reset_caption_bars();
    g_title_panel.handle = g_back_prompt_panel.handle = GenHandle{};
    g_title_panel.string_id = 0;
    g_back_prompt_frames = g_back_prompt_shown = 0;
  }
  void TearDown() override {
    if (!dev_) return;
    g_fe_menu_input = &kFeMenuInputGame;
    g_title_panel.handle = g_back_prompt_panel.handle = GenHandle{};
    g_back_prompt_shown = 0;
    text_panels_set_icon(3, nullptr);
    text_panels_set_board_ops(TextPanelBoardOps{});
    g_text_panels = nullptr;
    led_forget_draw_class();
    for (uint32_t id : {207u, 216u, 220u, 221u}) tex_clear_slot_key(id);
    disc_.destroy();
    text_use_string_lookup(false);
    text_set_string_lookup(nullptr, nullptr);
    text_release_font_textures();
    adb_set_record_type_owner(kFontRecordType, nullptr);
    world_.reset();
    gfx_unbind_all_textures();
    gfx_reset_view_stack(nullptr);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    g_gfx_layers = saved_layers_;
    stop();
  }
  // A frame of the menu, the back prompt and the pool; the draw records and
  // pick targets start empty each time.
  void frame(MenuList* list) {
    new_frame();
    ui_menu_update(list);
    end_frame();
  }
  void new_frame() {
    g_gfx_frame_regions.draw_records = {g_gfx_frame_regions.draw_records_base,
                                        g_gfx_frame_regions.draw_records_base + (1 << 20)};
    g_ui_pointer.hotspot_count = 0;
    g_ui_pointer.scene.count = 0;
  }
  void end_frame() {
    fe_update_back_prompt();
    text_panels_update();
  }
  // Every panel's boards, in their passes' order.
  GlImage draw_boards() {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    text_panels_draw();
    const int index = led_draw_class_index();
    std::vector<DrawItem> items;
    for (DrawRecord* r = g_gfx_layers[20].lists[index].first; r; r = r->next) {
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    EXPECT_FALSE(items.empty());
    std::stable_sort(items.begin(), items.end(),
                     [](const DrawItem& first, const DrawItem& second) { return first.record()->order < second.record()->order; });
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    DrawClassRecord* cls = g_gfx_draw_classes[index];
    cls->submit(cls, items.data(), uint32_t(items.size()));
    for (DrawItem& it : items) {
      const uint32_t slot = reinterpret_cast<const LedDrawRecord*>(it.record())->slot;
      cls->routines[slot](cls, slot, &it, 1);
    }
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return read_back();
  }

  std::optional<LoaderWorld> world_;
  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord view_ = {};
  DiscTexture disc_;
};

TEST_P(GlFeMenu, ItemsWithAGreyedOneTheSelectionTitleAndBackPrompt) {
  if (!dev_) return;
  MenuList list;
  FeMenuPanel panels[3];
  ui_menu_init(nullptr, &kMenuGl, &list, panels);
  ui_menu_open(&list);
  fe_show_title(1);
  list.selected = 2;
  for (int f = 0; f < 300; ++f) frame(&list);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(text_panel_resolve(panels[i].handle)->lines[0].dim, i == 1) << i;
  ASSERT_NE(text_panel_resolve(g_back_prompt_panel.handle), nullptr);
  ASSERT_NE(text_panel_resolve(g_title_panel.handle), nullptr);
  ui_menu_finish(&list);
  const GlImage image = draw_boards();
  gl_expect_golden(image, "fe_menu_" + std::to_string(image_width_) + "x" + std::to_string(image_height_));
}

// The pause menu as the in-game flow shows it over a held song: its title
// and four items, the third (options) greyed, the first selected.
const char* pause_gl_strings(uint32_t* length, uint32_t id, void*) {
  const char* s = id == 353 ? "DEL 42" : id == 355 ? "LED" : id == 356 ? "DEL" : id == 333 ? "42" : id == 338 ? "EDD" : "";
  *length = uint32_t(std::strlen(s));
  return s;
}

TEST_P(GlFeMenu, ThePauseMenuOverAHeldSong) {
  if (!dev_) return;
  text_set_string_lookup(pause_gl_strings, nullptr);
  InGamePlayOps ops = kInGamePlayGame;
  ops.start_song = [] {};
  ops.presses = [](int32_t) { return 0u; };
  ops.back_pressed = [] { return false; };
  g_in_game_play = &ops;
  g_play = PlayGlobals{};
  fe_build_flow_top();
  fe_stack_prepare(&g_flow_top);
  fe_in_game_begin();
  FlowStack* stack = &g_in_game_flow->machine.stack;
  fe_stack_push(stack, kInGamePause);
  for (int f = 0; f < 300; ++f) {
    new_frame();
    fe_stack_update_top(stack);
    end_frame();
  }
  ASSERT_NE(text_panel_resolve(g_title_panel.handle), nullptr);
  const GlImage image = draw_boards();
  gl_expect_golden(image, "fe_pause_menu_" + std::to_string(image_width_) + "x" + std::to_string(image_height_));
  g_in_game_play = &kInGamePlayGame;
  g_in_game_flow = nullptr;
  g_play = PlayGlobals{};
}

// Runs the front end's flow from its main menu for `frames` frames, pushing
// `state` after the first 300 (none: -1), and checks what is on top and
// whether a back prompt shows; the drawn boards against `golden`.
void run_front_menu(GlFeMenu* test, int frames, int32_t state, int32_t top, bool back, const std::string& golden) {
  fe_front_reset();
  g_main_window.settings_loaded = 1;
  fe_build_flow_top();
  fe_stack_prepare(&g_flow_top);
  fe_stack_push(&g_flow_top, kFlowFrontEnd);
  for (int f = 0; f < frames; ++f) {
    if (f == 300 && state >= 0) fe_stack_push(fe_front_stack(), state);
    g_gfx_frame_regions.draw_records = {g_gfx_frame_regions.draw_records_base,
                                        g_gfx_frame_regions.draw_records_base + (1 << 20)};
    g_ui_pointer.hotspot_count = 0;
    g_ui_pointer.scene.count = 0;
    fe_stack_update_top(&g_flow_top);
    fe_update_back_prompt();
    text_panels_update();
  }
  EXPECT_EQ(fe_stack_top(fe_front_stack()), top);
  EXPECT_EQ(text_panel_resolve(g_back_prompt_panel.handle) != nullptr, back) << "the back prompt";
  const GlImage image = test->boards();
  fe_stop_stack_top(&g_flow_top);
  g_flow_top = FlowStack{};
  fe_front_reset();
  g_main_window.settings_loaded = 0;
  gl_expect_golden(image, golden + test->size_suffix());
}

// The front end's main menu as its flow opens it: four items, all lit,
// the title and no back prompt.
TEST_P(GlFeMenu, TheFrontEndsMainMenu) {
  if (!dev_) return;
  run_front_menu(this, 300, -1, kFrontMainMenu, false, "fe_main_menu_");
}

// The extras menu over the main menu: five items, the credits text last
// while the game is not completed, the title and the back prompt.
TEST_P(GlFeMenu, TheExtrasMenu) {
  if (!dev_) return;
  run_front_menu(this, 1200, kFrontExtras, kFrontExtras, true, "fe_extras_menu_");
}

// The front end's options menu with its five items, and the volume screen
// pushed over it with the music slider at 3 and the sound slider full.
const char* options_gl_strings(uint32_t* length, uint32_t id, void*) {
  const char* s = id == 333 ? "DEL 42" : id == 345 ? "LED" : id == 346 ? "DEL" : id == 347 ? "EDD" : id == 348 ? "42"
                  : id == 349 ? "24 EL" : id == 360 ? "LED 24" : id == 597 ? "DEL" : id == 359 ? "EDD 4" : "";
  *length = uint32_t(std::strlen(s));
  return s;
}

TEST_P(GlFeMenu, TheOptionsMenuAndTheVolumeSliders) {
  if (!dev_) return;
  text_set_string_lookup(options_gl_strings, nullptr);
  fe_front_reset();
  g_main_window.settings_loaded = 1;
  const uint8_t volumes[2] = {g_fe_volume_settings[0], g_fe_volume_settings[1]};
  g_fe_volume_settings[0] = 3;
  g_fe_volume_settings[1] = 10;
  fe_build_flow_top();
  fe_stack_prepare(&g_flow_top);
  fe_stack_push(&g_flow_top, kFlowFrontEnd);
  auto frames = [this](int count) {
    for (int f = 0; f < count; ++f) {
      new_frame();
      fe_stack_update_top(&g_flow_top);
      end_frame();
    }
  };
  frames(2);
  fe_stack_push(fe_front_stack(), kSharedOptions);
  frames(300);
  ASSERT_EQ(fe_stack_top(fe_front_stack()), kSharedOptions);
  const GlImage options = draw_boards();
  fe_stack_push(fe_front_stack(), kSharedVolume);
  frames(300);
  ASSERT_EQ(fe_stack_top(fe_front_stack()), kSharedVolume);
  const GlImage volume = draw_boards();
  fe_stop_stack_top(&g_flow_top);
  g_flow_top = FlowStack{};
  fe_front_reset();
  g_main_window.settings_loaded = 0;
  g_fe_volume_settings[0] = volumes[0];
  g_fe_volume_settings[1] = volumes[1];
  const std::string size = std::to_string(image_width_) + "x" + std::to_string(image_height_);
  gl_expect_golden(options, "fe_options_menu_" + size);
  gl_expect_golden(volume, "fe_volume_sliders_" + size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GlFeMenu,
                         ::testing::Values(std::make_pair(1280u, 720u), std::make_pair(1024u, 768u)));

}  // namespace fe_menu_gl_test
