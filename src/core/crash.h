// The crash guard around the main thread's run.
#pragma once

// Opens and closes the guarded region: an unhandled fault inside it starts
// the program again with "-crash".
void core_crash_guard_enter();
void core_crash_guard_leave();
