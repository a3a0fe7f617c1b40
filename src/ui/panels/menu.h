// What the menus do to standing text panels besides showing and closing
// them: focus for a frame, grey lines, the pool's clock and close variant,
// and where the parts hang for pointer picking. Every call with a stale
// handle, or before the pool exists, does nothing. Main thread only.
#pragma once
#include <cstdint>

#include "core/memory/handle_pool.h"
#include "core/math/mat34.h"
#include "data_tables/ui/text_panel_kinds.h"

// Focused until the next update clears it.
void text_panel_set_focused(GenHandle handle);
// Greys or ungreys the lines; a line is redrawn only when its look changes,
// so a change sliding in is not cut short by a menu that sets it every frame.
void text_panel_set_dim(GenHandle handle, bool dim);
// Holds the pool from idleness for the seconds given (the show stagger).
void text_panels_set_clock(float seconds);
// The close effect of the panels closed next without a reason of their own: 2..4.
void text_panels_set_close_variant(uint8_t variant);
// The placements of the panel's parts; their count (0 when stale).
uint32_t text_panel_part_frames(GenHandle handle, Mat34 out[kTextPanelMaxParts]);
