// The background scene's lights, boxes and markers: their rows of the scene's
// group placed at the rest pose.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/colour_matrix.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "env/scene/background.h"
#include "env/scene/background_eval.h"
#include "env/scene/background_load_rows.h"
#include "env/scene/rows.h"

namespace {

constexpr uint8_t kLightMaskByMode[8] = {15, 7, 11, 13, 5, 9, 14, 6};
constexpr uint8_t kMaxLightMaskMode = 7;
constexpr uint8_t kMaxPlacedLightClass = kLightSpot;
// Channel names of a light's animated values.
constexpr uint32_t kLightChannelHashes[7] = {0xf1061a3eu, 0xf1061a33u, 0xf1061a2eu, 0x2057c627u,
                                             0x80a0724cu, 0x68fb9321u, 0x23c3c330u};
// The number of names a class looks up from the front of kLightChannelHashes. The last three are
// read for spots alone, so the order of that table matters.
constexpr uint32_t kPlainLightChannels = 4;
constexpr uint32_t kSpotLightChannels = 7;
constexpr uint32_t kBoxSeedSalt = 0xdf68e61u;

// ---- Lights, boxes and markers ---------------------------------------------------

struct PendingLight {
  SceneLightRow light;
  uint8_t mask_mode;
  uint16_t node;
  uint32_t order;
};

// The value index of a channel name in the node's value record; -1 without.
int16_t scene_value_index(const uint8_t* record, uint32_t hash) {
  if (!record) return -1;
  const SceneValueRecord v = env_scene_value_record(record);
  for (uint32_t j = 0; j < v.count; ++j) {
    uint32_t h;
    std::memcpy(&h, v.hashes + 4 * j, 4);
    if (h == hash) {
      uint16_t index;
      std::memcpy(&index, v.indices + 2 * j, 2);
      // The index is kept signed with -1 for none, so 0x8000 and above cannot be held and count as
      // no channel.
      return index > 0x7FFF ? int16_t(-1) : int16_t(index);
    }
  }
  return -1;
}

// Starts from a cleared record, so fields the class does not use stay at their defaults. The row
// supplies colour, intensity and cone; the matrix supplies position, directions and radius.
// mask_mode must already be checked against kMaxLightMaskMode.
void scene_fill_light(SceneLight* out, const PendingLight& pending, const Mat34& matrix) {
  *out = {};
  std::memcpy(out->colour, pending.light.colour, sizeof out->colour);
  out->intensity = pending.light.intensity;
  const uint8_t cls = pending.light.light_class;
  if (cls == kLightAmbient || cls == kLightDirectional) out->mask = kLightMaskByMode[pending.mask_mode];
  if (cls == kLightDirectional) out->flag = (pending.light.flags & 1) ? 0 : 128;
  env_scene_place_light(out, cls, matrix);
  if (cls == kLightSpot) {
    out->spot = pending.light.spot;
    std::memcpy(out->cone, pending.light.cone, sizeof pending.light.cone);
  }
}

// A random hue of the light's own luminance, never below 0.
void scene_hue_light(SceneLight* light) {
  // Draws from the shared generator and advances it, so the hue depends on the draws made before
  // this load, unlike the random boxes, which are seeded from the scene.
  const uint32_t word = rand_next(&g_rand_state);
  Vec4 hue;
  // The scale turns the full 32-bit range into one turn and the offset starts it at minus pi: word
  // 0 is -pi, 0x80000000 is 0.
  vec4_colour_hue_rotate_array(1, &hue, &word, Vec4{2.0f * kMathPi / 4294967296.0f, 0, 0, 0}, Vec4{-kMathPi, 0, 0, 0});
  const float lum = colour_luminance(Vec4{light->colour[0], light->colour[1], light->colour[2], 0.0f});
  const float rgb[3] = {hue.x * lum, hue.y * lum, hue.z * lum};
  // Hue rotation can push a channel below zero; the test is written so that a NaN also becomes 0.
  for (int k = 0; k < 3; ++k) light->colour[k] = rgb[k] > 0.0f ? rgb[k] : 0.0f;
}

}  // namespace

// Gathers the usable rows first, then sorts them by class so that each class gets one arena array
// of the exact size. Needs the animation and the rest matrices in place, as lights are posed and
// bound to channels here.
void scene_load_lights(SceneLoadContext* context) {
  BgScene* s = context->scene;
  const GroupRows rows = scene_group_rows(*context, kSceneLightPlacementType);
  PendingLight* pending = scene_scratch_array<PendingLight>(rows.count);
  if (!pending) return;
  uint32_t n = 0;
  for (uint32_t i = 0; i < rows.count; ++i) {
    const AdbSpan bytes = scene_row_bytes(*context, rows.at(i));
    PendingLight p = {};
    if (!bytes.data || bytes.size < kSceneLightPlacementBytes || !scene_row_node(*context, rows.at(i), &p.node)) continue;
    AssetKey key;
    std::memcpy(&key, bytes.data, sizeof key);
    p.mask_mode = bytes.data[8];
    const AssetRowHandle light = adb_find_typed(context->db, key, kSceneLightType);
    const AdbSpan light_bytes = light ? scene_row_bytes(*context, light) : AdbSpan{};
    if (!env_read_scene_row(light_bytes.data, light_bytes.size, &p.light, sizeof p.light)) continue;
    // Classes past spot and masks past the table have no meaning: skipped.
    if (p.light.light_class > kMaxPlacedLightClass || p.mask_mode > kMaxLightMaskMode) continue;
    p.order = i;
    pending[n++] = p;
  }
  const uint32_t value_count = env_scene_value_count(*s);
  // Stable, so lights of one class keep their row order. That order counts: the sun colour comes
  // from the last directional light that sets it.
  std::stable_sort(pending, pending + n,
                   [](const PendingLight& first, const PendingLight& second) { return first.light.light_class < second.light.light_class; });
  for (uint32_t first = 0; first < n;) {
    const uint8_t cls = pending[first].light.light_class;
    uint32_t end = first;
    while (end < n && pending[end].light.light_class == cls) ++end;
    const uint32_t count = end - first;
    LightClassBlock& block = s->lights[cls];
    block.records = scene_arena_array<SceneLight>(count);
    block.animated = scene_arena_array<SceneNodePair>(count);
    block.bindings = scene_arena_array<LightBinding>(count);
    // Too little room drops this class alone. Clearing the block leaves no count without its
    // arrays, and the later classes still get their try.
    if (!block.records || !block.animated || !block.bindings) {
      block = {};
      first = end;
      continue;
    }
    block.count = uint16_t(count);
    const uint32_t channels = cls == kLightSpot ? kSpotLightChannels : kPlainLightChannels;
    for (uint32_t i = 0; i < count; ++i) {
      const PendingLight& p = pending[first + i];
      scene_fill_light(&block.records[i], p, context->rest[p.node]);
      if (s->settings->hue_lights && (cls == kLightPoint || cls == kLightSphere)) scene_hue_light(&block.records[i]);
      // Ambient lights are not listed, so a moving node does not reach them through this list.
      if (cls != kLightAmbient && scene_node_animated(*s, p.node)) block.animated[block.animated_count++] = {uint16_t(i), p.node};
      const uint8_t* values = s->value_records ? s->value_records[p.node] : nullptr;
      if (!values) continue;
      LightBinding b = {uint16_t(i), {}};
      bool inside = true;
      for (uint32_t ch = 0; ch < 7; ++ch) {
        b.values[ch] = ch < channels ? scene_value_index(values, kLightChannelHashes[ch]) : -1;
        // One bad index spoils the whole binding, while -1 passes as unbound. With value_count 10,
        // indices 3, -1 and 9 pass and a 10 does not.
        inside = inside && (b.values[ch] < 0 || uint32_t(b.values[ch]) < value_count);
      }
      // A channel past the animation's values is damage: the light keeps
      // its row's values and follows no channel.
      if (inside) block.bindings[block.bound_count++] = b;
    }
    first = end;
  }
}


namespace {

// Mixes in float, so hi may be below lo, and clamps before the cast because converting an
// out-of-range float to a byte is undefined. With lo 10, hi 20 and radius 0.25 the mix is 12.5,
// which the default rounding mode takes to 12.
uint8_t scene_mix_byte(uint8_t lo, uint8_t hi, float radius) {
  const float v = std::nearbyint(float(lo) + (float(hi) - float(lo)) * radius);
  return uint8_t(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
}

}  // namespace

// Both kinds of row share the one kLightBox block, fixed boxes first. The arrays are sized for all
// rows of both, so skipped rows just leave unused room at the end.
void scene_load_boxes(SceneLoadContext* context) {
  BgScene* s = context->scene;
  const GroupRows plain = scene_group_rows(*context, kSceneBoxType);
  const GroupRows drawn = scene_group_rows(*context, kSceneRandomBoxType);
  const uint32_t capacity = plain.count + drawn.count;
  LightClassBlock& block = s->lights[kLightBox];
  block.records = scene_arena_array<SceneLight>(capacity);
  block.animated = scene_arena_array<SceneNodePair>(capacity);
  if (capacity == 0 || !block.records || !block.animated) {
    block = {};
    return;
  }
  // Stores the pair before raising the count, so the pair's index is that of the box just written.
  auto place = [&](uint16_t node, const SceneLight& light) {
    SceneLight& out = block.records[block.count];
    out = light;
    env_scene_box_matrix(context->rest[node], &out.box);
    if (scene_node_animated(*s, node)) block.animated[block.animated_count++] = {block.count, node};
    ++block.count;
  };
  for (uint32_t i = 0; i < plain.count; ++i) {
    SceneBoxRow row;
    uint16_t node;
    const AdbSpan bytes = scene_row_bytes(*context, plain.at(i));
    if (!env_read_scene_row(bytes.data, bytes.size, &row, sizeof row) || !scene_row_node(*context, plain.at(i), &node)) continue;
    SceneLight l = {};
    for (int k = 0; k < 3; ++k) l.colour[k] = float(row.colour[k]) / 255.0f;
    l.intensity = row.intensity;
    l.flag = uint8_t((row.colour[0] | row.colour[1] | row.colour[2]) == 0 ? 4 : 0);
    l.flag |= uint8_t((row.flag_b1 ? 2 : 0) | (row.flag_b0 ? 1 : 0));
    // A non-zero top byte switches the parameter on: 0x00FFFFFF is dropped, 0x01000000 is kept
    // with flag 8. Flag 16 is looked at only then.
    if (row.parameter >= 0x1000000u) {
      l.parameter = row.parameter;
      l.flag |= uint8_t(8 | (row.flag_b4 ? 16 : 0));
    }
    l.second = row.second;
    l.value = row.value;
    place(node, l);
  }
  for (uint32_t i = 0; i < drawn.count; ++i) {
    uint16_t node;
    const AdbSpan bytes = scene_row_bytes(*context, drawn.at(i));
    if (!bytes.data || bytes.size < kSceneRandomBoxBytes || !scene_row_node(*context, drawn.at(i), &node)) continue;
    SceneRandomBoxRow row;
    std::memcpy(&row.range, bytes.data, 8);
    row.flag_b1 = bytes.data[8];
    row.flag_b0 = bytes.data[9];
    row.second = bytes.data[10];
    const AssetRowHandle range_row = adb_find_typed(context->db, row.range, kSceneBoxRangeType);
    const AdbSpan range = range_row ? scene_row_bytes(*context, range_row) : AdbSpan{};
    if (!range.data || range.size < kSceneBoxRangeBytes) continue;
    SceneBoxRangeRow r;
    std::memcpy(&r, range.data, offsetof(SceneBoxRangeRow, flag));
    r.flag = range.data[32];
    float mix[4];
    // Seeded by scene and row, so a box does not depend on which other rows were skipped. Slot 0
    // drives the colour, 1 the parameter bytes, 2 the intensity and 3 the value; swapping slots
    // changes what an existing seed gives.
    rand_fill_floats_seeded(s->settings->seed ^ kBoxSeedSalt ^ drawn.at(i).row(), mix, 4);
    SceneLight l = {};
    bool dark = true;
    for (int k = 0; k < 3; ++k) {
      l.colour[k] = (float(r.colour_lo[k]) + (float(r.colour_hi[k]) - float(r.colour_lo[k])) * mix[0]) / 255.0f;
      dark = dark && l.colour[k] < 1.0f / 255.0f;
    }
    uint8_t param[4];
    for (int k = 0; k < 4; ++k) param[k] = scene_mix_byte(r.param_lo[k], r.param_hi[k], mix[1]);
    // On a little-endian machine param[3] becomes the top byte, which the test below uses as the
    // switch.
    std::memcpy(&l.parameter, param, 4);
    l.intensity = r.intensity_lo + (r.intensity_hi - r.intensity_lo) * mix[2];
    l.value = r.value_lo + (r.value_hi - r.value_lo) * mix[3];
    l.flag = uint8_t((dark ? 4 : 0) | (row.flag_b1 ? 2 : 0) | (row.flag_b0 ? 1 : 0));
    if (l.parameter >> 24)
      l.flag |= uint8_t(8 | (r.flag ? 16 : 0));
    else
      l.parameter = 0;
    l.second = row.second;
    place(node, l);
  }
}

void scene_load_markers(SceneLoadContext* context) {
  BgScene* s = context->scene;
  const GroupRows rows = scene_group_rows(*context, kSceneMarkerType);
  s->markers.records = scene_arena_array<SceneMarker>(rows.count);
  s->markers.animated = scene_arena_array<SceneNodePair>(rows.count);
  if (rows.count == 0 || !s->markers.records || !s->markers.animated) {
    s->markers = {};
    return;
  }
  for (uint32_t i = 0; i < rows.count; ++i) {
    SceneMarkerRow row;
    uint16_t node;
    const AdbSpan bytes = scene_row_bytes(*context, rows.at(i));
    if (!env_read_scene_row(bytes.data, bytes.size, &row, sizeof row) || !scene_row_node(*context, rows.at(i), &node)) continue;
    SceneMarker& m = s->markers.records[s->markers.count];
    m.flags = uint8_t((row.flag_b0 ? 1 : 0) | (row.flag_b1 ? 2 : 0) | (row.flag_b2 ? 4 : 0));
    m.value = row.value;
    // Taken whole, without the shift along y that boxes get.
    m.matrix = context->rest[node];
    if (scene_node_animated(*s, node)) s->markers.animated[s->markers.animated_count++] = {s->markers.count, node};
    ++s->markers.count;
  }
}

// The camera at its node's world matrix (aiming is the update's).
void scene_pose_camera(BgScene* scene) {
  // With no world matrices or a node outside the table, the matrix stays as it was, and the side
  // vector is still derived from it.
  if (scene->camera.node < scene->nodes.count && scene->worlds) scene->camera.matrix = scene->worlds[scene->camera.node];
  const Vec4 x = scene_axis(scene->camera.matrix, 0);
  scene->camera.side = Vec4{-x.x, -x.y, -x.z, 0.0f};
}

// Writes the pose-derived fields alone, so it can run again for a moved node without disturbing
// colour or intensity.
void env_scene_place_light(SceneLight* light, uint8_t light_class, const Mat34& matrix) {
  if (light_class == kLightDirectional) light->second_axis = scene_unit_or(scene_axis(matrix, 1), Vec4{0, 1, 0, 0});
  if (light_class == kLightDirectional || light_class == kLightSpot)
    light->direction = scene_unit_or(scene_axis(matrix, 2), Vec4{0, 0, 1, 0});
  if (light_class >= kLightPoint && light_class <= kLightSpot) light->position = scene_translation(matrix);
  if (light_class == kLightSphere) {
    const Vec4 x = scene_axis(matrix, 0);
    // The node's scale sets the radius: an x axis of (0, 3, 0) gives 3.
    light->radius = std::sqrt(vec4_dot3(x, x));
  }
}

// Moves the centre along by half the y axis, then halves that axis; the shift needs the full axis,
// so it comes first. A y axis of (0, 4, 0) at the origin gives centre (0, 2, 0) and axis (0, 2,
// 0).
void env_scene_box_matrix(const Mat34& node, Mat34* out) {
  *out = node;
  for (int i = 0; i < 3; ++i) {
    out->r[i].w += 0.5f * out->r[i].y;
    out->r[i].y *= 0.5f;
  }
}
