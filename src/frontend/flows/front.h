// The front-end flow: the machine on the top stack that runs the menu
// environment behind its menus (main menu, play menu, tutorial offer,
// difficulty and song select), starts a chosen song through its phases and
// hands over to the in-game flow. Main thread only.
#pragma once
#include <cstdint>

struct Challenge;
struct FlowStack;
struct ScreenState;
struct ViewRecord;

// Phases of the front end.
enum : int8_t {
  kFrontMenus = 0,        // the menus run
  kFrontLevelWanted = 1,  // a song was chosen: its level is asked of the loader
  kFrontWaiting = 2,      // waiting for the environment, the pages and the level
};
constexpr uint8_t kFrontHandedOver = 255;

// The front end's own state ids.
enum : int32_t {
  kFrontFirstStart = 18,
  kFrontMainMenu = 19,
  kFrontSongSelect = 20,
  kFrontDifficulty = 21,
  kFrontProgressMap = 22,
  kFrontTutorialOffer = 23,
  kFrontPlayMenu = 24,
  kFrontExtras = 25,
  kFrontGallery = 26,
  kFrontTurntable = 27,
  kFrontCreditsText = 28,
  kFrontGalleryOpening = 29,
  kFrontLastState = 29,
};

// The extras' six rows once the ending has been seen sit closer and start a
// little higher than five: the last, selected, comes down toward the caption
// bar and must leave its hint in sight on a 4:3 display too.
constexpr float kFeExtrasSixFirstRow = 0.52f, kFeExtrasSixRowStep = 0.17f;

// What the front end keeps across its visits.
struct FeFrontFlow {
  uint8_t phase;          // kFront..., kFrontHandedOver
  uint8_t first_start_pushed;
  float idle_seconds;     // the menus' idle clock (attract play after 60 s)
};
extern FeFrontFlow g_fe_front;

// The machine's operations (the front-end entry of the top stack).
int32_t fe_front_enter(ScreenState* self, int32_t previous);
void fe_front_init(ScreenState* self);
void fe_front_update(ScreenState* self);
void fe_front_draw(ScreenState* self, ViewRecord* view);
void fe_front_leave(ScreenState* self, int32_t next);
// Shutdown: the top flow stops, and the front end's picture sets close
// whichever flow was on top (a game quit mid-song leaves the in-game flow,
// not the front end).
void fe_stop_flows();

// Registers the front end's states in its stack: the menus, and the states
// whose screens come later as states that pop at once.
void fe_front_register_states(FlowStack* stack);
// Pushes the main menu, then once per run the display set-up over it when
// the display settings did not come from their file.
void fe_front_first_push(FlowStack* stack);

// Starts a song: the controller becomes player 0's, the song is selected
// and the level asked for (phase 1). False (nothing changed) when the song
// or its level does not exist.
bool fe_start_song(int32_t controller, FlowStack* stack, int32_t song_row, int32_t difficulty, const Challenge* challenge,
                   int32_t play_kind);
// Runs a menu action that needs the chosen ship: at once while its package
// is in, else the ship wait goes over the stack and runs it on arrival.
using FeShipAction = void (*)(FlowStack* stack, int32_t argument);
void fe_after_ship_loaded(FlowStack* stack, FeShipAction action, int32_t argument);

// The front end's stack (null before the top stack is built).
FlowStack* fe_front_stack();

// Option bytes of the saved game's options block that the menus remember.
uint8_t fe_option_byte(uint32_t offset);
void fe_set_option_byte(uint32_t offset, uint8_t value);
// The saved game's 16-bit option word (bit 0: the tutorial was offered).
uint32_t fe_option_word();
// Bit 1 of the saved option word: the timeline strip is on.
bool fe_saved_timeline_option();
constexpr uint32_t kOptionSongCursors = 730;  // + row + 6 x mode
constexpr uint32_t kOptionDifficultyRows = 742;  // + mode
constexpr uint32_t kOptionLastMode = 744;
// The saved song for (mode, row), the saved row for a mode and the saved
// play mode, each checked: out of range gives song 0, row 0, mode 0.
uint8_t fe_saved_song_cursor(int32_t mode, int32_t row);
uint8_t fe_saved_difficulty_row(int32_t mode);
uint8_t fe_saved_play_mode();

// The results of a main-mode song move the song select on to the next song
// of that difficulty row; a row outside 0-5 or a last song changes nothing.
void fe_store_next_song_cursor(int32_t song, int32_t row);
// The song select's remembered cursor for (mode, row): 255 while unset.
uint8_t fe_song_cursor(int32_t mode, int32_t row);

// For tests: forgets the remembered cursors, the first start and the phase.
void fe_front_reset();
