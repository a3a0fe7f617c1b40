// The platform layer's threads, events, affinity masks and thread priorities.
// Knows nothing of the game.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Threads ---------------------------------------------------------------

struct OsThread;
using OsThreadFn = void (*)(void* arg);

// Creates a thread that waits at its start gate until os_thread_resume; the
// function does not run before that. The stack is at least the size asked
// for and at least os_thread_min_stack(). Null on failure.
OsThread* os_thread_create_suspended(OsThreadFn fn, void* arg, size_t stack_size, const char* name);
// Opens the start gate; false when the thread was resumed before.
bool os_thread_resume(OsThread* thread);
// The system's id of the thread (valid from creation on).
uint32_t os_thread_id(const OsThread* thread);
// Waits until the thread's function has returned; true when it has, false on
// time-out or when it was never resumed.
bool os_thread_wait(OsThread* thread, uint32_t timeout_ms);
// Releases the handle. A thread that was never resumed ends without running
// its function; one that has returned is joined; one still running goes on
// alone and releases its part when it ends.
void os_thread_close(OsThread* thread);
// The smallest stack a thread of the layer gets: the sizes that suited the
// original platform are far below what Linux's C library and our code need.
size_t os_thread_min_stack();
uint32_t os_current_thread_id();

// Sets a thread's priority, given as the system's thread-priority value
// (-15 idle ... 0 normal ... 15 time critical). Best effort: raising a
// priority needs rights the process rarely has, and failures are ignored.
void os_thread_set_priority(OsThread* thread, int priority);

// ---- Processor affinity ----------------------------------------------------

// The processors the process may run on, one bit per processor (the first 32).
// False when the mask cannot be read.
bool os_process_affinity(uint32_t* mask);
// Restricts the calling thread to the processors of the mask; false when the
// system refuses (for example a mask of processors the process may not use).
bool os_set_current_thread_affinity(uint32_t mask);
// The calling thread's mask (first 32 processors); false when unreadable.
bool os_current_thread_affinity(uint32_t* mask);

// ---- Events ----------------------------------------------------------------

struct OsEvent;
constexpr uint32_t OS_WAIT_INFINITE = 0xFFFFFFFFu;

// An auto-reset event lets one waiter through per set and is then clear
// again; a manual-reset event stays set until reset. Null on failure.
OsEvent* os_event_create(bool manual_reset, bool initially_set);
void os_event_delete(OsEvent* event);
void os_event_set(OsEvent* event);
void os_event_reset(OsEvent* event);
// Waits until the event is set or the time-out (milliseconds) passes; true
// when it was set. A successful wait clears an auto-reset event.
bool os_event_wait(OsEvent* event, uint32_t timeout_ms);

// ---- Sleeping --------------------------------------------------------------

void os_sleep_ms(uint32_t ms);
// Sleeps on the monotonic clock's timer for the given seconds (nothing for 0
// or less), to the resolution of the kernel's timers rather than of a
// millisecond.
void os_sleep_seconds(double seconds);
