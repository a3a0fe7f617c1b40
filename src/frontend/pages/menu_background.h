// The front end's level loader: streams one song's level package into a load
// slot (the main slot, or a second slot carved from the scratch region while
// another level plays), preloads the level the menus point at, and attaches
// the package when a song starts. Also the idle clock of attract play.
// Main thread only.
#pragma once
#include <cstdint>

#include "data/loading/loader.h"
#include "ui/panels/panel.h"

struct LoadSlot {
  ChunkPlanSize plan;      // written by the planner
  ChunkPlanSize capacity;  // alignment, data bytes, records, relocations
  uint8_t* data;
  ChunkPlanRecord* records;
  PlanRelocation* relocations;
};

enum : uint8_t {
  kMenuBgIdle = 1,
  kMenuBgLoading = 2,       // for immediate use
  kMenuBgStopping = 3,      // an interrupted preload
  kMenuBgPreloading = 4,
  kMenuBgStoppingStale = 5, // a preload no longer wanted
  kMenuBgReady = 6,         // the wanted level is loaded
  kMenuBgAttractGivenUp = 7,
};
constexpr uint8_t kNoLevel = 255;

struct MenuBgLoader {
  uint8_t state;
  uint8_t current;    // attached level, 255 none
  uint8_t requested;  // 255 none
  uint8_t preloaded;  // loaded in the main slot, not attached; 255 none
  uint8_t loading;    // 255 none
  uint8_t slot;       // 1 second, 0 main, 255 none
  uint8_t steady_frames;
  uint8_t changed_frames;
  uint8_t refused;    // the last load failed: its slot was freed
  uint8_t* attach_buffer;
  uint32_t attach_buffer_bytes;
  ChunkSet package;
  uint8_t* saved_scratch_top;
  uint32_t record_count;  // of the loading plan
  LoadSlot main;
  LoadSlot second;
};
extern MenuBgLoader g_menubg;

// The main slot's capacities.
constexpr uint32_t kMenuBgSlotBytes = 0x4180000;
constexpr uint32_t kMenuBgSlotRecords = 96;
constexpr uint32_t kMenuBgSlotRelocations = 1344;
constexpr uint32_t kMenuBgAttachBytes = 16 * 1024;

// Takes a slot's memory from the arena.
void fe_alloc_load_slot(LoadSlot* slot);
// Once, when the chunk groups are chosen: the main slot (of `data_bytes`),
// the attach buffer, nothing loading.
void fe_menubg_init(uint32_t data_bytes = kMenuBgSlotBytes);
// Once a frame: preload decisions and one loader step.
void fe_menubg_step();
// Asks for a level (already preloaded: ready at once). False, and the slot
// stays free, when the level's plan does not fit the slot.
bool fe_menubg_load(uint8_t level, bool second);
// True once the wanted level can be attached (ready or loaded), and after a
// refused load (then `failed` is set).
bool fe_menubg_finished(bool* failed);
// Attaches the loaded level; returns 255.
uint8_t fe_menubg_attach(uint8_t level);
// Drops what is loading; the slot is free again.
void fe_menubg_discard();
// Waits for the asked-for level: true once it can be attached; after a
// refused load what was loading is dropped and the answer is false.
bool fe_menubg_wait_loaded();
// For a screen of the menus that shows a level's scene: loads `level` into
// the main slot as a song start does and attaches it, waiting for the loader
// (a preload of another level finishes first). True once it is attached,
// also when it already was; false, nothing attached, while another level is
// attached, without a slot or when the level does not load.
bool fe_menubg_attach_now(uint8_t level);
// The song's end: the attached level package is detached, the tables whose
// rows it held made again, and no level is current; nothing when none is.
void fe_menubg_release_level();
// At shutdown: stops a running load and waits for it.
void fe_menubg_stop();
// Asks for `level` to be preloaded once the request has stood for four
// frames (a new request starts the count again); kNoLevel asks for none.
void fe_menubg_request(uint8_t level);
// Nothing loads, or only a preload of `level` runs.
bool fe_menubg_free_for(uint8_t level);

// Attract play's idle clock: true once the menus were idle for 60 seconds.
// `main_menu`: the main menu is on top; `blocked`: a dialog, an inactive
// window, a loading save or any input restarts the count.
bool fe_attract_idle_check(float* clock, bool main_menu, bool blocked, float dt);
constexpr float kAttractIdleSeconds = 60.0f;
// The shuffled order of attract entries: n (5 to 10) indices, never
// starting with the last one of the previous order.
struct AttractOrder {
  uint8_t order[10];
  uint8_t count;
  uint8_t position;
};
void fe_attract_shuffle(AttractOrder* order, uint32_t seed_word, uint8_t first_progress, bool save_loading);

// One song of attract play: where it starts and how long it plays, in rows.
struct AttractEntry {
  uint16_t song;
  uint16_t difficulty;
  float start_row;
  float length_rows;
};
extern const AttractEntry kAttractEntries[10];
extern AttractOrder g_attract_order;
// Selects the next attract song that has a level (play mode 255); false
// when none of the order has one.
bool fe_attract_pick_next();

// Attract play as the in-game flow runs it.
struct AttractPlay {
  uint8_t request;      // song id preloaded for the next entry; 255 none
  uint8_t interrupted;  // input (or an inactive window) ended the play
  uint8_t entry;        // the current entry of kAttractEntries
  float fade;           // 0..1, the music and picture fade
};
extern AttractPlay g_attract;
// One frame of attract play at song time `rows`: the fade, the next entry's
// preload, the end. 0 go on, 1 back to the menus (input), 2 the next entry.
int32_t fe_attract_update(float rows, bool input, bool window_active);
// The caption over attract play: its panel, the panel's clock and the
// phase (radians) of its pulse.
struct AttractCaption {
  UiPanel panel;
  double clock;
  float phase;
};
extern AttractCaption g_attract_caption;
// The caption's brightness: a pulse from 0 to 1 and back each two
// seconds, times the fade.
float fe_attract_caption_brightness(float phase, float fade);
// One frame of the caption panel's clock.
void fe_attract_caption_tick();
// The caption (string 563) at the fade, pulsing; while attract play draws.
void fe_draw_attract_caption();
// Attract play leaves the ship alone (no rewinds) while it fades and for
// its first 24 rows; false outside attract play.
bool fe_is_menubg_idle();
// What the attract step answers.
enum : int32_t {
  kAttractGoesOn = 0,
  kAttractInterrupted = 1,  // a player's input (or the window left): back to the menus
  kAttractNextReady = 2,    // this level ended and the next one is loaded
};
// The in-game flow's step of attract play: the update, then the caption's
// pulse while it goes on (its phase in radians). Same results.
int32_t fe_attract_step(float rows, bool input, bool window_active, float dt);
