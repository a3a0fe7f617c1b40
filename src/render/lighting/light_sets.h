// The scene's lighting state that the passes select and the material draw
// routines read: four lighting sets (far view, near view, main passes), the
// lighting set byte, and the pool of light nodes. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

// The fog of a view: kind 0 none, 3 linear from near to far.
struct ViewFog {
  uint16_t kind;
  Vec4 colour;
  float znear;
  float zfar;
};
enum : uint16_t { GFX_FOG_NONE = 0, GFX_FOG_LINEAR = 3 };

struct ViewLighting {
  float scale_a;
  float scale_b;
  float fog_terms[2];
  ViewFog fog;
  Vec4 ambient[3];
  Mat34 light_matrix;  // its third axis is the directional light's direction
  Vec4 light_colour[2];
};

constexpr uint32_t kLightingSets = 4;
constexpr uint32_t kLightNodes = 255;
constexpr int8_t kNoLightingSet = -1;  // 255 as a byte

// A node of the light pool: 80 bytes of which the link leads.
struct LightNode {
  LightNode* next;
  LightNode* prev;
  uint8_t data[64];
};

struct SceneState {
  LightNode nodes[kLightNodes];
  LightNode* free_nodes;
  LightNode active;  // sentinel of the circular list of active nodes
  int8_t lighting_set;  // the set the draw routines read; -1 none
  ViewLighting sets[kLightingSets];
};

extern SceneState g_gfx_scene;

struct TextureRef;
// The rim-light kind's parameters: rim colour and falloff, how much the
// sunlit side keeps, the rim's alpha and the sun colour ramp. Written by the
// rim-light kind's registration and the scene-lighting reload; read by the
// rim-light routines at every run start.
struct RimLightParams {
  float rim_colour[3];
  float rim_exponent;
  float rim_sunlit_weight;
  float rim_alpha_scale;
  const TextureRef* sun_colour_ramp;
};
extern RimLightParams g_rim_light_params;
// The fixed texture of the sun colour ramp.
constexpr uint32_t kSunColourRampTextureId = 222;
// Writes the whole block (main thread, between frames).
void gfx_set_rim_light_params(const RimLightParams& params);
SceneState* gfx_get_scene_state();
// The directional light's frame of the first `set_count` lighting sets.
void gfx_set_light_matrix(uint32_t set_count, const Mat34& matrix);

// Copies the fog record into each lighting set selected by the 4-bit mask
// and derives its two fog terms.
void gfx_set_view_depth_params(const ViewFog& fog, uint32_t view_mask);
// Both light intensities (scale_a, scale_b) of each lighting set selected
// by the 4-bit mask; a scene fading out dims its views' lights with it.
void gfx_set_view_light_scales(float scale, uint32_t view_mask);
// The light-node pool: every node free, no active node.
void gfx_init_node_pool();
