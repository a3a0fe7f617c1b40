/*
 * Turns a material's asset row into the instance struct that the key builders and draw routines
 * read. The creators at the end pass their fill function to one template, which fills a local
 * copy, moves it into the arena behind a small header and writes the id and word into the binding.
 * A word turns back into a pointer through g_arena, so it holds only while the arena keeps the
 * same base and the instance stays below its top.
 */
#include "materials/instances.h"

#include <cstring>

#include "core/memory/arena.h"
#include "data/database/asset_key.h"
#include "materials/classes.h"
#include "render/mesh/material_emit.h"
#include "render/textures/builtin.h"
#include "render/textures/ref.h"

namespace {

// Row fields are found by byte offset in raw memory, so the four bytes are copied out; a cast
// pointer could break the alignment and aliasing rules.
float inst_read_float(const uint8_t* row, uint32_t at) {
  float v;
  std::memcpy(&v, row + at, 4);
  return v;
}

// A texture key of a row: none for a zero key, else the texture its link names.
const TextureRef* inst_texture(const uint8_t* row, uint32_t at, const AssetDatabase* db) {
  AssetKey key;
  std::memcpy(&key, row + at, sizeof key);
  // A missing database counts as no texture too, so a fill can run without one and still give a
  // usable instance.
  if (key.is_null() || !db) return nullptr;
  return tex_row_texture(db, tex_find_by_key(db, tex_key64(key)));
}

// R, G and B bytes of an RGBA8 word times 1/255, times a scale.
void inst_unpack_colour(float out[3], const uint8_t* row, uint32_t at, float scale) {
  for (int i = 0; i < 3; i++) out[i] = float(row[at + i]) * (1.0f / 255.0f) * scale;
}

// Null is not a cube, so callers need no separate test for a missing texture.
bool inst_is_cube(const TextureRef* texture) { return texture && texture->type() == TEX_REF_CUBE; }

// Before each instance: its id, for the records that draw it.
struct alignas(8) InstanceHeader {
  // The 8-byte alignment pads the header to 8 bytes, so the instance behind it stays aligned and
  // index -1 from the instance pointer lands exactly on its header.
  uint16_t id;
};

// The binding of a new instance: the layer is the model material's own
// (its layer byte), the id the kind's next, the word the instance's place.
int inst_bind(MaterialClass* material_class, MaterialInstance* binding, const void* instance) {
  // Incremented before use: with a counter that starts at 0 the first id is 1, which leaves 0 to
  // mean no instance.
  const uint16_t id = ++material_class->instance_counter;
  reinterpret_cast<InstanceHeader*>(const_cast<void*>(instance))[-1].id = id;
  binding->layer = 255;
  binding->value = 127;
  binding->number = id;
  // The word is an offset in units of four bytes: offset 64 becomes 16, and mat_instance_of_word
  // shifts it back. With a base aligned to four bytes the shift drops no set bits.
  binding->word = uint32_t(size_t(static_cast<const uint8_t*>(instance) - g_arena.base) >> 2);
  return id;
}

// Returns 0 and leaves the binding untouched when the arguments, the binding or the class is
// missing, or when the fill refuses the row.
template <typename Instance, typename Fill>
int inst_create(const MaterialTypeRecord* type, void* arguments, Fill fill) {
  const auto* a = static_cast<const MaterialInstanceArguments*>(arguments);
  MaterialClass* c = mat_class_of_type(type);
  if (!a || !a->instance || !c) return 0;
  Instance made;
  // Cleared first, so a field that a fill function skips reaches the arena as zero and not as
  // stack contents.
  std::memset(static_cast<void*>(&made), 0, sizeof made);
  // Filling the local copy before allocating means a refused row takes no arena space and uses up
  // no id.
  if (!fill(&made, a->asset_data, a->asset_size, a->db)) return 0;
  // The header also keeps every instance off the arena's first byte, so that
  // word 0 means none.
  auto* header = static_cast<InstanceHeader*>(arena_alloc(sizeof(InstanceHeader) + sizeof(Instance), 8));
  auto* instance = reinterpret_cast<Instance*>(header + 1);
  *instance = made;
  return inst_bind(c, a->instance, instance);
}

}  // namespace

// Works only on pointers made by inst_create, because it reads the header stored just before the
// instance. A MatSurface or other instance built elsewhere has none.
uint16_t mat_instance_id(const void* instance) {
  return instance ? static_cast<const InstanceHeader*>(instance)[-1].id : 0;
}

const void* mat_instance_of_word(uint32_t word) {
  const size_t offset = size_t(word) << 2;
  // The bound is the arena's current top, so a word whose storage has been released above it gives
  // null. A word below the top is not checked to be the start of an instance.
  if (!word || !g_arena.base || offset >= size_t(g_arena_top - g_arena.base)) return nullptr;
  return g_arena.base + offset;
}

bool mat_fill_lit_instance(MatLitInstance* out, const uint8_t* row, uint32_t size, const AssetDatabase* db) {
  if (!row || size < kLitMaterialRowSize) return false;
  MatSurface& s = out->surface;
  s.ambient_map = inst_texture(row, kLitRowAmbientMap, db);
  s.colour_map = inst_texture(row, kLitRowColourMap, db);
  s.normal_map = inst_texture(row, kLitRowNormalMap, db);
  s.specular_map = inst_texture(row, kLitRowSpecularMap, db);
  // The specular map has to be resolved before this line, because it picks the scale: with a map
  // the colour becomes 0, without one a byte of 51 gives 0.2.
  inst_unpack_colour(s.specular_colour, row, kLitRowSpecularColour, s.specular_map ? 0.0f : 1.0f);
  s.specular_power = inst_read_float(row, kLitRowSpecularPower);
  // The byte is read as signed, so 255 means -1, none. Values outside -1..2, such as 3, are turned
  // into none as well.
  int8_t mode = int8_t(row[kLitRowReflectionMode]);
  if (mode < MAT_REFLECT_NONE || mode > MAT_REFLECT_SPECULAR) mode = MAT_REFLECT_NONE;
  out->reflection_texture = nullptr;
  out->scroll_layer = 0;
  if (mode == MAT_REFLECT_OWN_TEXTURE) {
    out->reflection_texture = inst_texture(row, kLitRowReflectionTexture, db);
    // Must come before the scroll layer test below: a null texture is not a cube, so a mode left
    // at own texture would wrongly name a layer.
    if (!out->reflection_texture) mode = MAT_REFLECT_NONE;
  }
  // A flat (not cube) own texture reflects as a scroll layer does, so it
  // names its layer too.
  if (mode == MAT_REFLECT_SCROLL_LAYER || (mode == MAT_REFLECT_OWN_TEXTURE && !inst_is_cube(out->reflection_texture)))
    out->scroll_layer = s.colour_map ? 1 : 0;
  s.reflection_mode = mode;
  out->reflection_args[0] = inst_read_float(row, kLitRowReflectionX);
  out->reflection_args[1] = inst_read_float(row, kLitRowReflectionY);
  out->reflection_args[2] = inst_read_float(row, kLitRowReflectionZ);
  return true;
}

bool mat_fill_rim_instance(MatSurface* out, const uint8_t* row, uint32_t size, const AssetDatabase* db) {
  if (!row || size < kRimMaterialRowSize) return false;
  out->ambient_map = inst_texture(row, kRimRowAmbientMap, db);
  out->colour_map = inst_texture(row, kRimRowColourMap, db);
  out->normal_map = inst_texture(row, kRimRowNormalMap, db);
  out->specular_map = inst_texture(row, kRimRowSpecularMap, db);
  inst_unpack_colour(out->specular_colour, row, kRimRowSpecularColour, out->specular_map ? 0.0f : 1.0f);
  out->specular_power = inst_read_float(row, kRimRowSpecularPower);
  // The rim-light key does not depend on this mode; mat_rim_build_key chooses the specular field
  // from the normal map instead.
  out->reflection_mode = MAT_REFLECT_NONE;
  return true;
}

void mat_unpack_fabric_params(float params[kFabricParams], const uint8_t* row) {
  inst_unpack_colour(params, row, kFabricRowSheenColour, inst_read_float(row, kFabricRowSheenIntensity));
  // mat_send_fabric_light adds params 0 to 3 to the scaled ambient light, so this zero leaves the
  // fourth component to the ambient alone.
  params[3] = 0.0f;
  params[4] = inst_read_float(row, kFabricRowFloat24);
  params[5] = inst_read_float(row, kFabricRowFloat28);
  // These two words hold four packed bytes each and travel as raw bits in float slots. Converting
  // them to a number would destroy the bytes that mat_send_fabric_light unpacks.
  std::memcpy(&params[6], row + kFabricRowWord18, 4);
  std::memcpy(&params[7], row + kFabricRowWord20, 4);
  params[8] = inst_read_float(row, kFabricRowFloat08);
  params[9] = inst_read_float(row, kFabricRowFloat14) * 0.5f;
  const float d = inst_read_float(row, kFabricRowDivisor);
  // A divisor of 4 gives 0.25. Zero, negative, NaN and very small divisors all give 65536, so
  // there is no division by zero.
  params[10] = d > 1.0f / 65536.0f ? 1.0f / d : 65536.0f;
}

bool mat_fill_fabric_instance(MatFabricInstance* out, const uint8_t* row, uint32_t size, const AssetDatabase* db) {
  if (!row || size < kFabricMaterialRowSize) return false;
  MatSurface& s = out->surface;
  // Clears the normal, specular and ambient maps, so code that reads the shared surface finds them
  // absent.
  s = MatSurface{};
  s.colour_map = inst_texture(row, kFabricRowColourMap, db);
  s.specular_power = 1.0f;
  s.reflection_mode = MAT_REFLECT_NONE;
  mat_unpack_fabric_params(out->params, row);
  return true;
}

bool mat_fill_unlit_instance(MatUnlitInstance* out, const uint8_t* row, uint32_t size, const AssetDatabase* db) {
  if (!row || size < kUnlitMaterialRowSize) return false;
  out->colour_map = inst_texture(row, kUnlitRowColourMap, db);
  // The sense is inverted: a flag byte of 0 stores 1 here, which mat_unlit_build_key turns into
  // kFogColourOnly.
  out->fog_colour_only = row[kUnlitRowColourFlag] == 0;
  return true;
}

int mat_lit_create_instance(const MaterialTypeRecord* type, void*, void* arguments) {
  return inst_create<MatLitInstance>(type, arguments, mat_fill_lit_instance);
}
int mat_rim_create_instance(const MaterialTypeRecord* type, void*, void* arguments) {
  return inst_create<MatSurface>(type, arguments, mat_fill_rim_instance);
}
int mat_fabric_create_instance(const MaterialTypeRecord* type, void*, void* arguments) {
  return inst_create<MatFabricInstance>(type, arguments, mat_fill_fabric_instance);
}
int mat_unlit_create_instance(const MaterialTypeRecord* type, void*, void* arguments) {
  return inst_create<MatUnlitInstance>(type, arguments, mat_fill_unlit_instance);
}
