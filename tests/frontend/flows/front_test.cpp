// The front-end flow: its first push, the menus' moves between screens,
// the song select's refusals, the phases of a song start against the level
// loader, the remembered cursors read from the saved options, attract play's
// idle clock and order, and the song's frame-rate figures.
#include "frontend/flows/front.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "core/system/main_window.h"
#include "data_tables/play/song_tables.h"
#include "data/save/saved_game.h"
#include "../content_strings.h"
#include "../fe_widget_fixture.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "frontend/pages/menu_background.h"
#include "frontend/flows/play_services.h"
#include "frontend/module/saved_settings.h"
#include "frontend/pages/song.h"
#include "frontend/flows/shared_screens.h"
#include "frontend/flows/stack.h"
#include "frontend/flows/map_state.h"
#include "frontend/map/graph.h"
#include "frontend/map/screen.h"
#include "frontend/pages/info_box.h"
#include "play/queries.h"
#include "play/song/challenges.h"
#include "frontend/pages/resolution_list.h"
#include "render/device/display_modes.h"
#include "frontend/module/game_module.h"
#include "input/controller_types.h"
#include "play/song/play.h"
#include "play/song/result.h"
#include "env/kinds/menu.h"
#include "env/scene/layers.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/flows/extras_screens.h"
#include "frontend/pages/choice_list.h"
#include "frontend/pages/scroll_text.h"
#include "frontend/pages/viewer.h"
#include "frontend/turntable/turntable.h"
#include "frontend/module/strings.h"
#include "frontend/pages/caption.h"
#include "platform/os/os_harness_notes.h"
#include "generated/content_ids.h"
#include "support/test_paths.h"
#include "tools/key_manifest/manifest.h"
#include "tools/string_table/string_table.h"

namespace {

struct FeFrontFlowTest : FeWidgetFixture {
  void SetUp() override {
    FeWidgetFixture::SetUp();
    g_fe_menu_panels = &kFeMenuPanelsNone;
    fe_front_reset();
    std::memset(g_fe_saved_progress, 0, sizeof g_fe_saved_progress);
    g_save.live = SaveRecord{};
    g_save.disabled = 1;  // nothing is written
    g_main_window.settings_loaded = 1;
    fe_menubg_init(4096);
    g_play.play_mode = 0;
    g_flow_pending = kFlowNothingPending;
    fe_reset_message_boxes();
    g_fe_song_page = FeSongPage{};
    fe_build_flow_top();
    fe_stack_prepare(&g_flow_top);
  }
  void TearDown() override {
    fe_stop_stack_top(&g_flow_top);
    g_flow_top = FlowStack{};
    fe_front_reset();
    // A started song gave player 0 the menu's controller; later tests start
    // with none.
    inp_release_player_controller(0);
    g_fe_menu_panels = &kFeMenuPanelsText;
    g_main_window.settings_loaded = 0;
    g_save.disabled = 0;
    FeWidgetFixture::TearDown();
  }
  FlowStack* front() { return fe_front_stack(); }
  void start() { fe_stack_push(&g_flow_top, kFlowFrontEnd); }
  // The top state, then the map's step, as the module's update hook runs them.
  void update() {
    fe_stack_update_top(&g_flow_top);
    fe_map_update();
    g_fe_fake.pressed[kFeActionAccept][g_current_player] = false;
    g_fe_fake.back = false;
  }
  // Confirms the top menu's item `index`.
  void confirm(int32_t index) {
    auto* list = reinterpret_cast<MenuList*>(reinterpret_cast<uint8_t*>(front()->states[fe_stack_top(front())]) +
                                             sizeof(ScreenState));
    list->selected = index;
    g_fe_fake.pressed[kFeActionAccept][g_current_player] = true;
    update();
  }
  ArenaScope arena_;
};

TEST_F(FeFrontFlowTest, TheFirstStartShowsTheDisplaySetUpOnceOverTheMainMenu) {
  g_main_window.settings_loaded = 0;
  start();
  EXPECT_EQ(front()->depth, 2);
  EXPECT_EQ(fe_stack_top(front()), kFrontFirstStart);
  update();  // the set-up gives way to the resolution list over the main menu
  EXPECT_EQ(fe_stack_top(front()), kSharedResolution);
  EXPECT_EQ(front()->depth, 2);
  EXPECT_TRUE(g_fe_resolution.page.want_shown);
  EXPECT_TRUE(g_fe_resolution.apply_defaults) << "its first-start form";
  fe_stop_stack_top(&g_flow_top);
  fe_stop_stack_top(front());
  // The highlight starts on the row marked as recommended, also where no
  // mode reports its refresh rate (a virtual display): never the desktop's.
  const DisplayModeTable modes = g_gfx_display_modes;
  g_gfx_display_modes = DisplayModeTable{};
  g_gfx_display_modes.count = 2;
  g_gfx_display_modes.entries[0].width = 1024, g_gfx_display_modes.entries[0].height = 768;
  g_gfx_display_modes.entries[1].width = 1280, g_gfx_display_modes.entries[1].height = 720;
  g_fe_resolution.recommended_cached = 0;
  g_fe_front.first_start_pushed = 0;
  start();
  update();
  ASSERT_EQ(fe_stack_top(front()), kSharedResolution);
  const int32_t recommended = fe_resolution_recommended();
  EXPECT_GE(recommended, 0);
  EXPECT_EQ(g_fe_resolution.selector.base.selected, recommended + 1);
  g_gfx_display_modes = modes;
  g_fe_resolution.recommended_cached = 0;
  fe_stop_stack_top(&g_flow_top);
  fe_stop_stack_top(front());
  start();
  EXPECT_EQ(front()->depth, 1) << "once per run";
}

TEST_F(FeFrontFlowTest, MenusLeadFromTheMainMenuToTheSongSelectAndBack) {
  start();
  confirm(0);
  EXPECT_EQ(fe_stack_top(front()), kFrontPlayMenu);
  confirm(0);  // normal play, tutorial not offered yet
  EXPECT_EQ(fe_stack_top(front()), kFrontTutorialOffer);
  fe_stack_replace(front(), kFrontDifficulty);
  confirm(3);
  EXPECT_EQ(fe_stack_top(front()), kFrontSongSelect);
  EXPECT_TRUE(g_fe_song_page.page.want_shown);
  EXPECT_EQ(g_fe_song_page.difficulty, 3);
  g_fe_song_page.result = kSongPageBack;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontDifficulty);
  EXPECT_FALSE(g_fe_song_page.page.want_shown);
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontPlayMenu);
}

TEST_F(FeFrontFlowTest, OptionsAndExtrasOpen) {
  start();
  g_fe_fake.sounds.clear();
  confirm(2);
  EXPECT_EQ(fe_stack_top(front()), kFrontExtras);
  EXPECT_EQ(g_fe_fake.sounds, std::vector<uint32_t>{kFeSoundAccept});
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontMainMenu);
  confirm(1);
  EXPECT_EQ(fe_stack_top(front()), kSharedOptions);
}

// The extras' last item: the credits text until the game is completed, then
// the credits song.
TEST_F(FeFrontFlowTest, ExtrasCreditsTextThenTheCreditsSong) {
  start();
  confirm(2);
  confirm(4);
  EXPECT_EQ(fe_stack_top(front()), kFrontCreditsText);
  EXPECT_TRUE(g_fe_scroll_text.page.want_shown);
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontCreditsText) << "until the text has rolled";
  g_fe_scroll_text.done = 1;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontExtras);
  EXPECT_FALSE(g_fe_scroll_text.page.want_shown);
  g_fe_fake.back = true;
  update();
  g_save.live.option_bits = uint16_t(g_save.live.option_bits | kSaveOptionFinaleCleared);
  confirm(2);
  confirm(4);
  EXPECT_EQ(g_play.song_slot, 9);
  EXPECT_TRUE(g_play.credits_driver());
  EXPECT_EQ(g_play.play_mode, kPlayModeCareer);
  // Back from the credits song the extras are updated again without an
  // enter: their reopened panels offer the ending, seen by now.
  g_save.live.option_bits = uint16_t(g_save.live.option_bits | kEndingSeenBit);
  ScreenState* extras = front()->states[kFrontExtras];
  extras->ops->update(extras);
  const auto* list = reinterpret_cast<const MenuList*>(reinterpret_cast<uint8_t*>(extras) + sizeof(ScreenState));
  ASSERT_EQ(list->desc->count, 6);
  EXPECT_EQ(list->desc->items[4].text, 544);
  EXPECT_EQ(list->desc->items[5].text, 391);
  EXPECT_EQ(list->selected, 4) << "the selection kept";
  // The fifth item follows the completion alone too, its count unchanged.
  for (const uint16_t bits : {uint16_t(0), uint16_t(kSaveOptionFinaleCleared)}) {
    g_save.live.option_bits = bits;
    extras->ops->leave(extras, kFrontMainMenu);
    extras->ops->update(extras);
    ASSERT_EQ(list->desc->count, 5);
    EXPECT_EQ(list->desc->items[4].text, bits ? 544 : 457) << bits;
  }
  g_fe_scroll_text = FeScrollTextPage{};
  g_save.live = SaveRecord{};
}

// Once the ending has been seen the extras offer it again: a sixth item
// (after the credits' item in either form) that starts the ending's own
// level without its guiding messages, with the selection kept.
TEST_F(FeFrontFlowTest, TheExtrasOfferTheEndingAgainOnceItHasBeenSeen) {
  auto extras = [&] {
    return reinterpret_cast<MenuList*>(reinterpret_cast<uint8_t*>(front()->states[kFrontExtras]) + sizeof(ScreenState));
  };
  start();
  confirm(2);
  ASSERT_EQ(fe_stack_top(front()), kFrontExtras);
  EXPECT_EQ(extras()->desc->count, 5) << "not before it was seen";
  g_fe_fake.back = true;
  update();
  struct Case {
    uint16_t bits;
    uint16_t fifth;
  } cases[] = {{kEndingSeenBit, 457}, {uint16_t(kEndingSeenBit | kSaveOptionFinaleCleared), 544}};
  for (const Case& c : cases) {
    g_save.live.option_bits = c.bits;
    extras()->selected = 3;
    confirm(2);
    ASSERT_EQ(fe_stack_top(front()), kFrontExtras);
    ASSERT_EQ(extras()->desc->count, 6);
    EXPECT_EQ(extras()->selected, 3);
    EXPECT_EQ(extras()->desc->items[4].text, c.fifth);
    EXPECT_EQ(extras()->desc->items[5].text, 391);
    g_fe_fake.back = true;
    update();
  }
  fe_ending_set_guided(true);
  confirm(2);
  confirm(5);
  EXPECT_TRUE(g_play.ending_level) << "the ending's own level";
  EXPECT_EQ(kSongRecords[g_play.song_slot]->song_index, kFinaleSongIndex) << "over the last song's world";
  EXPECT_FALSE(g_fe_ending.guided);
  g_play.ending_level = 0;
  g_save.live = SaveRecord{};
}

// Every extras item has its hint line, the ending's too: a string of the
// game's own beyond the fixed ids, found by its name in the game's strings
// as the content build compiles them.
TEST_F(FeFrontFlowTest, TheEndingsExtrasItemShowsAHintLineAsTheOthersDo) {
  std::vector<uint8_t> record;
  merge_content_strings(&record);
  if (HasFatalFailure()) return;
  const uint32_t ending_hint = fe_string_id_of_key(kStringKeyExtrasEndingHint);
  EXPECT_GE(ending_hint, kFixedStringCount) << "an id beyond the fixed table";

  start();
  for (uint16_t bits : {uint16_t(kEndingSeenBit), uint16_t(kEndingSeenBit | kSaveOptionFinaleCleared)}) {
    SCOPED_TRACE(bits);
    g_save.live.option_bits = bits;
    confirm(2);
    ASSERT_EQ(fe_stack_top(front()), kFrontExtras);
    auto* extras =
        reinterpret_cast<MenuList*>(reinterpret_cast<uint8_t*>(front()->states[kFrontExtras]) + sizeof(ScreenState));
    ASSERT_EQ(extras->desc->count, 6);
    for (int32_t item = 0; item < 6; ++item) {
      extras->selected = item;
      update();
      const FeTextValue& hint = g_fe_caption_bars[0].pending;
      ASSERT_EQ(hint.kind, kFeTextStringId) << "item " << item;
      uint32_t length = 0;
      fe_string_lookup(&length, hint.string_id);
      EXPECT_GT(length, 10u) << "item " << item << " reads as a line";
      if (item == 5) {
        EXPECT_EQ(hint.string_id, ending_hint);
      }
    }
    g_fe_fake.back = true;
    update();
  }
  fe_strings_forget_records();
  g_save.live = SaveRecord{};
}

// Labels that name what their screens do, as the game's strings hold them:
// the volume page's second slider, the results' continue button, the title
// of the credits text page (the one title it shares with the extras' credits
// item once the game is completed, so it names no song), and the controls'
// swap toggle, short enough for the 67 LED columns of a value item's line.
TEST_F(FeFrontFlowTest, TheScreensLabelsReadAsWhatTheyDo) {
  std::vector<uint8_t> record;
  merge_content_strings(&record);
  if (HasFatalFailure()) return;
  const struct {
    uint32_t id;
    const char* text;
  } labels[] = {{359, "Sound"}, {300, "Continue"}, {544, "Credits"}, {40, "Swap Fire"}};
  for (const auto& label : labels) {
    uint32_t length = 0;
    const char* text = fe_string_lookup(&length, label.id);
    EXPECT_EQ(std::string(text ? text : "", length), label.text) << "string " << label.id;
  }
  fe_strings_forget_records();
}

// Locked turntables: their message, and back to the extras once answered.
// Unlocked: the toy opens on the song choice for deck 0 and leaves on back.
TEST_F(FeFrontFlowTest, TheTurntableIsLockedUntilATrackIsUnlocked) {
  start();
  confirm(2);
  confirm(2);
  ASSERT_EQ(fe_stack_top(front()), kFrontTurntable);
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  EXPECT_EQ(line.pending.kind, kFeMessageButton);
  EXPECT_EQ(line.pending.string_id, 439u);
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontTurntable) << "until answered";
  line.answered = 1;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontExtras);

  fe_tt_reset();
  g_save.live.unlocked_levels = 1ull << 20;
  confirm(2);
  ASSERT_EQ(fe_stack_top(front()), kFrontTurntable);
  EXPECT_EQ(g_tt.state, kTtRunning);
  EXPECT_TRUE(g_tt.choice_pending);
  EXPECT_EQ(g_fe_choice.available, 1u);
  g_fe_fake.back = true;
  update();  // the choice list has not answered: back is its own
  EXPECT_EQ(fe_stack_top(front()), kFrontTurntable);
  EXPECT_TRUE(g_flow_flags & kFlowMusicOff);
  g_fe_choice.answer = kFeChoiceBack;
  update();
  EXPECT_FALSE(g_tt.choice_pending);
  EXPECT_FALSE(g_fe_choice.page.want_shown);
  EXPECT_EQ(fe_stack_top(front()), kFrontTurntable) << "the list's answer takes the frame";
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontExtras);
  EXPECT_EQ(g_tt.state, kTtLeaving);
  EXPECT_FALSE(g_flow_flags & kFlowMusicOff);
  fe_tt_reset();
  g_fe_choice = FeChoicePage{};
  g_save.live = SaveRecord{};
}

// The gallery's opening fades the environment out and gives way to the
// gallery; the gallery shows the unlocked groups, returns when the viewer
// closes and stores the count it showed as seen.
TEST_F(FeFrontFlowTest, TheGalleryOpensShowsTheUnlockedGroupsAndRemembersThem) {
  const EnvKindOps* ops = g_menu_env_ops;
  g_menu_env_ops = nullptr;
  fe_viewer_reset();
  g_save.live.unlocked_levels = 0x7ull << 34;
  g_fe_saved_progress[offsetof(SaveRecord, front_end_byte) - kSaveFrontEndCopyOffset] = 1;
  start();
  confirm(2);
  confirm(1);
  ASSERT_EQ(fe_stack_top(front()), kFrontGalleryOpening);
  EXPECT_EQ(fe_extras_env_status(), kEnvHidden);
  update();
  ASSERT_EQ(fe_stack_top(front()), kFrontGallery);
  EXPECT_EQ(g_viewer.requested, &kFeGalleryContent);
  EXPECT_EQ(g_viewer.unlocked, 3);
  EXPECT_EQ(g_viewer.last_seen, 1);
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontGallery);
  fe_viewer_close();  // the player left the viewer
  update();
  EXPECT_EQ(fe_extras_env_status(), kEnvVisible);
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontExtras);
  EXPECT_EQ(g_save.live.front_end_byte, 3);
  // Back from the opening fades the environment in again.
  confirm(1);
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontExtras);
  EXPECT_EQ(fe_extras_env_status(), kEnvVisible);
  fe_viewer_reset();
  g_menu_env_ops = ops;
  g_flow_flags = 0;
  g_save.live = SaveRecord{};
  g_fe_saved_progress[offsetof(SaveRecord, front_end_byte) - kSaveFrontEndCopyOffset] = 0;
}

// A saved game with challenges 3 and 2 passed: the map leads over them to
// challenge 0; a level the loader refuses opens the map again.
TEST_F(FeFrontFlowTest, TheMapStartsTheChallengeUnderItsCursor) {
  g_save.live.challenge_ranks[3] = 0x05;
  g_save.live.challenge_ranks[2] = 0x50;
  play_create_challenges();
  fe_map_build();
  fe_map_state_reset();
  start();
  fe_stack_push(front(), kFrontProgressMap);
  EXPECT_EQ(play_mode(), kPlayModeChallenge);
  EXPECT_TRUE(g_map.first_walk_done);
  // The state acts on the map's result of the frame before.
  auto press = [&](int action) {
    g_fe_fake.pressed[action][g_current_player] = true;
    update();
    g_fe_fake.pressed[action][g_current_player] = false;
    update();
  };
  // A step along the row (action 4) or up (action 1), then the glide.
  auto move = [&](bool up) {
    (up ? g_fe_fake.nav.back_pressed : g_fe_fake.nav_sideways.forward_pressed) = true;
    update();
    g_fe_fake.nav = g_fe_fake.nav_sideways = NavActions{};
    for (int i = 0; i < 20; ++i) update();
  };
  // The stretch the saved ranks opened grows first; nothing moves meanwhile.
  move(false);
  EXPECT_EQ(g_map_screen.cursor.node, fe_map_node(0x000)) << "the reveal blocks the cursor";
  for (int i = 0; i < 400 && g_map_walk.count; ++i) update();
  EXPECT_EQ(g_map_walk.reveal_state, kMapRevealIdle);
  move(false);
  EXPECT_EQ(g_map_screen.cursor.node, fe_map_node(0x103));
  move(true);  // the gated way up never opened
  EXPECT_EQ(g_map_screen.cursor.node, fe_map_node(0x103));
  move(false);
  EXPECT_EQ(fe_map_cursor_challenge(), 2);
  press(kFeActionAccept);
  EXPECT_EQ(g_map.mode, kMapCloseView) << "accept looks closer first";
  // A challenge whose level cannot start (no chart at its difficulty): the
  // refusal sounds and the map stays in the close view.
  const ChallengeDef* kept = g_challenges[2].def;
  ChallengeDef no_level = *kept;
  no_level.difficulty = uint8_t(kDifficulties);
  g_challenges[2].def = &no_level;
  g_fe_fake.sounds.clear();
  press(kFeActionAccept);
  g_challenges[2].def = kept;
  EXPECT_EQ(g_map.mode, kMapCloseView);
  EXPECT_EQ(play_challenge(), nullptr);
  EXPECT_NE(std::find(g_fe_fake.sounds.begin(), g_fe_fake.sounds.end(), kFeSoundBack), g_fe_fake.sounds.end());
  press(kFeActionAccept);
  EXPECT_EQ(play_challenge(), play_challenge_at(2));
  EXPECT_EQ(g_map.mode, kMapClosing) << "the view rises away";
  EXPECT_EQ(g_map_screen.under_song, 1) << "the menus stop for the song: the map is not drawn over it";
  // The test's loader refuses the level: once risen the map opens again,
  // its entry lock first, with the cursor where it was.
  g_play.challenge = nullptr;
  for (int i = 0; i < 200 && g_map.mode != kMapInactive; ++i) update();
  for (int i = 0; i <= kMapEntryLock; ++i) update();
  EXPECT_EQ(g_map.mode, kMapOverview);
  EXPECT_EQ(g_map_screen.under_song, 0);
  EXPECT_EQ(fe_map_cursor_challenge(), 2) << "the cursor stays where it was";
  move(false);
  EXPECT_EQ(fe_map_cursor_challenge(), 0);
  EXPECT_EQ(g_menubg.requested, kSongRecords[0]->song_index) << "the cursor's level is asked for";
  press(kFeActionAccept);
  EXPECT_EQ(g_map.mode, kMapCloseView);
  press(kFeActionAccept);
  EXPECT_EQ(play_challenge(), play_challenge_at(0));
  EXPECT_EQ(g_map.mode, kMapClosing);
  // Refused again; back then leaves the map.
  g_play.challenge = nullptr;
  for (int i = 0; i < 200 && g_map.mode != kMapInactive; ++i) update();
  for (int i = 0; i <= kMapEntryLock; ++i) update();
  EXPECT_EQ(g_map.mode, kMapOverview);
  g_fe_fake.back = true;
  update();
  g_fe_fake.back = false;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontMainMenu);
  EXPECT_EQ(g_fe_info.page.want_shown, 0) << "leaving closes the info box";
  // Left, the map goes on rising away under the main menu until it is
  // inactive and no longer drawn.
  EXPECT_EQ(g_map.mode, kMapClosing);
  for (int i = 0; i < 200 && g_map.mode != kMapInactive; ++i) update();
  EXPECT_EQ(g_map.mode, kMapInactive) << "the map's nodes and labels stay over the menus";
  fe_info_reset();
  fe_map_state_reset();
  g_map = MapGraph{};
}

struct SongChoice {
  const char* what;
  int8_t unlocked;
  int32_t row;
  uint32_t result;
  uint32_t sound;
};
const SongChoice kSongChoices[] = {
    {"an unlocked song with a level", 9, 0, kSongPageChosen, kFeSoundAccept},
    {"a locked row", 0, 3, kSongPageNone, kFeSoundBack},
    {"the second song, once unlocked", 9, 1, kSongPageChosen, kFeSoundAccept},
    {"a damaged unlocked byte takes row 0", -7, 0, kSongPageChosen, kFeSoundAccept},
    {"a row past the list", 9, 12, kSongPageNone, kFeSoundBack},
    {"the path stage's song with only the first cleared", 1, 9, kSongPageNone, kFeSoundBack},
    {"the path stage's song once all before it are cleared", 9, 9, kSongPageChosen, kFeSoundAccept},
    {"the path stage's song with nothing cleared", 0, 9, kSongPageNone, kFeSoundBack},
};

// A refused song is noted, so that an unattended run that picked it says
// why it stands in the song select.
int g_refusal_notes = 0;
void count_refusals(const char* text, double) {
  if (std::strstr(text, "song select: song") && std::strstr(text, "refused")) ++g_refusal_notes;
}

TEST_F(FeFrontFlowTest, SongChoicesRefuseLockedSongs) {
  os_harness_set_note_listener(count_refusals);
  for (const SongChoice& c : kSongChoices) {
    reinterpret_cast<uint8_t*>(&g_save.live)[1944 + 2] = uint8_t(c.unlocked);
    fe_open_song_page(2, 0);
    g_fe_song_page.unlocked = fe_unlocked_song_row(2);
    g_fe_fake.sounds.clear();
    g_refusal_notes = 0;
    fe_song_choose(c.row, false);
    EXPECT_EQ(g_fe_song_page.result, c.result) << c.what;
    EXPECT_EQ(g_fe_fake.sounds, std::vector<uint32_t>{c.sound}) << c.what;
    EXPECT_EQ(g_refusal_notes, c.result == kSongPageNone ? 1 : 0) << c.what;
  }
  os_harness_set_note_listener(nullptr);
}

struct SavedCursor {
  const char* what;
  uint32_t offset;
  uint8_t value;
  uint8_t song, row, mode;
};
const SavedCursor kSavedCursors[] = {
    {"a saved song", kOptionSongCursors + 2 + 6, 7, 7, 0, 0},
    {"a song past 9", kOptionSongCursors + 2 + 6, 10, 0, 0, 0},
    {"a saved row", kOptionDifficultyRows + 1, 5, 0, 5, 0},
    {"a row past 5", kOptionDifficultyRows + 1, 6, 0, 0, 0},
    {"a saved mode", kOptionLastMode, 2, 0, 0, 2},
    {"a mode past 2", kOptionLastMode, 255, 0, 0, 0},
};

TEST_F(FeFrontFlowTest, SavedCursorsOutOfRangeTakeTheDefaults) {
  for (const SavedCursor& c : kSavedCursors) {
    std::memset(g_fe_saved_progress, 0, sizeof g_fe_saved_progress);
    fe_set_option_byte(c.offset, c.value);
    EXPECT_EQ(fe_saved_song_cursor(1, 2), c.song) << c.what;
    EXPECT_EQ(fe_saved_difficulty_row(1), c.row) << c.what;
    EXPECT_EQ(fe_saved_play_mode(), c.mode) << c.what;
  }
}

TEST_F(FeFrontFlowTest, ThePlayMenuOpensOnTheLastSavedMode) {
  const std::pair<uint8_t, int32_t> cases[] = {{0, 0}, {2, 1}, {1, 2}, {9, 0}};
  start();
  for (auto [mode, item] : cases) {
    fe_set_option_byte(kOptionLastMode, mode);
    fe_stack_prepare(front());  // a fresh run: nothing selected yet
    fe_stack_push(front(), kFrontPlayMenu);
    auto* list = reinterpret_cast<MenuList*>(reinterpret_cast<uint8_t*>(front()->states[kFrontPlayMenu]) +
                                             sizeof(ScreenState));
    EXPECT_EQ(list->selected, item) << int(mode);
    fe_stack_pop(front());
  }
}

// Without a plan of level packages the loader refuses the level: the song
// start ends with the back sound and the menus, never a wait.
TEST_F(FeFrontFlowTest, ALevelTheLoaderRefusesReturnsToTheMenus) {
  start();
  ASSERT_TRUE(fe_start_song(8, front(), 0, 0, nullptr, 0));
  EXPECT_EQ(g_fe_front.phase, kFrontLevelWanted);
  EXPECT_TRUE(fe_option_word() & 1u) << "the tutorial counts as offered once a song starts";
  g_fe_fake.sounds.clear();
  update();
  EXPECT_EQ(g_fe_front.phase, kFrontMenus);
  EXPECT_EQ(g_fe_fake.sounds, std::vector<uint32_t>{kFeSoundBack});
  EXPECT_EQ(g_menubg.state, kMenuBgIdle);
  EXPECT_EQ(g_menubg.loading, kNoLevel);
  EXPECT_EQ(g_flow_pending, kFlowNothingPending);
}

TEST_F(FeFrontFlowTest, APreloadOfAnotherLevelIsWaitedFor) {
  start();
  ASSERT_TRUE(fe_start_song(8, front(), 0, 0, nullptr, 0));
  g_menubg.state = kMenuBgPreloading;
  g_menubg.loading = 4;
  update();
  EXPECT_EQ(g_fe_front.phase, kFrontLevelWanted);
  g_menubg.loading = kNoLevel;
  g_menubg.state = kMenuBgIdle;
  g_menubg.preloaded = uint8_t(kSongRecords[0]->song_index);
  g_fe_song_page.page.shown = 1;  // the page still closes: the hand-over waits for it
  update();
  EXPECT_EQ(g_menubg.state, kMenuBgReady) << "the preloaded level is ready at once";
  EXPECT_EQ(g_fe_front.phase, kFrontWaiting);
  EXPECT_EQ(g_flow_pending, kFlowNothingPending);
}

// The pool counts as idle with a few panels still closing; the title sign
// among them would stand over the first frames of the song.
bool g_title_still_closing = false;
bool title_live(GenHandle) { return g_title_still_closing; }

TEST_F(FeFrontFlowTest, TheSongWaitsForTheTitleSignToFinishClosing) {
  FeMenuPanelOps ops = kFeMenuPanelsNone;
  ops.live = title_live;
  g_fe_menu_panels = &ops;
  start();
  ASSERT_TRUE(fe_start_song(8, front(), 0, 0, nullptr, 0));
  g_menubg.preloaded = uint8_t(kSongRecords[0]->song_index);
  g_title_still_closing = true;
  update();
  EXPECT_EQ(g_fe_front.phase, kFrontWaiting);
  EXPECT_EQ(g_flow_pending, kFlowNothingPending);
  g_title_still_closing = false;
  update();
  EXPECT_EQ(g_fe_front.phase, kFrontHandedOver);
  EXPECT_EQ(g_flow_pending, kFlowInGame);
  g_fe_menu_panels = &kFeMenuPanelsNone;
}

// The sky behind the menus: it hears the fade-out as the song is asked for,
// and the song waits until it reports itself faded out.
std::vector<int32_t> g_sky_events;
int32_t g_sky_status = kEnvVisible;
void sky_event(void*, int32_t event) { g_sky_events.push_back(event); }
int32_t sky_status(void*) { return g_sky_status; }
void sky_update(void*, const PlayView&) {}

TEST_F(FeFrontFlowTest, TheSongWaitsForTheMenuSkyToFadeOut) {
  EnvKindOps sky{};
  sky.event = sky_event;
  sky.status = sky_status;
  sky.update = sky_update;
  int sky_object = 0;
  env_set_menu_env(&sky, &sky_object);
  g_sky_events.clear();
  g_sky_status = kEnvVisible;
  start();
  EXPECT_EQ(g_sky_events, (std::vector<int32_t>{kEnvHide, kEnvFadeIn})) << "entering hides it and fades it in";
  ASSERT_TRUE(fe_start_song(8, front(), 0, 0, nullptr, 0));
  g_menubg.preloaded = uint8_t(kSongRecords[0]->song_index);
  update();
  EXPECT_EQ(g_sky_events.back(), kEnvFadeOut);
  EXPECT_EQ(g_fe_front.phase, kFrontWaiting);
  g_sky_status = kEnvFadingOut;
  update();
  EXPECT_EQ(g_fe_front.phase, kFrontWaiting);
  EXPECT_EQ(g_flow_pending, kFlowNothingPending);
  g_sky_status = kEnvHidden;
  update();
  EXPECT_EQ(g_fe_front.phase, kFrontHandedOver);
  EXPECT_EQ(g_flow_pending, kFlowInGame);
  env_set_menu_env(nullptr, nullptr);
}

// The player's controller is given before the song is chosen; a refused
// song gives it back.
TEST_F(FeFrontFlowTest, TheControllerIsThePlayersBeforeTheSongIsChosen) {
  start();
  ASSERT_TRUE(fe_start_song(2, front(), 0, 0, nullptr, 0));
  EXPECT_EQ(inp_player_controller_count(0), 1);
  inp_release_player_controller(0);
  EXPECT_FALSE(fe_start_song(2, front(), kSongSlots, 0, nullptr, 0));
  EXPECT_EQ(inp_player_controller_count(0), 0);
}

TEST_F(FeFrontFlowTest, ASongThatDoesNotExistIsRefusedAtOnce) {
  start();
  EXPECT_FALSE(fe_start_song(8, front(), kSongSlots, 0, nullptr, 0));
  EXPECT_FALSE(fe_start_song(8, front(), 0, kDifficulties, nullptr, 0));
  EXPECT_EQ(g_fe_front.phase, kFrontMenus);
}

struct IdleCase {
  const char* what;
  bool main_menu, blocked;
  int32_t frames;
  bool attract;
};
const IdleCase kIdleCases[] = {
    {"59 idle seconds", true, false, 59 * 60, false},
    {"60 idle seconds", true, false, 60 * 60 + 1, true},
    {"not on the main menu", false, false, 61 * 60, false},
    {"input or a dialog", true, true, 61 * 60, false},
};

TEST_F(FeFrontFlowTest, AttractPlayWaitsForSixtyIdleSecondsOnTheMainMenu) {
  for (const IdleCase& c : kIdleCases) {
    float clock = 0.0f;
    bool fired = false;
    for (int32_t i = 0; i < c.frames; ++i) fired = fe_attract_idle_check(&clock, c.main_menu, c.blocked, 1.0f / 60.0f);
    EXPECT_EQ(fired, c.attract) << c.what;
  }
}

TEST_F(FeFrontFlowTest, AttractOrdersNeverRepeatAnEntryAtTheirSeam) {
  AttractOrder order{};
  for (uint32_t seed = 1; seed < 200; ++seed) {
    const uint8_t last = order.count ? order.order[order.count - 1] : 255;
    fe_attract_shuffle(&order, seed, 0, false);
    ASSERT_EQ(order.count, 5);
    EXPECT_NE(order.order[0], last) << seed;
    std::set<uint8_t> seen(order.order, order.order + order.count);
    EXPECT_EQ(seen.size(), 5u);
  }
  fe_attract_shuffle(&order, 3, 7, false);
  EXPECT_EQ(order.count, 8);
  fe_attract_shuffle(&order, 3, 200, false);
  EXPECT_EQ(order.count, 10);
  fe_attract_shuffle(&order, 3, 200, true);
  EXPECT_EQ(order.count, 5) << "while the save loads";
}

struct AttractFrame {
  float rows;
  float fade;
};
// Entry 2 plays rows 1471.5 to 1728: eight rows in, eight rows out.
const AttractFrame kAttractFrames[] = {
    {1471.5f, 0.0f}, {1475.5f, 0.5f}, {1479.5f, 1.0f}, {1600.0f, 1.0f}, {1722.0f, 0.75f}, {1728.0f, 0.0f}, {1740.0f, 0.0f},
};

TEST_F(FeFrontFlowTest, AttractPlayFadesInAndOutOverEightRows) {
  g_attract = AttractPlay{kNoLevel, 0, 2, 0.0f};
  for (const AttractFrame& f : kAttractFrames) {
    EXPECT_EQ(fe_attract_update(f.rows, false, true), 0) << f.rows;
    EXPECT_FLOAT_EQ(g_attract.fade, f.fade) << f.rows;
  }
}

// The menus' background play leaves the ship alone while attract play
// fades and over its first 24 rows; never outside attract play.
TEST_F(FeFrontFlowTest, AttractPlayIsIdleWhileItFadesAndOverItsFirstRows) {
  const uint8_t saved_mode = g_play.play_mode;
  const float saved_rows = g_play.clock.now.rows;
  const struct {
    const char* what;
    uint8_t mode;
    float fade, rows;
    bool idle;
  } cases[] = {
      {"a player's song", 0, 0.5f, 1480.0f, false},
      {"fading in", kPlayModeAutoplay, 0.5f, 1600.0f, true},
      {"just short of faded in", kPlayModeAutoplay, 0.999f, 1600.0f, true},
      {"faded in, past 24 rows", kPlayModeAutoplay, 1.0f, 1495.5f, false},
      {"faded in, within 24 rows", kPlayModeAutoplay, 1.0f, 1495.4f, true},
  };
  g_attract = AttractPlay{kNoLevel, 0, 2, 0.0f};  // starts at row 1471.5
  for (const auto& c : cases) {
    g_play.play_mode = c.mode;
    g_attract.fade = c.fade;
    g_play.clock.now.rows = c.rows;
    EXPECT_EQ(fe_is_menubg_idle(), c.idle) << c.what;
  }
  g_play.play_mode = saved_mode;
  g_play.clock.now.rows = saved_rows;
  // The caption pulses from dark to the fade's brightness and back.
  EXPECT_FLOAT_EQ(fe_attract_caption_brightness(0.0f, 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(fe_attract_caption_brightness(3.14159265f, 0.5f), 0.5f);
  EXPECT_NEAR(fe_attract_caption_brightness(-1.5707963f, 1.0f), 0.5f, 1e-6f);
}

TEST_F(FeFrontFlowTest, AttractPlayAsksForTheNextLevelFromHalfWay) {
  g_attract = AttractPlay{kNoLevel, 0, 2, 0.0f};
  g_attract_order = AttractOrder{{2, 4, 0, 1, 3}, 5, 1};
  fe_attract_update(1599.5f, false, true);
  EXPECT_EQ(g_menubg.refused, 0) << "no load before row 1599.75";
  fe_attract_update(1600.0f, false, true);
  EXPECT_EQ(g_menubg.refused, 1) << "the next level was asked for (and refused: no packages here)";
  EXPECT_EQ(g_attract.request, kNoLevel);
  EXPECT_EQ(g_menubg.state, kMenuBgIdle);
}

TEST_F(FeFrontFlowTest, InputEndsAttractPlayAndAReadyPreloadIsGivenUp) {
  const struct {
    const char* what;
    uint8_t request;
    uint8_t state;
    uint8_t state_after;
  } cases[] = {
      {"nothing preloaded", kNoLevel, kMenuBgIdle, kMenuBgIdle},
      {"a ready preload", 4, kMenuBgReady, kMenuBgIdle},
  };
  for (const auto& c : cases) {
    g_attract = AttractPlay{c.request, 0, 0, 1.0f};
    g_menubg.state = c.state;
    EXPECT_EQ(fe_attract_update(800.0f, true, true), 1) << c.what;
    EXPECT_EQ(g_menubg.state, c.state_after) << c.what;
    EXPECT_EQ(g_attract.request, kNoLevel) << c.what;
  }
  g_attract = AttractPlay{kNoLevel, 0, 0, 1.0f};
  EXPECT_EQ(fe_attract_update(800.0f, false, false), 1) << "an inactive window ends it too";
}

TEST_F(FeFrontFlowTest, FrameRateFiguresCapTheMeanAtSixty) {
  fe_reset_frame_rate_stats();
  fe_record_frame_rate_stats(1.0f / 120.0f, 1.0f / 100.0f);
  fe_record_frame_rate_stats(1.0f / 30.0f, 1.0f / 40.0f);
  fe_record_frame_rate_stats(0.0f, 1.0f);  // no time: not counted
  EXPECT_EQ(g_fe_frame_rate.frames, 2u);
  EXPECT_FLOAT_EQ(g_fe_frame_rate.raw_min, 30.0f);
  EXPECT_FLOAT_EQ(g_fe_frame_rate.raw_max, 120.0f);
  EXPECT_FLOAT_EQ(g_fe_frame_rate.smooth_min, 40.0f);
  EXPECT_FLOAT_EQ(fe_mean_capped_frame_rate(), 45.0f);
}

TEST_F(FeFrontFlowTest, TheKeyboardNeverCountsAsAChangedController) {
  fe_assign_player_controller(8);
  EXPECT_EQ(fe_controller_changed(), 0);
  EXPECT_EQ(g_controller_lists[0].flags, kListKeyboard);
}

}  // namespace
