#include <atomic>
#include <cstdlib>

#include "platform/os/os.h"

namespace {
// 0xFFFFFFFF: not read from the environment yet.
std::atomic<uint32_t> g_frame_limit{0xFFFFFFFFu};
}  // namespace

uint32_t os_harness_frame_limit() {
  uint32_t v = g_frame_limit.load(std::memory_order_acquire);
  if (v != 0xFFFFFFFFu) return v;
  const char* s = std::getenv("KELVO_FRAMES");
  uint32_t parsed = 0;
  if (s) {
    char* end = nullptr;
    unsigned long n = std::strtoul(s, &end, 10);
    if (end && *end == '\0' && n < 0xFFFFFFFFul) parsed = static_cast<uint32_t>(n);
  }
  g_frame_limit.store(parsed, std::memory_order_release);
  return parsed;
}

void os_harness_set_frame_limit(uint32_t frames) { g_frame_limit.store(frames, std::memory_order_release); }
