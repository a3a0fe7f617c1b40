/*
 * Overwrites the whole working copy of the controls, dropping changes not yet saved.
 */
#include "input/saved_controls.h"

#include "data/save/saved_game.h"

SaveControls g_inp_saved_controls;

void inp_take_saved_controls(const SaveControls& controls) { g_inp_saved_controls = controls; }
void settings_copy_controls_block() { g_inp_saved_controls = g_save.live.controls; }
