/*
 * Builds the mesh of a planet as a cap of rings around the direction to the camera, and works out
 * the light its atmosphere scatters toward the camera. Everything is in planet space, with the
 * body's radius at 1. planet_build_cap comes first and fixes ring angles and vertex counts; the
 * vertex builders and planet_build_strip_indices then walk that cap in the same ring order, so
 * indices match vertices only when both use one cap. Lit body and shell vertices also go through
 * planet_scatter_point, which marches the view ray and reads the kind's depth table. The vertex
 * builders share one lazily filled table of sines and cosines.
 */
#include "env/planet_mesh.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include "core/math_trig.h"

namespace {

// Rounds to the nearest integer as lrint does in the default rounding mode,
// without the library call.
int64_t planet_round(float v) { return _mm_cvtss_si64(_mm_set_ss(v)); }

// Scaling by 32767 keeps the range symmetric: -1 gives -32767, and -32768 is never produced.
int16_t planet_snorm(float v) { return int16_t(planet_round(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

uint32_t planet_pack_colour(const Vec4& c, float alpha) {
  auto byte = [](float v) { return uint32_t(planet_round(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return byte(alpha) << 24 | byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
}

// Normalises x, y and z and drops w. A zero vector gives +z, so callers still get a unit axis.
Vec4 planet_unit(const Vec4& v) {
  float len = std::sqrt(vec4_dot3(v, v));
  return len > 0.0f ? Vec4{v.x / len, v.y / len, v.z / len, 0.0f} : Vec4{0, 0, 1, 0};
}

// Two unit axes across `axis`.
void planet_axes_across(const Vec4& axis, Vec4* a, Vec4* b) {
  // The helper must not be nearly parallel to the axis, or the cross product shrinks toward zero.
  // Below 0.9 in y the product with +y keeps a length of at least about 0.43; otherwise +x takes
  // over. The second cross needs no normalising, since both its inputs are unit and perpendicular.
  Vec4 helper = std::fabs(axis.y) < 0.9f ? Vec4{0, 1, 0, 0} : Vec4{1, 0, 0, 0};
  *a = planet_unit(vec4_cross3(helper, axis));
  *b = vec4_cross3(axis, *a);
}

// The depth of the atmosphere from `point` along `direction`, Rayleigh and
// Mie, and the densities at the point.
void planet_depths_at(const PlanetDesc& d, const PlanetKind& kind, const Vec4& point, const Vec4& direction,
                      float depth[kPlanetDepthChannels]) {
  // The table is looked up by height and by the cosine between the local up and the direction, so
  // `direction` must be unit length. At the planet's centre there is no up, and the cosine is
  // taken as 1.
  float h = std::sqrt(vec4_dot3(point, point));
  float cosine = h > 0.0f ? vec4_dot3(point, direction) / h : 1.0f;
  planet_depth_lookup(kind.depth, d, h, cosine, depth);
}

// The sines and cosines of the turns 2 pi k / m of a ring of m vertices,
// for every m up to kPlanetTurnMost, each count's made the first time a
// ring of it is built: the same values planet_cap_direction works out.
constexpr uint32_t kPlanetTurnMost = 128;
// The counts are packed as a triangle: count m owns m entries from m(m - 1) / 2. Count 1 has entry
// 0, count 2 entries 1 and 2, count 3 entries 3 to 5, and count 128 ends at entry 8255, the last
// one.
struct PlanetTurnTable {
  bool made[kPlanetTurnMost + 1];
  float sine[kPlanetTurnMost * (kPlanetTurnMost + 1) / 2];
  float cosine[kPlanetTurnMost * (kPlanetTurnMost + 1) / 2];
};
// Static storage starts zeroed, so no count is marked made. Filling takes no lock, so the vertex
// builders must not run on several threads at once.
PlanetTurnTable g_planet_turns;

// A ring's frame for its vertices: the ring angle's sine and cosine and
// the turns of its vertex count (null past the table).
struct PlanetRingTurns {
  float ring_sin, ring_cos;
  const float* sine;
  const float* cosine;
};

// Works out what a ring's vertices have in common once per ring. The pointers lead into the static
// table and stay valid; for a ring of more than 128 vertices they stay null, which sends
// planet_ring_direction to planet_cap_direction instead.
PlanetRingTurns planet_ring_turns(const PlanetCap& cap, uint32_t ring) {
  PlanetRingTurns t{std::sin(cap.ring_angle[ring]), std::cos(cap.ring_angle[ring]), nullptr, nullptr};
  const uint32_t m = std::max<uint16_t>(cap.ring_vertices[ring], 1);
  if (m > kPlanetTurnMost) return t;
  const size_t first = size_t(m) * (m - 1) / 2;
  if (!g_planet_turns.made[m]) {
    for (uint32_t k = 0; k < m; k++) {
      float turn = 6.2831853f * float(k) / float(m);
      g_planet_turns.sine[first + k] = std::sin(turn);
      g_planet_turns.cosine[first + k] = std::cos(turn);
    }
    g_planet_turns.made[m] = true;
  }
  t.sine = g_planet_turns.sine + first;
  t.cosine = g_planet_turns.cosine + first;
  return t;
}

// Vertex k of a ring, as planet_cap_direction gives it.
Vec4 planet_ring_direction(const PlanetCap& cap, const PlanetRingTurns& t, uint32_t ring, uint32_t k) {
  // k must be below the ring's vertex count: the table has no gaps, so a larger k would read the
  // next count's turns. The arithmetic below mirrors planet_cap_direction and has to change
  // together with it.
  if (!t.sine) return planet_cap_direction(cap, ring, k);
  const float ts = t.sine[k], tc = t.cosine[k];
  Vec4 v;
  v.x = cap.axis.x * t.ring_cos + (cap.across_a.x * tc + cap.across_b.x * ts) * t.ring_sin;
  v.y = cap.axis.y * t.ring_cos + (cap.across_a.y * tc + cap.across_b.y * ts) * t.ring_sin;
  v.z = cap.axis.z * t.ring_cos + (cap.across_a.z * tc + cap.across_b.z * ts) * t.ring_sin;
  v.w = 0.0f;
  return v;
}

}  // namespace

// Segments grow with the square root of the projected size, so four times the size gives twice the
// segments: tessellation 4 gives 40 at size 100 and 80 at 400, before the limits.
uint32_t planet_segment_count(const PlanetDesc& d, float projected_size) {
  float v = d.tessellation * std::sqrt(std::max(projected_size, 0.0f));
  // A NaN passes through the max above and would make the integer conversion undefined; as 0 it
  // ends at least_segments. That limit is applied last, so it wins if the two limits cross.
  if (!(v == v)) v = 0.0f;
  v = std::max(float(d.least_segments), std::min(float(d.most_segments), v));
  return uint32_t(v);
}

// Scales the count with the ring's circumference, so vertices keep a similar spacing on small and
// large rings. Adding a half before rounding mostly rounds up: 32 segments at sine 0.51 give
// 16.82, so 17.
uint32_t planet_ring_vertex_count(uint32_t segments, float sine) {
  float n = std::nearbyint(float(segments) * sine + 0.5f);
  if (!(n >= 3.0f)) n = 3.0f;
  // A tie can round past the full count: 33 segments at sine 1 give 33.5, which rounds to 34. The
  // cap matters because planet_vertex_room and planet_index_room count on no ring exceeding the
  // segments.
  return std::min(uint32_t(n), std::max<uint32_t>(segments, 3));
}

// The angle at the planet's centre between the camera and the point where its line of sight
// touches a sphere of this radius: radius 1 seen from distance 2 gives 60 degrees. A camera on or
// inside the sphere has no horizon and gets false; the negated tests turn NaN away as well.
bool planet_horizon_angle(float radius, float distance, float* angle) {
  if (!(distance > radius) || !(radius > 0.0f)) return false;
  *angle = vec4_acos(Vec4{radius / distance, 0, 0, 0}).x;
  return *angle == *angle;
}

// Leaves `out` untouched on failure: fewer than two rings, or a camera not outside the body or,
// for the shell, not outside the outer radius.
bool planet_build_cap(const PlanetDesc& d, const PlanetAtmosphere& a, bool shell, const Vec4& camera,
                      uint32_t segments, PlanetCap* out) {
  PlanetCap cap{};
  cap.rings = std::min<uint32_t>(shell ? d.shell_rings : d.body_rings, kPlanetMaxRings);
  // The body starts at angle 0 with a single centre vertex; the shell starts at a full ring,
  // leaving a hole in the middle.
  cap.centre = shell ? 0 : 1;
  cap.segments = std::max<uint32_t>(segments, 3);
  if (cap.rings < 2) return false;
  float distance = std::sqrt(vec4_dot3(camera, camera));
  float body_horizon = 0.0f, edge = 0.0f, first = 0.0f;
  if (!planet_horizon_angle(1.0f, distance, &body_horizon)) return false;
  if (shell) {
    float outer_horizon = 0.0f;
    if (!planet_horizon_angle(a.outer_radius, distance, &outer_horizon)) return false;
    // From inside the body's horizon out past the shell's own, widened by the edge term.
    first = body_horizon * 0.5f;
    edge = std::min(outer_horizon + (outer_horizon - body_horizon) * d.shell_edge, 3.1f);
  } else {
    edge = body_horizon;
  }
  cap.axis = planet_unit(camera);
  planet_axes_across(cap.axis, &cap.across_a, &cap.across_b);
  uint32_t last = cap.rings - 1;
  for (uint32_t i = 0; i < cap.rings; i++) {
    // Angles are evenly spaced with the last ring exactly on the edge: five body rings with the
    // horizon at 1.0 lie at 0, 0.25, 0.5, 0.75 and 1.0. The two-ring minimum keeps the divisor
    // above zero.
    float angle = first + (edge - first) * float(i) / float(last);
    cap.ring_angle[i] = angle;
    cap.ring_vertices[i] = (i == 0 && cap.centre) ? 1 : uint16_t(planet_ring_vertex_count(cap.segments, std::sin(angle)));
  }
  cap.vertex_count = 0;
  for (uint32_t i = 0; i < cap.rings; i++) cap.vertex_count += cap.ring_vertices[i];
  // planet_build_strip_indices takes the cap as const and returns its count, so this stays zero
  // until a caller stores it.
  cap.index_count = 0;
  *out = cap;
  return true;
}

// An upper bound, as inner rings usually have fewer vertices than segments. Five rings of 32
// segments need at most 1 + 32 * 4 = 129 for a body and 160 for a shell.
uint32_t planet_vertex_room(const PlanetCap& cap) {
  return cap.centre + cap.segments * (cap.rings - cap.centre);
}

// Each pair of rings takes at most 2 * segments + 2 indices, and each of the rings - 2 joins adds
// two more. Five rings of 32 segments give 2 * 4 * 34 - 2 = 270.
uint32_t planet_index_room(const PlanetCap& cap) { return 2 * (cap.rings - 1) * (cap.segments + 2) - 2; }

Vec4 planet_cap_direction(const PlanetCap& cap, uint32_t ring, uint32_t k) {
  float ring_sin = std::sin(cap.ring_angle[ring]), ring_cos = std::cos(cap.ring_angle[ring]);
  float turn = 6.2831853f * float(k) / float(std::max<uint16_t>(cap.ring_vertices[ring], 1));
  float ts = std::sin(turn), tc = std::cos(turn);
  Vec4 v;
  v.x = cap.axis.x * ring_cos + (cap.across_a.x * tc + cap.across_b.x * ts) * ring_sin;
  v.y = cap.axis.y * ring_cos + (cap.across_a.y * tc + cap.across_b.y * ts) * ring_sin;
  v.z = cap.axis.z * ring_cos + (cap.across_a.z * tc + cap.across_b.z * ts) * ring_sin;
  v.w = 0.0f;
  return v;
}

// Makes one triangle strip of all ring pairs. Indices are narrowed to 16 bits, so the cap may hold
// at most 65536 vertices. Indices past `room` are dropped, which cuts the strip short;
// planet_index_room gives enough.
uint32_t planet_build_strip_indices(const PlanetCap& cap, uint16_t* out, uint32_t room) {
  uint32_t n = 0, base = 0;
  auto put = [&](uint32_t index) {
    if (n < room) out[n++] = uint16_t(index);
  };
  for (uint32_t r = 0; r + 1 < cap.rings; r++) {
    uint32_t p = cap.ring_vertices[r], q = cap.ring_vertices[r + 1];
    uint32_t inner = base, outer = base + p;
    if (r > 0) put(inner);  // the degenerate join from the pair before
    uint32_t steps = std::max(p, q);
    // The ring with more vertices advances by one each step, the other by a 16.16 fraction. For 3
    // against 4 the fraction is 0.75, so the slower index runs 0, 0, 1, 2. Rounding down keeps it
    // below its ring's count, and a centre vertex stays at 0, which makes a fan.
    uint32_t fixed_step = uint32_t((uint64_t(std::min(p, q)) << 16) / steps);
    uint32_t acc = 0;
    for (uint32_t s = 0; s < steps; s++, acc += fixed_step) {
      uint32_t slow = acc >> 16;
      uint32_t i = p < q ? slow : s, o = p < q ? s : slow;
      put(inner + i);
      put(outer + o);
    }
    // Returning to the first vertex of both rings closes the band. The extra outer index and the
    // next pair's leading one form the join, and together they keep each pair starting at an even
    // position, so the triangles' winding does not flip.
    put(inner);
    put(outer);
    if (r + 2 < cap.rings) put(outer);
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
      out[n++] = PlanetPlainVertex{planet_snorm(v.x), planet_snorm(v.y), planet_snorm(v.z), 32767};
    }
  }
  return n;
}

// Sums the light scattered toward the camera along the ray to `point`, in planet space. Neither
// result is weighted by the angle between the ray and the sun. Both stay zero when the camera is
// at the point or no stretch of the ray lies inside the atmosphere before it.
void planet_scatter_point(const PlanetDesc& d, const PlanetKind& kind, const Vec4& camera, const Vec4& sun,
                          const Vec4& point, Vec4* rayleigh, Vec4* mie) {
  const PlanetAtmosphere& a = kind.atmosphere;
  Vec4 ray = vec4_minus(point, camera);
  float far = std::sqrt(vec4_dot3(ray, ray));
  *rayleigh = Vec4{0, 0, 0, 0};
  *mie = Vec4{0, 0, 0, 0};
  if (!(far > 0.0f)) return;
  Vec4 dir{ray.x / far, ray.y / far, ray.z / far, 0.0f};
  // Solves for where the ray enters the outer sphere; `dir` is unit, so the quadratic's first
  // coefficient is 1. From distance 3 straight at the centre with outer radius 1.1, b = -6, c =
  // 7.79 and near = 1.9. A camera inside the atmosphere starts at 0, and a ray that just misses
  // uses its closest approach.
  float b = 2.0f * vec4_dot3(camera, dir);
  float c = vec4_dot3(camera, camera) - a.outer_radius2;
  float disc = std::max(b * b - 4.0f * c, 0.0f);
  float near = std::max(-(b + std::sqrt(disc)) * 0.5f, 0.0f);
  float length = far - near;
  if (!(length > 0.0f)) return;
  Vec4 start{camera.x + dir.x * near, camera.y + dir.y * near, camera.z + dir.z * near, 0.0f};
  Vec4 back{-dir.x, -dir.y, -dir.z, 0.0f};
  float start_depth[kPlanetDepthChannels];
  // Depth from the entry point back toward the camera. Subtracting it from a sample's depth in the
  // same direction leaves only the stretch between entry and sample.
  planet_depths_at(d, kind, start, back, start_depth);
  uint32_t samples = std::max<uint8_t>(d.view_samples, 1);
  float step = length / float(samples);
  float scaled_step = step * a.inv_thickness;
  Vec4 sum_r{0, 0, 0, 0};
  float sum_m = 0.0f;
  const PlanetDepthTable& table = kind.depth;
  // Four samples at a time: their heights, the cosines towards the sun and
  // the camera and where they fall in the depth table, lane by lane (the
  // same operations the lookup does on one).
  const __m128 dx4 = _mm_set1_ps(dir.x), dy4 = _mm_set1_ps(dir.y), dz4 = _mm_set1_ps(dir.z);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 height_top = _mm_set1_ps(float(table.heights - 1)), height_last = _mm_set1_ps(float(table.heights - 2));
  const __m128 direction_top = _mm_set1_ps(float(table.directions - 1));
  const __m128 direction_last = _mm_set1_ps(float(table.directions - 2));
  const __m128 start_r = _mm_set1_ps(start_depth[1]), start_m = _mm_set1_ps(start_depth[3]);
  const __m128 inv_thickness = _mm_set1_ps(a.inv_thickness), mie_factor = _mm_set1_ps(a.mie_factor);
  const __m128 scaled_step4 = _mm_set1_ps(scaled_step), third = _mm_set1_ps(1.0f / 3.0f);
  const __m128 extinction[3] = {_mm_set1_ps(a.rayleigh_extinction[0]), _mm_set1_ps(a.rayleigh_extinction[1]),
                                _mm_set1_ps(a.rayleigh_extinction[2])};
  for (uint32_t first = 0; first < samples; first += 4) {
    const __m128 k4 = _mm_add_ps(_mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f), _mm_set1_ps(float(first)));
    // Samples sit in the middle of their steps. The lanes always come in fours, so with 5 samples
    // the second pass computes three lanes beyond the point, which the sum below leaves out.
    const __m128 t = _mm_mul_ps(_mm_add_ps(k4, _mm_set1_ps(0.5f)), _mm_set1_ps(step));
    const __m128 sx = _mm_add_ps(_mm_set1_ps(start.x), _mm_mul_ps(dx4, t));
    const __m128 sy = _mm_add_ps(_mm_set1_ps(start.y), _mm_mul_ps(dy4, t));
    const __m128 sz = _mm_add_ps(_mm_set1_ps(start.z), _mm_mul_ps(dz4, t));
    auto dot = [&](const Vec4& v) {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, _mm_set1_ps(v.x)), _mm_mul_ps(sy, _mm_set1_ps(v.y))),
                        _mm_mul_ps(sz, _mm_set1_ps(v.z)));
    };
    const __m128 h = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy)), _mm_mul_ps(sz, sz)));
    // At height zero the division gives NaN, and the mask puts 1 in its place, as planet_depths_at
    // does.
    const __m128 above = _mm_cmpgt_ps(h, zero);
    auto cosine = [&](const Vec4& v) {
      return _mm_or_ps(_mm_and_ps(above, _mm_div_ps(dot(v), h)), _mm_andnot_ps(above, one));
    };
    // std::clamp to [0, top], then a NaN to 0; the entry below, at most last.
    auto coordinate = [&](__m128 v, __m128 top) {
      __m128 r = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(top, v), top), _mm_andnot_ps(_mm_cmplt_ps(top, v), v));
      r = _mm_andnot_ps(_mm_cmplt_ps(v, zero), r);
      return _mm_and_ps(_mm_cmpord_ps(r, r), r);
    };
    // Stopping at the last entry but one leaves a neighbour to blend with: with 16 heights,
    // coordinate 15 becomes entry 14 with fraction 1. The table therefore needs at least two
    // heights and two directions.
    auto below = [](__m128 v, __m128 last) { return _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v)), last); };
    const __m128 hy = coordinate(_mm_mul_ps(_mm_sub_ps(h, one), _mm_set1_ps(table.height_scale)), height_top);
    const __m128 i0 = below(hy, height_last);
    alignas(16) float hi0[4], hfi[4], si0[4], sfi[4], ci0[4], cfi[4];
    _mm_store_ps(hi0, i0);
    _mm_store_ps(hfi, _mm_sub_ps(hy, i0));
    const __m128 sun_x =
        coordinate(_mm_mul_ps(_mm_sub_ps(one, cosine(sun)), _mm_set1_ps(table.direction_scale)), direction_top);
    const __m128 sun_j = below(sun_x, direction_last);
    _mm_store_ps(si0, sun_j);
    _mm_store_ps(sfi, _mm_sub_ps(sun_x, sun_j));
    const __m128 cam_x =
        coordinate(_mm_mul_ps(_mm_sub_ps(one, cosine(back)), _mm_set1_ps(table.direction_scale)), direction_top);
    const __m128 cam_j = below(cam_x, direction_last);
    _mm_store_ps(ci0, cam_j);
    _mm_store_ps(cfi, _mm_sub_ps(cam_x, cam_j));
    // Each sample's blends, then channel by channel across the four: the
    // depths, the exponents and their exponentials, three calls for four
    // samples; the sums then take each sample's share in order.
    __m128 sun0 = zero, sun1 = zero, sun2 = zero, sun3 = zero, cam0 = zero, cam1 = zero, cam2 = zero, cam3 = zero;
    // Without table entries the densities stay zero, and so do both results.
    if (table.entries) {
      sun0 = planet_depth_blend4(table, uint32_t(hi0[0]), uint32_t(si0[0]), hfi[0], sfi[0]);
      sun1 = planet_depth_blend4(table, uint32_t(hi0[1]), uint32_t(si0[1]), hfi[1], sfi[1]);
      sun2 = planet_depth_blend4(table, uint32_t(hi0[2]), uint32_t(si0[2]), hfi[2], sfi[2]);
      sun3 = planet_depth_blend4(table, uint32_t(hi0[3]), uint32_t(si0[3]), hfi[3], sfi[3]);
      cam0 = planet_depth_blend4(table, uint32_t(hi0[0]), uint32_t(ci0[0]), hfi[0], cfi[0]);
      cam1 = planet_depth_blend4(table, uint32_t(hi0[1]), uint32_t(ci0[1]), hfi[1], cfi[1]);
      cam2 = planet_depth_blend4(table, uint32_t(hi0[2]), uint32_t(ci0[2]), hfi[2], cfi[2]);
      cam3 = planet_depth_blend4(table, uint32_t(hi0[3]), uint32_t(ci0[3]), hfi[3], cfi[3]);
      _MM_TRANSPOSE4_PS(sun0, sun1, sun2, sun3);
      _MM_TRANSPOSE4_PS(cam0, cam1, cam2, cam3);
    }
    // sunN / camN now hold channel N of the four samples.
    const __m128 depth_r = _mm_mul_ps(_mm_add_ps(sun1, _mm_max_ps(zero, _mm_sub_ps(cam1, start_r))), inv_thickness);
    // Channels 0 and 2 are the Rayleigh and Mie densities, 1 and 3 their depths. The max keeps
    // blending error from making the stretch to the entry point negative.
    const __m128 depth_m = _mm_mul_ps(_mm_add_ps(sun3, _mm_max_ps(zero, _mm_sub_ps(cam3, start_m))), inv_thickness);
    const __m128 mie_part = _mm_mul_ps(depth_m, mie_factor);
    // Each Vec4 here holds one colour channel for four samples, not a vector. rayleigh_extinction
    // enters with its stored sign, while the Mie part is subtracted.
    alignas(16) Vec4 exponent[3];
    for (uint32_t c = 0; c < 3; c++)
      _mm_store_ps(&exponent[c].x, _mm_sub_ps(_mm_mul_ps(depth_r, extinction[c]), mie_part));
    const Vec4 ax = vec4_exp(exponent[0]), ay = vec4_exp(exponent[1]), az = vec4_exp(exponent[2]);
    const __m128 ex = _mm_load_ps(&ax.x), ey = _mm_load_ps(&ay.x), ez = _mm_load_ps(&az.x);
    const __m128 density_r = _mm_mul_ps(sun0, scaled_step4), density_m = _mm_mul_ps(sun2, scaled_step4);
    alignas(16) float share_x[4], share_y[4], share_z[4], share_m[4];
    _mm_store_ps(share_x, _mm_mul_ps(ex, density_r));
    _mm_store_ps(share_y, _mm_mul_ps(ey, density_r));
    _mm_store_ps(share_z, _mm_mul_ps(ez, density_r));
    // Mie light uses the mean of the three colour exponentials, so it is a single sum that gets
    // its colour only from mie_sun at the end.
    _mm_store_ps(share_m, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(ex, ey), ez), third), density_m));
    const uint32_t group = std::min<uint32_t>(4, samples - first);
    for (uint32_t k = 0; k < group; k++) {
      sum_r.x += share_x[k];
      sum_r.y += share_y[k];
      sum_r.z += share_z[k];
      sum_m += share_m[k];
    }
  }
  *rayleigh = Vec4{sum_r.x * a.rayleigh_sun[0], sum_r.y * a.rayleigh_sun[1], sum_r.z * a.rayleigh_sun[2], 0.0f};
  *mie = Vec4{sum_m * a.mie_sun[0], sum_m * a.mie_sun[1], sum_m * a.mie_sun[2], 0.0f};
}

void planet_scatter_vertices(const PlanetDesc& d, const PlanetKind& kind, const Vec4& camera, const Vec4& sun,
                             const Vec4* points, uint32_t count, uint32_t* rayleigh, uint32_t* mie) {
  for (uint32_t i = 0; i < count; i++) {
    Vec4 r, m;
    planet_scatter_point(d, kind, camera, sun, points[i], &r, &m);
    rayleigh[i] = planet_pack_colour(r, 1.0f);
    mie[i] = planet_pack_colour(m, 1.0f);
  }
}

// Same vertex order as the plain body. Scattering uses the exact direction as the point on the
// unit sphere, not the rounded position that is stored.
uint32_t planet_build_body_vertices_lit(const PlanetCap& cap, const PlanetDesc& d, const PlanetKind& kind,
                                        const Vec4& camera, const Vec4& sun, PlanetLitVertex* out, uint32_t room) {
  uint32_t n = 0;
  for (uint32_t r = 0; r < cap.rings; r++) {
    const PlanetRingTurns turns = planet_ring_turns(cap, r);
    for (uint32_t k = 0; k < cap.ring_vertices[r] && n < room; k++) {
      Vec4 v = planet_ring_direction(cap, turns, r, k);
      PlanetLitVertex& o = out[n++];
      o = PlanetLitVertex{planet_snorm(v.x), planet_snorm(v.y), planet_snorm(v.z), 32767, 0, 0};
      planet_scatter_vertices(d, kind, camera, sun, &v, 1, &o.rayleigh, &o.mie);
    }
  }
  return n;
}

uint32_t planet_build_shell_vertices(const PlanetCap& cap, const PlanetDesc& d, const PlanetKind& kind,
                                     const Vec4& camera, const Vec4& sun, PlanetShellVertex* out, uint32_t room) {
  uint32_t n = 0;
  float outer = kind.atmosphere.outer_radius;
  for (uint32_t r = 0; r < cap.rings; r++) {
    const PlanetRingTurns turns = planet_ring_turns(cap, r);
    for (uint32_t k = 0; k < cap.ring_vertices[r] && n < room; k++) {
      Vec4 v = planet_ring_direction(cap, turns, r, k);
      // Light is worked out at the outer radius, but the stored position is the unit direction, so
      // the vertex itself does not carry the shell's size.
      Vec4 p{v.x * outer, v.y * outer, v.z * outer, 0.0f};
      Vec4 ray, m;
      planet_scatter_point(d, kind, camera, sun, p, &ray, &m);
      // One packed colour has to hold both kinds of light, so Mie is reduced to its mean in alpha:
      // (0.3, 0.6, 0.9) gives 0.6, stored as 153.
      float mie_strength = (m.x + m.y + m.z) * (1.0f / 3.0f);
      out[n++] = PlanetShellVertex{planet_snorm(v.x), planet_snorm(v.y), planet_snorm(v.z), 32767,
                                   planet_pack_colour(ray, mie_strength)};
    }
  }
  return n;
}
