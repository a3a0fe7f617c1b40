// The mesh layer's draw loop and the members of its nine slots.
#include <cstring>

#include "core/mat44.h"
#include "render/device/lifecycle.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/mesh/layer.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"

Vec4 g_gfx_shadow_depth_params = {};

namespace {

struct MeshLayerMember {
  bool skinned;        // world matrix as it is, decode and bones in the shader
  bool inv_far;        // c224
  bool shadow_params;  // pixel c0 and the cull field from the flags
  bool mask;           // previous transform in c7-c10, only bit 18 cleared, colour left alone
};

MeshLayerMember mld_member(uint32_t slot) {
  if (slot == 8) return {false, false, false, true};
  if (slot >= 4) return {slot > 4, false, true, false};
  return {slot > 0, true, false, false};
}

// The world with the position decode folded in: axes scaled by the decode
// scale, translation moved by world x decode offset.
Mat34 mld_fold_decode(const Mat34& w, const MeshDrawData& m) {
  Mat34 out;
  const float s[3] = {m.decode_scale.x, m.decode_scale.y, m.decode_scale.z};
  const Vec4& o = m.decode_offset;
  for (int r = 0; r < 3; r++) {
    const Vec4& row = w.r[r];
    out.r[r] = Vec4{row.x * s[0], row.y * s[1], row.z * s[2], row.x * o.x + row.y * o.y + row.z * o.z + row.w};
  }
  return out;
}

uint32_t mld_low_word(const MeshLayerMember& m, uint32_t lo, uint16_t material_flags) {
  if (m.mask) return lo & ~uint32_t(GFX_RSW_STENCIL_TAG);
  lo = (lo & ~uint32_t(GFX_RSW_BLEND_FIELDS | GFX_RSW_ALPHA_EXEMPT | GFX_RSW_ALPHA_TEST | GFX_RSW_STENCIL_TAG)) | 0x10;
  if (m.shadow_params) {
    const uint32_t cull = !(material_flags & 2) ? 2 : !(material_flags & 1) ? 3 : 0;
    lo = (lo & ~uint32_t(GFX_RSW_CULL)) | cull << 19;
  }
  return lo;
}

}  // namespace

bool gfx_mesh_select_format(const MeshDrawData& mesh, const ShaderPair* pair, int* last_format) {
  const uint32_t stride = gfx_vertex_format_stride(mesh.vertex_format);
  if (!stride || !mesh.streams || !mesh.streams->count || !mesh.streams->streams[0].buffer) return false;
  if (mesh.flags & 1 && (!mesh.index_buffer || !mesh.index_buffer->indices)) return false;
  if (int(mesh.vertex_format) != *last_format) {
    GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, mesh.vertex_format);
    if (!decl || !*decl) return false;
    gfx_set_vertex_decl(*decl);
    *last_format = mesh.vertex_format;
  }
  return true;
}

uint32_t gfx_mesh_bind_streams(const MeshDrawData& mesh) {
  gfx_bind_vertex_streams(mesh.streams);
  const VertexStream& s0 = mesh.streams->streams[0];
  const uint32_t stride = s0.stride ? s0.stride : gfx_vertex_format_stride(mesh.vertex_format);
  if (mesh.flags & 1) gpu_set_indices(gfx_dev(), mesh.index_buffer->indices);
  return s0.buffer->size / stride;
}

int gfx_mesh_layer_draw_routine(DrawClassRecord*, uint32_t slot, DrawItem* items, uint32_t count) {
  GpuDevice* dev = gfx_dev();
  const ShaderPackRecord* pack = gfx_shader_pack(kMeshPackSlot);
  const ViewRecord* view = gfx_current_view();
  if (!dev || !pack || !view || slot >= kMeshLayerSlots) return 0;
  const uint32_t pair_index = kMeshLayerSlotTable[slot].pair;
  if (pair_index >= pack->pair_count) return 0;
  const ShaderPair* pair = &pack->pairs[pair_index];
  const MeshLayerMember member = mld_member(slot);

  const bool colour_off = g_gfx_pass_state.render_mode == 0 && !member.mask;
  if (colour_off) gfx_set_color_write(0);
  if (member.inv_far) gfx_set_inv_far_dist(view->params.zfar != 0 ? 1.0f / view->params.zfar : 0.0f);

  const MeshDrawData* last_mesh = nullptr;
  int last_format = -1;
  const BonePalette* last_palette = nullptr;
  bool shaders_set = false, state_set = false;
  uint16_t last_flags = 0;
  DrawStateWords last_words = {};
  uint32_t applied = 0, vertex_count = 0;
  int drawn = 0;
  for (uint32_t i = 0; i < count; i++) {
    const auto* r = reinterpret_cast<const MeshLayerRecord*>(items[i].record());
    if (!r || !r->mesh) continue;
    const MeshDrawData& mesh = *r->mesh;
    const BonePalette* palette = member.skinned ? r->palette : nullptr;
    if (palette && (palette->bone_count < 0 || palette->bone_count > kMaxPaletteBones || !palette->rows)) continue;
    if (&mesh != last_mesh) {
      if (!gfx_mesh_select_format(mesh, pair, &last_format)) continue;
      if (!shaders_set) {
        gfx_bind_shader_pair(pair);
        if (member.shadow_params) gpu_set_ps_constants(dev, 0, &g_gfx_shadow_depth_params.x, 1);
        shaders_set = true;
      }
      vertex_count = gfx_mesh_bind_streams(mesh);
      if (member.skinned) gpu_set_vs_constants(dev, 22, &mesh.decode_scale.x, 2);
      last_mesh = &mesh;
    }
    if (!state_set || r->material_flags != last_flags || r->words.lo != last_words.lo ||
        r->words.hi != last_words.hi) {
      const uint32_t word = mld_low_word(member, r->words.lo, r->material_flags);
      if (!state_set) {
        gfx_apply_state_word(RenderStateWord{word});
      } else if ((word ^ applied) & 0x1ffff0) {
        gfx_apply_state_mask(RenderStateWord{word}, word ^ applied);
      }
      applied = word;
      state_set = true;
      last_flags = r->material_flags;
      last_words = r->words;
    }
    if (palette && palette != last_palette) {
      if (palette->bone_count) gpu_set_vs_constants(dev, 32, &palette->rows[0].x, 3 * uint32_t(palette->bone_count));
      last_palette = palette;
    }
    Mat44 wvp;
    const Mat34 world = member.skinned ? r->world : mld_fold_decode(r->world, mesh);
    mat44_mul_mat34(view->view_projection, world, &wvp);
    gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
    if (member.mask) {
      Mat44 previous;
      mat44_mul_mat34(view->ref_view_projection, mld_fold_decode(r->previous_world, mesh), &previous);
      gpu_set_vs_constants(dev, 7, &previous.r[0].x, 4);
    }
    const GpuPrimitive type = GpuPrimitive(mesh.primitive_type);
    if (mesh.flags & 1) gpu_draw_indexed(dev, type, 0, 0, vertex_count, 0, mesh.primitive_count);
    else gpu_draw(dev, type, 0, mesh.primitive_count);
    drawn++;
  }
  if (colour_off) gfx_set_color_write(gfx_current_state_context()->color_write);
  if (state_set) gfx_revert_state_word(RenderStateWord{applied});
  return drawn;
}
