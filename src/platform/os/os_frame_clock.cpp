#include "platform/os/os_frame_clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
// 240 frames a second down to one: the frame pacer never waits on the
// stepped clock, so any rate a display could run at is a step.
constexpr double kShortestStep = 1.0 / 240.0;
constexpr double kLongestStep = 1.0;
// -1: not read from the environment yet; 0: the real clock.
std::atomic<int64_t> g_step_ns{-1};
std::atomic<int64_t> g_stepped_ns{0};
std::atomic<OsFrameStepListener> g_step_listener{nullptr};

// The stepped counter starts from the same reading in every run, so that
// what the program derives from the counter (the global generator's seed
// among it) is the same in two runs of one script.
constexpr int64_t kSteppedStartNs = 1000000000LL;

void frame_clock_store(double seconds) {
  int64_t zero = 0;
  g_stepped_ns.compare_exchange_strong(zero, kSteppedStartNs, std::memory_order_acq_rel);
  g_step_ns.store(static_cast<int64_t>(seconds * 1e9 + 0.5), std::memory_order_release);
}
}  // namespace

double os_harness_parse_frame_seconds(const char* text) {
  if (!text) return -1.0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= kShortestStep * (1.0 - 1e-6) && v <= kLongestStep)) return -1.0;
  return v;
}

double os_harness_frame_seconds() {
  int64_t ns = g_step_ns.load(std::memory_order_acquire);
  if (ns < 0) {
    double seconds = 0.0;
    if (const char* s = std::getenv("KELVO_FRAME_SECONDS")) {
      seconds = os_harness_parse_frame_seconds(s);
      if (seconds < 0.0) {
        std::fprintf(stderr, "os: KELVO_FRAME_SECONDS=\"%.40s\" is not a step from 1/240 to 1 seconds; it is ignored\n", s);
        seconds = 0.0;
      }
    }
    frame_clock_store(seconds);
    ns = g_step_ns.load(std::memory_order_acquire);
  }
  return static_cast<double>(ns) * 1e-9;
}

void os_harness_set_frame_seconds(double seconds) { frame_clock_store(seconds > 0.0 ? seconds : 0.0); }

void os_harness_step_frame_clock() {
  const double seconds = os_harness_frame_seconds();
  if (seconds <= 0.0) return;
  g_stepped_ns.fetch_add(g_step_ns.load(std::memory_order_acquire), std::memory_order_acq_rel);
  if (OsFrameStepListener fn = g_step_listener.load(std::memory_order_acquire)) fn(seconds);
}

void os_harness_set_frame_step_listener(OsFrameStepListener listener) {
  g_step_listener.store(listener, std::memory_order_release);
}

int64_t os_harness_stepped_counter() { return g_stepped_ns.load(std::memory_order_acquire); }
