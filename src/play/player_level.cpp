/*
 * Keeps one player's fuel, streak and multiplier for a level; updating, drawing and checkpoints do
 * nothing here.
 */
#include "play/player_level.h"

void PlayerLevel::start(int32_t player_index, const LevelDescriptor* level) {
  player = player_index;
  level_desc = level;
  started = true;
  fuel = capacity = 20.0f;
  streak = 0;
  multiplier = 1;
  multiplier_bonus = 0;
  input_ready_time = 0.0f;
  skipped_to = 0.0f;
  visible = true;
}

// Refills to the capacity that start set, so start comes first; the level binding and skipped_to
// stay.
void PlayerLevel::reset() {
  fuel = capacity;
  streak = 0;
  multiplier = 1;
  multiplier_bonus = 0;
}

void PlayerLevel::update(const LevelDescriptor*, float, bool, bool) {}
void PlayerLevel::draw(uint32_t) {}
void PlayerLevel::stop() { started = false; }
void PlayerLevel::skip_to(float rows) { skipped_to = rows; }
void PlayerLevel::save_checkpoint(bool) {}
void PlayerLevel::restore_checkpoint() {}
