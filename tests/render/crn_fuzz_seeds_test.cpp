// The crunched-texture fuzz target's seed corpus, and seeded mutations of
// it, through the same entry as the fuzz target, so that ordinary builds run
// them too.
#include <gtest/gtest.h>

#include "fuzz/crn_fuzz.h"

namespace {

TEST(CrnFuzzSeeds, EverySeedDecodes) {
  const std::vector<crn_fuzz::Bytes> seeds = crn_fuzz::seeds();
  ASSERT_EQ(seeds.size(), 6u);
  for (const crn_fuzz::Bytes& s : seeds) EXPECT_EQ(crn_fuzz::run(s.data(), s.size()), crn_fuzz::kDecoded);
}

// Bytes, words and runs changed at seeded places, half of them in the
// header region where the counts, offsets, palettes and tables lie: every
// result is a decode or a clean failure, never a fault.
TEST(CrnFuzzSeeds, MutatedSeedsDecodeOrFailCleanly) {
  uint32_t state = 0x6B43A9B5u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const uint32_t words[] = {0, 1, 0x7F, 0x80, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
  int results[4] = {};
  for (const crn_fuzz::Bytes& seed : crn_fuzz::seeds()) {
    TextureDesc desc{};
    uint32_t first = 0, size = 0;
    ASSERT_TRUE(crn_desc_from_header(seed.data(), uint32_t(seed.size()), &desc, &first, &size));
    for (int i = 0; i < 500; ++i) {
      crn_fuzz::Bytes b = seed;
      const int edits = 1 + next() % 4;
      for (int e = 0; e < edits; ++e) {
        const size_t span = (next() & 1) ? first : b.size();
        size_t at = next() % span;
        if (at >= kCrnOffDataSize && at < kCrnOffDataSize + 4) at += 4;  // the size word would only be refused
        switch (next() % 3) {
          case 0:
            b[at] ^= static_cast<uint8_t>(1u << (next() % 8));
            break;
          case 1:
            b[at] = static_cast<uint8_t>(next());
            break;
          default: {
            const uint32_t w = words[next() % 8];
            for (size_t k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
            break;
          }
        }
      }
      const crn_fuzz::Result r = crn_fuzz::run(b.data(), b.size());
      ASSERT_NE(r, crn_fuzz::kFault) << "seed of " << seed.size() << " bytes, mutation " << i;
      ++results[r];
    }
  }
  EXPECT_GT(results[crn_fuzz::kFailed] + results[crn_fuzz::kRefused], 500) << "corruptions are caught";
  EXPECT_GT(results[crn_fuzz::kDecoded], 100) << "changes to the selectors' bits still decode";
}

}  // namespace
