// Fixed-order integers read from bytes: file formats are little-endian
// except the crunched textures' and PNG's big-endian fields. The pointer
// needs no alignment; the caller has checked that the bytes are there.
#pragma once
#include <cstdint>

constexpr uint16_t os_le16(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }
constexpr uint32_t os_le32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
constexpr uint16_t os_be16(const uint8_t* bytes) { return uint16_t(bytes[0] << 8 | bytes[1]); }
constexpr uint32_t os_be24(const uint8_t* bytes) { return uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2]; }
constexpr uint32_t os_be32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// The same orders written into bytes the caller owns.
constexpr void os_put_le16(uint8_t* bytes, uint32_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
}
constexpr void os_put_le32(uint8_t* bytes, uint32_t value) {
  os_put_le16(bytes, value);
  os_put_le16(bytes + 2, value >> 16);
}
