// What the front end keeps of the saved game: its copies of the volumes and
// of the progress block, the session word, and whether it applies the
// interface margins itself. Main thread only.
#pragma once
#include <cstdint>

#include "data/save/record.h"

// The two volume settings, 0 to 10 each.
extern uint8_t g_fe_volume_settings[2];
// Turns the two volume settings into the audio group gains.
void fe_apply_volume_settings();

// Working copy of the record's skill entries through its option value.
extern uint8_t g_fe_saved_progress[kSaveFrontEndCopySize];
// The record's session word plus one, taken after every load.
extern uint32_t g_fe_session_counter;
// While set (the start-up mark: from the chunk planning until the loading
// screen lets the package go), a load leaves the interface margins to the
// front end; g_fe_margins_asked then says that a load wants them applied.
extern uint8_t g_fe_defer_viewport_margins;
extern uint8_t g_fe_margins_asked;
// Sets the start-up mark.
void fe_defer_viewport_margins();
// Clears the mark and applies the live record's margins once when a load
// asked for them meanwhile.
void fe_release_viewport_margins();

// Copies the options block and the volumes into the live record and writes
// it (a failed write keeps the file as it was).
void fe_store_options_and_save();

// Takes the saved game's volumes and applies them.
void fe_take_saved_volumes(const uint8_t volumes[2]);
// Takes the progress block and the session word of a loaded saved game.
void fe_take_saved_game(const SaveRecord& live);
// A load has ended: the ship packages start streaming, the front end and the
// input layer take the live record and, unless the front end keeps them
// itself, so do the interface margins.
void fe_take_loaded_game(const SaveRecord& live);
