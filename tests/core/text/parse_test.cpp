/*
 * Drives two families of number parsers through tables of named cases. The whole-text parsers take
 * a pointer and a length, judge the counted text as a whole and return a bool. The prefix parsers
 * take a pointer and an end, and return the position after the number or null. The two differ on
 * overflow: whole-text integers wrap, prefix integers are refused. The prefix cases go through one
 * shared checker that places the text at the end of its allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/text/parse.h"

namespace {

// The parsers take 32-bit lengths, so the narrowing from size_t is done once here.
uint32_t len(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

// The value is looked at only where ok is true; refused rows carry 0 as filler.
template <typename T>
struct WholeCase {
  const char* name;
  const char* text;
  bool ok;
  T value;
};

TEST(ParseWhole, U32) {
  const WholeCase<uint32_t> cases[] = {
      {"zero", "0", true, 0},
      {"leading zeros", "007", true, 7},
      {"largest", "4294967295", true, 0xFFFFFFFFu},
      {"one past the largest wraps", "4294967296", true, 0},
      {"empty", "", false, 0},
      {"trailing letter", "12a", false, 0},
      {"sign", "-1", false, 0},
      {"plus sign", "+1", false, 0},
      {"leading blank", " 1", false, 0},
      {"decimal point", "1.0", false, 0},
  };
  for (const auto& c : cases) {
    // A value no row expects, so the check below shows that a refused text leaves the output as it
    // was.
    uint32_t out = 0xABCD;
    EXPECT_EQ(parse_u32(c.text, len(c.text), &out), c.ok) << c.name;
    EXPECT_EQ(out, c.ok ? c.value : 0xABCDu) << c.name;
  }
}

TEST(ParseWhole, U64) {
  const WholeCase<uint64_t> cases[] = {
      {"past 32 bits", "4294967296", true, 0x100000000ull},
      {"largest", "18446744073709551615", true, ~0ull},
      {"one past the largest wraps", "18446744073709551616", true, 0},
      {"empty", "", false, 0},
      {"hex digit", "12f", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t out = 0;
    EXPECT_EQ(parse_u64(c.text, len(c.text), &out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.name;
    }
  }
}

TEST(ParseWhole, Hex32) {
  // Nine digits keep the low eight: 0x123456789 modulo 2^32 is 0x23456789.
  const WholeCase<uint32_t> cases[] = {
      {"lower case", "1f", true, 0x1F},
      {"mixed case", "DEADbeef", true, 0xDEADBEEFu},
      {"nine digits wrap", "123456789", true, 0x23456789u},
      {"empty", "", false, 0},
      {"prefix is not a digit", "0x1f", false, 0},
      {"letter past f", "1g", false, 0},
      {"sign", "-1", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t out = 0;
    EXPECT_EQ(parse_hex32(c.text, len(c.text), &out), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.name;
    }
  }
}

TEST(ParseWhole, Hex64) {
  uint64_t out = 0;
  EXPECT_TRUE(parse_hex64("123456789ABCDEF0", 16, &out));
  EXPECT_EQ(out, 0x123456789ABCDEF0ull);
  EXPECT_FALSE(parse_hex64("", 0, &out));
  EXPECT_FALSE(parse_hex64("12 ", 3, &out));
}

TEST(ParseWhole, CountedTextNeedsNoTerminator) {
  uint32_t out = 0;
  // The fourth byte is a valid digit, so a parser that ran past the count would give 1234 or more
  // rather than 123.
  EXPECT_TRUE(parse_u32("123456", 3, &out));
  EXPECT_EQ(out, 123u);
  EXPECT_TRUE(parse_hex32("abcxyz", 3, &out));
  EXPECT_EQ(out, 0xABCu);
}

TEST(ParseWhole, F32) {
  // The integer part is limited to 2^28 = 268435456; 268435457 is refused although a float would
  // round it to that same value. A point needs no digits on either side, while a minus needs
  // something after it.
  const WholeCase<float> cases[] = {
      {"integer", "42", true, 42.0f},
      {"point at the end", "3.", true, 3.0f},
      {"negative fraction", "-0.5", true, -0.5f},
      {"places", "12.25", true, 12.25f},
      {"no integer digits", ".5", true, 0.5f},
      {"largest integer part", "268435456", true, 268435456.0f},
      {"nine places read", "0.000000001", true, 1e-9f},
      {"tenth place not read", "0.0000000019", true, 1e-9f},
      {"after the ninth place nothing is examined", "0.000000001x.-", true, 1e-9f},
      {"empty", "", false, 0},
      {"lone minus", "-", false, 0},
      {"lone point", ".", true, 0.0f},
      {"minus and point", "-.", true, -0.0f},
      {"integer part too large", "268435457", false, 0},
      {"second point", "1.2.3", false, 0},
      {"exponent", "1e5", false, 0},
      {"letter among the places", "1.5a", false, 0},
      {"plus sign", "+1", false, 0},
  };
  for (const auto& c : cases) {
    float out = -99.0f;
    EXPECT_EQ(parse_f32(c.text, len(c.text), &out), c.ok) << c.name;
    if (c.ok) {
      // This is equality within 4 ulps, and -0.0 equals 0.0 here; the bit test below pins the sign
      // and the last bits.
      EXPECT_FLOAT_EQ(out, c.value) << c.name;
    } else {
      EXPECT_EQ(out, -99.0f) << c.name;
    }
  }
}

// The places scale by 0.1 multiplied in single precision once per place,
// which differs from the nearest float to 10^-n in the last bits.
TEST(ParseWhole, F32PlacesScaleByRepeatedTenthsToTheBit) {
  const struct {
    const char* text;
    uint32_t bits;
  } cases[] = {{"12.34", 0x414570A4u}, {"0.07", 0x3D8F5C2Au}, {"0.000000001", 0x30897061u},
               {"0.123456789", 0x3DFCD6EDu}, {"-.", 0x80000000u}, {".", 0u}};
  for (const auto& c : cases) {
    float out = -99.0f;
    ASSERT_TRUE(parse_f32(c.text, len(c.text), &out)) << c.text;
    uint32_t bits = 0;
    // memcpy gives the raw bits, which tells -0.0 (0x80000000) from 0.0 where a float comparison
    // would not.
    std::memcpy(&bits, &out, 4);
    EXPECT_EQ(bits, c.bits) << c.text;
  }
}

// When stop is -1 the parser must return null, and value is not compared.
template <typename T>
struct PrefixCase {
  const char* name;
  const char* text;
  int stop;  // position after the number, -1 for none
  T value;
};

// Each text is parsed from a buffer of its exact size (a read past the end
// shows in the sanitizer build), and again followed by bytes that would
// carry the number on if they were read.
template <typename T, typename Fn>
void check_prefix(const PrefixCase<T>* cases, size_t count, Fn parse) {
  // The suffixes turn an overread into a visible change: "0x" followed by "7" would become a valid
  // 0x7, and "0" followed by "x7" would give 7 instead of 0.
  for (const char* after : {"", "7", "x7"}) {
    for (size_t i = 0; i < count; ++i) {
      const auto& c = cases[i];
      const size_t n = std::strlen(c.text), extra = std::strlen(after);
      // One byte in front, so that even an empty text ends its allocation.
      std::unique_ptr<char[]> buffer(new char[1 + n + extra]);
      char* text = buffer.get() + 1;
      buffer[0] = '#';
      std::memcpy(text, c.text, n);
      std::memcpy(text + n, after, extra);
      T out{};
      const char* stop = parse(text, text + n, &out);
      if (c.stop < 0) {
        EXPECT_EQ(stop, nullptr) << c.name << ", then \"" << after << "\"";
      } else {
        EXPECT_EQ(stop, text + c.stop) << c.name << ", then \"" << after << "\"";
        EXPECT_EQ(out, c.value) << c.name << ", then \"" << after << "\"";
      }
    }
  }
}

TEST(ParsePrefix, U32) {
  // 4294968096 - 2^32 = 800, a result that looks plausible after a wrap, so overflow has to be
  // detected while digits accumulate rather than from the final value. Twenty digits with leading
  // zeros still fit, so counting digits is not enough.
  const PrefixCase<uint32_t> cases[] = {
      {"stops at a letter", "123abc", 3, 123},
      {"runs to the end", "42", 2, 42},
      {"largest", "4294967295", 10, UINT32_MAX},
      {"one past the largest", "4294967296", -1, 0},
      {"past 32 bits, would wrap to 800", "4294968096", -1, 0},
      {"leading zeros", "00000000000000000042", 20, 42},
      {"no digit", "abc", -1, 0},
      {"empty", "", -1, 0},
  };
  check_prefix(cases, std::size(cases), parse_u32_prefix);
}

TEST(ParsePrefix, Hex32) {
  const PrefixCase<uint32_t> cases[] = {
      {"stops at a semicolon", "1f;", 2, 0x1F},
      {"upper case to the end", "FF", 2, 0xFF},
      {"largest", "ffffffff", 8, UINT32_MAX},
      {"leading zeros", "000000001", 9, 1},
      {"past 32 bits", "100000000", -1, 0},
      {"no digit", "xyz", -1, 0},
      {"empty", "", -1, 0},
  };
  check_prefix(cases, std::size(cases), parse_hex32_prefix);
}

TEST(ParsePrefix, I32) {
  // Decimal text is held to the signed range, hexadecimal to 32 bits: "4294967295" is refused
  // while "0xffffffff" gives -1. An "x" with no hexadecimal digit after it refuses the text; the
  // parser does not fall back to the leading zero.
  const PrefixCase<int32_t> cases[] = {
      {"negative hexadecimal", "-0x10 ", 5, -16},
      {"upper-case X", "0X1F", 4, 31},
      {"single zero", "0", 1, 0},
      {"zero before a blank", "0 ", 1, 0},
      {"leading zero stays decimal", "07", 2, 7},
      {"decimal then letter", "12x", 2, 12},
      {"negative decimal", "-5", 2, -5},
      {"smallest", "-2147483648", 11, INT32_MIN},
      {"largest", "2147483647", 10, INT32_MAX},
      {"decimal past the largest", "2147483648", -1, 0},
      {"decimal past the smallest", "-2147483649", -1, 0},
      {"decimal past 32 bits", "4294967295", -1, 0},
      {"hexadecimal is the bit pattern", "0xffffffff", 10, -1},
      {"hexadecimal past 32 bits", "0x100000000", -1, 0},
      {"lone minus", "-", -1, 0},
      {"minus then blank", "- 5", -1, 0},
      {"x without digits", "0x", -1, 0},
      {"x then not hexadecimal", "0xg", -1, 0},
      {"empty", "", -1, 0},
  };
  check_prefix(cases, std::size(cases), parse_i32_prefix);
}

}  // namespace
