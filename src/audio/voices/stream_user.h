// The audio layer's use of the read-ahead stream cache: it alone opens,
// steps and flushes it. Main thread only.
#pragma once
#include <cstdint>

struct StreamCache;
extern StreamCache g_snd_stream_cache;

// Lays the cache out over its 0x60000-byte block area (9 readers, 9 files,
// 12 blocks).
void snd_stream_cache_open();
// Once per audio frame: finished reads, the next reads, then the clock.
void snd_stream_cache_step();
// Flushes until no file is left, sleeping 1 ms between steps; gives up
// after 5000 steps (5 s) so that a read that never ends cannot hold the
// shutdown. True when the cache went idle.
bool snd_stream_cache_close();
// Tests replace the sleep; null restores the real one.
void snd_stream_cache_set_sleep(void (*sleep_ms)(uint32_t));
