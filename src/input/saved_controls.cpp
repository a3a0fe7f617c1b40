#include "input/saved_controls.h"

SaveControls g_inp_saved_controls;

void inp_take_saved_controls(const SaveControls& controls) { g_inp_saved_controls = controls; }
