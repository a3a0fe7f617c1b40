/*
 * Builds the part of a planet's sphere that faces the camera as rings of vertices around the axis
 * towards it, with colours from light scattered in the atmosphere. planet_build_cap fixes the ring
 * angles and vertex counts; the room functions bound the buffers from it, the vertex builders
 * write the rings from the inside out, and the strip builder numbers them in that same order, so
 * the two must be given the same cap. Colours come from a shared plan per ring when the
 * description fits one, and otherwise from integrating four points at a time. The sines and
 * cosines of the ring turns are kept in one global table that fills as rings are built, without a
 * lock.
 */
#include "env/sky/planet_mesh.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "env/sky/planet_ring_scatter.h"

namespace {

// Rounds to the nearest integer as lrint does in the default rounding mode,
// without the library call.
int64_t planet_round(float value) { return _mm_cvtss_si64(_mm_set_ss(value)); }

// Scales by 32767 on both sides, so -1 becomes -32767 and -32768 does not occur for a number.
int16_t planet_snorm(float value) { return int16_t(planet_round(std::clamp(value, -1.0f, 1.0f) * 32767.0f)); }

// Alpha goes in the top byte, then x, y and z downwards. Values outside 0 to 1 saturate and halves
// round to even: (1, 0.5, 0) with alpha 1 gives 127.5, hence 128, for y and packs to 0xFFFF8000.
uint32_t planet_pack_colour(const Vec4& colour, float alpha) {
  auto byte = [](float value) { return uint32_t(planet_round(std::clamp(value, 0.0f, 1.0f) * 255.0f)); };
  return byte(alpha) << 24 | byte(colour.x) << 16 | byte(colour.y) << 8 | byte(colour.z);
}

Vec4 planet_unit(const Vec4& vec) {
  float len = std::sqrt(vec4_dot3(vec, vec));
  // A zero vector has no direction and gets +z instead of a division by zero.
  return len > 0.0f ? Vec4{vec.x / len, vec.y / len, vec.z / len, 0.0f} : Vec4{0, 0, 1, 0};
}

// Two unit axes across `axis`.
void planet_axes_across(const Vec4& axis, Vec4* first, Vec4* second) {
  // The helper changes to x when the axis is within about 26 degrees of y, where the cross product
  // with y would shrink towards zero.
  Vec4 helper = std::fabs(axis.y) < 0.9f ? Vec4{0, 1, 0, 0} : Vec4{1, 0, 0, 0};
  *first = planet_unit(vec4_cross3(helper, axis));
  *second = vec4_cross3(axis, *first);
}

// The sines and cosines of the turns 2 pi k / m of a ring of m vertices,
// for every m up to kPlanetTurnMost, each count's made the first time a
// ring of it is built: the same values planet_cap_direction works out.
constexpr uint32_t kPlanetTurnMost = 128;
struct PlanetTurnTable {
  bool made[kPlanetTurnMost + 1];
  // Packed as a triangle: the m values for a ring of m vertices start at m (m - 1) / 2, so count 3
  // takes slots 3 to 5 and count 4 takes 6 to 9.
  float sine[kPlanetTurnMost * (kPlanetTurnMost + 1) / 2];
  float cosine[kPlanetTurnMost * (kPlanetTurnMost + 1) / 2];
};
// Static storage starts zeroed, so no count is marked as made at the start.
PlanetTurnTable g_planet_turns;

// A ring's frame for its vertices: the ring angle's sine and cosine and
// the turns of its vertex count (null past the table).
struct PlanetRingTurns {
  float ring_sin, ring_cos;
  const float* sine;
  const float* cosine;
};

PlanetRingTurns planet_ring_turns(const PlanetCap& cap, uint32_t ring) {
  PlanetRingTurns t{std::sin(cap.ring_angle[ring]), std::cos(cap.ring_angle[ring]), nullptr, nullptr};
  // At least 1, since an empty ring would divide by zero below.
  const uint32_t m = std::max<uint16_t>(cap.ring_vertices[ring], 1);
  // Counts past 128 keep null pointers, which tell the callers to work out the sine and cosine of
  // a vertex themselves.
  if (m > kPlanetTurnMost) return t;
  const size_t first = size_t(m) * (m - 1) / 2;
  if (!g_planet_turns.made[m]) {
    for (uint32_t k = 0; k < m; k++) {
      float turn = kMathTwoPi * float(k) / float(m);
      g_planet_turns.sine[first + k] = std::sin(turn);
      g_planet_turns.cosine[first + k] = std::cos(turn);
    }
    g_planet_turns.made[m] = true;
  }
  t.sine = g_planet_turns.sine + first;
  t.cosine = g_planet_turns.cosine + first;
  return t;
}

// The direction at turn cosine tc and sine ts of a ring.
Vec4 planet_turned_direction(const PlanetCap& cap, const PlanetRingTurns& turns, float tc, float ts) {
  Vec4 v;
  // The axis and the two across vectors are perpendicular units, so cosine and sine weights give a
  // unit vector without normalising. Ring angle 0 gives the axis itself, whatever the turn.
  v.x = cap.axis.x * turns.ring_cos + (cap.across_a.x * tc + cap.across_b.x * ts) * turns.ring_sin;
  v.y = cap.axis.y * turns.ring_cos + (cap.across_a.y * tc + cap.across_b.y * ts) * turns.ring_sin;
  v.z = cap.axis.z * turns.ring_cos + (cap.across_a.z * tc + cap.across_b.z * ts) * turns.ring_sin;
  v.w = 0.0f;
  return v;
}

// Vertex k of a ring, as planet_cap_direction gives it.
Vec4 planet_ring_direction(const PlanetCap& cap, const PlanetRingTurns& turns, uint32_t ring, uint32_t third_index) {
  if (!turns.sine) return planet_cap_direction(cap, ring, third_index);
  return planet_turned_direction(cap, turns, turns.cosine[third_index], turns.sine[third_index]);
}

// The snorm positions of a run of a ring's vertices at turns tc, ts (four at
// a time, the arrays rounded up to four), as planet_turned_direction and
// planet_snorm give them.
void planet_turned_snorm_run(const PlanetCap& cap, const PlanetRingTurns& turns, const float* tc, const float* ts,
                             uint32_t count, int32_t* x_values, int32_t* y_values, int32_t* values) {
  const __m128 ring_sin = _mm_set1_ps(turns.ring_sin), ring_cos = _mm_set1_ps(turns.ring_cos);
  const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), full = _mm_set1_ps(32767.0f);
  auto axis = [&](float axis_c, float a_c, float b_c, __m128 ch, __m128 text) {
    const __m128 across = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a_c), ch), _mm_mul_ps(_mm_set1_ps(b_c), text));
    // The blend of the two across axes is the turn around the ring; the ring angle then tilts it
    // away from the axis.
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(axis_c), ring_cos), _mm_mul_ps(across, ring_sin));
    // std::clamp keeps a NaN, which then rounds to the low word 0, as here.
    return _mm_cvtps_epi32(_mm_mul_ps(_mm_min_ps(high, _mm_max_ps(low, v)), full));
  };
  // Whole groups of four are read and written, so a count of 5 touches eight elements in all five
  // arrays.
  for (uint32_t g = 0; g < count; g += 4) {
    const __m128 c = _mm_loadu_ps(tc + g), s = _mm_loadu_ps(ts + g);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x_values + g), axis(cap.axis.x, cap.across_a.x, cap.across_b.x, c, s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y_values + g), axis(cap.axis.y, cap.across_a.y, cap.across_b.y, c, s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + g), axis(cap.axis.z, cap.across_a.z, cap.across_b.z, c, s));
  }
}

// The coloured builders' loop: each ring's shared scattering planned once,
// its vertices coloured a run at a time; write(n, x, y, z, first, second)
// stores vertex n with its snorm position and packed colours.
template <class Write>
uint32_t planet_colour_rings(const PlanetCap& cap, const PlanetDesc& desc, const PlanetKind& kind, const Vec4& camera,
                             const Vec4& sun, float radius, bool shell, uint32_t room, Write write) {
  PlanetRingPlan plan;
  // Runs are padded to a multiple of eight further down, so these arrays hold the padding just if
  // kPlanetRingRun is itself a multiple of eight.
  alignas(32) float tc[kPlanetRingRun], ts[kPlanetRingRun];
  alignas(32) uint32_t first[kPlanetRingRun], second[kPlanetRingRun];
  alignas(16) int32_t x[kPlanetRingRun], y[kPlanetRingRun], z[kPlanetRingRun];
  uint32_t n = 0;
  for (uint32_t r = 0; r < cap.rings && n < room; r++) {
    const PlanetRingTurns turns = planet_ring_turns(cap, r);
    const uint32_t m = cap.ring_vertices[r];
    planet_ring_plan_build(cap, r, radius, desc, kind, camera, sun, &plan);
    for (uint32_t k0 = 0; k0 < m && n < room; k0 += kPlanetRingRun) {
      // Limited by the buffers, by what is left of the ring and by the room left in the output.
      // The loop conditions keep both differences above zero.
      const uint32_t run = std::min({kPlanetRingRun, m - k0, room - n});
      for (uint32_t i = 0; i < run; i++) {
        const uint32_t k = k0 + i;
        if (turns.sine) {
          tc[i] = turns.cosine[k];
          ts[i] = turns.sine[k];
        } else {
          // The same expression as in planet_cap_direction, so a ring too large for the table gets
          // the turns that function would use.
          const float turn = kMathTwoPi * float(k) / float(std::max<uint32_t>(m, 1));
          ts[i] = std::sin(turn);
          tc[i] = std::cos(turn);
        }
      }
      // The lanes past the run read a harmless turn.
      for (uint32_t i = run; i < ((run + 7) & ~7u); i++) {
        tc[i] = 1.0f;
        ts[i] = 0.0f;
      }
      // Colours and positions are made from the same turns, so entry i of both belongs to vertex
      // k0 + i.
      planet_ring_colour_run(plan, tc, ts, run, shell, first, second);
      planet_turned_snorm_run(cap, turns, tc, ts, run, x, y, z);
      // n runs on across rings without gaps, which is the numbering the strip indices count on.
      // When the room runs out the outer vertices are missing, and the returned count shows it.
      for (uint32_t i = 0; i < run; i++) write(n++, int16_t(x[i]), int16_t(y[i]), int16_t(z[i]), first[i], second[i]);
    }
  }
  return n;
}

}  // namespace

uint32_t planet_segment_count(const PlanetDesc& desc, float projected_size) {
  // Detail grows with the square root of the size: a tessellation of 4 and a size of 100 give 40
  // segments, and four times the size gives 80.
  float v = desc.tessellation * std::sqrt(std::max(projected_size, 0.0f));
  // Without this a NaN would come out of the std::min below as the most segments; as 0 it ends at
  // the least.
  if (!(v == v)) v = 0.0f;
  // The lower limit is applied last and wins if the two limits cross.
  v = std::max(float(desc.least_segments), std::min(float(desc.most_segments), v));
  return uint32_t(v);
}

uint32_t planet_ring_vertex_count(uint32_t segments, float sine) {
  // Adding a half before rounding to nearest mostly rounds up: 32 segments at sine 0.38 give
  // 12.16, then 12.66, then 13 vertices.
  float n = std::nearbyint(float(segments) * sine + 0.5f);
  // Written as a negated test so that a NaN also becomes 3, the fewest that make a ring.
  if (!(n >= 3.0f)) n = 3.0f;
  // The cap is needed because the half can push past the segments: 33 at sine 1 gives 33.5, which
  // rounds to 34. planet_vertex_room and planet_index_room rely on no ring having more than the
  // segments.
  return std::min(uint32_t(n), std::max<uint32_t>(segments, 3));
}

// The angle at the centre between the camera's direction and the point where a line of sight just
// touches the sphere, the arc cosine of radius / distance. At twice the radius it is 60 degrees. A
// camera on or inside the sphere, or a NaN distance, has no horizon and gives false.
bool planet_horizon_angle(float radius, float distance, float* angle) {
  if (!(distance > radius) || !(radius > 0.0f)) return false;
  *angle = vec4_acos(Vec4{radius / distance, 0, 0, 0}).x;
  return *angle == *angle;
}

// Lays out the rings without making vertices. It fails, leaving out untouched, with fewer than two
// rings or with the camera on or inside the body, and for the shell also on or inside the outer
// radius. Positions are relative to the planet's centre with the body's radius as 1.
bool planet_build_cap(const PlanetDesc& desc, const PlanetAtmosphere& atmosphere, bool shell, const Vec4& camera,
                      uint32_t segments, PlanetCap* out) {
  PlanetCap cap{};
  cap.rings = std::min<uint32_t>(shell ? desc.shell_rings : desc.body_rings, kPlanetMaxRings);
  // The body starts with a single vertex on the axis; the shell has none and starts with an open
  // ring at half the body's horizon angle.
  cap.centre = shell ? 0 : 1;
  cap.segments = std::max<uint32_t>(segments, 3);
  // The spacing below divides by rings - 1, and a strip needs two rings to join.
  if (cap.rings < 2) return false;
  float distance = std::sqrt(vec4_dot3(camera, camera));
  float body_horizon = 0.0f, edge = 0.0f, first = 0.0f;
  if (!planet_horizon_angle(1.0f, distance, &body_horizon)) return false;
  if (shell) {
    float outer_horizon = 0.0f;
    if (!planet_horizon_angle(atmosphere.outer_radius, distance, &outer_horizon)) return false;
    // From inside the body's horizon out past the shell's own, widened by the edge term.
    first = body_horizon * 0.5f;
    // The limit lies just under pi, so the last ring stops short of the point opposite the camera.
    edge = std::min(outer_horizon + (outer_horizon - body_horizon) * desc.shell_edge, 3.1f);
  } else {
    edge = body_horizon;
  }
  cap.axis = planet_unit(camera);
  planet_axes_across(cap.axis, &cap.across_a, &cap.across_b);
  uint32_t last = cap.rings - 1;
  for (uint32_t i = 0; i < cap.rings; i++) {
    // Angles are evenly spaced and include both ends: a body of five rings with its horizon at 1.0
    // gets 0, 0.25, 0.5, 0.75 and 1.0.
    float angle = first + (edge - first) * float(i) / float(last);
    cap.ring_angle[i] = angle;
    // The centre is set by hand, as planet_ring_vertex_count gives no fewer than 3 even at sine 0.
    cap.ring_vertices[i] = (i == 0 && cap.centre) ? 1 : uint16_t(planet_ring_vertex_count(cap.segments, std::sin(angle)));
  }
  cap.vertex_count = 0;
  for (uint32_t i = 0; i < cap.rings; i++) cap.vertex_count += cap.ring_vertices[i];
  // Left at zero here; the strip builder takes the cap as const and returns its count.
  cap.index_count = 0;
  *out = cap;
  return true;
}

// An upper bound that takes each ring at the full segment count: a body of 5 rings and 40 segments
// gets 1 + 40 x 4 = 161. The real vertex_count is usually lower, since inner rings have fewer
// vertices.
uint32_t planet_vertex_room(const PlanetCap& cap) {
  return cap.centre + cap.segments * (cap.rings - cap.centre);
}

// A pair of rings takes at most 2 x segments indices, two to close and two to join; the first and
// last pair lack one join each, hence the -2. Five rings of 40 segments give 2 x 4 x 42 - 2 = 334.
uint32_t planet_index_room(const PlanetCap& cap) { return 2 * (cap.rings - 1) * (cap.segments + 2) - 2; }

Vec4 planet_cap_direction(const PlanetCap& cap, uint32_t ring, uint32_t third_index) {
  float ring_sin = std::sin(cap.ring_angle[ring]), ring_cos = std::cos(cap.ring_angle[ring]);
  // k / m stays below 1, so the last vertex does not repeat the first; the strip closes the ring
  // by reusing index 0.
  float turn = kMathTwoPi * float(third_index) / float(std::max<uint16_t>(cap.ring_vertices[ring], 1));
  float ts = std::sin(turn), tc = std::cos(turn);
  Vec4 v;
  v.x = cap.axis.x * ring_cos + (cap.across_a.x * tc + cap.across_b.x * ts) * ring_sin;
  v.y = cap.axis.y * ring_cos + (cap.across_a.y * tc + cap.across_b.y * ts) * ring_sin;
  v.z = cap.axis.z * ring_cos + (cap.across_a.z * tc + cap.across_b.z * ts) * ring_sin;
  v.w = 0.0f;
  return v;
}

// Joins neighbouring rings into one triangle strip. Indices count from the cap's first vertex and
// are 16-bit, so the cap has to stay within 65536 vertices.
uint32_t planet_build_strip_indices(const PlanetCap& cap, uint16_t* out, uint32_t room) {
  uint32_t n = 0, base = 0;
  auto put = [&](uint32_t index) {
    // Indices past the room are dropped, so the returned count does not exceed it, but the strip
    // is then cut short.
    if (n < room) out[n++] = uint16_t(index);
  };
  for (uint32_t r = 0; r + 1 < cap.rings; r++) {
    uint32_t p = cap.ring_vertices[r], q = cap.ring_vertices[r + 1];
    uint32_t inner = base, outer = base + p;
    if (r > 0) put(inner);  // the degenerate join from the pair before
    uint32_t steps = std::max(p, q);
    // The ring with fewer vertices advances by a 16.16 fraction while the other takes one vertex a
    // step. With 3 and 6 vertices the fraction is 32768, and the slower index runs 0, 0, 1, 1, 2,
    // 2. The division rounds down, so the index stays below the smaller count. A centre vertex
    // stays at 0 throughout and makes a fan.
    uint32_t fixed_step = uint32_t((uint64_t(std::min(p, q)) << 16) / steps);
    uint32_t acc = 0;
    for (uint32_t s = 0; s < steps; s++, acc += fixed_step) {
      uint32_t slow = acc >> 16;
      uint32_t i = p < q ? slow : s, o = p < q ? s : slow;
      put(inner + i);
      put(outer + o);
    }
    // Back to the first vertex of both rings, which closes the gap after the last step.
    put(inner);
    put(outer);
    // This repeat and the one that opens the next pair make triangles of no area between the
    // pairs. They also keep the count even: a first pair of s steps writes 2s + 3 indices and the
    // next join one more, so the next pair starts at an even position and its triangles keep the
    // same winding.
    if (r + 2 < cap.rings) put(outer);
    // The outer ring of this pair is the inner ring of the next, so the base moves on by the inner
    // ring alone.
    base += p;
  }
  return n;
}

uint32_t planet_build_body_vertices(const PlanetCap& cap, PlanetPlainVertex* out, uint32_t room) {
  uint32_t n = 0;
  for (uint32_t r = 0; r < cap.rings; r++) {
    const PlanetRingTurns turns = planet_ring_turns(cap, r);
    for (uint32_t k = 0; k < cap.ring_vertices[r] && n < room; k++) {
      Vec4 v = planet_ring_direction(cap, turns, r, k);
      // The body's radius is 1, so the direction is the position; the fourth component 32767
      // stands for 1.
      out[n++] = PlanetPlainVertex{planet_snorm(v.x), planet_snorm(v.y), planet_snorm(v.z), 32767};
    }
  }
  return n;
}

namespace {

// The light scattered towards the camera from up to four points at once,
// one point a lane: every operation lane by lane as the point's own would
// be, the samples along each ray taken in order.
void planet_scatter_points4(const PlanetDesc& desc, const PlanetKind& kind, const Vec4& camera, const Vec4& sun,
                            const Vec4* points, uint32_t count, Vec4* rayleigh, Vec4* mie) {
  const PlanetAtmosphere& a = kind.atmosphere;
  const PlanetDepthTable& table = kind.depth;
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
  // Unused lanes repeat the first point, so they do ordinary work and their results are not copied
  // out. At least one point is needed.
  auto lane_of = [&](uint32_t third_index) { return points[third_index < count ? third_index : 0]; };
  const Vec4 p0 = lane_of(0), p1 = lane_of(1), p2 = lane_of(2), p3 = lane_of(3);
  const __m128 cx = _mm_set1_ps(camera.x), cy = _mm_set1_ps(camera.y), cz = _mm_set1_ps(camera.z);
  const __m128 rx = _mm_sub_ps(_mm_setr_ps(p0.x, p1.x, p2.x, p3.x), cx);
  const __m128 ry = _mm_sub_ps(_mm_setr_ps(p0.y, p1.y, p2.y, p3.y), cy);
  const __m128 rz = _mm_sub_ps(_mm_setr_ps(p0.z, p1.z, p2.z, p3.z), cz);
  auto dot = [](__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
  };
  const __m128 far = _mm_sqrt_ps(dot(rx, ry, rz, rx, ry, rz));
  // A point at the camera itself divides by zero here; the lit mask below turns that lane to
  // black.
  const __m128 dx = _mm_div_ps(rx, far), dy = _mm_div_ps(ry, far), dz = _mm_div_ps(rz, far);
  // b and c are the terms of t2 + b t + c = 0 for the ray against the outer sphere. The direction
  // is a unit vector, so the leading factor is 1.
  const __m128 b = _mm_mul_ps(_mm_set1_ps(2.0f), dot(cx, cy, cz, dx, dy, dz));
  const __m128 c = _mm_set1_ps(vec4_dot3(camera, camera) - a.outer_radius2);
  // std::max(v, 0): v unless it is below 0 (a NaN stays).
  auto at_least_zero = [&](__m128 value) { return _mm_max_ps(zero, value); };
  const __m128 disc = at_least_zero(_mm_sub_ps(_mm_mul_ps(b, b), _mm_mul_ps(_mm_set1_ps(4.0f), c)));
  // The smaller root, where the ray enters the atmosphere. It is negative with the camera inside,
  // and raising it to zero starts the ray at the camera.
  const __m128 near = at_least_zero(_mm_mul_ps(_mm_xor_ps(_mm_add_ps(b, _mm_sqrt_ps(disc)), sign), half));
  const __m128 length = _mm_sub_ps(far, near);
  // A lane counts when some ray is left after the entry point. Comparisons with a NaN are false,
  // so those lanes go dark too.
  const __m128 lit = _mm_and_ps(_mm_cmpgt_ps(far, zero), _mm_cmpgt_ps(length, zero));
  const __m128 sx0 = _mm_add_ps(cx, _mm_mul_ps(dx, near)), sy0 = _mm_add_ps(cy, _mm_mul_ps(dy, near)),
               sz0 = _mm_add_ps(cz, _mm_mul_ps(dz, near));
  // The direction from a sample back to the camera, used for the depth towards it.
  const __m128 bx = _mm_xor_ps(dx, sign), by = _mm_xor_ps(dy, sign), bz = _mm_xor_ps(dz, sign);
  // std::clamp to [0, top], then a NaN to 0; the entry below, at most last.
  auto coordinate = [&](__m128 value, __m128 top) {
    __m128 r = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(top, value), top), _mm_andnot_ps(_mm_cmplt_ps(top, value), value));
    // The upper limit is chosen first and values below zero are masked off after it; the last step
    // clears NaNs, because a table index is made from the result.
    r = _mm_andnot_ps(_mm_cmplt_ps(value, zero), r);
    return _mm_and_ps(_mm_cmpord_ps(r, r), r);
  };
  // Truncation equals rounding down here, as the coordinate is not negative. The limit to the last
  // but one entry leaves a neighbour for the blend.
  auto below = [](__m128 value, __m128 last) { return _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(value)), last); };
  const __m128 height_scale = _mm_set1_ps(table.height_scale), direction_scale = _mm_set1_ps(table.direction_scale);
  const __m128 height_top = _mm_set1_ps(float(table.heights - 1)), height_last = _mm_set1_ps(float(table.heights - 2));
  const __m128 direction_top = _mm_set1_ps(float(table.directions - 1));
  const __m128 direction_last = _mm_set1_ps(float(table.directions - 2));
  // Where a point at height h (lanes) with the cosines towards two
  // directions falls in the table: the height entry and weight, and the two
  // direction entries and weights.
  struct Place {
    alignas(16) float i0[4], fi[4], j0[4], fj[4], k0[4], fk[4];
  };
  auto place = [&](__m128 height, __m128 cos_j, __m128 cos_k, Place* out, bool second) {
    const __m128 hy = coordinate(_mm_mul_ps(_mm_sub_ps(height, one), height_scale), height_top);
    const __m128 i0 = below(hy, height_last);
    _mm_store_ps(out->i0, i0);
    _mm_store_ps(out->fi, _mm_sub_ps(hy, i0));
    const __m128 xj = coordinate(_mm_mul_ps(_mm_sub_ps(one, cos_j), direction_scale), direction_top);
    const __m128 j0 = below(xj, direction_last);
    _mm_store_ps(out->j0, j0);
    _mm_store_ps(out->fj, _mm_sub_ps(xj, j0));
    // The start of the ray needs one direction; k0 and fk then keep their old contents and must
    // not be read.
    if (!second) return;
    const __m128 xk = coordinate(_mm_mul_ps(_mm_sub_ps(one, cos_k), direction_scale), direction_top);
    const __m128 k0 = below(xk, direction_last);
    _mm_store_ps(out->k0, k0);
    _mm_store_ps(out->fk, _mm_sub_ps(xk, k0));
  };
  // Four blends at the places' entries, turned so that channel c of the
  // four lanes is ch[c].
  auto blend4 = [&](const float* i0, const float* fi, const float* j0, const float* fj, __m128 ch[4]) {
    if (!table.entries) {
      // With no table the densities are zero as well, so the whole result comes out black rather
      // than unattenuated.
      ch[0] = ch[1] = ch[2] = ch[3] = zero;
      return;
    }
    for (uint32_t k = 0; k < 4; k++) ch[k] = planet_depth_blend4(table, uint32_t(i0[k]), uint32_t(j0[k]), fi[k], fj[k]);
    // Before the transpose a register holds one point's four channels, after it one channel of
    // four points, which is what the sums below work on.
    _MM_TRANSPOSE4_PS(ch[0], ch[1], ch[2], ch[3]);
  };
  // cos = dot / h where h > 0, else 1.
  auto cosine = [&](__m128 height, __m128 v_dot) {
    const __m128 above = _mm_cmpgt_ps(height, zero);
    // The division is done in all lanes, and the mask then puts 1 where the height is zero.
    return _mm_or_ps(_mm_and_ps(above, _mm_div_ps(v_dot, height)), _mm_andnot_ps(above, one));
  };
  Place at{};
  const __m128 h0 = _mm_sqrt_ps(dot(sx0, sy0, sz0, sx0, sy0, sz0));
  // The depth from the start of the ray back towards the camera, which covers the atmosphere
  // behind the start. Every sample subtracts it.
  place(h0, cosine(h0, dot(sx0, sy0, sz0, bx, by, bz)), zero, &at, false);
  __m128 start_depth[4];
  blend4(at.i0, at.fi, at.j0, at.fj, start_depth);
  const uint32_t samples = std::max<uint8_t>(desc.view_samples, 1);
  const __m128 step = _mm_div_ps(length, _mm_set1_ps(float(samples)));
  const __m128 inv_thickness = _mm_set1_ps(a.inv_thickness), mie_factor = _mm_set1_ps(a.mie_factor);
  const __m128 scaled_step = _mm_mul_ps(step, inv_thickness), third = _mm_set1_ps(1.0f / 3.0f);
  const __m128 extinction[3] = {_mm_set1_ps(a.rayleigh_extinction[0]), _mm_set1_ps(a.rayleigh_extinction[1]),
                                _mm_set1_ps(a.rayleigh_extinction[2])};
  const __m128 sun_x = _mm_set1_ps(sun.x), sun_y = _mm_set1_ps(sun.y), sun_z = _mm_set1_ps(sun.z);
  __m128 sum_x = zero, sum_y = zero, sum_z = zero, sum_m = zero;
  for (uint32_t s = 0; s < samples; s++) {
    // Samples lie in the middle of their steps: with four samples they are at 1/8, 3/8, 5/8 and
    // 7/8 of the length.
    const __m128 t = _mm_mul_ps(_mm_add_ps(_mm_set1_ps(float(s)), half), step);
    const __m128 sx = _mm_add_ps(sx0, _mm_mul_ps(dx, t)), sy = _mm_add_ps(sy0, _mm_mul_ps(dy, t)),
                 sz = _mm_add_ps(sz0, _mm_mul_ps(dz, t));
    const __m128 h = _mm_sqrt_ps(dot(sx, sy, sz, sx, sy, sz));
    place(h, cosine(h, dot(sx, sy, sz, sun_x, sun_y, sun_z)), cosine(h, dot(sx, sy, sz, bx, by, bz)), &at, true);
    __m128 to_sun[4], to_camera[4];
    blend4(at.i0, at.fi, at.j0, at.fj, to_sun);
    blend4(at.i0, at.fi, at.k0, at.fk, to_camera);
    // Light comes from the sun to the sample and on to the camera. The second stretch is the
    // sample's full depth towards the camera less the part beyond the start: 0.5 less 0.2 leaves
    // 0.3. Interpolation can make the difference slightly negative, which would brighten the
    // light, so it stops at zero. The table's depths are in body radii and are divided by the
    // thickness here.
    const __m128 depth_r =
        _mm_mul_ps(_mm_add_ps(to_sun[1], at_least_zero(_mm_sub_ps(to_camera[1], start_depth[1]))), inv_thickness);
    const __m128 depth_m =
        _mm_mul_ps(_mm_add_ps(to_sun[3], at_least_zero(_mm_sub_ps(to_camera[3], start_depth[3]))), inv_thickness);
    const __m128 mie_part = _mm_mul_ps(depth_m, mie_factor);
    alignas(16) Vec4 exponent[3];
    // The Rayleigh factors are already negative and the Mie part is positive, hence the
    // subtraction. One Vec4 holds one colour channel of the four points, so vec4_exp does four
    // points a call.
    for (uint32_t ch = 0; ch < 3; ch++) _mm_store_ps(&exponent[ch].x, _mm_sub_ps(_mm_mul_ps(depth_r, extinction[ch]), mie_part));
    const Vec4 ax = vec4_exp(exponent[0]), ay = vec4_exp(exponent[1]), az = vec4_exp(exponent[2]);
    const __m128 ex = _mm_load_ps(&ax.x), ey = _mm_load_ps(&ay.x), ez = _mm_load_ps(&az.x);
    const __m128 density_r = _mm_mul_ps(to_sun[0], scaled_step), density_m = _mm_mul_ps(to_sun[2], scaled_step);
    sum_x = _mm_add_ps(sum_x, _mm_mul_ps(ex, density_r));
    sum_y = _mm_add_ps(sum_y, _mm_mul_ps(ey, density_r));
    sum_z = _mm_add_ps(sum_z, _mm_mul_ps(ez, density_r));
    // Mie light is summed as one value, using the mean of the three channels' attenuation; the
    // colour comes in with mie_sun afterwards.
    sum_m = _mm_add_ps(sum_m, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(ex, ey), ez), third), density_m));
  }
  alignas(16) float out[6][4];
  // The mask is applied after the multiplication, so a NaN in a lane that is not lit becomes zero
  // bits.
  _mm_store_ps(out[0], _mm_and_ps(lit, _mm_mul_ps(sum_x, _mm_set1_ps(a.rayleigh_sun[0]))));
  _mm_store_ps(out[1], _mm_and_ps(lit, _mm_mul_ps(sum_y, _mm_set1_ps(a.rayleigh_sun[1]))));
  _mm_store_ps(out[2], _mm_and_ps(lit, _mm_mul_ps(sum_z, _mm_set1_ps(a.rayleigh_sun[2]))));
  _mm_store_ps(out[3], _mm_and_ps(lit, _mm_mul_ps(sum_m, _mm_set1_ps(a.mie_sun[0]))));
  _mm_store_ps(out[4], _mm_and_ps(lit, _mm_mul_ps(sum_m, _mm_set1_ps(a.mie_sun[1]))));
  _mm_store_ps(out[5], _mm_and_ps(lit, _mm_mul_ps(sum_m, _mm_set1_ps(a.mie_sun[2]))));
  for (uint32_t k = 0; k < count && k < 4; k++) {
    rayleigh[k] = Vec4{out[0][k], out[1][k], out[2][k], 0.0f};
    mie[k] = Vec4{out[3][k], out[4][k], out[5][k], 0.0f};
  }
}

}  // namespace

void planet_scatter_point(const PlanetDesc& desc, const PlanetKind& kind, const Vec4& camera, const Vec4& sun,
                          const Vec4& point, Vec4* rayleigh, Vec4* mie) {
  // One point still costs a full group of four lanes; just the first result is written.
  planet_scatter_points4(desc, kind, camera, sun, &point, 1, rayleigh, mie);
}

void planet_scatter_vertices(const PlanetDesc& desc, const PlanetKind& kind, const Vec4& camera, const Vec4& sun,
                             const Vec4* points, uint32_t count, uint32_t* rayleigh, uint32_t* mie) {
  for (uint32_t first = 0; first < count; first += 4) {
    // Six points make a group of four and a group of two. Output stays in the order of the points.
    const uint32_t group = std::min<uint32_t>(4, count - first);
    Vec4 r[4], m[4];
    planet_scatter_points4(desc, kind, camera, sun, points + first, group, r, m);
    for (uint32_t k = 0; k < group; k++) {
      // Alpha is fixed at 1, as both colours are kept in full for the lit body.
      rayleigh[first + k] = planet_pack_colour(r[k], 1.0f);
      mie[first + k] = planet_pack_colour(m[k], 1.0f);
    }
  }
}

uint32_t planet_build_body_vertices_lit(const PlanetCap& cap, const PlanetDesc& desc, const PlanetKind& kind,
                                        const Vec4& camera, const Vec4& sun, PlanetLitVertex* out, uint32_t room) {
  // The plan shares work between the vertices of a ring; the code below it is for descriptions the
  // plan does not take.
  if (planet_ring_plan_fits(desc, kind))
    return planet_colour_rings(cap, desc, kind, camera, sun, 1.0f, false, room,
                               [&](uint32_t count, int16_t x_value, int16_t y_value, int16_t z_value, uint32_t rayleigh, uint32_t mie) {
                                 out[count] = PlanetLitVertex{x_value, y_value, z_value, 32767, rayleigh, mie};
                               });
  // The positions as the rings give them; the colours four vertices at a time.
  uint32_t n = 0, held = 0;
  Vec4 held_points[4];
  auto colour_held = [&]() {
    Vec4 r[4], m[4];
    planet_scatter_points4(desc, kind, camera, sun, held_points, held, r, m);
    for (uint32_t k = 0; k < held; k++) {
      // n already counts the held vertices, so they are the last ones written: with n = 10 and
      // four held they are 6 to 9.
      out[n - held + k].rayleigh = planet_pack_colour(r[k], 1.0f);
      out[n - held + k].mie = planet_pack_colour(m[k], 1.0f);
    }
    held = 0;
  };
  for (uint32_t r = 0; r < cap.rings; r++) {
    const PlanetRingTurns turns = planet_ring_turns(cap, r);
    for (uint32_t k = 0; k < cap.ring_vertices[r] && n < room; k++) {
      const Vec4 v = planet_ring_direction(cap, turns, r, k);
      // The zero colours are placeholders until the group is coloured.
      out[n++] = PlanetLitVertex{planet_snorm(v.x), planet_snorm(v.y), planet_snorm(v.z), 32767, 0, 0};
      // The exact direction is held, not the rounded 16-bit position, so the scattering does not
      // pick up the rounding.
      held_points[held++] = v;
      // Groups run on across ring ends, so a small ring does not waste lanes.
      if (held == 4) colour_held();
    }
  }
  // Colours the last one to three vertices; without it they would stay black.
  if (held) colour_held();
  return n;
}

// A shell vertex has room for one packed colour, so the Rayleigh light goes in the colour and the
// strength of the Mie light in alpha.
uint32_t planet_build_shell_vertices(const PlanetCap& cap, const PlanetDesc& desc, const PlanetKind& kind,
                                     const Vec4& camera, const Vec4& sun, PlanetShellVertex* out, uint32_t room) {
  const float outer = kind.atmosphere.outer_radius;
  if (planet_ring_plan_fits(desc, kind))
    return planet_colour_rings(cap, desc, kind, camera, sun, outer, true, room,
                               [&](uint32_t count, int16_t x_value, int16_t y_value, int16_t z_value, uint32_t colour, uint32_t) {
                                 // The second colour of the ring run has no field here and is
                                 // dropped.
                                 out[count] = PlanetShellVertex{x_value, y_value, z_value, 32767, colour};
                               });
  uint32_t n = 0, held = 0;
  Vec4 held_points[4];
  auto colour_held = [&]() {
    Vec4 r[4], m[4];
    planet_scatter_points4(desc, kind, camera, sun, held_points, held, r, m);
    for (uint32_t k = 0; k < held; k++) {
      // The mean of the three channels; packing limits it to 1, like the colour.
      const float mie_strength = (m[k].x + m[k].y + m[k].z) * (1.0f / 3.0f);
      out[n - held + k].colour = planet_pack_colour(r[k], mie_strength);
    }
    held = 0;
  };
  for (uint32_t r = 0; r < cap.rings; r++) {
    const PlanetRingTurns turns = planet_ring_turns(cap, r);
    for (uint32_t k = 0; k < cap.ring_vertices[r] && n < room; k++) {
      const Vec4 v = planet_ring_direction(cap, turns, r, k);
      out[n++] = PlanetShellVertex{planet_snorm(v.x), planet_snorm(v.y), planet_snorm(v.z), 32767, 0};
      // The stored position stays a unit direction, since a 16-bit snorm cannot hold a radius
      // above 1, while the scattering needs the real point on the outer sphere.
      held_points[held++] = Vec4{v.x * outer, v.y * outer, v.z * outer, 0.0f};
      if (held == 4) colour_held();
    }
  }
  if (held) colour_held();
  return n;
}
