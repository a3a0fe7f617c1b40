// Fixed-order integers read from bytes: file formats are little-endian
// except the crunched textures' and PNG's big-endian fields. The pointer
// needs no alignment; the caller has checked that the bytes are there.
#pragma once
#include <cstdint>

constexpr uint16_t os_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
constexpr uint32_t os_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
constexpr uint16_t os_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
constexpr uint32_t os_be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
constexpr uint32_t os_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The same orders written into bytes the caller owns.
constexpr void os_put_le16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
constexpr void os_put_le32(uint8_t* p, uint32_t v) {
  os_put_le16(p, v);
  os_put_le16(p + 2, v >> 16);
}
