// The usual console table, keeping each benchmark's adjusted real time (in
// its own time unit) by name, so that a program can print ratios after the
// table. A run that failed keeps no time.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/memory/arena.h"

struct BenchTimes : benchmark::ConsoleReporter {
  std::map<std::string, double> time;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      time[r.benchmark_name()] = r.GetAdjustedRealTime();
      // Repeated runs: the median also stands for the benchmark's own name.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") time[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of `name`; 0 when it did not run.
  double of(const std::string& name) const {
    const auto it = time.find(name);
    return it == time.end() ? 0.0 : it->second;
  }
  // The time of `a` over the time of `b`; 0 when either did not run.
  double ratio(const std::string& first, const std::string& second) const {
    const double ta = of(first), tb = of(second);
    return ta > 0 && tb > 0 ? ta / tb : 0.0;
  }
};

// Each named run's time in microseconds as a share of a 60 Hz frame, with
// the target share it must stay under; runs that did not run print nothing.
inline void bench_print_frame_shares(const BenchTimes& times, std::initializer_list<const char*> names,
                                     double target_percent) {
  constexpr double kFrameMicroseconds = 1e6 / 60.0;
  for (const char* name : names) {
    const double t = times.of(name);
    if (t > 0)
      std::printf("%s: %.1f us, %.2f%% of a 60 Hz frame (target %.1f%%)\n", name, t, 100.0 * t / kFrameMicroseconds,
                  target_percent);
  }
}

// Without a display, the benchmarks that draw do so offscreen (llvmpipe
// through EGL).
inline void bench_draw_offscreen_without_display() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
}

// A drawing benchmark program's run: offscreen without a display, the
// arena made, the library's flags read, then every benchmark asked for,
// their times kept in `times`.
inline void bench_run_drawing(int* argc, char** argv, BenchTimes* times) {
  bench_draw_offscreen_without_display();
  arena_create();
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks(times);
}
