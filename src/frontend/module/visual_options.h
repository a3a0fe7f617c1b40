// The front end's visual option word and its current sequence driver, as
// the renderer's section colours read them. Main thread only.
#pragma once
#include <cstdint>

// The player's visual option word (bits in data_tables/ui/visual_options.h):
// the last four bytes of the saved options block the front end keeps.
uint32_t fe_visual_options();
void fe_set_visual_options(uint32_t word);
// Copies the options block into the saved game and writes it.
void fe_visual_options_store();

// A sequence the front end runs over the game (the ending's overlay among
// them); `is_active` may be null.
struct FeSequenceDriver {
  bool (*is_active)();
  uint8_t overlay;  // the overlay driver of the ending sequence
};
const FeSequenceDriver* fe_sequence_driver();
// The current driver is the ending's overlay and reports itself active.
bool fe_special_overlay_running();
