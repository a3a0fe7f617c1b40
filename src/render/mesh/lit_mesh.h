// The lit-mesh material module: meshes of asset types 165-167 lit by one of
// the sixteen lighting slots (kinds 1 and 2, optionally fogged and inside a
// fog volume) or textured with a per-slot fade (kind 3). Seven permutations
// of the mesh pack in the colour pass; the depth and shadow passes go to the
// mesh draw layer. Main thread only.
#pragma once
#include <cstdint>

#include "render/draw/items.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"

struct AssetDatabase;

struct ComponentSlot;

constexpr uint32_t kLitMeshSlots = 7;

struct alignas(16) LitMeshRecord {
  MeshLayerRecord base;  // vertex kind 0 and no palette: the mesh layer draws it as it is
  uint8_t kind;          // lighting kind 1-3
  uint8_t light_slot;    // 0-15; other values draw without light
};

struct LitMeshSlot {
  uint8_t pair;
  uint32_t key;
};
extern const LitMeshSlot kLitMeshSlotTable[kLitMeshSlots];

DrawClassRecord* gfx_init_light_draw_class(DrawClassRecord* cls);
// The mesh pack and the class (once per run, with the mesh layer).
void gfx_register_lit_mesh_class();
DrawClassRecord* gfx_lit_mesh_class();
bool gfx_lit_mesh_registered();
void gfx_reset_lit_mesh_class();
// Instance numbers start again at 1 for each lit type.
void gfx_reset_lit_mesh_numbers();
// Masks, rows and fade entries of every slot cleared.
void gfx_clear_lighting_slots();
// The material-type record of asset type 165, 166 or 167; null otherwise.
const MaterialTypeRecord* gfx_lit_mesh_type(uint16_t asset_type);

// Begin hook of the three components: with a non-zero argument the class,
// the type record of the slot's asset type and cleared lighting slots.
void gfx_lit_mesh_begin(uint16_t asset_type, uint32_t argument);

// Clears bit 18 of the material's first word; the lighting kind (low byte
// of the material word).
uint32_t gfx_lit_mesh_key(uint32_t* material_word0, uint32_t material_word);
// Declarations the kind's pairs need for the part's two formats.
void gfx_lit_mesh_warm_up(uint32_t kind, uint8_t f0, uint8_t f1);

// One instance of a lit mesh: its matrices, flag byte (its light mask: when
// not 0 it masks the passes of the instance's records), visibility bytes
// and texture id.
struct LitMeshInstance {
  Mat34 world;
  Mat34 previous_world;
  uint8_t flags;
  uint8_t vis_mode, visible;
  uint16_t texture_id;
};
// What one part gives each record.
struct LitMeshPart {
  const MeshDrawData* mesh;
  Mat34 world;
  Mat34 previous_world;
  DrawStateWords words;
  uint8_t material_flags;
  uint8_t kind;
  uint8_t order;
};
// One record per part and instance into the layer's list of this class;
// returns how many were queued (0, and the list unchanged, when the region
// is full or the class is not registered).
uint32_t gfx_submit_lit_mesh(const LitMeshPart* parts, uint32_t part_count, DrawLayer* layer, uint8_t order,
                             const LitMeshInstance* instances, uint32_t instance_count, uint8_t light_slot);

// Colour pass: the slot from the kind, the slot masks and the volumes; other
// passes: slot 0, 4 or 8 of the mesh layer.
uint32_t gfx_lit_mesh_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);
int gfx_lit_mesh_draw_routine(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);

// ---- Instances, emitters and submission -------------------------------------------

// The lighting kind (1 for type 165, 2 for 166, else 3 with the id of the
// texture found by key) and the instance's bytes: the material's layer,
// 127, the type's next number (from 1), the word (texture id << 16 | kind),
// which it returns. A material kind outside 0-4 gives layer byte 255, which
// names no layer.
uint32_t gfx_lit_mesh_create_instance(MaterialInstance* instance, uint16_t asset_type, uint32_t material_word0,
                                      uint32_t material_word1, uint32_t material_kind, uint64_t texture_key,
                                      const AssetDatabase* db);
// Rigid parts of posed instances (InstancePartArguments; instances whose
// word shares a bit with the mask are skipped) and runs of parts
// (PartRunArguments): one record per part and instance into the layer of
// the part's layer byte. Kind, lighting slot and texture id come from the
// material word (bytes 0 and 1, high half). Parts whose layer names no
// layer or whose geometry is unknown are not drawn. Return the records
// queued.
int gfx_lit_mesh_emit_parts(const MaterialTypeRecord* type, void* context, void* arguments);
int gfx_lit_mesh_submit_run(const MaterialTypeRecord* type, void* context, void* arguments);

// What game code hands gfx_submit_mesh: one lighting slot per lighting kind
// (1-3), the render layer gfx_submit_model_identity gives every part, and
// the arguments the part runs pass on.
struct LitSubmitArguments {
  uint8_t light_slots[3];
  uint8_t layer;
  void* context;
  uint32_t a, b;
};
// The parts of one level with an identity instance, built in the arena;
// parts of types 165-167 take the slot of their kind as their lighting
// slot. Nothing is submitted for a level without parts. Returns what the
// last part run returned.
int gfx_submit_mesh(const uint8_t* model, uint32_t level, const LitSubmitArguments* args);
// The same for level 0, with every part's render layer from the arguments
// and its first material value 248.
int gfx_submit_model_identity(const uint8_t* model, const LitSubmitArguments* args);
