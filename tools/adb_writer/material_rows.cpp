// Writers of the mesh material rows and the scroll-layer override.
#include <cstring>

#include "data_tables/render/material_rows.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

// The copy goes through memcpy, so a field may sit at an offset that is not aligned for its type.
// There is no bounds check: the caller must already have sized the buffer to cover the offset plus
// the value.
void at_key(Bytes* bytes, uint32_t at, AssetKey key) { std::memcpy(bytes->data() + at, &key, sizeof key); }
void at_f32(Bytes* bytes, uint32_t at, float value) { std::memcpy(bytes->data() + at, &value, 4); }
void at_u32(Bytes* bytes, uint32_t at, uint32_t value) { std::memcpy(bytes->data() + at, &value, 4); }

// Writes one layer at base, adding base to each field offset, so the same code serves both layers
// of the override.
void scroll_row(Bytes* bytes, uint32_t base, const ScrollOverrideSource& source) {
  at_key(bytes, base + kScrollRowTexture, source.texture);
  // Paired by position with source.values: entry i of this list receives values[i]. Reordering
  // either one alone would put, say, a speed where a scale belongs.
  const uint32_t at[7] = {kScrollRowUScale, kScrollRowVScale, kScrollRowUSpeed, kScrollRowVSpeed,
                          kScrollRowArgX,   kScrollRowArgY,   kScrollRowArgZ};
  for (int i = 0; i < 7; i++) at_f32(bytes, base + at[i], source.values[i]);
}

}  // namespace

Bytes lit_material_row_bytes(const LitMaterialSource& material) {
  // The row starts as zeros at its full size, so bytes that no field below covers stay zero and
  // equal sources give equal rows.
  Bytes b(kLitMaterialRowSize, 0);
  at_key(&b, kLitRowAmbientMap, material.ambient_map);
  at_key(&b, kLitRowColourMap, material.colour_map);
  at_key(&b, kLitRowNormalMap, material.normal_map);
  at_key(&b, kLitRowReflectionTexture, material.reflection_texture);
  at_key(&b, kLitRowSpecularMap, material.specular_map);
  at_f32(&b, kLitRowReflectionX, material.reflection_x);
  at_f32(&b, kLitRowReflectionY, material.reflection_y);
  at_f32(&b, kLitRowReflectionZ, material.reflection_z);
  at_u32(&b, kLitRowSpecularColour, material.specular_rgba);
  at_f32(&b, kLitRowSpecularPower, material.specular_power);
  // The mode takes a single byte; a value above 255 would lose its high bits in the cast.
  b[kLitRowReflectionMode] = uint8_t(material.reflection_mode);
  return b;
}

Bytes rim_material_row_bytes(const RimMaterialSource& material) {
  Bytes b(kRimMaterialRowSize, 0);
  at_key(&b, kRimRowAmbientMap, material.ambient_map);
  at_key(&b, kRimRowColourMap, material.colour_map);
  at_key(&b, kRimRowNormalMap, material.normal_map);
  at_key(&b, kRimRowSpecularMap, material.specular_map);
  at_u32(&b, kRimRowSpecularColour, material.specular_rgba);
  at_f32(&b, kRimRowSpecularPower, material.specular_power);
  return b;
}

// Colours and the plain words are stored as 32-bit integers, the rest as float bit patterns.
// Nothing is checked or converted, so a divisor of zero is written as it is.
Bytes fabric_material_row_bytes(const FabricMaterialSource& material) {
  Bytes b(kFabricMaterialRowSize, 0);
  at_key(&b, kFabricRowColourMap, material.colour_map);
  at_f32(&b, kFabricRowFloat08, material.float08);
  at_u32(&b, kFabricRowSheenColour, material.sheen_rgba);
  at_f32(&b, kFabricRowSheenIntensity, material.sheen_intensity);
  at_f32(&b, kFabricRowFloat14, material.float14);
  at_u32(&b, kFabricRowWord18, material.word18);
  at_f32(&b, kFabricRowDivisor, material.divisor);
  at_u32(&b, kFabricRowWord20, material.word20);
  at_f32(&b, kFabricRowFloat24, material.float24);
  at_f32(&b, kFabricRowFloat28, material.float28);
  return b;
}

Bytes unlit_material_row_bytes(const UnlitMaterialSource& material) {
  Bytes b(kUnlitMaterialRowSize, 0);
  at_key(&b, kUnlitRowColourMap, material.colour_map);
  // The flag is written as exactly 1 or 0 in one byte, not as a 32-bit word like the colours of
  // the other rows.
  b[kUnlitRowColourFlag] = material.colour ? 1 : 0;
  return b;
}

Bytes scroll_override_bytes(const ScrollOverrideSource& layer0, const ScrollOverrideSource& layer1) {
  Bytes b(kScrollOverrideSize, 0);
  // The stored order is the reverse of the argument order: layer1 takes the row at offset 0 and
  // layer0 the one at kScrollOverrideRowSize.
  scroll_row(&b, 0, layer1);
  scroll_row(&b, kScrollOverrideRowSize, layer0);
  return b;
}
