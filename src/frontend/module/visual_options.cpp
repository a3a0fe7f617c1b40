/*
 * Reads and writes one word inside the front end's saved progress copy, and tells whether an
 * active overlay sequence is running.
 */
#include "frontend/module/visual_options.h"

#include <cstring>

#include "frontend/module/saved_settings.h"

static const FeSequenceDriver* g_fe_sequence_driver = nullptr;

// The word's place in the front end's copy: options byte 1020, the copy
// starting at options byte 4.
static constexpr uint32_t kVisualWordOffset = 1016;
static_assert(kVisualWordOffset + 4 <= kSaveFrontEndCopySize);

uint32_t fe_visual_options() {
  uint32_t word = 0;
  // Copied bytewise because the block is a plain byte array with no promised alignment.
  std::memcpy(&word, g_fe_saved_progress + kVisualWordOffset, sizeof word);
  return word;
}
// Changes the working copy alone; fe_visual_options_store must follow for the word to be saved.
void fe_set_visual_options(uint32_t word) { std::memcpy(g_fe_saved_progress + kVisualWordOffset, &word, sizeof word); }
void fe_visual_options_store() { fe_store_options_and_save(); }
const FeSequenceDriver* fe_sequence_driver() { return g_fe_sequence_driver; }

bool fe_special_overlay_running() {
  const FeSequenceDriver* d = g_fe_sequence_driver;
  return d && d->overlay && d->is_active && d->is_active();
}
