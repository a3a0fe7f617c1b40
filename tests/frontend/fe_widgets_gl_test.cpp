// The message boxes, caption bars, page lists and the result page on the gl
// device, compared with golden images at two resolutions.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/math/random.h"
#include "fe_widget_fixture.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/info_box.h"
#include "play/song/challenges.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "frontend/pages/selector.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/result.h"
#include "frontend/pages/song.h"
#include "data/database/block.h"
#include "data/save/saved_game.h"
#include "frontend/module/strings.h"
#include "fx/particles/system.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "play/song/play.h"
#include "render/draw/layer_passes.h"
#include "render/textures/table.h"
#include "support/disc_texture.h"
#include "render/view/records.h"
#include "ui/text_gl_fixture.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"
#include "ui/text/icon_table.h"
#include "ui/text/variables.h"
#include "generated/content_ids.h"
#include "tools/string_table/string_table.h"

namespace fe_widgets_gl_test {

// The tests open a front-end widget through its own calls, step it for a fixed number of frames,
// queue a last frame and compare the picture read back from the device with a stored one. The
// fixture supplies what the widgets reach through globals: the draw layers, the string rows, the
// pointer's pools, an idle fake input and a view. Control passes from run(), which discards what
// its frames queue, to one more update and draw by the test, and then to draw_queued(), which
// submits and clears the queue. The global state is shared, so TearDown and the ends of the tests
// put back what they changed.
constexpr uint32_t kBackground = 0xff283848;
constexpr uint32_t kAtlasId = 614;
constexpr uint16_t kLabelYes = 5, kLabelNo = 6;
// Two string rows packed in one word, the first button's in the low 16 bits and the second's in
// the high 16: 6 << 16 | 5 is 0x60005.
constexpr FeMessageLabels kChoiceLabels{uint32_t(kLabelNo) << 16 | kLabelYes, 0};

// The parameter is the target's width and height. It reaches start() in SetUp and returns in the
// golden names through name(), so a new resolution needs pictures of its own.
class GlFeWidgets : public TextGlFixture, public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {
 protected:
  void SetUp() override {
    start(GetParam().first, GetParam().second, 1 << 20);
    // Returning here does not keep GoogleTest from running the test body or TearDown, which is why
    // both repeat the check on dev_.
    if (!dev_) return;
    tex_make_default_texture();
    // Layers owned by the fixture, so that no record of another test is linked in them. The old
    // pointer is kept because g_gfx_layers outlives this object.
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    // A fixed seed makes whatever draws on the shared random state repeat from run to run, which a
    // comparison with a stored picture needs.
    rand_seed_taus88(0x5eed, &g_rand_state);
    fx_link_catalogue_presets();
    ASSERT_TRUE(fx_init_particle_system());
    mat34_identity(&view_.camera);
    // 0.78539816 radians is 45 degrees. The aspect comes from g_ui_screen, so this follows
    // start(), which is given the size.
    gfx_init_view(&view_, gfx_persp_params(0.78539816f, g_ui_screen.aspect, 0.5f, 200.0f));
    gfx_reset_view_stack(&view_);
    bind_two_glyph_font(kRowDistanceField, kAtlasId);
    ASSERT_TRUE(ui_create_hotspot_pools());
    // The table has to exist before the rows below are written. Both labels use only a and b, the
    // two glyphs of the bound font.
    fe_strings_create();
    g_string_rows[kLabelYes].text[0] = "ab";
    g_string_rows[kLabelNo].text[0] = "ba";
    g_fe_fake = FeFakeInput{};
    g_fe_menu_input = &kFeFakeInputOps;
    // Frame counts in the tests translate through this step: the 40 frames used for the boxes are
    // two thirds of a second.
    g_frame_state.dt = 1.0f / 60.0f;
    fe_reset_message_boxes();
    fe_reset_caption_bars();
  }
  // Everything that touches the device or the arena comes before stop(). The global pointers to
  // the view and layers are replaced here too, since the objects they name are members of this
  // fixture.
  void TearDown() override {
    if (!dev_) return;
    g_fe_menu_input = &kFeMenuInputGame;
    gfx_unbind_all_textures();
    fx_release_particle_system();
    gfx_reset_view_stack(nullptr);
    g_gfx_layers = saved_layers_;
    fe_strings_forget_records();  // its table lies in this test's arena
    stop();
  }
  // Frames of updates without drawing, the pointer's pools emptied each time.
  template <typename Fn>
  void run(int frames, Fn update) {
    for (int i = 0; i < frames; ++i) {
      // Emptied before the update and not after it, so the targets of the last frame are still
      // there when run() returns.
      g_ui_pointer.hotspot_count = 0;
      update();
      // The lists are emptied together with the rewind of the record region: the next frame writes
      // over the same bytes, and a list left linked would lead into them. The 1 << 20 must match
      // the size SetUp gives to start().
      gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
      g_gfx_frame_regions.draw_records = {g_gfx_frame_regions.draw_records_base,
                                          g_gfx_frame_regions.draw_records_base + (1 << 20)};
    }
  }
  // The scene's UI layer, then the overlay's.
  GlImage draw_queued() {
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    gfx_push_translucent_state();
    const uint32_t drawn = ui_draw_layer_items(18) + ui_draw_layer_items(22);
    // An empty queue would otherwise show up only as a picture of the plain background.
    EXPECT_GT(drawn, 0u);
    gfx_pop_state();
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    // Lets a test take several pictures in turn, as the caption and result tests do, without the
    // earlier widget in the later one.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return read_back();
  }
  // For example, box_text at 1280 x 720 becomes fe_box_text_1280x720.
  std::string name(const char* what) const {
    return std::string("fe_") + what + "_" + std::to_string(image_width_) + "x" + std::to_string(image_height_);
  }
  // The pointer over one of the two buttons.
  void choices_golden(int box, uint32_t hovered, const char* what) {
    run(40, [&] { fe_update_message_boxes(box); });
    // run() has thrown away what its frames queued, so the frame to be pictured is updated and
    // drawn separately.
    fe_update_message_boxes(box);
    ASSERT_GE(g_ui_pointer.hotspot_count, 2u);
    const Hotspot& spot = g_ui_pointer.hotspots[hovered];
    // Calls the target's own hover callback in place of moving a pointer. It has to fall between
    // the update, which sets up the targets, and the draw, which shows the result.
    spot.hover(spot.a, spot.b, spot.rect, true);
    fe_draw_message_box(box);
    gl_expect_golden(draw_queued(), name(what));
  }
  void box_golden(int box, const char* what) {
    run(40, [&] { fe_update_message_boxes(box); });
    fe_update_message_boxes(box);
    fe_draw_message_box(box);
    gl_expect_golden(draw_queued(), name(what));
  }

  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord view_ = {};
};

TEST_P(GlFeWidgets, TwoChoicesOnTheOverlayWithTheFirstHovered) {
  if (!dev_) return;
  fe_post_choice_text(kChoiceLabels, 11, "ab ba ab ba");
  choices_golden(1, 0, "box_choices_overlay");
}

TEST_P(GlFeWidgets, TwoChoicesInTheFrontBoxWithTheSecondHovered) {
  if (!dev_) return;
  // The message is given as a string row, here the same row as the first button's label, so "ab"
  // appears twice. The leading 0 selects the front box.
  fe_post_choice_id(0, kChoiceLabels, kLabelYes);
  choices_golden(0, 1, "box_choices_front");
}

TEST_P(GlFeWidgets, ASingleButton) {
  if (!dev_) return;
  fe_post_button_text(kLabelYes, "ab ab ab", 8, 1);
  box_golden(1, "box_button");
}

TEST_P(GlFeWidgets, TextOnly) {
  if (!dev_) return;
  hud_set_message_text("ba ab ba", 1, 8);
  box_golden(1, "box_text");
}

TEST_P(GlFeWidgets, ALongTextShrunk) {
  if (!dev_) return;
  std::string text;
  // Every third word is "bba " and the rest "ab ", which makes 30 * 4 + 60 * 3 = 300 characters.
  for (int i = 0; i < 90; ++i) text += i % 3 ? "ab " : "bba ";
  // The 0 is not the box index: the message is stepped, checked and drawn in box 1 below. The last
  // argument is the text's length.
  hud_set_message_text(text.c_str(), 0, uint32_t(text.size()));
  // Unlike box_golden, the stepped frames also draw, so whatever the draw settles about the scale
  // is in place before it is checked.
  run(40, [] {
    fe_update_message_boxes(1);
    fe_draw_message_box(1);
  });
  EXPECT_LT(g_fe_message_boxes[1].text_scale, 1.0f);
  fe_update_message_boxes(1);
  fe_draw_message_box(1);
  gl_expect_golden(draw_queued(), name("box_long"));
}

TEST_P(GlFeWidgets, CaptionBarsPlainAndBulleted) {
  if (!dev_) return;
  fe_post_caption_text(0, "ab ba ab", 8, false);
  run(40, [] { fe_update_caption_bar(0); });
  fe_update_caption_bar(0);
  fe_draw_caption_bar(0);
  gl_expect_golden(draw_queued(), name("caption_plain"));
  fe_post_caption_text(1, "ab ba\nbb aa ab\nba", 16, true);
  run(40, [] { fe_update_caption_bar(1); });
  fe_update_caption_bar(1);
  fe_draw_caption_bar(1);
  gl_expect_golden(draw_queued(), name("caption_bulleted"));
}

// Rows repeat every four, so the 40-row list needs no more texts: row 12 is "ab" again. The
// selector is ignored, which lets the scrolling list's loop pass null.
const char* fe_gl_row_text(const FeSelector*, uint32_t row, uint32_t* length) {
  static const char* const rows[] = {"ab", "ba ab", "bb", "aab ba"};
  *length = uint32_t(std::strlen(rows[row % 4]));
  return rows[row % 4];
}

// The second entry centres four rows with a gap of 12: at height 400 and row height 30 the rows
// take 4 * 42 = 168, so the first starts at 116. The 4 is fixed and must match the count the list
// is opened with.
const FeSelectorOps kFeGlOptionOps{
    fe_selector_select,
    [](const FeSelector*, float height, float row_height, float* gap, float* first) {
      *gap = 12.0f;
      *first = (height - 4.0f * (row_height + 12.0f)) * 0.5f;
    },
    fe_gl_row_text,
    [](const FeSelector*, float, float out[2]) { out[0] = 8.0f, out[1] = 4.0f; },
};

TEST_P(GlFeWidgets, AnOptionListAndAScrollingList) {
  if (!dev_) return;
  constexpr uint8_t kMid = kAnchorScreen | kAnchorHCentre | kAnchorVCentre;
  const AnchoredRect options{-560, -250, -80, 150, kMid, kMid};
  const AnchoredRect scroll{40, -300, 560, 300, kMid, kMid};
  UiPanel panel;
  ui_init_panel(&panel, 9, 100.0);
  FeSelector option{};
  option.ops = &kFeGlOptionOps;
  fe_selector_open(&option, 4, 2);
  fe_option_list_update(&option, options, 30.0f, nullptr, nullptr);
  AnchoredRect grown;
  // Gives both the frame and the grown rectangle; the list is drawn with the two together so that
  // it follows its panel.
  const UiPanelFrame* frame = ui_animate_panel_rect(options, &grown, panel, kFeStyleOverlay, false, 0);
  ASSERT_NE(frame, nullptr);
  ui_draw_panel(*frame, 0, nullptr, false);
  fe_option_list_draw(options, option, *frame, 0, grown);

  FeScrollSelector list{};
  list.base.ops = &kFeSelectorBaseOps;
  fe_selector_open(&list.base, 40, 12);
  fe_scroll_list_update(&list, scroll, 27.0f, 0.0f, nullptr, 0);
  FeScrollLayout layout;
  ASSERT_TRUE(fe_scroll_list_begin(panel, &layout, scroll, 0, 27.0f));
  for (uint32_t i = 0; i < list.base.count; ++i) {
    // Rows are placed from the content's top, 10 units in, moved up by the scroll offset. With
    // offset 0 and a pitch of 30, row 2 would lie 70 units down. The loop skips no row, even one
    // scrolled out of the box.
    const float top = layout.content.top + 10.0f - list.offset + float(i) * layout.pitch;
    if (i == list.base.selected) fe_scroll_list_highlight(layout, *layout.frame, top);
    uint32_t length = 0;
    const char* text = fe_gl_row_text(nullptr, i, &length);
    ui_draw_text_args(length, text, *layout.frame, 0, layout.params, AnchoredPoint{layout.row_left, top + layout.text_size, 0},
                      layout.row_right - layout.row_left, layout.content);
  }
  fe_draw_scroll_list_bar(layout, list);
  gl_expect_golden(draw_queued(), name("lists"));
}

// The option rows share one size: a row too wide for the list shrinks every
// row to the size at which it just fills the row's width; rows that fit keep
// the list's size.
TEST_P(GlFeWidgets, OptionRowsShareTheSizeAtWhichTheWidestFits) {
  if (!dev_) return;
  static const char* rows[2] = {"ab", "aab ba"};
  // The lambda captures nothing, because rows is static, and so converts to the plain function
  // pointer that the table takes. Changing rows[1] later changes the list's text without reopening
  // it.
  const auto row_text = [](const FeSelector*, uint32_t row, uint32_t* length) {
    *length = uint32_t(std::strlen(rows[row % 2]));
    return rows[row % 2];
  };
  const FeSelectorOps ops{fe_selector_select, nullptr, row_text, nullptr};
  constexpr uint8_t kMid = kAnchorScreen | kAnchorHCentre | kAnchorVCentre;
  const AnchoredRect rect{-300, -100, 300, 100, kMid, kMid};
  const float available = 600.0f - 50.0f;
  FeSelector option{};
  option.ops = &ops;
  fe_selector_open(&option, 2, 0);
  fe_option_list_update(&option, rect, 30.0f, nullptr, nullptr);
  EXPECT_FLOAT_EQ(option.text_size, 30.0f) << "every row fits";
  rows[1] = "aab ba aab ba aab ba aab ba aab ba aab ba aab";
  fe_option_list_update(&option, rect, 30.0f, nullptr, nullptr);
  ASSERT_LT(option.text_size, 30.0f);
  float widest = 0.0f;
  fe_text_extent(uint32_t(std::strlen(rows[1])), rows[1], 1.0e6f, fe_ui_text_params(option.text_size, 0), &widest);
  // The room is 550 units, so the measured width must lie between 495 and 561: full, with some
  // tolerance for the measurement.
  EXPECT_LE(widest, available * 1.02f);
  EXPECT_GE(widest, available * 0.9f) << "the widest row fills the row's width";
  // rows is static and survives into the run at the next resolution, whose first check needs the
  // short text again.
  rows[1] = "aab ba";
}

// The result page once every row is shown: the texts made of the font's two
// glyphs are the song name, the title and the continue button; with a
// medal, its verdict and, under it, the medal's picture (icon 4 + medal,
// here the disc sprite) 100 units high and centred.
TEST_P(GlFeWidgets, TheResultPageAfterItsTally) {
  if (!dev_) return;
  g_string_rows[kStringSongNames].text[0] = "ab ba";
  g_string_rows[327].text[0] = "abba";
  g_string_rows[300].text[0] = "ba";
  g_string_rows[67 + 3].text[0] = "aab";
  DiscTexture medal;
  ASSERT_TRUE(medal.create());
  constexpr uint32_t kMedalTexture = 7;
  tex_set_slot_key(kMedalTexture, &medal.ref, 0);
  text_init_icon_table();
  // Icon 7 and texture slot 7 are separate numbers that happen to agree: the icon follows from 4 +
  // medal, the slot is this test's choice.
  ASSERT_TRUE(text_set_icon(4 + 3, 0x4D454441u, TextIconData{int32_t(kMedalTexture), text_default_image_block()}));
  const struct {
    const char* golden;
    int32_t medal;
  } cases[] = {{"result_page", 0}, {"result_page_medal", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    g_play = PlayGlobals{};
    fe_result_reset();
    SongResult r{};
    r.passed = 1;
    r.medal = c.medal;
    r.stats.counters[0] = 11;
    r.stats.counters[8] = 1;
    r.stats.best_streak = 11;
    fe_result_open(&r);
    // Ten seconds of page time with no input, the step being passed in directly. The check below
    // makes sure that the tally has ended before the picture is taken.
    run(600, [] { fe_result_update_with(ResultPageInput{}, 1.0f / 60.0f); });
    ASSERT_EQ(g_result_page.row, kResultRows);
    fe_result_draw();
    gl_expect_golden(draw_queued(), name(c.golden));
    fe_result_reset();
  }
  text_reset_icon_table();
  tex_clear_slot_key(kMedalTexture);
  medal.destroy();
}

// The info box on a challenge whose name runs long: the two-column table
// and its description shrink together until they fit the raised box.
TEST_P(GlFeWidgets, TheInfoBoxShrinksALongChallenge) {
  if (!dev_) return;
  play_create_challenges();
  std::string long_name;
  for (int i = 0; i < 90; ++i) long_name += "ab ba ";
  g_string_rows[play_challenge_at(5)->def->name].text[0] = long_name.c_str();
  g_string_rows[405].text[0] = "ba";
  fe_info_reset();
  fe_info_open(kFeInfoChallenge, 5);
  fe_info_slide(1.0f);
  run(120, [] { fe_info_update(); });
  fe_info_draw();
  EXPECT_LT(g_fe_info.fit, 1.0f) << "the text shrank";
  const float fit = g_fe_info.fit;
  // A second draw with no update between, to show that the fit found by the first is kept. Nothing
  // clears the lists between them, so the picture holds both draws.
  fe_info_draw();
  EXPECT_EQ(g_fe_info.fit, fit) << "the next frame starts from the shrunk size";
  gl_expect_golden(draw_queued(), name("info_box_shrunk"));
  fe_info_reset();
  EXPECT_EQ(g_fe_info.fit, 1.0f) << "reopening starts again at full size";
}

// The song select over the third difficulty with the second song highlighted:
// the number column (rows past the unlocked one dark), the title band and
// the details with the song's text above a line and, under it, the table of
// difficulty, medal and low score with their labels.
TEST_P(GlFeWidgets, TheSongSelectPage) {
  if (!dev_) return;
  for (uint32_t id : {25u, 26u, 316u, 341u, 63u, 405u}) g_string_rows[id].text[0] = id % 2 ? "ab ba" : "ba ab";
  // The table's labels are string variables, named texts here of the font's
  // two glyphs.
  text_init_variables();
  text_set_string_lookup(fe_string_lookup_var, nullptr);
  std::vector<string_table::Entry> labels(3);
  const uint32_t keys[3] = {kStringKeyCurrentDifficulty, kStringKeyBestMedal, kStringKeyLowScore};
  const char* texts[3] = {"aab", "bba", "abab"};
  for (int i = 0; i < 3; ++i) {
    labels[i].key = keys[i];
    labels[i].has[0] = true;
    labels[i].text[0] = texts[i];
  }
  std::vector<uint8_t> record = string_table::write_record(labels);
  // The span only points into record, which therefore has to stay alive while the merged table is
  // in use.
  const AdbSpan one{record.data(), uint32_t(record.size())};
  fe_strings_merge_records(&one, 1);
  text_use_string_lookup(true);
  g_save.live = SaveRecord{};
  for (SaveResult& r : g_save.live.results) r.lowest_score = r.lowest_score_second_mode = kSaveNoScore;
  // Results lie six to a song, so song 1 at difficulty 2 is entry 8. The loop above has marked
  // every other entry as having no score.
  g_save.live.results[1 * 6 + 2] = SaveResult{1, 1, {}, 4321, 9876};
  reinterpret_cast<uint8_t*>(&g_save.live)[1944 + 2] = 4;  // rows 0-4 unlocked
  // Song 1's preview picture is in memory: it fades in over 30 frames.
  DiscTexture preview;
  ASSERT_TRUE(preview.create());
  tex_set_slot_key(kSongPreviewTextures[1], &preview.ref, 0);
  fe_open_song_page(2, 1);
  run(40, [] { fe_update_song_page(); });
  // The fade advances with draws, not updates, so the 40 updates before this leave it alone. Each
  // draw is discarded, or the half-faded pictures would pile up in the golden one; the record
  // region is not rewound here and has to hold them all.
  for (int i = 0; i < 31; ++i) {
    fe_draw_song_page();
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
  EXPECT_FLOAT_EQ(g_fe_song_page.preview_alpha, 1.0f);
  fe_update_song_page();
  fe_draw_song_page();
  gl_expect_golden(draw_queued(), name("song_page"));
  tex_clear_slot_key(kSongPreviewTextures[1]);
  preview.destroy();
  fe_close_song_page_images();
  g_save.live = SaveRecord{};
  // The lookup is turned off and detached before the variables are reset, so later tests do not
  // expand names through this test's strings.
  text_use_string_lookup(false);
  text_set_string_lookup(nullptr, nullptr);
  text_reset_variables();
}

INSTANTIATE_TEST_SUITE_P(Resolutions, GlFeWidgets,
                         ::testing::Values(std::make_pair(1280u, 720u), std::make_pair(1024u, 768u)));

}  // namespace fe_widgets_gl_test
