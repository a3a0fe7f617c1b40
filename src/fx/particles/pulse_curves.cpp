/*
 * Computes animation values directly from a time and a seed. Time is cut into cycles or cells, the
 * cell number is mixed into the seed, and the draws from it place that cell's event, so the same
 * time gives the same answer in whatever order times are asked for. The pose curves use no random
 * draws: they shape the phase and change the pose in place, each curve working on what earlier
 * ones left.
 */
#include "fx/particles/pulse_curves.h"

#include <algorithm>
#include <cmath>

#include "core/math/scalar.h"
#include "core/math/random.h"

namespace {

float pulse_wrap_angle(float value) {
  // fmod keeps the sign of its dividend, so a negative remainder is lifted by one turn. An angle
  // of 4 becomes about -2.28.
  if (!std::isfinite(value)) return value;
  value = std::fmod(value + kMathPi, 2 * kMathPi);
  if (value < 0) value += 2 * kMathPi;
  return value - kMathPi;
}

// Expects a factor in 0 to 1. Types 2 to 4 peak at 0.5 and return to 0, while type 1 ends at 1. At
// 0.25 they give 0.25 (linear), 0.5, 0.5 and 0.75.
float pulse_shape(uint8_t type, float factor) {
  switch (type) {
    case 1: return factor;
    case 2: return 1 - std::fabs(1 - 2 * factor);
    case 3: return (std::cos(kMathPi - 2 * kMathPi * factor) + 1) / 2;
    case 4: return 1 - (2 * factor - 1) * (2 * factor - 1);
    default: return 0;
  }
}

// Three floats of the time cell `cell` for the seed.
void cell_floats(uint32_t seed, int64_t cell, float out[3]) {
  rand_fill_floats_seeded((seed ^ 0x5adfeef7u) + uint32_t(uint64_t(cell)), out, 3);
}

int64_t cell_of(double x_value, double period) {
  const double c = std::trunc(x_value / period);
  // The limit lies just under 2^63, which keeps the cast below defined.
  if (!std::isfinite(c) || std::fabs(c) > 9.0e18) return 0;
  return int64_t(c);
}

}  // namespace

uint32_t rand_first_from_seed(uint32_t count) {
  uint32_t w;
  rand_fill_seeded(&w, count, 1);
  return w;
}

void fx_apply_pulse_curves(uint32_t curve_count, float* pose, uint32_t node_count, const PulseNodeGroup* groups,
                           uint32_t group_count, const PulseCurve* curves, float phase, float coefficient) {
  for (uint32_t i = 0; i < curve_count; ++i) {
    const PulseCurve& q = curves[i];
    if (q.group >= group_count || q.component >= kPoseValuesPerNode) continue;
    const float p = phase * q.rate + q.offset;
    // floor also handles a negative phase: -0.25 lands at 0.75 of the cycle.
    const float d = p - std::floor(p);
    // A window whose end lies before its start gives a negative span, and the pulse then runs
    // backwards through it.
    const float span = q.window_end - q.window_start;
    // An empty window is a step at its place in the cycle.
    float f = span != 0.0f ? (d - q.window_start) / span : (d >= q.window_start ? 1.0f : 0.0f);
    // Written as a comparison so that a NaN becomes 0. Past the window the factor stays 1, so a
    // linear pulse holds `to` until the cycle restarts.
    f = f > 0.0f ? std::min(f, 1.0f) : 0.0f;
    const float m = q.from + pulse_shape(q.type, f) * (q.to - q.from);
    const PulseNodeGroup& g = groups[q.group];
    for (uint32_t k = 0; k < g.count && k < 4; ++k) {
      if (g.nodes[k] >= node_count) continue;
      float& v = pose[g.nodes[k] * kPoseValuesPerNode + q.component];
      // Weight 0 leaves the value unchanged for every kind of component; for a scale, weight 0.5
      // and m = 3 multiply by 2.
      if (q.component < 4) v *= coefficient * m + 1 - coefficient;
      else if (q.component < 8) v = pulse_wrap_angle(v + coefficient * m);
      else v += coefficient * m;
    }
  }
}

uint32_t fx_pick_random_slot(const SlotSchedule& schedule, SlotWeight out[2], uint32_t slot_count, float x_value, uint32_t seed) {
  if (slot_count == 0) return 0;
  if (!(schedule.period > 0.0f) || !std::isfinite(schedule.period) || !std::isfinite(x_value)) {
    out[0] = SlotWeight{uint8_t(rand_first_from_seed(seed + 1) % slot_count), 1.0f};
    return 1;
  }
  // At least one period a cycle.
  const float h = std::max(std::floor(schedule.hold / schedule.period), 1.0f) * schedule.period;
  const double gd = std::trunc(double(x_value) / h);
  // Clamped before the cast because an out-of-range conversion is undefined; negative cells then
  // wrap as unsigned.
  const uint32_t g = uint32_t(int64_t(std::clamp(gd, -2147483648.0, 2147483647.0)));
  uint32_t w[2];
  rand_fill_seeded(w, seed + g + 1, 2);
  const uint32_t current = w[0] % slot_count;
  // The preceding hold drew its current slot from this same seed, (g - 1) + 1, so the fade starts
  // from the slot that was playing.
  const uint32_t previous = rand_first_from_seed(seed + g) % slot_count;
  if (previous == current) {
    out[0] = SlotWeight{uint8_t(current), 1.0f};
    return 1;
  }
  // The change is delayed by whole periods. With h = 8, period 2, shift 1 and w[1] = 2^31, j is 2
  // and the fade starts 4 into the hold.
  const float j = std::floor(float(w[1]) * schedule.random_shift * h * 0x1p-32f / schedule.period);
  // A zero cross-fade switches at once.
  const float into = x_value - float(gd) * h - j * schedule.period;
  float wt = schedule.cross_fade > 0.0f ? into / schedule.cross_fade : (into >= 0.0f ? 1.0f : 0.0f);
  wt = std::clamp(std::isfinite(wt) ? wt : 1.0f, 0.0f, 1.0f);
  uint32_t n = 0;
  // The two limits cannot both fail, so at least one entry is written.
  if (wt < 65535.0f / 65536.0f) out[n++] = SlotWeight{uint8_t(previous), 1 - wt};
  if (wt > 0x1p-16f) out[n++] = SlotWeight{uint8_t(current), wt};
  return n;
}

int fx_random_pulse_active(double x_value, uint32_t seed) {
  if (!std::isfinite(x_value)) return 0;
  const int64_t cell = cell_of(x_value, 4.0);
  float u[3];
  cell_floats(seed, cell, u);
  const double c = 0.5 + 3.0 * u[0], w = 0.1 + 0.025 * u[1], m = u[2] >= 0.1f ? 1.0 : 3.0;
  const double d = std::fabs(x_value - 4.0 * double(cell) - c);
  // On while d lies between a and a + 2b, which is m * w. With w = 0.1 a single blink covers d up
  // to 0.1; the triple width covers 0.05 to 0.3, two spells with a gap at the centre.
  const double a = (m - 1) * w / 4, b = (m * w - a) / 2;
  return std::fabs(d - (a + b)) <= b ? 1 : 0;
}

float fx_pulse_envelope(double x_value, uint32_t seed, const PulseEnvelopeStyle& style) {
  if (!(style.period > 0.0f) || !std::isfinite(style.period) || !std::isfinite(x_value)) return 1.0f;
  const double period = style.period;
  // Room kept for the dip: a double one reaches 1.5 widths either side of c, hence three widths.
  // Period 10 and l = 3 keep c between 1.5 and 8.5.
  const double l = std::min(std::max(3.0 * style.width_max, double(style.spread_min)), period);
  const int64_t cell = cell_of(x_value, period);
  float u[3];
  cell_floats(seed, cell, u);
  const double c = l / 2 + (period - l) * u[0];
  const double width = style.width_min + u[1] * (double(style.width_max) - style.width_min);
  double r = std::fabs(x_value - period * double(cell) - c);
  // Folding the distance about `width` makes two dips, centred one width before and after c.
  if (u[2] < style.double_chance) r = std::fabs(r - width);
  // A dip of no width is no dip.
  if (!(width > 0.0)) return 1.0f;
  const double t = 2 * r / width;
  if (t > 1) return 1.0f;
  return t > 0 ? float(t * t) : 0.0f;
}
