/*
 * Guards the main thread's run: the filter decides who gets a fault, and the relaunch handler then
 * starts a new process, if allowed, before ending this one.
 */
#include "core/system/crash.h"

#include <cstddef>

#include "platform/os/os.h"
#include "platform/os/os_crash.h"

void core_crash_guard_enter() { os_crash_guard_begin(core_crash_filter, core_crash_relaunch); }

void core_crash_guard_leave() { os_crash_guard_end(); }

int core_crash_filter(const OsFaultInfo*) {
  return os_debugger_attached() ? OS_FAULT_CONTINUE_SEARCH : OS_FAULT_EXECUTE_HANDLER;
}

bool core_crash_relaunches(const char* command_line, int64_t run_milliseconds) {
  // Compared by hand: the handler calls nothing it need not.
  static const char kRelaunched[] = "-crash";
  bool relaunched = command_line != nullptr;
  // The count includes the terminator, so "-crash2" does not match, and stopping at the first
  // difference keeps a shorter string from being read past its end.
  for (size_t i = 0; relaunched && i < sizeof kRelaunched; ++i) relaunched = command_line[i] == kRelaunched[i];
  return !relaunched || run_milliseconds >= kCrashRelaunchQuietMs;
}

void core_crash_relaunch() {
  if (core_crash_relaunches(os_command_line(), os_process_milliseconds())) os_relaunch_self("-crash");
  os_terminate_process(-1);
}
