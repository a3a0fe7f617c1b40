// Small hashing primitives: the name hash of placeholders, argument keys and
// asset names, and the bit count of a byte.
#pragma once
#include <cstdint>

// h = h x 33 + c over the bytes taken as signed characters, from 0 (modulo
// 2^32). No terminator is needed; the empty text hashes to 0.
uint32_t hash_mul33(const char* text, uint32_t length);

// Number of set bits of an 8-bit value (0..8).
uint32_t core_popcount8(uint8_t value);
