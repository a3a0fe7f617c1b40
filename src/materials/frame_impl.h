// The body of the permutation draw routines: one template over the slot's
// key and the uniform-colour modes it handles; each step is compiled in
// only where the key selects it. Included by the files that instantiate
// routines, and nowhere else.
#pragma once
#include "materials/emit.h"
#include "materials/frame.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/light_steps.h"
#include "materials/steps.h"
#include "materials/submit.h"
#include "render/frame/params.h"
#include "render/lighting/point_lights.h"
#include "render/lighting/shadow_maps.h"

template <uint64_t Key, uint8_t UniformModes>
int mat_draw_permutation(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count) {
  using namespace matkey;
  constexpr bool kHasColourMap = Key & kColourMap;
  constexpr bool kUniform = (Key & kColourSourceMask) == kUniformColour;
  constexpr bool kFogKey = Key & kFog;
  constexpr bool kSun = (Key & kLightingMask) == kSunLight;
  constexpr bool kLightColour = (Key & kLightingMask) == kLightColourMap;
  constexpr bool kRim = Key & kRimLight;
  constexpr bool kRamp = Key & kSunRamp;
  constexpr bool kNormalMapKey = Key & kNormalMap;
  constexpr uint32_t kLights = uint32_t(Key >> kPointLightShift & 7);
  constexpr uint64_t kReflect = Key >> kReflectionShift & 3;
  constexpr bool kSpecularMapKey = Key & kSpecularMap;
  constexpr bool kAmbient = Key & kAmbientMap;
  constexpr bool kShadow = Key & (1u << kShadowShift);
  constexpr bool kEmissiveAlpha = Key & kKeepAlpha;
  constexpr uint32_t kGround = uint32_t(Key >> kGroundShift & 3);
  constexpr bool kSkinned = Key & kVertexKindMask;
  // Layered reflection lights with the specular constant only beside point
  // lights.
  // With the light-colour map the highlight map alone colours the
  // highlight; without one the colour test guards PS c10.
  constexpr bool kSpecular = (kReflect == REFLECT_SPECULAR && !(kLightColour && kSpecularMapKey)) ||
                             (kReflect == REFLECT_LAYERED && kLights > 0);
  constexpr bool kColourTest = kLightColour && kSpecular;
  constexpr bool kSurfaceSteps = kSpecular || kNormalMapKey || kSpecularMapKey || kReflect >= 2 || kAmbient;
  constexpr bool kNormals = kSun || kNormalMapKey || (Key & (2u << kReflectionShift)) || kLights > 0;
  constexpr bool kViewSpace = kLights > 0;
  constexpr bool kEye = kFogKey || kNormals;
  constexpr bool kClearAlphaLike = kFogKey && !kEmissiveAlpha;
  // Uniform colour with ground fog and no fog bit outputs the fog colour
  // shift alone: no ground light.
  constexpr bool kGroundLight = kGround != 0 && !(kUniform && !kFogKey && !kSun);
  constexpr bool kGroundFog = kGround == 2;
  constexpr bool kMaterialSteps = kHasColourMap || kSurfaceSteps;
  MatRun run;
  if (!mat_begin_run(&run, cls, slot)) return 0;
  // Run level, in order: sun (the rim-light kind's colour rows with its
  // ramp) or the light-colour map, shadow map, rim light, view fog.
  if constexpr (kSun)
    mat_send_sun(run, kViewSpace ? MAT_SUN_VIEW : kNormalMapKey ? MAT_SUN_WORLD_VS : MAT_SUN_WORLD_PS,
                 kRamp ? kMatRimColourRow : kMatLitColourRow);
  if constexpr (kRamp) mat_bind_sun_colour_ramp();
  if constexpr (kLightColour) mat_bind_light_colour_map();
  if constexpr (kShadow) mat_bind_shadow_map(&run, gfx_current_shadow_entry());
  if constexpr (kRim) mat_send_rim_light();
  if constexpr (kFogKey) {
    const auto* first = reinterpret_cast<const MeshDrawRecord*>(items[0].record());
    mat_send_view_fog(&run, !first || (first->permutation_key & kFog), kEmissiveAlpha ? 0.0f : 1.0f);
  }
  const PointLightFrame* lights = kLights ? g_gfx_published_point_lights : nullptr;
  int drawn = 0;
  for (uint32_t i = 0; i < count; i++) {
    const auto* r = reinterpret_cast<const MeshDrawRecord*>(items[i].record());
    if (!r || !r->base.mesh) continue;
    const MeshDrawData* before = run.last_mesh;
    if (!mat_bind_mesh_part(&run, *r->base.mesh)) continue;
    if constexpr (kSkinned) {
      if (!mat_send_palette(&run, *r)) continue;
      if (run.last_mesh != before) mat_send_mesh_decode(*r->base.mesh);
    }
    const uint64_t word = drawword::of_item(items[i]);
    if constexpr (kMaterialSteps) {
      if (r->material != run.last_material) {
        run.last_material = r->material;
        if constexpr (kHasColourMap) mat_bind_colour_map(r->material);
        if constexpr (kSurfaceSteps) {
          if (r->material) {
            // The lit, rim-light and fabric instances begin with their surface.
            const auto& surface = *static_cast<const MatSurface*>(r->material);
            bool send_highlight = false;
            if constexpr (kColourTest) send_highlight = mat_test_highlight_colour(&run, surface);
            else if constexpr (kSpecular) send_highlight = mat_test_specular(&run, surface);
            if constexpr (kNormalMapKey) mat_bind_normal_map(surface);
            if constexpr (kSpecularMapKey) mat_bind_specular_map(surface);
            if (send_highlight) mat_send_specular(surface);
            if constexpr (kReflect == REFLECT_CUBE)
              mat_send_cube_reflection(&run, *static_cast<const MatLitInstance*>(r->material));
            if constexpr (kReflect == REFLECT_LAYERED)
              mat_send_layered_reflection(&run, *static_cast<const MatLitInstance*>(r->material), kSpecularMapKey);
            if constexpr (kAmbient) mat_bind_ambient_map(surface);
          }
        }
      }
    }
    mat_apply_item_state(&run, *r, kClearAlphaLike ? kStateAlphaLikeColour : 0u, kRim ? kStateAlphaLikeColour : 0u);
    const Mat34 world = kSkinned ? r->base.world : mat_send_item_transform(run, *r);
    if constexpr (kSkinned) mat_send_world_transform(run, world);
    if constexpr (kNormals) mat_send_normal_and_eye(run, world, kViewSpace);
    else if constexpr (kEye) mat_send_eye_matrix(run, world);
    if constexpr (kShadow) mat_send_shadow_matrix(run, world);
    if constexpr (kLights > 0) mat_send_point_lights(&run, lights, kLights, uint8_t(word >> drawword::kLightsShift));
    if constexpr (kGround != 0)
      mat_send_ground_volume(&run, g_gfx_published_colour_volumes, uint32_t(word >> drawword::kGroundVolumeShift) & 0xff,
                             world, kGroundLight, kGroundFog);
    if constexpr (kFogKey)
      mat_send_fog_volume(&run, g_gfx_published_priority_volumes, r->permutation_key & kFog,
                          uint32_t(word >> drawword::kFogVolumeShift) & 0xff);
    if constexpr (kUniform) mat_send_uniform_colour(&run, uint32_t(word) & drawword::kModeMask, UniformModes);
    mat_draw_item(run, *r->base.mesh);
    drawn++;
  }
  mat_end_run(run);
  return drawn;
}
