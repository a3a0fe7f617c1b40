#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/text/crc.h"

namespace {

uint32_t crc_of(const char* text) {
  return crc_update(0, static_cast<uint32_t>(std::strlen(text)), reinterpret_cast<const uint8_t*>(text));
}

// The table is built by the static initialisers the test entry runs.
TEST(Crc32, TableHoldsThePolynomial) {
  EXPECT_EQ(g_crc32_table[0], 0u);
  EXPECT_EQ(g_crc32_table[1], 0x04C11DB7u);
  EXPECT_EQ(g_crc32_table[128], 0x690CE0EEu);
  EXPECT_EQ(g_crc32_table[255], 0xB1F740B4u);
}

TEST(Crc32, WorkedChecksums) {
  EXPECT_EQ(crc_of(""), 0u);
  EXPECT_EQ(crc_of("abc"), 0x2C17398Cu);
  // Initial value 0 and no final inversion: the catalogue's POSIX check
  // value 0x765E7680 without its final inversion.
  EXPECT_EQ(crc_of("123456789"), 0x89A1897Fu);
}

TEST(Crc32, RunsInStepsLikeWhole) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>("123456789");
  uint32_t crc = crc_update(0, 4, bytes);
  crc = crc_update(crc, 5, bytes + 4);
  EXPECT_EQ(crc, 0x89A1897Fu);
}

}  // namespace
