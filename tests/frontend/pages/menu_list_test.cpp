// The menu list: entry sides, wrap, greyed items, hints, activation, hover
// latch, the title and the back prompt, against a recording panel pool.
#include "frontend/pages/menu_list.h"

#include <string>
#include <vector>

#include "core/math/random.h"
#include "../fe_widget_fixture.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/message.h"
#include "input/actions.h"
#include "input/controller_types.h"

namespace {

// Records what the menu code asks of its panels. Calls whose order matters go into log as text,
// while greying, stagger and close variant have their own fields so that they do not clutter it.
struct FeFakePanels {
  std::vector<std::string> log;
  // Handles are numbered from 1 because a zero handle stands for no panel.
  uint32_t next = 1;
  std::vector<uint32_t> live;
  std::vector<std::pair<uint32_t, bool>> dims;
  bool idle = true;
  float stagger = 0;
  uint8_t variant = 0;
};
FeFakePanels g_fe_panels;

// A zero value is refused even if it were in the list, so a panel that was not yet shown counts as
// dead.
bool fe_fake_live(GenHandle handle) {
  for (uint32_t v : g_fe_panels.live)
    if (v == handle.value && v) return true;
  return false;
}

// The entries are matched to the operations by position, so their order must follow the struct.
// The lambdas capture nothing and keep their state in g_fe_panels, which SetUp replaces before
// each test.
const FeMenuPanelOps kFeFakePanelOps{
    [](FeMenuPanel* panel, bool) {
      // Showing a live panel again keeps its handle; a dead or empty one gets the next number. The
      // menu can therefore show a panel repeatedly without creating a second one.
      if (!fe_fake_live(panel->handle)) {
        panel->handle = GenHandle{g_fe_panels.next++};
        g_fe_panels.live.push_back(panel->handle.value);
      }
      g_fe_panels.log.push_back("show " + std::to_string(panel->string_id));
    },
    [](GenHandle handle, int32_t reason) {
      g_fe_panels.log.push_back("close " + std::to_string(handle.value) + " " + std::to_string(reason));
      std::erase(g_fe_panels.live, handle.value);
    },
    fe_fake_live,
    [](GenHandle handle, bool dim) { g_fe_panels.dims.push_back({handle.value, dim}); },
    [](GenHandle handle) { g_fe_panels.log.push_back("focus " + std::to_string(handle.value)); },
    [](GenHandle handle) { g_fe_panels.log.push_back("activated " + std::to_string(handle.value)); },
    [](FeMenuPanel* panel, uint16_t id) {
      panel->string_id = id;
      g_fe_panels.log.push_back("string " + std::to_string(id));
    },
    [] { return g_fe_panels.idle; },
    [](float scale) { g_fe_panels.stagger = scale; },
    [](uint8_t value) { g_fe_panels.variant = value; },
    [](GenHandle, Mat34 out[4]) {
      // Both parts get the same placement, stretched by 2 in x and halved in y. Returning 2 is
      // what makes three panels yield six pick targets.
      out[0] = Mat34{};
      out[0].r[0] = Vec4{2, 0, 0, 0};
      out[0].r[1] = Vec4{0, 0.5f, 0, 0};
      out[0].r[2] = Vec4{0, 0, 1, 0};
      out[1] = out[0];
      return 2u;
    },
};

std::vector<std::string> g_fe_menu_selects;
bool fe_menu_second_enabled(void*, int32_t) { return false; }

// The three items cover the cases of activation: the first runs, the second has an action but is
// disabled, the third has no action at all. The second also has hint 0, meaning none.
const MenuItem kFeTestItems[3] = {
    {0, 101, [](void*) { g_fe_menu_selects.push_back("first"); }, nullptr, 1, 201, nullptr, nullptr},
    {0, 102, [](void*) { g_fe_menu_selects.push_back("second"); }, fe_menu_second_enabled, 3, 0, nullptr, nullptr},
    {2, 103, nullptr, nullptr, 1, 203, nullptr, nullptr},
};
// Rows start at y 0.45 and go down by 0.25. The last field is 0 for a menu with the back prompt;
// the tests pass 1 for one without it.
const MenuDesc kFeTestMenu{kFeTestItems, 3, 40.0f, 0.45f, 0.25f, 0};

// The fake table goes in before the menu is initialised and opened, because opening already shows
// panels through it. Captions, message boxes, back prompt and forced back are globals and are
// cleared so that no test inherits them. TearDown puts the text panel table back.
struct FeMenuListTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    g_fe_panels = FeFakePanels{};
    g_fe_menu_panels = &kFeFakePanelOps;
    g_fe_menu_selects.clear();
    fe_reset_message_boxes();
    fe_reset_caption_bars();
    g_back_prompt_frames = 0;
    g_back_prompt_shown = 0;
    inp_set_forced_back(false);
    ui_menu_init(nullptr, &kFeTestMenu, &list_, panels_);
    ui_menu_open(&list_);
  }
  void TearDown() override {
    g_fe_menu_panels = &kFeMenuPanelsText;
    FeWidgetFixture::TearDown();
  }
  MenuList list_;
  FeMenuPanel panels_[3];
};

TEST_F(FeMenuListTest, InitPlacesTheItemsAndDrawsEntrySidesFromOneWord) {
  g_rand_state = RandState{};
  // Drawing from a copy yields the word that init is about to draw, without advancing the global
  // state.
  RandState copy = g_rand_state;
  uint32_t s = rand_next(&copy);
  MenuList list;
  FeMenuPanel panels[3];
  EXPECT_TRUE(ui_menu_init(nullptr, &kFeTestMenu, &list, panels));
  for (int i = 0; i < 2; ++i) {
    // Init takes one random word and steps it per panel with this generator, wrapping at 32 bits.
    // Bit 12 then picks side 2 or 3, so the sides can be predicted from that single word.
    s = s * 1664525u + 1013904223u;
    EXPECT_EQ(panels[i].entry_side, (s & 0x1000u) ? 2 : 3) << i;
  }
  EXPECT_EQ(panels[2].entry_side, 1) << "the last item comes from below";
  // 0.45 less 0.25 per row: 0.45, 0.2 and -0.05.
  const float ys[3] = {0.45f, 0.2f, -0.05f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(panels[i].y, ys[i]) << i;
    EXPECT_EQ(panels[i].z, 40.0f);
    EXPECT_EQ(panels[i].string_id, kFeTestItems[i].text);
    EXPECT_EQ(panels[i].kind, kFeTestItems[i].panel_kind);
  }
  EXPECT_EQ(g_fe_panels.stagger, 0.25f) << "opening set the show stagger";
}

TEST_F(FeMenuListTest, SelectionWrapsAndAOneItemMenuNeverMoves) {
  list_.selected = 2;
  // This set of flags moves down, from the last item 2 round to 0; the one below moves up.
  g_fe_fake.nav = NavActions{true, false, true, false};
  new_frame();
  ui_menu_update(&list_);
  EXPECT_EQ(list_.selected, 0);
  g_fe_fake.nav = NavActions{false, true, false, true};
  new_frame();
  ui_menu_update(&list_);
  EXPECT_EQ(list_.selected, 2) << "up from the first wraps to the last";
  // The upward input from the step before is still set, so the unmoved selection and the silence
  // are due to the menu having one item.
  const MenuDesc one{kFeTestItems, 1, 40.0f, 0.45f, 0.25f, 1};
  MenuList single;
  FeMenuPanel panel;
  ui_menu_init(nullptr, &one, &single, &panel);
  g_fe_fake.sounds.clear();
  ui_menu_update(&single);
  EXPECT_EQ(single.selected, 0);
  EXPECT_TRUE(g_fe_fake.sounds.empty());
}

TEST_F(FeMenuListTest, GreyedItemsDimAndRefuseConfirm) {
  new_frame();
  ui_menu_update(&list_);
  const std::vector<std::pair<uint32_t, bool>> dims = {{panels_[0].handle.value, false},
                                                       {panels_[1].handle.value, true},
                                                       {panels_[2].handle.value, false}};
  EXPECT_EQ(g_fe_panels.dims, dims);
  EXPECT_EQ(g_ui_pointer.overlay.count, 6u) << "two parts a panel";
  // The result is false when the item ran and true when it did not. A refused item plays the
  // refusal sound, whereas a confirm lost to moving panels or a message box makes no sound.
  const struct {
    const char* name;
    int32_t index;
    bool idle, box;
    bool result;
    std::vector<std::string> selects;
    std::vector<uint32_t> sounds;
  } cases[] = {
      {"an enabled item runs", 0, true, false, false, {"first"}, {}},
      {"a greyed item is refused", 1, true, false, true, {}, {kFeSoundRefused}},
      {"an item without action is refused", 2, true, false, true, {}, {kFeSoundRefused}},
      {"panels still animating: lost", 0, false, false, true, {}, {}},
      {"a message box up: lost", 0, true, true, true, {}, {}},
  };
  for (const auto& c : cases) {
    g_fe_menu_selects.clear();
    g_fe_fake.sounds.clear();
    g_fe_panels.idle = c.idle;
    // In shown, -1 means no box, so 0 already counts as a box on screen.
    g_fe_message_boxes[1].shown = c.box ? 0 : -1;
    EXPECT_EQ(ui_menu_activate(&list_, c.index), c.result) << c.name;
    EXPECT_EQ(g_fe_menu_selects, c.selects) << c.name;
    EXPECT_EQ(g_fe_fake.sounds, c.sounds) << c.name;
  }
}

TEST_F(FeMenuListTest, ConfirmActivatesTheSelectedItem) {
  g_fe_fake.pressed[kFeActionAccept][g_current_player] = true;
  new_frame();
  // Update passes on the false of an item that ran.
  EXPECT_FALSE(ui_menu_update(&list_));
  EXPECT_EQ(g_fe_menu_selects, std::vector<std::string>{"first"});
  // The activated call has to be the last one logged, so no focus call follows it in that frame.
  EXPECT_EQ(g_fe_panels.log.back(), "activated " + std::to_string(panels_[0].handle.value));
}

TEST_F(FeMenuListTest, HintsGoToTheFrontCaptionBar) {
  ui_menu_update(&list_);
  EXPECT_EQ(g_fe_caption_bars[0].pending.kind, kFeTextStringId);
  EXPECT_EQ(g_fe_caption_bars[0].pending.string_id, 201u);
  // The second item's hint is 0, so the update asks the bar to close and does not keep 201 on
  // show.
  list_.selected = 1;
  ui_menu_update(&list_);
  EXPECT_EQ(g_fe_caption_bars[0].pending.kind, kFeTextNone) << "no hint: the bar closes";
}

TEST_F(FeMenuListTest, HoverSelectsOnMovementThenFollowsWhileLatched) {
  const struct {
    const char* name;
    int32_t index;
    bool moved;
    int32_t selected;
    size_t sounds;
  } steps[] = {
      {"still pointer, no latch", 1, false, 0, 0},
      {"moved", 1, true, 1, 1},
      {"latched: a still pointer follows", 2, false, 2, 2},
      {"the selected item again: nothing", 2, true, 2, 2},
  };
  for (const auto& s : steps) {
    // A resting pointer does not take the selection from the keys until it moves over an item;
    // from then on it is followed even when still. The sounds are not cleared between steps, so
    // the expected counts are running totals.
    ui_menu_hover(s.index, &list_, s.moved);
    EXPECT_EQ(list_.selected, s.selected) << s.name;
    EXPECT_EQ(g_fe_fake.sounds.size(), s.sounds) << s.name;
  }
}

TEST_F(FeMenuListTest, TheBackPromptStaysTwoFramesAfterTheMenuAndItsClickIsBackOnce) {
  std::vector<bool> shown;
  for (int frame = 0; frame < 5; ++frame) {
    // The menu last runs in frame 1; the prompt is still up in frame 2 and gone from frame 3.
    if (frame < 2) ui_menu_update(&list_);
    fe_update_back_prompt();
    shown.push_back(g_back_prompt_shown);
  }
  EXPECT_EQ(shown, (std::vector<bool>{true, true, true, false, false}));
  ui_menu_update(&list_);
  fe_update_back_prompt();
  EXPECT_EQ(fe_back_prompt_clicked(0, 0, Vec4{}, Vec4{}), 1);
  EXPECT_TRUE(inp_back_pressed()) << "the next frame's menus see back";
  // This call also ends the forced back, so a menu must read it earlier in the frame than the
  // prompt is updated.
  fe_update_back_prompt();
  EXPECT_FALSE(g_forced_back) << "cleared after that frame";
  const MenuDesc main{kFeTestItems, 3, 40.0f, 0.45f, 0.25f, 1};
  MenuList menu;
  FeMenuPanel panels[3];
  ui_menu_init(nullptr, &main, &menu, panels);
  // Earlier updates left a count here, so it is cleared to show that this menu does not set it
  // again.
  g_back_prompt_frames = 0;
  ui_menu_update(&menu);
  EXPECT_EQ(g_back_prompt_frames, 0) << "the main menu shows no back prompt";
}

TEST_F(FeMenuListTest, TitleChangesItsStringOnlyWhenItDiffers) {
  fe_show_title(55);
  fe_show_title(55);
  fe_show_title(56);
  // Only the last five entries are compared, because opening the menu in SetUp has already logged
  // its own shows. The repeated 55 is shown again without a new string call.
  const std::vector<std::string> log(g_fe_panels.log.end() - 5, g_fe_panels.log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"string 55", "show 55", "show 55", "string 56", "show 56"}));
  fe_close_title();
  EXPECT_EQ(g_fe_panels.log.back(), "close " + std::to_string(g_title_panel.handle.value) + " 0");
}

TEST_F(FeMenuListTest, CloseUsesARandomVariantAndClearsTheHint) {
  ui_menu_close(&list_, 0);
  // The variant is random, so the test checks its range of 2 to 4 and not one value.
  EXPECT_GE(g_fe_panels.variant, 2);
  EXPECT_LE(g_fe_panels.variant, 4);
  EXPECT_TRUE(g_fe_panels.live.empty());
  EXPECT_EQ(g_fe_caption_bars[0].pending.kind, kFeTextNone);
}

}  // namespace
