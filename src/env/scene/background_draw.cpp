// The background scene's per-frame draw.
#include "env/scene/background_draw.h"

#include <cstddef>
#include <cmath>
#include <cstring>

#include "core/math/colour_matrix.h"
#include "core/memory/arena.h"
#include "env/scene/globals.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/device/state_shadow.h"
#include "render/frame/params.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/point_lights.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_emit.h"
#include "render/post/tint.h"
#include "render/view/visibility.h"

namespace {

// Turns the visibility bytes of the current scene time into render submissions. env_scene_draw
// first works out where each region of the byte set starts, then hands that layout to the helpers
// that read emitter bits, the post mask and light flags. Visibility goes through
// env_scene_visibility_byte, which answers 255 outside the set, except for the post mask, which is
// passed on as a raw pointer. Node worlds must be posed beforehand, because meshes and emitters
// are placed straight from them. The falloff pair here is shared by point and sphere lights.
ScenePointFalloff g_scene_point_falloff = {100.0f, -3.0f};

constexpr uint8_t kVisibleLit = 0x01;
constexpr uint8_t kVisibleAnyLight = 0xF0;
constexpr uint8_t kMaskAllLights = 255;
// In bits, 239 is 0xEF, everything but bit 4, and 243 is 0xF3, everything but bits 2 and 3.
constexpr uint8_t kMaskNearLights = 239;
constexpr uint8_t kMaskUnlit = 243;
constexpr uint8_t kScenePointLightClass = 3;
constexpr uint8_t kSceneLitOrder = 127;
// The weights add up to 1, so white at full level has a luminance of 1.
constexpr float kLumR = 0.3086f, kLumG = 0.6094f, kLumB = 0.082f;

float draw_luminance(const Vec4& colour) { return kLumR * colour.x + kLumG * colour.y + kLumB * colour.z; }
// w passes through unscaled, so dimming a colour leaves its alpha alone.
Vec4 draw_scaled(const Vec4& vec, float scaled) { return Vec4{vec.x * scaled, vec.y * scaled, vec.z * scaled, vec.w}; }

// Alpha sits in the top byte and ends up in w: 0x80FF0000 gives x = 1, y = z = 0 and w = 128/255.
Vec4 draw_colour_of_argb(uint32_t argb) {
  return Vec4{float((argb >> 16) & 0xFFu) / 255.0f, float((argb >> 8) & 0xFFu) / 255.0f, float(argb & 0xFFu) / 255.0f,
              float(argb >> 24) / 255.0f};
}

uint32_t draw_argb(const Vec4& colour) {
  auto byte = [](float value) {
    // Adding 0.5 before the cut rounds to the nearest step: 0.5 becomes 128.0 and so 128.
    const float x = value * 255.0f + 0.5f;
    // The clamp keeps each channel inside its 8 bits. Without it 1.2 would give 306 and spill into
    // the next channel when the bytes are joined.
    return uint32_t(x <= 0.0f ? 0.0f : x >= 255.0f ? 255.0f : x);
  };
  return byte(colour.w) << 24 | byte(colour.x) << 16 | byte(colour.y) << 8 | byte(colour.z);
}

// The part record a run submits: its pass byte opened to every pass (the
// instances' light masks choose).
MeshPart draw_run_part(const PlacedPartRun& run) {
  // Works on a copy, so the run's stored pass byte stays as it was loaded.
  MeshPart part = run.part;
  part.caller_flags = 0xFF;
  return part;
}

// Lit classes (0 and 1) through the lit meshes' own submission: the part's
// light slot, kind and texture from its material word, order 127.
uint32_t draw_lit_run(const PlacedPartRun& run, const PartInstance* kept, uint32_t n) {
  const MeshPart part = draw_run_part(run);
  const MeshDrawData* mesh = gfx_mesh_for_geometry(part.geometry);
  uint32_t layer = 0;
  // A run without a mesh, or whose layer has no index, is dropped and counts as 0 submitted.
  if (!mesh || !g_gfx_layers || !gfx_material_layer_index(part.render_layer, &layer)) return 0;
  // The spare 64 bytes cover what the 16-byte alignment may use up.
  if (arena_free_bytes() < sizeof(LitMeshInstance) * size_t{n} + 64) return 0;
  auto* lit = static_cast<LitMeshInstance*>(arena_alloc(sizeof(LitMeshInstance) * size_t{n}, 16));
  for (uint32_t i = 0; i < n; ++i) {
    lit[i] = LitMeshInstance{};
    lit[i].world = kept[i].world;
    lit[i].previous_world = kept[i].previous_world;
    lit[i].flags = kept[i].flags[0];
    // The material word packs three values: kind in bits 0-7, light slot in bits 8-15 and texture
    // in bits 16-31. 0x00120301 means texture 0x12, slot 3, kind 1.
    lit[i].texture_id = uint16_t(part.material_word >> 16);
  }
  LitMeshPart p{};
  p.mesh = mesh;
  p.world = part.world;
  // The part's own matrix is the same for both frames, so motion comes only from the two worlds of
  // each instance.
  p.previous_world = part.world;
  p.words = DrawStateWords{part.material_word0, part.material_word1};
  p.material_flags = part.material_value_b;
  p.kind = uint8_t(part.material_word);
  p.order = kSceneLitOrder;
  return gfx_submit_lit_mesh(&p, 1, &g_gfx_layers[layer], kSceneLitOrder, lit, n, uint8_t(part.material_word >> 8));
}

// The kept instances of each run: one instance record per placement (its
// light mask, its node's world now and a frame before), the run's part
// submitted once over them.
uint32_t draw_meshes(const BgScene& scene) {
  const PlacedMeshes& m = scene.meshes;
  // previous_worlds is read below without a check of its own, so it must be set whenever worlds
  // is.
  if (m.run_count == 0 || !scene.worlds) return 0;
  uint32_t submitted = 0;
  uint32_t instance = 0;
  for (uint32_t r = 0; r < m.run_count; ++r) {
    const PlacedPartRun& run = m.runs[r];
    const ArenaScope scope;
    // Visibility bytes are numbered by placement across all runs, apart from run.first, which
    // indexes instance_nodes. Runs of 3 and 5 read bytes 0-2 and 3-7. The counter moves on by the
    // full run count before any skip, so hidden placements don't shift later runs.
    const uint32_t first_instance = instance;
    instance += run.count;
    // When the arena is short the remaining runs are left out, and the count of those already
    // submitted is returned.
    if (arena_free_bytes() < sizeof(PartInstance) * (size_t{run.count} + 1) + 64) return submitted;
    auto* kept = static_cast<PartInstance*>(arena_alloc(sizeof(PartInstance) * (size_t{run.count} + 1), 16));
    uint32_t n = 0;
    for (uint32_t i = 0; i < run.count; ++i) {
      const uint8_t mask = env_scene_instance_light_mask(env_scene_visibility_byte(scene, first_instance + i));
      const uint32_t at = uint32_t(run.first) + i;
      // Hidden placements and entries past the node table are skipped, so kept[] stays dense and n
      // can be smaller than run.count.
      if (mask == 0 || at >= m.instance_total) continue;
      const uint16_t node = m.instance_nodes[at];
      if (node >= scene.nodes.count) continue;
      PartInstance& k = kept[n++];
      // Arena memory is not assumed to be zero, so the fields not set below are cleared here.
      std::memset(static_cast<void*>(&k), 0, sizeof k);
      k.flags[0] = mask;
      k.world = scene.worlds[node];
      k.previous_world = scene.previous_worlds[node];
    }
    if (n == 0) continue;
    // The other classes go through the general part submission, where the layer table is passed
    // whole and all n instances are counted.
    if (run.part_class <= 1) {
      submitted += draw_lit_run(run, kept, n);
    } else {
      const MeshPart part = draw_run_part(run);
      gfx_submit_mesh_part_instances(1, &part, g_gfx_layers, kept, n);
      submitted += n;
    }
  }
  return submitted;
}

// The scene's light slots: a steady glow while the music is still, rising
// evenly with the meter to the full colour at a peak.
constexpr LightDesc kSceneSlotLight = {0,    {0, 0, 0}, {0.35f, 0.35f, 0.35f, 0.35f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                       1.0f, 1.0f,       {1.0f, 1.0f, 1.0f, 1.0f},     {1.0f, 1.0f, 1.0f, 1.0f},
                                       1.0f};

void draw_light_slots(const BgScene& scene, float beta, float power) {
  const BgSceneSettings* settings = scene.settings;
  if (!settings || !settings->light_slot_entries || !scene.light_slots) return;
  // Power dims the fourth component harder than the colour. With beta 0.8 and power 0.5 the colour
  // scale is 0.75 x 0.8 = 0.6 and the fourth is 0.625 x 0.8 = 0.5.
  const float colour_scale = (1.0f - 0.5f * power) * beta;
  const float fourth_scale = (1.0f - 0.75f * power) * beta;
  // Entries that would land past the last dynamic light slot are ignored.
  for (uint32_t i = 0; i < settings->light_slot_count && kSceneFirstLightSlot + i < kLightSlots; ++i) {
    const SceneLightSlot& entry = settings->light_slot_entries[i];
    Mat34 turn;
    mat34_colour_hue(&turn, Vec4{std::sin(entry.angle), std::cos(entry.angle), 0.0f, 0.0f});
    const float v = scene.light_slots[i].value;
    const Vec4 scale{entry.colour[0] * colour_scale, entry.colour[1] * colour_scale, entry.colour[2] * colour_scale,
                     fourth_scale};
    gfx_set_light_slot(kSceneFirstLightSlot + i, turn, kSceneSlotLight, Vec4{v, v, v, v}, scale);
  }
}

void draw_emitters(const BgScene& scene, const SceneVisibilityLayout& at, float beta) {
  if (scene.emitter_instance_total == 0) return;
  // One bit per emitter instance, rounded up to whole bytes: 9 instances need 2.
  const uint32_t bytes = (scene.emitter_instance_total + 7u) / 8u;
  const ArenaScope scope;
  if (arena_free_bytes() < bytes + 64) return;
  // The mask is handed on as 32-bit words, so the size is rounded up to a multiple of 4, and the
  // cleared tail keeps stray bits from appearing in the last word.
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
  // The renderer gets a bare pointer, so the whole range must lie inside the set; the 255 fallback
  // of env_scene_visibility_byte cannot help here.
  if (uint32_t(at.post_mask) + m.post_mask_bytes > scene.visibility.set_size) return;
  // The last argument is m.a / 256 rounded up: 0 stays 0 and 1 to 256 give 1, while the float
  // argument keeps the fraction, 128 giving 0.5.
  gfx_set_post_mask(scene.visibility.state->bytes() + at.post_mask, m.post_mask_bytes, float(m.a) / 256.0f, m.w,
                    uint8_t((m.a + 255u) / 256u));
}

void draw_lights(const BgScene& scene, const SceneVisibilityLayout& at, float beta, float pointer) {
  uint32_t index = 0;
  // Points come before spheres and share one running index. It locates the flag byte and is also
  // the light's id, so the order has to match the visibility set.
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
        // A sphere light carries its own radius in w and has its intensity multiplied into the
        // colour, where a point light carries its importance and an unscaled colour.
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
  // No visibility byte is read here; each box and marker is passed to the collector.
  const float k = (1.0f - 0.5f * position) * beta;
  for (uint32_t i = 0; i < boxes.count; ++i) {
    const SceneLight& l = boxes.records[i];
    const Vec4 colour{l.colour[0] * l.intensity * k, l.colour[1] * l.intensity * k, l.colour[2] * l.intensity * k,
                      1.0f};
    // The packed parameter is unpacked, dimmed with its alpha kept, and packed again into the
    // words, while the undimmed original is passed along as well.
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
  // A byte of 0x11 gives 255, 0x01 gives 239 and 0x02 gives 243. The 0xFF read without a
  // visibility block therefore gives 255.
  if (visibility & kVisibleLit) return (visibility & kVisibleAnyLight) ? kMaskAllLights : kMaskNearLights;
  return kMaskUnlit;
}

uint8_t env_scene_visibility_byte(const BgScene& scene, uint32_t offset) {
  const SceneVisibility& v = scene.visibility;
  if (!v.state || offset >= v.set_size) return 0xFF;
  return v.state->bytes()[offset];
}

// Each start is the previous start plus the previous region's size, so the order must match the
// stored bytes. With 10 instances, 9 emitter instances, 4 tile bytes and 8 post mask bytes:
// emitters 10, tiles 12, post_mask 16, lights 24. Three lights of 2 bytes put sky at 30.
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
  // With the initial constants 100 and -3, a light is at full colour up to a depth of 25 times its
  // importance and gone at about 33.3 times.
  const ScenePointFalloff f = g_scene_point_falloff;
  gfx_add_visible_point_light(lists, sphere, colour, Vec4{f.scale, f.offset, 0.0f, 0.0f}, kScenePointLightClass, id);
}

uint32_t env_scene_draw(BgScene* scene, float brightness, float power) {
  const SceneVisibilityLayout at = env_scene_visibility_layout(*scene);
  // The scene's models name the routed layers: the main view's opaque and
  // translucent layers, drawn from the scene's camera.
  draw_light_slots(*scene, brightness, power);
  // What the call returns is handed back after draw_meshes, so this routing covers the scene's
  // meshes alone.
  const GfxLayerRoutes routes = gfx_set_layer_routes({kSceneOpaqueLayer, kSceneTranslucentLayer});
  const uint32_t submitted = draw_meshes(*scene);
  gfx_set_layer_routes(routes);
  draw_emitters(*scene, at, brightness);
  draw_post_mask(*scene, at);
  draw_lights(*scene, at, brightness, power);
  draw_boxes_and_markers(*scene, brightness, power);
  return submitted;
}
