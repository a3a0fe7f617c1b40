// The analysis-file fuzz target's seeds, and seeded mutations of them,
// through the same entry as the fuzz target, so that ordinary builds run
// them too.
#include <gtest/gtest.h>

#include "fuzz/music_files_fuzz.h"

namespace {

TEST(MusicFilesFuzzSeeds, EverySeedIsRead) {
  const std::vector<music_fuzz::Bytes> seeds = music_fuzz::seeds();
  ASSERT_EQ(seeds.size(), 4u);
  for (const music_fuzz::Bytes& s : seeds) EXPECT_EQ(music_fuzz::run(s.data(), s.size()), music_fuzz::kRead);
}

// Header words and bytes changed at seeded places, truncations and
// extensions: every result is a read or a refusal, never a fault.
TEST(MusicFilesFuzzSeeds, MutatedSeedsAreReadOrRefusedCleanly) {
  uint32_t state = 0x2C51D3A7u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const uint32_t words[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x10000, 0x7F800000, 0x7FC00000, 0xFFFFFFFF};
  int results[3] = {};
  for (const music_fuzz::Bytes& seed : music_fuzz::seeds()) {
    for (int round = 0; round < 400; ++round) {
      music_fuzz::Bytes b = seed;
      switch (next() % 4) {
        case 0: b[4 + next() % 24 % (b.size() - 4)] = uint8_t(next()); break;
        case 1: {
          const size_t at = 4 + next() % 20 % (b.size() - 8);
          const uint32_t w = words[next() % std::size(words)];
          for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(w >> (24 - 8 * i));
          break;
        }
        case 2: b.resize(next() % b.size()); break;
        default: b.resize(b.size() + next() % 9, uint8_t(next())); break;
      }
      const music_fuzz::Result r = music_fuzz::run(b.data(), b.size());
      ASSERT_NE(r, music_fuzz::kFault) << "round " << round << " size " << b.size() << " bytes " << testing::PrintToString(std::vector<int>(b.begin(), b.begin() + std::min<size_t>(b.size(), 30)));
      ++results[r];
    }
  }
  EXPECT_GT(results[music_fuzz::kRead], 0);
  EXPECT_GT(results[music_fuzz::kRefused], 0);
}

}  // namespace
