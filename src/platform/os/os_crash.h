// The platform layer's crash guard: signal handlers that turn a fault of the
// guarded thread into a call of the caller's filter and handler, the
// debugger check, starting the program again and ending the process at once.
// Knows nothing of the game.
#pragma once
#include <cstdint>

// What a filter decides for a fault.
enum : int {
  OS_FAULT_CONTINUE_SEARCH = 0,  // the fault takes the system's usual course
  OS_FAULT_EXECUTE_HANDLER = 1,  // the guard's handler runs (and never returns)
};

struct OsFaultInfo {
  int signal;     // SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT
  int code;       // the signal's code: > 0 for a processor fault, <= 0 when sent
  void* address;  // the faulting address of a memory fault
};

// Both run inside the signal handler, on the guarded thread: only calls that
// are safe there (the os_ calls below that say so, and the system's
// async-signal-safe functions).
using OsFaultFilterFn = int (*)(const OsFaultInfo* info);
using OsFaultHandlerFn = void (*)();

// Main thread. Opens the guarded region on the calling thread: from now on a
// fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on this thread asks the
// filter, and runs the handler when it says so. Faults on other threads,
// and faults the filter passes on, go to the handlers that were there before
// (the system's default when none). Prepares the relaunch, so that it needs
// nothing unsafe inside a handler. False when the handlers cannot be set.
bool os_crash_guard_begin(OsFaultFilterFn filter, OsFaultHandlerFn handler);
// Main thread. Closes the region and restores the previous handlers.
void os_crash_guard_end();

// Safe in a fault handler. True when a debugger (a tracer) is attached to
// the process: TracerPid in /proc/self/status is not 0.
bool os_debugger_attached();
// Tests replace the debugger check; null restores the real one.
void os_set_debugger_check(bool (*check)());

// Safe in a fault handler once os_crash_guard_begin has run. Starts the
// program's own executable (at most 1,024 characters of path) with the
// single argument given, in the current environment and folder, without
// waiting for it: the new process inherits standard input, output and error
// and no other file, with every signal at its default and none blocked.
// False when it could not be started.
bool os_relaunch_self(const char* argument);
// Tests start another program in its place; null restores the own executable.
void os_set_relaunch_program(const char* path);
// Safe in a fault handler. Ends the process at once with the code (-1 gives
// 255): no at-exit function, no flushing, no other thread runs on.
[[noreturn]] void os_terminate_process(int exit_code);

// Running unattended: the window layer calls this once per round of the main
// window's messages, that is once per frame. With KELVO_CRASH_AT_FRAME=N in
// the environment, round N writes to an address that is never mapped, so
// that tests can watch a real fault end a frame.
void os_harness_frame_reached(uint32_t frame);
