// The building material's parameter block and the choices its draw class
// makes per item: the level-of-detail ladder by distance within the fog
// range and the near fade of the backdrop layers. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/draw/items.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"

struct AssetDatabase;
struct ComponentSlot;
struct InstancePartArguments;
struct MeshPart;
struct PartRunArguments;
struct ShaderFamilyData;
struct TextureRef;

constexpr uint32_t kBuildingShadePackSlot = 6;
constexpr uint32_t kBuildingSlots = 4;
constexpr uint32_t kBuildingShadePairs = 4;
constexpr uint32_t kBuildingInstanceCapacity = 1024;
// The building family built into the program (content/shaders/buildingshade);
// the level scenes register it.
extern const ShaderFamilyData kBuildingShadeShaderFamily;

// Overlapping entries are kept as float runs: A = ab[0..3], B = ab[1..4];
// F = fg[0..3], G = fg[1..4].
struct BuildingParams {
  float ab[5];
  Vec4 sun_direction;
  Vec4 m;
  Vec4 d;
  Vec4 e;
  float fg[5];
  Vec4 h;
  Vec4 i;
  float band[3];  // p0, p1, p2
  const TextureRef* backdrop_a;
  const TextureRef* backdrop_b;
  Vec4 backdrop_floats;  // c, d - c, e, f - e
  Vec4 colour1, colour2, combined;
};
extern BuildingParams g_gfx_building_params;

// Writes the backdrop fields (the environment's backdrop blend); installed
// by the game, else the defaults take layer A alone.
using BackdropBlendFn = void (*)(BuildingParams* params, const Vec4& colour_a, const TextureRef* texture_b,
                                 const Vec4& colour_b, const Vec4& tint_a, const TextureRef* texture_a,
                                 const Vec4& tint_b, float amount, float coefficient, float distance, float epsilon, float factor);
void gfx_set_backdrop_blend(BackdropBlendFn fn);

// H = a, I = b (xyz), G's last two floats -1/(far - near), far/(far - near);
// with near = far the two fade floats keep their values.
void gfx_building_set_fade(const Vec4& first, const Vec4& second, float znear, float zfar);
void gfx_building_defaults();

// Distance of a record from the camera: the larger of the distance to its
// sphere and to the nearest point of its box.
float gfx_building_distance(const Vec4& camera, const Vec4& sphere, const Mat34& box);
// Slot of the ladder: 0 beyond the fog end, 1 beyond the band edge, else 3
// with a second backdrop texture and 2 without.
uint32_t gfx_building_slot(float distance, float fog_start, float fog_end, const BuildingParams& params);
// V of the near fade in [0, 1]; 1 everywhere when the band is narrower than
// 2^-10.
float gfx_building_near_fade(float distance, float fog_start, float fog_end, const BuildingParams& params);

// ---- The draw class -------------------------------------------------------------

// What one instance of a building material draws with: its texture (null:
// the default texture) and colour.
struct BuildingInstanceData {
  const TextureRef* texture;
  Vec4 colour;
};

// A building draw record: the mesh layer's layout (so the depth passes draw
// it as it is), the instance word and data, and the vector of vertex
// register 24: a glowing part's (random value, intensity, 0, 0), from which
// the vertex stage makes the lamp light it adds; 0 (no glow) from the
// emitters.
struct alignas(16) BuildingRecord {
  MeshLayerRecord base;
  uint32_t word;
  const BuildingInstanceData* data;
  Vec4 glow;
};

// Registers the BuildingShade pack (slot 6); installed by the level scenes.
using BuildingPackFn = uint32_t (*)();
void gfx_set_building_pack_registration(BuildingPackFn fn);

// Begin hook: with a non-zero argument the pack, the mesh layer, the
// defaults, the class and the type-158 record.
void gfx_building_begin(ComponentSlot* slot, uint32_t argument);
void gfx_building_register();
DrawClassRecord* gfx_building_class();
const MaterialTypeRecord* gfx_building_type();
// Forgets the registration and the instances (renderer start-up, tests).
void gfx_reset_building_module();

// Clears bit 18 of the material's first word; 64.
uint32_t gfx_building_key(uint32_t* material_word0);
// Declarations of mesh-pack pairs 0 and 226 with f1 and of the four
// building pairs with f0.
void gfx_building_warm_up(uint8_t f0, uint8_t f1);
// The instance's data (texture by key, colour from the packed word's bytes
// 0-3 over 255) and its bytes: layer 3, 127, the next number, the number as
// its word. Returns the number; 0 when the arena or the table is full.
uint32_t gfx_building_create_instance(MaterialInstance* instance, uint32_t colour_word, uint64_t texture_key,
                                      const AssetDatabase* db);
// The data of an instance number; null for a number that names none.
const BuildingInstanceData* gfx_building_instance(uint32_t number);

// Rigid parts of posed instances (the mask skips instances) and runs of
// parts: one record per part and instance, into the layer of the
// material's layer byte; parts whose layer names no layer, or whose
// geometry is unknown, are not drawn. Return the records queued.
int gfx_building_emit_parts(const MaterialTypeRecord* type, void* context, void* arguments);
int gfx_building_submit_run(const MaterialTypeRecord* type, void* context, void* arguments);

// One glowing part of a placed instance: the part (built in the model's own
// frame) at the instance's world now and a frame before, its record
// carrying the part's random value in [0, 1) and its glow's intensity.
// Returns the records queued (0 or 1): none without a layer, geometry or
// record room.
int gfx_building_emit_glow(const MeshPart& part, const Mat34& world, const Mat34& previous, float random,
                           float intensity);

// Colour pass: the ladder slot by distance; depth passes: slot 0, 4 or 8 of
// the mesh layer.
uint32_t gfx_building_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);
// The four routines' shared loop (slot 0 far, 1 textured, 2 near, 3 near
// with the second backdrop layer).
int gfx_building_draw_routine(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
