/*
 * Turns an effect's definition, time, seed and rectangle into the shader constants that draw it,
 * and sets the sort words of its draw items. gfx_proshade_constants first settles a length dd from
 * the rectangle, then builds the position map and pixel constants from it, with the time-driven
 * phases reduced to one turn or one period. It keeps no state between calls.
 */
#include "render/shaders/proshade_effect.h"

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "core/math/random.h"
#include "render/draw/builtin_classes.h"
#include "render/device/state_shadow.h"

namespace {

double ps_frac(double x_value) { return x_value - std::floor(x_value); }
// Brings an angle into one turn around zero: 7.0 becomes about 0.717.
double ps_wrap(double x_value) { return x_value - std::floor(x_value / (2 * kMathPiDouble) + 0.5) * (2 * kMathPiDouble); }

// frac in single precision; magnitudes of 2^23 or more are whole.
float ps_frac32(float x_value) {
  // The negated test sends NaN to 0 as well.
  if (!(std::fabs(x_value) < 8388608.0f)) return 0.0f;
  return x_value - std::floor(x_value);
}

float ps_motion(const ProShadeDefinition& definition, int index) {
  float f;
  std::memcpy(&f, &definition.motion[index], sizeof f);
  return f;
}

// A reciprocal estimate refined by one Newton step.
float ps_recip(float x_value) {
  // Needs a non-zero value; fx and fy are above zero once the dd test has passed.
  const float e = 1.0f / x_value;
  return e * (2.0f - x_value * e);
}

}  // namespace

bool gfx_proshade_constants(const ProShadeEffect& effect, float aspect, ProShadeConstants* out) {
  const ProShadeDefinition* def = effect.definition;
  if (!def || !out) return false;
  const float x0 = effect.rect[0], y0 = effect.rect[1], x1 = effect.rect[2], y1 = effect.rect[3];
  const float fx = aspect * std::fabs(x1 - x0), fy = std::fabs(y1 - y0);
  const float s0 = def->size[0];
  // dd is s0 held to half the shorter side. With aspect 2, s0 1 and a rectangle from (0, 0) to (1,
  // 0.5), fx is 2, fy 0.5 and dd 0.25.
  const float dd = std::fmin(s0, std::fmin(fx, fy) / 2);
  // A NaN s0 must be caught by its own test, since fmin passes over it and returns the other
  // value. out is still untouched at this return.
  if (!(x1 != x0) || !(y1 != y0) || !(s0 > 0) || !(dd > 0)) return false;

  // Scale in xy, offset in zw: in the example above x0 maps to -4 and x1 to 4, y0 to -1 and y1 to
  // 1.
  Vec4& c33 = out->position_map;
  c33.x = fx / (dd * (x1 - x0));
  c33.y = fy / (dd * (y1 - y0));
  c33.z = -(c33.x * x0 + fx / (2 * dd));
  c33.w = -(c33.y * y0 + fy / (2 * dd));

  const Float2 r = rand_unit_pair_from_seed(effect.seed);
  const float* k = def->colour;
  const double t = effect.time;
  // Phases are multiplied and reduced in double before they narrow to float, so a large time keeps
  // its fraction.
  const double u = ps_frac(double(k[1]) * double(k[0]) * t);
  const double w1 = ps_wrap(double(ps_motion(*def, 5)) * t);
  const double w2 = ps_wrap(double(ps_motion(*def, 6)) * t);
  const double g1 = ps_frac(double(ps_motion(*def, 9)) * t + double(r.x));
  const double g2 = ps_frac(double(ps_motion(*def, 10)) * t + double(r.y));
  const Vec4 sines = vec4_sin(Vec4{float(w1), float(w2), 0, 0});
  const float h1 = ps_frac32(ps_motion(*def, 3) * sines.x);
  const float h2 = ps_frac32(ps_motion(*def, 4) * sines.y);

  Vec4* c = out->pixel;
  // dd is at most half the shorter side, so neither value falls below 0; the example gives 3 and
  // 0.
  const float hx = fx / (2 * dd) - 1, hy = fy / (2 * dd) - 1;
  c[0] = Vec4{hx, hy, hx, hy};
  c[1] = Vec4{ps_recip(fx) * 2 * dd, ps_recip(fy) * 2 * dd, float(kMathPiDouble) * dd * k[0],
              float(2 * kMathPiDouble * u)};
  auto quad = [k](int index) { return Vec4{k[index], k[index + 1], k[index + 2], k[index + 3]}; };
  auto half_diff = [](Vec4 first, Vec4 second) { return Vec4{(first.x - second.x) / 2, (first.y - second.y) / 2, (first.z - second.z) / 2, (first.w - second.w) / 2}; };
  c[2] = half_diff(quad(6), quad(2));
  c[3] = quad(2);
  c[4] = half_diff(quad(14), quad(10));
  c[5] = quad(10);
  const Vec4 a = quad(22), b = quad(18);
  c[6] = Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
  c[7] = b;
  c[8] = Vec4{dd * ps_motion(*def, 1), dd * ps_motion(*def, 2), h1, h2};
  c[9] = Vec4{dd * ps_motion(*def, 7), dd * ps_motion(*def, 8), float(g1), float(g2)};
  c[10] = Vec4{def->size[1], def->size[2], def->size[3], def->size[4]};
  c[11] = Vec4{def->size[5], def->size[6], def->size[7], def->size[8]};
  out->texture_id = uint16_t(def->motion[0] & 0xffff);
  return true;
}


uint32_t gfx_proshade_submit(DrawClassRecord*, DrawItem* items, uint32_t count) {
  const uint8_t mode = g_gfx_pass_state.render_mode;
  if (mode == 1) return uint32_t(gfx_set_mesh_layer_slot(items, count, 0) - items);
  if (mode != 0) return count;
  for (uint32_t i = 0; i < count; i++) {
    DrawItem& item = items[i];
    const auto* r = reinterpret_cast<const ProShadeRecord*>(item.record());
    // An item without a record keeps the keys it came with.
    if (!r) continue;
    item.secondary = gfx_mesh_words_key(r->base.words.lo, r->base.mesh);
    item.class_words[0] = item.class_words[1] = 0;
  }
  return count;
}
