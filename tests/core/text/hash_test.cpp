/*
 * Pins a hash that multiplies the running value by 33 and adds the next byte, and an 8-bit
 * population count, against hand-worked values; the count is also compared with std::popcount over
 * the whole byte range.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "core/text/hash.h"

namespace {

TEST(HashMul33, WorkedValues) {
  const struct {
    const char* name;
    const char* text;
    // With length 2, "abc" must give 97 * 33 + 98 = 3299, the hash of "ab".
    uint32_t length;
    uint32_t hash;
  } cases[] = {
      {"empty text hashes to 0", "", 0, 0},
      {"single letter", "a", 1, 97},
      {"two letters", "ab", 2, 97u * 33u + 98u},
      {"high byte counts as -1", "\xFF", 1, 0xFFFFFFFFu},
      {"high byte after a letter", "a\xFF", 2, 97u * 33u - 1u},
      {"reads only the given length", "abc", 2, 3299},
      {"wraps modulo 2^32", "zzzzzzz", 7, 0xD4BAFB96u},
  };
  for (const auto& c : cases) EXPECT_EQ(hash_mul33(c.text, c.length), c.hash) << c.name;
}

TEST(HashMul33, NeedsNoTerminator) {
  const char bytes[3] = {'a', 'b', 'c'};
  EXPECT_EQ(hash_mul33(bytes, 3), (97u * 33u + 98u) * 33u + 99u);
}

TEST(Popcount8, EveryByte) {
  EXPECT_EQ(core_popcount8(0xFF), 8u);
  EXPECT_EQ(core_popcount8(0x00), 0u);
  EXPECT_EQ(core_popcount8(0xA5), 4u);
  for (uint32_t v = 0; v < 256; ++v) {
    EXPECT_EQ(core_popcount8(static_cast<uint8_t>(v)), static_cast<uint32_t>(std::popcount(v))) << v;
  }
}

}  // namespace
