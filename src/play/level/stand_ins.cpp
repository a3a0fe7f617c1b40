#include "play/level/stand_ins.h"

#include <cstring>

#include "play/song/play.h"

void play_update_controller_prompts() {}
void play_clear_controller_prompts() {}
void play_update_hints() {}
void play_reset_hints() {}
void play_reset_planner() {}
void play_step_planner() {}
bool play_planner_fire(int32_t) { return false; }
int32_t play_planner_lane(int32_t) { return 0; }
bool play_planner_rewind(int32_t) { return false; }

namespace {

const char* const kStandIns[] = {
    "play_update_controller_prompts",
    "play_clear_controller_prompts",
    "play_update_hints",
    "play_reset_hints",
    "play_reset_planner",
    "play_step_planner",
    "play_planner_fire",
    "play_planner_lane",
    "play_planner_rewind",
};

}  // namespace

std::span<const char* const> play_stand_ins() { return kStandIns; }

bool play_is_stand_in(const char* name) {
  for (const char* stand_in : kStandIns)
    if (std::strcmp(stand_in, name) == 0) return true;
  return false;
}
