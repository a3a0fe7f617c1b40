// The body of the permutation draw routines: one template over the slot's
// key and the uniform-colour modes it handles; each step is compiled in
// only where the key selects it. Included by the files that instantiate
// routines, and nowhere else.
#pragma once
#include "materials/mat_emit.h"
#include "materials/mat_frame.h"
#include "materials/mat_keys.h"
#include "materials/mat_submit.h"

template <uint64_t Key, uint8_t UniformModes>
int mat_draw_permutation(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count) {
  constexpr bool kColourMap = Key & matkey::kColourMap;
  constexpr bool kUniform = (Key & matkey::kColourSourceMask) == matkey::kUniformColour;
  constexpr bool kFog = Key & matkey::kFog;
  constexpr bool kEye = kFog || (Key & matkey::kSunLight);
  constexpr bool kClearAlphaLike = kFog && !(Key & matkey::kKeepAlpha);
  MatRun run;
  if (!mat_begin_run(&run, cls, slot)) return 0;
  // Run level, in order: sun, shadow map, view fog, ground volumes (the
  // feature steps other than fog join here as they are built).
  if constexpr (kFog) mat_send_view_fog(run);
  int drawn = 0;
  for (uint32_t i = 0; i < count; i++) {
    const auto* r = reinterpret_cast<const MeshDrawRecord*>(items[i].record());
    if (!r || !r->base.mesh || !mat_bind_mesh_part(&run, *r->base.mesh)) continue;
    if (r->material != run.last_material) {
      run.last_material = r->material;
      // Material steps: specular test, colour map, normal map, specular
      // map and constants, reflection, ambient map.
      if constexpr (kColourMap) mat_bind_colour_map(r->material);
    }
    mat_apply_item_state(&run, *r, kClearAlphaLike);
    const Mat34 world = mat_send_item_transform(run, *r);
    // Normal matrix and eye matrix, then the shadow-map matrix, point
    // lights, ground and fog volumes.
    if constexpr (kEye) mat_send_eye_matrix(run, world);
    if constexpr (kUniform) mat_send_uniform_colour(&run, uint32_t(drawword::of_item(items[i])) & drawword::kModeMask,
                                                    UniformModes);
    mat_draw_item(run, *r->base.mesh);
    drawn++;
  }
  mat_end_run(run);
  return drawn;
}
