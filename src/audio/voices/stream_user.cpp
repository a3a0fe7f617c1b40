#include "audio/voices/stream_user.h"

#include <cstddef>
#include <new>

#include "data/archive/local_file_system.h"
#include "data/archive/stream_cache.h"
#include "platform/os/os_frame_clock.h"
#include "platform/os/os_thread.h"
#include "platform/os/os_wake.h"

StreamCache g_snd_stream_cache{};

namespace {

constexpr StreamCacheCounts kCounts{9, 9, 12};
constexpr size_t kPayloadBytes = 0x60000;
constexpr int kFlushSteps = 5000;

alignas(kStreamReadAlign) uint8_t g_payload[kPayloadBytes];
void* g_nodes = nullptr;
bool g_open = false;
void (*g_sleep)(uint32_t) = nullptr;

// On the stepped clock of unattended runs the frame's reads are waited for,
// so that the music has the same data at the same frame in every run however
// the file worker is scheduled (a frame there lasts no time of the clock). A
// worker that makes no progress within the file system's wait limit is left
// to the streams' own starvation handling.
void settle_for_stepped_clock() {
  if (os_harness_frame_seconds() <= 0.0) return;
  uint32_t idle_ms = 0;
  while (fs_stream_cache_reads_in_flight(&g_snd_stream_cache)) {
    const uint32_t mark = os_wake_mark(&g_fs_progress);
    fs_stream_cache_poll(&g_snd_stream_cache);
    if (!fs_stream_cache_reads_in_flight(&g_snd_stream_cache)) return;
    if (os_wake_wait(&g_fs_progress, mark, 1)) idle_ms = 0;
    else if (++idle_ms > fs_wait_limit()) return;
  }
}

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
  settle_for_stepped_clock();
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
