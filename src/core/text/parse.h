// Number parsers over counted text (no terminator needed). Any thread.
#pragma once
#include <cstdint>

// Whole-text parsers: false on an empty text and on any character that does
// not belong; `out` is written only on success. There is no overflow check:
// values wrap.
bool parse_u32(const char* text, uint32_t length, uint32_t* out);  // decimal digits
bool parse_u64(const char* text, uint32_t length, uint64_t* out);
bool parse_hex32(const char* text, uint32_t length, uint32_t* out);  // 0-9, a-f, A-F
bool parse_hex64(const char* text, uint32_t length, uint64_t* out);
// An optional "-", an integer part of at most 0x10000000, then optionally "."
// and decimal places, of which the first nine are read and the rest are not
// examined. The places are scaled by 0.1 multiplied once per place, all in
// single precision. "." and "-." read as zero.
bool parse_f32(const char* text, uint32_t length, float* out);

// Prefix parsers: read as far as the number goes and return the position
// after it, or null when no number starts at `text` or it does not fit in 32
// bits (never wrapped into another value).
const char* parse_u32_prefix(const char* text, const char* end, uint32_t* out);
const char* parse_hex32_prefix(const char* text, const char* end, uint32_t* out);
// An optional "-" followed by "0x"/"0X" and hexadecimal digits, or by decimal
// digits; the value is negated after a "-". Decimal numbers outside the
// signed 32-bit range fail; hexadecimal ones give their bit pattern.
const char* parse_i32_prefix(const char* text, const char* end, int32_t* out);
