// CRC-32 with the polynomial 0x04C11DB7, most significant bit first, behind
// the saved game's checksum.
#pragma once
#include <cstdint>

// Filled once by a static initialiser before the entry function runs;
// read-only afterwards, so any thread may read it.
extern uint32_t g_crc32_table[256];

// Builds g_crc32_table.
void crc_init_table();

// One table step per byte: crc = (crc << 8) XOR table[(crc >> 24) XOR byte].
// The checksum of a buffer starts from 0 and has no final inversion.
uint32_t crc_update(uint32_t crc, uint32_t length, const uint8_t* bytes);
