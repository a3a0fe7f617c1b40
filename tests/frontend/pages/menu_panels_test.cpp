// The menu list, title sign and back prompt on the real text panel pool:
// what stands in the pool after each call, the pick targets on the parts,
// the greying, focus, stagger and close variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "../fe_widget_fixture.h"
#include "frontend/flows/front.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "ui/panels/text_panel.h"
#include "ui/text/variables.h"

namespace fe_menu_panels_test {

const char* menu_strings(uint32_t* length, uint32_t id, void*) {
  const char* s = id == 101 ? "PLAY" : id == 102 ? "OPTIONS" : id == 103 ? "EXTRAS" : id == 55 ? "MAIN" : "";
  *length = uint32_t(std::strlen(s));
  return s;
}

std::vector<std::string> g_selects;
bool second_enabled(void*, int32_t) { return false; }

const MenuItem kItems[3] = {
    {0, 101, [](void*) { g_selects.push_back("play"); }, nullptr, 1, 0, nullptr, nullptr},
    {0, 102, [](void*) { g_selects.push_back("options"); }, second_enabled, 3, 0, nullptr, nullptr},
    {0, 103, [](void*) { g_selects.push_back("extras"); }, nullptr, 1, 0, nullptr, nullptr},
};
const MenuDesc kMenu{kItems, 3, kFeMenuDepth, kFeMenuFirstRow, kFeMenuRowStep, 0};

struct FeMenuPanelsTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    rand_seed_taus88(77, &g_rand_state);
    text_set_string_lookup(menu_strings, nullptr);
    text_use_string_lookup(true);
    TextPanelView view{};
    mat34_identity(&view.camera);
    view.sx = 0.7f, view.sy = 0.4142f, view.aspect = 16.0f / 9.0f;
    text_panels_set_view(view);
    text_panels_create_pool();
    ASSERT_NE(g_text_panels, nullptr);
    ASSERT_EQ(g_fe_menu_panels, &kFeMenuPanelsText) << "menus use the pool by default";
    fe_reset_message_boxes();
    fe_reset_caption_bars();
    g_title_panel.handle = g_back_prompt_panel.handle = GenHandle{};
    g_title_panel.string_id = 0;
    g_back_prompt_frames = g_back_prompt_shown = 0;
    inp_set_forced_back(false);
    g_selects.clear();
    ui_menu_init(nullptr, &kMenu, &list_, panels_);
    ui_menu_open(&list_);
  }
  void TearDown() override {
    g_text_panels = nullptr;
    g_title_panel.handle = g_back_prompt_panel.handle = GenHandle{};
    g_back_prompt_shown = 0;
    text_use_string_lookup(false);
    text_set_string_lookup(nullptr, nullptr);
    FeWidgetFixture::TearDown();
  }
  // One frame: the menu (when asked), the back prompt, then the pool.
  void frame(bool menu) {
    new_frame();
    g_ui_pointer.overlay.count = 0;
    if (menu) ui_menu_update(&list_);
    fe_update_back_prompt();
    text_panels_update();
  }
  const TextPanel* panel(int index) const { return text_panel_resolve(panels_[index].handle); }
  ArenaScope arena_;
  MenuList list_;
  FeMenuPanel panels_[3];
};

TEST_F(FeMenuPanelsTest, OpenShowsEachItemAsItsKindAtItsRowAndHoldsInputForTheStagger) {
  ASSERT_EQ(g_text_panels->count, 3u);
  const char* texts[3] = {"PLAY", "OPTIONS", "EXTRAS"};
  for (int i = 0; i < 3; ++i) {
    const TextPanel* p = panel(i);
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->kind, kItems[i].panel_kind) << i;
    EXPECT_EQ(p->entry_side, panels_[i].entry_side) << i;
    EXPECT_FLOAT_EQ(p->y, 0.45f - 0.25f * float(i)) << i;
    EXPECT_EQ(p->z, 40.0f);
    EXPECT_STREQ(p->lines[0].text, texts[i]) << i;
  }
  EXPECT_EQ(g_text_panels->clock, 0.25f);
  EXPECT_FALSE(ui_menu_input_free()) << "the stagger holds confirms off";
  EXPECT_TRUE(ui_menu_activate(&list_, 0));
  EXPECT_TRUE(g_selects.empty());
  for (int f = 0; f < 16; ++f) frame(true);
  EXPECT_TRUE(ui_menu_input_free());
  EXPECT_FALSE(ui_menu_activate(&list_, 0));
  EXPECT_EQ(g_selects, std::vector<std::string>{"play"});
  EXPECT_TRUE(panel(0)->activated);
}

TEST_F(FeMenuPanelsTest, UpdateGreysFocusesAndPutsPickTargetsOnEveryPart) {
  frame(true);
  new_frame();
  g_ui_pointer.overlay.count = 0;
  ui_menu_update(&list_);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(panel(i)->lines[0].dim, i == 1 ? 1 : 0) << i;
  EXPECT_TRUE(panel(0)->focused);
  EXPECT_FALSE(panel(2)->focused);
  uint32_t parts = 0;
  for (const MenuItem& item : kItems) parts += kTextPanelKinds[item.panel_kind].parts;
  EXPECT_EQ(g_ui_pointer.overlay.count, parts);
  const PickTarget& first = g_ui_pointer.overlay.items[0];
  EXPECT_FLOAT_EQ(first.transform.r[0].w, panel(0)->part_placement[0].r[0].w);
  EXPECT_FLOAT_EQ(first.transform.r[2].w, panel(0)->part_placement[0].r[2].w);

  // Greying again each frame leaves a line's running change alone.
  TextPanel* options = text_panel_resolve(panels_[1].handle);
  options->lines[0].redraw = TEXT_LINE_CHANGE_RUNNING;
  ui_menu_update(&list_);
  EXPECT_EQ(options->lines[0].redraw, TEXT_LINE_CHANGE_RUNNING);

  // Clicking the third item's part selects and runs it once input is free.
  for (int f = 0; f < 16; ++f) frame(true);
  uint32_t third = 0;
  for (int i = 0; i < 2; ++i) third += kTextPanelKinds[kItems[i].panel_kind].parts;
  const PickCallbacks& calls = g_ui_pointer.overlay.items[third].calls;
  EXPECT_EQ(calls.click(calls.user, calls.user2, Vec4{}, Vec4{}), 1);
  EXPECT_EQ(list_.selected, 2);
  EXPECT_EQ(g_selects, std::vector<std::string>{"extras"});
}

TEST_F(FeMenuPanelsTest, CloseDrawsAVariantAndEveryPanelFliesOut) {
  for (int f = 0; f < 20; ++f) frame(true);
  ui_menu_close(&list_, 0);
  EXPECT_GE(g_text_panels->close_variant, 2);
  EXPECT_LE(g_text_panels->close_variant, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(panel(i)->state, TEXT_PANEL_CLOSING) << i;
  for (int f = 0; f < 70; ++f) frame(false);
  EXPECT_EQ(g_text_panels->count, 0u) << "the back prompt went too";
}

TEST_F(FeMenuPanelsTest, TitleSignShowsChangesAndCloses) {
  fe_show_title(55);
  const TextPanel* title = text_panel_resolve(g_title_panel.handle);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->kind, 0u);
  EXPECT_EQ(title->entry_side, TEXT_PANEL_FROM_ABOVE);
  EXPECT_FLOAT_EQ(title->y, 0.7f);
  EXPECT_EQ(title->z, 25.0f);
  EXPECT_STREQ(title->lines[0].text, "MAIN");
  for (int f = 0; f < 30; ++f) frame(false);
  fe_show_title(101);
  EXPECT_EQ(text_panel_resolve(g_title_panel.handle), title) << "a standing sign only changes its line";
  EXPECT_EQ(g_title_panel.string_id, 101);
  for (int f = 0; f < 120; ++f) frame(false);
  EXPECT_STREQ(title->lines[0].text, "PLAY");
  fe_close_title();
  EXPECT_EQ(title->state, TEXT_PANEL_CLOSING);
}

TEST_F(FeMenuPanelsTest, BackPromptStandsUnderASubMenuAndItsClickIsBack) {
  frame(true);
  const TextPanel* prompt = text_panel_resolve(g_back_prompt_panel.handle);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->kind, 2u);
  EXPECT_FLOAT_EQ(prompt->x, -0.85f);
  EXPECT_EQ(prompt->lines[0].content, TEXT_LINE_ICON);
  EXPECT_EQ(prompt->lines[0].text[0], 3);
  // The prompt's targets follow the menu's.
  new_frame();
  g_ui_pointer.overlay.count = 0;
  ui_menu_update(&list_);
  const uint32_t menu_targets = g_ui_pointer.overlay.count;
  fe_update_back_prompt();
  ASSERT_EQ(g_ui_pointer.overlay.count, menu_targets + kTextPanelKinds[2].parts);
  const PickCallbacks& calls = g_ui_pointer.overlay.items[menu_targets].calls;
  calls.click(calls.user, calls.user2, Vec4{}, Vec4{});
  EXPECT_TRUE(inp_back_pressed());
  frame(false);
  EXPECT_FALSE(inp_back_pressed()) << "back for one frame";
  frame(false);
  EXPECT_EQ(prompt->state, TEXT_PANEL_CLOSING) << "two frames after the menu stopped";
}

// Where a panel's boards stand on the screen, top and bottom in screen units
// (y up): the corners of its line planes at v = +-`v` (1 the whole board,
// less its text rows), seen through the panels' view with its camera at the
// origin.
struct ScreenSpan {
  float bottom, top;
};
ScreenSpan screen_span(const TextPanel* panel, float v) {
  Mat34 planes[kTextPanelMaxLines];
  const uint32_t count = text_panel_line_planes(panel, planes);
  const float sy = text_panels_view().sy;
  ScreenSpan span{1e9f, -1e9f};
  for (uint32_t i = 0; i < count; ++i)
    for (float u : {-1.0f, 1.0f})
      for (float w : {-v, v}) {
        const Mat34& m = planes[i];
        const float y = m.r[1].x * u + m.r[1].y * w + m.r[1].w;
        const float z = m.r[2].x * u + m.r[2].y * w + m.r[2].w;
        span.bottom = std::min(span.bottom, y / (sy * z));
        span.top = std::max(span.top, y / (sy * z));
      }
  return span;
}
// The text rows' share of a board's height: the rest grid runs over the
// margins as well.
float text_rows_v(const TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const float rows = float(kind.text_rows + 2 * kind.margin_y);
  return 1.0f - 2.0f * float(kind.margin_y) / (rows - 1.0f);
}

// The selected item comes toward the camera and grows; through the game's
// near view (46 degrees) on a 4:3, 5:4, 16:9 or 16:10 display its board,
// wherever the idle float takes it, leaves the text of the items beside it
// and of the title sign in sight, settled and while it moves.
TEST_F(FeMenuPanelsTest, TheSelectedItemLeavesItsNeighboursAndTheTitleReadable) {
  const float t = std::tan(0.8028514f * 0.5f);
  for (const float aspect : {4.0f / 3.0f, 5.0f / 4.0f, 16.0f / 9.0f, 16.0f / 10.0f}) {
    TextPanelView view{};
    mat34_identity(&view.camera);
    view.sx = t * aspect, view.sy = t, view.aspect = aspect;
    text_panels_set_view(view);
    fe_show_title(55);
    for (int selected = 0; selected < 3; ++selected) {
      list_.selected = selected;
      for (int f = 0; f < 300; ++f) {
        frame(true);
        if (selected == 0 && f < 150) continue;  // the panels fly in
        if (f >= 150) {
          ASSERT_TRUE(panel(selected)->previous_focused);
        }
        // Any panel nearer the camera than another (the one coming forward,
        // the one going back) keeps its board off the other's text.
        std::vector<const TextPanel*> panels = {text_panel_resolve(g_title_panel.handle)};
        for (int i = 0; i < 3; ++i) panels.push_back(panel(i));
        for (const TextPanel* near : panels)
          for (const TextPanel* far : panels) {
            if (near == far || near->current.z >= far->current.z) continue;
            const ScreenSpan board = screen_span(near, 1.0f);
            const ScreenSpan text = screen_span(far, text_rows_v(far));
            EXPECT_TRUE(board.bottom >= text.top || board.top <= text.bottom)
                << "aspect " << aspect << ", item " << selected << " selected: the panel at " << near->y
                << " over the text of the panel at " << far->y << " in frame " << f << ": board " << board.bottom
                << ".." << board.top << ", text " << text.bottom << ".." << text.top;
            if (HasFailure()) return;
          }
      }
    }
  }
}

}  // namespace fe_menu_panels_test

namespace fe_menu_panels_test {

// The extras once the ending has been seen: six rows. On a 4:3 or 5:4
// display the last, selected, comes down toward the caption bar; its board
// must stay above the bar, so that its one-line hint can be read.
TEST_F(FeMenuPanelsTest, TheExtrasSixthItemSelectedLeavesItsHintLineInSight) {
  const MenuItem six[6] = {kItems[0], kItems[0], kItems[2], kItems[0], kItems[2], kItems[0]};
  const MenuDesc desc{six, 6, 40.0f, kFeExtrasSixFirstRow, kFeExtrasSixRowStep, 0};
  const float t = std::tan(0.8028514f * 0.5f);
  for (const float aspect : {4.0f / 3.0f, 5.0f / 4.0f}) {
    ui_compute_screen_metrics(&g_ui_screen, 600.0f * aspect, 600.0f, 0, 0, aspect);
    TextPanelView view{};
    mat34_identity(&view.camera);
    view.sx = t * aspect, view.sy = t, view.aspect = aspect;
    text_panels_set_view(view);
    // The caption bar of a one-line hint, laid out as the pages lay it.
    const TextParams params = fe_ui_text_params(27.0f, 2 << 4);
    float bar[4];
    ui_rect_to_ndc(fe_caption_bar_rect("ab", 2, params, false), bar);
    MenuList list;
    FeMenuPanel panels[6];
    ui_menu_init(nullptr, &desc, &list, panels);
    ui_menu_open(&list);
    list.selected = 5;
    for (int f = 0; f < 300; ++f) {
      new_frame();
      g_ui_pointer.overlay.count = 0;
      ui_menu_update(&list);
      text_panels_update();
      if (f < 150) continue;
      const ScreenSpan board = screen_span(text_panel_resolve(panels[5].handle), 1.0f);
      ASSERT_GE(board.bottom, bar[1]) << "aspect " << aspect << " frame " << f << ": board " << board.bottom
                                        << ".." << board.top;
    }
    ui_menu_close(&list, 0);
    for (int f = 0; f < 90; ++f) frame(false);
  }
}

}  // namespace fe_menu_panels_test
