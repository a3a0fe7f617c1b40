// What the renderer's mesh material modules (lit mesh, building, ProShade)
// share when they turn parts and instances into draw records: the geometry
// of a part's key, the record's bounds, the layer of a material's layer
// byte and the linking of a batch. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "data/database/asset_key.h"
#include "render/draw/records.h"

struct AssetDatabase;
struct DrawClassRecord;
struct InstancePartArguments;
struct MeshDrawData;
struct MeshLayerRecord;
struct ModelMaterial;

// A material instance as the asset loader keeps it: its layer byte, 127,
// its number within the type (from 1) and the type's word.
struct MaterialInstance {
  uint8_t layer;
  uint8_t value;
  uint16_t number;
  uint32_t word;
};

// What a material type's instance creator receives for one material
// instance row: the instance to fill, the instance row, the material asset
// it names (its row, type and data) and the database.
struct MaterialInstanceArguments {
  MaterialInstance* instance;
  AssetRowHandle instance_row;
  AssetRowHandle asset_row;
  uint16_t asset_type;
  const uint8_t* asset_data;
  uint32_t asset_size;
  const AssetDatabase* db;
};

// What a material type's key builder receives for one bound part: the
// material's first word, which it may change, the material's word, its
// bound instance (null when its instance row made none), the part's mesh
// (null while its row has not passed its checks), the material's layer
// byte and whether the part is skinned. It returns the key, which the
// binding stores in the part.
struct MaterialKeyArguments {
  uint32_t* material_word0;
  uint32_t material_word;
  const MaterialInstance* instance;
  const MeshDrawData* mesh;
  uint8_t layer;
  bool skinned;
};

// What a material type's warm-up receives: the material's word and the two
// vertex formats of a part's mesh (drawn and depth pass), whose
// declarations it makes before the first frame needs them.
struct MaterialWarmUpArguments {
  uint32_t material_word;
  uint8_t format;
  uint8_t depth_format;
  uint32_t key;  // what the key builder returned for the part
};

// The geometry record of a part's geometry key: the mesh rows' own
// (gfx_find_mesh_geometry) unless a test sets another; null (the part is not
// drawn) for a key it does not know or while a test sets none.
using MeshGeometryFn = const MeshDrawData* (*)(const uint8_t* geometry_key);
void gfx_set_mesh_geometry_resolver(MeshGeometryFn fn);
const MeshDrawData* gfx_mesh_for_geometry(const uint8_t* geometry_key);

// world = instance x part world and previous likewise; the sphere (centre
// through the world, radius times the longest world axis) and the box
// (world times the mesh's box).
void gfx_fill_record_bounds(MeshLayerRecord* record, const Mat34& instance, const Mat34& instance_previous,
                            const Mat34& part_world, const Mat34& part_previous, const MeshDrawData& mesh);
// The sphere and box alone, from the record's world as it stands.
void gfx_fill_record_volume(MeshLayerRecord* record, const MeshDrawData& mesh);
// The material, geometry record and draw layer of the part that an emitter's
// arguments name; false (nothing to emit) when the model does not open, the
// part, its material or geometry is out of range, or the part is not drawn.
bool gfx_resolve_emitted_part(const InstancePartArguments& arguments, ModelMaterial* material,
                              const MeshDrawData** mesh, uint32_t* layer);
// The draw layer of a material's layer byte: bytes below 24 name a layer,
// larger bytes n the pass-state byte n - 20. False, and the part not drawn,
// when that byte is outside the pass state or names no layer.
bool gfx_material_layer_index(uint8_t layer_byte, uint32_t* layer);
// Appends first..last (n records chained by next) to the class's list of
// the layer; last's next is set null, whatever the region held there.
void gfx_link_record_batch(DrawLayer* layer, const DrawClassRecord* cls, DrawRecord* first, DrawRecord* last,
                           uint32_t value);
// The world with the mesh's position decode folded in: axes scaled by the
// decode scale, translation moved by world x decode offset.
Mat34 gfx_fold_mesh_decode(const Mat34& world, const MeshDrawData& mesh);
