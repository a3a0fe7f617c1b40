#include "input/saved_controls.h"

SaveControls inp_saved_controls;
