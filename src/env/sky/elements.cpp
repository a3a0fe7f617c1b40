/*
 * Places sky elements on their orbits and works out sky colours by tracing an atmosphere model. An
 * element is seeded once, then its angle and matrix are computed afresh from its stored start
 * angle and time. For colours, the light direction is brought into the element's frame, an
 * atmosphere is set up for it, and each view ray is traced out to the shell and tone-mapped; the
 * band curve and the tinted probes are built on those samples. The strip draw at the end stands
 * apart and depends on the shared dynamic index buffer and its cursor.
 */
#include "env/sky/elements.h"

#include <algorithm>
#include <cmath>

#include "core/math/colour_matrix.h"
#include "core/anim/curves.h"
#include "core/math/random.h"
#include "env/sky/band_shape.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"

namespace {

// Smallest brightness span the band curve will divide by.
constexpr float kSkyLimit = 0x1p-16f;

// Drops w. A zero or NaN length yields +y, which is up in the element's frame, so callers get a
// unit vector instead of a division by zero.
Vec4 sky_unit(const Vec4& vec) {
  float len = std::sqrt(vec4_dot3(vec, vec));
  return len > 0.0f ? Vec4{vec.x / len, vec.y / len, vec.z / len, 0.0f} : Vec4{0, 1, 0, 0};
}

}  // namespace

// Wraps the angle into the range from lowest to highest. An empty or inverted range, or a NaN
// angle, gives the lowest angle.
float env_sky_element_angle(const SkyElement& element, const SkyElementSettings& settings) {
  float lo = settings.lowest_angle, hi = settings.highest_angle;
  float a = element.start_angle + settings.angular_speed * element.time;
  float range = hi - lo;
  if (!(range > 0.0f) || !(a == a)) return lo;
  a = lo + std::fmod(a - lo, range);
  // fmod keeps the sign of its dividend, so an angle below lo needs one more range. With lo 1, hi
  // 3 and a 0.5, fmod gives -0.5, a becomes 0.5, and this lifts it to 2.5.
  if (a < lo) a += range;
  return a;
}

void env_sky_element_matrix(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings, Mat34* out) {
  float angle = env_sky_element_angle(element, settings);
  float sn = std::sin(angle), cs = std::cos(angle), r = settings.radius;
  // Turn about y, scaled; the z axis negated.
  Mat34 local{{{cs * r, 0, -sn * r, 0}, {0, r, 0, 0}, {-sn * r, 0, -cs * r, 0}}};
  mat34_mul(sky, local, out);
}

// The same seed reproduces the same element. The start angle comes from a second generator fed
// with seed >> 1, so seeds 6 and 7 share a start angle and differ only in their random pair.
void env_start_sky_element_b(SkyElement* element, const SkyElementSettings& settings, uint32_t seed, float time) {
  RandState rs;
  rand_seed_taus88(seed, &rs);
  uint32_t w[2];
  rand_fill(w, &rs, 2);
  float pm = rand_pm_next(float(seed >> 1));
  element->start_angle = settings.lowest_angle + (settings.highest_angle - settings.lowest_angle) * pm * 0x1p-31f;
  element->time = time;
  // The top words round up to 2^32 as floats, so these values run from 0 to 1 with 1 included.
  element->random[0] = float(w[0]) * 0x1p-32f;
  element->random[1] = float(w[1]) * 0x1p-32f;
}

// The body has radius 1 and z is up, so the camera sits at 1 + camera_height on the z axis. The up
// vector and height that the sample call also returns are not needed here.
void env_setup_atmosphere(EnvAtmosphere* out, const SkyAtmosphereSettings& settings, float gain, const Vec4& direction) {
  EnvAtmosphere a{};
  gfx_atmosphere_coeffs(&a.coeffs, settings.params, gain);
  a.minus_direction = Vec4{-direction.x, -direction.y, -direction.z, -direction.w};
  a.a = settings.params.g;
  a.a2 = settings.params.g * settings.params.g;
  Vec4 up;
  float height;
  Vec4 camera{0, 0, 1.0f + settings.camera_height, 0};
  // The sample's height is the camera's distance from the body's centre, so
  // a ray toward the sky crosses the outer shell (as the star layer's light
  // does); the shell's scale here would put the camera outside every ray
  // and make every sample black.
  gfx_init_atmosphere_sample(&a.sample, settings.camera_height, 1.0f, a.coeffs, camera, settings.outer_radius, &up, &height);
  *out = a;
}

namespace {
// The sky seen from a camera inside the air: the in-scatter from the camera
// out to the outer shell along the view, the phases with the way the light
// comes in (toward the camera), tone-mapped. Traced from the shell down to
// the camera instead, the model's scale function overflows for every view
// above the horizon and the sky comes out black.
Vec4 sky_sample_from_inside(const EnvAtmosphere& atm, const Vec4& view, const Vec4& sun) {
  const Vec4 d = sky_unit(view);
  const Vec4& eye = atm.sample.position;
  const float b = d.x * eye.x + d.y * eye.y + d.z * eye.z;
  // t is the larger root of t*t + 2*b*t - outer_term = 0, the crossing ahead of the eye. With the
  // eye at distance 1 and outer_term 0.21, looking straight up has b = 1 and t = 1.1 - 1 = 0.1,
  // while straight down has b = -1 and t = 2.1. A root that is not positive leaves the end point
  // at the eye.
  const float root = b * b + atm.sample.outer_term;
  const float t = root > 0.0f ? std::sqrt(root) - b : 0.0f;
  const Vec4 shell{eye.x + d.x * t, eye.y + d.y * t, eye.z + d.z * t, 0.0f};
  const Vec4 in = gfx_atmosphere_in_scatter(atm.sample, eye, shell, sun);
  Vec4 c = gfx_atmosphere_phase(in, Vec4{-d.x, -d.y, -d.z, 0.0f}, atm.coeffs, sun);
  // Maps brightness 1 to 0.5 and 3 to 0.75, so non-negative channels stay below 1.
  c.x = c.x / (c.x + 1.0f);
  c.y = c.y / (c.y + 1.0f);
  c.z = c.z / (c.z + 1.0f);
  return c;
}
}  // namespace

void env_sky_colour_samples(Vec4* out, uint32_t count, const SkyAtmosphereSettings& settings, const Mat34& world,
                            const Vec4& direction, float first, float step, float gain) {
  env_sky_colour_samples_turned(out, count, settings, world, direction, first, step, gain, 0.0f);
}

// The samples lie in the vertical plane through the sun, rotated by turn radians. Multiplying by
// the transpose of world undoes its rotation; the normalising removes a uniform scale, but a
// non-uniform one would skew the direction.
void env_sky_colour_samples_turned(Vec4* out, uint32_t count, const SkyAtmosphereSettings& settings, const Mat34& world,
                                   const Vec4& direction, float first, float step, float gain, float turn) {
  // The direction in the element's frame (y up there, z up in the atmosphere's).
  Vec4 local = sky_unit(Vec4{world.r[0].x * direction.x + world.r[1].x * direction.y + world.r[2].x * direction.z,
                             world.r[0].y * direction.x + world.r[1].y * direction.y + world.r[2].y * direction.z,
                             world.r[0].z * direction.x + world.r[1].z * direction.y + world.r[2].z * direction.z, 0});
  EnvAtmosphere atm;
  env_setup_atmosphere(&atm, settings, gain, local);
  // Swaps y and z to go from the element's axes to the atmosphere's; the views below are built
  // with the same swap.
  Vec4 sun{local.x, local.z, local.y, 0.0f};
  float across = std::sqrt(local.x * local.x + local.z * local.z);
  // With the sun straight overhead it has no heading, so the plane falls back to +x.
  float hx = across > 1e-6f ? local.x / across : 1.0f, hz = across > 1e-6f ? local.z / across : 0.0f;
  if (turn != 0.0f) {
    // The sampling plane turned about the vertical; the sun stays.
    const float c = std::cos(turn), sn = std::sin(turn), x = hx;
    hx = x * c - hz * sn;
    hz = x * sn + hz * c;
  }
  for (uint32_t i = 0; i < count; i++) {
    // y is the sine of the elevation, not an angle: 0.6 gives a horizontal part of 0.8. Beyond 1
    // the clamp leaves a purely vertical view.
    float y = first + float(i) * step;
    float h = std::sqrt(std::max(1.0f - y * y, 0.0f));
    Vec4 view{hx * h, hz * h, y, 0.0f};
    out[i] = sky_sample_from_inside(atm, view, sun);
  }
}

// Turns each colour's luma into a value that is 1 at lo and 0 at hi, then fits a cubic through the
// four. With lo 0.2 and hi 0.6, luma 0.3 gives 0.75. Lumas outside the span are not clamped.
Vec4 env_band_curve_from_colours(const Vec4 colours[4], float lo, float hi) {
  // Written as a negated test so that a NaN span also takes the fixed result.
  if (!(hi - lo > kSkyLimit)) return Vec4{0, 0, 0, 1};
  float v[4];
  for (int i = 0; i < 4; i++) {
    float l = 0.3f * colours[i].x + 0.59f * colours[i].y + 0.11f * colours[i].z;
    v[i] = 1.0f - (l - lo) / (hi - lo);
  }
  return curve_fit_cubic_values(v[0], v[1], v[2], v[3]);
}

Vec4 env_band_curve(const Mat34& world, float band_height, float gain, const SkyAtmosphereSettings& settings,
                    const Vec4& sun, float lo, float hi) {
  float x = gain != 0.0f ? band_height / gain : 0.0f;
  if (!(x == x)) x = 0.0f;
  // Three steps put the last sample at the zenith: x = 0.4 gives 0.4, 0.6, 0.8 and 1.0.
  float step = (1.0f - x) / 3.0f;
  Vec4 colours[4];
  env_sky_colour_samples(colours, 4, settings, world, sun, x, step, gain);
  return env_band_curve_from_colours(colours, lo, hi);
}

// Angles are mixed as plain numbers, without taking the shorter way round, and amount is not
// clamped.
SkyColourLook env_lerp_sky_colour_look(const SkyColourLook& first, const SkyColourLook& second, float amount) {
  auto mix = [amount](float x_value, float y_value) { return x_value + (y_value - x_value) * amount; };
  return SkyColourLook{mix(first.sample_angle, second.sample_angle),
                       mix(first.hue_angle, second.hue_angle),
                       mix(first.saturation, second.saturation),
                       {mix(first.scale[0], second.scale[0]), mix(first.scale[1], second.scale[1]), mix(first.scale[2], second.scale[2])}};
}

Vec4 env_sky_colour_probe(const Mat34& world, const SkyAtmosphereSettings& settings, const SkyColourLook& look,
                          const Vec4& direction, float gain, float height, float brightness) {
  Vec4 c;
  env_sky_colour_samples_turned(&c, 1, settings, world, direction, height, 0.0f, gain, look.sample_angle);
  Mat34 tint;
  mat34_colour_hue_sat_scale(std::sin(look.hue_angle), std::cos(look.hue_angle), look.saturation, &tint, look.scale);
  // Each tint row has an offset in w, added before brightness scales the sum, so brightness 0
  // gives black whatever the tint.
  auto row = [&](const Vec4& rotation) { return (rotation.x * c.x + rotation.y * c.y + rotation.z * c.z + rotation.w) * brightness; };
  return Vec4{row(tint.r[0]), row(tint.r[1]), row(tint.r[2]), 1.0f};
}

// Mixes the looks rather than two finished colours, so only one ray is traced, at the mixed sample
// angle.
Vec4 env_sky_colour_probe_lerp(const Mat34& world, const SkyAtmosphereSettings& settings, const SkyColourLook& first,
                               const SkyColourLook& second, float amount, const Vec4& direction, float gain, float height,
                               float brightness) {
  return env_sky_colour_probe(world, settings, env_lerp_sky_colour_look(first, second, amount), direction, gain, height, brightness);
}

// Draws from the index cursor as it stands, so the strip's indices must start there at the time of
// the call. An index_count below 2 halves to 0 and is refused, as are a missing device, index
// buffer or vertices, before any device call.
bool env_draw_strip(uint32_t vertex_count, uint32_t index_count) {
  GpuDevice* dev = gfx_dev();
  if (!dev || !g_gfx_dynamic.indices || index_count / 2 == 0 || vertex_count == 0) return false;
  gpu_set_indices(dev, g_gfx_dynamic.indices);
  gpu_draw_indexed(dev, GPU_PT_TRIANGLESTRIP, 0, 0, vertex_count, g_gfx_dynamic.index_cursor / 2, index_count / 2);
  return true;
}
