// What the player's level calls of the per-player parts that arrive later
// (ship drawing, cues, pop-ups, timed tone, melody). Each does nothing, or
// answers the neutral value given here, until its part replaces it. Main
// thread only.
#pragma once
#include <cstdint>

#include "play/scoring/score.h"
#include "play/song/position.h"

struct LevelDescriptor;
struct PlayerLevel;

// ---- The ship's catch linger ---------------------------------------------------------
// The catch linger: the lane hit set's span, seconds (0.25 before the sets
// are built).
float play_catch_linger_seconds();

// ---- Per-player parts -------------------------------------------------------------
// Score pop-ups (play/draw/score_popups.cpp).
void play_update_popups(PlayerLevel* level);
void play_push_score_popup(PlayerLevel* level, int32_t value, uint8_t style, int32_t lane, float time,
                           int32_t multiplier, ScreenPoint position);
// The level's cue set: started empty for the song (a stage's build may start
// it afresh and push its cues), built after the stage, stopped on reset,
// updated to the song rows; gameplay plays cue `cue` (its sound slot) through
// it, the pitch choosing the variation (kCueNoPitch: the event's own choice).
constexpr float kCueNoPitch = -1.0f;
void play_start_cues(PlayerLevel* level, const LevelDescriptor* descriptor);
void play_finish_cues(PlayerLevel* level);
void play_reset_cues(PlayerLevel* level);
void play_update_cues(PlayerLevel* level, float rows, bool reversed);
void play_push_cue(PlayerLevel* level, int32_t cue, float pitch, ScreenPoint position);
// The level's timed tone, once a frame (play/song/timed_tone.cpp).
void play_update_timed_tone(PlayerLevel* level);
// The global pause overlay stops the level's update: the in-game flow sets it
// while its pause menu is up.
void play_set_pause_overlay(bool shown);
bool play_pause_overlay_shown();
// Whether a player's slot is active: the player has a controller (the rumble
// log follows the first player's).
bool play_player_slot_active(int32_t player);
