// A performance counter that tests move by hand (ticks are nanoseconds).
#pragma once
#include <cstdint>

#include "platform/os/os.h"

struct FakeClock {
  static int64_t now;
  static int64_t read() { return now; }
  FakeClock() {
    now = 1000000000;
    os_set_perf_counter_source(&FakeClock::read);
  }
  ~FakeClock() { os_set_perf_counter_source(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void advance_seconds(double seconds) { now += static_cast<int64_t>(seconds * 1e9 + (seconds >= 0 ? 0.5 : -0.5)); }
};
