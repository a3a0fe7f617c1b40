// The input layer's side of the main window's events: keys, Enter changes,
// the pointer, raw input, focus and the window itself, as the renderer's
// window-event sink hands them on. Main thread only.
#pragma once

struct GfxInputHooks;

// The hooks to install with gfx_set_input_hooks.
extern const GfxInputHooks kInpWindowHooks;
