// The performance counter and its constants. Any thread may read the counter;
// the constants are written by the main thread.
#pragma once
#include <cstdint>

extern int64_t g_perf_frequency;  // ticks per second
extern double g_seconds_per_tick;

// Reads the counter frequency and stores it and the seconds per tick; run by
// a static initialiser and again at the start of every frame.
void core_seconds_per_tick();
int64_t core_read_perf_counter();
