/*
 * Computes and uploads the constants for planets, their atmospheres, glows and repeated sky
 * meshes, and builds their ring vertices. Atmosphere colour runs from coefficients through a
 * sample set up for the camera, a ray to the outer shell, the in-scattered light along it and last
 * the phase factors. The lens part must be prepared first; the planet body is then drawn once per
 * grid cell that the bent view cone can reach. Constant setters fill the caller's array even
 * without a device, while uploads and draws need one. Vertex constants 33 to 37 are shared by
 * several of these draws, so each must set its own before drawing.
 */
#include "render/sky/planets.h"

#include <cmath>

#include "core/math/geometry.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "render/device/lifecycle.h"
#include "render/draw/layer_passes.h"
#include "render/device/state_shadow.h"
#include "render/view/records.h"

namespace {
constexpr float kFourPi = 12.566371f;
constexpr float kLensEpsilon = 1.0f / 65536.0f;

float dot3(const Vec4& first, const Vec4& second) { return first.x * second.x + first.y * second.y + first.z * second.z; }
Vec4 scaled(const Vec4& vec, float scale) { return {vec.x * scale, vec.y * scale, vec.z * scale, vec.w * scale}; }
Vec4 plus(const Vec4& first, const Vec4& second) { return {first.x + second.x, first.y + second.y, first.z + second.z, first.w + second.w}; }
Vec4 minus(const Vec4& first, const Vec4& second) { return {first.x - second.x, first.y - second.y, first.z - second.z, first.w - second.w}; }
float length3(const Vec4& vec) { return std::sqrt(dot3(vec, vec)); }
// A vector without length gives zero instead of dividing by 0, and w is dropped.
Vec4 normalised3(const Vec4& vec) {
  const float l = length3(vec);
  return l > 0.0f ? Vec4{vec.x / l, vec.y / l, vec.z / l, 0.0f} : Vec4{0.0f, 0.0f, 0.0f, 0.0f};
}
// 1 / sqrt(x) refined by one Newton step.
float refined_rsqrt(float x_value) {
  // The argument must be above zero; gfx_lens_directions tests this before it calls.
  const float r = 1.0f / std::sqrt(x_value);
  return r * (1.5f - 0.5f * x_value * r * r);
}
// The result is at least 0 for negative values too: -0.25 gives 0.75.
float frac(float x_value) { return x_value - std::floor(x_value); }

float atmosphere_scale1(float cos, float scale_depth) { return gfx_atmosphere_scale({cos, cos, cos, cos}, scale_depth).x; }

}  // namespace

void gfx_atmosphere_coeffs(AtmosphereCoeffs* out, const AtmosphereParams& params, float brightness) {
  for (int i = 0; i < 3; i++) {
    const float w = params.wavelength[i];
    // Shorter wavelengths scatter far more: 0.5 gives 16, while 1.0 gives 1.
    out->inv_wavelength4[i] = 1.0f / (w * w * w * w);
  }
  out->inv_scale = 1.0f / params.scale;
  out->scale_depth = params.scale_depth;
  out->scale_over_depth = out->inv_scale / params.scale_depth;
  out->kr_esun = params.kr * params.esun * brightness;
  out->km_esun = params.km * params.esun * brightness;
  out->kr_4pi = params.kr * kFourPi;
  out->km_4pi = params.km * kFourPi;
  out->minus_2g = -2.0f * params.g;
  out->one_plus_g2 = 1.0f + params.g * params.g;
  const float g2 = params.g * params.g;
  // gfx_atmosphere_in_scatter returns one colour, already multiplied by 0.75, kr and the inverse
  // fourth power of the wavelength. This ratio divides those factors out again and puts km in
  // their place, so gfx_atmosphere_phase can derive the Mie part from the same colour.
  const float mie = 1.5f * (1.0f - g2) / (2.0f + g2) * (params.km / (0.75f * params.kr));
  for (int i = 0; i < 3; i++) out->mie_ratio[i] = mie / out->inv_wavelength4[i];
}

// Optical depth of a path by the cosine of its angle to the vertical, as scale_depth times the
// exponential of a polynomial in 1 - cos. Straight up it is about 0.997 * scale_depth; straight
// down the exponent reaches about 45.8, so downward paths grow enormous.
Vec4 gfx_atmosphere_scale(const Vec4& cos, float scale_depth) {
  auto poly = [](float coefficient) {
    const float x = 1.0f - coefficient;
    return -0.00287f + x * (0.459f + x * (3.83f + x * (-6.8f + x * 5.25f)));
  };
  const Vec4 e = vec4_exp({poly(cos.x), poly(cos.y), poly(cos.z), poly(cos.w)});
  return scaled(e, scale_depth);
}

Vec4 gfx_atmosphere_in_scatter(const AtmosphereSample& ray, const Vec4& start, const Vec4& end, const Vec4& sun) {
  const float* c = ray.coeffs;  // inv_wavelength4 (3), inv_scale, scale_depth, scale_over_depth, kr_esun, km_esun,
                                // kr_4pi, km_4pi
  const float scale_depth = c[4], scale_over_depth = c[5];
  const Vec4 span = minus(end, start);
  const float L = length3(span);
  // Without a span there is no direction to divide out, so the ray carries no light; the negated
  // test catches a NaN length too.
  if (!(L > 0.0f)) return {0.0f, 0.0f, 0.0f, 0.0f};
  const Vec4 d = scaled(span, 1.0f / L);
  const float start_height = length3(start);
  // Heights are lengths from the origin with the ground at 1, where the density is 1; it falls off
  // exponentially above that.
  const float start_depth = std::exp(scale_over_depth * (1.0f - start_height));
  const float start_offset = start_depth * atmosphere_scale1(d.z, scale_depth);
  const float s = L / 2.0f, scaled_length = s * (c[3] != 0.0f ? 1.0f / c[3] : 0.0f);
  // The two samples sit in the middle of each half of the span: for L = 2 at distances 0.5 and 1.5
  // from start.
  Vec4 sample = plus(start, scaled(d, s / 2.0f));
  float sum[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 2; i++) {
    const float h = length3(sample);
    // A sample at the centre has no vertical to measure the cosines against, and h would be a zero
    // divisor.
    if (h > 0.0f) {
      const float depth = std::exp(scale_over_depth * (1.0f - h));
      const float light_cos = dot3(sun, sample) / h, camera_cos = dot3(d, sample) / h;
      // Optical depth from the light to the sample and on towards the camera, written as a
      // difference of scale functions plus the offset of the start point. The exponential below
      // turns it into the share of light left in each colour lane.
      const float scatter =
          start_offset + depth * (atmosphere_scale1(light_cos, scale_depth) - atmosphere_scale1(camera_cos, scale_depth));
      for (int k = 0; k < 3; k++) sum[k] += std::exp(-scatter * (c[k] * c[8] + c[9])) * depth * scaled_length;
    }
    sample = plus(sample, scaled(d, s));
  }
  // Where the model's scale function overflows (rays leaving a camera deep
  // inside the shell) the lane carries no light rather than infinity.
  float out[3];
  for (int k = 0; k < 3; k++) {
    // Only the Rayleigh strength c[6] goes in here; the Mie light is added by gfx_atmosphere_phase
    // through mie_ratio.
    out[k] = sum[k] * c[k] * c[6] * 0.75f;
    if (!std::isfinite(out[k])) out[k] = 0.0f;
  }
  return {out[0], out[1], out[2], 0.0f};
}

Vec4 gfx_atmosphere_ray(const Vec4& eye, const Vec4& direction, const AtmosphereSample& ray, const Vec4& sun) {
  const Vec4 d = normalised3(direction);
  const float b = dot3(d, eye);
  // Solves for the distance from the eye to the outer sphere along d. outer_term is the outer
  // radius squared less k squared, so the result fits an eye at distance k from the centre. With k
  // = 1 and outer radius 1.25, a ray straight up has b = 1 and t = 0.25, a level one b = 0 and t =
  // 0.75.
  const float root = b * b + ray.outer_term;
  const float t = root > 0.0f ? std::sqrt(root) - b : 0.0f;
  const Vec4 start = plus(eye, scaled(d, t));
  // The ray is followed inwards, from the shell to the eye. When root is not positive, start
  // equals the eye and the colour is black.
  return gfx_atmosphere_in_scatter(ray, start, eye, sun);
}

Vec4 gfx_atmosphere_phase(const Vec4& colour, const Vec4& direction, const AtmosphereCoeffs& coeffs, const Vec4& sun) {
  // The sun is taken as a unit vector, since only the length of direction is divided out. A zero
  // direction makes the cosine NaN, which the finite test below turns into black.
  const float cos = dot3(direction, sun) / length3(direction);
  const float ray = 1.0f + cos * cos;
  const float base = coeffs.one_plus_g2 + coeffs.minus_2g * cos;
  // The base to the power 1.5, the Mie phase divisor. With g = 0.5 and the cosine at 1, the base
  // is 0.25 and the divisor 0.125.
  const float mie_div = base * std::sqrt(base);
  float out[3];
  const float in[3] = {colour.x, colour.y, colour.z};
  for (int i = 0; i < 3; i++) {
    const float v = in[i] * ray * (1.0f + coeffs.mie_ratio[i] / mie_div);
    out[i] = std::isfinite(v) ? v : 0.0f;
  }
  return {out[0], out[1], out[2], 0.0f};
}

Vec4 gfx_atmosphere_sample(const AtmosphereSample& ray, const AtmosphereCoeffs& coeffs, const Vec4& direction,
                           const Vec4& sun, bool tone) {
  const Vec4 in = gfx_atmosphere_ray(ray.position, direction, ray, sun);
  Vec4 out = gfx_atmosphere_phase(in, direction, coeffs, sun);
  // Compresses brightness into the range below 1: 1 becomes 0.5 and 3 becomes 0.75.
  if (tone) {
    out.x = out.x / (out.x + 1.0f);
    out.y = out.y / (out.y + 1.0f);
    out.z = out.z / (out.z + 1.0f);
  }
  return out;
}

void gfx_init_atmosphere_sample(AtmosphereSample* out, float body_scale, float body_radius,
                                const AtmosphereCoeffs& coeffs, const Vec4& position, float outer_radius, Vec4* out_up,
                                float* out_height) {
  // Camera height in units where the ground lies at 1, so a zero radius or scale gives 1.
  const float k = body_scale * body_radius + 1.0f;
  *out = {};
  out->height = {0.0f, 0.0f, k, 0.0f};
  out->position = position;
  const float* src = coeffs.inv_wavelength4;
  // Takes ten floats from inv_wavelength4 onwards, so the fields of AtmosphereCoeffs must keep the
  // order that gfx_atmosphere_in_scatter lists for its c array. A field put among them would shift
  // the later constants.
  for (int i = 0; i < 10; i++) out->coeffs[i] = src[i];
  out->outer_term = outer_radius * outer_radius - k * k;
  *out_up = {0.0f, 0.0f, 1.0f, 0.0f};
  *out_height = k;
}

void gfx_uv_transform_rows(const UvAnim& anim, Vec4* row_a, Vec4* row_b, float time, float inv_width, float inv_height) {
  const float su = anim.scale_u * inv_width, sv = anim.scale_v * inv_height;
  const float f = anim.rotation, l = anim.scroll_angle;
  *row_a = {std::cos(f) * su, -std::sin(f) * sv, frac(anim.scroll_rate * std::cos(l) * time), 0.0f};
  *row_b = {std::sin(f) * su, std::cos(f) * sv, frac(anim.scroll_rate * std::sin(l) * time), 0.0f};
}

// ---- Repeated meshes ------------------------------------------------------------

uint32_t gfx_repeated_copy_count(float count) {
  if (!(count > 0.0f)) return 0;
  // Capping here also keeps large counts away from the integer conversion below.
  if (count >= float(kMaxRepeatedCopies)) return kMaxRepeatedCopies;
  // Rounds up to whole copies. For 2.2, -4.9 rounds to -5 and the shift gives -3, so 3 copies; for
  // 2.0, -4.5 rounds to the even -4 and gives 2. This relies on the default rounding of ties to
  // even.
  return uint32_t(-(int32_t(std::nearbyint(-0.5f - 2.0f * count)) >> 1));
}

namespace {
void bind_sky_mesh(const SkyMesh& mesh) {
  gfx_bind_vertex_streams(&mesh.streams);
  if (mesh.indices) gpu_set_indices(gfx_dev(), mesh.indices->indices);
}
void draw_sky_mesh(const SkyMesh& mesh) {
  gpu_draw_indexed(gfx_dev(), GpuPrimitive(mesh.primitive_type), 0, 0, mesh.vertex_count, 0, mesh.primitive_count);
}
}  // namespace

uint32_t gfx_draw_repeated_mesh(const SkyMesh& mesh, float start, float angle_b, float angle_c, float count, float second) {
  const uint32_t n = gfx_repeated_copy_count(count);
  const float whole = std::floor(count);
  // Any count below 1 draws nothing, although the rounded-up copy count would be 1; whole is a
  // divisor further down.
  if (n == 0 || !(whole >= 1.0f) || !gfx_dev()) return 0;
  bind_sky_mesh(mesh);
  const float inv_second = second != 0.0f ? 1.0f / second : 0.0f;
  for (uint32_t i = 0; i < n; i++) {
    const float c36[4] = {1.0f, 1.0f, float(i), 0.0f};
    // Copies are spaced by the whole part of count while their number is rounded up. A count of
    // 2.5 gives three copies with z at start / 2, then lower by pi each time.
    const float c37[4] = {-2.0f * kMathPi / whole, -(angle_c - angle_b) * inv_second, (start - 2.0f * kMathPi * float(i)) / whole,
                          angle_c * inv_second};
    gfx_set_vs_constant(36, c36);
    gfx_set_vs_constant(37, c37);
    draw_sky_mesh(mesh);
  }
  return n;
}

// ---- Lens ------------------------------------------------------------------------

bool gfx_prepare_lens_terms(LensTerms* lens) {
  const float n = lens->index;
  const float range = lens->far_plane - lens->near_plane;
  // f and near_f map depth to 0 at the near plane and 1 at the far plane: planes 1 and 5 give 0.25
  // and -0.25, so depth 3 becomes 0.5. A range close to zero gives 0 for both.
  lens->f = std::fabs(range) <= kLensEpsilon ? 0.0f : 1.0f / range;
  lens->near_f = lens->f != 0.0f ? -lens->near_plane * lens->f : 0.0f;
  lens->zero = 0.0f;
  // An index of 1 or less would make k zero or negative and q unusable. The zeroed qx and qy also
  // make gfx_draw_planet_body return without drawing.
  if (!(n > 1.0f) || !std::isfinite(n)) {
    lens->k = lens->q = lens->qx = lens->qy = lens->inv_qx = lens->inv_qy = 0.0f;
    return false;
  }
  // An index of 1.25 gives k = 0.5625 and q of about 1.333.
  lens->k = n * n - 1.0f;
  lens->q = 1.0f / std::sqrt(lens->k);
  lens->qx = lens->q * lens->extent_x;
  lens->qy = lens->q * lens->extent_y;
  lens->inv_qx = lens->qx != 0.0f ? 1.0f / lens->qx : 0.0f;
  lens->inv_qy = lens->qy != 0.0f ? 1.0f / lens->qy : 0.0f;
  return true;
}

Vec4 gfx_refract_direction(const Vec4& direction, float factor) {
  const float c = direction.z;
  // For a unit direction and factor n * n - 1, the sum t * direction + (0, 0, 1) has length n, so
  // normalising it gives the bent ray. Straight ahead with n = 1.25, t is 0.25 and the ray stays
  // on the axis.
  const float t = std::sqrt(std::fmax(c * c + factor, 0.0f)) - c;
  return normalised3({t * direction.x, t * direction.y, t * direction.z + 1.0f, 0.0f});
}

void gfx_lens_directions(Vec4 out[8], const LensTerms& lens, const float offset[2], const Vec4 table[8]) {
  const float n = lens.index;
  for (int i = 0; i < 8; i++) {
    const float gx = table[i].x * lens.inv_qx - offset[0], gy = table[i].y * lens.inv_qy - offset[1];
    // Undoes gfx_refract_direction: n times the bent ray less the z axis points along the original
    // direction. Positions outside the unit circle have their root held at 0, which leaves z at
    // -1.
    const Vec4 v = {n * gx, n * gy, n * std::sqrt(std::fmax(1.0f - gx * gx - gy * gy, 0.0f)) - 1.0f, 0.0f};
    const float len2 = dot3(v, v);
    // A vector without length is passed on as it is, since it cannot be normalised.
    out[i] = len2 > 0.0f ? scaled(v, refined_rsqrt(len2)) : v;
  }
}

// Directions at or beyond the cone's edge are pulled onto it: xy keeps its heading but takes the
// lengths in pair, and z becomes limit. The count returned tells the caller how many moved; 8
// means the whole cell lies outside the cone.
uint32_t gfx_select_lens_directions(Vec4 out[8], const LensTerms& lens, const Vec4 table[8], const float offset[2],
                                    float limit, const float pair[2]) {
  gfx_lens_directions(out, lens, offset, table);
  uint32_t moved = 0;
  for (int i = 0; i < 8; i++) {
    if (!(out[i].z <= limit)) continue;
    const float xy = std::sqrt(out[i].x * out[i].x + out[i].y * out[i].y);
    // A direction along the z axis has no heading in xy, so it becomes (0, 0, limit).
    const float inv = xy > 0.0f ? 1.0f / xy : 0.0f;
    out[i] = {out[i].x * inv * pair[0], out[i].y * inv * pair[1], limit, 0.0f};
    moved++;
  }
  return moved;
}

// Covers the visible lens plane with a grid of cells and draws the mesh once for each cell that
// survives the cone and frustum tests; the result is the number of draws. Zero also comes back for
// unprepared lens terms, since the divisions by qx and qy need both above zero.
uint32_t gfx_draw_planet_body(const SkyMesh& mesh, const LensTerms& lens, const Mat34& transform, const Vec4& centre,
                              const Vec4& half_size, const float offset[2], float scale) {
  if (!(lens.index > 1.0f) || !(lens.qx > 0.0f) || !(lens.qy > 0.0f) || !gfx_dev()) return 0;
  const ViewRecord* view = gfx_current_view();
  bind_sky_mesh(mesh);
  const float c = std::sqrt(std::fmax(1.0f - scale * scale, 0.0f));
  // Four unit directions on the edge of the view cone, whose cosine is scale. Bent and scaled into
  // cell units, they give the extent of the grid.
  const Vec4 cone[4] = {{-c, 0.0f, scale, 0.0f}, {c, 0.0f, scale, 0.0f}, {0.0f, -c, scale, 0.0f}, {0.0f, c, scale, 0.0f}};
  Vec4 bent[4];
  for (int i = 0; i < 4; i++) {
    const Vec4 r = gfx_refract_direction(cone[i], lens.k);
    bent[i] = {r.x * lens.qx, r.y * lens.qy, r.z, 0.0f};
  }
  const float lo_x = centre.x - half_size.x + bent[0].x, hi_x = centre.x + half_size.x + bent[1].x;
  const float lo_y = centre.y - half_size.y + bent[2].y, hi_y = centre.y + half_size.y + bent[3].y;
  // Infinite or NaN bounds must leave here, before they become cell counts.
  if (!std::isfinite(lo_x) || !std::isfinite(hi_x) || !std::isfinite(lo_y) || !std::isfinite(hi_y)) return 0;
  const float x0 = std::floor(lo_x), y0 = std::floor(lo_y);
  const float nxf = std::ceil(hi_x) - x0, nyf = std::ceil(hi_y) - y0;
  if (!(nxf > 0.0f) || !(nyf > 0.0f)) return 0;
  // The limit is tested in float, so a count too large for the integer is never converted.
  const uint32_t nx = nxf > float(kMaxLensCells) ? kMaxLensCells : uint32_t(nxf);
  const uint32_t ny = nyf > float(kMaxLensCells) ? kMaxLensCells : uint32_t(nyf);
  // Steps start on a whole cell, shifted by the fraction of the offset. With x0 = -2, qx = 2 and
  // an offset of 0.75, the shift is 0.5 and first_x is -0.75.
  const float first_x = (x0 + frac(lens.qx * offset[0])) / lens.qx;
  const float first_y = (y0 + frac(lens.qy * offset[1])) / lens.qy;
  // The length of the transform's x axis scales the bounding radius, so the transform is taken to
  // scale evenly.
  const float axis = length3({transform.r[0].x, transform.r[1].x, transform.r[2].x, 0.0f});
  const Vec4 table[8] = {{centre.x - half_size.x, centre.y - half_size.y, 0, 0}, {centre.x + half_size.x, centre.y - half_size.y, 0, 0}, {centre.x - half_size.x, centre.y + half_size.y, 0, 0},
                         {centre.x + half_size.x, centre.y + half_size.y, 0, 0}, {centre.x, centre.y - half_size.y, 0, 0},       {centre.x, centre.y + half_size.y, 0, 0},
                         {centre.x - half_size.x, centre.y, 0, 0},       {centre.x + half_size.x, centre.y, 0, 0}};
  // Together with limit = scale this keeps moved directions at unit length, as c squared plus
  // scale squared is 1.
  const float pair[2] = {c, c};
  uint32_t drawn = 0;
  for (uint32_t ix = 0; ix < nx; ix++) {
    const float X = first_x + float(ix) * lens.inv_qx;
    for (uint32_t iy = 0; iy < ny; iy++) {
      const float Y = first_y + float(iy) * lens.inv_qy;
      const float cell[2] = {X, Y};
      Vec4 dirs[8];
      if (gfx_select_lens_directions(dirs, lens, table, cell, scale, pair) == 8) continue;
      const Vec4 sphere = vec3_bounding_sphere(dirs, sizeof(Vec4), 8);
      const Vec4 ctr = {
          transform.r[0].x * sphere.x + transform.r[0].y * sphere.y + transform.r[0].z * sphere.z + transform.r[0].w,
          transform.r[1].x * sphere.x + transform.r[1].y * sphere.y + transform.r[1].z * sphere.z + transform.r[1].w,
          transform.r[2].x * sphere.x + transform.r[2].y * sphere.y + transform.r[2].z * sphere.z + transform.r[2].w,
          1.0f};
      const float radius = sphere.w * axis;
      bool visible = true;
      // Without a current view no cell is culled. Otherwise a sphere is dropped once it lies at
      // least its radius outside one plane, so merely touching it from outside is not enough to
      // draw.
      if (view)
        for (const Vec4& pl : view->planes.inward)
          if (-(pl.x * ctr.x + pl.y * ctr.y + pl.z * ctr.z + pl.w) >= radius) visible = false;
      if (!visible) continue;
      const float c34[4] = {lens.qx, lens.qy, lens.qx * X, lens.qy * Y};
      // The inverse of the mapping in c34: one scales by qx and adds qx * X, the other scales by
      // inv_qx and subtracts X, as gfx_lens_directions does with its table.
      const float c35[4] = {lens.inv_qx, lens.inv_qy, -X, -Y};
      gfx_set_vs_constant(34, c34);
      gfx_set_vs_constant(35, c35);
      draw_sky_mesh(mesh);
      drawn++;
    }
  }
  return drawn;
}

// ---- Ring vertices ---------------------------------------------------------------

namespace {
// sin from cos with the sign of the angle, as the angles lie in [-pi, pi].
float signed_sine(float time, float coefficient) {
  // The first argument is the angle and the second its cosine. An angle of -pi/2 with cosine 0
  // gives -1; fmax guards the root when rounding puts the cosine just past 1.
  const float s = std::sqrt(std::fmax(1.0f - coefficient * coefficient, 0.0f));
  return time < 0.0f ? -s : s;
}
// Expects values from -1 to 1 and cuts towards zero: 0.5 becomes 16383.
int16_t snorm16(float value) { return int16_t(value * 32767.0f); }
}  // namespace

// Writes four int16 values per vertex and segments + 1 vertices per ring, both ends included: 3
// rings of 8 segments need 27 vertices, or 108 values. vertex_count is the room in out, and the
// result is the number written, which may stop in the middle of a ring.
uint32_t gfx_build_arc_vertices(int16_t* out, uint32_t ring_count, uint32_t vertex_count, uint32_t segments, float t0, float t1,
                                float f0, float f1) {
  if (!out || ring_count == 0 || segments == 0) return 0;
  const float ring_step = ring_count > 1 ? (t1 - t0) / float(ring_count - 1) : 0.0f;
  const float azimuth_step = (f1 - f0) / float(segments);
  uint32_t n = 0;
  for (uint32_t i = 0; i < ring_count; i++) {
    const float t = t0 + ring_step * float(i);
    const float ct = std::cos(t), st = signed_sine(t, ct);
    for (uint32_t j = 0; j <= segments; j++) {
      if (n >= vertex_count) return n;
      // The last azimuth takes f1 itself, so rounding in the steps cannot leave the arc short.
      const float f = j == segments ? f1 : f0 + azimuth_step * float(j);
      // Angles past pi are moved back one turn because signed_sine reads the sign from the angle:
      // 3 * pi / 2 becomes -pi / 2 and its sine -1.
      const float cf = std::cos(f), sf = signed_sine(f > kMathPi ? f - 2.0f * kMathPi : f, cf);
      int16_t* v = out + 4 * n++;
      v[0] = snorm16(st * cf);
      v[1] = snorm16(st * sf);
      v[2] = snorm16(ct);
      v[3] = 32767;
    }
  }
  return n;
}

uint32_t gfx_build_ring_vertices(int16_t* out, uint32_t ring_count, uint32_t vertex_count, uint32_t segments, float t0,
                                 float t1) {
  if (!out || ring_count == 0 || segments == 0) return 0;
  // The last vertex of a ring repeats its first exactly.
  const uint32_t n = gfx_build_arc_vertices(out, ring_count, vertex_count, segments, t0, t1, 0.0f, 2.0f * kMathPi);
  // With 8 segments, vertex 8 is copied from 0 and vertex 17 from 9. This closes the seam that the
  // rounded sine and cosine of a full turn could leave open; the bound n covers a ring cut short.
  for (uint32_t i = segments; i < n; i += segments + 1)
    for (int k = 0; k < 4; k++) out[4 * i + k] = out[4 * (i - segments) + k];
  return n;
}

void gfx_set_planet_light_constants(const PlanetSurface& body, Vec4* out) {
  const float tiny = 1.0f / 65536.0f;
  // A width or height too small to divide by gives a zero factor, which flattens that direction of
  // the texture mapping.
  const float iw = body.width > tiny ? 1.0f / body.width : 0.0f, ih = body.height > tiny ? 1.0f / body.height : 0.0f;
  Vec4 v[6];
  v[0] = {body.width, body.height, 0.0f, 0.0f};
  gfx_uv_transform_rows(body.surface, &v[1], &v[2], body.time, iw, ih);
  const float k = body.intensity / 4.0f;
  v[3] = {body.colour.x * k, body.colour.y * k, body.colour.z * k, body.colour.w / 3.0f};
  gfx_uv_transform_rows(body.clouds, &v[4], &v[5], body.time, iw, ih);
  if (out)
    for (int i = 0; i < 6; i++) out[i] = v[i];
  if (!gfx_dev()) return;
  // Rows 0 to 2 go to vertex constants 33 to 35 and rows 3 to 5 to pixel constants 17 to 19, so
  // the order of v is the register order.
  for (int i = 0; i < 3; i++) gfx_set_vs_constant(33 + uint32_t(i), &v[i].x);
  gpu_set_ps_constants(gfx_dev(), 17, &v[3].x, 3);
}

// ---- Atmosphere shells and glows --------------------------------------------------

void gfx_atmosphere_light(AtmosphereSample* sample, Vec4* light, const Vec4& sun, const SkyBody& body) {
  Vec4 up;
  float k = 0.0f;
  gfx_init_atmosphere_sample(sample, body.height_scale, body.radius, body.coeffs, body.camera, body.outer_radius, &up,
                             &k);
  // The sampled ray runs from the camera towards the centre, which is the origin of this space.
  const Vec4 towards = {-body.camera.x, -body.camera.y, -body.camera.z, 0.0f};
  const Vec4 colour = gfx_atmosphere_sample(*sample, body.coeffs, towards, sun, true);
  const float t = body.share > 0.0f ? (body.share < 1.0f ? body.share : 1.0f) : 0.0f;
  // A share of 1 gives a fade of 1 whatever the density. With density -2 and share 0.5 the fade is
  // about 0.37; an overflow counts as 0.
  float fade = std::exp((1.0f - t) * body.density);
  if (!std::isfinite(fade)) fade = 0.0f;
  // These three fields must be set after gfx_init_atmosphere_sample, which clears the whole
  // sample.
  sample->density = body.density;
  sample->share = t;
  sample->fade = fade;
  *light = {colour.x, colour.y, colour.z, fade};
}

void gfx_set_atmosphere_constants(const Mat34& sun_frame, const SkyBody& body, Vec4* out) {
  const Vec4& d = body.direction;
  // The sun is a direction, so the frame's translation column is left out.
  const Vec4 sun = normalised3({sun_frame.r[0].x * d.x + sun_frame.r[0].y * d.y + sun_frame.r[0].z * d.z,
                                sun_frame.r[1].x * d.x + sun_frame.r[1].y * d.y + sun_frame.r[1].z * d.z,
                                sun_frame.r[2].x * d.x + sun_frame.r[2].y * d.y + sun_frame.r[2].z * d.z, 0.0f});
  AtmosphereSample s;
  Vec4 light;
  gfx_atmosphere_light(&s, &light, sun, body);
  const float* c = s.coeffs;
  const float g = body.g;
  // Rows 0 to 6 go to the vertex shader and rows 7 to 9 to the pixel shader; a row put in between
  // needs both uploads below adjusted.
  const Vec4 v[10] = {s.height,
                      s.position,
                      {c[0], c[1], c[2], c[3]},
                      {c[4], c[5], c[6], c[7]},
                      {c[8], c[9], 0.0f, 0.0f},
                      {s.outer_term, s.density, s.share, 0.0f},
                      light,
                      {-sun.x, -sun.y, -sun.z, 0.0f},
                      {g * g, 1.0f + g * g, -2.0f * g, body.mie_share},
                      {body.exposure, 0.0f, 0.0f, 0.0f}};
  if (out)
    for (int i = 0; i < 10; i++) out[i] = v[i];
  if (!gfx_dev()) return;
  for (uint32_t i = 0; i < 7; i++) gfx_set_vs_constant(33 + i, &v[i].x);
  gpu_set_ps_constants(gfx_dev(), 17, &v[7].x, 3);
}

void gfx_set_glow_constants(const SkyBody& body, Vec4* out) {
  const ViewRecord* view = gfx_current_view();
  Vec4 axis = {0.0f, 0.0f, 0.0f, 0.0f};
  // Without a current view the axis stays zero, and so does the row that scales it by the radius.
  if (view) {
    const Mat34& m = view->view;
    const Vec4& a = body.axis;
    axis = normalised3({m.r[0].x * a.x + m.r[0].y * a.y + m.r[0].z * a.z, m.r[1].x * a.x + m.r[1].y * a.y + m.r[1].z * a.z,
                        m.r[2].x * a.x + m.r[2].y * a.y + m.r[2].z * a.z, 0.0f});
  }
  const Vec4 v[8] = {{body.glow_terms[0], body.glow_terms[1], body.glow_terms[2], 0.0f},
                     axis,
                     body.inner_colour,
                     body.outer_colour,
                     {body.glow_inner, body.glow_outer, 0.0f, 0.0f},
                     scaled(axis, body.radius),
                     {0.0f, 0.0f, 0.0f, 0.0f},
                     {0.0f, 0.0f, 0.0f, 0.0f}};
  if (out)
    for (int i = 0; i < 8; i++) out[i] = v[i];
  if (!gfx_dev()) return;
  gfx_set_vs_constant(33, &v[0].x);
  gfx_set_vs_constant(34, &v[1].x);
  // Six rows go up from row 2, including the two zero rows at the end, so pixel constants 21 and
  // 22 are cleared.
  gpu_set_ps_constants(gfx_dev(), 17, &v[2].x, 6);
}
