// One frame of the main loop. Main thread only.
#pragma once

// Runs every per-frame service in its fixed order; false once quit is set.
bool core_frame();
