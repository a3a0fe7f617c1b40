/*
 * Checks the small text helpers: writing numbers as decimal digits, printing into a bounded
 * buffer, comparing bytes and finding a brace. Buffers are mostly filled with '#' first, so a byte
 * written outside the allowed room shows up as a changed mark. The number writer refuses outright
 * when the room is too small, while the printing functions keep what fits and return -1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/text/format.h"

namespace {

TEST(FormatDigits, WriteBackwardsFromTheEnd) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {12345, "12345"}, {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // Ten digits, the longest case, start at index 2, which leaves a mark to check on either side.
    char* end = buffer + 12;
    uint32_t count = format_digits_backwards(c.value, end);
    EXPECT_EQ(count, std::strlen(c.text)) << c.value;
    EXPECT_EQ(std::string(end - count, count), c.text) << c.value;
    EXPECT_EQ(end[0], '#') << c.value;
    // 12345 fills indices 7 to 11, so 6 and 12 must keep their marks. The cast matters: negating
    // the unsigned count would wrap to a huge offset.
    EXPECT_EQ(end[-static_cast<int>(count) - 1], '#') << c.value;
  }
}

TEST(FormatUintDecimal, NeedsRoomForTheZero) {
  const struct {
    const char* name;
    uint32_t value;
    uint32_t capacity;
    uint32_t result;
    const char* text;
  } cases[] = {
      {"digits equal to the capacity", 12345, 5, kFormatNoRoom, nullptr},
      {"room for digits and zero", 12345, 6, 5, "12345"},
      {"zero needs two bytes", 0, 1, kFormatNoRoom, nullptr},
      {"zero", 0, 2, 1, "0"},
      {"no room at all", 9, 0, kFormatNoRoom, nullptr},
      {"largest value", 4294967295u, 11, 10, "4294967295"},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(format_uint_decimal(c.value, buffer, c.capacity), c.result) << c.name;
    if (c.text) {
      EXPECT_STREQ(buffer, c.text) << c.name;
    } else {
      EXPECT_EQ(buffer[0], '#') << c.name;  // nothing written
    }
  }
}

TEST(FormatPrint, FitsOrIsCutAndReportsMinusOne) {
  char buffer[8];
  EXPECT_EQ(format_print(buffer, 8, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buffer, "12-ab");
  EXPECT_EQ(format_print(buffer, 8, "%s", "1234567"), 7);  // exactly capacity - 1
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(format_print(buffer, 8, "%s", "12345678"), -1);
  EXPECT_STREQ(buffer, "1234567");
  std::memset(buffer, '#', sizeof buffer);
  // With no capacity not even the terminator may be written.
  EXPECT_EQ(format_print(buffer, 0, "%s", "x"), -1);
  EXPECT_EQ(buffer[0], '#');
}

TEST(FormatPrint, FixedCapacities) {
  char buffer[300];
  // The longest text that fits beside its terminator; the added q makes it one byte too long.
  const std::string fits_path(kFormatPathCapacity - 1, 'p');
  EXPECT_EQ(format_print_path(buffer, "%s", fits_path.c_str()), static_cast<int>(fits_path.size()));
  EXPECT_EQ(format_print_path(buffer, "%sq", fits_path.c_str()), -1);
  EXPECT_EQ(std::strlen(buffer), kFormatPathCapacity - 1);

  const std::string fits_bounded(kFormatBoundedCapacity - 1, 'b');
  EXPECT_EQ(core_format_bounded(buffer, "%s", fits_bounded.c_str()), static_cast<int>(fits_bounded.size()));
  EXPECT_EQ(core_format_bounded(buffer, "%sq", fits_bounded.c_str()), -1);
  EXPECT_EQ(std::strlen(buffer), kFormatBoundedCapacity - 1);
}

TEST(FormatText, BytesEqual) {
  EXPECT_TRUE(core_bytes_equal("abcd", 4, "abcd"));
  EXPECT_FALSE(core_bytes_equal("abcd", 4, "abce"));
  // The differing fourth byte lies past the length of 3.
  EXPECT_TRUE(core_bytes_equal("abcd", 3, "abce"));
  EXPECT_TRUE(core_bytes_equal("x", 0, "y"));
}

TEST(FormatText, FindBrace) {
  const char* text = "ab}c{d";
  EXPECT_EQ(format_find_brace(text, 6), text + 2);
  // Searching on from just after the first hit finds the opening brace, since either kind counts.
  EXPECT_EQ(format_find_brace(text + 3, 3), text + 4);
  EXPECT_EQ(format_find_brace(text, 2), nullptr);
  EXPECT_EQ(format_find_brace("plain", 5), nullptr);
}

}  // namespace
