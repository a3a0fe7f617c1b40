#include "core/crash.h"

// The relaunch arrives with the crash handler; until then a fault ends the
// process in the system's usual way.
void core_crash_guard_enter() {}
void core_crash_guard_leave() {}
