/*
 * Turns counted text into integers and floats, one character at a time from the left. The
 * whole-text parsers share two templates, reject any stray character and let large integers wrap.
 * The prefix parsers stop at the first foreign character, refuse numbers past 32 bits and hand
 * back where they stopped. Results gather in a local, so a failed parse leaves the caller's
 * variable untouched.
 */
#include "core/text/parse.h"

namespace {

// The value of a hexadecimal digit, or -1.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// The running value is reduced to the width of T at each step, so "4294967296" read into 32 bits
// gives 0 and still succeeds.
template <typename T>
bool parse_decimal(const char* text, uint32_t length, T* out) {
  if (length == 0) return false;
  T value = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (!is_digit(text[i])) return false;
    value = static_cast<T>(value * 10u + static_cast<T>(text[i] - '0'));
  }
  *out = value;
  return true;
}

template <typename T>
bool parse_hex(const char* text, uint32_t length, T* out) {
  if (length == 0) return false;
  T value = 0;
  for (uint32_t i = 0; i < length; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return false;
    // The shift clears the low four bits for the new digit: "1f" gives 0x1, then 0x1f. Digits past
    // the width of T push the oldest ones out.
    value = static_cast<T>((value << 4) | static_cast<T>(digit));
  }
  *out = value;
  return true;
}

}  // namespace

bool parse_u32(const char* text, uint32_t length, uint32_t* out) { return parse_decimal(text, length, out); }
bool parse_u64(const char* text, uint32_t length, uint64_t* out) { return parse_decimal(text, length, out); }
bool parse_hex32(const char* text, uint32_t length, uint32_t* out) { return parse_hex(text, length, out); }
bool parse_hex64(const char* text, uint32_t length, uint64_t* out) { return parse_hex(text, length, out); }

bool parse_f32(const char* text, uint32_t length, float* out) {
  const char* p = text;
  const char* end = text + length;
  if (p == end) return false;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    if (++p == end) return false;
  }
  uint32_t whole = 0;
  for (; p != end && *p != '.'; ++p) {
    if (!is_digit(*p)) return false;
    whole = whole * 10u + static_cast<uint32_t>(*p - '0');
    // Tested after every digit: a value within the limit, times ten plus nine, stays below 2^32,
    // so it cannot wrap past this check unseen.
    if (whole > 0x10000000u) return false;
  }
  uint32_t places = 0;
  uint32_t count = 0;
  if (p != end) {
    ++p;  // the "."
    // Nine digits make at most 999999999, which fits 32 bits. Leading zeros matter only through
    // the count: "1.05" has places 5 and count 2.
    for (; p != end && count < 9; ++p, ++count) {
      if (!is_digit(*p)) return false;
      places = places * 10u + static_cast<uint32_t>(*p - '0');
    }
  }
  // "." and "-." read as zero: only empty text and a lone "-" fail.
  // 0.1^count in single precision, one multiplication per place.
  float scale = 1.0f;
  for (uint32_t i = 0; i < count; ++i) scale *= 0.1f;
  float value = static_cast<float>(whole) + static_cast<float>(places) * scale;
  *out = negative ? -value : value;
  return true;
}

// "4294967295" passes because 429496729 equals the limit (4294967295 - 5) / 10; a final 6 lowers
// the limit to 429496728 and the number is refused.
const char* parse_u32_prefix(const char* text, const char* end, uint32_t* out) {
  const char* p = text;
  uint32_t value = 0;
  for (; p < end && is_digit(*p); ++p) {
    const uint32_t digit = static_cast<uint32_t>(*p - '0');
    // A number past 32 bits is refused rather than wrapped into another one.
    if (value > (UINT32_MAX - digit) / 10u) return nullptr;
    value = value * 10u + digit;
  }
  if (p == text) return nullptr;
  *out = value;
  return p;
}

const char* parse_hex32_prefix(const char* text, const char* end, uint32_t* out) {
  const char* p = text;
  uint32_t value = 0;
  for (int digit; p < end && (digit = hex_value(*p)) >= 0; ++p) {
    // Leading zeros leave the value small, so more than eight digits can still pass.
    if (value > (UINT32_MAX >> 4)) return nullptr;  // more than 32 bits
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  if (p == text) return nullptr;
  *out = value;
  return p;
}

const char* parse_i32_prefix(const char* text, const char* end, int32_t* out) {
  const char* p = text;
  if (p >= end) return nullptr;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    if (++p == end) return nullptr;
  }
  // Kept unsigned so that 2147483648 fits before it is negated to the lowest int32_t.
  uint32_t value = 0;
  const char* after;
  // Once "0x" is seen, missing hexadecimal digits fail the parse instead of yielding 0; a lone "0"
  // goes the decimal way.
  const bool hex = *p == '0' && end - p > 1 && (p[1] == 'x' || p[1] == 'X');
  if (hex) {
    after = parse_hex32_prefix(p + 2, end, &value);
  } else {
    after = parse_u32_prefix(p, end, &value);
  }
  if (!after) return nullptr;
  // Decimal numbers must fit a signed 32-bit value; hexadecimal ones are its
  // bit pattern.
  if (!hex && value > (negative ? 0x80000000u : 0x7fffffffu)) return nullptr;
  *out = static_cast<int32_t>(negative ? 0u - value : value);
  return after;
}
