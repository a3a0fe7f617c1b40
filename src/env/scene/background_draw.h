// The background scene's draw for one frame: what the visibility cell of the
// scene time lets through of the placed meshes, the placed emitters, the
// post-effect mask, the point and sphere lights, the light boxes and the
// markers. Instance records come from the bump arena and live until the end
// of the frame. Main thread only.
#pragma once
#include <cstdint>

#include "env/scene/background.h"

struct VisibilityLists;

// The main view's opaque and translucent layers that the scene models'
// routed material layers (24 and 25) go to: the parts take them when the
// scene loads, so that they draw behind the lane stage from the scene's
// camera.
constexpr uint8_t kSceneOpaqueLayer = 2, kSceneTranslucentLayer = 6;

// The point lights' fade constants: a light's colour is scaled by
// clamp(first x importance / depth + second, 0, 1). Set once by the mesh
// background's set-up.
struct ScenePointFalloff {
  float scale;
  float offset;
};
void env_set_point_light_falloff(const ScenePointFalloff& falloff);
ScenePointFalloff env_point_light_falloff();

// Light mask of an instance by its visibility byte: 0 (skipped) for 0, 255
// with bit 0 and any of bits 4-7, 239 with bit 0 alone, 243 without bit 0.
uint8_t env_scene_instance_light_mask(uint8_t visibility);
// The scene's visibility byte at an offset of its set: 255 past the set or
// without a block (everything past the bytes is visible).
uint8_t env_scene_visibility_byte(const BgScene& scene, uint32_t offset);
// Where the regions of the set start: instances, emitter bits, tile mask,
// post mask, lights (bytes_per_light each), then the sky byte and the zones.
struct SceneVisibilityLayout {
  uint32_t emitters, tiles, post_mask, lights, sky;
};
SceneVisibilityLayout env_scene_visibility_layout(const BgScene& scene);
// Offers a point light to the frame's lists: its importance is its colour's
// luminance x intensity, faded with the set-up's constants by its depth.
void env_add_point_light(VisibilityLists* lists, const Vec4& position, const Vec4& colour, float intensity,
                         uint16_t id);
// Light slot i of the scene's settings is dynamic light slot 6 + i: its
// colour the entry's, times b and the power window's dimming, its level the
// slot's music meter, turned by the entry's hue angle.
constexpr uint32_t kSceneFirstLightSlot = 6;
// Draws the scene at brightness b (0..1) with the power-window level p.
// Returns how many mesh instances were submitted.
uint32_t env_scene_draw(BgScene* scene, float brightness, float power);
