/*
 * Colours rings of planet vertices by scattering along the view ray. Building a plan does the work
 * the vertices of one ring share: it finds where the ray enters the outer sphere, places samples
 * along it and blends the depth table's rows at each sample's height. A run then hands the plan
 * and the tc and ts arrays to a kernel, included once for four lanes and once for eight and
 * reached through one shared function pointer. The fit check has to pass before a build, because
 * the build itself checks neither the table's size nor the sample count.
 */
#include "env/planet_ring_scatter.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

#include "core/float_lanes.h"
#include "env/planet_kinds.h"

namespace {

// A place in the depth table as the four-point scattering finds it:
// clamped to [0, top] (a NaN to 0), the entry below at most last.
float planet_ring_coordinate(float v, float top) {
  // A NaN fails both comparisons and reaches the last line, where r == r is false and turns it
  // into 0. The casts to an index rely on that.
  float r = top < v ? top : v;
  if (v < 0.0f) r = 0.0f;
  return r == r ? r : 0.0f;
}
float planet_ring_below(float v, float last) {
  // Truncation acts as a floor because the coordinate is already 0 or more. With 8 heights last is
  // 6, so a coordinate of 7 gives entry 6 with weight 1 and the entry above still exists.
  const float whole = float(int32_t(v));
  return whole < last ? whole : last;
}

// The table's four channels at height h and cosine `cosine`.
__m128 planet_ring_depths(const PlanetDepthTable& t, float h, float cosine) {
  // Height 1 lands on row 0, and a cosine of 1 on direction 0.
  const float hy = planet_ring_coordinate((h - 1.0f) * t.height_scale, float(t.heights - 1));
  const float i0 = planet_ring_below(hy, float(t.heights - 2));
  const float xj = planet_ring_coordinate((1.0f - cosine) * t.direction_scale, float(t.directions - 1));
  const float j0 = planet_ring_below(xj, float(t.directions - 2));
  return planet_depth_blend4(t, uint32_t(i0), uint32_t(j0), hy - i0, xj - j0);
}

float planet_ring_lane(__m128 v, int lane) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  return f[lane];
}

float planet_ring_dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The four-lane operations (SSE2).
struct PlanetLanes4 : FloatLanes4 {
  using I = __m128i;
  static constexpr uint32_t kWidth = 4;
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, V v) { _mm_storeu_ps(p, v); }
  static I trunc(V v) { return _mm_cvttps_epi32(v); }
  static I round(V v) { return _mm_cvtps_epi32(v); }
  static V to_float(I v) { return _mm_cvtepi32_ps(v); }
  // Puts n + 127 straight into the float's exponent bits: n = 3 gives 130 << 23, which is 8.0.
  // This holds for n from -126 to 127; beyond that the bits no longer spell a power of two.
  static V pow2(I n) { return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23)); }
  static I shl(I v, int bits) { return _mm_sll_epi32(v, _mm_cvtsi32_si128(bits)); }
  static I or_i(I a, I b) { return _mm_or_si128(a, b); }
  static void store_i(uint32_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // Each lane's row entry at its index and the next, channel c of the
  // lanes in a[c] and b[c].
  static void entries(const float* row, I index, V a[4], V b[4]) {
    // SSE2 has no gather, so the indices go through memory. They count floats, not directions, and
    // the next entry is read too, so an index may go no further than the row's second to last
    // entry.
    alignas(16) int32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), index);
    for (uint32_t i = 0; i < 4; i++) {
      a[i] = _mm_loadu_ps(row + k[i]);
      b[i] = _mm_loadu_ps(row + k[i] + kPlanetDepthChannels);
    }
    // Turns one register per lane into one register per channel.
    _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
    _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
  }
};

namespace planet_lanes4 {
using L = PlanetLanes4;
#include "env/planet_ring_lanes.inc"
}  // namespace planet_lanes4

#pragma GCC push_options
#pragma GCC target("avx2")

// The eight-lane operations (AVX2, no FMA: each product rounds as SSE2's does).
struct PlanetLanes8 : FloatLanes8 {
  using I = __m256i;
  static constexpr uint32_t kWidth = 8;
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static I trunc(V v) { return _mm256_cvttps_epi32(v); }
  static I round(V v) { return _mm256_cvtps_epi32(v); }
  static V to_float(I v) { return _mm256_cvtepi32_ps(v); }
  static V pow2(I n) {
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(127)), 23));
  }
  static I shl(I v, int bits) { return _mm256_sll_epi32(v, _mm_cvtsi32_si128(bits)); }
  static I or_i(I a, I b) { return _mm256_or_si256(a, b); }
  static void store_i(uint32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  // As the four-lane entries: lanes i and i + 4 share a register, one in
  // each half, and one transpose within the halves serves both.
  static void transpose_halves(V v[4]) {
    // In each half t0 holds v0.0 v1.0 v0.1 v1.1, and t2 the same of v2 and v3, so joining their
    // low pairs gives element 0 of all four registers.
    const V t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const V t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    v[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  }
  static void entries(const float* row, I index, V a[4], V b[4]) {
    alignas(32) int32_t k[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(k), index);
    for (uint32_t i = 0; i < 4; i++) {
      const float* low = row + k[i];
      const float* high = row + k[i + 4];
      // The cast leaves the upper half undefined until the insert fills it with the entry of lane
      // i + 4.
      a[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
      b[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low + kPlanetDepthChannels)),
                                  _mm_loadu_ps(high + kPlanetDepthChannels), 1);
    }
    transpose_halves(a);
    transpose_halves(b);
  }
};

namespace planet_lanes8 {
using L = PlanetLanes8;
#include "env/planet_ring_lanes.inc"
}  // namespace planet_lanes8

#pragma GCC pop_options

using PlanetRingColours = void (*)(const PlanetRingPlan&, const float*, const float*, uint32_t, bool, uint32_t*,
                                   uint32_t*, float*);

bool planet_ring_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Chosen at the first run (null until then).
PlanetRingColours g_planet_ring_colours = nullptr;

}  // namespace

// Returns the width really taken: a request of 8 gives 4 on a processor without AVX2, where the
// wide kernel could not run, and a request below 8 forces four lanes. Later runs keep the choice
// until the next call.
uint32_t planet_ring_choose_lanes(uint32_t lanes) {
  const bool wide = lanes >= 8 && planet_ring_has_avx2();
  g_planet_ring_colours = wide ? planet_lanes8::planet_ring_colours : planet_lanes4::planet_ring_colours;
  return wide ? 8 : 4;
}

// Each blend reads an entry and its neighbour, hence at least two heights and two directions. The
// row store needs one blended row per sample: 8 samples of 64 directions with 4 channels take 2048
// floats. A sample count of 0 is taken as 1, as in the build.
bool planet_ring_plan_fits(const PlanetDesc& d, const PlanetKind& kind) {
  const PlanetDepthTable& t = kind.depth;
  const uint32_t samples = std::max<uint8_t>(d.view_samples, 1);
  return t.entries && t.heights >= 2 && t.directions >= 2 && samples <= kPlanetRingSamplesMost &&
         size_t(samples) * kPlanetDepthChannels * t.directions <= kPlanetRingRowFloats;
}

void planet_ring_plan_build(const PlanetCap& cap, uint32_t ring, float radius, const PlanetDesc& d,
                            const PlanetKind& kind, const Vec4& camera, const Vec4& sun, PlanetRingPlan* out) {
  const PlanetAtmosphere& a = kind.atmosphere;
  const PlanetDepthTable& t = kind.depth;
  PlanetRingPlan& p = *out;
  p.directions = t.directions;
  p.direction_scale = t.direction_scale;
  p.direction_top = float(t.directions - 1);
  p.direction_last = float(t.directions - 2);
  p.inv_thickness = a.inv_thickness;
  p.mie_factor = a.mie_factor;
  for (uint32_t c = 0; c < 4; c++) p.channel_scale[c] = t.channel_scale[c];
  for (uint32_t c = 0; c < 3; c++) {
    p.extinction[c] = a.rayleigh_extinction[c];
    p.rayleigh_sun[c] = a.rayleigh_sun[c];
    p.mie_sun[c] = a.mie_sun[c];
  }
  p.sun_across_a = planet_ring_dot(cap.across_a, sun);
  p.sun_across_b = planet_ring_dot(cap.across_b, sun);
  // An empty plan is set up first, so a ring whose ray has no length in the atmosphere returns
  // early with samples at 0. The real count is written only after the rows are filled.
  p.rows = p.row_store;
  p.samples = 0;
  p.scaled_step = 0.0f;
  // The ray in the plane of the axis and the vertex's across direction:
  // its parts along each, from the camera on the axis.
  const float camera2 = planet_ring_dot(camera, camera), distance = std::sqrt(camera2);
  const float along = radius * std::cos(cap.ring_angle[ring]) - distance;
  const float across = radius * std::sin(cap.ring_angle[ring]);
  const float far = std::sqrt(along * along + across * across);
  // Written as a negated test so that a NaN length also stops here, before the divisions.
  if (!(far > 0.0f)) return;
  const float ea = along / far, eu = across / far;
  const float b = 2.0f * (distance * ea), c = camera2 - a.outer_radius2;
  // The nearer root of the ray against the outer sphere, or 0 when the camera is already inside.
  // With distance 3, a squared outer radius of 1.21 and a vertex straight below at radius 1, b is
  // -6 and c is 7.79, so near is 1.9 and length 0.1.
  const float near = std::max(-(b + std::sqrt(std::max(b * b - 4.0f * c, 0.0f))) * 0.5f, 0.0f);
  const float length = far - near;
  if (!(length > 0.0f)) return;
  // Height and cosine towards the camera of the point (x along, y across).
  auto towards_camera = [&](float x, float y, float* h) {
    *h = std::sqrt(x * x + y * y);
    return *h > 0.0f ? (-(x * ea) - y * eu) / *h : 1.0f;
  };
  const float start_along = distance + ea * near, start_across = eu * near;
  float h0 = 0.0f;
  const float start_cosine = towards_camera(start_along, start_across, &h0);
  // The depth at the ray's start is taken off each sample's depth below, leaving the part between
  // the two. Interpolation can push that difference slightly under zero, which is why it is held
  // at 0.
  const __m128 start_depth = planet_ring_depths(t, h0, start_cosine);
  const uint32_t samples = std::max<uint8_t>(d.view_samples, 1);
  const float step = length / float(samples);
  p.scaled_step = step * a.inv_thickness;
  const float sun_along = planet_ring_dot(cap.axis, sun);
  const size_t row_floats = size_t(t.directions) * kPlanetDepthChannels;
  const size_t next_direction = size_t(t.heights) * kPlanetDepthChannels;
  for (uint32_t s = 0; s < samples; s++) {
    // Samples sit in the middle of their steps: a length of 0.1 in two samples puts them at 0.025
    // and 0.075.
    const float at = (float(s) + 0.5f) * step;
    const float x = start_along + ea * at, y = start_across + eu * at;
    float h = 0.0f;
    const float camera_cosine = towards_camera(x, y, &h);
    const __m128 extra = _mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(planet_ring_depths(t, h, camera_cosine), start_depth));
    p.camera_r[s] = planet_ring_lane(extra, 1);
    p.camera_m[s] = planet_ring_lane(extra, 3);
    // The sun's cosine at a sample splits in two: cos_base is the same all around the ring, while
    // cos_turn scales the sun's part along the vertex's own across direction.
    p.cos_base[s] = h > 0.0f ? x * sun_along / h : 1.0f;
    p.cos_turn[s] = h > 0.0f ? y / h : 0.0f;
    // The rows at the sample's height, as the blend's first step makes them.
    const float hy = planet_ring_coordinate((h - 1.0f) * t.height_scale, float(t.heights - 1));
    const float i0 = planet_ring_below(hy, float(t.heights - 2));
    float* row = p.row_store + s * row_floats;
    const __m128 weight = _mm_set1_ps(hy - i0);
    for (uint32_t j = 0; j < t.directions; j++) {
      // Heights run fastest in the table: with 32 heights, direction 2 and height 5 start at 2 *
      // 128 + 20 = 276, and the next height follows 4 floats later.
      const size_t e = j * next_direction + size_t(i0) * kPlanetDepthChannels;
      __m128 n0, n1;
      if (t.values) {
        n0 = _mm_loadu_ps(t.values + e);
        n1 = _mm_loadu_ps(t.values + e + kPlanetDepthChannels);
      } else {
        // One load takes both neighbouring heights as eight 16-bit words. Interleaving with zero
        // widens them unsigned, so 65535 does not become -1.
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.entries + e));
        n0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
        n1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, _mm_setzero_si128()));
      }
      _mm_storeu_ps(row + j * kPlanetDepthChannels, _mm_add_ps(n0, _mm_mul_ps(_mm_sub_ps(n1, n0), weight)));
    }
  }
  p.samples = samples;
}

void planet_ring_colour_run(const PlanetRingPlan& plan, const float* tc, const float* ts, uint32_t count, bool shell,
                            uint32_t* first, uint32_t* second) {
  if (!g_planet_ring_colours) planet_ring_choose_lanes(8);
  g_planet_ring_colours(plan, tc, ts, count, shell, first, second, nullptr);
}

void planet_ring_linear_run(const PlanetRingPlan& plan, const float* tc, const float* ts, uint32_t count,
                            float linear[6][kPlanetRingRun]) {
  if (!g_planet_ring_colours) planet_ring_choose_lanes(8);
  alignas(32) uint32_t first[kPlanetRingRun], second[kPlanetRingRun];
  // The packed colours are scratch and dropped; only the linear values go out. The count is
  // limited to what the scratch arrays and each of the six rows can hold.
  g_planet_ring_colours(plan, tc, ts, std::min(count, kPlanetRingRun), false, first, second, &linear[0][0]);
}
