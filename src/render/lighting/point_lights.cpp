/*
 * Handles point lights at two stages. Effect lights are evaluated at a time, culled against the
 * view's planes, faded by apparent size and appended to the visibility lists. Separately, objects
 * pick lights from a frame's list, and equal choices share one entry in that frame's set tables,
 * so an object carries a single byte. That byte is meaningful until the frame is cleared, which
 * restarts the tables.
 */
#include "render/lighting/point_lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "core/memory/arena.h"
#include "render/lighting/point_light_pair.h"
#include "render/view/visibility.h"

const PointLightFrame* g_gfx_published_point_lights = nullptr;

void gfx_init_point_light_frame(PointLightFrame* frame) {
  frame->count = 0;
  frame->capacity = kPointLightCapacity;
  frame->lights = static_cast<PointLight*>(arena_alloc(sizeof(PointLight) * kPointLightCapacity, 16));
  for (uint32_t i = 0; i < kPointLightSetSizes; i++) {
    // One count byte, then room for 32 sets of i one-byte indices: table 3 takes 97 bytes, and
    // table 0 is just its count.
    frame->set_tables[i] = static_cast<uint8_t*>(arena_alloc(1 + 32 * i, 1));
    frame->set_tables[i][0] = 0;
  }
  mat34_identity(&frame->matrix);
}

// Resetting the counts is enough, as lights and sets past them are not read. Null tables are
// skipped, so a zeroed frame can be cleared too.
void gfx_clear_point_light_frame(PointLightFrame* frame) {
  frame->count = 0;
  for (uint8_t* table : frame->set_tables)
    if (table) table[0] = 0;
}

namespace {

// Seven lights fit the top three bits of the returned byte and 32 sets its low five.
constexpr uint32_t kMaxObjectLights = 7;
constexpr uint32_t kMaxSetsPerSize = 32;
constexpr uint32_t kSelectableLights = 256;

float det3(const Mat34& matrix) {
  const Vec4 &a = matrix.r[0], &b = matrix.r[1], &c = matrix.r[2];
  return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
}

float dist2(const Vec4& first, const Vec4& second) {
  const float x = first.x - second.x, y = first.y - second.y, z = first.z - second.z;
  return x * x + y * y + z * z;
}

float clamp1(float value) { return value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value); }

}  // namespace

// Takes the first seven lights in list order that reach the object, not the seven nearest. Three
// lights stored as set 5 return 3 << 5 | 5 = 101.
uint8_t gfx_select_point_lights(const Vec4& sphere, PointLightFrame* frame, const Mat34& object) {
  // The centre moves into the frame's space but the radius in sphere.w is used unscaled, so the
  // frame matrix has to keep lengths.
  const Vec4 c = mat34_transform_point(frame->matrix, sphere);
  Mat34 t, inv;
  mat34_mul(frame->matrix, object, &t);
  const float det = det3(t);
  // A flat or non-finite box has no usable inverse; the sphere test then decides alone.
  const bool box = std::fabs(det) > 1e-12f && std::isfinite(det);
  if (box) mat34_inverse(&inv, t);
  uint8_t chosen[kMaxObjectLights];
  uint32_t n = 0;
  const uint32_t count = std::min<uint32_t>(frame->count, kSelectableLights);
  for (uint32_t j = 0; j < count && n < kMaxObjectLights; j++) {
    const PointLight& l = frame->lights[j];
    // Distance from the light to the sphere's surface, 0 when the light is inside.
    const float gap = std::max(std::sqrt(dist2(l.position, c)) - sphere.w, 0.0f);
    float d2 = gap * gap;
    if (box) {
      // Clamping in the box's own space and mapping back gives the box's nearest point when its
      // axes are perpendicular.
      Vec4 b = mat34_transform_point(inv, l.position);
      b = Vec4{clamp1(b.x), clamp1(b.y), clamp1(b.z), 1.0f};
      // The object lies in both volumes, so the larger distance is the tighter bound.
      d2 = std::max(d2, dist2(l.position, mat34_transform_point(t, b)));
    }
    if (d2 < l.colour.w) chosen[n++] = uint8_t(j);
  }
  if (!n) return 0;
  // Lights are visited in order, so the set is already ascending.
  uint8_t* table = frame->set_tables[n];
  const uint8_t sets = table[0];
  for (uint32_t k = 0; k < sets; k++)
    if (std::memcmp(table + 1 + k * n, chosen, n) == 0) return uint8_t(n << 5 | k);
  // A full table leaves the object without lights instead of overwriting a set that others refer
  // to.
  if (sets >= kMaxSetsPerSize) return 0;
  std::memcpy(table + 1 + sets * n, chosen, n);
  table[0] = uint8_t(sets + 1);
  return uint8_t(n << 5 | sets);
}

void gfx_add_visible_point_light(VisibilityLists* lists, const Vec4& sphere, const Vec4& colour, const Vec4& falloff,
                                 uint8_t light_class, uint16_t tag) {
  // Four planes a group side by side, each lane summed in the scalar order.
  const __m128 sx = _mm_set1_ps(sphere.x), sy = _mm_set1_ps(sphere.y), sz = _mm_set1_ps(sphere.z);
  const __m128 sw = _mm_set1_ps(sphere.w);
  int inside = 0xf;
  for (const PlaneGroup& g : lists->planes.groups) {
    __m128 v = _mm_add_ps(_mm_mul_ps(sx, _mm_loadu_ps(&g.nx.x)), _mm_mul_ps(sy, _mm_loadu_ps(&g.ny.x)));
    v = _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(sz, _mm_loadu_ps(&g.nz.x))), _mm_loadu_ps(&g.d.x));
    // The planes face outwards: the light stays while its centre is less than its radius beyond
    // each plane. A NaN compares false and is dropped.
    inside &= _mm_movemask_ps(_mm_cmplt_ps(v, sw));
  }
  if (inside != 0xf) return;
  const Vec4& row = lists->depth_row;
  // The floor of 2^-10 keeps the division below finite for lights at or behind the eye.
  const float depth = std::max(sphere.x * row.x + sphere.y * row.y + sphere.z * row.z + row.w, 0.0009765625f);
  // Radius over depth measures apparent size. Radius 2 at depth 20 with falloff (10, -0.5) gives a
  // fade of 0.5.
  const float fade = std::clamp(sphere.w / depth * falloff.x + falloff.y, 0.0f, 1.0f);
  const float r = colour.x * fade, g = colour.y * fade, b = colour.z * fade;
  const float luminance = 0.3086f * r + 0.6094f * g + 0.082f * b;
  if (luminance <= lists->min_luminance || lists->node_count >= lists->node_capacity) return;
  PointLightEntry& e = lists->nodes[lists->node_count++];
  e.sphere = sphere;
  e.colour[0] = r;
  e.colour[1] = g;
  e.colour[2] = b;
  e.light_class = light_class;
  e.pad = 0;
  e.tag = tag;
}

void gfx_light_from_effect(const float effect[8], const void* params, VisibilityLists* lists, const Vec4& position,
                           float time) {
  // The effect lives while u is within 0 to 1. A scale of 0.5 and an offset of -1 light it from
  // time 2 to time 4.
  const float u = effect[0] * time + effect[1];
  if (!(std::fabs(u - 0.5f) <= 0.5f)) return;
  // The lower of two lines lets the radius grow and then shrink. Bases 0 and 4 with slopes 8 and
  // -4 give 2 at u = 0.25 and 0 at u = 1.
  const float radius = std::min(effect[6] + effect[4] * u, effect[7] + effect[5] * u);
  Vec4 colour;
  // Copied bytewise because the record comes untyped and its colour may not be aligned for a Vec4.
  std::memcpy(&colour, static_cast<const uint8_t*>(params) + 12, sizeof colour);
  const float k = 1.0f - u * u;
  colour = Vec4{colour.x * k, colour.y * k, colour.z * k, colour.w * k};
  gfx_add_visible_point_light(lists, Vec4{position.x, position.y, position.z, radius}, colour,
                              Vec4{effect[2], effect[3], 0.0f, 0.0f}, 2, 0xffff);
}

void gfx_compile_effect_light_pair(const float first[8], const void* first_params, const float second[8],
                                   const void* second_params, EffectLightPair* out) {
  // Transposes the two records so that one vector operation works on both lights; lanes 2 and 3
  // stay zero.
  for (int i = 0; i < 8; ++i) out->effect[i] = Vec4{first[i], second[i], 0.0f, 0.0f};
  float a[3], b[3];
  std::memcpy(a, static_cast<const uint8_t*>(first_params) + 12, sizeof a);
  std::memcpy(b, static_cast<const uint8_t*>(second_params) + 12, sizeof b);
  for (int i = 0; i < 3; ++i) out->colour[i] = Vec4{a[i], b[i], 0.0f, 0.0f};
}

void gfx_lights_from_effect_pair(const EffectLightPair& pair, uint32_t which, const Vec4& x_axis, const Vec4& y_axis,
                                 const Vec4& z_axis, float time, VisibilityLists* lists) {
  gfx_offer_effect_light_pair(pair, which, _mm_loadu_ps(&x_axis.x), _mm_loadu_ps(&y_axis.x), _mm_loadu_ps(&z_axis.x), time, lists);
}
