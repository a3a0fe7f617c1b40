// The mesh draw layer: the draw class through which every mesh draws its
// depth, shadow-parameter and mask passes with the fixed pairs of the mesh
// materials' pack (slot 4). Its own records are posed parts queued into a
// layer; material classes re-key their items to it in those passes.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/draw/items.h"
#include "render/draw/records.h"
#include "render/shaders/pack.h"

struct GpuBuffer;
struct MeshPart;
struct VertexBufferSet;

constexpr uint32_t kMeshPackSlot = 4;
constexpr uint32_t kMeshLayerSlots = 9;
constexpr uint32_t kMeshPackIds = 252;
constexpr uint32_t kMeshPackKeyFields = 19;
constexpr uint32_t kMeshFamilyHash = 0x2681baf3u;
constexpr int32_t kMaxPaletteBones = 64;  // c32 up to c224, where the far distance lives

// The geometry record a mesh part draws.
struct MeshDrawData {
  uint16_t primitive_count;
  uint8_t flags;  // bit 0 indexed
  uint8_t primitive_type;
  uint8_t vertex_format;
  uint16_t mesh_id;
  const VertexBufferSet* streams;
  const GpuBuffer* index_buffer;
  Vec4 decode_scale;
  Vec4 decode_offset;
  Vec4 sphere;  // local centre and radius
  Vec4 box_offset;
  Vec4 box_scale;
};

struct BonePalette {
  const Vec4* rows;  // three per bone
  int32_t bone_count;
};

// Begins as a BoundedDrawRecord (header, sphere, box), which the collector
// culls and measures it as.
struct alignas(16) MeshLayerRecord {
  DrawRecord header;
  Vec4 sphere;
  Mat34 box;
  Mat34 world;
  Mat34 previous_world;
  DrawStateWords words;
  const MeshDrawData* mesh;
  const BonePalette* palette;
  uint16_t material_flags;  // bits 0-1: cull field of the shadow-parameter slots
  uint32_t vertex_kind;     // 0 rigid, 1-3 skinned
};
static_assert(offsetof(MeshLayerRecord, sphere) == offsetof(BoundedDrawRecord, sphere) &&
                  offsetof(MeshLayerRecord, box) == offsetof(BoundedDrawRecord, box),
              "mesh records are culled as bounded records");

// Slot -> pair of the mesh pack and that pair's key.
struct MeshLayerSlot {
  uint8_t pair;
  uint32_t key;
};
extern const MeshLayerSlot kMeshLayerSlotTable[kMeshLayerSlots];
extern const KeyField kMeshPackKeyFieldTable[kMeshPackKeyFields];

// The mesh pack's contents, given by whoever embeds it: the pack blob and
// its 252 requested ids. Without one the pack is not registered.
struct MeshPackSource {
  const void* blob;
  size_t blob_size;
  const uint32_t* ids;  // kMeshPackIds
  ShaderPairFilter filter;
};
void gfx_set_mesh_pack_source(const MeshPackSource* source);
// The pack built into the program (content/shaders/quenuber) with its
// 64-bit key filter; the renderer's start-up makes it the source.
extern const ShaderFamilyData kQuenUberShaderFamily;
const MeshPackSource* gfx_builtin_mesh_pack();
int gfx_mesh_pack_filter(uint8_t* ids, int count, const uint32_t* args);
// Position of a 64-bit key among the built-in pack's pairs, or -1.
int32_t gfx_mesh_pack_pair(uint32_t key_low, uint32_t key_high);

// Registers pack slot 4 unless it already holds a pack; 255 when nothing
// was done, else what the pack registration returned.
uint32_t gfx_register_mesh_shader_pack();
DrawClassRecord* gfx_init_mesh_layer_class(DrawClassRecord* cls);
// The class, once per run (the pack first).
void gfx_register_mesh_layer();
// As gfx_register_mesh_layer, then the ProShade declarations the meshes use.
void gfx_setup_mesh_layer();
DrawClassRecord* gfx_mesh_layer_class();
bool gfx_mesh_layer_registered();
// Forgets the registration (renderer start-up, tests).
void gfx_reset_mesh_layer();

// One record per part (geometry read as its MeshDrawData), appended as one
// batch to the layer's mesh-layer list. Returns how many were queued; 0 when
// the region is full or nothing was given (the list is then unchanged).
uint32_t gfx_queue_mesh_layer_records(uint32_t count, const MeshPart* parts, const MeshDrawData* const* meshes,
                                      DrawLayer* layer, uint8_t order);

// The class's submit: slot = vertex kind + (8 outside render mode 1).
// Items naming no slot (a skinned kind in the mask pass) are dropped.
uint32_t gfx_mesh_layer_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);
// Re-key another class's items to this class, with slot base + vertex kind
// or the slot given whole; items whose slot would be past 8 are dropped.
// Both return the end of the kept items.
DrawItem* gfx_fill_mesh_layer_keys(DrawItem* items, uint32_t count, uint32_t pass_base);
DrawItem* gfx_set_mesh_layer_slot(DrawItem* items, uint32_t count, uint32_t slot);
// A material class's submit outside render mode 0: its items go to the mesh
// layer's depth (mode 1), shadow-parameter (mode 2) or mask slot (others).
// Returns the kept count.
uint32_t gfx_submit_to_mesh_layer(DrawItem* items, uint32_t count, uint8_t render_mode);

// The draw layer of a material (kind 0-4) and its high word (second word
// >> 4); false, not drawn, for other kinds.
bool gfx_pass_for_material(uint32_t word0, uint32_t word1, uint32_t kind, uint32_t* layer, uint32_t* high);

// The shadow pass's depth parameters, pixel register 0 of the
// shadow-parameter slots (set by the shadow pass): the stored value is the
// fragment's depth times x plus y (1 and the depth bias).
extern Vec4 g_gfx_shadow_depth_params;

// The nine routines share one loop (slot 0 depth, 1-3 skinned depth, 4 and
// 5-7 with the shadow parameters and the record's cull mode, 8 the mask
// pass with the previous transform). Items whose mesh, vertex format or bone
// count (0-64) cannot be drawn are skipped. Returns the items drawn.
int gfx_mesh_layer_draw_routine(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
