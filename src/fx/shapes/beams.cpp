/*
 * Draws wavering beams as textured ribbons, together with the emitters and sprites that go with
 * them. The object-level call expands its seed into words, spawns emitters, then draws each beam
 * and finally the sprites while the object is live. A beam draw reserves dynamic vertices, locks
 * them, lets the writer fill them and pushes one mesh with the bounds it returned. The writer sums
 * rotating oscillators into a centre line and widens it across the frame. Random values are taken
 * in a fixed sequence, so an added, removed or reordered draw changes everything after it.
 */
#include "fx/shapes/beams.h"

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/seeded_draws.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"

namespace {

constexpr float kBeamTwoM31 = 4.6566129e-10f;
constexpr uint32_t kBeamMaxPoints = 4096;
// Sizes the oscillator arrays on the stack; oscillators beyond it are ignored.
constexpr uint32_t kBeamMaxOscillators = 64;
constexpr uint8_t kBeamEmitterOrder = 128;

// Here pm is a generator value below 2^31, not a full 32-bit word, hence the other scale factor.
float bm_range(const float range[2], float pm) { return range[0] + (range[1] - range[0]) * kBeamTwoM31 * pm; }

// Spawns an emitter with start time 0 and end time `end`.
void bm_spawn(const Mat34& matrix, const ChartBeamEmitter& emitter, uint32_t seed, float beta, float end) {
  if (!emitter.desc) return;
  EmitterInstance* in = fx_spawn_emitter(matrix, emitter.desc, seed, beta);
  if (!in) return;
  // Order and end time are set between spawning and submitting, so the submitted instance already
  // carries them.
  in->header.order = kBeamEmitterOrder;
  in->end_time = end;
  fx_submit_emitter(in, emitter.layer);
}

}  // namespace

// Both ends are included: lo 10, hi 12 and word 7 give 10 + 7 % 3 = 11. An empty or reversed range
// gives lo.
int32_t fx_int_range_value(int32_t lo, int32_t hi, uint32_t word) {
  if (hi <= lo) return lo;
  return lo + int32_t(word % uint32_t(int64_t(hi) - lo + 1));
}

// Ramps up over the first distance of the beam's time and down over the last. With coefficient 4
// and distance 1, a beam of 0.25 gives 0.25, 2 gives 1, 3.5 gives 0.5 and 5 is clamped to 0. If
// the ramps overlap, the rising one wins. Without a positive distance the result is 1 at any time.
float fx_beam_fade(float beam, float coefficient, float distance) {
  if (!(distance > 0.0f)) return 1.0f;
  float f = 1.0f;
  if (distance > beam) f = beam / distance;
  else if (beam > coefficient - distance) f = (coefficient - beam) / distance;
  return std::fmin(std::fmax(f, 0.0f), 1.0f);
}

// Writes the whole ribbon of two vertices per point or returns 0 without touching the output. The
// bounds grow from what the caller put in, so they must be initialised first.
uint32_t fx_write_beam(RibbonVertex* out, uint32_t room, Vec4 bounds[2], const BeamStyle& st, const Mat34& matrix, float beam,
                       float coefficient, float distance, uint32_t seed, int32_t hue) {
  const uint32_t n = st.points;
  if (n < 2 || n > kBeamMaxPoints || 2 * n > room || !std::isfinite(beam)) return 0;
  const uint32_t oscs = st.oscillator_count < kBeamMaxOscillators ? st.oscillator_count : kBeamMaxOscillators;
  if (oscs && !st.oscillators) return 0;
  // One multiply-and-add step modulo 2^32. The alpha takes the whole resulting word, the generator
  // below its low 31 bits.
  seed = seed * 1664525u + 1013904223u;
  const int32_t alpha = fx_int_range_value(st.alpha[0], st.alpha[1], seed);
  float pm = float(seed & 0x7FFFFFFFu);
  // A multiplicative generator started at zero would stay there.
  if (pm == 0.0f) pm = 1.0f;
  const float k = 1.0f / float(n - 1);
  // Struct of arrays, so that the turns of all oscillators go in vectors.
  alignas(16) float php[kBeamMaxOscillators], phq[kBeamMaxOscillators], phc[kBeamMaxOscillators],
      phs[kBeamMaxOscillators];
  // Takes four values per oscillator, in the order phase, frequency, speed, amplitude. The
  // frequency counts waves over the beam's length, and the speed moves them along it in beam
  // lengths per unit of beam time.
  for (uint32_t i = 0; i < oscs; ++i) {
    const BeamOscillator& o = st.oscillators[i];
    pm = rand_pm_next(pm);
    const float phase0 = pm * 2.9258362e-9f - kMathPi;
    pm = rand_pm_next(pm);
    const float f = bm_range(o.frequency, pm);
    pm = rand_pm_next(pm);
    const float s = bm_range(o.speed, pm);
    pm = rand_pm_next(pm);
    const float A = bm_range(o.amplitude, pm);
    const float phase = math_wrap_angle(s * f * beam * kMathTwoPi + phase0);
    // Each oscillator is a vector of length A that is turned by a fixed angle per point, which
    // replaces a sine call per point and oscillator. With 5 points and frequency 1 the step k is
    // 0.25 and the turn minus 90 degrees.
    php[i] = A * std::cos(phase), phq[i] = A * std::sin(phase);
    phc[i] = std::cos(-kMathTwoPi * k * f), phs[i] = std::sin(-kMathTwoPi * k * f);
  }
  // Lanes past the last oscillator stay at zero and add nothing.
  const uint32_t lanes = (oscs + 3u) & ~3u;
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
  // The last random value shifts the texture start by up to one repeat, so beams with equal scroll
  // do not line up.
  float v = beam * scroll + pm * kBeamTwoM31;
  const float v_step = -(length * k);
  const float f = fx_beam_fade(beam, coefficient, distance);
  // The displacement follows the root of the fade while alpha and saturation follow the fade
  // itself: at 0.25 the beam still swings half as far with a quarter of its alpha.
  const float disp_scale = std::sqrt(f);
  const uint32_t colour = play_hue_table_colour(hue, uint8_t(std::min(255L, std::max(0L, std::lround(f * float(alpha))))),
                                                f * saturation);
  // Four points at a time in lanes, each lane in the one-point order of
  // operations: the centre line, each segment's unit direction, then the
  // ribbon across the frame's third axis. Arrays hold a lane group of slack.
  ArenaScope scope;
  // Rounding up to a multiple of four keeps each of the arrays carved from this block 16-byte
  // aligned, as the aligned loads require; the extra 8 take what the groups of four read and write
  // past the last point. For n = 6 this is 16.
  const uint32_t cap = ((n + 3u) & ~3u) + 8u;
  auto* mem = static_cast<float*>(arena_alloc(sizeof(float) * cap * 9, 16));
  if (!mem) return 0;
  float *xs = mem, *ys = xs + cap, *zs = ys + cap, *us = zs + cap, *vs = us + cap, *ws = vs + cap;
  float *xat = ws + cap, *along = xat + cap;
  // The walk's x and v, added up one point at a time.
  const float two_k = 2.0f * k;
  // Runs from -1 to 1 along the frame's first axis, so that axis is half the beam's length.
  float px = -1.0f;
  xat[0] = px;
  for (uint32_t j = 1; j < cap; ++j) xat[j] = px += two_k;
  for (uint32_t j = 0; j < cap; ++j) along[j] = v, v += v_step;
  // Point 0 gets no displacement, which pins the beam to its start. The oscillators' first turn
  // therefore belongs to point 1, and the loop below begins there.
  const Vec4 first = fx_transform_xyz(matrix, -1.0f, 0.0f, 0.0f);
  xs[0] = first.x, ys[0] = first.y, zs[0] = first.z;
  const float ramp_length = st.ramp_length;
  // The displacement grows linearly over the first ramp_length of the beam. With 0.25 the ramp
  // ends at x = -0.5, and at x = -0.75 the factor is 0.25 / 0.5 = 0.5. The other end has no ramp.
  const __m128 ramp_end = _mm_set1_ps(2.0f * ramp_length - 1.0f), ramp_div = _mm_set1_ps(2.0f * ramp_length);
  const __m128 one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(disp_scale);
  const __m128 m0x = _mm_set1_ps(matrix.r[0].x), m0y = _mm_set1_ps(matrix.r[0].y), m0z = _mm_set1_ps(0.0f * matrix.r[0].z),
               m0w = _mm_set1_ps(matrix.r[0].w);
  const __m128 m1x = _mm_set1_ps(matrix.r[1].x), m1y = _mm_set1_ps(matrix.r[1].y), m1z = _mm_set1_ps(0.0f * matrix.r[1].z),
               m1w = _mm_set1_ps(matrix.r[1].w);
  const __m128 m2x = _mm_set1_ps(matrix.r[2].x), m2y = _mm_set1_ps(matrix.r[2].y), m2z = _mm_set1_ps(0.0f * matrix.r[2].z),
               m2w = _mm_set1_ps(matrix.r[2].w);
  for (uint32_t j = 1; j < n; j += 4) {
    // Each oscillator group turns four times; its sums go in oscillator
    // order, lane by lane. The zero lanes add +0 to a sum that starts at +0
    // and so is never -0: no change.
    __m128 disp = _mm_setzero_ps();
    for (uint32_t i = 0; i < lanes; i += 4) {
      __m128 p = _mm_load_ps(php + i), q = _mm_load_ps(phq + i);
      const __m128 c = _mm_load_ps(phc + i), sn = _mm_load_ps(phs + i);
      __m128 t[4];
      for (__m128& out_q : t) {
        const __m128 np = _mm_sub_ps(_mm_mul_ps(p, c), _mm_mul_ps(q, sn));
        q = _mm_add_ps(_mm_mul_ps(p, sn), _mm_mul_ps(q, c));
        p = np;
        out_q = q;
      }
      // The turned vectors are stored back so that the next four points continue from here; the
      // points must be visited in order.
      _mm_store_ps(php + i, p);
      _mm_store_ps(phq + i, q);
      // Before this, t[r] holds four oscillators at point j + r; afterwards each vector holds one
      // oscillator at four points and can be added straight to the sum.
      _MM_TRANSPOSE4_PS(t[0], t[1], t[2], t[3]);
      disp = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(disp, t[0]), t[1]), t[2]), t[3]);
    }
    const __m128 x = _mm_loadu_ps(xat + j);
    __m128 ramp = one;
    if (ramp_length > 0.0f) {
      // Chooses per lane by mask, since one group of four can straddle the end of the ramp.
      const __m128 in = _mm_cmplt_ps(x, ramp_end);
      const __m128 r = _mm_div_ps(_mm_add_ps(x, one), ramp_div);
      ramp = _mm_or_ps(_mm_and_ps(in, r), _mm_andnot_ps(in, one));
    }
    const __m128 y = _mm_mul_ps(_mm_mul_ps(disp, scale), ramp);
    _mm_storeu_ps(xs + j, _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m0x), _mm_mul_ps(y, m0y)), m0z), m0w));
    _mm_storeu_ps(ys + j, _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m1x), _mm_mul_ps(y, m1y)), m1z), m1w));
    _mm_storeu_ps(zs + j, _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m2x), _mm_mul_ps(y, m2y)), m2z), m2w));
  }
  // Defined values in the slack the lane groups read past the end.
  for (uint32_t j = n; j < n + 4; ++j) xs[j] = ys[j] = zs[j] = 0.0f;
  // Segment s's unit direction at index s + 1; index 0 and the slack stay
  // zero.
  const __m128 tiny = _mm_set1_ps(1e-30f), inf = _mm_set1_ps(INFINITY);
  us[0] = vs[0] = ws[0] = 0.0f;
  for (uint32_t j = n; j < n + 8; ++j) us[j] = vs[j] = ws[j] = 0.0f;
  for (uint32_t s = 0; s + 1 < n; s += 4) {
    const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + s + 1), _mm_load_ps(xs + s));
    const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys + s + 1), _mm_load_ps(ys + s));
    const __m128 dz = _mm_sub_ps(_mm_loadu_ps(zs + s + 1), _mm_load_ps(zs + s));
    const __m128 l2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    // A segment of no length divides by zero below; the mask clears that lane to zero before it is
    // stored.
    const __m128 ok = _mm_cmpgt_ps(l2, tiny);
    const __m128 r = _mm_div_ps(one, _mm_sqrt_ps(l2));
    _mm_storeu_ps(us + s + 1, _mm_and_ps(ok, _mm_mul_ps(dx, r)));
    _mm_storeu_ps(vs + s + 1, _mm_and_ps(ok, _mm_mul_ps(dy, r)));
    _mm_storeu_ps(ws + s + 1, _mm_and_ps(ok, _mm_mul_ps(dz, r)));
  }
  // A point between two segments takes the sum of their directions, an end
  // point its one segment's.
  const __m128 nx = _mm_set1_ps(matrix.r[0].z), ny = _mm_set1_ps(matrix.r[1].z), nz = _mm_set1_ps(matrix.r[2].z);
  const __m128 wide = _mm_set1_ps(width);
  // A vertex is six floats: position, texture position along the beam, 0 or 1 across it, and
  // colour. These two constants supply the last two fields for the minus and the plus side.
  const uint32_t vc = gfx_argb_to_vertex_colour(colour);
  const __m128 across0 = _mm_castsi128_ps(_mm_set_epi32(0, 0, int32_t(vc), 0));
  const __m128 across1 = _mm_castsi128_ps(_mm_set_epi32(int32_t(vc), 0x3F800000, 0, 0));
  __m128 lo = _mm_loadu_ps(&bounds[0].x), hi = _mm_loadu_ps(&bounds[1].x);
  auto* w = reinterpret_cast<float*>(out);
  for (uint32_t j = 0; j < n; j += 4) {
    __m128 dx = _mm_add_ps(_mm_load_ps(us + j), _mm_loadu_ps(us + j + 1));
    __m128 dy = _mm_add_ps(_mm_load_ps(vs + j), _mm_loadu_ps(vs + j + 1));
    __m128 dz = _mm_add_ps(_mm_load_ps(ws + j), _mm_loadu_ps(ws + j + 1));
    // The end points need their single segment's direction. At the last point the sum has also
    // picked up a direction towards the slack values, so it is replaced, not corrected. With n = 6
    // that is lane 1 of the group at j = 4.
    if (j == 0 || j + 4 >= n) {
      alignas(16) float d[3][4];
      _mm_store_ps(d[0], dx), _mm_store_ps(d[1], dy), _mm_store_ps(d[2], dz);
      if (j == 0) d[0][0] = us[1], d[1][0] = vs[1], d[2][0] = ws[1];
      if (j + 4 >= n) d[0][n - 1 - j] = us[n - 1], d[1][n - 1 - j] = vs[n - 1], d[2][n - 1 - j] = ws[n - 1];
      dx = _mm_load_ps(d[0]), dy = _mm_load_ps(d[1]), dz = _mm_load_ps(d[2]);
    }
    // The cross product of the frame's third axis and the direction points sideways. It is
    // normalised afterwards, so the summed directions need not have unit length.
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(ny, dz), _mm_mul_ps(nz, dy));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(nz, dx), _mm_mul_ps(nx, dz));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(nx, dy), _mm_mul_ps(ny, dx));
    const __m128 l2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
    // Where the beam runs along the third axis there is no sideways direction; the offset becomes
    // zero and both vertices fall on the centre line.
    const __m128 ok = _mm_and_ps(_mm_cmpgt_ps(l2, tiny), _mm_cmplt_ps(l2, inf));
    const __m128 r = _mm_div_ps(one, _mm_sqrt_ps(l2));
    // The offset goes to both sides, so the full ribbon is twice width.
    const __m128 sx = _mm_mul_ps(_mm_and_ps(ok, _mm_mul_ps(cx, r)), wide);
    const __m128 sy = _mm_mul_ps(_mm_and_ps(ok, _mm_mul_ps(cy, r)), wide);
    const __m128 sz = _mm_mul_ps(_mm_and_ps(ok, _mm_mul_ps(cz, r)), wide);
    const __m128 x = _mm_load_ps(xs + j), y = _mm_load_ps(ys + j), z = _mm_load_ps(zs + j);
    const __m128 a = _mm_load_ps(along + j);
    __m128 l0 = _mm_sub_ps(x, sx), l1 = _mm_sub_ps(y, sy), l2v = _mm_sub_ps(z, sz), l3 = a;
    __m128 h0 = _mm_add_ps(x, sx), h1 = _mm_add_ps(y, sy), h2 = _mm_add_ps(z, sz), h3 = a;
    _MM_TRANSPOSE4_PS(l0, l1, l2v, l3);
    _MM_TRANSPOSE4_PS(h0, h1, h2, h3);
    const __m128 ls[4] = {l0, l1, l2v, l3}, hs[4] = {h0, h1, h2, h3};
    // The last group may hold fewer than four points, and writing its spare lanes would run past
    // the 2n vertices.
    const uint32_t count = n - j < 4 ? n - j : 4;
    // Per vertex in order: minps/maxps keep the bound unless the new value
    // is strictly beyond it, as the one-vertex growth does.
    for (uint32_t p = 0; p < count; ++p, w += 12) {
      _mm_storeu_ps(w, ls[p]);
      _mm_storeu_ps(w + 4, _mm_movelh_ps(across0, hs[p]));
      _mm_storeu_ps(w + 8, _mm_movehl_ps(across1, hs[p]));
      lo = _mm_min_ps(ls[p], lo), hi = _mm_max_ps(ls[p], hi);
      lo = _mm_min_ps(hs[p], lo), hi = _mm_max_ps(hs[p], hi);
    }
  }
  alignas(16) float b_lo[4], b_hi[4];
  _mm_store_ps(b_lo, lo), _mm_store_ps(b_hi, hi);
  // The fourth lane gathered texture positions, so only x, y and z go back.
  bounds[0].x = b_lo[0], bounds[0].y = b_lo[1], bounds[0].z = b_lo[2];
  bounds[1].x = b_hi[0], bounds[1].y = b_hi[1], bounds[1].z = b_hi[2];
  return 2 * n;
}

void fx_draw_beam(const BeamStyle& st, const Mat34& matrix, float beam, float coefficient, float distance, uint32_t seed, int32_t hue,
                  DrawLayer* layer) {
  if (!layer || st.points < 2 || st.points > kBeamMaxPoints) return;
  const uint32_t bytes = st.points * 2 * uint32_t(sizeof(RibbonVertex));
  const DynamicRange range = gfx_alloc_vertices(bytes);
  // A range the buffer could not give is skipped.
  if (range.size < bytes) return;
  // Locks just the bytes this beam needs, even if the range came back larger.
  auto* out = static_cast<RibbonVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  if (!out) return;
  // Starts inside out, so the first vertex sets both corners.
  Vec4 bounds[2] = {Vec4{1e30f, 1e30f, 1e30f, 0}, Vec4{-1e30f, -1e30f, -1e30f, 0}};
  const uint32_t count = fx_write_beam(out, st.points * 2, bounds, st, matrix, beam, coefficient, distance, seed, hue);
  // Unlocked even when nothing was written; the mesh is pushed only afterwards.
  gfx_unlock_dynamic_vertices();
  if (count) fx_push_box_mesh_with(bounds[0], bounds[1], layer, st.style_word, st.state_word, range.offset, count);
}

void fx_draw_object_beams(uint32_t seed, const ChartBeamStyle* st, DrawLayer* layers, const Mat34& frame, float beta,
                          float coefficient, float distance) {
  if (!st || !std::isfinite(beta) || !std::isfinite(coefficient)) return;
  // Past its end the object draws no beams or sprites, but its emitters may still be showing.
  const bool live = beta <= coefficient;
  const uint32_t beams = st->beams ? (st->beam_count < 64 ? st->beam_count : 64) : 0;
  const uint32_t count = live ? 2 * beams + 22 : 4;
  ArenaScope scope;
  auto* words = static_cast<uint32_t*>(arena_alloc(count * sizeof(uint32_t), 4));
  if (!words) return;
  RandState rs;
  rand_seed_taus88(seed, &rs);
  rand_fill(words, &rs, int(count));
  uint32_t next = 0;
  // Hands the words out in order of use and gives 0 once they run out.
  const auto word = [&]() { return next < count ? words[next++] : 0u; };
  // One test a call: the emitters show while their time has not passed.
  if (st->timed) {
    for (int i = 0; i < 2; ++i) {
      const ChartBeamEmitter& e = st->timed[i];
      const float end = coefficient + e.time_offset;
      // Taken before the test, so a missing or expired emitter still uses up its word and the
      // later draws keep theirs.
      const uint32_t w = word();
      // Lasts one particle lifetime beyond the end: coefficient 4, offset 0.5 and max_life 2 keep
      // it until 6.5.
      if (e.desc && beta < end + e.desc->max_life) bm_spawn(frame, e, w, beta, end);
    }
  }
  Mat34 start;
  mat34_normalize_axes_keep_translation(&start, frame);
  // Moves back by the frame's full first axis to the point where the beams start, x = -1. The
  // unscaled frame is used because the axes of start are already normalised.
  start.r[0].w = frame.r[0].w - frame.r[0].x, start.r[1].w = frame.r[1].w - frame.r[1].x,
  start.r[2].w = frame.r[2].w - frame.r[2].x;
  for (const ChartBeamEmitter& e : st->inline_emitters)
    if (e.desc && beta <= coefficient + e.desc->life.max) bm_spawn(start, e, seed, beta, coefficient);
  if (!live) return;
  const float f = fx_beam_fade(beta, coefficient, distance);
  for (uint32_t j = 0; j < beams; ++j) {
    int32_t hue = fx_int_range_value(st->hue[0], st->hue[1], word());
    // Brings a range that crosses zero back to positive degrees: -30 becomes 330.
    if (hue < 0) hue += 360;
    Mat34 m = frame;
    // Scales the length and the swing but not the ribbon's width, which comes from a normalised
    // vector. The third axis and the translation stay.
    for (Vec4& r : m.r) r.x *= st->beam_scale, r.y *= st->beam_scale;
    // A layer index out of range gives null, and the beam is skipped after its word has been
    // drawn.
    fx_draw_beam(st->beams[j], m, beta, coefficient, distance, word(), hue, layers && st->beam_layer < kDrawLayers ? &layers[st->beam_layer] : nullptr);
  }
  const Vec4 at{frame.r[0].w + st->sprite_offset * frame.r[0].z, frame.r[1].w + st->sprite_offset * frame.r[1].z,
                frame.r[2].w + st->sprite_offset * frame.r[2].z, 0};
  DrawLayer* layer = layers && st->sprite_layer < kDrawLayers ? &layers[st->sprite_layer] : nullptr;
  for (const ChartBeamSprite& sp : st->sprites) {
    // Sprites fade by shrinking; their alpha is not multiplied by the fade.
    const float size = fx_range_value(fx_make_random_range(sp.size[0], sp.size[1]), word()) * f;
    const float spin = fx_range_value(fx_make_random_range(sp.spin[0], sp.spin[1]), word());
    const int32_t hue = fx_int_range_value(sp.hue[0], sp.hue[1], word());
    const int32_t alpha = fx_int_range_value(sp.alpha[0], sp.alpha[1], word());
    const float sat = fx_range_value(fx_make_random_range(sp.saturation[0], sp.saturation[1]), word());
    const uint32_t colour = play_hue_table_colour(hue, uint8_t(alpha), sat);
    // A random starting angle plus spin times the current time, so the rotation needs no state
    // from the last frame.
    const float angle = math_wrap_angle(fx_word_angle(word()) + spin * beta);
    fx_push_sprite_record(colour, at, size, layer, st->sprite_state_word, st->sprite_style_word, std::sin(angle),
                          std::cos(angle), 0.0f);
  }
}
