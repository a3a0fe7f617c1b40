/*
 * Turns a phase or time, with a seed for the random parts, into pose changes, slot weights and
 * pulse strengths, keeping no state between calls. The curves shape a place in a repeating window
 * and blend it into node values. The random functions cut time into cells and seed the generator
 * from the cell number, so a repeated question gets the same answer.
 */
#include "fx/pulse_curves.h"

#include <algorithm>
#include <cmath>

#include "core/math_scalar.h"
#include "core/random.h"

namespace {

// fmod keeps the sign of its dividend, so a negative remainder gets a full turn added. An angle of
// 1.5 pi becomes 2.5 pi, then 0.5 pi, and returns as -0.5 pi.
float pulse_wrap_angle(float v) {
  if (!std::isfinite(v)) return v;
  v = std::fmod(v + kMathPi, 2 * kMathPi);
  if (v < 0) v += 2 * kMathPi;
  return v - kMathPi;
}

// Types 2 to 4 peak at f = 0.5 and return to 0; at 0.25 they give 0.5, 0.5 and 0.75. An unknown
// type holds the curve at `from`.
float pulse_shape(uint8_t type, float f) {
  switch (type) {
    case 1: return f;
    case 2: return 1 - std::fabs(1 - 2 * f);
    case 3: return (std::cos(kMathPi - 2 * kMathPi * f) + 1) / 2;
    case 4: return 1 - (2 * f - 1) * (2 * f - 1);
    default: return 0;
  }
}

// Three floats of the time cell `cell` for the seed.
void cell_floats(uint32_t seed, int64_t cell, float out[3]) {
  rand_fill_floats_seeded((seed ^ 0x5adfeef7u) + uint32_t(uint64_t(cell)), out, 3);
}

int64_t cell_of(double x, double period) {
  const double c = std::trunc(x / period);
  // Converting a double beyond the int64 range is undefined, so such a quotient uses cell 0.
  if (!std::isfinite(c) || std::fabs(c) > 9.0e18) return 0;
  return int64_t(c);
}

}  // namespace

uint32_t rand_first_from_seed(uint32_t n) {
  uint32_t w;
  rand_fill_seeded(&w, n, 1);
  return w;
}

void fx_apply_pulse_curves(uint32_t curve_count, float* pose, uint32_t node_count, const PulseNodeGroup* groups,
                           uint32_t group_count, const PulseCurve* curves, float phase, float c) {
  for (uint32_t i = 0; i < curve_count; ++i) {
    const PulseCurve& q = curves[i];
    if (q.group >= group_count || q.component >= kPoseValuesPerNode) continue;
    const float p = phase * q.rate + q.offset;
    const float d = p - std::floor(p);
    const float span = q.window_end - q.window_start;
    // An empty window is a step at its place in the cycle.
    float f = span != 0.0f ? (d - q.window_start) / span : (d >= q.window_start ? 1.0f : 0.0f);
    f = f > 0.0f ? std::min(f, 1.0f) : 0.0f;
    const float m = q.from + pulse_shape(q.type, f) * (q.to - q.from);
    const PulseNodeGroup& g = groups[q.group];
    for (uint32_t k = 0; k < g.count && k < 4; ++k) {
      if (g.nodes[k] >= node_count) continue;
      float& v = pose[g.nodes[k] * kPoseValuesPerNode + q.component];
      // With c = 0.5 and m = 0.8 the factor is 0.9; c = 0 makes it 1.
      if (q.component < 4) v *= c * m + 1 - c;
      else if (q.component < 8) v = pulse_wrap_angle(v + c * m);
      else v += c * m;
    }
  }
}

// Cross-fades from the slot drawn for the cell before to this cell's own, after a random delay of
// j whole periods. With period 1, hold 4, cross_fade 2 and x = 9, the cell is 2 and starts at 8;
// without delay `into` is 1 and both slots weigh 0.5.
uint32_t fx_pick_random_slot(const SlotSchedule& s, SlotWeight out[2], uint32_t k, float x, uint32_t seed) {
  if (k == 0) return 0;
  if (!(s.period > 0.0f) || !std::isfinite(s.period) || !std::isfinite(x)) {
    out[0] = SlotWeight{uint8_t(rand_first_from_seed(seed + 1) % k), 1.0f};
    return 1;
  }
  // At least one period a cycle.
  const float h = std::max(std::floor(s.hold / s.period), 1.0f) * s.period;
  const double gd = std::trunc(double(x) / h);
  const uint32_t g = uint32_t(int64_t(std::clamp(gd, -2147483648.0, 2147483647.0)));
  uint32_t w[2];
  rand_fill_seeded(w, seed + g + 1, 2);
  const uint32_t current = w[0] % k;
  const uint32_t previous = rand_first_from_seed(seed + g) % k;
  if (previous == current) {
    out[0] = SlotWeight{uint8_t(current), 1.0f};
    return 1;
  }
  const float j = std::floor(float(w[1]) * s.random_shift * h * 0x1p-32f / s.period);
  // A zero cross-fade switches at once.
  const float into = x - float(gd) * h - j * s.period;
  float wt = s.cross_fade > 0.0f ? into / s.cross_fade : (into >= 0.0f ? 1.0f : 0.0f);
  wt = std::clamp(std::isfinite(wt) ? wt : 1.0f, 0.0f, 1.0f);
  uint32_t n = 0;
  // A weight of 2^-16 or less is left out; the two sum to 1, so at least one entry remains.
  if (wt < 65535.0f / 65536.0f) out[n++] = SlotWeight{uint8_t(previous), 1 - wt};
  if (wt > 0x1p-16f) out[n++] = SlotWeight{uint8_t(current), wt};
  return n;
}

int fx_random_pulse_active(double x, uint32_t seed) {
  if (!std::isfinite(x)) return 0;
  const int64_t cell = cell_of(x, 4.0);
  float u[3];
  cell_floats(seed, cell, u);
  // For m = 1 the test below reduces to d <= w, one pulse; for m = 3 to 0.5w <= d <= 3w, a pulse
  // on each side of c.
  const double c = 0.5 + 3.0 * u[0], w = 0.1 + 0.025 * u[1], m = u[2] >= 0.1f ? 1.0 : 3.0;
  const double d = std::fabs(x - 4.0 * double(cell) - c);
  const double a = (m - 1) * w / 4, b = (m * w - a) / 2;
  return std::fabs(d - (a + b)) <= b ? 1 : 0;
}

float fx_pulse_envelope(double x, uint32_t seed, const PulseEnvelopeStyle& e) {
  if (!(e.period > 0.0f) || !std::isfinite(e.period) || !std::isfinite(x)) return 1.0f;
  const double period = e.period;
  const double l = std::min(std::max(3.0 * e.width_max, double(e.spread_min)), period);
  const int64_t cell = cell_of(x, period);
  float u[3];
  cell_floats(seed, cell, u);
  // A double dip spans three widths, so l / 2 of margin keeps it inside the cell when the period
  // has room for it.
  const double c = l / 2 + (period - l) * u[0];
  const double width = e.width_min + u[1] * (double(e.width_max) - e.width_min);
  double r = std::fabs(x - period * double(cell) - c);
  if (u[2] < e.double_chance) r = std::fabs(r - width);
  // A dip of no width is no dip.
  if (!(width > 0.0)) return 1.0f;
  // For width 0.2 and r = 0.05, t is 0.5 and the result 0.25.
  const double t = 2 * r / width;
  if (t > 1) return 1.0f;
  return t > 0 ? float(t * t) : 0.0f;
}
