// The row layouts of the open skies' level records, shared by the content
// writer and the kinds that read them. Little-endian; offsets inside a row
// are from the start of its column 0 and are checked against the column's
// size before use.
//
// Model stream (record type 115), column 0:
//    0  u32 0      4  u32 0
//    8  u32 offset of the 14 model keys (8 bytes each: namespace, name)
//
// Turning world (record type 163), column 0:
//    0  u32 name hash of the first render-state override
//    4  u32 name hash of the second
//    8  f32 row height (radians of latitude per grid row)
//   12  f32 column angle (radians of longitude per grid column)
//   16  f32 model scale divisor
//   20  u32 x 5 offsets of the five model key arrays
//   40  u8  x 5 their key counts
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint32_t kSkyRowKeyBytes = 8;

constexpr uint32_t kStreamRowKeyOffsetAt = 8;
constexpr uint32_t kStreamRowHeader = 12;
constexpr uint32_t kStreamRowKeys = 14;

constexpr uint32_t kWorldRowGroups = 5;
constexpr uint32_t kWorldRowHeader = 45;

// A key array inside a column: where it starts and how many keys it has.
struct SkyRowKeys {
  uint32_t offset;
  uint32_t count;
};

inline uint32_t sky_row_u32(const uint8_t* column, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, column + at, 4);
  return v;
}

// True when `count` keys at `offset` lie inside a column of `size` bytes.
inline bool sky_row_keys_fit(uint32_t size, uint32_t offset, uint32_t count) {
  return offset <= size && uint64_t(count) * kSkyRowKeyBytes <= uint64_t(size - offset);
}

// The model stream's 14 keys; false (no models) when the column is shorter
// than its header or the keys do not fit.
inline bool stream_row_keys(const uint8_t* column, uint32_t size, SkyRowKeys* out) {
  if (!column || size < kStreamRowHeader) return false;
  const uint32_t offset = sky_row_u32(column, kStreamRowKeyOffsetAt);
  if (!sky_row_keys_fit(size, offset, kStreamRowKeys)) return false;
  *out = SkyRowKeys{offset, kStreamRowKeys};
  return true;
}

struct WorldRow {
  uint32_t override_hashes[2];
  float row_height, column_angle, scale_divisor;
  SkyRowKeys groups[kWorldRowGroups];
};

// The turning world's row; false when the column is shorter than its header.
// A key array that does not fit in the column reads as empty.
inline bool world_row_read(const uint8_t* column, uint32_t size, WorldRow* out) {
  if (!column || size < kWorldRowHeader) return false;
  out->override_hashes[0] = sky_row_u32(column, 0);
  out->override_hashes[1] = sky_row_u32(column, 4);
  std::memcpy(&out->row_height, column + 8, 4);
  std::memcpy(&out->column_angle, column + 12, 4);
  std::memcpy(&out->scale_divisor, column + 16, 4);
  for (uint32_t g = 0; g < kWorldRowGroups; ++g) {
    const uint32_t offset = sky_row_u32(column, 20 + 4 * g);
    const uint32_t count = column[40 + g];
    out->groups[g] = sky_row_keys_fit(size, offset, count) ? SkyRowKeys{offset, count} : SkyRowKeys{0, 0};
  }
  return true;
}
