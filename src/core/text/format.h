// Decimal and bounded formatted printing, and small text helpers. Any thread.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Writes the decimal digits of `value` so that the last one ends just before
// `end` ("0" for zero); returns the digit count (1..10).
uint32_t format_digits_backwards(uint32_t value, char* end);

// The decimal text and a terminating zero. When the digit count is not below
// the capacity nothing is written and the result is 0xFFFFFFFF.
constexpr uint32_t kFormatNoRoom = 0xFFFFFFFFu;
uint32_t format_uint_decimal(uint32_t value, char* destination, uint32_t capacity);

// Bounded formatted print: the length, or -1 when the text does not fit, in
// which case it is cut to capacity - 1 characters (and terminated when the
// capacity is not 0).
int format_print(char* destination, uint32_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int format_print_va(char* destination, uint32_t capacity, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// The same into a path buffer of 260 bytes.
constexpr uint32_t kFormatPathCapacity = 260;
int format_print_path(char* destination, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same into a buffer of 256 bytes.
constexpr uint32_t kFormatBoundedCapacity = 256;
int core_format_bounded(char* destination, const char* format, ...) __attribute__((format(printf, 2, 3)));

// |value| with "," between groups of three, "-" first when negative, cut so
// that the terminator fits in `capacity` bytes; the characters written.
size_t format_thousands(char* out, size_t capacity, int32_t value);

// The first `length` bytes of a and b are equal.
bool core_bytes_equal(const void* first, uint32_t length, const void* second);

// The position of the first "{" or "}" of the text, or null.
const char* format_find_brace(const char* text, uint32_t length);

// The longest prefix of the text that is at most `max_bytes` long and does
// not end inside a UTF-8 character.
uint32_t format_utf8_cut(const char* text, uint32_t length, uint32_t max_bytes);
