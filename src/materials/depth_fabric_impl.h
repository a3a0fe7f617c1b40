// The two permutation frames that are not the lit frame: the pre-pass's
// normal-depth-velocity routines (overwrite the two targets with the
// view-space normal, the power code, the motion and the linear depth) and
// the fabric kind's (per-material light, no highlight). Included by the
// file that instantiates routines, and nowhere else.
#pragma once
#include "materials/emit.h"
#include "materials/frame.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/light_steps.h"
#include "materials/steps.h"
#include "materials/submit.h"
#include "render/device/state_shadow.h"
#include "render/frame/params.h"

// The pre-pass overwrites: blend one/zero/add, no separate alpha, no alpha
// test; depth and culling as the material sets them.
constexpr uint32_t kMatDepthNormalClearBits = 0xfff0u;
constexpr uint32_t kMatDepthNormalSetBits = 1u << 4;

template <bool NormalMap>
int mat_draw_depth_normal(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count) {
  MatRun run;
  if (!mat_begin_run(&run, cls, slot)) return 0;
  gfx_set_inv_far_dist(g_gfx_pass_state.inv_far_distance);
  int drawn = 0;
  for (uint32_t i = 0; i < count; i++) {
    const auto* r = reinterpret_cast<const MeshDrawRecord*>(items[i].record());
    if (!r || !r->base.mesh) continue;
    if (!mat_bind_mesh_part(&run, *r->base.mesh)) continue;
    if (r->material != run.last_material) {
      run.last_material = r->material;
      if constexpr (NormalMap)
        if (r->material) mat_bind_normal_map(*static_cast<const MatSurface*>(r->material));
    }
    mat_apply_item_state(&run, *r, kMatDepthNormalClearBits, kMatDepthNormalSetBits);
    const Mat34 world = mat_send_item_transform(run, *r);
    mat_send_depth_normal(run, *r, world);
    mat_draw_item(run, *r->base.mesh);
    drawn++;
  }
  mat_end_run(run);
  return drawn;
}

template <bool Skinned, bool Fog>
int mat_draw_fabric(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count) {
  using namespace matkey;
  MatRun run;
  if (!mat_begin_run(&run, cls, slot)) return 0;
  mat_send_sun_direction(run, MAT_SUN_WORLD_PS);
  if constexpr (Fog) {
    const auto* first = reinterpret_cast<const MeshDrawRecord*>(items[0].record());
    mat_send_view_fog(&run, !first || (first->permutation_key & kFog), 1.0f);
  }
  int drawn = 0;
  for (uint32_t i = 0; i < count; i++) {
    const auto* r = reinterpret_cast<const MeshDrawRecord*>(items[i].record());
    if (!r || !r->base.mesh) continue;
    const MeshDrawData* before = run.last_mesh;
    if (!mat_bind_mesh_part(&run, *r->base.mesh)) continue;
    if constexpr (Skinned)
      if (run.last_mesh != before) mat_send_mesh_decode(*r->base.mesh);
    if (r->material != run.last_material) {
      run.last_material = r->material;
      if (r->material) mat_send_fabric_light(&run, *static_cast<const MatFabricInstance*>(r->material));
    }
    mat_apply_item_state(&run, *r, Fog ? kStateAlphaLikeColour : 0u, 0u);
    if constexpr (Skinned)
      if (!mat_send_palette(&run, *r)) continue;
    const Mat34 world = Skinned ? r->base.world : mat_send_item_transform(run, *r);
    if constexpr (Skinned) mat_send_world_transform(run, world);
    mat_send_normal_and_eye(run, world, false);
    if constexpr (Fog)
      mat_send_fog_volume(&run, g_gfx_published_priority_volumes, r->permutation_key & kFog,
                          uint32_t(drawword::of_item(items[i]) >> drawword::kFogVolumeShift) & 0xff);
    mat_draw_item(run, *r->base.mesh);
    drawn++;
  }
  mat_end_run(run);
  return drawn;
}
