#include <time.h>

#include <atomic>

#include "platform/os/os.h"
#include "platform/os/os_frame_clock.h"

namespace {
std::atomic<OsCounterFn> g_counter_source{nullptr};

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// When the process began, as near as its static initialisers come.
const int64_t kProcessStartNs = monotonic_ns();
std::atomic<OsCounterFn> g_process_clock{nullptr};
}  // namespace

int64_t os_process_milliseconds() {
  OsCounterFn fn = g_process_clock.load(std::memory_order_acquire);
  return fn ? fn() : (monotonic_ns() - kProcessStartNs) / 1000000;
}

void os_set_process_clock(OsCounterFn fn) { g_process_clock.store(fn, std::memory_order_release); }

int64_t os_perf_counter() {
  OsCounterFn fn = g_counter_source.load(std::memory_order_acquire);
  if (fn) return fn();
  // An unattended run's stepped clock stands in for the real one.
  return os_harness_frame_seconds() > 0.0 ? os_harness_stepped_counter() : monotonic_ns();
}

int64_t os_perf_frequency() { return 1000000000LL; }

void os_set_perf_counter_source(OsCounterFn fn) { g_counter_source.store(fn, std::memory_order_release); }
