// The input layer's working copy of the saved key settings and controller
// profiles; copied back into the saved game before a save. Main thread only.
#pragma once
#include "data/save_record.h"

extern SaveControls inp_saved_controls;
