// The audio layer's stream cache: opened over its block area, stepped once a
// frame, and flushed at shutdown.
#include <gtest/gtest.h>

#include "audio/voices/stream_user.h"
#include "data/archive/stream_cache.h"

namespace {

int g_sleeps = 0;
void count_sleep(uint32_t) { ++g_sleeps; }

TEST(StreamUser, StepsAdvanceTheClockAndAnIdleCacheClosesAtOnce) {
  snd_stream_cache_set_sleep(count_sleep);
  snd_stream_cache_open();
  EXPECT_EQ(g_snd_stream_cache.block_capacity, 12u);
  EXPECT_EQ(g_snd_stream_cache.reader_capacity, 9u);
  const uint32_t clock = g_snd_stream_cache.clock;
  snd_stream_cache_step();
  snd_stream_cache_step();
  EXPECT_EQ(g_snd_stream_cache.clock, clock + 2);
  g_sleeps = 0;
  EXPECT_TRUE(snd_stream_cache_close());
  EXPECT_EQ(g_sleeps, 0);
  snd_stream_cache_set_sleep(nullptr);
}

}  // namespace
