// What the mesh material kinds keep per material: the textures and
// constants their draw routines read when the material changes. A kind's
// instance creator makes one from the material's asset row, in the arena
// with its package, and gives its binding the material word (the
// instance's arena offset / 4) and the next instance id. Main thread only.
#pragma once
#include <cstdint>

#include "data_tables/render/material_rows.h"  // row sizes: shorter rows make no instance

struct AssetDatabase;
struct MaterialInstance;
struct TextureRef;

// Reflection of a lit material.
enum MatReflectionMode : int8_t {
  MAT_REFLECT_NONE = -1,
  MAT_REFLECT_OWN_TEXTURE = 0,  // its own texture: a cube map, or a 2D map laid as a scroll layer
  MAT_REFLECT_SCROLL_LAYER = 1,
  MAT_REFLECT_SPECULAR = 2,
};

// The fields the lit, rim-light and fabric instances share.
struct MatSurface {
  const TextureRef* colour_map;  // each null when absent
  const TextureRef* normal_map;
  const TextureRef* specular_map;
  const TextureRef* ambient_map;
  float specular_colour[3];  // 0 when the material has a specular map
  float specular_power;
  int8_t reflection_mode;  // MatReflectionMode; modes outside -1..2 read as none
};

struct MatLitInstance {
  MatSurface surface;
  const TextureRef* reflection_texture;  // own-texture mode
  uint8_t scroll_layer;                  // layered reflection: 1 with a colour map, else 0
  float reflection_args[3];              // x, y, z
};

constexpr int kFabricParams = 11;
struct MatFabricInstance {
  MatSurface surface;
  // Sheen colour x intensity (3), 0, two row floats, two row words bit for
  // bit, a row float, half a row float, and a reciprocal kept below 65536.
  float params[kFabricParams];
};

struct MatUnlitInstance {
  const TextureRef* colour_map;
  uint8_t fog_colour_only;  // the row's colour flag is 0
};


// The instance of a material word; null for a word outside the arena.
const void* mat_instance_of_word(uint32_t word);
// The id its creator gave an instance (0 for none).
uint16_t mat_instance_id(const void* instance);

// Fill an instance from its row. False (nothing written) for a short row.
// Texture keys resolve through the database; a key that does not resolve
// gives no texture (an own-texture reflection without one reads as none).
bool mat_fill_lit_instance(MatLitInstance* out, const uint8_t* row, uint32_t size, const AssetDatabase* db);
bool mat_fill_rim_instance(MatSurface* out, const uint8_t* row, uint32_t size, const AssetDatabase* db);
bool mat_fill_fabric_instance(MatFabricInstance* out, const uint8_t* row, uint32_t size, const AssetDatabase* db);
bool mat_fill_unlit_instance(MatUnlitInstance* out, const uint8_t* row, uint32_t size, const AssetDatabase* db);
void mat_unpack_fabric_params(float params[kFabricParams], const uint8_t* row);

// Instance creators, the kinds' MaterialOpFn form: arguments are
// MaterialInstanceArguments. Return the new instance id, or 0 when the row
// is short (the binding is left with no instance: its parts draw nothing).
struct MaterialTypeRecord;
int mat_lit_create_instance(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_unlit_create_instance(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_rim_create_instance(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_fabric_create_instance(const MaterialTypeRecord* type, void* context, void* arguments);
