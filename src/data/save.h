// The saved game.
#pragma once

// Sets up the saved-game file operation: the save prefix "/host/save/" and
// one operation marked free. Main thread, from the file-system start-up.
void save_init_file_op();
// Advances the pending save-file operations; once a frame.
void save_io_frame();
