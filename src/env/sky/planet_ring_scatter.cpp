/*
 * Colours a planet cap one ring at a time, splitting the scattering integral into what a ring's
 * vertices share and what differs between them. planet_ring_plan_build works in the plane of the
 * cap's axis and one vertex direction, and leaves in the plan each sample's camera depth, its
 * depth table row blended for height, and the two terms of the sun's cosine. The run functions
 * then need only the cosine and sine of each vertex's turn about the axis, and sum the samples
 * over 4 or 8 vertices at once. planet_ring_plan_fits has to hold before a build, which does not
 * check sizes itself. The lane width lives in one global function pointer.
 */
#include "env/sky/planet_ring_scatter.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

#include "core/math/float_lanes.h"
#include "env/sky/planet_kinds.h"

namespace {

// A place in the depth table as the four-point scattering finds it:
// clamped to [0, top] (a NaN to 0), the entry below at most last.
float planet_ring_coordinate(float value, float top) {
  // Both comparisons are false for a NaN, so it passes through to the last test and becomes 0
  // there, before planet_ring_below casts it to an integer.
  float r = top < value ? top : value;
  if (value < 0.0f) r = 0.0f;
  return r == r ? r : 0.0f;
}
// The cast rounds down because the value is never negative here. Capping at last keeps an entry
// above to blend with: of 8 entries, with last 6, a value of 7 gives 6, and the caller's remainder
// of 1 falls wholly on entry 7.
float planet_ring_below(float value, float last) {
  const float whole = float(int32_t(value));
  return whole < last ? whole : last;
}

// The table's four channels at height `height` and cosine `cosine`.
__m128 planet_ring_depths(const PlanetDepthTable& table, float height, float cosine) {
  // Height 1, the body's surface, is entry 0; directions likewise count up from cosine 1, so the
  // index grows as the cosine falls.
  const float hy = planet_ring_coordinate((height - 1.0f) * table.height_scale, float(table.heights - 1));
  const float i0 = planet_ring_below(hy, float(table.heights - 2));
  const float xj = planet_ring_coordinate((1.0f - cosine) * table.direction_scale, float(table.directions - 1));
  const float j0 = planet_ring_below(xj, float(table.directions - 2));
  return planet_depth_blend4(table, uint32_t(i0), uint32_t(j0), hy - i0, xj - j0);
}

float planet_ring_lane(__m128 lanes, int lane) {
  alignas(16) float f[4];
  _mm_store_ps(f, lanes);
  return f[lane];
}

float planet_ring_dot(const Vec4& first, const Vec4& second) {
  return first.x * second.x + first.y * second.y + first.z * second.z;
}

// The colours of a run of one ring's vertices, L::kWidth vertices a lane
// group, written once over the lane tables of core/math/float_lanes.h. Every
// operation is the one the four-point scattering does for a lane, in the
// same order, so every width gives the same bits.
LANES_GENERIC_BEGIN

// e^x as vec4_exp works it out, lane by lane.
template <class L>
[[gnu::always_inline]] inline void planet_lanes_exp(const typename L::V& value, typename L::V* out) {
  using V = typename L::V;
  // The clamp makes a very large or very small argument saturate rather than run the power of two
  // out of a float's exponent range.
  V x = L::min(L::max(value, L::set(-88.37626f)), L::set(88.37626f));
  const V rounded = L::add(L::mul(x, L::set(1.442695f)), L::set(0.5f));
  const V whole = L::to_float(L::trunc(rounded));
  // Truncation goes towards zero, so a negative value comes out one too high and is lowered to its
  // floor. For x = -1, rounded is about -0.943, whole is 0 and n becomes -1; the rest, about
  // -0.307, goes to the polynomial and the result is halved.
  const V n = L::sub(whole, L::and_(L::cmpgt(whole, rounded), L::set(1.0f)));
  // ln 2 is taken off in two parts. The first has so few bits that its product with n is exact,
  // which keeps the low bits of the remainder.
  x = L::sub(L::sub(x, L::mul(n, L::set(0.693359375f))), L::mul(n, L::set(-2.12194440e-4f)));
  const V z = L::mul(x, x);
  // Horner's rule for the terms from x squared upwards; 1 + x is added at the end. Another
  // grouping can change the last bits and break the match between widths.
  V y = L::add(L::mul(L::set(1.9875691500e-4f), x), L::set(1.3981999507e-3f));
  y = L::add(L::mul(y, x), L::set(8.3334519073e-3f));
  y = L::add(L::mul(y, x), L::set(4.1665795894e-2f));
  y = L::add(L::mul(y, x), L::set(1.6666665459e-1f));
  y = L::add(L::mul(y, x), L::set(0.5f));
  y = L::add(L::add(L::mul(y, z), x), L::set(1.0f));
  *out = L::mul(y, L::pow2(L::trunc(n)));
}

// round(clamp(v, 0, 1) x 255); a NaN gives 0 as the scalar packing does.
template <class L>
[[gnu::always_inline]] inline void planet_lanes_byte(const typename L::V& value, typename L::I* out) {
  *out = L::round(L::mul(L::min(L::max(value, L::zero()), L::set(1.0f)), L::set(255.0f)));
}

// The four channels' bytes as ARGB words to `to`.
template <class L>
[[gnu::always_inline]] inline void planet_lanes_store_argb(uint32_t* to, const typename L::V& alpha,
                                                           const typename L::V& red, const typename L::V& green,
                                                           const typename L::V& blue) {
  typename L::I a, r, g, b;
  planet_lanes_byte<L>(alpha, &a);
  planet_lanes_byte<L>(red, &r);
  planet_lanes_byte<L>(green, &g);
  planet_lanes_byte<L>(blue, &b);
  // Each value is already within 0 to 255, so the shifted bytes cannot overlap.
  L::store_i(to, L::or_i(L::or_i(L::shl(a, 24), L::shl(r, 16)), L::or_i(L::shl(g, 8), b)));
}

// Each lane's row entry at its index and the next, channel c of the lanes
// in a[c] and b[c].
template <class L>
[[gnu::always_inline]] inline void planet_lanes_entries(const float* row, const typename L::I& index,
                                                        typename L::V entry[4], typename L::V next_entry[4]) {
  constexpr uint32_t kQuarters = L::kWidth / 4;
  alignas(64) int32_t k[L::kWidth];
  L::store_i(k, index);
  for (uint32_t i = 0; i < 4; i++) {
    const float* low[kQuarters];
    const float* high[kQuarters];
    for (uint32_t q = 0; q < kQuarters; q++) {
      // With 8 lanes, entry[1] takes the table entries of lanes 1 and 5, one in each quarter. The
      // transpose inside the quarters then turns four entries of four channels into one vector per
      // channel, with the lanes in order.
      low[q] = row + k[i + 4 * q];
      high[q] = low[q] + kPlanetDepthChannels;
    }
    entry[i] = L::load_quarters(low);
    next_entry[i] = L::load_quarters(high);
  }
  L::transpose_quarters(entry);
  L::transpose_quarters(next_entry);
}

// second_colour is written only for a body, and linear may be null. A plan with no samples leaves
// the sums at zero, so a body gets opaque black and a shell gets 0 in all four bytes.
template <class L>
[[gnu::always_inline]] inline void planet_ring_colours_of(const PlanetRingPlan& plan, const float* turn_cosines,
                                                          const float* turn_sines, uint32_t count, bool shell,
                                                          uint32_t* first_colour, uint32_t* second_colour,
                                                          float* linear) {
  using V = typename L::V;
  const V zero = L::zero(), one = L::set(1.0f);
  const V direction_scale = L::set(plan.direction_scale), direction_top = L::set(plan.direction_top);
  const V direction_last = L::set(plan.direction_last);
  const V inv_thickness = L::set(plan.inv_thickness), mie_factor = L::set(plan.mie_factor);
  const V scaled_step = L::set(plan.scaled_step), third = L::set(1.0f / 3.0f);
  const V extinction[3] = {L::set(plan.extinction[0]), L::set(plan.extinction[1]), L::set(plan.extinction[2])};
  const V scale[4] = {L::set(plan.channel_scale[0]), L::set(plan.channel_scale[1]), L::set(plan.channel_scale[2]),
                      L::set(plan.channel_scale[3])};
  const V sun_a = L::set(plan.sun_across_a), sun_b = L::set(plan.sun_across_b);
  const size_t row_floats = size_t(plan.directions) * kPlanetDepthChannels;
  // Whole lane groups are read and written, so the arrays need room up to the next multiple of the
  // width: a count of 10 at width 8 touches 16 places.
  for (uint32_t g = 0; g < count; g += L::kWidth) {
    // The vertex's part of the sun's cosine: its direction across the axis.
    const V across = L::add(L::mul(L::load(turn_cosines + g), sun_a), L::mul(L::load(turn_sines + g), sun_b));
    V sum_x = zero, sum_y = zero, sum_z = zero, sum_m = zero;
    for (uint32_t s = 0; s < plan.samples; s++) {
      const V cosine = L::add(L::set(plan.cos_base[s]), L::mul(L::set(plan.cos_turn[s]), across));
      // clamp to [0, top], a NaN to 0; the entry below, at most last.
      const V v = L::mul(L::sub(one, cosine), direction_scale);
      V x = L::select(L::cmplt(direction_top, v), direction_top, v);
      x = L::andnot(L::cmplt(v, zero), x);
      x = L::and_(L::cmpord(x, x), x);
      const V j0 = L::min(L::to_float(L::trunc(x)), direction_last);
      const V fj = L::sub(x, j0);
      // The shift multiplies by the four channels of an entry, so the index counts floats:
      // direction 6 becomes 24. It has to agree with kPlanetDepthChannels.
      const typename L::I j = L::shl(L::trunc(j0), 2);
      const float* row = plan.rows + s * row_floats;
      V a[4], b[4], ch[4];
      planet_lanes_entries<L>(row, j, a, b);
      // The second half of a blend whose first half, over height, is already in the plan's rows.
      for (uint32_t c = 0; c < 4; c++) ch[c] = L::mul(L::add(a[c], L::mul(L::sub(b[c], a[c]), fj)), scale[c]);
      // Channels 1 and 3 give the depth from the sample towards the sun; adding the plan's camera
      // depths makes the whole path the light travels.
      const V depth_r = L::mul(L::add(ch[1], L::set(plan.camera_r[s])), inv_thickness);
      const V depth_m = L::mul(L::add(ch[3], L::set(plan.camera_m[s])), inv_thickness);
      const V mie_part = L::mul(depth_m, mie_factor);
      V ex;
      // The Rayleigh product enters with the sign its factor carries while the Mie product is
      // subtracted, so a changed sign in either constant turns a loss of light into a gain.
      planet_lanes_exp<L>(L::sub(L::mul(depth_r, extinction[0]), mie_part), &ex);
      V ey;
      planet_lanes_exp<L>(L::sub(L::mul(depth_r, extinction[1]), mie_part), &ey);
      V ez;
      planet_lanes_exp<L>(L::sub(L::mul(depth_r, extinction[2]), mie_part), &ez);
      const V density_r = L::mul(ch[0], scaled_step), density_m = L::mul(ch[2], scaled_step);
      sum_x = L::add(sum_x, L::mul(ex, density_r));
      sum_y = L::add(sum_y, L::mul(ey, density_r));
      sum_z = L::add(sum_z, L::mul(ez, density_r));
      // Mie light keeps a single sum, weighted by the mean of the three transmittances; its tint
      // comes only from mie_sun after the loop.
      sum_m = L::add(sum_m, L::mul(L::mul(L::add(L::add(ex, ey), ez), third), density_m));
    }
    const V r = L::mul(sum_x, L::set(plan.rayleigh_sun[0])), gr = L::mul(sum_y, L::set(plan.rayleigh_sun[1]));
    const V b = L::mul(sum_z, L::set(plan.rayleigh_sun[2]));
    const V mx = L::mul(sum_m, L::set(plan.mie_sun[0])), my = L::mul(sum_m, L::set(plan.mie_sun[1]));
    const V mz = L::mul(sum_m, L::set(plan.mie_sun[2]));
    if (linear) {
      const V parts[6] = {r, gr, b, mx, my, mz};
      // Six blocks of kPlanetRingRun floats, one per colour part, so a run with linear output must
      // not be longer than that.
      for (uint32_t k = 0; k < 6; k++) L::store(linear + k * kPlanetRingRun + g, parts[k]);
    }
    if (shell) {
      // A shell vertex has one colour word, so the Mie colour shrinks to its mean: parts of 0.3,
      // 0.6 and 0.9 give 0.6, an alpha byte of 153.
      const V strength = L::mul(L::add(L::add(mx, my), mz), third);
      planet_lanes_store_argb<L>(first_colour + g, strength, r, gr, b);
    } else {
      planet_lanes_store_argb<L>(first_colour + g, one, r, gr, b);
      planet_lanes_store_argb<L>(second_colour + g, one, mx, my, mz);
    }
  }
}

LANES_GENERIC_END

void planet_ring_colours4(const PlanetRingPlan& plan, const float* turn_cosines, const float* turn_sines,
                          uint32_t count, bool shell, uint32_t* first_colour, uint32_t* second_colour, float* linear) {
  planet_ring_colours_of<FloatLanes4>(plan, turn_cosines, turn_sines, count, shell, first_colour, second_colour,
                                      linear);
}

// The shared body is inlined here and built for the wider target, so this is to be reached only
// after the processor test in planet_ring_choose_lanes.
LANES_TARGET8 void planet_ring_colours8(const PlanetRingPlan& plan, const float* turn_cosines,
                                        const float* turn_sines, uint32_t count, bool shell, uint32_t* first_colour,
                                        uint32_t* second_colour, float* linear) {
  planet_ring_colours_of<FloatLanes8>(plan, turn_cosines, turn_sines, count, shell, first_colour, second_colour,
                                      linear);
}

using PlanetRingColours = void (*)(const PlanetRingPlan&, const float*, const float*, uint32_t, bool, uint32_t*,
                                   uint32_t*, float*);

bool planet_ring_has_avx2() {
  // Needed if this runs before static constructors, and harmless when repeated.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Chosen at the first run (null until then).
PlanetRingColours g_planet_ring_colours = nullptr;

}  // namespace

// Returns the width really taken: a request below 8, or a processor without AVX2, gives 4. It may
// be called again to switch widths, but the pointer is written without a lock, so calls and runs
// belong on one thread.
uint32_t planet_ring_choose_lanes(uint32_t lanes) {
  const bool wide = lanes >= 8 && planet_ring_has_avx2();
  g_planet_ring_colours = wide ? planet_ring_colours8 : planet_ring_colours4;
  return wide ? 8 : 4;
}

bool planet_ring_plan_fits(const PlanetDesc& desc, const PlanetKind& kind) {
  const PlanetDepthTable& t = kind.depth;
  // Zero samples count as one, and the build applies the same floor; the two must stay equal or
  // the size test covers the wrong number of rows.
  const uint32_t samples = std::max<uint8_t>(desc.view_samples, 1);
  // Each blend reads an entry and its neighbour, hence at least two heights and two directions.
  return t.entries && t.heights >= 2 && t.directions >= 2 && samples <= kPlanetRingSamplesMost &&
         size_t(samples) * kPlanetDepthChannels * t.directions <= kPlanetRingRowFloats;
}

// Only the camera's distance is used for the ray, so the camera must lie on cap.axis.
void planet_ring_plan_build(const PlanetCap& cap, uint32_t ring, float radius, const PlanetDesc& desc,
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
  // A plain copy of a plan would still read its rows from the plan it was copied from.
  p.rows = p.row_store;
  // Cleared before the early returns, and set to the real number only once every row is filled, so
  // a ray with no length leaves a plan that runs as black.
  p.samples = 0;
  p.scaled_step = 0.0f;
  // The ray in the plane of the axis and the vertex's across direction:
  // its parts along each, from the camera on the axis.
  const float camera2 = planet_ring_dot(camera, camera), distance = std::sqrt(camera2);
  const float along = radius * std::cos(cap.ring_angle[ring]) - distance;
  const float across = radius * std::sin(cap.ring_angle[ring]);
  const float far = std::sqrt(along * along + across * across);
  // Written as a negation so that a NaN returns too, as well as the zero that would divide below.
  if (!(far > 0.0f)) return;
  const float ea = along / far, eu = across / far;
  const float b = 2.0f * (distance * ea), c = camera2 - a.outer_radius2;
  // The nearer root of the ray's crossing with the outer sphere. At distance 3, looking straight
  // down at an outer radius of 1.1, b is -6, c is 7.79 and the root 1.9. The inner max covers rays
  // that miss the sphere or graze it with a rounding error; the outer one starts the ray at the
  // camera when the camera is inside.
  const float near = std::max(-(b + std::sqrt(std::max(b * b - 4.0f * c, 0.0f))) * 0.5f, 0.0f);
  const float length = far - near;
  if (!(length > 0.0f)) return;
  // Height and cosine towards the camera of the point (x along, y across).
  auto towards_camera = [&](float along_x, float across_y, float* height) {
    *height = std::sqrt(along_x * along_x + across_y * across_y);
    // The cosine between the outward direction at the point and the way back along the ray; the
    // centre has no outward direction and takes 1.
    return *height > 0.0f ? (-(along_x * ea) - across_y * eu) / *height : 1.0f;
  };
  const float start_along = distance + ea * near, start_across = eu * near;
  float h0 = 0.0f;
  const float start_cosine = towards_camera(start_along, start_across, &h0);
  const __m128 start_depth = planet_ring_depths(t, h0, start_cosine);
  const uint32_t samples = std::max<uint8_t>(desc.view_samples, 1);
  const float step = length / float(samples);
  p.scaled_step = step * a.inv_thickness;
  const float sun_along = planet_ring_dot(cap.axis, sun);
  const size_t row_floats = size_t(t.directions) * kPlanetDepthChannels;
  // The table keeps all heights of one direction together, while the plan's rows keep all
  // directions of one sample together. With 32 heights, direction 2 at height 5 starts at (2 x 32
  // + 5) x 4 = 276.
  const size_t next_direction = size_t(t.heights) * kPlanetDepthChannels;
  for (uint32_t s = 0; s < samples; s++) {
    // Samples sit at the middle of their steps: four over a length of 1 lie at 0.125, 0.375, 0.625
    // and 0.875.
    const float at = (float(s) + 0.5f) * step;
    const float x = start_along + ea * at, y = start_across + eu * at;
    float h = 0.0f;
    const float camera_cosine = towards_camera(x, y, &h);
    // Taking off the depth at the ray's start leaves the stretch between there and the sample; the
    // max removes small negatives left by the table's blending.
    const __m128 extra = _mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(planet_ring_depths(t, h, camera_cosine), start_depth));
    p.camera_r[s] = planet_ring_lane(extra, 1);
    p.camera_m[s] = planet_ring_lane(extra, 3);
    // The sun's cosine splits into a part shared by the ring and a part scaled by the vertex's
    // turn. With x 0.6, y 0.8, h 1, sun_along 0.5 and a turn part of 0.25, it is 0.3 + 0.2 = 0.5.
    p.cos_base[s] = h > 0.0f ? x * sun_along / h : 1.0f;
    p.cos_turn[s] = h > 0.0f ? y / h : 0.0f;
    // The rows at the sample's height, as the blend's first step makes them.
    const float hy = planet_ring_coordinate((h - 1.0f) * t.height_scale, float(t.heights - 1));
    const float i0 = planet_ring_below(hy, float(t.heights - 2));
    float* row = p.row_store + s * row_floats;
    const __m128 weight = _mm_set1_ps(hy - i0);
    for (uint32_t j = 0; j < t.directions; j++) {
      const size_t e = j * next_direction + size_t(i0) * kPlanetDepthChannels;
      __m128 n0, n1;
      if (t.values) {
        n0 = _mm_loadu_ps(t.values + e);
        n1 = _mm_loadu_ps(t.values + e + kPlanetDepthChannels);
      } else {
        // One load takes the entries at i0 and i0 + 1, eight 16-bit words, widened as unsigned; i0
        // stops at heights - 2, so both belong to this direction.
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.entries + e));
        n0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
        n1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, _mm_setzero_si128()));
      }
      _mm_storeu_ps(row + j * kPlanetDepthChannels, _mm_add_ps(n0, _mm_mul_ps(_mm_sub_ps(n1, n0), weight)));
    }
  }
  p.samples = samples;
}

void planet_ring_colour_run(const PlanetRingPlan& plan, const float* turn_cosines, const float* turn_sines,
                            uint32_t count, bool shell, uint32_t* first, uint32_t* second) {
  // The first run picks the widest lanes the processor has, unless a width was chosen earlier.
  if (!g_planet_ring_colours) planet_ring_choose_lanes(8);
  g_planet_ring_colours(plan, turn_cosines, turn_sines, count, shell, first, second, nullptr);
}

void planet_ring_linear_run(const PlanetRingPlan& plan, const float* turn_cosines, const float* turn_sines,
                            uint32_t count, float linear[6][kPlanetRingRun]) {
  if (!g_planet_ring_colours) planet_ring_choose_lanes(8);
  alignas(32) uint32_t first[kPlanetRingRun], second[kPlanetRingRun];
  // The packed colours are written whether wanted or not, so they go to local arrays and are
  // dropped. Those arrays and the blocks of linear hold kPlanetRingRun each, hence the cut in
  // count; vertices beyond it are not computed.
  g_planet_ring_colours(plan, turn_cosines, turn_sines, std::min(count, kPlanetRingRun), false, first, second,
                        &linear[0][0]);
}
