// The background scene's per-frame draw.
#include "env/scene/background_draw.h"

#include <cstddef>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/vec4_simd.h"
#include "env/scene/globals.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/device/state_shadow.h"
#include "render/frame/params.h"
#include "render/lighting/point_lights.h"
#include "render/post/tint.h"
#include "render/view/visibility.h"

namespace {

ScenePointFalloff g_scene_point_falloff = {100.0f, -3.0f};

constexpr uint8_t kVisibleLit = 0x01;
constexpr uint8_t kVisibleAnyLight = 0xF0;
constexpr uint8_t kMaskAllLights = 255;
constexpr uint8_t kMaskNearLights = 239;
constexpr uint8_t kMaskUnlit = 243;
constexpr uint8_t kScenePointLightClass = 3;
constexpr float kLumR = 0.3086f, kLumG = 0.6094f, kLumB = 0.082f;

float draw_luminance(const Vec4& colour) { return kLumR * colour.x + kLumG * colour.y + kLumB * colour.z; }
Vec4 draw_scaled(const Vec4& vec, float scaled) { return Vec4{vec.x * scaled, vec.y * scaled, vec.z * scaled, vec.w}; }

Vec4 draw_colour_of_argb(uint32_t argb) {
  return Vec4{float((argb >> 16) & 0xFFu) / 255.0f, float((argb >> 8) & 0xFFu) / 255.0f, float(argb & 0xFFu) / 255.0f,
              float(argb >> 24) / 255.0f};
}

uint32_t draw_argb(const Vec4& colour) {
  auto byte = [](float value) {
    const float x = value * 255.0f + 0.5f;
    return uint32_t(x <= 0.0f ? 0.0f : x >= 255.0f ? 255.0f : x);
  };
  return byte(colour.w) << 24 | byte(colour.x) << 16 | byte(colour.y) << 8 | byte(colour.z);
}

// A row of a node's world times the part's placement: mat34_mul's sums in
// its order, so the product is the same to the bit.
__m128 draw_row_product(__m128 row, const __m128 part[3]) {
  using namespace simd;
  return add(combine3(row, part[0], part[1], part[2]), mul(lane<3>(row), _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f)));
}

static_assert(offsetof(MeshPart, previous_world) + sizeof(Mat34) == sizeof(MeshPart), "the matrices end a part");

// The part placed at a node, now and a frame before: the part's rows are
// read once for both products.
void draw_place_part(const Mat34& world, const Mat34& previous, const Mat34& placement, MeshPart* out) {
  const __m128 part[3] = {simd::load(placement.r[0]), simd::load(placement.r[1]), simd::load(placement.r[2])};
  for (int r = 0; r < 3; ++r) {
    simd::store(&out->world.r[r], draw_row_product(simd::load(world.r[r]), part));
    simd::store(&out->previous_world.r[r], draw_row_product(simd::load(previous.r[r]), part));
  }
}

// The kept instances of each run, their parts placed at their nodes.
uint32_t draw_meshes(const BgScene& scene) {
  const PlacedMeshes& m = scene.meshes;
  if (m.run_count == 0 || !scene.worlds) return 0;
  uint32_t submitted = 0;
  uint32_t instance = 0;
  for (uint32_t r = 0; r < m.run_count; ++r) {
    const PlacedPartRun& run = m.runs[r];
    const ArenaScope scope;
    if (arena_free_bytes() < sizeof(MeshPart) * (size_t{run.count} + 1) + 64) return submitted;
    auto* parts = static_cast<MeshPart*>(arena_alloc(sizeof(MeshPart) * (size_t{run.count} + 1), 16));
    uint32_t n = 0;
    for (uint32_t i = 0; i < run.count; ++i, ++instance) {
      const uint8_t mask = env_scene_instance_light_mask(env_scene_visibility_byte(scene, instance));
      const uint32_t at = uint32_t(run.first) + i;
      if (mask == 0 || at >= m.instance_total) continue;
      const uint16_t node = m.instance_nodes[at];
      if (node >= scene.nodes.count) continue;
      MeshPart& p = parts[n++];
      // The part's fields before its matrices, then the matrices placed.
      std::memcpy(&p, &run.part, offsetof(MeshPart, world));
      draw_place_part(scene.worlds[node], scene.previous_worlds[node], run.part.world, &p);
      p.caller_flags = mask;
    }
    if (n != 0) gfx_submit_mesh_parts(n, parts, 0, g_gfx_layers, 0);
    submitted += n;
  }
  return submitted;
}

void draw_emitters(const BgScene& scene, const SceneVisibilityLayout& at, float beta) {
  if (scene.emitter_instance_total == 0) return;
  const uint32_t bytes = (scene.emitter_instance_total + 7u) / 8u;
  const ArenaScope scope;
  if (arena_free_bytes() < bytes + 64) return;
  auto* words = static_cast<uint32_t*>(arena_alloc((bytes + 3u) & ~3u, 4));
  std::memset(words, 0, (bytes + 3u) & ~3u);
  auto* w = reinterpret_cast<uint8_t*>(words);
  for (uint32_t i = 0; i < bytes; ++i) w[i] = env_scene_visibility_byte(scene, at.emitters + i);
  fx_draw_placed_emitters(scene.emitter_set, words, scene.emitter_instance_total, scene.worlds, scene.nodes.count, scene.time,
                          Vec4{beta, beta, beta, 1.0f}, Vec4{0.0f, 0.0f, 0.0f, 0.0f});
}

void draw_post_mask(const BgScene& scene, const SceneVisibilityLayout& at) {
  const MaskSettings& m = scene.mask;
  if (m.post_mask_bytes == 0 || !scene.visibility.state) return;
  if (uint32_t(at.post_mask) + m.post_mask_bytes > scene.visibility.set_size) return;
  gfx_set_post_mask(scene.visibility.state->bytes() + at.post_mask, m.post_mask_bytes, float(m.a) / 256.0f, m.w,
                    uint8_t((m.a + 255u) / 256u));
}

void draw_lights(const BgScene& scene, const SceneVisibilityLayout& at, float beta, float pointer) {
  uint32_t index = 0;
  for (uint32_t cls : {uint32_t(kLightPoint), uint32_t(kLightSphere)}) {
    const LightClassBlock& block = scene.lights[cls];
    for (uint32_t i = 0; i < block.count; ++i, ++index) {
      // The light's flag byte closes its tile mask.
      const uint32_t flag = at.lights + (index + 1) * scene.mask.bytes_per_light - 1;
      if (scene.mask.bytes_per_light != 0 && env_scene_visibility_byte(scene, flag) == 0) continue;
      const SceneLight& l = block.records[i];
      const float intensity = l.intensity * (1.0f - 0.5f * pointer);
      const Vec4 colour{l.colour[0] * beta, l.colour[1] * beta, l.colour[2] * beta, 1.0f};
      if (cls == kLightPoint) {
        env_add_point_light(&g_gfx_visibility, l.position, colour, intensity, uint16_t(index));
      } else {
        const Vec4 sphere{l.position.x, l.position.y, l.position.z, l.radius};
        const ScenePointFalloff f = g_scene_point_falloff;
        gfx_add_visible_point_light(&g_gfx_visibility, sphere, draw_scaled(colour, intensity),
                                    Vec4{f.scale, f.offset, 0.0f, 0.0f}, kScenePointLightClass, uint16_t(index));
      }
    }
  }
}

void draw_boxes_and_markers(const BgScene& scene, float beta, float position) {
  const LightClassBlock& boxes = scene.lights[kLightBox];
  const float k = (1.0f - 0.5f * position) * beta;
  for (uint32_t i = 0; i < boxes.count; ++i) {
    const SceneLight& l = boxes.records[i];
    const Vec4 colour{l.colour[0] * l.intensity * k, l.colour[1] * l.intensity * k, l.colour[2] * l.intensity * k,
                      1.0f};
    const Vec4 parameter = draw_scaled(draw_colour_of_argb(l.parameter), k);
    const uint32_t words[3] = {draw_argb(colour), draw_argb(parameter), 0};
    gfx_collect_visible_node(words, &g_gfx_visibility, l.box, l.parameter, l.value, l.flag, int8_t(l.second));
  }
  for (uint32_t i = 0; i < scene.markers.count; ++i) {
    const SceneMarker& m = scene.markers.records[i];
    gfx_collect_visible_node_b(&g_gfx_visibility, m.matrix, m.flags, int8_t(m.value));
  }
}

}  // namespace

void env_set_point_light_falloff(const ScenePointFalloff& falloff) { g_scene_point_falloff = falloff; }
ScenePointFalloff env_point_light_falloff() { return g_scene_point_falloff; }

uint8_t env_scene_instance_light_mask(uint8_t visibility) {
  if (visibility == 0) return 0;
  if (visibility & kVisibleLit) return (visibility & kVisibleAnyLight) ? kMaskAllLights : kMaskNearLights;
  return kMaskUnlit;
}

uint8_t env_scene_visibility_byte(const BgScene& scene, uint32_t offset) {
  const SceneVisibility& v = scene.visibility;
  if (!v.state || offset >= v.set_size) return 0xFF;
  return v.state->bytes()[offset];
}

SceneVisibilityLayout env_scene_visibility_layout(const BgScene& scene) {
  SceneVisibilityLayout l;
  l.emitters = scene.meshes.instance_total;
  l.tiles = l.emitters + (scene.emitter_instance_total + 7u) / 8u;
  l.post_mask = l.tiles + scene.mask.tile_bytes;
  l.lights = l.post_mask + scene.mask.post_mask_bytes;
  l.sky = l.lights + (uint32_t(scene.lights[kLightPoint].count) + scene.lights[kLightSphere].count) * scene.mask.bytes_per_light;
  return l;
}

void env_add_point_light(VisibilityLists* lists, const Vec4& position, const Vec4& colour, float intensity,
                         uint16_t id) {
  const float importance = draw_luminance(colour) * intensity;
  const Vec4 sphere{position.x, position.y, position.z, importance};
  const ScenePointFalloff f = g_scene_point_falloff;
  gfx_add_visible_point_light(lists, sphere, colour, Vec4{f.scale, f.offset, 0.0f, 0.0f}, kScenePointLightClass, id);
}

uint32_t env_scene_draw(BgScene* scene, float brightness, float power) {
  const SceneVisibilityLayout at = env_scene_visibility_layout(*scene);
  // The scene's models name the routed layers: the main view's opaque and
  // translucent layers, drawn from the scene's camera.
  const GfxLayerRoutes routes = gfx_set_layer_routes({kSceneOpaqueLayer, kSceneTranslucentLayer});
  const uint32_t submitted = draw_meshes(*scene);
  gfx_set_layer_routes(routes);
  draw_emitters(*scene, at, brightness);
  draw_post_mask(*scene, at);
  draw_lights(*scene, at, brightness, power);
  draw_boxes_and_markers(*scene, brightness, power);
  return submitted;
}
