// Shader packs: "FSFG" blobs of vertex and pixel shaders with their
// permutation, parameter and value tables. A draw class registers a pack
// into one of 32 slots and gets one ShaderPair per permutation it asks for.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"

constexpr uint32_t kShaderPackMagic = 0x47465346;  // "FSFG"
constexpr uint16_t kShaderPackVersion = 4;
constexpr uint32_t kShaderPackHeaderBytes = 24;
constexpr uint32_t kShaderPackSlots = 32;
// Of each stage. The packs built from GLSL keep one shader per distinct set
// of defines (the mesh pack alone 252 vertex shaders), so the game's packs
// together need more than 512 of a stage: with 512 the mesh pack, registered
// last, found the vertex pool short and every mesh material kind was lost.
constexpr uint32_t kShaderObjectPoolSize = 1024;

// The tables of a pack blob, checked against its size. All numbers are
// little-endian and all offsets count from the blob's first byte.
struct ShaderPackView {
  const uint8_t* blob;
  size_t size;
  uint16_t version;
  uint16_t id_count;     // I: {permutation id, row index}
  uint16_t row_count;    // R: {vertex shader, pixel shader, one value index per parameter}
  uint16_t param_count;  // P: {name hash, 1, first value, value count}
  uint16_t entry_count;  // E: {name hash, flag}
  uint16_t vs_count;     // V: {offset, size, size}
  uint16_t ps_count;     // F: same
  uint16_t value_count;  // Q: 32-bit values
  const uint8_t* ids;
  const uint8_t* rows;
  const uint8_t* params;
  const uint8_t* entries;
  const uint8_t* values;
  const uint8_t* vs_table;
  const uint8_t* ps_table;

  uint32_t id(uint32_t index) const;
  uint32_t id_row(uint32_t index) const;
  uint16_t row_vs(uint32_t row) const;
  uint16_t row_ps(uint32_t row) const;
  uint32_t row_value_index(uint32_t row, uint32_t param) const;
  uint32_t param_hash(uint32_t param) const;
  uint32_t param_first(uint32_t param) const;
  uint32_t param_count_of(uint32_t param) const;
  // The value parameter p takes in a row.
  uint32_t row_value(uint32_t row, uint32_t param) const;
  const uint8_t* shader_code(uint32_t stage, uint32_t index, uint32_t* size) const;
  uint32_t shader_cost_word(uint32_t stage, uint32_t index) const;
};

// Checks every count, offset and index of a blob. False for a blob that is
// not a pack of this version, or whose tables or code reach outside it.
bool gfx_parse_shader_pack(const void* blob, size_t size, ShaderPackView* out);

// A parameter of the pack read from a bit field of a PermutationKey.
struct KeyField {
  uint32_t name_hash;
  uint8_t position;
  uint8_t bits;
  uint8_t zero[2];
};

// A shader family built into the program (generated from content/shaders/):
// its pack and, in pair order, the permutation id and 64-bit key of each
// pair, and the key's fields that the pack's parameters read.
struct ShaderFamilyData {
  const char* name;
  uint32_t name_hash;
  const uint8_t* blob;
  size_t blob_size;
  uint32_t pair_count;
  const uint32_t* ids;
  const uint32_t (*keys)[2];  // {low word, high word}
  uint8_t field_count;
  const KeyField* fields;
};
extern const ShaderFamilyData kResampleShaderFamily;
extern const ShaderFamilyData kProShadeShaderFamily;
extern const ShaderFamilyData kPlanetShaderFamily;
extern const ShaderFamilyData kVSParShaderFamily;

// Shortens or changes a list of pair indices; returns the new count. The
// arguments are the caller's eight mask and value words.
using ShaderPairFilter = int (*)(uint8_t* ids, int count, const uint32_t* args);

struct ShaderPackDesc {
  ShaderPairFilter filter;  // may be null
  uint32_t name_hash;
  const void* blob;
  size_t blob_size;
  uint16_t tag;  // 0xffff for none
  uint8_t key_field_count;
  uint8_t request_count;
  const KeyField* key_fields;
  const uint32_t* requested_ids;
};

struct ShaderPackRecord;
struct ShaderObject;

struct ShaderPair {
  ShaderPackRecord* pack;
  GpuPixelShader pixel_shader;
  uint16_t tag;
  GpuVertexShader vertex_shader;
  ShaderPair* next_vs_user;  // next pair using the same vertex shader
  ShaderPair* next_ps_user;
  uint32_t cost;  // pixel-shader size << 16 | vertex-shader size, each at most 0xffff
  ShaderObject* vs_object;
  ShaderObject* ps_object;
};

struct ShaderPackRecord {
  ShaderPairFilter filter;
  uint8_t pair_count;
  uint8_t slot;
  uint8_t key_field_count;
  const KeyField* key_fields;
  ShaderPair* pairs;  // one per requested permutation, in request order
};

// A compiled shader of a pack; made again with every new device.
struct ShaderObject {
  DeviceResource resource;
  const uint8_t* code;
  uint32_t code_size;
  uint8_t stage;  // 0 vertex, 1 pixel
  uint32_t handle;  // the device's shader
  ShaderPair* users;
  ShaderObject* next_free;
};

struct RegisteredPack {
  uint32_t name_hash;
  uint8_t slot;
};

// The pools of shader objects (device start-up).
void gfx_create_shader_pools();
// Forgets the pools (device shutdown), as before start-up.
void gfx_drop_shader_pools();
// Empties the 32 slots and the registered list (renderer start-up).
void gfx_clear_shader_pack_slots();
// Registers a pack; returns its position in the registered list, or -1 when
// the pack is damaged, a requested id is missing, the slot is out of range,
// or the registered list or the shader pools are full.
int gfx_register_shader_pack(uint32_t slot, const ShaderPackDesc& desc);
// The description of a family built into the program: its blob, fields and
// every pair it lists, with this tag (0xffff for none) and filter.
ShaderPackDesc gfx_family_pack_desc(const ShaderFamilyData& family, uint16_t tag, ShaderPairFilter filter);
ShaderPackRecord* gfx_shader_pack(uint32_t slot);
uint32_t gfx_registered_pack_count();
// Orders the registered list by name hash, so that it can be searched by key
// (the global load's last step). Positions returned before change.
void gfx_sort_registered_packs();
const RegisteredPack* gfx_registered_pack(uint32_t position);
// Index of a pair in its pack record.
int gfx_pair_index(const ShaderPair* pair);
