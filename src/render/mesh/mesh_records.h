// The owners of the mesh rows of the asset database: vertex formats become
// renderer format ids, meshes get a running id, their vertex and index
// buffers while they are ready, and the geometry record that a model part's
// geometry key resolves to. The buffers are device resources: a device reset
// fills them again from the rows. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/record_types.h"

struct AssetDatabase;
struct MeshDrawData;

// Meshes the renderer keeps at once; rows past it stay unready.
constexpr uint32_t kMeshRecordSlots = 3072;  // as many as the index-buffer pool holds

// Types 11 (vertex formats) and 14 (meshes).
extern const RecordTypeOwner kMeshRecordOwners[2];

// The geometry record of the mesh row that an 8-byte key names, when that
// row is ready; null otherwise. The model parts' geometry resolver.
const MeshDrawData* gfx_find_mesh_geometry(const uint8_t* geometry_key);

// The mesh row's record (ready or not) and whether it is ready, by row.
const MeshDrawData* gfx_mesh_row_geometry(const AssetDatabase* db, AssetRowHandle row, bool* ready);
// The drawn and depth-pass vertex formats of the mesh row a key names,
// once the row has passed its checks (buffers or not); false otherwise.
bool gfx_mesh_formats_of_geometry(const uint8_t* geometry_key, uint8_t* format, uint8_t* depth_format);
// The geometry record of the mesh row a key names once the row has passed
// its checks (buffers or not); null otherwise.
const MeshDrawData* gfx_checked_mesh_of_geometry(const uint8_t* geometry_key);
// Meshes with buffers now.
uint32_t gfx_count_ready_meshes();
// Releases every mesh's buffers and forgets the numbering (start-up, tests).
void gfx_reset_mesh_records();
