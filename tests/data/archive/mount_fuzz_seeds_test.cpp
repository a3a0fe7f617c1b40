// The fuzz target's seed corpus, and seeded mutations of it, through the
// same entry as the fuzz target, so that ordinary builds run them too.
#include <gtest/gtest.h>

#include <cstring>

#include "fuzz/archive_fuzz.h"

namespace {

TEST(ArchiveFuzzSeeds, TheSeedsLoadAsTheyShould) {
  archive_fuzz::Host host;
  const std::vector<Bytes> seeds = archive_fuzz::seeds();
  ASSERT_EQ(seeds.size(), 4u);
  EXPECT_EQ(host.run(seeds[0].data(), seeds[0].size()), kArchiveNone);  // no database
  EXPECT_EQ(host.run(seeds[1].data(), seeds[1].size()), kArchiveMounted);
  EXPECT_EQ(host.run(seeds[2].data(), seeds[2].size()), kArchiveMounted);
  EXPECT_EQ(host.run(seeds[3].data(), seeds[3].size()), kArchiveNone);  // the database is a directory
}

// Bytes, words and runs changed at seeded places: every result is a clean
// load or a clean refusal, never a fault.
TEST(ArchiveFuzzSeeds, MutatedSeedsAreLoadedOrRefusedCleanly) {
  archive_fuzz::Host host;
  uint32_t state = 0x2545F491u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const uint32_t words[] = {0, 1, 0x7F, 0x80, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
  int loaded = 0;
  for (const Bytes& seed : archive_fuzz::seeds()) {
    for (int i = 0; i < 300; ++i) {
      Bytes b = seed;
      const int edits = 1 + next() % 3;
      for (int e = 0; e < edits; ++e) {
        const size_t at = next() % b.size();
        switch (next() % 3) {
          case 0:
            b[at] ^= static_cast<uint8_t>(1u << (next() % 8));
            break;
          case 1:
            if (at + 4 <= b.size()) std::memcpy(&b[at & ~size_t(3)], &words[next() % 8], 4);
            break;
          default:
            b.resize(at);
            break;
        }
        if (b.empty()) break;
      }
      loaded += host.run(b.data(), b.size()) == kArchiveMounted;
    }
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
