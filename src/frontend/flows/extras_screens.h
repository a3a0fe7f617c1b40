// The screens behind the extras menu: the picture gallery (26) and its
// opening (29), the turntable toy (27) and the scrolling credits text (28).
// Main thread only.
#pragma once
#include <cstdint>

#include "frontend/flows/stack.h"

extern const ScreenStateOps kFeGalleryOps;
extern const ScreenStateOps kFeGalleryOpeningOps;
extern const ScreenStateOps kFeTurntableOps;
extern const ScreenStateOps kFeCreditsTextOps;

// The extras' last item once the game is completed: the credits song
// starts with the controller that chose it. False when it cannot start.
bool fe_extras_start_credits_song(FlowStack* stack, int32_t controller);

// The menu environment's fade, as the extras screens drive it: event 3
// fades it out, 2 back in; without an environment the status follows the
// last event at once.
constexpr int32_t kFeEnvFadeOut = 3, kFeEnvFadeIn = 2;
void fe_extras_env_event(int32_t event);
int32_t fe_extras_env_status();
