// The mesh layer's draw routine and the members of its nine slots.
#include "core/math/mat44.h"
#include "render/device/lifecycle.h"
#include "render/draw/layer_passes.h"
#include "render/mesh/draw_loop.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/device/state_shadow.h"

Vec4 g_gfx_shadow_depth_params = {};

namespace {

struct MeshLayerMember {
  bool skinned;        // world matrix as it is, decode and bones in the shader
  bool inv_far;        // c224
  bool shadow_params;  // pixel c0 and the cull field from the flags
  bool mask;           // previous transform in c7-c10, only bit 18 cleared, colour left alone
};

// Slots 0-3 set the inverse far distance, 4-7 take the shadow parameters, and 8 is the mask. In
// each group of four the first slot is rigid and the other three are skinned: slot 4 gives skinned
// false, slot 6 gives it true.
MeshLayerMember mld_member(uint32_t slot) {
  if (slot == 8) return {false, false, false, true};
  if (slot >= 4) return {slot > 4, false, true, false};
  return {slot > 0, true, false, false};
}

uint32_t mld_low_word(const MeshLayerMember& member, uint32_t lo, uint16_t material_flags) {
  if (member.mask) return lo & ~uint32_t(GFX_RSW_STENCIL_TAG);
  lo = (lo & ~uint32_t(GFX_RSW_BLEND_FIELDS | GFX_RSW_ALPHA_EXEMPT | GFX_RSW_ALPHA_TEST | GFX_RSW_STENCIL_TAG)) | 0x10;
  if (member.shadow_params) {
    // Bit 1 of the material flags clear gives cull 2, bit 1 set with bit 0 clear gives 3, and both
    // set give 0. Flags 2 thus write 3 into the field at bit 19.
    const uint32_t cull = !(material_flags & 2) ? 2 : !(material_flags & 1) ? 3 : 0;
    lo = (lo & ~uint32_t(GFX_RSW_CULL)) | cull << 19;
  }
  return lo;
}

// State of one draw call, handed to the callbacks below as their void pointer. It lives on the
// draw routine's stack, and last_palette starts null so that the first palette met is uploaded.
struct MeshLayerRun {
  GpuDevice* dev;
  const ViewRecord* view;
  MeshLayerMember member;
  bool colour_off;
  const BonePalette* last_palette = nullptr;
};

const BonePalette* mld_palette(const MeshLayerRun& run, const MeshLayerRecord& record) {
  return run.member.skinned ? record.palette : nullptr;
}

// Skinned records whose bone count the palette registers cannot hold are skipped.
const MeshLayerRecord* mld_record(void* context, const DrawItem& item) {
  const auto& run = *static_cast<const MeshLayerRun*>(context);
  const auto* r = reinterpret_cast<const MeshLayerRecord*>(item.record());
  if (!r || !r->mesh) return nullptr;
  const BonePalette* palette = mld_palette(run, *r);
  // The rows are indexed when the bones are uploaded, so a palette without them is refused here,
  // even one with no bones.
  if (palette && (palette->bone_count < 0 || palette->bone_count > kMaxPaletteBones || !palette->rows)) return nullptr;
  return r;
}

void mld_bind_run(void* context) {
  const auto& run = *static_cast<const MeshLayerRun*>(context);
  if (run.member.shadow_params) gpu_set_ps_constants(run.dev, 0, &g_gfx_shadow_depth_params.x, 1);
}

void mld_bind_mesh(void* context, const MeshDrawData& mesh) {
  const auto& run = *static_cast<const MeshLayerRun*>(context);
  // Two registers are read from decode_scale on, so c23 takes the four floats that follow it in
  // MeshDrawData.
  if (run.member.skinned) gpu_set_vs_constants(run.dev, 22, &mesh.decode_scale.x, 2);
}

uint32_t mld_state_word(void* context, const MeshLayerRecord& record) {
  return mld_low_word(static_cast<const MeshLayerRun*>(context)->member, record.words.lo, record.material_flags);
}

void mld_bind_record(void* context, const DrawItem&, const MeshLayerRecord& record, const MeshDrawData& mesh) {
  auto& run = *static_cast<MeshLayerRun*>(context);
  const BonePalette* palette = mld_palette(run, record);
  // Palettes are compared by address: neighbouring records that share one upload it once, so its
  // rows must not change during the run.
  if (palette && palette != run.last_palette) {
    // Three registers per bone from c32 on: 10 bones fill c32-c61.
    if (palette->bone_count) gpu_set_vs_constants(run.dev, 32, &palette->rows[0].x, 3 * uint32_t(palette->bone_count));
    run.last_palette = palette;
  }
  Mat44 wvp;
  // Rigid meshes have the vertex decode folded into the matrix; skinned ones leave it to c22-c23,
  // and folding it here too would apply it twice.
  const Mat34 world = run.member.skinned ? record.world : gfx_fold_mesh_decode(record.world, mesh);
  mat44_mul_mat34(run.view->view_projection, world, &wvp);
  gpu_set_vs_constants(run.dev, 0, &wvp.r[0].x, 4);
  // The previous transform goes through the same decode as the current one, so both start from the
  // same packed vertices.
  if (run.member.mask) {
    Mat44 previous;
    mat44_mul_mat34(run.view->ref_view_projection, gfx_fold_mesh_decode(record.previous_world, mesh), &previous);
    gpu_set_vs_constants(run.dev, 7, &previous.r[0].x, 4);
  }
}

void mld_end_run(void* context) {
  if (static_cast<const MeshLayerRun*>(context)->colour_off) gfx_set_color_write(gfx_current_state_context()->color_write);
}

}  // namespace

int gfx_mesh_layer_draw_routine(DrawClassRecord*, uint32_t slot, DrawItem* items, uint32_t count) {
  GpuDevice* dev = gfx_dev();
  const ShaderPackRecord* pack = gfx_shader_pack(kMeshPackSlot);
  const ViewRecord* view = gfx_current_view();
  if (!dev || !pack || !view || slot >= kMeshLayerSlots) return 0;
  const uint32_t pair_index = kMeshLayerSlotTable[slot].pair;
  // This check comes before any device state is changed, so a pack without the pair leaves nothing
  // to restore.
  if (pair_index >= pack->pair_count) return 0;
  MeshLayerRun run;
  run.dev = dev;
  run.view = view;
  run.member = mld_member(slot);
  // Colour writes go off in render mode 0 except for the mask, and mld_end_run puts back the mask
  // held by the state context.
  run.colour_off = g_gfx_pass_state.render_mode == 0 && !run.member.mask;
  if (run.colour_off) gfx_set_color_write(0);
  // A far distance of 0 gives 0 instead of a division by zero.
  if (run.member.inv_far) gfx_set_inv_far_dist(view->params.zfar != 0 ? 1.0f / view->params.zfar : 0.0f);
  static const MeshDrawOps kOps = {mld_record, mld_bind_run, mld_bind_mesh, mld_state_word, mld_bind_record,
                                   mld_end_run};
  return gfx_draw_mesh_records({&pack->pairs[pair_index], false, 0, &kOps, &run}, items, count);
}
