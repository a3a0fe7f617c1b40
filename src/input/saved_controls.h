// The input layer's working copy of the saved key settings and controller
// profiles; copied back into the saved game before a save. Main thread only.
#pragma once
#include "data/save/record.h"

extern SaveControls g_inp_saved_controls;

// Takes the controls block of a loaded saved game as the working copy.
void inp_take_saved_controls(const SaveControls& controls);
// The live saved game's controls block again as the working copy: what a
// page that changed bindings gives back when its device is lost.
void settings_copy_controls_block();
