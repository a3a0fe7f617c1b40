// The saved game.
#pragma once

// Advances the pending save-file operations; once a frame.
void save_io_frame();
