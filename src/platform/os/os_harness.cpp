/*
 * Holds the frame limit of an unattended run: read from KELVO_FRAMES at the first request and kept
 * in an atomic, or set directly, which replaces the kept value.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/os/os.h"

namespace {
// -1: not read from the environment yet.
std::atomic<int64_t> g_frame_limit{-1};

// A frame count in decimal digits only, within 32 bits; -1 otherwise.
int64_t parse_frame_count(const char* text) {
  if (!*text) return -1;
  int64_t n = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return -1;
    n = n * 10 + (*text - '0');
    // Tested after each digit, so n cannot overflow however long the text is: 4294967295 passes,
    // 4294967296 does not.
    if (n > 0xFFFFFFFFll) return -1;
  }
  return n;
}
}  // namespace

uint32_t os_harness_frame_limit() {
  const int64_t v = g_frame_limit.load(std::memory_order_acquire);
  if (v >= 0) return static_cast<uint32_t>(v);
  const char* s = std::getenv("KELVO_FRAMES");
  int64_t parsed = 0;
  if (s) {
    parsed = parse_frame_count(s);
    if (parsed < 0) {
      // Storing 0 afterwards keeps later calls from repeating the message.
      std::fprintf(stderr, "os: KELVO_FRAMES=\"%.40s\" is not a frame count from 0 to 4294967295; it is ignored\n", s);
      parsed = 0;
    }
  }
  g_frame_limit.store(parsed, std::memory_order_release);
  return static_cast<uint32_t>(parsed);
}

void os_harness_set_frame_limit(uint32_t frames) { g_frame_limit.store(frames, std::memory_order_release); }
