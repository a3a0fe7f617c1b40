// The song play's view for the layers below it: play builds it from its
// state where it hands it down (the environment's start, reset, update and
// draw, the effects' draws) and the front end asks for it behind the menus,
// where it is the view of no song: the hue table, the clock and music as
// they stand. Main thread only.
#pragma once
#include "fx/play_view.h"

// The view of the play's state now.
PlayView play_view();
// Hands the ship time offset an environment offered at its reset to the
// ship's input (play_set_time_offsets); nothing when none was offered.
void play_take_environment_time_offset();
