// The menu environment: the scenery behind the front end's screens, and the
// steps the front-end flow runs on it when it is entered, updated, drawn
// and left. Main thread only.
#pragma once
#include <cstdint>

#include "core/memory/arena.h"

struct EnvKindOps;
struct PlayView;
struct RandState;

// The kind and object made from the game record's environment key at boot;
// null while there is none (every step below then does nothing).
extern const EnvKindOps* g_menu_env_ops;
extern void* g_menu_env;
// Makes `env`, of kind `ops`, the menu environment (both null: none).
void env_set_menu_env(const EnvKindOps* ops, void* env);

// What the front-end flow keeps between its steps.
struct EnvMenuFlow {
  ArenaMark arena_top;  // restored on leave
  bool updated;         // the environment has been updated since entering
};

// Entering the flow: saves the arena top, sets g_env_time to a random time
// in [0, 2400) s from `rand`, starts and resets the environment, hides it at
// once and fades it in. `view` is the play's view behind the menus, here
// and in the steps below.
void env_menu_enter(EnvMenuFlow* flow, RandState* rand, const PlayView& view);
// Every frame after the top screen's update: updates the environment, then
// advances g_env_time by the frame time.
void env_menu_update(EnvMenuFlow* flow, float frame_seconds, const PlayView& view);
// After the top screen drew: draws the environment into the scene layer.
// False while it has not been updated yet: the flow covers the screen in
// black instead.
bool env_menu_draw(const EnvMenuFlow* flow, const PlayView& view);
// Leaving the flow: stops the environment and restores the arena top.
void env_menu_leave(EnvMenuFlow* flow);
// A song was chosen: the environment starts to fade out (kEnvFadeOut).
void env_menu_fade_out();
// True once the environment has faded out and may be let go of (its status
// reads hidden); also true for a kind that reports no status, and while
// there is no menu environment.
bool env_menu_faded_out();
