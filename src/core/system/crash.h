// The crash guard around the main thread's run: a fault inside it starts the
// program again with "-crash" and ends this process at once.
#pragma once
#include <cstdint>

struct OsFaultInfo;

// Main thread. Opens and closes the guarded region.
void core_crash_guard_enter();
void core_crash_guard_leave();
// The guard's filter: with a debugger attached the fault goes on to it,
// otherwise the guard's handler, core_crash_relaunch, runs. Runs inside the
// fault handler.
int core_crash_filter(const OsFaultInfo* info);
// Starts the program again with the command line "-crash" and ends this
// process with exit code -1, skipping every shutdown step, whether or not
// the new process could be started. A run that was itself started after a
// crash and fails again within its first minute is not started again, so
// that a fault that comes back at once cannot loop. Runs inside the fault
// handler.
[[noreturn]] void core_crash_relaunch();
// Whether a fault of a run with this command line, this long after its
// start, starts the program again. Safe in the fault handler.
bool core_crash_relaunches(const char* command_line, int64_t run_milliseconds);
constexpr int64_t kCrashRelaunchQuietMs = 60000;
