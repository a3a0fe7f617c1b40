// The materials' scrolling texture layers.
#pragma once

// A level's lighting reset: every scroll layer back at rest. Main thread only.
void mat_reset_scroll_layers();
