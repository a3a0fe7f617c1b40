#include "play/play_seams.h"

#include "play/song_play.h"

void play_update_controller_prompts() {}
void play_clear_controller_prompts() {}
void play_update_hints() {}
void play_reset_hints() {}
void play_reset_planner() {}
void play_step_planner() {}
