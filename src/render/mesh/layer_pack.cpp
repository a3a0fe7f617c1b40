// The mesh materials' pack (QuenUber), built into the program from
// content/shaders/quenuber, as the source the mesh layer registers.
#include "render/mesh/layer.h"
#include "render/shaders/families.h"

int gfx_mesh_pack_filter(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_keys(ids, count, kQuenUberShaderFamily.keys, kQuenUberShaderFamily.pair_count, args);
}

const MeshPackSource* gfx_builtin_mesh_pack() {
  static const MeshPackSource source = {kQuenUberShaderFamily.blob, kQuenUberShaderFamily.blob_size,
                                        kQuenUberShaderFamily.ids, gfx_mesh_pack_filter};
  return kQuenUberShaderFamily.pair_count == kMeshPackIds ? &source : nullptr;
}

int32_t gfx_mesh_pack_pair(uint32_t key_low, uint32_t key_high) {
  const ShaderFamilyData& f = kQuenUberShaderFamily;
  for (uint32_t i = 0; i < f.pair_count; i++)
    if (f.keys[i][0] == key_low && f.keys[i][1] == key_high) return int32_t(i);
  return -1;
}
