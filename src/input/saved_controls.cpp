#include "input/saved_controls.h"

SaveControls inp_saved_controls;

void inp_take_saved_controls(const SaveControls& controls) { inp_saved_controls = controls; }
