// Writers of the mesh material rows and the scroll-layer override.
#include <cstring>

#include "data_tables/material_rows.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

void at_key(Bytes* b, uint32_t at, AssetKey k) { std::memcpy(b->data() + at, &k, sizeof k); }
void at_f32(Bytes* b, uint32_t at, float v) { std::memcpy(b->data() + at, &v, 4); }
void at_u32(Bytes* b, uint32_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }

void scroll_row(Bytes* b, uint32_t base, const ScrollOverrideSource& s) {
  at_key(b, base + kScrollRowTexture, s.texture);
  const uint32_t at[7] = {kScrollRowUScale, kScrollRowVScale, kScrollRowUSpeed, kScrollRowVSpeed,
                          kScrollRowArgX,   kScrollRowArgY,   kScrollRowArgZ};
  for (int i = 0; i < 7; i++) at_f32(b, base + at[i], s.values[i]);
}

}  // namespace

Bytes lit_material_row_bytes(const LitMaterialSource& m) {
  Bytes b(kLitMaterialRowSize, 0);
  at_key(&b, kLitRowAmbientMap, m.ambient_map);
  at_key(&b, kLitRowColourMap, m.colour_map);
  at_key(&b, kLitRowNormalMap, m.normal_map);
  at_key(&b, kLitRowReflectionTexture, m.reflection_texture);
  at_key(&b, kLitRowSpecularMap, m.specular_map);
  at_f32(&b, kLitRowReflectionX, m.reflection_x);
  at_f32(&b, kLitRowReflectionY, m.reflection_y);
  at_f32(&b, kLitRowReflectionZ, m.reflection_z);
  at_u32(&b, kLitRowSpecularColour, m.specular_rgba);
  at_f32(&b, kLitRowSpecularPower, m.specular_power);
  b[kLitRowReflectionMode] = uint8_t(m.reflection_mode);
  return b;
}

Bytes rim_material_row_bytes(const RimMaterialSource& m) {
  Bytes b(kRimMaterialRowSize, 0);
  at_key(&b, kRimRowAmbientMap, m.ambient_map);
  at_key(&b, kRimRowColourMap, m.colour_map);
  at_key(&b, kRimRowNormalMap, m.normal_map);
  at_key(&b, kRimRowSpecularMap, m.specular_map);
  at_u32(&b, kRimRowSpecularColour, m.specular_rgba);
  at_f32(&b, kRimRowSpecularPower, m.specular_power);
  return b;
}

Bytes fabric_material_row_bytes(const FabricMaterialSource& m) {
  Bytes b(kFabricMaterialRowSize, 0);
  at_key(&b, kFabricRowColourMap, m.colour_map);
  at_f32(&b, kFabricRowFloat08, m.float08);
  at_u32(&b, kFabricRowSheenColour, m.sheen_rgba);
  at_f32(&b, kFabricRowSheenIntensity, m.sheen_intensity);
  at_f32(&b, kFabricRowFloat14, m.float14);
  at_u32(&b, kFabricRowWord18, m.word18);
  at_f32(&b, kFabricRowDivisor, m.divisor);
  at_u32(&b, kFabricRowWord20, m.word20);
  at_f32(&b, kFabricRowFloat24, m.float24);
  at_f32(&b, kFabricRowFloat28, m.float28);
  return b;
}

Bytes unlit_material_row_bytes(const UnlitMaterialSource& m) {
  Bytes b(kUnlitMaterialRowSize, 0);
  at_key(&b, kUnlitRowColourMap, m.colour_map);
  b[kUnlitRowColourFlag] = m.colour ? 1 : 0;
  return b;
}

Bytes scroll_override_bytes(const ScrollOverrideSource& layer0, const ScrollOverrideSource& layer1) {
  Bytes b(kScrollOverrideSize, 0);
  scroll_row(&b, 0, layer1);
  scroll_row(&b, kScrollOverrideRowSize, layer0);
  return b;
}
