/*
 * Runs the menu side of the game: a stack of screens drawn over the menu environment, and a phase
 * counter that carries a chosen song to the in-game flow. Item callbacks push states or call
 * fe_start_song, which selects the song and moves g_fe_front.phase on. fe_front_update then asks
 * for the level, waits for panels, sky and package, and sets g_flow_pending. The stack is updated
 * only in the kFrontMenus phase, so a refused song puts that phase back to revive the menus.
 * States have to be registered before fe_front_enter pushes the first one, and cursors and rows
 * chosen in this run take precedence over the saved ones.
 */
#include "frontend/flows/front.h"

#include <cstdio>
#include <cstring>

#include "core/system/frame_state.h"
#include "core/system/main_window.h"
#include "core/math/random.h"
#include "data/save/saved_game.h"
#include "data_tables/play/song_tables.h"
#include "env/kinds/menu.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/menu_background.h"
#include "frontend/flows/map_state.h"
#include "frontend/map/screen.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/flows/extras_screens.h"
#include "frontend/flows/in_game.h"
#include "frontend/pages/message.h"
#include "frontend/flows/play_services.h"
#include "frontend/module/saved_settings.h"
#include "frontend/pages/song.h"
#include "frontend/pages/toggles_page.h"
#include "frontend/flows/shared_screens.h"
#include "frontend/flows/stack.h"
#include "frontend/module/game_module.h"
#include "input/controller_types.h"
#include "input/input.h"
#include "platform/os/os_harness_notes.h"
#include "play/view.h"
#include "play/queries.h"
#include "play/song/calibration_scene.h"
#include "play/song/failure_music.h"
#include "play/song/play.h"

FeFrontFlow g_fe_front;

namespace {

// Set by fe_front_register_states and kept for begin_attract, which is not handed a stack.
FlowStack* g_front_stack = nullptr;
EnvMenuFlow g_front_env{};

// Title string ids.
constexpr uint16_t kTitleModes[3] = {329, 330, 331};
constexpr uint16_t kTitleMainMenu = 332;
constexpr uint16_t kTitlePlayMenu = 335;
// Item string ids.
constexpr uint16_t kItemOptions = 333;
constexpr uint16_t kItemExtras = 334;
constexpr uint16_t kItemQuit = 338;
// First of six consecutive ids: kDifficultyItems uses 339 to 344, one for each row.
constexpr uint16_t kItemDifficulty = 339;
constexpr uint16_t kItemTutorial = 385;
// The tutorial offer's message: labels and text.
constexpr uint16_t kOfferYes = 93;
constexpr uint16_t kOfferNo = 94;
constexpr uint16_t kOfferText = 366;
// Bit of the saved option word: the tutorial was offered.
constexpr uint32_t kOptionTutorialOffered = 1u << 0;
constexpr uint32_t kOptionsCopyStart = 4;  // options bytes 0 and 1 are the volumes
// Marks a remembered cursor or row as not chosen yet in this run, so the saved value is looked up
// instead. It lies outside the valid rows (0-5) and song slots (0-9).
constexpr uint8_t kUnset = 255;
constexpr int32_t kSongSelectSongs = 10;  // the song select's slots 0-9
constexpr int32_t kAllPlayers = 2;
constexpr int32_t kDisplayModeList = 1;

// A mode outside 0-2 takes the first title, which keeps the index inside the table.
uint16_t mode_title() {
  const int32_t m = play_mode();
  return kTitleModes[m >= 0 && m <= 2 ? m : 0];
}

// The first start's display set-up: the resolution list with the default
// mode selected takes its place, and runs in the same frame.
void first_start_update(ScreenState* self) {
  // Replacing rather than pushing means that leaving the resolution list uncovers the main menu
  // below, not this state, which would open the list again.
  fe_stack_replace(self->stack, kSharedResolution);
  fe_stack_update_top(self->stack);
}
const ScreenStateOps kFirstStartOps = {fe_state_enter_nop, fe_state_nop,       first_start_update, fe_state_draw_nop,
                                       fe_state_leave_nop, fe_state_no_memory,
                                       [](ScreenState*) { return int32_t(kFrontFirstStart); }};

// ---- Menus -------------------------------------------------------------------------

struct FrontMenu {
  // Must stay the first member: menu_of casts the ScreenState pointer straight to FrontMenu.
  ScreenState base;
  MenuList list;
  // Six matches the longest lists here, the difficulty rows and the extras with the ending; a
  // longer menu needs this raised too.
  FeMenuPanel panels[6];
  MenuDesc desc;
  // Nonzero while the panels are open. menu_close clears it, and the next update then opens the
  // menu again.
  uint8_t opened;
};

FrontMenu* g_main_menu = nullptr;
FrontMenu* g_play_menu = nullptr;
FrontMenu* g_difficulty_menu = nullptr;

// The song select's memory across visits: a cursor per mode and row.
struct SongSelectMemory {
  // Indexed by row + 6 x mode_index(): row 2 is entry 2 in the career and entry 8 in free play.
  uint8_t cursors[12];
  // The difficulty row, written by choose_row before the song select is pushed.
  uint8_t row;
  uint8_t opened;
};
SongSelectMemory g_song_select{};
// The last row per mode_index(), stored by difficulty_leave and read back by difficulty_enter.
uint8_t g_difficulty_rows[2] = {kUnset, kUnset};


void push_state(FlowStack* stack, int32_t id) { fe_stack_push(stack, id); }
void screen_change_sound() { g_fe_menu_input->play_sound(kFeSoundAccept); }

// Called from the updates rather than from enter, because a menu that closed itself to start a
// song gets no new enter when the song ends. Its first update afterwards finds the flag clear and
// brings back both panels and title.
void menu_open_once(FrontMenu* menu, uint16_t title) {
  if (menu->opened) return;
  menu->opened = 1;
  ui_menu_open(&menu->list);
  fe_show_title(title);
}

void menu_close(FrontMenu* menu) {
  ui_menu_close(&menu->list, 0);
  menu->opened = 0;
}

// The menu update with back: the back request pops once the panels rest.
void menu_update_with_back(FrontMenu* menu, uint16_t title) {
  menu_open_once(menu, title);
  if (g_fe_menu_input->back() && g_fe_menu_panels->pool_idle()) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    ui_menu_finish(&menu->list);
    fe_stack_pop(menu->base.stack);
    // Returns before the list update, so a menu that has just been popped does not also run its
    // list in the same frame.
    return;
  }
  ui_menu_update(&menu->list);
}

// Valid only for states registered with sizeof(FrontMenu); the stack has to provide memory for the
// whole struct, not just its base.
FrontMenu* menu_of(ScreenState* self) { return reinterpret_cast<FrontMenu*>(self); }

// Main menu.
void main_play(void* data) {
  screen_change_sound();
  push_state(static_cast<FrontMenu*>(data)->base.stack, kFrontPlayMenu);
}
void main_quit(void*) { core_request_quit(); }
void main_extras(void* data) {
  screen_change_sound();
  push_state(static_cast<FrontMenu*>(data)->base.stack, kFrontExtras);
}
// The unused argument is there to fit FeShipAction, so that fe_after_ship_loaded can run this
// later.
void push_options(FlowStack* stack, int32_t) { push_state(stack, kSharedOptions); }
void main_options(void* data) {
  screen_change_sound();
  fe_after_ship_loaded(static_cast<FrontMenu*>(data)->base.stack, push_options, 0);
}
const MenuItem kMainItems[] = {
    {0, kTitlePlayMenu, main_play, nullptr, 1, 0, nullptr, nullptr},
    {0, kItemOptions, main_options, nullptr, 1, 0, nullptr, nullptr},
    {0, kItemExtras, main_extras, nullptr, 1, 0, nullptr, nullptr},
    {0, kItemQuit, main_quit, nullptr, 1, 0, nullptr, nullptr},
};
void main_menu_init(ScreenState* self) {
  FrontMenu* m = menu_of(self);
  // The count is written by hand and has to follow the length of kMainItems; the same goes for the
  // other menus' descriptions.
  m->desc = MenuDesc{kMainItems, 4, 40.0f, 0.45f, 0.25f, 1};
  ui_menu_init(m, &m->desc, &m->list, m->panels);
  m->opened = 0;
}
// Has no back handling, unlike the other menus: this is the bottom of the stack, and popping it
// would leave no screen to run.
void main_menu_update(ScreenState* self) {
  FrontMenu* m = menu_of(self);
  menu_open_once(m, kTitleMainMenu);
  ui_menu_update(&m->list);
}
void front_menu_leave(ScreenState* self, int32_t) { menu_close(menu_of(self)); }
int32_t main_menu_id(ScreenState*) { return kFrontMainMenu; }
const ScreenStateOps kMainMenuOps = {fe_state_enter_nop, main_menu_init,     main_menu_update, fe_state_draw_nop,
                                     front_menu_leave,   fe_state_no_memory, main_menu_id};

// Play menu.
void push_offer_or_difficulty(FlowStack* stack, int32_t) {
  // The option word is read when the action runs, which may be after a wait for the ship. With bit
  // 0 clear the offer comes first; with it set the difficulty select follows directly.
  const bool offered = fe_option_word() & kOptionTutorialOffered;
  push_state(stack, offered ? kFrontDifficulty : kFrontTutorialOffer);
}
void push_map(FlowStack* stack, int32_t) { push_state(stack, kFrontProgressMap); }
// Slot 0, difficulty 0 and play kind 1 start the tutorial, the same values offer_update passes
// when the answer is yes.
void start_tutorial(FlowStack* stack, int32_t) {
  fe_start_song(g_fe_menu_input->controller_pressing(kFeMaskAccept), stack, 0, 0, nullptr, 1);
}
void play_normal(void* data) {
  screen_change_sound();
  // The mode is set before the next screen is pushed, since the offer and the difficulty select
  // may be entered at once and the latter picks its title and remembered row by mode.
  play_set_mode(kPlayModeCareer);
  fe_after_ship_loaded(static_cast<FrontMenu*>(data)->base.stack, push_offer_or_difficulty, 0);
}
void play_map(void* data) {
  screen_change_sound();
  play_set_mode(kPlayModeChallenge);
  fe_after_ship_loaded(static_cast<FrontMenu*>(data)->base.stack, push_map, 0);
}
// Free play goes to the difficulty select directly, with neither the ship wait nor the tutorial
// offer in between.
void play_second(void* data) {
  screen_change_sound();
  play_set_mode(kPlayModeFreePlay);
  push_state(static_cast<FrontMenu*>(data)->base.stack, kFrontDifficulty);
}
void play_tutorial(void* data) {
  screen_change_sound();
  // Closed by hand because fe_start_song changes the phase and not the stack, so starting the song
  // does not take this menu off the top. Clearing opened also lets the menu reopen after the song
  // or a refusal.
  menu_close(static_cast<FrontMenu*>(data));
  play_set_mode(kPlayModeCareer);
  fe_after_ship_loaded(static_cast<FrontMenu*>(data)->base.stack, start_tutorial, 0);
}
// The display order differs from the mode numbers: the rows show title entries 0, 2 and 1.
// play_menu_enter has to undo this swap, so change both together.
const MenuItem kPlayItems[] = {
    {0, kTitleModes[0], play_normal, nullptr, 1, 560, nullptr, nullptr},
    {0, kTitleModes[2], play_map, nullptr, 1, 561, nullptr, nullptr},
    {0, kTitleModes[1], play_second, nullptr, 1, 559, nullptr, nullptr},
    {0, kItemTutorial, play_tutorial, nullptr, 1, 562, nullptr, nullptr},
};
void play_menu_init(ScreenState* self) {
  FrontMenu* m = menu_of(self);
  m->desc = MenuDesc{kPlayItems, 4, 40.0f, 0.45f, 0.25f, 0};
  ui_menu_init(m, &m->desc, &m->list, m->panels);
  // Marks that no row was picked yet. It is set after ui_menu_init so that the set-up cannot
  // overwrite it, and play_menu_enter replaces it on the first visit.
  m->list.selected = -1;
  m->opened = 0;
}
int32_t play_menu_enter(ScreenState* self, int32_t) {
  FrontMenu* m = menu_of(self);
  // Only the first visit takes the row from the save; later visits find a row of 0 or more and
  // keep it.
  if (m->list.selected < 0) {
    const uint8_t mode = fe_saved_play_mode();
    // Turns a mode into its row in kPlayItems: mode 2 is row 1, mode 1 is row 2, and mode 0 is row
    // 0.
    m->list.selected = mode == 2 ? 1 : mode == 1 ? 2 : 0;
  }
  return 0;
}
void play_menu_update(ScreenState* self) { menu_update_with_back(menu_of(self), kTitlePlayMenu); }
int32_t play_menu_id(ScreenState*) { return kFrontPlayMenu; }
const ScreenStateOps kPlayMenuOps = {play_menu_enter,  play_menu_init,     play_menu_update, fe_state_draw_nop,
                                     front_menu_leave, fe_state_no_memory, play_menu_id};

// Extras menu: the visual toggles, the picture viewer's opening, the
// turntable, the ship select and the credits (their text until the game is
// completed, then the credits song); once the ending has been seen, the
// ending again.
constexpr uint16_t kTitleExtras = 334;
constexpr uint16_t kItemVisualToggles = 365, kItemGallery = 336, kItemTurntable = 358, kItemShipSelect = 496;
constexpr uint16_t kItemCreditsText = 457, kItemCreditsSong = 544;
constexpr uint16_t kItemEnding = 391;  // the ending's own closing title
constexpr int32_t kExtrasCount = 5, kExtrasWithEnding = 6;
constexpr float kExtrasFirstRow = 0.45f, kExtrasRowStep = 0.25f;

bool game_completed() { return (fe_option_word() & kSaveOptionFinaleCleared) != 0; }
FlowStack* extras_stack(void* data) { return static_cast<FrontMenu*>(data)->base.stack; }
// For the extras that are screens on the stack. The credits song and the ending start a song
// instead and close the menu themselves.
void extras_push(void* data, int32_t id) {
  screen_change_sound();
  push_state(extras_stack(data), id);
}
void extras_toggles(void* data) { extras_push(data, kSharedVisualToggles); }
void extras_gallery(void* data) { extras_push(data, kFrontGalleryOpening); }
void extras_turntable(void* data) { extras_push(data, kFrontTurntable); }
void extras_ships(void* data) { extras_push(data, kSharedShipSelect); }
void extras_credits(void* data) {
  if (!game_completed()) {
    extras_push(data, kFrontCreditsText);
    return;
  }
  screen_change_sound();
  // Starting the song pushes no screen over this menu, so its panels are closed here. With opened
  // cleared, extras_update refreshes the items and reopens the menu once it runs again.
  menu_close(static_cast<FrontMenu*>(data));
  fe_extras_start_credits_song(extras_stack(data), g_fe_menu_input->controller_pressing(kFeMaskAccept));
}
void extras_ending(void* data) {
  screen_change_sound();
  menu_close(static_cast<FrontMenu*>(data));
  fe_extras_start_ending(extras_stack(data), g_fe_menu_input->controller_pressing(kFeMaskAccept));
}
// Its hint is a string of the game's own, whose id comes with the strings.
const MenuItem kExtrasEndingItem = {0, kItemEnding, extras_ending, nullptr, 1, 0, nullptr, nullptr};
// Holds six entries with the ending last, so a count of 5 hides it without a second table. It is
// not const because extras_refresh writes the ending's hint into the last entry.
MenuItem g_extras_items[] = {
    {0, kItemVisualToggles, extras_toggles, nullptr, 1, 574, nullptr, nullptr},
    {0, kItemGallery, extras_gallery, nullptr, 1, 575, nullptr, nullptr},
    {0, kItemTurntable, extras_turntable, nullptr, 1, 576, nullptr, nullptr},
    {0, kItemShipSelect, extras_ships, nullptr, 1, 577, nullptr, nullptr},
    {0, kItemCreditsText, extras_credits, nullptr, 1, 578, nullptr, nullptr},
    kExtrasEndingItem,
};
// The first four entries are copied from g_extras_items at start-up, which works because that
// table is defined earlier in the same file. Later changes to the originals do not reach these
// copies.
MenuItem g_extras_completed_items[] = {
    g_extras_items[0], g_extras_items[1], g_extras_items[2], g_extras_items[3],
    {0, kItemCreditsSong, extras_credits, nullptr, 1, 579, nullptr, nullptr},
    kExtrasEndingItem,
};
// Starts from the five-item list without looking at the save; extras_refresh corrects it on enter.
void extras_init(ScreenState* self) {
  FrontMenu* m = menu_of(self);
  m->desc = MenuDesc{g_extras_items, kExtrasCount, 40.0f, kExtrasFirstRow, kExtrasRowStep, 0};
  ui_menu_init(m, &m->desc, &m->list, m->panels);
  m->opened = 0;
}
// The items as the save has them: once the game is completed the fifth item
// starts the credits song, and the ending's item joins once it has been seen;
// the panels are laid out again when either changes, the selection kept. A
// return from a song reopens the menu without an enter, so each opening of
// the panels looks again.
void extras_refresh(FrontMenu* m) {
  const MenuItem* items = game_completed() ? g_extras_completed_items : g_extras_items;
  // Written to both tables before the early return below, so the hint stays current even when
  // neither the item table nor the count has changed.
  g_extras_items[kExtrasWithEnding - 1].hint = g_extras_completed_items[kExtrasWithEnding - 1].hint = fe_ending_item_hint();
  const int32_t count = fe_ending_offered(fe_option_word()) ? kExtrasWithEnding : kExtrasCount;
  // The description remembers what is laid out now. Comparing the count alone would miss the fifth
  // item's change from credits text to credits song.
  if (count == m->desc.count && items == m->desc.items) return;
  const int32_t selected = m->list.selected;
  m->desc.items = items;
  m->desc.count = count;
  m->desc.first_row = count == kExtrasWithEnding ? kFeExtrasSixFirstRow : kExtrasFirstRow;
  m->desc.row_step = count == kExtrasWithEnding ? kFeExtrasSixRowStep : kExtrasRowStep;
  ui_menu_init(m, &m->desc, &m->list, m->panels);
  // The row read before ui_menu_init is put back, limited to the new count: row 5 becomes row 4
  // when the list shrinks from six items to five.
  m->list.selected = selected < count ? selected : count - 1;
}
int32_t extras_enter(ScreenState* self, int32_t) {
  extras_refresh(menu_of(self));
  return 0;
}
void extras_update(ScreenState* self) {
  FrontMenu* m = menu_of(self);
  if (!m->opened) extras_refresh(m);
  menu_update_with_back(m, kTitleExtras);
}
const ScreenStateOps kExtrasOps = {extras_enter,     extras_init,        extras_update, fe_state_draw_nop,
                                   front_menu_leave, fe_state_no_memory,
                                   [](ScreenState*) { return int32_t(kFrontExtras); }};

// Difficulty select: the row goes to the song select.
void choose_row(void* choose, uint8_t row) {
  screen_change_sound();
  // Stored before the push, because song_select_enter opens the page for this row.
  g_song_select.row = row;
  push_state(static_cast<FrontMenu*>(choose)->base.stack, kFrontSongSelect);
}
// An item's action receives just the menu pointer, so each row needs its own small function to
// carry its number.
const MenuItem kDifficultyItems[] = {
    {0, kItemDifficulty + 0, [](void* data) { choose_row(data, 0); }, nullptr, 1, 0, nullptr, nullptr},
    {0, kItemDifficulty + 1, [](void* data) { choose_row(data, 1); }, nullptr, 1, 0, nullptr, nullptr},
    {0, kItemDifficulty + 2, [](void* data) { choose_row(data, 2); }, nullptr, 1, 0, nullptr, nullptr},
    {0, kItemDifficulty + 3, [](void* data) { choose_row(data, 3); }, nullptr, 1, 0, nullptr, nullptr},
    {0, kItemDifficulty + 4, [](void* data) { choose_row(data, 4); }, nullptr, 1, 0, nullptr, nullptr},
    {0, kItemDifficulty + 5, [](void* data) { choose_row(data, 5); }, nullptr, 1, 0, nullptr, nullptr},
};
// The remembered and saved rows and cursors have two sets: free play uses 1, and every other mode
// shares 0.
uint32_t mode_index() { return play_mode() == kPlayModeFreePlay ? 1u : 0u; }
void difficulty_init(ScreenState* self) {
  FrontMenu* m = menu_of(self);
  m->desc = MenuDesc{kDifficultyItems, 6, 40.0f, 0.45f, 0.25f, 0};
  ui_menu_init(m, &m->desc, &m->list, m->panels);
  m->opened = 0;
}
int32_t difficulty_enter(ScreenState* self, int32_t) {
  FrontMenu* m = menu_of(self);
  fe_show_title(mode_title());
  // The row chosen earlier in this run comes first. The save is consulted just while no row has
  // been stored for this mode, and its reader gives 0 for a value above 5.
  uint8_t row = g_difficulty_rows[mode_index()];
  if (row == kUnset) row = fe_saved_difficulty_row(int32_t(mode_index()));
  m->list.selected = row;
  return 0;
}
void difficulty_update(ScreenState* self) { menu_update_with_back(menu_of(self), mode_title()); }
void difficulty_leave(ScreenState* self, int32_t next) {
  FrontMenu* m = menu_of(self);
  front_menu_leave(self, next);
  // The range check keeps a selection such as -1 from being remembered, which as a byte would turn
  // into 255.
  if (m->list.selected >= 0 && m->list.selected < 6) g_difficulty_rows[mode_index()] = uint8_t(m->list.selected);
}
int32_t difficulty_id(ScreenState*) { return kFrontDifficulty; }
const ScreenStateOps kDifficultyOps = {difficulty_enter, difficulty_init,    difficulty_update, fe_state_draw_nop,
                                       difficulty_leave, fe_state_no_memory, difficulty_id};

// Song select: opens the page once per visit and reads its result.
uint8_t* song_cursor() { return &g_song_select.cursors[g_song_select.row % 6 + 6 * mode_index()]; }
// Called from both enter and update. While the page is open the flag makes it do nothing. After a
// song the update opens the page again, at a cursor that fe_store_next_song_cursor may have moved
// in the meantime.
void song_select_open() {
  if (g_song_select.opened) return;
  g_song_select.opened = 1;
  fe_show_title(mode_title());
  uint8_t* cursor = song_cursor();
  // Resolved on first use for each mode and row, and then kept, so later visits follow the
  // player's last choice and not the save.
  if (*cursor == kUnset) *cursor = fe_saved_song_cursor(int32_t(mode_index()), g_song_select.row);
  fe_open_song_page(g_song_select.row, *cursor);
}
void song_select_init(ScreenState*) {
  // Filling with 255 marks all twelve cursors unset. Left at zero they would count as a choice of
  // song 0, and the saved cursors would not be read.
  std::memset(g_song_select.cursors, kUnset, sizeof g_song_select.cursors);
  g_song_select.opened = 0;
}
int32_t song_select_enter(ScreenState*, int32_t) {
  // Cleared first so that an enter opens the page even if the flag was left set.
  g_song_select.opened = 0;
  song_select_open();
  return 0;
}
void song_select_update(ScreenState* self) {
  song_select_open();
  FeSongPage& page = g_fe_song_page;
  if (page.result == kSongPageChosen) {
    // The result is consumed before it is acted on; otherwise the next update would start the same
    // song again.
    page.result = kSongPageNone;
    fe_close_song_page();
    *song_cursor() = page.list.selected;
    // The page is closed but this state stays on the stack, so the next update reopens it, whether
    // the song was played or refused.
    g_song_select.opened = 0;
    fe_start_song(int32_t(page.controller), self->stack, page.list.selected, g_song_select.row, nullptr, 0);
  } else if (page.result == kSongPageBack) {
    page.result = kSongPageNone;
    fe_stack_pop(self->stack);
  }
}
void song_select_leave(ScreenState*, int32_t) {
  fe_close_song_page();
  *song_cursor() = g_fe_song_page.list.selected;
  g_song_select.opened = 0;
}
int32_t song_select_id(ScreenState*) { return kFrontSongSelect; }
const ScreenStateOps kSongSelectOps = {song_select_enter, song_select_init,   song_select_update, fe_state_draw_nop,
                                       song_select_leave, fe_state_no_memory, song_select_id};

// Tutorial offer: a two-choice message; either answer goes on to the
// difficulty select, the first also starts the tutorial.
int32_t offer_enter(ScreenState*, int32_t) {
  FeMessage& m = g_fe_message_boxes[1].lines[0].pending;
  // Cleared to defaults first, so that no field of an earlier message in this line survives beside
  // the ones set below.
  m = FeMessage{};
  m.kind = kFeMessageTwoChoice;
  m.label_a = kOfferYes;
  m.second = kOfferNo;
  m.content = kFeContentStringId;
  m.string_id = kOfferText;
  // An answer left from an earlier message would otherwise be taken by the first offer_update.
  g_fe_message_boxes[1].lines[0].answered = 0;
  fe_show_title(kTitleModes[0]);
  return 0;
}
void offer_update(ScreenState* self) {
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  if (!line.answered) return;
  const bool yes = line.answer == 1;
  // Answer and controller are copied out before the replace, because leaving this state runs
  // offer_leave, which resets the message line.
  const int32_t controller = line.controller;
  // Comes before the song start, so that the player returns from the tutorial to the difficulty
  // select and not to the offer.
  fe_stack_replace(self->stack, kFrontDifficulty);
  // Answering no does not set the offered bit here; fe_start_song sets it once a song has been
  // selected.
  if (yes) fe_start_song(controller, self->stack, 0, 0, nullptr, 1);
}
// Empties the line on the way out, so the message does not stay up over the next screen and its
// answer cannot be read twice.
void offer_leave(ScreenState*, int32_t) {
  FeMessageLine& line = g_fe_message_boxes[1].lines[0];
  line.pending = FeMessage{};
  line.pending.kind = kFeMessageEmpty;
  line.answered = 0;
}
int32_t offer_id(ScreenState*) { return kFrontTutorialOffer; }
const ScreenStateOps kOfferOps = {offer_enter, fe_state_nop,       offer_update, fe_state_draw_nop,
                                  offer_leave, fe_state_no_memory, offer_id};

// ---- The machine's phases -----------------------------------------------------------

void refuse_song(const char* why) {
  // The common way back from a failed start: returning to kFrontMenus lets the stack update again,
  // and the music fade requested by front_wait_for_level is withdrawn.
  os_harness_note(why);
  g_fe_menu_input->play_sound(kFeSoundBack);
  g_fe_front.phase = kFrontMenus;
  g_flow_flags &= uint8_t(~kFlowMusicFadeOut);
}

void begin_attract() {
  // The top menu is stopped before a song is picked. If none is found the phase stays kFrontMenus,
  // and zeroing the idle clock makes the full wait start over rather than trying again next frame.
  fe_stop_stack_top(g_front_stack);
  if (!fe_attract_pick_next()) {
    g_fe_front.idle_seconds = 0.0f;
    return;
  }
  g_fe_front.phase = kFrontLevelWanted;
}

// The chosen song's id: its level package has load-mask bit id + 1.
int32_t chosen_song_id() {
  const int32_t slot = play_song_slot();
  // The slot is checked before it indexes the table. An empty record or a missing level
  // description gives -1, which front_ask_level refuses.
  const SongRecord* record = slot >= 0 && slot < kSongSlots ? kSongRecords[slot] : nullptr;
  return record && play_level_desc() ? record->song_index : -1;
}

void front_ask_level() {
  const int32_t number = chosen_song_id();
  // Song ids 0 to 9 are accepted, which also catches the -1 from chosen_song_id.
  if (number < 0 || number >= 10) {
    refuse_song("song start refused: level number out of range");
    return;
  }
  // Returning leaves the phase at kFrontLevelWanted, so the request is repeated each frame until
  // the loader is free for this level.
  if (!fe_menubg_free_for(uint8_t(number))) return;  // a preload of another level finishes first
  // Set before the load is asked for, because refuse_song puts the phase back to kFrontMenus when
  // the load fails; setting it afterwards would undo that.
  g_fe_front.phase = kFrontWaiting;
  env_menu_fade_out();
  fe_close_title();
  if (!fe_menubg_load(uint8_t(number), false)) refuse_song("song start refused: the level does not load");
}

// Polled once per frame. Each early return keeps the phase at kFrontWaiting, so the checks start
// again from the top next frame, and the level is collected only when panels, title, song page and
// sky are gone.
void front_wait_for_level() {
  g_flow_flags |= kFlowMusicFadeOut;
  // The title sign has finished closing before the song shows: a sign still
  // on its way out would stand over the play.
  if (!g_fe_menu_panels->pool_idle() || g_fe_menu_panels->live(g_title_panel.handle) || fe_song_page_shown()) return;
  // The sky behind the menus has faded out before the song's scene shows.
  if (!env_menu_faded_out()) return;
  if (!fe_menubg_wait_loaded()) {
    refuse_song("song start refused: the level package was refused");
    return;
  }
  fe_menubg_attach(uint8_t(chosen_song_id()));
  fe_in_game_set_level_release(fe_menubg_release_level);
  // Besides ending the checks in fe_front_update, this value tells the next fe_front_enter that
  // the player is coming back from a song.
  g_fe_front.phase = kFrontHandedOver;
  g_flow_pending = uint8_t(kFlowInGame);
}

// Attract play is held back while a message is shown, the window lacks focus, a save is loading or
// there is any input.
bool front_idle_blocked() {
  for (const FeMessageBox& box : g_fe_message_boxes)
    if (box.shown >= 0) return true;
  return !g_inp_window_focus_flag || g_save.load_mode == kSaveLoadRunning || inp_any_input_active();
}

}  // namespace

FlowStack* fe_front_stack() { return g_front_stack; }

// The block comes from two places: offsets 0 to 3 are in the volume settings, later ones in the
// saved progress, shifted by 4. Offset 730 therefore reads index 726, and an offset past the end
// gives 0.
uint8_t fe_option_byte(uint32_t offset) {
  if (offset < kOptionsCopyStart) return g_fe_volume_settings[offset];
  offset -= kOptionsCopyStart;
  return offset < kSaveFrontEndCopySize ? g_fe_saved_progress[offset] : 0;
}
void fe_set_option_byte(uint32_t offset, uint8_t value) {
  // The first four bytes cannot be written here. Testing them first also keeps the subtraction
  // from wrapping around for small unsigned offsets.
  if (offset < kOptionsCopyStart || offset - kOptionsCopyStart >= kSaveFrontEndCopySize) return;
  g_fe_saved_progress[offset - kOptionsCopyStart] = value;
}
uint32_t fe_option_word() { return fe_option_bits(); }

bool fe_saved_timeline_option() {
  constexpr uint32_t kSavedOptionTimeline = 0x2;
  return (fe_option_word() & kSavedOptionTimeline) != 0;
}

void fe_store_next_song_cursor(int32_t song, int32_t row) {
  // Song 9 is the last slot, so it has no next song. A cleared song 3 in row 2 sets cursors[2] to
  // 4; only the first six entries, the non-free-play set, are touched.
  if (row < 0 || row >= 6 || song < 0 || song + 1 >= kSongSelectSongs) return;
  g_song_select.cursors[row] = uint8_t(song + 1);
}

uint8_t fe_song_cursor(int32_t mode, int32_t row) {
  if (mode < 0 || mode > 1 || row < 0 || row >= 6) return kUnset;
  return g_song_select.cursors[row + 6 * mode];
}

// Saved cursors are file data: anything out of range takes the default.
uint8_t fe_saved_song_cursor(int32_t mode, int32_t row) {
  if (mode < 0 || mode > 1 || row < 0 || row > 5) return 0;
  // Row 2 of mode 1 is at 730 + 2 + 6 = 738. The twelve cursors end at 741, directly before the
  // two difficulty rows at 742.
  const uint8_t v = fe_option_byte(kOptionSongCursors + uint32_t(row + 6 * mode));
  return v < kSongSelectSongs ? v : 0;
}
uint8_t fe_saved_difficulty_row(int32_t mode) {
  if (mode < 0 || mode > 1) return 0;
  const uint8_t v = fe_option_byte(kOptionDifficultyRows + uint32_t(mode));
  return v <= 5 ? v : 0;
}
uint8_t fe_saved_play_mode() {
  const uint8_t v = fe_option_byte(kOptionLastMode);
  return v <= 2 ? v : 0;
}

void fe_front_register_states(FlowStack* stack) {
  g_front_stack = stack;
  fe_shared_register_states(stack);
  fe_stack_add(stack, &kFirstStartOps);
  fe_stack_add(stack, &kFeMapStateOps);
  fe_stack_add(stack, &kFeGalleryOps);
  fe_stack_add(stack, &kFeTurntableOps);
  fe_stack_add(stack, &kFeCreditsTextOps);
  fe_stack_add(stack, &kFeGalleryOpeningOps);
  g_main_menu = reinterpret_cast<FrontMenu*>(fe_stack_add(stack, &kMainMenuOps, sizeof(FrontMenu)));
  g_play_menu = reinterpret_cast<FrontMenu*>(fe_stack_add(stack, &kPlayMenuOps, sizeof(FrontMenu)));
  g_difficulty_menu = reinterpret_cast<FrontMenu*>(fe_stack_add(stack, &kDifficultyOps, sizeof(FrontMenu)));
  fe_stack_add(stack, &kExtrasOps, sizeof(FrontMenu));
  fe_stack_add(stack, &kSongSelectOps);
  fe_stack_add(stack, &kOfferOps);
}

// The main menu goes in first, so it lies under the display set-up and appears when that is
// popped.
void fe_front_first_push(FlowStack* stack) {
  push_state(stack, kFrontMainMenu);
  if (!g_fe_front.first_start_pushed && !g_main_window.settings_loaded) {
    g_fe_front.first_start_pushed = 1;
    push_state(stack, kFrontFirstStart);
  }
}

void fe_after_ship_loaded(FlowStack* stack, FeShipAction action, int32_t argument) {
  // The action may run inside this call or frames later, so callers play their sound and set the
  // mode before calling.
  if (fe_ship_package_in()) {
    action(stack, argument);
    return;
  }
  fe_ship_wait_push(stack, action, argument);
}

bool fe_start_song(int32_t controller, FlowStack*, int32_t song_row, int32_t difficulty, const Challenge* challenge,
                   int32_t play_kind) {
  // The controller is the player's before the song is chosen: the song's
  // set-up reads the player's controller type.
  fe_assign_player_controller(controller);
  if (!play_select_song(play_kind, song_row, difficulty, challenge)) {
    // Takes back the controller assigned above, so a refused song leaves none bound to player 0.
    inp_release_player_controller(0);
    refuse_song("song start refused: no such song or level");
    return false;
  }
  // The first song that can be selected, of whatever kind, marks the tutorial as offered and
  // saves. With the bit set, later songs skip the write.
  if (!(fe_option_word() & kOptionTutorialOffered)) {
    fe_set_option_bits(uint16_t(fe_option_bits() | kOptionTutorialOffered));
    fe_store_options_and_save();
  }
  // Only the phase changes here. When a menu action makes this call, fe_front_update sees the new
  // phase later in the same frame and asks for the level.
  g_fe_front.phase = kFrontLevelWanted;
  return true;
}

int32_t fe_front_enter(ScreenState* self, int32_t) {
  FlowStack* stack = &reinterpret_cast<FlowMachine*>(self)->stack;
  g_fe_front.idle_seconds = 0.0f;
  // The stack is filled only when empty, so a return from a song finds the screens as they were
  // left.
  if (stack->depth == 0) fe_front_first_push(stack);
  inp_set_current_player(kAllPlayers);
  // Has to be read before the next line resets the phase, since fe_ending_due needs to know
  // whether a song was just played.
  const bool after_play = g_fe_front.phase == kFrontHandedOver;
  g_fe_front.phase = kFrontMenus;
  env_menu_enter(&g_front_env, &g_rand_state, play_view());
  play_take_environment_time_offset();
  // The first return after the last song was cleared goes on to the ending.
  if (fe_ending_due(after_play)) fe_start_ending(stack);
  return 0;
}

void fe_front_init(ScreenState* self) {
  fe_stack_prepare(&reinterpret_cast<FlowMachine*>(self)->stack);
  g_fe_front.first_start_pushed = 0;
}

// The play's view for the menu background; the map lends it its clock.
static PlayView front_play_view() {
  PlayView view = play_view();
  fe_map_lend_clock(&view);
  return view;
}

void fe_front_update(ScreenState* self) {
  FlowStack* stack = &reinterpret_cast<FlowMachine*>(self)->stack;
  // Once a song is on its way the menus are no longer updated, so no second choice can be made
  // during the wait.
  if (g_fe_front.phase == kFrontMenus) fe_stack_update_top(stack);
  // The video latency run shows a song's scene in place of the menus' sky,
  // which waits, its clock held, until the run gives it back.
  if (!play_calibration_scene_shown()) env_menu_update(&g_front_env, g_frame_state.dt, front_play_view());
  // The phase is tested again because the stack update above may have started a song. The tests
  // are separate ifs, so one frame can go from choice to level request and on to the first wait
  // check.
  if (g_fe_front.phase == kFrontMenus) {
    const bool main_menu = fe_stack_top(stack) == kFrontMainMenu;
    if (fe_attract_idle_check(&g_fe_front.idle_seconds, main_menu, front_idle_blocked(), g_frame_state.dt)) begin_attract();
  }
  if (g_fe_front.phase == kFrontLevelWanted) front_ask_level();
  if (g_fe_front.phase == kFrontWaiting) front_wait_for_level();
}

void fe_front_draw(ScreenState* self, ViewRecord* view) {
  fe_stack_draw_top(&reinterpret_cast<FlowMachine*>(self)->stack, view);
  // A frame whose sky was not updated yet would show a stale or empty
  // scene: black covers it.
  if (!play_calibration_scene_shown() && !env_menu_draw(&g_front_env, front_play_view())) play_set_overlay_alpha(1.0f);
}

static void close_front_images() {
  fe_close_song_page_images();
  fe_close_picture_sets();
}

void fe_front_leave(ScreenState* self, int32_t next) {
  // With -1 the pictures are closed and the top screen is stopped. For any other next flow the
  // stack stays as it is, ready for fe_front_enter to resume.
  if (next == -1) {
    close_front_images();
    fe_stop_stack_top(&reinterpret_cast<FlowMachine*>(self)->stack);
  }
  g_flow_flags |= kFlowMusicOff;
  // Pairs with env_menu_enter in fe_front_enter, so the environment is entered afresh on each
  // return.
  env_menu_leave(&g_front_env);
}

void fe_stop_flows() {
  // The top stack may not have been built yet, in which case it has no states to stop.
  if (g_flow_top.states) fe_stop_stack_top(&g_flow_top);
  close_front_images();
}

// The stack pointer is dropped as well, so fe_front_register_states has to run again before
// attract play can use it.
void fe_front_reset() {
  g_fe_front = FeFrontFlow{};
  g_song_select = SongSelectMemory{};
  g_difficulty_rows[0] = g_difficulty_rows[1] = kUnset;
  fe_shared_reset();
  g_front_stack = nullptr;
}
