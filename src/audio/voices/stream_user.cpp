#include "audio/voices/stream_user.h"

#include <cstddef>
#include <new>

#include "data/archive/stream_cache.h"
#include "platform/os/os_thread.h"

StreamCache g_snd_stream_cache{};

namespace {

constexpr StreamCacheCounts kCounts{9, 9, 12};
constexpr size_t kPayloadBytes = 0x60000;
constexpr int kFlushSteps = 5000;

alignas(kStreamReadAlign) uint8_t g_payload[kPayloadBytes];
void* g_nodes = nullptr;
bool g_open = false;
void (*g_sleep)(uint32_t) = nullptr;

}  // namespace

void snd_stream_cache_open() {
  static_assert(kPayloadBytes == size_t{kCounts.blocks} * kStreamBlockSize);
  if (!g_nodes) g_nodes = ::operator new(fs_stream_cache_node_bytes(kCounts), std::align_val_t{alignof(std::max_align_t)});
  fs_stream_cache_init(kCounts, &g_snd_stream_cache, g_nodes, g_payload);
  g_open = true;
}

void snd_stream_cache_step() {
  if (!g_open) return;
  fs_stream_cache_poll(&g_snd_stream_cache);
  fs_stream_cache_schedule(&g_snd_stream_cache);
  ++g_snd_stream_cache.clock;
}

bool snd_stream_cache_close() {
  if (!g_open) return true;
  bool idle = false;
  for (int step = 0; step < kFlushSteps; ++step) {
    if ((idle = fs_stream_cache_flush(&g_snd_stream_cache))) break;
    (g_sleep ? g_sleep : os_sleep_ms)(1);
  }
  g_open = false;
  return idle;
}

void snd_stream_cache_set_sleep(void (*sleep_ms)(uint32_t)) { g_sleep = sleep_ms; }
