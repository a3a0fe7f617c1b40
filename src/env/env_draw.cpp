/*
 * Describes and registers the shader pack that buildings draw with, and mixes two rows of a 3x4
 * matrix for turning frames. The blob must be set before registering, which then builds the
 * descriptor from the fixed tables here and the stored pointer. Only the pointer and size are
 * kept, so the blob's memory must stay valid until then.
 */
#include "env/env_draw.h"

#include "render/shader_families.h"

namespace {

// {name hash, position, bits} of the pack's five key fields.
const KeyField kBuildingKeyFields[kBuildingPackKeyFields] = {
    {0xF69704AAu, 0, 2, {0, 0}}, {0xE9E73A32u, 2, 4, {0, 0}}, {0x100E5907u, 6, 1, {0, 0}},
    {0x45674931u, 7, 2, {0, 0}}, {0x844574B7u, 9, 2, {0, 0}},
};
const uint32_t kBuildingPairIds[kBuildingPackPairs] = {0xC82ABE4Au, 0xC82ADD0Bu, 0x0CF40BC8u, 0x0CF40BC9u};
const uint32_t kBuildingPairFlags[kBuildingPackPairs] = {0x100, 0x2C0, 0x240, 0x440};

const void* g_building_blob = nullptr;
size_t g_building_blob_size = 0;

}  // namespace

int env_building_pack_filter(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_flags(ids, count, kBuildingPairFlags, kBuildingPackPairs, args);
}

ShaderPackDesc env_building_pack_desc(const void* blob, size_t blob_size) {
  ShaderPackDesc d{};
  d.filter = env_building_pack_filter;
  d.name_hash = kBuildingFamilyHash;
  d.blob = blob;
  d.blob_size = blob_size;
  d.tag = 0xFFFF;
  d.key_field_count = kBuildingPackKeyFields;
  d.request_count = kBuildingPackPairs;
  d.key_fields = kBuildingKeyFields;
  d.requested_ids = kBuildingPairIds;
  return d;
}

void env_set_building_pack_blob(const void* blob, size_t blob_size) {
  g_building_blob = blob;
  // A null blob forces the size to 0, so no size is left without data.
  g_building_blob_size = blob ? blob_size : 0;
}

uint32_t env_register_building_shaders() {
  if (gfx_shader_pack(kBuildingPackSlot) || !g_building_blob) return 255;
  return uint32_t(gfx_register_shader_pack(kBuildingPackSlot,
                                           env_building_pack_desc(g_building_blob, g_building_blob_size))) &
         0xFF;
}

Mat34 mat34_rotate_rows_yz(const Mat34& m, const Vec4& a) {
  const Vec4& r1 = m.r[1];
  const Vec4& r2 = m.r[2];
  Mat34 out;
  out.r[0] = m.r[0];
  // Each lane of a scales its own column: 2 and 3 with a = 0.5 become -2 and 3.5. Results go to a
  // separate matrix because row 2 needs the old row 1.
  out.r[1] = Vec4{r1.x * a.x - r2.x, r1.y * a.y - r2.y, r1.z * a.z - r2.z, r1.w * a.w - r2.w};
  out.r[2] = Vec4{r1.x + r2.x * a.x, r1.y + r2.y * a.y, r1.z + r2.z * a.z, r1.w + r2.w * a.w};
  return out;
}
