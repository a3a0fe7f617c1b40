// The effect rows the scene and stage content carries, laid out by the
// effects layer's own record structs.
#include <algorithm>
#include <cstring>

#include "fx/effects/sequence.h"
#include "fx/scene/emitters.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

// Copies the record's memory as it stands, so T must be trivially copyable, and any padding and
// the host's byte order end up in the row.
template <typename T>
Bytes fx_row_bytes_of(const T& record) {
  Bytes b(sizeof record);
  std::memcpy(b.data(), &record, sizeof record);
  return b;
}

}  // namespace

Bytes sequence_entry_row_bytes(uint8_t group, uint8_t time_bit) {
  return fx_row_bytes_of(SequenceEntryRow{group, time_bit, {0, 0}});
}

Bytes item_set_row_bytes(const std::array<float, 4>& centre, const std::vector<std::array<float, 4>>& offsets,
                         const std::vector<uint32_t>& model_keys) {
  Bytes b;
  // The count is stored in one byte, so items past 255, or without a partner in the shorter list,
  // are dropped.
  const size_t n = std::min<size_t>({offsets.size(), model_keys.size(), 255});
  put_u8(&b, uint8_t(n));
  put_align(&b, 16);
  for (float v : centre) put_f32(&b, v);
  for (size_t i = 0; i < n; ++i)
    for (float v : offsets[i]) put_f32(&b, v);
  // Keys follow all the offsets: with 3 items, offsets fill 32 to 79, keys 80 to 91, and padding
  // ends the row at 96.
  for (size_t i = 0; i < n; ++i) put_u32(&b, model_keys[i]);
  put_align(&b, 16);
  return b;
}

Bytes palette_point_block_bytes(float cone_angle, uint8_t colour_index) {
  return fx_row_bytes_of(PalettePointBlock{cone_angle, colour_index, {0, 0, 0}});
}

Bytes colour_point_block_bytes(const std::array<uint8_t, 4>& colour, float cone_angle) {
  ColourPointBlock b;
  // The four colour bytes keep the caller's order.
  std::memcpy(b.colour, colour.data(), 4);
  b.cone_angle = cone_angle;
  return fx_row_bytes_of(b);
}
