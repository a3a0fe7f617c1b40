// The draw loop the mesh materials share (building, lit mesh, ProShade and
// the mesh layer). For each item it checks the mesh, sets the pair's vertex
// declaration when the format changes, binds the pair once and the mesh's
// streams when the mesh changes, applies the record's render-state word,
// lets the module upload the record's constants, then draws; at the end it
// reverts the state word. Main thread only.
#pragma once
#include <cstdint>

struct DrawItem;
struct MeshDrawData;
struct MeshLayerRecord;
struct ShaderPair;
struct TextureRef;

// A module's part of the loop, in the order the loop calls it. Every entry
// but `record` may be null.
struct MeshDrawOps {
  // The item's mesh record, or null to skip the item; records without a
  // mesh are skipped too.
  const MeshLayerRecord* (*record)(void* context, const DrawItem& item);
  // Once, right after the loop binds the pair for the first mesh it can draw:
  // the constants and textures that hold for the whole run.
  void (*bind_run)(void* context);
  // After a new mesh's streams and indices are bound.
  void (*bind_mesh)(void* context, const MeshDrawData& mesh);
  // The render-state word the record draws with; null takes the record's
  // low word with the run's state bits.
  uint32_t (*state_word)(void* context, const MeshLayerRecord& record);
  // The record's own constants and textures, just before its draw.
  void (*bind_record)(void* context, const DrawItem& item, const MeshLayerRecord& record, const MeshDrawData& mesh);
  // After the last item, before the state word is reverted (also when
  // nothing was drawn).
  void (*end_run)(void* context);
};

struct MeshDrawRun {
  const ShaderPair* pair;
  bool pair_bound;      // the module bound the pair itself before the loop
  uint32_t state_bits;  // or-ed into the low word when ops->state_word is null
  const MeshDrawOps* ops;
  void* context;
};

// Draws the run's items; returns how many were drawn.
int gfx_draw_mesh_records(const MeshDrawRun& run, DrawItem* items, uint32_t count);

// Binds a texture and its sampler on a stage; a missing texture takes the
// default one (id 1), never a null bind.
void gfx_bind_texture_or_default(const TextureRef* ref, uint32_t stage);
