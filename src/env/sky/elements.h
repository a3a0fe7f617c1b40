// The sky elements of the open skies: meshes, bodies and a star layer that
// turn slowly about the sky's vertical axis around the camera, and the
// atmosphere colour functions that give the sky, the sun light and the
// cloud band their colours. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "render/sky/planets.h"

struct SkyElement {
  float start_angle;  // radians
  float time;         // environment seconds, written by the kind every frame
  const void* mesh;   // the mesh and body elements' mesh
  float random[2];    // element B's two random values in [0, 1)
};

struct SkyElementSettings {
  float radius;         // distance from the sky centre
  float angular_speed;  // radians per second about the vertical axis
  float lowest_angle, highest_angle;
  uint32_t packed_counts;  // low 16 bits and high 16 bits
};

// What the colour functions scatter the sky through: the atmosphere's
// constants (its fourth value, g, is also the phase term a), the body's
// radius and the camera's height above it, and the outer radius.
struct SkyAtmosphereSettings {
  AtmosphereParams params;
  float body_radius;
  float camera_height;  // in body radii above the surface
  float outer_radius;   // in body radii
};

struct EnvAtmosphere {
  Vec4 minus_direction;
  float a, a2;
  AtmosphereCoeffs coeffs;
  AtmosphereSample sample;
};

// An indexed triangle strip of index_count / 2 primitives from the shared
// dynamic index buffer's current position, over vertex_count vertices of
// the bound stream. False without a device or buffer, or with too few
// indices for a triangle.
bool env_draw_strip(uint32_t vertex_count, uint32_t index_count);

// The element's angle at its time, wrapped into [lowest, highest).
float env_sky_element_angle(const SkyElement& element, const SkyElementSettings& settings);
// Sky matrix x (a turn about the vertical axis by the angle, scaled by the
// radius) with the element's z axis negated.
void env_sky_element_matrix(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                            Mat34* out);
// Seeds element B: its start angle from the seed inside the settings' angle
// range, the time, and two random values.
void env_start_sky_element_b(SkyElement* element, const SkyElementSettings& settings, uint32_t seed, float time);

void env_setup_atmosphere(EnvAtmosphere* out, const SkyAtmosphereSettings& settings, float gain,
                          const Vec4& direction);
// n colours seen along the vertical plane of `direction` (the sun's,
// world space) at heights first + i x step, through the element's frame.
void env_sky_colour_samples(Vec4* out, uint32_t count, const SkyAtmosphereSettings& settings, const Mat34& element_world,
                            const Vec4& direction, float first_height, float height_step, float gain);
// The same with the sampling plane turned by `turn` radians about the
// element's vertical (the sun's direction unchanged).
void env_sky_colour_samples_turned(Vec4* out, uint32_t count, const SkyAtmosphereSettings& settings,
                                   const Mat34& element_world, const Vec4& direction, float first_height,
                                   float height_step, float gain, float turn);
// The cubic {c0, c1, c2, c3} (c0 f^3 + c1 f^2 + c2 f + c3) through the four
// colours' brightness mapped by lo and hi: 1 - (L - lo) / (hi - lo); the
// constant 1 when hi - lo is 2^-16 or less.
Vec4 env_band_curve_from_colours(const Vec4 colours[4], float lo, float hi);
// The tint a sky-colour probe applies: a hue turn, a saturation and a
// scale per channel, lerped as a whole between two of them.
struct SkyColourLook {
  float sample_angle;  // radians; the kinds' sampling angle, carried with the tint
  float hue_angle;     // radians
  float saturation;
  float scale[3];  // red, green, blue
};
SkyColourLook env_lerp_sky_colour_look(const SkyColourLook& first, const SkyColourLook& second, float amount);
// One sky colour toward `direction` at `height`, its sampling plane turned
// by the look's sample angle, tinted by the look and scaled by brightness;
// lane 3 is 1.
Vec4 env_sky_colour_probe(const Mat34& element_world, const SkyAtmosphereSettings& settings,
                          const SkyColourLook& look, const Vec4& direction, float gain, float height,
                          float brightness);
// The probe with the look lerped from a to b by t.
Vec4 env_sky_colour_probe_lerp(const Mat34& element_world, const SkyAtmosphereSettings& settings,
                               const SkyColourLook& first, const SkyColourLook& second, float amount, const Vec4& direction,
                               float gain, float height, float brightness);
// The band curve of a cloud band: four samples from height x = band
// height / gain up to the top.
Vec4 env_band_curve(const Mat34& element_world, float band_height, float gain, const SkyAtmosphereSettings& settings,
                    const Vec4& sun_direction, float lo, float hi);
