/*
 * Gives the song play empty prompt, hint and planner hooks; the queries answer no fire, lane 0 and
 * no rewind.
 */
#include "play/play_seams.h"

#include "play/song_play.h"

void play_update_controller_prompts() {}
void play_clear_controller_prompts() {}
void play_update_hints() {}
void play_reset_hints() {}
void play_reset_planner() {}
void play_step_planner() {}
bool play_planner_fire(int32_t) { return false; }
int32_t play_planner_lane(int32_t) { return 0; }
bool play_planner_rewind(int32_t) { return false; }
