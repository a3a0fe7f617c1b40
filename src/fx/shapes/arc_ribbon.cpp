/*
 * Builds the streaks of many short-lived sparks as one triangle strip, computing each from a
 * closed formula at the given time. The style is compiled once; the builder then needs both the
 * style and its compiled ranges, which must belong together. It walks numbered spawn cells, mixes
 * each number with the seed for six random words, skips sparks not visible now, samples points
 * along the spiral and widens them into vertex pairs. Submission hands this builder to the
 * renderer as a callback.
 */
#include "fx/shapes/arc_ribbon.h"

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "core/math/random.h"
#include "fx/shapes/ribbons.h"
#include "render/draw/command_push.h"

namespace {

constexpr float kArcEpsilon = 0.0009765625f;  // 2^-10: shorter ages or streaks are not drawn
constexpr uint32_t kArcMaxCells = 65536;       // cells looked at per call, however fast the spawn rate
constexpr uint32_t kArcMaxPoints = 2048;       // a longer streak could not fit an arc's vertex room

// Points that coincide, or a NaN, fail the comparison and give a zero direction instead of a
// division by zero.
Vec4 arc_unit(float x_value, float y_value) {
  const float l2 = x_value * x_value + y_value * y_value;
  if (!(l2 > 1e-30f)) return Vec4{0, 0, 0, 0};
  const float k = 1.0f / std::sqrt(l2);
  return Vec4{x_value * k, y_value * k, 0, 0};
}

// Clamps before the conversion, since turning a negative or too large float into an unsigned
// integer is undefined. NaN becomes 0.
uint32_t arc_channel(float x_value) {
  if (!(x_value > 0.0f)) return 0;
  return x_value >= 255.0f ? 255u : uint32_t(x_value);
}

struct ArcPoint {
  float x, y;
  uint32_t colour;
  float width;
};

}  // namespace

void fx_compile_arc_style(const ArcStyle& style, ArcParams* out) {
  RandomRangeRecord r{};
  for (int i = 0; i < 4; ++i) {
    r.colour_min[i] = style.colour_min[i], r.colour_max[i] = style.colour_max[i];
    r.corner_a[i] = style.tint_start[i], r.corner_b[i] = style.tint_end[i];
  }
  // The order is a contract with the builder, which reads range 0 as lifetime, 1 as radius, 2 as
  // turn rate and 3 as width scale.
  const float* ranges[4] = {style.lifetime, style.radius, style.turn_rate, style.width_scale};
  for (int i = 0; i < 4; ++i) r.ranges[i][0] = ranges[i][0], r.ranges[i][1] = ranges[i][1];
  r.pair[0] = style.width_birth, r.pair[1] = style.width_death;
  r.u = style.deceleration, r.v = style.spawn_rate, r.w = style.streak;
  r.count = style.points;
  fx_make_random_ranges(&out->ranges, r);
}

uint32_t fx_build_arc_ribbon(Vec4 bounds[2], void* vertices, uint32_t room, const ArcDrawParams* draw,
                             const Vec4& arc, const Vec4& second) {
  if (!bounds || !vertices || !draw || !draw->style || !draw->params) return 0;
  const ArcStyle& st = *draw->style;
  const CompiledRanges& cp = draw->params->ranges;
  const float T = arc.x, r = st.spawn_rate, w = st.streak;
  const uint32_t n = st.points;
  // The negated test on the rate also turns NaN away. The limit on n keeps the loop inside the
  // fixed point array on the stack, and at least 2 points are needed for a segment.
  if (n < 2 || n > kArcMaxPoints || !(r > 0.0f) || !std::isfinite(r) || !std::isfinite(T) || !std::isfinite(w)) return 0;
  const float R = 1.0f / r;
  const float from = std::fmax((T - cp.longest) * r, 0.0f);
  const float to = std::floor((T + w) * r);
  // Both bounds must fit 32 bits before they are converted; NaN fails these tests as well.
  if (!(to < 4294967296.0f) || !(from < 4294967296.0f)) return 0;
  const uint32_t first = uint32_t(std::ceil(from)), last_cell = to >= 0.0f ? uint32_t(to) : 0;
  if (to < 0.0f || first > last_cell) return 0;
  const float first_start = std::floor(from) * R;
  auto* out = static_cast<RibbonVertex*>(vertices);
  RibbonVertex* write = out;
  uint32_t used = 0;
  const float k = cp.k;
  const float u = st.deceleration, inv_u = cp.inv_u;
  ArcPoint pts[kArcMaxPoints];
  const uint32_t cells = last_cell - first + 1 < kArcMaxCells ? last_cell - first + 1 : kArcMaxCells;
  for (uint32_t c = 0; c < cells; ++c) {
    const uint32_t i = first + c;
    const float start = first_start + float(c) * R;
    // The cell number, not the loop index, goes into the seed, so a cell keeps its random words
    // while the first visited cell moves on with time.
    uint32_t words[6];
    rand_fill_seeded(words, i ^ draw->seed, 6);
    const float L = fx_range_value(cp.ranges[0], words[0]);
    // This is the age of the streak's tail; its head is w seconds further on. In a spark's first w
    // seconds the tail would be negative and is held at 0, so the streak grows from the centre: T
    // 1.0, w 0.25 and start 0.9 give age -0.15 and a streak from 0 to 0.1.
    const float age = T - w - start;
    // Skips a spark whose tail has reached the end of its life and one whose streak is still too
    // short to have a direction.
    if (!(age < L - kArcEpsilon) || !((age + w) - std::fmax(age, 0.0f) > kArcEpsilon)) continue;
    // Each point takes two vertices, and a join two more: with n = 8 the first streak needs 16 and
    // a later one 18.
    const uint32_t need = 2 * n + (used ? 2 : 0);
    if (used + need > room) break;
    const float phi = fx_word_angle(words[1]);
    const float R0 = fx_range_value(cp.ranges[1], words[2]);
    const float turn = fx_range_value(cp.ranges[2], words[3]);
    const float wscale = fx_range_value(cp.ranges[3], words[4]);
    // One word serves all four channels, so a spark's colour lies on the line between the two
    // authored colours.
    float spark[4];
    for (int ch = 0; ch < 4; ++ch)
      spark[ch] = (cp.colour_base[ch] + cp.colour_span[ch] * float(words[5])) * (&second.x)[ch];
    const float p0 = std::fmax(age, 0.0f);
    // The head stops at the end of life, so a dying streak shortens while its tail catches up.
    const float step = std::fmin((age + w) - p0, L - p0) * k;
    for (uint32_t j = 0; j < n; ++j) {
      const float t = p0 + float(j) * step;
      // With a positive u the distance levels off at R0 / u: for R0 100 and u 2 it is about 31.6
      // at t 0.5 and approaches 50.
      const float rho = R0 * inv_u * (1.0f - std::exp(-u * t));
      const float theta = turn * t + phi;
      const float s = L != 0.0f ? t / L : 0.0f;
      // The shape bends the blend without moving its ends: halfway through life, shape 0 gives 0.5
      // and shape 1 gives 0.25.
      const float g1 = (1.0f - st.colour_shape) * s + st.colour_shape * s * s;
      const float g2 = (1.0f - st.width_shape) * s + st.width_shape * s * s;
      uint32_t ch[4];
      for (int q = 0; q < 4; ++q)
        ch[q] = arc_channel(math_trunc((st.tint_start[q] + g1 * cp.corner_delta[q]) * spark[q]));
      pts[j] = ArcPoint{rho * std::cos(theta), rho * std::sin(theta), ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2],
                        (st.width_birth + g2 * cp.pair_delta) * wscale};
    }
    // A later streak begins with the previous one's last vertex and its own
    // first, so that the joining triangles are empty.
    RibbonVertex* join = write;
    RibbonVertex* pairs = write + (used ? 2 : 0);
    write = pairs;
    const Vec4 normal{0, 0, 1, 0};
    for (uint32_t j = 0; j < n; ++j) {
      Vec4 dir;
      if (j == 0) {
        dir = arc_unit(pts[1].x - pts[0].x, pts[1].y - pts[0].y);
      } else if (j == n - 1) {
        dir = arc_unit(pts[j].x - pts[j - 1].x, pts[j].y - pts[j - 1].y);
      } else {
        // The sum of two unit directions bisects the bend, whatever the lengths of the two
        // segments.
        const Vec4 in = arc_unit(pts[j].x - pts[j - 1].x, pts[j].y - pts[j - 1].y);
        const Vec4 outd = arc_unit(pts[j + 1].x - pts[j].x, pts[j + 1].y - pts[j].y);
        dir = arc_unit(in.x + outd.x, in.y + outd.y);
      }
      const float wd = pts[j].width;
      // The maximum corner is passed before the minimum one, the reverse of their order in the
      // array.
      fx_append_ribbon_pair(&bounds[1], pts[j].colour, &bounds[0], Vec4{wd, wd, wd, wd}, normal,
                            Vec4{pts[j].x, pts[j].y, 0, 0}, dir, &write, float(j) * k);
    }
    if (used) {
      // Filled in last, because the second joining vertex copies this streak's first one, which
      // exists only after the loop above.
      join[0] = join[-1];
      join[1] = pairs[0];
    }
    used += need;
  }
  return used;
}

MeshCommandRecord* fx_submit_arc(const ArcDrawParams* params, const Vec4& time, const Mat34& frame,
                                 const Vec4& colour_scale) {
  return gfx_submit_arc(params, time, frame, colour_scale, fx_build_arc_ribbon);
}
