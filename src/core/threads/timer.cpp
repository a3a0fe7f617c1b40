/*
 * Caches the counter's frequency and its reciprocal, so ticks become seconds by one
 * multiplication.
 */
#include "core/threads/timer.h"

#include "platform/os/os.h"

int64_t g_perf_frequency = 1;
double g_seconds_per_tick = 1.0;

void core_seconds_per_tick() {
  g_perf_frequency = os_perf_frequency();
  g_seconds_per_tick = 1.0 / static_cast<double>(g_perf_frequency);
}

int64_t core_read_perf_counter() { return os_perf_counter(); }
