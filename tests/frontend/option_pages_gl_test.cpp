// The option pages on the gl device, compared with golden images at two
// resolutions: the resolution list with its recommended mode, the visual
// toggles, the choice list on either side, the scrolling text in both its
// forms, the binding page capturing, the pad's and guitar's layouts and the
// ship select with a locked ship.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/math/random.h"
#include "data/save/saved_game.h"
#include "fe_widget_fixture.h"
#include "frontend/module/saved_settings.h"
#include "frontend/module/strings.h"
#include "frontend/module/visual_options.h"
#include "frontend/pages/binding_page.h"
#include "frontend/pages/choice_list.h"
#include "frontend/pages/controller_layout.h"
#include "frontend/pages/menu_background.h"
#include "frontend/pages/preview_set.h"
#include "frontend/pages/resolution_list.h"
#include "frontend/pages/scroll_text.h"
#include "frontend/pages/ship_select.h"
#include "frontend/pages/toggles_page.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "fx/particles/system.h"
#include "input/controller_types.h"
#include "input/saved_controls.h"
#include "play/ship/roster.h"
#include "render/device/display_modes.h"
#include "render/draw/layer_passes.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/disc_texture.h"
#include "ui/text_gl_fixture.h"

namespace option_pages_gl_test {

// The colour bytes 40, 56 and 72 are all below 200, so plain background counts neither as
// highlight_cyan nor as text_white.
constexpr uint32_t kBackground = 0xff283848;
constexpr uint32_t kAtlasId = 614;

// Sets up a device of the parameter's width and height with particles, a view, a font and a string
// table, and lets a test run one page and read back its image. The pages keep their state in
// globals, so whatever SetUp or a test changes there has to be put back.
class GlOptionPages : public TextGlFixture, public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {
 protected:
  void SetUp() override {
    start(GetParam().first, GetParam().second, 1 << 20);
    // The tests and TearDown begin with the same check, so without a device nothing below is used
    // or undone.
    if (!dev_) return;
    tex_make_default_texture();
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    // This global points into layers_, so the vector must keep its size until TearDown puts the
    // saved pointer back.
    g_gfx_layers = layers_.data();
    // A fixed seed makes the random numbers the same in each run, which the golden images need.
    rand_seed_taus88(0x0937, &g_rand_state);
    fx_link_catalogue_presets();
    ASSERT_TRUE(fx_init_particle_system());
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(0.78539816f, g_ui_screen.aspect, 0.5f, 200.0f));
    gfx_reset_view_stack(&view_);
    // The font has two glyphs, which is why the texts in these tests are spelled with a and b
    // only.
    bind_two_glyph_font(kRowDistanceField, kAtlasId);
    ASSERT_TRUE(ui_create_hotspot_pools());
    // Taken before fe_strings_create, so that TearDown can bring back the table that was in place.
    // Texts the tests write go into the new table and need no undoing of their own.
    strings_ = {g_string_rows, g_string_pairs, g_string_count};
    fe_strings_create();
    // Every text the pages look up reads "ab", the locked rows "ba".
    for (uint32_t id : {399u, 400u, 401u, 402u, 599u, 600u, 495u, 573u, 61u, 81u, 82u, 84u, 85u, 86u, 79u, 80u})
      g_string_rows[id].text[0] = "ab ab";
    for (uint32_t i = 0; i < kFeToggleOptions; ++i) {
      g_string_rows[kFeToggleNames[i]].text[0] = "abba";
      g_string_rows[kFeToggleDescriptions[i]].text[0] = "ab ba ab ba";
    }
    g_string_rows[458].text[0] = "ba";
    g_fe_fake = FeFakeInput{};
    g_fe_menu_input = &kFeFakeInputOps;
    // A fixed step makes frame counts stand for time: the 41 updates of run(40, ...) come to about
    // 0.68 seconds, whatever the machine's speed.
    g_frame_state.dt = 1.0f / 60.0f;
    g_save.live = SaveRecord{};
    g_save.disabled = 1;
    std::memset(g_fe_saved_progress, 0, sizeof g_fe_saved_progress);
  }
  void TearDown() override {
    if (!dev_) return;
    g_fe_resolution = FeResolutionPage{};
    g_fe_choice = FeChoicePage{};
    g_fe_scroll_text = FeScrollTextPage{};
    // Closing comes before the assignment, which would otherwise wipe the state that the close
    // works on.
    fe_binding_close();
    g_fe_binding = FeBindingPage{};
    fe_toggles_reset();
    g_string_rows = strings_.rows;
    g_string_pairs = strings_.pairs;
    g_string_count = strings_.count;
    g_save.disabled = 0;
    g_fe_menu_input = &kFeMenuInputGame;
    gfx_unbind_all_textures();
    fx_release_particle_system();
    // The view stack refers to view_ and the layer pointer to layers_, both members of this
    // fixture, so both are let go before the fixture is destroyed.
    gfx_reset_view_stack(nullptr);
    g_gfx_layers = saved_layers_;
    stop();
  }
  // Frames of a page's update without drawing, then one drawn frame.
  template <typename Update, typename Draw>
  GlImage run(int frames, Update update, Draw draw) {
    // Lets a page's opening movement and fades play out before the picture is taken. Hotspots,
    // layer lists and draw records are emptied for each frame, so that nothing gathered in one
    // frame is carried into the next.
    for (int i = 0; i < frames; ++i) {
      g_ui_pointer.hotspot_count = 0;
      update();
      gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
      // Rewinds the record region to its start, with the same 1 << 20 that SetUp passes to start.
      g_gfx_frame_regions.draw_records = {g_gfx_frame_regions.draw_records_base,
                                          g_gfx_frame_regions.draw_records_base + (1 << 20)};
    }
    g_ui_pointer.hotspot_count = 0;
    update();
    draw();
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    gfx_push_translucent_state();
    // The pages' items are expected in layers 18 and 22. At least one item must be drawn, so an
    // empty page fails here as well as in the image comparison.
    EXPECT_GT(ui_draw_layer_items(18) + ui_draw_layer_items(22), 0u);
    gfx_pop_state();
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return read_back();
  }
  std::string name(const char* what) const {
    return std::string("fe_") + what + "_" + std::to_string(image_width_) + "x" + std::to_string(image_height_);
  }

  struct {
    StringRow* rows;
    StringPair* pairs;
    uint16_t count;
  } strings_{};
  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord view_ = {};
};

// Attract play's caption: a band at the bottom, its text at the pulse's
// brightest with the play fully faded in, dimmer half way through the
// fade-in.
TEST_P(GlOptionPages, TheAttractCaptionAtFullFadeAndHalfWay) {
  if (!dev_) return;
  g_string_rows[563].text[0] = "ab ba ab";
  const AttractPlay saved = g_attract;
  for (const float fade : {1.0f, 0.5f}) {
    // Panel, clock and phase start afresh in each pass, so the two images differ by the fade
    // alone.
    ui_init_panel(&g_attract_caption.panel, 0x5eed, 0.0);
    g_attract_caption.clock = 0.0;
    g_attract_caption.phase = 3.14159265f;
    g_attract.fade = fade;
    gl_expect_golden(run(40, fe_attract_caption_tick, fe_draw_attract_caption),
                     name(fade == 1.0f ? "attract_caption" : "attract_caption_half"));
  }
  g_attract = saved;
}

// The selection highlight frames its row: across the middle of the
// highlight (its cyan's bounding box) the row's own text shows, and the
// cyan is no more than the frame's two sides, never a bar over the letters.
bool highlight_cyan(const uint8_t* p) { return p[0] < 160 && p[1] > 200 && p[2] > 200; }
// Red above 200 here and below 160 for the highlight means that no pixel counts as both; blended
// edges in between count as neither.
bool text_white(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
void expect_selected_row_legible(const GlImage& image) {
  // The bounds start inside out, so an image without cyan leaves left at the width and right at 0,
  // and the first assertion below stops the check.
  uint32_t left = image.width, right = 0, top = image.height, bottom = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (highlight_cyan(image.at(x, y))) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_LT(left, right) << "no highlight drawn";
  ASSERT_LT(top + 4, bottom) << "a highlight of a few pixels' height";
  uint32_t cyan = 0, white = 0, inside = 0;
  // Only the middle third is counted, away from the frame's top and bottom edges. For a box from
  // 100 to 130 that is rows 110 to 120.
  for (uint32_t y = top + (bottom - top) / 3; y <= bottom - (bottom - top) / 3; ++y)
    for (uint32_t x = left; x <= right; ++x, ++inside) {
      cyan += highlight_cyan(image.at(x, y)) ? 1 : 0;
      white += text_white(image.at(x, y)) ? 1 : 0;
    }
  // Cyan must stay under a fifth of the area. In a box 300 wide and 11 rows counted, two sides of
  // 4 pixels give 88 of 3300, while a filled bar would give nearly all of them.
  EXPECT_LT(cyan * 5, inside) << "the highlight covers its row";
  EXPECT_GT(white, 0u) << "the selected row's text does not show";
}

TEST_P(GlOptionPages, TheResolutionListWithItsRecommendedMode) {
  if (!dev_) return;
  const DisplayModeTable saved = g_gfx_display_modes;
  g_gfx_display_modes.count = 3;
  const char* names[3] = {"ab", "abab", "ba"};
  for (int i = 0; i < 3; ++i) std::snprintf(g_gfx_display_modes.entries[i].name, kDisplayModeNameSize, "%s", names[i]);
  fe_resolution_reset();
  // Set after the reset, so that it cannot clear them. Fixing the recommended mode keeps the image
  // independent of the machine's own display.
  g_fe_resolution.recommended_cached = 1;
  g_fe_resolution.recommended = 1;
  fe_resolution_open(false);
  // Row 2 is selected while mode 1 is recommended, so the two marks fall on different rows.
  fe_resolution_select(2);
  const GlImage image = run(40, fe_resolution_update, fe_resolution_draw);
  gl_expect_golden(image, name("resolution_list"));
  expect_selected_row_legible(image);
  g_gfx_display_modes = saved;
}

TEST_P(GlOptionPages, TheVisualTogglesWithTwoOptionsAvailable) {
  if (!dev_) return;
  fe_toggles_reset();
  g_save.live.unlocked_levels = 0b101;
  fe_set_visual_options(1u << 2);
  fe_toggles_open();
  gl_expect_golden(run(40, fe_toggles_update, fe_toggles_draw), name("visual_toggles"));
}

// The selected option's picture fades in behind the panel (every mode
// picture is a disc here), fitted to the panel and cut to its aspect.
TEST_P(GlOptionPages, TheVisualTogglesShowTheSelectedOptionsPicture) {
  if (!dev_) return;
  DiscTexture disc;
  ASSERT_TRUE(disc.create());
  // Each slot gets the same disc, so the image does not depend on which mode picture an option
  // uses.
  for (const uint16_t id : kFeModePictureIds) tex_set_slot_key(id, &disc.ref, 0);
  fe_toggles_reset();
  g_save.live.unlocked_levels = 0b101;
  fe_set_visual_options(1u << 2);
  fe_toggles_open();
  // The warm-up frames draw too, and run clears their layer lists, so their output stays out of
  // the final image.
  const auto update_and_draw = [] {
    fe_toggles_update();
    fe_toggles_draw();
  };
  const GlImage image = run(40, update_and_draw, fe_toggles_draw);
  EXPECT_FLOAT_EQ(g_fe_toggles.fade.alpha, 1.0f);
  gl_expect_golden(image, name("visual_toggles_preview"));
  // The preview and the slots are released before the disc's texture is destroyed, as the slots
  // were set from its ref.
  fe_preview_close_now(&g_fe_toggles.preview);
  fe_toggles_reset();
  for (const uint16_t id : kFeModePictureIds) tex_clear_slot_key(id);
  disc.destroy();
}

TEST_P(GlOptionPages, TheChoiceListOnEitherSide) {
  if (!dev_) return;
  FeChoiceEntry entries[4] = {};
  // The rows share one string, so their numbers are what tells them apart in the image.
  for (FeChoiceEntry& e : entries) e.string_id = 495;
  entries[0].number = 1;
  entries[1].number = 2;
  entries[2].number = -1;
  for (const bool right : {false, true}) {
    fe_choice_open(entries, 6, 3, right);
    gl_expect_golden(run(40, fe_choice_update, fe_choice_draw), name(right ? "choice_right" : "choice_left"));
    g_fe_choice = FeChoicePage{};
  }
}

TEST_P(GlOptionPages, TheScrollingTextInBothForms) {
  if (!dev_) return;
  // Static storage keeps the text valid through all the frames. The length passed leaves out the
  // closing zero, so it is 20, not 21.
  static const char kText[] = "ab ba ab\nba ab ba\nab";
  for (const bool compact : {false, true}) {
    fe_scroll_text_set(kText, sizeof kText - 1);
    fe_scroll_text_open(compact);
    gl_expect_golden(run(40, fe_scroll_text_update, fe_scroll_text_draw),
                     name(compact ? "scroll_text_compact" : "scroll_text"));
    g_fe_scroll_text = FeScrollTextPage{};
  }
  fe_scroll_text_set(nullptr, 0);
}

TEST_P(GlOptionPages, TheBindingPageCapturingFire) {
  if (!dev_) return;
  const SaveControls saved = g_inp_saved_controls;
  g_inp_saved_controls = SaveControls{};
  for (int32_t& k : g_inp_saved_controls.keys) k = kKeyUnbound;
  ASSERT_TRUE(fe_binding_open(-1, 0));
  auto update = [] {
    fe_binding_update();
    // Capturing can start only once the page is shown, is browsing and has its edge back at zero,
    // so the wait happens inside the update. Once capture has left the browsing state the
    // condition fails, and the start is not repeated on later frames.
    if (g_fe_binding.page.shown && g_fe_binding.capture == kFeBindingBrowsing && !g_fe_binding.page.edge) {
      g_fe_binding.selector.base.selected = 2;
      fe_binding_capture_start();
    }
  };
  gl_expect_golden(run(40, update, fe_binding_draw), name("binding_capture"));
  g_inp_saved_controls = saved;
}

// Three ships, the second locked and the third highlighted: the list with
// the locked row greyed and the third ship's description. No ship rows are
// bound here, so the turning model is not drawn.
TEST_P(GlOptionPages, TheShipSelectWithALockedShip) {
  if (!dev_) return;
  const AssetKey keys[3] = {{1, 2}, {3, 4}, {5, 6}};
  play_build_ship_roster(keys, 3);
  g_save.live.unlocked_levels = uint64_t{1} << 10;  // ship 2 available, ship 1 locked
  for (uint32_t ship = 0; ship < 3; ++ship) {
    g_string_rows[kFeShipNames[ship]].text[0] = ship == 2 ? "abab" : "ab";
    g_string_rows[kFeShipDescriptions[ship]].text[0] = ship == 2 ? "ab ba ab ba ab" : "ba ab";
  }
  fe_ships_open();
  g_fe_ships.spin = 0;
  g_fe_ships.selector.how_changed = kFeChangedByKeys;
  // Asking for 1 ends on ship 2 because ship 1 is locked. The assertion below stops the test
  // before a picture of the wrong row is compared.
  g_fe_ships.selector.ops->select(&g_fe_ships.selector, 1);  // steps over the locked ship
  ASSERT_EQ(g_fe_ships.selector.selected, 2);
  gl_expect_golden(run(40, fe_ships_update, fe_ships_draw), name("ship_select"));
  g_fe_ships = FeShipsPage{};
  play_build_ship_roster(nullptr, 0);
}

// The pad's and the guitar's pictures (a plain outlined card of the
// pictures' size here) with a label beside each bound control.
TEST_P(GlOptionPages, ThePadAndGuitarLayouts) {
  if (!dev_) return;
  constexpr uint32_t kW = 256, kH = 220;
  std::vector<uint32_t> pixels(kW * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const bool edge = x < 4 || y < 4 || x >= kW - 4 || y >= kH - 4;
      const uint8_t bytes[4] = {uint8_t(edge ? 0xff : 0x60), 0xa0, 0xd0, 0xff};
      // Copying bytes fixes their order in memory whatever the machine's byte order. The border
      // differs from the inside in the first byte only, 0xff against 0x60.
      std::memcpy(&pixels[size_t(y) * kW + x], bytes, 4);
    }
  TextureResource* picture = tex_create_from_pixels({kW, kH, 1, kW * 4, GPU_FMT_A8R8G8B8}, pixels.data());
  ASSERT_NE(picture, nullptr);
  TextureRef ref{};
  ref.spare = 0xffff;
  // The ref is filled by hand for a texture made here, so it carries no table index and points
  // straight at the object.
  ref.table_index = kTexNoIndex;
  ref.object = &picture->object;
  ref.width = kW;
  ref.height = kH;
  ref.depth = 1;
  tex_set_slot_key(12, &ref, 0);
  tex_set_slot_key(13, &ref, 0);
  const SaveControls saved = g_inp_saved_controls;
  g_inp_saved_controls = SaveControls{};
  g_inp_saved_controls.profile_count = 1;
  // Fire on two face buttons, rewind, power and pause; the guitar's frets.
  uint32_t* masks = g_inp_saved_controls.profiles[0].binding_masks;
  masks[2] = (1u << 4) | (1u << 5);
  masks[3] = 1u << 6;
  masks[4] = 1u << 7;
  masks[18] = 1u << 12;
  // The five frets use masks 6 to 10 with bits 18 to 22, one bit each.
  for (uint32_t f = 0; f < 5; ++f) masks[6 + f] = 1u << (18 + f);
  for (uint32_t id : {84u, 85u, 86u, 87u, 88u, 89u, 90u, 91u, 92u, 314u}) g_string_rows[id].text[0] = "ab";
  g_slot_profile[0] = 0;
  for (const uint8_t type : {uint8_t(4), uint8_t(6)}) {
    // The page starts each pass with no layout, so the guitar's picture does not begin from the
    // pad's.
    g_fe_controller_page = FeControllerPage{{kFeNoLayout, 0, 0}, {kFeNoLayout, 0, 0}, 0.0f, {}, 27.0f};
    const FeControllerInfoMemory info{0, type, 0};
    fe_controller_page_request(&info);
    gl_expect_golden(run(40, fe_update_controller_page, fe_draw_controller_page),
                     name(type == 4 ? "pad_layout" : "guitar_layout"));
  }
  g_fe_controller_page = FeControllerPage{{kFeNoLayout, 0, 0}, {kFeNoLayout, 0, 0}, 0.0f, {}, 27.0f};
  g_slot_profile[0] = -1;
  g_inp_saved_controls = saved;
  // Both slots refer to the picture's object, so they are cleared before it is destroyed.
  tex_clear_slot_key(12);
  tex_clear_slot_key(13);
  tex_destroy(picture);
}

// One wide 16:9 size and one 4:3 size, so layouts are checked at two aspects. The size is part of
// each golden image's name, so a new pair here needs its own set of images.
INSTANTIATE_TEST_SUITE_P(Resolutions, GlOptionPages,
                         ::testing::Values(std::make_pair(1280u, 720u), std::make_pair(1024u, 768u)));

}  // namespace option_pages_gl_test
