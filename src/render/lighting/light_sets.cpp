/*
 * Owns the scene's lighting state and fills it with defaults, fog terms and light frames. Setters
 * pick their lighting sets either by a leading count or by a bit mask, and write straight into the
 * shared scene. The light nodes move between a singly linked free list and a circular active list,
 * so the pool has to be set up before nodes are used; gfx_set_default_lighting does that first.
 */
#include "render/lighting/light_sets.h"

#include "core/memory/dlist.h"
#include "render/renderer.h"

SceneState g_gfx_scene;
RimLightParams g_rim_light_params;

void gfx_set_rim_light_params(const RimLightParams& params) { g_rim_light_params = params; }

void gfx_set_light_matrix(uint32_t set_count, const Mat34& matrix) {
  for (uint32_t v = 0; v < set_count && v < kLightingSets; ++v) g_gfx_scene.sets[v].light_matrix = matrix;
}

namespace {

const Vec4 kAmbient = {0.2f, 0.2f, 0.2f, 1.0f};
const Vec4 kLightColour = {0.9f, 0.9f, 0.9f, 1.0f};

// A rigid frame whose third axis is the unit direction d.
Mat34 frame_from_direction(const Vec4& direction) {
  // Any axis not parallel to d gives the first axis.
  Vec4 up = (direction.y * direction.y < 0.9f) ? Vec4{0.0f, 1.0f, 0.0f, 0.0f} : Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  // This is up x d, and the second axis below is d x first. For d = (0, 1, 0) they come out as (0,
  // 0, 1) and (1, 0, 0).
  Vec4 x = {up.y * direction.z - up.z * direction.y, up.z * direction.x - up.x * direction.z, up.x * direction.y - up.y * direction.x, 0.0f};
  Vec4 xn;
  vec3_normalize_checked(&xn, x);
  Vec4 y = {direction.y * xn.z - direction.z * xn.y, direction.z * xn.x - direction.x * xn.z, direction.x * xn.y - direction.y * xn.x, 0.0f};
  Mat34 m;
  // The axes stand in the columns, so each row gathers one component of the three.
  m.r[0] = Vec4{xn.x, y.x, direction.x, 0.0f};
  m.r[1] = Vec4{xn.y, y.y, direction.y, 0.0f};
  m.r[2] = Vec4{xn.z, y.z, direction.z, 0.0f};
  return m;
}

}  // namespace

SceneState* gfx_get_scene_state() { return &g_gfx_scene; }

// A kind other than none or linear is copied but leaves the set's two terms as they were.
void gfx_set_view_depth_params(const ViewFog& fog, uint32_t view_mask) {
  for (uint32_t k = 0; k < kLightingSets; k++) {
    if (!(view_mask >> k & 1)) continue;
    ViewLighting& s = g_gfx_scene.sets[k];
    s.fog = fog;
    if (fog.kind == GFX_FOG_NONE) {
      // Read as depth * first + second, these terms stay huge at ordinary depths, far above the 1
      // of an unfogged point.
      s.fog_terms[0] = -1.0f;
      s.fog_terms[1] = 1e30f;
    } else if (fog.kind == GFX_FOG_LINEAR) {
      // An end at (or before) the start would give infinite terms.
      constexpr float kMinFogRange = 1.0f / 1024.0f;
      float range = fog.zfar - fog.znear;
      // The negated test also catches a NaN range.
      if (!(range >= kMinFogRange)) range = kMinFogRange;
      // The terms give (zfar - depth) / range: 1 at the near end, 0 at the far end. Near 10 and
      // far 110 give -0.01 and 1.1, so depth 60 yields 0.5.
      s.fog_terms[0] = -1.0f / range;
      s.fog_terms[1] = fog.zfar / range;
    }
  }
}

// Relinks the whole array, so pointers to nodes that were active before the call must no longer be
// used.
void gfx_init_node_pool() {
  SceneState& s = g_gfx_scene;
  for (uint32_t i = 0; i < kLightNodes; i++) {
    s.nodes[i].next = i + 1 < kLightNodes ? &s.nodes[i + 1] : nullptr;
    s.nodes[i].prev = nullptr;
  }
  s.free_nodes = &s.nodes[0];
  dlist_init(&s.active);
}

void gfx_set_view_light_scales(float scale, uint32_t view_mask) {
  for (uint32_t k = 0; k < kLightingSets; k++)
    if (view_mask >> k & 1) g_gfx_scene.sets[k].scale_a = g_gfx_scene.sets[k].scale_b = scale;
}

void gfx_set_default_lighting() {
  gfx_init_node_pool();
  // 1 / sqrt(3), which makes the direction below unit length as the frame needs.
  const float n = 0.57735f;
  const Mat34 frame = frame_from_direction(Vec4{-n, -n, n, 0.0f});
  for (ViewLighting& s : g_gfx_scene.sets) {
    s.scale_a = s.scale_b = 1.0f;
    for (Vec4& a : s.ambient) a = kAmbient;
    s.light_matrix = frame;
    s.light_colour[0] = s.light_colour[1] = kLightColour;
  }
  const ViewFog no_fog = {GFX_FOG_NONE, {0.0f, 0.0f, 0.0f, 0.0f}, 1e30f, 1e30f};
  gfx_set_view_depth_params(no_fog, 15);
  g_gfx_scene.lighting_set = kNoLightingSet;
}

// Every active node goes back to the free list.
void gfx_clear_light_nodes(CallbackEntry*) {
  SceneState& s = g_gfx_scene;
  // The zeroed sentinel of a pool not yet set up has no list to walk.
  if (!s.active.next) return;
  while (LightNode* node = dlist_pop_front(&s.active)) {
    node->next = s.free_nodes;
    node->prev = nullptr;
    s.free_nodes = node;
  }
}
