/*
 * Computes a table-driven CRC-32; crc_init_table must run before crc_update, which takes the
 * previous result to continue over data in pieces.
 */
#include "core/text/crc.h"

uint32_t g_crc32_table[256];

void crc_init_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    g_crc32_table[i] = c;
  }
}

uint32_t crc_update(uint32_t crc, uint32_t length, const uint8_t* bytes) {
  for (uint32_t i = 0; i < length; ++i) crc = (crc << 8) ^ g_crc32_table[(crc >> 24) ^ bytes[i]];
  return crc;
}
