/*
 * Steps the LEDs of each live board by one tick, in place, and refits the board's bounds around
 * them. led_update_board_table frees boards whose keep-alive has run out and hands the rest to
 * led_animate_board. That works out the board-wide terms and column ramps once, the row terms once
 * per row, then moves full groups of four cells in SSE lanes and leftover columns singly. A held
 * LED springs toward its rest point on the board, a released one flies under damping and gravity.
 * The single-cell and four-lane routines carry the same motion rules, so a change to one belongs
 * in the other too.
 */
#include "ui/led/update.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "core/math/trig.h"
#include "ui/led/board.h"

namespace {

// Board-wide terms of one step.
struct LedStepTerms {
  float decay;       // e^-k of the released flight
  float vel_factor;  // (1 - e^-k) / k
  float grav_v[3];   // added to the velocity
  float grav_p[3];   // added to the position
  // False when the pull is within 2^-10 of 0, which spares every cell the square root and
  // division.
  bool attract;
  float attract_at[3];
  float attract_pull;  // strength / 60
  uint32_t threshold;
};

// Spring terms of one profile on the row being stepped; the profile factor
// of column coordinate c is l = P + c^2 K, then blended by the column's ramp
// toward target_x.
struct LedProfileRow {
  // Both already contain the row's share: the row factor and the blend toward the vertical ramp
  // target. Only c and the column ramp are left to apply per cell.
  float p, k;
  float rate, decay;  // m, e^-m
  float target_x;
};

// Everything a row's step reads: the rest line R = origin + c axis (the
// board matrix at (c, v, 0)), both profiles and the column ramps.
struct LedRowTerms {
  float v;
  float axis[3];  // board matrix column 0
  float rest_v[3];  // its column 1 times v
  float origin[3];  // its translation
  float ds;         // column step of c
  LedProfileRow profile[2];  // dark, lit
  // Borrowed from the LedColumnRamps of the running animate call, so a row's terms must not
  // outlive it.
  const float* ramp_x[2];    // per column, per profile
};

// Running totals over the cells stepped, in the same space as the cell positions. While count is
// 0, lo and hi are infinities and must not be used.
struct LedBoundsSum {
  uint32_t count;
  float sum[3];
  float lo[3], hi[3];
};

// Shared cutoff for divisors and pulls too small to use: ramp extents, damping, attractor strength
// and distance to the attractor.
constexpr float kLedTiny = 0.0009765625f;  // 2^-10

float led_clamp01(float x_value) { return x_value < 0.0f ? 0.0f : (x_value > 1.0f ? 1.0f : x_value); }

// Blend weight 0 to 1 along one axis (0 column, 1 row). A negative extent runs the ramp the other
// way: start 1 and extent -0.5 give 0.5 at 0.75 and 1 from 0.5 down. No ramp or a near-zero extent
// gives 0, which leaves the profile unblended.
float led_ramp(const LedMotionProfile& profile, int axis, float x_value) {
  if (!profile.ramp || std::fabs(profile.ramp_extent[axis]) < kLedTiny) return 0.0f;
  return led_clamp01((x_value - profile.ramp_start[axis]) / profile.ramp_extent[axis]);
}

// Solves v' = g - k v exactly over a step of length 1, so strong damping cannot overshoot. For k =
// 0.1 the decay is 0.905, the velocity factor 0.952 and the gravity share of the position 0.484 g,
// close to the 0.5 g of the undamped limit.
LedStepTerms led_step_terms(const LedBoard& board, const LedBoardTable& table) {
  LedStepTerms t{};
  const float k = board.damping;
  const float g[3] = {board.gravity.x, board.gravity.y, board.gravity.z};
  if (std::fabs(k) < kLedTiny) {
    // The limits as k goes to 0, instead of 0 / 0.
    t.decay = 1.0f;
    t.vel_factor = 1.0f;
    for (int i = 0; i < 3; ++i) {
      t.grav_v[i] = g[i];
      t.grav_p[i] = 0.5f * g[i];
    }
  } else {
    t.decay = math_exp(-k);
    t.vel_factor = (1.0f - t.decay) / k;
    for (int i = 0; i < 3; ++i) {
      t.grav_v[i] = t.vel_factor * g[i];
      t.grav_p[i] = (1.0f - t.vel_factor) * g[i] / k;
    }
  }
  // A negative strength makes a negative pull, which pushes LEDs away; the test below takes the
  // magnitude so that both directions work.
  t.attract_pull = board.attractor.w / 60.0f;
  t.attract = std::fabs(t.attract_pull) > kLedTiny;
  t.attract_at[0] = board.attractor.x;
  t.attract_at[1] = board.attractor.y;
  t.attract_at[2] = board.attractor.z;
  t.threshold = table.desc->lit_threshold;
  return t;
}

// The column ramps of both profiles, once per board step.
struct LedColumnRamps {
  alignas(16) float x[2][kLedMaxColumns + 4];
};

// Needs at least two columns, since the spacing divides by columns - 1. Column 0 lies at -1 and
// the last one at +1; the four entries beyond it continue at the same spacing.
void led_column_ramps(LedColumnRamps* out, const LedBoard& board, const LedMotionRecord& motion) {
  const uint32_t cols = board.size->columns;
  const float ds = 2.0f / float(cols - 1);
  const LedMotionProfile* profiles[2] = {&motion.dark, &motion.lit};
  for (int i = 0; i < 2; ++i)
    for (uint32_t col = 0; col < cols + 4; ++col) out->x[i][col] = led_ramp(*profiles[i], 0, -1.0f + ds * float(col));
}

// Builds the row's terms from its height v, +1 for row 0 down to -1 for the last, so the board
// needs at least two rows. All rows share the same column ramps.
void led_row_terms(LedRowTerms* out, const LedBoard& board, const LedMotionRecord& motion, const LedColumnRamps& ramps,
                   uint32_t row) {
  const uint32_t cols = board.size->columns, rows = board.size->rows;
  const float v = 1.0f - 2.0f * float(row) / float(rows - 1);
  // The row factor is (v ra + rc)^2. By default it grows from 0.25 at row 0 to 2.25 at the last
  // row; kLedRowModeEven runs from 1 down to 0; kLedRowModeFalling gives v^2, 1 at both edges and
  // 0 in the middle.
  float ra = -0.5f, rc = 1.0f;
  if (motion.row_mode == kLedRowModeEven) ra = rc = 0.5f;
  if (motion.row_mode == kLedRowModeFalling) ra = 1.0f, rc = 0.0f;
  const float rf = (v * ra + rc) * (v * ra + rc);
  const LedMotionProfile* profiles[2] = {&motion.dark, &motion.lit};
  for (int i = 0; i < 2; ++i) {
    const LedMotionProfile& p = *profiles[i];
    const float t0 = 1.0f + rf * (p.b - 1.0f);
    const float ry = led_ramp(p, 1, v);
    const float ty = p.ramp ? p.ramp_target[1] : 0.0f;
    LedProfileRow& r = out->profile[i];
    // Expands t0 (1 + c^2 (a - 1)), blended by ry toward ty, into P + c^2 K. With t0 = 1.2, a =
    // 0.8 and no ramp, P = 1.2 and K = -0.24, so the edge columns get 0.96 = a t0.
    r.p = t0 * (1.0f - ry) + ry * ty;
    r.k = (p.a - 1.0f) * t0 * (1.0f - ry);
    r.rate = p.rate;
    r.decay = math_exp(-p.rate);
    r.target_x = p.ramp ? p.ramp_target[0] : 0.0f;
    out->ramp_x[i] = ramps.x[i];
  }
  const Mat34& m = board.board_matrix;
  out->v = v;
  out->ds = 2.0f / float(cols - 1);
  for (int i = 0; i < 3; ++i) {
    out->axis[i] = (&m.r[i].x)[0];
    out->rest_v[i] = (&m.r[i].x)[1] * v;
    out->origin[i] = (&m.r[i].x)[3];
  }
}

// Countdown bytes packed as in LedCell: life, delay, glow, level from the
// lowest byte. Each byte but glow stands still at 255, every byte at 0.
constexpr uint32_t kLedForeverBytes = 0xFF00FFFFu;  // life, delay, level: 255 means forever

// The countdown bytes of an active LED; returns whether it is still held.
bool led_count_down(LedCell* cell) {
  // Call only with level above 0: level is lowered without a test for 0 and would wrap to 255.
  bool held = cell->life != 0;
  if (held && cell->life != kLedHeld) {
    cell->life -= 1;
    held = cell->life != 0;  // released at once when its hold runs out
  }
  if (cell->level != kLedForever) cell->level -= 1;
  if (cell->delay != 0 && cell->delay != kLedForever) cell->delay -= 1;
  // Glow has no standing value, so 255 counts down like any other number.
  if (cell->glow != 0) cell->glow -= 1;
  return held;
}

void led_bounds_add(LedBoundsSum* led_bounds_sum, float x_value, float y_value, float z_value) {
  const float p[3] = {x_value, y_value, z_value};
  for (int i = 0; i < 3; ++i) {
    led_bounds_sum->sum[i] += p[i];
    if (p[i] < led_bounds_sum->lo[i]) led_bounds_sum->lo[i] = p[i];
    if (p[i] > led_bounds_sum->hi[i]) led_bounds_sum->hi[i] = p[i];
  }
  led_bounds_sum->count += 1;
}

// Moves one cell and adds it to the bounds. A hidden cell (level 0) is left untouched and
// uncounted, while one whose level reaches 0 in this step still moves and counts once more.
void led_step_cell(LedCell* cell, const LedRowTerms& row, uint32_t col, const LedStepTerms& terms, LedBoundsSum* sum) {
  if (cell->level == 0) return;
  const int lit = led_is_lit(cell->colour, terms.threshold) ? 1 : 0;
  // Counts down before moving, so an LED whose life goes from 1 to 0 already flies in this step.
  const bool held = led_count_down(cell);
  float p[3] = {cell->x, cell->y, cell->z}, v[3] = {cell->vx, cell->vy, cell->vz};
  if (terms.attract) {
    const float d[3] = {terms.attract_at[0] - p[0], terms.attract_at[1] - p[1], terms.attract_at[2] - p[2]};
    const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const float len = std::sqrt(d2);
    if (len > kLedTiny) {  // an LED at the point itself feels nothing
      // d has length len, so dividing by len^3 leaves an inverse-square pull: a strength of 60
      // gives pull 1, and at distance 2 a velocity change of 1 / 4.
      const float q = terms.attract_pull / (d2 * len);
      for (int i = 0; i < 3; ++i) {
        v[i] += d[i] * q;
        p[i] += d[i] * q / 120.0f;
      }
    }
  }
  if (held) {
    const LedProfileRow& pr = row.profile[lit];
    const float cx = -1.0f + row.ds * float(col);
    float l = pr.p + cx * cx * pr.k;
    l = l + row.ramp_x[lit][col] * (pr.target_x - l);
    // w is the spring rate and f the damping over the step. At l = 1, f is e^-m and the step is
    // the exact critically damped one; at l = 0 both are 0, so the LED lands on its rest point
    // with no velocity.
    const float w = pr.rate * l, f = pr.decay * (1.0f - (1.0f - l) * (1.0f - l));
    for (int i = 0; i < 3; ++i) {
      const float rest = row.axis[i] * cx + row.rest_v[i] + row.origin[i];
      const float d = p[i] - rest;
      // For l = 1, rate 0.5, offset 1 and no velocity: f = 0.607, u = 0.303, the new offset is
      // 0.910 and the new velocity -0.152. v must be set from the new offset dn, not from d.
      const float u = (w * d + v[i]) * f;
      const float dn = d * f + u;
      v[i] = u - w * dn;
      p[i] = rest + dn;
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      // Position goes first because it needs the velocity from the start of the step.
      p[i] = p[i] + v[i] * terms.vel_factor + terms.grav_p[i];
      v[i] = v[i] * terms.decay + terms.grav_v[i];
    }
  }
  cell->x = p[0], cell->y = p[1], cell->z = p[2];
  cell->vx = v[0], cell->vy = v[1], cell->vz = v[2];
  led_bounds_add(sum, p[0], p[1], p[2]);
}

// Takes first where the mask is set and second elsewhere. It works bit by bit, so each mask lane
// must be all ones or all zeros.
__m128 led_pick(__m128 mask, __m128 first, __m128 second) { return _mm_or_ps(_mm_and_ps(mask, first), _mm_andnot_ps(mask, second)); }

// The bounds totals kept per lane; led_animate_board folds the four lanes into its LedBoundsSum
// after the last row.
struct LedLanes {
  __m128 sum[3];
  __m128 lo[3], hi[3];
  __m128i count;
};

// Four neighbouring LEDs of a row, columns col..col + 3, as lanes. Inlined
// into the row loop so that the row's terms stay in registers.
__attribute__((always_inline)) inline void led_step_four(LedCell* cell, const LedRowTerms& row, uint32_t col,
                                                         const LedStepTerms& terms, LedLanes* acc) {
  // Reads each cell as eight consecutive 4-byte fields, 32 bytes in all. The aligned loads need
  // the cells on a 16-byte boundary, and the transposes rely on the field order x, y, z, vx, vy,
  // vz, colour, bytes.
  float* base = &cell[0].x;
  __m128 a0 = _mm_load_ps(base), a1 = _mm_load_ps(base + 8), a2 = _mm_load_ps(base + 16), a3 = _mm_load_ps(base + 24);
  __m128 b0 = _mm_load_ps(base + 4), b1 = _mm_load_ps(base + 12), b2 = _mm_load_ps(base + 20),
         b3 = _mm_load_ps(base + 28);
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);  // x, y, z, vx
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);  // vy, vz, colour, bytes
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_castps_si128(b3);
  // All ones in lanes whose level, the top byte, is not 0. Taken before the countdown, as in
  // led_step_cell.
  const __m128i on_i = _mm_xor_si128(_mm_cmpeq_epi32(_mm_srli_epi32(bytes, 24), zero), _mm_set1_epi32(-1));
  if (_mm_movemask_epi8(on_i) == 0) return;  // all four hidden
  const __m128 on = _mm_castsi128_ps(on_i);
  // Countdowns: every byte not 0 and not a standing 255 steps down.
  const __m128i is_zero = _mm_cmpeq_epi8(bytes, zero);
  const __m128i standing = _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(-1)), _mm_set1_epi32(int(kLedForeverBytes)));
  // Holds 0xFF in the bytes that count and 0 elsewhere, hidden lanes included. Bytes 0xFF000A01
  // give step 0x0000FFFF and become 0xFF000900: delay falls to 9, life to 0, and the lane is
  // released.
  const __m128i step = _mm_andnot_si128(_mm_or_si128(is_zero, standing), on_i);
  const __m128i counted = _mm_add_epi8(bytes, step);  // step bytes are -1
  const __m128 hold = _mm_castsi128_ps(
      _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(counted, _mm_set1_epi32(0xFF)), zero), _mm_set1_epi32(-1)));
  const __m128i colour = _mm_castps_si128(b2);
  // Folds the three low colour bytes by OR, so 0x10, 0x08 and 0x01 fold to 0x19; the top byte
  // takes no part. The mask keeps the value within 0 to 255, so the signed compare is valid.
  const __m128i brightest =
      _mm_and_si128(_mm_or_si128(_mm_or_si128(colour, _mm_srli_epi32(colour, 8)), _mm_srli_epi32(colour, 16)),
                    _mm_set1_epi32(0xFF));
  const __m128 bright = _mm_castsi128_ps(_mm_cmpgt_epi32(brightest, _mm_set1_epi32(int(terms.threshold))));

  __m128 p[3] = {a0, a1, a2}, v[3] = {a3, b0, b1};
  if (terms.attract) {
    __m128 d[3];
    for (int i = 0; i < 3; ++i) d[i] = _mm_sub_ps(_mm_set1_ps(terms.attract_at[i]), p[i]);
    const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d[0], d[0]), _mm_mul_ps(d[1], d[1])), _mm_mul_ps(d[2], d[2]));
    const __m128 len = _mm_sqrt_ps(d2);
    const __m128 near = _mm_cmpgt_ps(len, _mm_set1_ps(kLedTiny));
    // A lane at the attractor itself divides by 0; the mask clears the result before it can reach
    // v or p.
    const __m128 q = _mm_and_ps(near, _mm_div_ps(_mm_set1_ps(terms.attract_pull), _mm_mul_ps(d2, len)));
    const __m128 k120 = _mm_set1_ps(120.0f);
    for (int i = 0; i < 3; ++i) {
      const __m128 dq = _mm_mul_ps(d[i], q);
      v[i] = led_pick(near, _mm_add_ps(v[i], dq), v[i]);
      p[i] = led_pick(near, _mm_add_ps(p[i], _mm_div_ps(dq, k120)), p[i]);
    }
  }
  // The spring of each lane's profile.
  const LedProfileRow& pd = row.profile[0];
  const LedProfileRow& pl = row.profile[1];
  const __m128 cx = _mm_add_ps(_mm_set1_ps(-1.0f), _mm_mul_ps(_mm_set1_ps(row.ds),
                                                             _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(int(col)),
                                                                                           _mm_setr_epi32(0, 1, 2, 3)))));
  const __m128 pp = led_pick(bright, _mm_set1_ps(pl.p), _mm_set1_ps(pd.p));
  const __m128 kk = led_pick(bright, _mm_set1_ps(pl.k), _mm_set1_ps(pd.k));
  // Unaligned loads, because the second profile's ramp need not start on a 16-byte boundary. The
  // caller passes only full groups, so col + 3 is still a column of the board.
  const __m128 rx = led_pick(bright, _mm_loadu_ps(&row.ramp_x[1][col]), _mm_loadu_ps(&row.ramp_x[0][col]));
  const __m128 tx = led_pick(bright, _mm_set1_ps(pl.target_x), _mm_set1_ps(pd.target_x));
  __m128 l = _mm_add_ps(pp, _mm_mul_ps(_mm_mul_ps(cx, cx), kk));
  l = _mm_add_ps(l, _mm_mul_ps(rx, _mm_sub_ps(tx, l)));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 w = _mm_mul_ps(led_pick(bright, _mm_set1_ps(pl.rate), _mm_set1_ps(pd.rate)), l);
  const __m128 ml = _mm_sub_ps(one, l);
  const __m128 f = _mm_mul_ps(led_pick(bright, _mm_set1_ps(pl.decay), _mm_set1_ps(pd.decay)),
                              _mm_sub_ps(one, _mm_mul_ps(ml, ml)));
  const __m128 vel_factor = _mm_set1_ps(terms.vel_factor), decay = _mm_set1_ps(terms.decay);
  // The untouched inputs, from before the attractor's pull, for restoring hidden lanes.
  const __m128 old_p[3] = {a0, a1, a2}, old_v[3] = {a3, b0, b1};
  __m128 np[3], nv[3];
  // Most groups are all held or all free: each side is worked out only when
  // some lane takes it.
  const int held_lanes = _mm_movemask_ps(_mm_and_ps(on, hold));
  const int free_lanes = _mm_movemask_ps(_mm_andnot_ps(hold, on));
  const bool all_on = _mm_movemask_ps(on) == 0xF;
  for (int i = 0; i < 3; ++i) {
    __m128 held_p = p[i], held_v = v[i], free_p = p[i], free_v = v[i];
    if (held_lanes) {
      const __m128 rest = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(row.axis[i]), cx), _mm_set1_ps(row.rest_v[i])),
                                     _mm_set1_ps(row.origin[i]));
      const __m128 d = _mm_sub_ps(p[i], rest);
      const __m128 u = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(w, d), v[i]), f);
      const __m128 dn = _mm_add_ps(_mm_mul_ps(d, f), u);
      held_v = _mm_sub_ps(u, _mm_mul_ps(w, dn));
      held_p = _mm_add_ps(rest, dn);
    }
    if (free_lanes) {
      free_p = _mm_add_ps(_mm_add_ps(p[i], _mm_mul_ps(v[i], vel_factor)), _mm_set1_ps(terms.grav_p[i]));
      free_v = _mm_add_ps(_mm_mul_ps(v[i], decay), _mm_set1_ps(terms.grav_v[i]));
    }
    if (!free_lanes) {
      np[i] = held_p, nv[i] = held_v;
    } else if (!held_lanes) {
      np[i] = free_p, nv[i] = free_v;
    } else {
      np[i] = led_pick(hold, held_p, free_p);
      nv[i] = led_pick(hold, held_v, free_v);
    }
    // Hidden lanes keep what they had.
    if (!all_on) {
      np[i] = led_pick(on, np[i], old_p[i]);
      nv[i] = led_pick(on, nv[i], old_v[i]);
    }
    acc->sum[i] = _mm_add_ps(acc->sum[i], _mm_and_ps(on, np[i]));
    // Hidden lanes keep their old limits, or a stale position would stretch the board's bounds.
    acc->lo[i] = led_pick(on, _mm_min_ps(acc->lo[i], np[i]), acc->lo[i]);
    acc->hi[i] = led_pick(on, _mm_max_ps(acc->hi[i], np[i]), acc->hi[i]);
  }
  // on_i is -1 in shown lanes, so subtracting it adds 1.
  acc->count = _mm_sub_epi32(acc->count, on_i);
  a0 = np[0], a1 = np[1], a2 = np[2], a3 = nv[0];
  // b2 still holds the colours as loaded and goes back unchanged.
  b0 = nv[1], b1 = nv[2], b3 = _mm_castsi128_ps(counted);
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  _mm_store_ps(base, a0), _mm_store_ps(base + 8, a1), _mm_store_ps(base + 16, a2), _mm_store_ps(base + 24, a3);
  _mm_store_ps(base + 4, b0), _mm_store_ps(base + 12, b1), _mm_store_ps(base + 20, b2), _mm_store_ps(base + 28, b3);
}

void led_store_bounds(LedBoard* board, const LedBoundsSum& led_bounds_sum) {
  board->lit_count = led_bounds_sum.count;
  if (led_bounds_sum.count == 0) return;  // the last bounds stay
  const float n = float(led_bounds_sum.count);
  board->centroid = Vec4{led_bounds_sum.sum[0] / n, led_bounds_sum.sum[1] / n, led_bounds_sum.sum[2] / n, 0.0f};
  const Vec4 lo{led_bounds_sum.lo[0], led_bounds_sum.lo[1], led_bounds_sum.lo[2], 0.0f}, hi{led_bounds_sum.hi[0], led_bounds_sum.hi[1], led_bounds_sum.hi[2], 0.0f};
  board->bounds_centre = Vec4{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f, 0.0f};
  const float ds = board->dot_size;
  board->bounds_half = Vec4{ds + (board->bounds_centre.x - lo.x), ds + (board->bounds_centre.y - lo.y),
                        ds + (board->bounds_centre.z - lo.z), 0.0f};
}

LedBoundsSum led_empty_bounds() {
  // Inverted limits, so the first point added sets both lo and hi.
  return LedBoundsSum{0, {0, 0, 0}, {INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
}

}  // namespace

// Steps every cell through led_step_cell, with no lanes. It advances the same cells and countdowns
// as led_animate_board, so running both on a board moves it two steps.
void led_animate_board_plain(LedBoard* board, const LedBoardTable& table) {
  if (!board->has_cells || board->cells == nullptr) return;
  const LedStepTerms t = led_step_terms(*board, table);
  LedBoundsSum s = led_empty_bounds();
  LedColumnRamps ramps;
  led_column_ramps(&ramps, *board, *table.desc->motion);
  LedRowTerms row;
  const uint32_t cols = board->size->columns, rows = board->size->rows;
  for (uint32_t r = 0; r < rows; ++r) {
    led_row_terms(&row, *board, *table.desc->motion, ramps, r);
    for (uint32_t c = 0; c < cols; ++c) led_step_cell(&board->cells[r * cols + c], row, c, t, &s);
  }
  led_store_bounds(board, s);
}

// The table's motion record must exist, as it is read without a test. Positions are summed in
// another order than in led_animate_board_plain, so the centroids can differ by rounding.
void led_animate_board(LedBoard* board, const LedBoardTable& table) {
  if (!board->has_cells || board->cells == nullptr) return;
  const LedStepTerms t = led_step_terms(*board, table);
  LedBoundsSum s = led_empty_bounds();
  LedLanes lanes;
  for (int i = 0; i < 3; ++i) {
    lanes.sum[i] = _mm_setzero_ps();
    lanes.lo[i] = _mm_set1_ps(INFINITY);
    lanes.hi[i] = _mm_set1_ps(-INFINITY);
  }
  lanes.count = _mm_setzero_si128();
  LedColumnRamps ramps;
  led_column_ramps(&ramps, *board, *table.desc->motion);
  LedRowTerms row;
  const uint32_t cols = board->size->columns, rows = board->size->rows;
  for (uint32_t r = 0; r < rows; ++r) {
    led_row_terms(&row, *board, *table.desc->motion, ramps, r);
    LedCell* line = &board->cells[r * cols];
    uint32_t c = 0;
    for (; c + 4 <= cols; c += 4) led_step_four(line + c, row, c, t, &lanes);
    // The columns left over from the groups of four: with 10 columns, 8 and 9 are stepped here.
    for (; c < cols; ++c) led_step_cell(line + c, row, c, t, &s);
  }
  alignas(16) float sum[3][4], lo[3][4], hi[3][4];
  alignas(16) int32_t count[4];
  for (int i = 0; i < 3; ++i) {
    _mm_store_ps(sum[i], lanes.sum[i]);
    _mm_store_ps(lo[i], lanes.lo[i]);
    _mm_store_ps(hi[i], lanes.hi[i]);
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(count), lanes.count);
  for (int l = 0; l < 4; ++l) {
    s.count += uint32_t(count[l]);
    for (int i = 0; i < 3; ++i) {
      s.sum[i] += sum[i][l];
      // A lane that never saw a shown LED still holds its infinities, which lose both comparisons.
      if (lo[i][l] < s.lo[i]) s.lo[i] = lo[i][l];
      if (hi[i][l] > s.hi[i]) s.hi[i] = hi[i][l];
    }
  }
  led_store_bounds(board, s);
}

void led_update_board_table(LedBoardTable* table) {
  // No increment here: after a free the same index is visited again, or the board moved into it
  // would miss its step.
  for (uint32_t i = 0; i < table->live;) {
    LedBoard* b = &table->boards[i];
    if (b->keep_alive == 0) {
      const uint16_t slot = b->handle_slot;
      led_free_board(table, GenHandle::make(slot, table->slots[slot].generation));
      continue;  // the last board moved into this index
    }
    // Lowered once per update, so a board left at 2 is animated twice and freed on the third call
    // unless the count is raised in between.
    b->keep_alive -= 1;
    led_animate_board(b, *table);
    ++i;
  }
}
