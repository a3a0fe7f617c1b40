/*
 * Gives the two controller prompt calls empty bodies and keeps their names in a table, which the
 * lookup searches by exact text.
 */
#include "play/level/stand_ins.h"

#include <cstring>

#include "play/song/play.h"

void play_update_controller_prompts() {}
void play_clear_controller_prompts() {}

namespace {

const char* const kStandIns[] = {
    "play_update_controller_prompts",
    "play_clear_controller_prompts",
};

}  // namespace

std::span<const char* const> play_stand_ins() { return kStandIns; }

bool play_is_stand_in(const char* name) {
  for (const char* stand_in : kStandIns)
    if (std::strcmp(stand_in, name) == 0) return true;
  return false;
}
