/*
 * Ties a fault filter and a relaunch to the platform's guard.
 */
#include "core/crash.h"

#include "platform/os/os_crash.h"

void core_crash_guard_enter() { os_crash_guard_begin(core_crash_filter, core_crash_relaunch); }

void core_crash_guard_leave() { os_crash_guard_end(); }

int core_crash_filter(const OsFaultInfo*) {
  return os_debugger_attached() ? OS_FAULT_CONTINUE_SEARCH : OS_FAULT_EXECUTE_HANDLER;
}

void core_crash_relaunch() {
  // Has to come first: nothing after os_terminate_process would run.
  os_relaunch_self("-crash");
  os_terminate_process(-1);
}
