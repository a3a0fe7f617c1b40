// What the song play calls of the parts of play that arrive later (hints,
// planner, prompts, the renderer's play defaults); rumble and the music
// volume are the song play's own (song_play.cpp).
// Each does nothing until its part replaces it. The level HUDs and the turn
// forward after a rewind (player_level.cpp) and the rewind (rewind.cpp) are
// real; the viewports are the layout's (layout.h). Main thread only.
#pragma once
#include <cstdint>
#include <span>

#include "play/song/position.h"

void play_update_controller_prompts();
void play_clear_controller_prompts();
void play_update_level_huds(SongPosition now);
bool play_update_rewind();
void play_turned_forward(SongPosition now);
void play_update_hints();
void play_reset_hints();
void play_reset_rumble();
void play_update_rumble();
void play_stop_rumble();
void play_reset_planner();
void play_step_planner();
// The lane planner's wishes for autoplay: fire, the lane, rewind (which also
// waits while the menu background is idle).
bool play_planner_fire(int32_t player);
int32_t play_planner_lane(int32_t player);
bool play_planner_rewind(int32_t player);
void play_update_music_volume();

// The names of the functions above that still stand in (do nothing); a
// function leaves the list when its part replaces it. The program's hook
// list names each as filled later, and its start-up check fails on a stand-in
// the hook list does not name that way.
std::span<const char* const> play_stand_ins();
bool play_is_stand_in(const char* name);
