// The renderer's side of the sky bodies of level backgrounds: the
// atmosphere's single-scattering model (two samples along a ray), the
// shader constants of planets, glows and atmosphere shells, a sphere
// segment drawn several times around its axis, and the lens body that bends
// the scene behind it, drawn cell by cell. Main thread only, during dispatch.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/device/gpu_buffer.h"

struct AtmosphereParams {
  float kr;     // Rayleigh constant
  float km;     // Mie constant
  float esun;   // sun brightness
  float g;      // Mie asymmetry
  float scale;  // 1 / (outer radius - inner radius)
  float spare;
  float scale_depth;
  float wavelength[3];
};

struct AtmosphereCoeffs {
  float inv_wavelength4[3];
  float inv_scale;
  float scale_depth;
  float scale_over_depth;
  float kr_esun, km_esun;
  float kr_4pi, km_4pi;
  float minus_2g;
  float one_plus_g2;
  float mie_ratio[3];
};

// The ray record of one atmosphere sample (the light record of the shell's
// vertex constants 33 to 39).
struct AtmosphereSample {
  Vec4 height;        // (0, 0, k, 0): k the body's height factor + 1
  Vec4 position;      // the camera point, relative to the body (inner radius 1)
  float coeffs[10];   // the first ten values of AtmosphereCoeffs
  float outer_term;   // outer^2 - k^2
  float fade;         // e^((1 - t) density) once lit
  float density;
  float share;        // t: the share of the ray the sample returns
};

void gfx_atmosphere_coeffs(AtmosphereCoeffs* out, const AtmosphereParams& params, float brightness);
// scale depth x e^(-0.00287 + x (0.459 + x (3.83 + x (-6.8 + x 5.25)))),
// x = 1 - cos, per lane.
Vec4 gfx_atmosphere_scale(const Vec4& cos, float scale_depth);
// In-scattered light from start to end: two samples, sun direction `sun`.
Vec4 gfx_atmosphere_in_scatter(const AtmosphereSample& ray, const Vec4& start, const Vec4& end, const Vec4& sun);
// From the camera point along `direction` to the outer shell, then in-scatter.
Vec4 gfx_atmosphere_ray(const Vec4& eye, const Vec4& direction, const AtmosphereSample& ray, const Vec4& sun);
// The Rayleigh and Mie phases: lanes that are not finite and lane 3 are 0.
Vec4 gfx_atmosphere_phase(const Vec4& colour, const Vec4& direction, const AtmosphereCoeffs& coeffs, const Vec4& sun);
// The ray, then the phase; `tone` maps each colour lane x to x / (x + 1).
Vec4 gfx_atmosphere_sample(const AtmosphereSample& ray, const AtmosphereCoeffs& coeffs, const Vec4& direction,
                           const Vec4& sun, bool tone);
// The sample record of a body: k = scale x radius + 1, height (0, 0, k, 0),
// the coefficients, outer^2 - k^2; writes the up vector and k.
void gfx_init_atmosphere_sample(AtmosphereSample* out, float body_scale, float body_radius,
                                const AtmosphereCoeffs& coeffs, const Vec4& position, float outer_radius, Vec4* out_up,
                                float* out_height);

// A scrolling texture: rows a and b of its 2x3 coordinate transform at `time`.
struct UvAnim {
  float scale_u, scale_v, rotation, scroll_angle, scroll_rate;
};
void gfx_uv_transform_rows(const UvAnim& anim, Vec4* row_a, Vec4* row_b, float time, float inv_width,
                           float inv_height);

// A mesh of a sky body.
struct SkyMesh {
  VertexBufferSet streams;
  GpuBuffer* indices;
  uint8_t primitive_type;
  uint16_t primitive_count;
  uint32_t vertex_count;
};
// The copies drawn: ceil(count), none for count <= 0 or not a number, at
// most kMaxRepeatedCopies.
constexpr uint32_t kMaxRepeatedCopies = 1024;
uint32_t gfx_repeated_copy_count(float count);
// Copy i gets vertex constants 36 = (1, 1, i, 0) and 37 = (-2 pi / floor(count),
// -(c - b) / second, (start - 2 pi i) / floor(count), c / second); returns
// the copies drawn. A count below 1 has no whole copy to divide by: nothing.
uint32_t gfx_draw_repeated_mesh(const SkyMesh& mesh, float start, float angle_b, float angle_c, float count,
                                float second);

// The lens terms: k = n^2 - 1, q = 1 / sqrt(k), ...
struct LensTerms {
  float index;  // n
  float extent_x, extent_y;
  float near_plane, far_plane;
  float k, q, qx, qy, inv_qx, inv_qy, zero, f, near_f;
};
// False (terms zeroed) when the index is not above 1: the cone would have
// no real width.
bool gfx_prepare_lens_terms(LensTerms* lens);
Vec4 gfx_refract_direction(const Vec4& direction, float factor);
// Eight directions from eight table points (x, y lanes).
void gfx_lens_directions(Vec4 out[8], const LensTerms& lens, const float offset[2], const Vec4 table[8]);
// The eight directions, those with z at most `limit` moved onto the rim;
// returns how many were moved.
uint32_t gfx_select_lens_directions(Vec4 out[8], const LensTerms& lens, const Vec4 table[8], const float offset[2],
                                    float limit, const float scale_pair[2]);
// Lens cells in one direction are held to this many.
constexpr uint32_t kMaxLensCells = 256;
// The lens body cell by cell: footprint centre and half size (x, y lanes),
// a shift of the grid, s the sine that bounds the cone. Returns the cells
// drawn.
uint32_t gfx_draw_planet_body(const SkyMesh& mesh, const LensTerms& lens, const Mat34& transform, const Vec4& centre,
                              const Vec4& half_size, const float offset[2], float scale);

// Latitude rings of the unit sphere from polar angle t0 to t1 (in
// [-pi, pi]) in ring_count - 1 equal steps, each of segments + 1 vertices
// at azimuths 0 .. 2 pi (the first repeated at the end); positions as three
// signed normalised 16-bit values and 32767. One ring lies at t0. Writes at
// most vertex_count vertices and returns how many.
uint32_t gfx_build_ring_vertices(int16_t* out, uint32_t ring_count, uint32_t vertex_count, uint32_t segments,
                                 float t0, float t1);
// The same with each ring from azimuth f0 to f1 in `segments` steps.
uint32_t gfx_build_arc_vertices(int16_t* out, uint32_t ring_count, uint32_t vertex_count, uint32_t segments,
                                float t0, float t1, float f0, float f1);

// What the planet's light constants read of a body.
struct PlanetSurface {
  float width, height;  // of the surface texture
  UvAnim surface, clouds;
  Vec4 colour;  // rgb and alpha
  float intensity;
  float time;
};
// Vertex 33-35 = (width, height, 0, 0) and the surface animation's rows;
// pixel 17-19 = (colour rgb x intensity / 4, alpha / 3) and the clouds'
// rows. A size of at most 2^-16 gives inverse sizes of 0. Writes the six
// vectors to out when given.
void gfx_set_planet_light_constants(const PlanetSurface& body, Vec4* out = nullptr);

// A sky body as its atmosphere shell and its glow read it.
struct SkyBody {
  Vec4 direction;         // the body's direction, in the sun frame's space
  Vec4 camera;            // the camera point relative to the body (inner radius 1)
  Vec4 axis;              // the body's axis, world space
  float glow_terms[3];    // the glow's three vertex terms
  float radius;           // the body's radius
  float height_scale;     // k = height_scale x radius + 1
  float outer_radius;     // the shell's radius, in inner radii
  float density;          // the light's fade density
  float share;            // t, 0..1: the share of the ray the sample returns
  float exposure;         // the shell's tone exposure
  float mie_share;        // weight of the Mie phase in the shell
  float g;                // Mie asymmetry
  AtmosphereCoeffs coeffs;
  Vec4 inner_colour, outer_colour;  // the glow's colours at its two radii
  float glow_inner, glow_outer;     // the glow's radii
};

// The body's light: sets up the sample record, then light = (the sample's
// tone-mapped colour seen towards the body, fade e^((1 - t) density)); t is
// held in 0..1 and a fade that overflows is 0.
void gfx_atmosphere_light(AtmosphereSample* sample, Vec4* light, const Vec4& sun, const SkyBody& body);
// The shell's constants. Sun direction = normalised(3x3 of the sun frame x
// the body's direction). Vertex 33-39, the light record: 33 height, 34
// camera point, 35-37 the ten coefficients (then 0, 0), 38 (outer^2 - k^2,
// density, t, 0), 39 (light rgb, fade). Pixel 17 = -sun, 18 = (g^2, 1 + g^2,
// -2 g, Mie share), 19 = (exposure, 0, 0, 0). out gets the ten vectors.
void gfx_set_atmosphere_constants(const Mat34& sun_frame, const SkyBody& body, Vec4* out = nullptr);
// The glow's constants: vertex 33 = (three glow terms, 0), 34 = the body's
// axis turned by the current view, normalised (0 without a view); pixel
// 17-22 = inner colour, outer colour, (inner radius, outer radius, 0, 0),
// the turned axis x the body's radius, 0, 0. out gets the eight vectors.
void gfx_set_glow_constants(const SkyBody& body, Vec4* out = nullptr);
