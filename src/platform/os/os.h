// The platform layer's process services: command line, clock, memory,
// message boxes, locks and the settings for running unattended.
// Knows nothing of the game.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Command line ---------------------------------------------------------

// Stores the arguments the process received (called once by main).
void os_set_command_line(int argc, char** argv);
// The whole command line as the process received it, without the program
// name: the arguments joined by single blanks, exactly as given. A process
// started as "kelvostrun -crash" reports "-crash".
const char* os_command_line();
// Path of the running executable, "" when unknown.
const char* os_executable_path();

// ---- Performance counter ---------------------------------------------------

int64_t os_perf_counter();
int64_t os_perf_frequency();
// Tests replace the counter with a fake clock; null restores the real one.
using OsCounterFn = int64_t (*)();
void os_set_perf_counter_source(OsCounterFn fn);
// Milliseconds of the monotonic clock since the process started. Safe in a
// fault handler.
int64_t os_process_milliseconds();
// Tests replace that clock (it returns milliseconds); null restores it.
void os_set_process_clock(OsCounterFn fn);

// ---- Memory ----------------------------------------------------------------

size_t os_page_size();
// Reserves and commits read/write memory; null on failure.
void* os_reserve_memory(size_t size);
void os_release_memory(void* base, size_t size);

// ---- Message boxes ---------------------------------------------------------

enum : uint32_t {
  OS_MB_OK = 0x0,
  OS_MB_YESNO = 0x4,
  OS_MB_ICONERROR = 0x10,
};
enum : int {
  OS_ID_OK = 1,
  OS_ID_YES = 6,
  OS_ID_NO = 7,
};
// Shows a modal box with the given buttons and returns the button chosen.
// Without a display the text goes to standard error and the box returns the
// answer set for tests or, when none is, OK for an OK box and No for a
// yes/no question: nobody is there to agree to anything.
int os_message_box(const char* text, const char* caption, uint32_t flags);
// Fixes the answer of every following box (0 clears it). The platform layer
// also takes it from KELVO_MSGBOX_ANSWER ("yes", "no", "ok").
void os_set_message_box_answer(int answer);
// True when a window can be shown (a display exists and no headless driver
// was asked for).
bool os_display_available();

// Shows a fatal message and ends the process with the given code.
[[noreturn]] void os_fatal(const char* text, const char* caption, int exit_code);

// ---- Locks -----------------------------------------------------------------

struct OsLock;
OsLock* os_lock_create();
void os_lock_delete(OsLock* lock);
void os_lock_enter(OsLock* lock);
void os_lock_leave(OsLock* lock);

// ---- Running unattended ----------------------------------------------------

// Frames to run before quitting, from KELVO_FRAMES; 0 means no limit.
uint32_t os_harness_frame_limit();
// Tests set the limit directly (overrides the environment).
void os_harness_set_frame_limit(uint32_t frames);
