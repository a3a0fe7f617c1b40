// The option pages: the binding page's capture (two keys, the key that
// started it, back, an unplugged controller, a list choice out of range),
// the controller layout's labels on places without a position and their
// fitting, the ship select's spacing and its skipping of locked ships, the
// visual toggles with nothing available and a toggle undone, the choice
// list's counts and numbers, and the preview set's scratch block.
#include <gtest/gtest.h>

#include <cstring>

#include "../fe_widget_fixture.h"
#include "../preview_streamer_scope.h"
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "frontend/module/saved_settings.h"
#include "frontend/module/strings.h"
#include "frontend/module/visual_options.h"
#include "frontend/pages/binding_page.h"
#include "frontend/pages/choice_list.h"
#include "frontend/pages/controller_layout.h"
#include "frontend/pages/preview_set.h"
#include "frontend/pages/ship_select.h"
#include "frontend/pages/text_style.h"
#include "frontend/pages/toggles_page.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/saved_controls.h"
#include "platform/os/os_thread.h"
#include "play/ship/roster.h"
#include "render/textures/stream.h"
#include "ui/text/binding_names.h"

namespace {

struct OptionPagesTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    g_save.live = SaveRecord{};
    g_save.disabled = 1;
    g_save.load_mode = kSaveLoadFromFile;
    std::memset(g_fe_saved_progress, 0, sizeof g_fe_saved_progress);
    g_inp_saved_controls = SaveControls{};
    for (int32_t& k : g_inp_saved_controls.keys) k = kNoKey;
    g_current_player = 2;
  }
  void TearDown() override {
    // The pages are left closed: later tests run the page lists.
    fe_binding_close();
    g_fe_binding = FeBindingPage{};
    g_fe_choice = FeChoicePage{};
    g_fe_ships = FeShipsPage{};
    fe_toggles_reset();
    g_save.disabled = 0;
    g_save.load_mode = kSaveLoadNone;
    FeWidgetFixture::TearDown();
  }
  // Frames of the page: the first shows it, later ones run its input.
  void binding_frames(int count) {
    for (int i = 0; i < count; ++i) {
      new_frame();
      fe_binding_update();
      g_fe_fake.back = false;
      g_fe_fake.pressed[kFeActionAccept][g_current_player] = false;
    }
  }
  static InputCopy keys(std::initializer_list<uint32_t> down) {
    InputCopy copy{};
    for (uint32_t k : down) inp_key_set(&copy.keys_current, k, true);
    return copy;
  }
  ArenaScope arena_;
};

// The capture binds a key only once everything was let go and exactly one
// key is down; then it moves on to the next unbound slot of the list.
TEST_F(OptionPagesTest, TheKeyboardCaptureWaitsForOneKeyAloneAfterARelease) {
  // Every slot bound but slot 2 (fire) and slot 3 (rewind).
  for (int32_t s = 0; s < kGameActions; ++s) g_inp_saved_controls.keys[s] = 100 + s;
  g_inp_saved_controls.keys[2] = g_inp_saved_controls.keys[3] = kNoKey;
  ASSERT_TRUE(fe_binding_open(-1, 0));
  EXPECT_EQ(g_fe_binding.list.count, 7u);
  binding_frames(2);
  g_fe_binding.selector.base.selected = 2;
  fe_binding_capture_start();
  struct Poll {
    std::initializer_list<uint32_t> down;
    int32_t captured;
    uint8_t held;
  } polls[] = {
      {{40}, -1, 1},      // the key that started the capture, still down
      {{}, -1, 0},        // let go
      {{50, 51}, -1, 1},  // two at once bind nothing
      {{}, -1, 0},
      {{60}, 60, 1},      // one alone
  };
  for (const Poll& p : polls) {
    InputCopy copy = keys(p.down);
    fe_binding_capture_poll(&copy);
    EXPECT_EQ(g_fe_binding.captured, p.captured);
    EXPECT_EQ(g_fe_binding.held, p.held);
    EXPECT_FALSE(inp_key_held(copy.keys_current, 60)) << "the press reaches nothing else";
  }
  binding_frames(1);
  EXPECT_EQ(g_inp_saved_controls.keys[2], kNoKey) << "bound only once it is let go";
  InputCopy none = keys({});
  fe_binding_capture_poll(&none);
  binding_frames(1);
  EXPECT_EQ(g_inp_saved_controls.keys[2], 60);
  // The next unbound slot of the list is selected and the capture goes on.
  EXPECT_EQ(g_fe_binding.capture, kFeBindingCapturing);
  EXPECT_EQ(g_fe_binding.selector.base.selected, 3);
  // Back cancels the capture only; back again closes the page.
  g_fe_fake.back = true;
  binding_frames(1);
  EXPECT_EQ(g_fe_binding.capture, kFeBindingBrowsing);
  EXPECT_FALSE(g_fe_binding.done);
  g_fe_fake.back = true;
  binding_frames(1);
  EXPECT_TRUE(g_fe_binding.done);
}

// The keyboard's first list: each row shows its own slot's label and keys.
// By the default key table Rewind and the menus' first extra button share N,
// Power and the second share M (one key, one use in play and one in the
// menus, as Fire and Select share space); binding another key to one of
// them changes its row alone.
TEST_F(OptionPagesTest, EachKeyboardRowShowsItsOwnSlotsLabelAndKeys) {
  settings_default_keys(g_inp_saved_controls.keys);
  const FeBindingList& list = kFeBindingLists[0];
  const struct {
    uint16_t label;
    const char* key;
  } rows[] = {{81, nullptr}, {82, nullptr}, {84, nullptr}, {85, "n"}, {86, "m"}, {79, "n"}, {80, "m"}};
  ASSERT_EQ(list.count, std::size(rows));
  char buffer[kBindingNamesBytes];
  const char* names[kGameActions] = {};
  ui_build_binding_names(g_inp_saved_controls, names, buffer);
  for (uint32_t row = 0; row < list.count; ++row) {
    EXPECT_EQ(kFeBindingSlotLabels[list.slots[row]], rows[row].label) << "row " << row;
    if (rows[row].key) {
      EXPECT_STREQ(names[list.slots[row]], rows[row].key) << "row " << row;
    }
  }
  g_inp_saved_controls.keys[list.slots[5]] = kNoKey;
  ui_assign_key_binding(&g_inp_saved_controls, list.slots[5], 'X');
  ui_build_binding_names(g_inp_saved_controls, names, buffer);
  EXPECT_STREQ(names[list.slots[3]], "n") << "Rewind keeps its key";
  EXPECT_STREQ(names[list.slots[5]], "x") << "the menus' button has the new one";
}

TEST_F(OptionPagesTest, AControllerPulledOrSwappedEndsThePageAndAListChoiceMustExist) {
  EXPECT_FALSE(fe_binding_open(-1, 2));
  EXPECT_TRUE(g_fe_binding.done) << "nothing opens, and the screen holding it goes back";
  EXPECT_FALSE(fe_binding_open(0, 0)) << "a controller without a profile";
  g_inp_saved_controls.profile_count = 1;
  g_slot_profile[0] = 0;
  g_controller_slots[0].connected = 1;
  g_slot_type_bytes[0][0] = 4;
  // The saved game's bindings: all but the last slot of the profile bound.
  g_save.live.controls = g_inp_saved_controls;
  for (uint32_t& mask : g_save.live.controls.profiles[0].binding_masks) mask = 1;
  g_save.live.controls.profiles[0].binding_masks[kGameActions - 1] = 0;
  for (const bool unplug : {true, false}) {
    ASSERT_TRUE(fe_binding_open(0, 1));
    EXPECT_EQ(g_fe_binding.list.count, 17u);
    binding_frames(2);
    fe_binding_capture_start();
    g_fe_fake.sounds.clear();
    // A capture half way: some slots bound differently, one still unbound.
    g_inp_saved_controls.profiles[0].binding_masks[0] = 8;
    g_inp_saved_controls.profiles[0].binding_masks[1] = 0;
    if (unplug)
      g_controller_slots[0].connected = 0;
    else
      g_slot_type_bytes[0][0] = 6;  // another kind of device in its slot
    binding_frames(1);
    EXPECT_TRUE(g_fe_binding.done) << unplug;
    EXPECT_EQ(g_inp_saved_controls.profiles[0].binding_masks[0], 1u) << unplug << ": the saved bindings are back";
    EXPECT_EQ(g_inp_saved_controls.profiles[0].binding_masks[1], 1u) << unplug;
    EXPECT_EQ(g_fe_binding.listening, 0) << unplug;
    EXPECT_EQ(g_fe_fake.sounds, std::vector<uint32_t>{kFeSoundBack}) << unplug;
    g_controller_slots[0].connected = 1;
    g_slot_type_bytes[0][0] = 4;
  }
  g_slot_profile[0] = -1;
  g_controller_slots[0].connected = 0;
  g_slot_type_bytes[0][0] = 255;
}

// A control bound where the picture has no place (the NaN marker of an
// unlisted bit) gets no label: nothing is measured for it.
TEST_F(OptionPagesTest, ControlsWithoutAPlaceGetNoLabelAndLabelsShrinkToFour) {
  const AnchoredRect nowhere{0, 0, 0, 0, 0, 0};
  const AnchoredPoint centre{640, 360, 0};
  uint32_t masks[kGameActions] = {};
  const FeControllerLayout& pad = fe_controller_layouts[0];
  FeControllerLayout rows_only = pad;
  rows_only.extra_count = 0;
  struct Case {
    uint32_t fire_mask;
    bool fits;
  } cases[] = {
      {0, true},                     // nothing bound
      {1u << 0, true},               // d-pad up: no place on the pad
      {(1u << 0) | (1u << 31), true},
      {1u << 4, false},              // a face button has its place
      {(1u << 5) | (1u << 0), false},
  };
  for (const Case& c : cases) {
    masks[2] = c.fire_mask;
    EXPECT_EQ(fe_draw_controller_labels(fe_ui_text_params(27, 0), rows_only, masks, 8, centre, 100, 100, 0, nullptr,
                                        nowhere, true),
              c.fits)
        << c.fire_mask;
  }
  EXPECT_FLOAT_EQ(fe_fit_controller_labels(rows_only, masks, 8, centre, 100, 100, nowhere, 27.0f), 4.0f);
  masks[2] = 1u << 0;
  EXPECT_FLOAT_EQ(fe_fit_controller_labels(rows_only, masks, 8, centre, 100, 100, nowhere, 27.0f), 27.0f);
  EXPECT_TRUE(std::isnan(fe_label_positions[0][0].x));
  EXPECT_FLOAT_EQ(fe_label_positions[1][29].y, 0.777273f);
}

TEST_F(OptionPagesTest, OneShipHasNoGapAndKeysStepOverLockedShips) {
  EXPECT_EQ(fe_ships_row_gap(1, 500, 25), 0.0f);
  EXPECT_EQ(fe_ships_row_gap(0, 500, 25), 0.0f);
  EXPECT_FLOAT_EQ(fe_ships_row_gap(3, 500, 25), (500 - 75 - 50) / 2.0f);
  const AssetKey keys[3] = {{1, 2}, {3, 4}, {5, 6}};
  play_build_ship_roster(keys, 3);
  // Ship 2 available (bit 10), ship 1 locked.
  g_save.live.unlocked_levels = 1u << 10;
  EXPECT_EQ(fe_ships_available(), 0b101u);
  fe_ships_open();
  FeSelector& s = g_fe_ships.selector;
  EXPECT_EQ(s.count, 3);
  g_fe_fake.sounds.clear();
  s.how_changed = kFeChangedByKeys;
  s.ops->select(&s, 1);
  EXPECT_EQ(s.selected, 2) << "the locked ship is stepped over";
  s.ops->select(&s, 1);  // back up from 2
  EXPECT_EQ(s.selected, 0);
  s.how_changed = kFeChangedByPointer;
  s.ops->select(&s, 1);
  EXPECT_EQ(s.selected, 0) << "the pointer cannot pick a locked ship";
  // Only ship 0: every step stays on it and still sounds.
  g_save.live.unlocked_levels = 0;
  g_fe_fake.sounds.clear();
  s.how_changed = kFeChangedByKeys;
  s.ops->select(&s, 1);
  EXPECT_EQ(s.selected, 0);
  EXPECT_EQ(g_fe_fake.sounds, std::vector<uint32_t>{kFeSoundMoved});
  play_build_ship_roster(nullptr, 0);
}

TEST_F(OptionPagesTest, TogglesNeedProgressAndAToggleUndoneWritesNothing) {
  fe_toggles_reset();
  fe_toggles_open();
  EXPECT_EQ(g_fe_toggles.available_count, 0);
  g_fe_fake.sounds.clear();
  fe_toggles_toggle(0);
  EXPECT_EQ(g_fe_fake.sounds, std::vector<uint32_t>{kFeSoundBack});
  EXPECT_EQ(fe_visual_options(), 0u);
  // Options 0 and 3 available: listed first, in order, then the locked ones.
  g_save.live.unlocked_levels = 0b1001;
  fe_toggles_open();
  EXPECT_EQ(g_fe_toggles.available_count, 2);
  const uint8_t want[kFeToggleOptions] = {0, 3, 1, 2, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(g_fe_toggles.rows, want, sizeof want), 0);
  fe_toggles_toggle(1);
  EXPECT_EQ(fe_visual_options(), 1u << 3);
  fe_toggles_toggle(1);
  g_save.disabled = 0;
  g_save.op = nullptr;  // a write would reach no file; none is asked for here
  fe_toggles_leave();
  EXPECT_TRUE(g_fe_toggles.done);
  EXPECT_EQ(fe_visual_options(), 0u);
  g_save.disabled = 1;
}

TEST_F(OptionPagesTest, TheChoiceListHoldsItsCountsAndNumbersItsEntries) {
  // The table lives in this test's arena scope: the one before comes back.
  struct StringsScope {
    StringRow* rows = g_string_rows;
    StringPair* pairs = g_string_pairs;
    uint16_t count = g_string_count;
    ~StringsScope() {
      g_string_rows = rows;
      g_string_pairs = pairs;
      g_string_count = count;
    }
  } strings;
  fe_strings_create();
  g_string_rows[5].text[0] = "ab";
  g_string_rows[458].text[0] = "ba";
  FeChoiceEntry entries[3] = {};
  for (FeChoiceEntry& e : entries) e.string_id = 5;
  entries[0].number = 3;
  entries[1].number = -1;
  entries[2].number = 12;
  fe_choice_open(entries, 2, 5, true);
  EXPECT_EQ(g_fe_choice.available, 2u) << "an available count above the rows is held to them";
  EXPECT_EQ(g_fe_choice.rect.anchor0, 6);
  auto row = [](uint32_t r) {
    uint32_t length = 0;
    const char* text = fe_choice_row_text(r, &length);
    return std::string(text, length);
  };
  EXPECT_EQ(row(0), "03: ab");
  EXPECT_EQ(row(1), "ab");
  fe_choice_open(entries, 3, 1, false);
  EXPECT_EQ(g_fe_choice.rect.anchor0, 2);
  EXPECT_EQ(row(2), "ba") << "a locked row shows the placeholder";
  EXPECT_EQ(row(1), "ba");
  // Selecting plays no sound: the opener answers.
  g_fe_fake.sounds.clear();
  g_fe_choice.selector.ops->select(&g_fe_choice.selector, 2);
  EXPECT_TRUE(g_fe_fake.sounds.empty());
}

// A set gives the scratch region back exactly, closed at once or over
// frames, and a picture that never arrives shows nothing.
TEST_F(OptionPagesTest, APreviewSetGivesItsScratchBackExactly) {
  // The streamer's records come from this test's arena scope.
  const PreviewStreamerScope streamer;
  for (const bool at_once : {true, false}) {
    uint8_t* const top = arena_scratch_mark();
    FePreviewSet set;
    FePreviewFade fade;
    fe_preview_reset(&set, &fade);
    ASSERT_TRUE(fe_preview_open(&set, fe_song_preview_set, kFeModePictureIds, 1, 10));
    EXPECT_LT(arena_scratch_mark(), top);
    EXPECT_EQ(set.state, kFePreviewOpen);
    EXPECT_FALSE(fe_preview_open(&set, fe_song_preview_set, kFeModePictureIds, 1, 10)) << "open already";
    fe_preview_request(&set, &fade, kFeModePictureIds[0]);
    EXPECT_EQ(fade.texture, 0);
    EXPECT_EQ(fade.frames, kFePreviewHidden);
    if (at_once) {
      fe_preview_close_now(&set);
    } else {
      fe_preview_close(&set, false);
      EXPECT_EQ(set.state, kFePreviewOpen) << "an open set closes only when forced";
      for (int i = 0; i < 2000 && set.state != kFePreviewClosed; ++i) {
        fe_preview_close(&set, true);
        tex_stream_frame();
        os_sleep_ms(1);
      }
    }
    EXPECT_EQ(set.state, kFePreviewClosed) << at_once;
    EXPECT_EQ(set.pool, 255);
    EXPECT_EQ(arena_scratch_mark(), top) << at_once;
  }
}

}  // namespace
