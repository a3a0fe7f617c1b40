/*
 * Builds wavy ribbon beams from a seed and a time, and draws them with the emitters and sprites
 * that go along. fx_draw_object_beams draws its random words up front, spawns the emitters, then
 * passes each beam to fx_draw_beam. That reserves and locks vertices, lets fx_write_beam fill them
 * and pushes the mesh with the bounds gathered on the way. Nothing is kept between calls: the same
 * inputs yield the same random draws, provided the order of the draws stays as it is.
 */
#include "fx/beams.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include "core/arena.h"
#include "core/math_scalar.h"
#include "core/random.h"
#include "data_tables/hue_colours.h"
#include "fx/emitter_instance.h"
#include "fx/seeded_draws.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"

namespace {

constexpr float kBeamTwoM31 = 4.6566129e-10f;
constexpr float kBeamTwoPi = 6.2831855f;
constexpr uint32_t kBeamMaxPoints = 4096;
constexpr uint32_t kBeamMaxOscillators = 64;
constexpr uint8_t kBeamEmitterOrder = 128;

// Maps a 31-bit draw onto the range: 2^30 lands halfway between r[0] and r[1].
float bm_range(const float r[2], float pm) { return r[0] + (r[1] - r[0]) * kBeamTwoM31 * pm; }

Vec4 bm_unit(const Vec4& v) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // Written as a negated test so that a NaN length, like a near-zero one, gives the zero vector
  // instead of a division.
  if (!(l2 > 1e-30f)) return Vec4{0, 0, 0, 0};
  const float k = 1.0f / std::sqrt(l2);
  return Vec4{v.x * k, v.y * k, v.z * k, 0};
}

Vec4 bm_sub(const Vec4& a, const Vec4& b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0}; }

// Spawns an emitter with start time 0 and end time `end`.
void bm_spawn(const Mat34& m, const ChartBeamEmitter& e, uint32_t seed, float b, float end) {
  if (!e.desc) return;
  EmitterInstance* in = fx_spawn_emitter(m, e.desc, seed, b);
  if (!in) return;
  // Order and end time have to be in place before the instance is submitted.
  in->header.order = kBeamEmitterOrder;
  in->end_time = end;
  fx_submit_emitter(in, e.layer);
}

}  // namespace

// Both ends are included: lo 10, hi 12 and w 7 give 10 + 7 % 3 = 11. An empty or reversed range
// gives lo.
int32_t fx_int_range_value(int32_t lo, int32_t hi, uint32_t w) {
  if (hi <= lo) return lo;
  return lo + int32_t(w % uint32_t(int64_t(hi) - lo + 1));
}

// Ramps up over the first d and down over the last d before c. With c 10 and d 2, b of 1 and 9
// both give 0.5, and 5 gives 1. Where the ramps overlap the rising one wins; outside 0 to c the
// clamp gives 0.
float fx_beam_fade(float b, float c, float d) {
  if (!(d > 0.0f)) return 1.0f;
  float f = 1.0f;
  if (d > b) f = b / d;
  else if (b > c - d) f = (c - b) / d;
  return std::fmin(std::fmax(f, 0.0f), 1.0f);
}

uint32_t fx_write_beam(RibbonVertex* out, uint32_t room, Vec4 bounds[2], const BeamStyle& st, const Mat34& M, float b,
                       float c, float d, uint32_t x, int32_t hue) {
  const uint32_t n = st.points;
  // room counts vertices, and each point takes two. Every early return gives 0, which tells
  // fx_draw_beam to push no mesh.
  if (n < 2 || n > kBeamMaxPoints || 2 * n > room || !std::isfinite(b)) return 0;
  const uint32_t oscs = st.oscillator_count < kBeamMaxOscillators ? st.oscillator_count : kBeamMaxOscillators;
  if (oscs && !st.oscillators) return 0;
  x = x * 1664525u + 1013904223u;
  const int32_t alpha = fx_int_range_value(st.alpha[0], st.alpha[1], x);
  float pm = float(x & 0x7FFFFFFFu);
  // The chain of draws starts from the low 31 bits of x, with 1 standing in for zero.
  if (pm == 0.0f) pm = 1.0f;
  const float k = 1.0f / float(n - 1);
  // Struct of arrays, so that the turns of all oscillators go in vectors.
  alignas(16) float php[kBeamMaxOscillators], phq[kBeamMaxOscillators], phc[kBeamMaxOscillators],
      phs[kBeamMaxOscillators];
  for (uint32_t i = 0; i < oscs; ++i) {
    const BeamOscillator& o = st.oscillators[i];
    // Each draw feeds the next, so adding, dropping or swapping one changes the look of every
    // later value for a given seed. An oscillator uses four draws.
    pm = rand_pm_next(pm);
    // Scales the draw to a phase between -pi and pi.
    const float phase0 = pm * 2.9258362e-9f - 3.1415927f;
    pm = rand_pm_next(pm);
    const float f = bm_range(o.frequency, pm);
    pm = rand_pm_next(pm);
    const float s = bm_range(o.speed, pm);
    pm = rand_pm_next(pm);
    const float A = bm_range(o.amplitude, pm);
    const float phase = math_wrap_angle(s * f * b * kBeamTwoPi + phase0);
    // Each oscillator is held as a rotating vector with its turn per point worked out once, so the
    // walk along the beam needs no further sines. A frequency of 3 over 31 points turns by 2 pi *
    // 3 / 30, or 36 degrees, a point.
    php[i] = A * std::cos(phase), phq[i] = A * std::sin(phase);
    phc[i] = std::cos(-kBeamTwoPi * k * f), phs[i] = std::sin(-kBeamTwoPi * k * f);
  }
  // Lanes past the last oscillator stay at zero and add nothing.
  const uint32_t lanes = (oscs + 3u) & ~3u;
  // Five oscillators fill eight lanes. The rounding cannot pass the end of the arrays, because
  // their size of 64 is itself a multiple of four.
  for (uint32_t i = oscs; i < lanes; ++i) php[i] = phq[i] = phs[i] = 0.0f, phc[i] = 1.0f;
  pm = rand_pm_next(pm);
  const float scroll = bm_range(st.texture_scroll, pm);
  pm = rand_pm_next(pm);
  const float length = bm_range(st.texture_length, pm);
  pm = rand_pm_next(pm);
  const float saturation = bm_range(st.saturation, pm);
  pm = rand_pm_next(pm);
  const float width = bm_range(st.width, pm);
  pm = rand_pm_next(pm);
  float v = b * scroll + pm * kBeamTwoM31;
  // The coordinate falls by length in total over the n - 1 segments.
  const float v_step = -(length * k);
  const float f = fx_beam_fade(b, c, d);
  // The swing follows the root of the fade, so it shrinks more slowly than the opacity: at a fade
  // of 0.25 it is still half as wide.
  const float disp_scale = std::sqrt(f);
  const uint32_t colour = play_hue_table_colour(hue, uint8_t(std::min(255L, std::max(0L, std::lround(f * float(alpha))))),
                                                f * saturation);
  // The centre line first, then the ribbon across the frame's third axis.
  ArenaScope scope;
  auto* pts = static_cast<Vec4*>(arena_alloc(sizeof(Vec4) * n, 16));
  if (!pts) return 0;
  float px = -1.0f;
  // The first point takes no displacement, which pins the beam to its start.
  pts[0] = fx_transform_xyz(M, -1.0f, 0.0f, 0.0f);
  // The ramp length is a share of the beam, while px runs from -1 to 1. A length of 0.25 ends the
  // ramp at px -0.5, and px -0.75 gets half of the displacement.
  const float ramp_end = 2.0f * st.ramp_length - 1.0f;
  for (uint32_t j = 1; j < n; ++j) {
    px += 2.0f * k;
    for (uint32_t i = 0; i < lanes; i += 4) {
      const __m128 p0 = _mm_load_ps(php + i), q0 = _mm_load_ps(phq + i);
      const __m128 c = _mm_load_ps(phc + i), sn = _mm_load_ps(phs + i);
      // Both results must come from the p0 and q0 loaded before either store, or the second would
      // mix old and new values.
      _mm_store_ps(php + i, _mm_sub_ps(_mm_mul_ps(p0, c), _mm_mul_ps(q0, sn)));
      _mm_store_ps(phq + i, _mm_add_ps(_mm_mul_ps(p0, sn), _mm_mul_ps(q0, c)));
    }
    // Summed in oscillator order, as one at a time would.
    float disp = 0.0f;
    for (uint32_t i = 0; i < oscs; ++i) disp += phq[i];
    const float ramp = st.ramp_length > 0.0f && px < ramp_end ? (px + 1.0f) / (2.0f * st.ramp_length) : 1.0f;
    pts[j] = fx_transform_xyz(M, px, disp * disp_scale * ramp, 0.0f);
  }
  const Vec4 normal{M.r[0].z, M.r[1].z, M.r[2].z, 0};
  // Each segment's direction once, as the walk reaches it; a point between
  // two takes their sum.
  RibbonVertex* w = out;
  // The last point reuses the direction of the final segment, which was worked out one point
  // earlier; with two points the initial value serves both.
  Vec4 incoming{0, 0, 0, 0}, outgoing = bm_unit(bm_sub(pts[1], pts[0]));
  for (uint32_t j = 0; j < n; ++j) {
    Vec4 dir;
    if (j == 0) dir = outgoing;
    else if (j == n - 1) dir = outgoing;
    else {
      incoming = outgoing;
      outgoing = bm_unit(bm_sub(pts[j + 1], pts[j]));
      dir = Vec4{incoming.x + outgoing.x, incoming.y + outgoing.y, incoming.z + outgoing.z, 0};
    }
    // The upper corner is passed before the lower one; fx_draw_beam's starting values show which
    // is which.
    fx_append_ribbon_pair(&bounds[1], colour, &bounds[0], Vec4{width, width, width, width}, normal, pts[j], dir, &w, v);
    v += v_step;
  }
  return 2 * n;
}

void fx_draw_beam(const BeamStyle& st, const Mat34& M, float b, float c, float d, uint32_t seed, int32_t hue,
                  DrawLayer* layer) {
  if (!layer || st.points < 2 || st.points > kBeamMaxPoints) return;
  const uint32_t bytes = st.points * 2 * uint32_t(sizeof(RibbonVertex));
  const DynamicRange range = gfx_alloc_vertices(bytes);
  // A range the buffer could not give is skipped.
  if (range.size < bytes) return;
  auto* out = static_cast<RibbonVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  if (!out) return;
  // The box starts inside out, so the first point added sets both corners.
  Vec4 bounds[2] = {Vec4{1e30f, 1e30f, 1e30f, 0}, Vec4{-1e30f, -1e30f, -1e30f, 0}};
  const uint32_t count = fx_write_beam(out, st.points * 2, bounds, st, M, b, c, d, seed, hue);
  // Unlocked before the count is looked at, so a beam that wrote nothing releases its lock too.
  gfx_unlock_dynamic_vertices();
  if (count) fx_push_box_mesh_with(bounds[0], bounds[1], layer, st.style_word, st.state_word, range.offset, count);
}

void fx_draw_object_beams(uint32_t seed, const ChartBeamStyle* st, DrawLayer* layers, const Mat34& frame, float b,
                          float c, float d) {
  if (!st || !std::isfinite(b) || !std::isfinite(c)) return;
  const bool live = b <= c;
  const uint32_t beams = st->beams ? (st->beam_count < 64 ? st->beam_count : 64) : 0;
  // Each beam takes two words, its hue and its seed; the rest serve the timed emitters and the
  // sprites. A draw past the end gives 0 instead of reading beyond the array.
  const uint32_t count = live ? 2 * beams + 22 : 4;
  ArenaScope scope;
  auto* words = static_cast<uint32_t*>(arena_alloc(count * sizeof(uint32_t), 4));
  if (!words) return;
  RandState rs;
  rand_seed_taus88(seed, &rs);
  rand_fill(words, &rs, int(count));
  uint32_t next = 0;
  const auto word = [&]() { return next < count ? words[next++] : 0u; };
  // One test a call: the emitters show while their time has not passed.
  if (st->timed) {
    for (int i = 0; i < 2; ++i) {
      const ChartBeamEmitter& e = st->timed[i];
      const float end = c + e.time_offset;
      // Drawn whether or not the emitter shows, so that later draws keep their places.
      const uint32_t w = word();
      // Holds until the last particle can have died: c 4, an offset of 1 and a life of 2 show the
      // emitter until 7. This may lie past c, which is why it comes before the live test.
      if (e.desc && b < end + e.desc->max_life) bm_spawn(frame, e, w, b, end);
    }
  }
  Mat34 start;
  mat34_normalize_axes_keep_translation(&start, frame);
  // Moves the origin to x = -1 of the frame, using the axis at its full length from before
  // normalising.
  start.r[0].w = frame.r[0].w - frame.r[0].x, start.r[1].w = frame.r[1].w - frame.r[1].x,
  start.r[2].w = frame.r[2].w - frame.r[2].x;
  // These use the caller's seed directly and take no words.
  for (const ChartBeamEmitter& e : st->inline_emitters)
    if (e.desc && b <= c + e.desc->life.max) bm_spawn(start, e, seed, b, c);
  if (!live) return;
  const float f = fx_beam_fade(b, c, d);
  for (uint32_t j = 0; j < beams; ++j) {
    int32_t hue = fx_int_range_value(st->hue[0], st->hue[1], word());
    // One turn is enough for hues down to -360: -30 becomes 330.
    if (hue < 0) hue += 360;
    Mat34 m = frame;
    // Scales the beam's length and swing about the frame's origin. The third axis, which only
    // gives the ribbon's normal, keeps its length.
    for (Vec4& r : m.r) r.x *= st->beam_scale, r.y *= st->beam_scale;
    fx_draw_beam(st->beams[j], m, b, c, d, word(), hue, layers && st->beam_layer < kDrawLayers ? &layers[st->beam_layer] : nullptr);
  }
  const Vec4 at{frame.r[0].w + st->sprite_offset * frame.r[0].z, frame.r[1].w + st->sprite_offset * frame.r[1].z,
                frame.r[2].w + st->sprite_offset * frame.r[2].z, 0};
  DrawLayer* layer = layers && st->sprite_layer < kDrawLayers ? &layers[st->sprite_layer] : nullptr;
  for (const ChartBeamSprite& sp : st->sprites) {
    // The fade acts on the sprite's size; its alpha is not faded.
    const float size = fx_range_value(fx_make_random_range(sp.size[0], sp.size[1]), word()) * f;
    const float spin = fx_range_value(fx_make_random_range(sp.spin[0], sp.spin[1]), word());
    const int32_t hue = fx_int_range_value(sp.hue[0], sp.hue[1], word());
    const int32_t alpha = fx_int_range_value(sp.alpha[0], sp.alpha[1], word());
    const float sat = fx_range_value(fx_make_random_range(sp.saturation[0], sp.saturation[1]), word());
    const uint32_t colour = play_hue_table_colour(hue, uint8_t(alpha), sat);
    const float angle = math_wrap_angle(fx_word_angle(word()) + spin * b);
    fx_push_sprite_record(colour, at, size, layer, st->sprite_state_word, st->sprite_style_word, std::sin(angle),
                          std::cos(angle), 0.0f);
  }
}
