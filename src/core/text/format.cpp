/*
 * Writes formatted text and numbers into the caller's buffers, with small helpers for cutting,
 * comparing and searching text. The variadic printers differ only in their capacity and share
 * format_print_va, which reports cut text as -1.
 */
#include "core/text/format.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

int format_print_va(char* destination, uint32_t capacity, const char* format, va_list args) {
  if (capacity == 0) return -1;
  int length = std::vsnprintf(destination, capacity, format, args);
  if (length < 0) {
    destination[0] = '\0';
    return -1;
  }
  // vsnprintf returns the length it wanted, so a result of capacity or more means the text was
  // cut; destination then still holds its terminated start.
  return static_cast<uint32_t>(length) < capacity ? length : -1;
}

uint32_t format_utf8_cut(const char* text, uint32_t length, uint32_t max_bytes) {
  if (length <= max_bytes) return length;
  // text[cut] is the first byte dropped. For "aé" (3 bytes) and a limit of 2 it is a continuation
  // byte, so the cut moves back to 1.
  uint32_t cut = max_bytes;
  // Never split a character: back up over the continuation bytes it would leave.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return cut;
}

uint32_t format_digits_backwards(uint32_t value, char* end) {
  uint32_t count = 0;
  // Runs at least once, so 0 still gives one digit.
  do {
    *--end = static_cast<char>('0' + value % 10u);
    value /= 10u;
    ++count;
  } while (value != 0);
  return count;
}

uint32_t format_uint_decimal(uint32_t value, char* destination, uint32_t capacity) {
  uint32_t digits = 1;
  for (uint32_t v = value; v >= 10u; v /= 10u) ++digits;
  // The closing zero needs a byte too: 12345 takes a capacity of 6, and a smaller one leaves
  // destination untouched.
  if (digits >= capacity) return kFormatNoRoom;
  format_digits_backwards(value, destination + digits);
  destination[digits] = '\0';
  return digits;
}

int format_print(char* destination, uint32_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = format_print_va(destination, capacity, format, args);
  va_end(args);
  return length;
}

int format_print_path(char* destination, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = format_print_va(destination, kFormatPathCapacity, format, args);
  va_end(args);
  return length;
}

int core_format_bounded(char* destination, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = format_print_va(destination, kFormatBoundedCapacity, format, args);
  va_end(args);
  return length;
}

bool core_bytes_equal(const void* first, uint32_t length, const void* second) { return std::memcmp(first, second, length) == 0; }

const char* format_find_brace(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] == '{' || text[i] == '}') return text + i;
  }
  return nullptr;
}

size_t format_thousands(char* out, size_t capacity, int32_t value) {
  if (!out || capacity == 0) return 0;
  if (capacity == 1) {
    out[0] = 0;
    return 0;
  }
  // The magnitude as unsigned, so the most negative value formats too.
  const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  char digits[16];
  const int n = std::snprintf(digits, sizeof(digits), "%" PRIu32, magnitude);
  const size_t limit = capacity - 1;
  size_t w = 0;
  if (value < 0) out[w++] = '-';
  // Size of the leading group: 1234567 has n = 7 and first = 1, so commas go before digits[1] and
  // digits[4], giving 1,234,567.
  const int first = n % 3 == 0 ? 3 : n % 3;
  for (int i = 0; i < n && w < limit; ++i) {
    if (i > 0 && (i - first) % 3 == 0) {
      out[w++] = ',';
      if (w >= limit) break;
    }
    out[w++] = digits[i];
  }
  out[w] = 0;
  return w;
}
