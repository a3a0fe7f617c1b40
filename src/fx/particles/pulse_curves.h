// Time-driven routines of the gameplay visuals, each a pure function of a
// time and a seed so that an animation keeps no state: shaped pulses on
// pose values, a seeded clip schedule with cross-fades, a random blink and a
// random flicker dip. Main thread (they use the arena for random floats).
#pragma once
#include <cstdint>

// A periodic pulse on one pose component of a group of nodes.
struct PulseCurve {
  uint8_t type;       // 0 constant, 1 linear, 2 triangle, 3 cosine, 4 parabola
  uint8_t group;      // node group index
  uint8_t component;  // 0-3 scale factors, 4-7 angles, 8-11 offsets
  uint8_t pad;
  float rate;    // cycles per time unit
  float offset;  // phase offset in cycles
  float window_start, window_end;  // the part of the cycle the pulse runs over
  float from, to;
};
static_assert(sizeof(PulseCurve) == 28);

// {count, up to four node indices}.
struct PulseNodeGroup {
  uint8_t count;
  uint8_t nodes[4];
};
static_assert(sizeof(PulseNodeGroup) == 5);

constexpr uint32_t kPoseValuesPerNode = 12;

struct SlotSchedule {
  float period;
  float hold;          // taken down to whole periods, at least one
  float random_shift;  // 0-1: how far into a hold the change may come
  float cross_fade;
};

struct PulseEnvelopeStyle {
  float period;
  float spread_min;
  float width_min, width_max;
  float double_chance;
};

struct SlotWeight {
  uint8_t slot;
  float weight;
};

// The first output of taus88 seeded from n as rand_fill_seeded does.
uint32_t rand_first_from_seed(uint32_t count);

// Applies the curves in order to the pose values (12 per node) of
// `node_count` nodes, with weight c. Curves naming a group past
// `group_count` or a component past 11 are skipped, and group nodes past
// `node_count` are left alone.
void fx_apply_pulse_curves(uint32_t curve_count, float* pose, uint32_t node_count, const PulseNodeGroup* groups,
                           uint32_t group_count, const PulseCurve* curves, float phase, float coefficient);
// Which of `slot_count` slots plays at time x (1 entry), or the two being
// cross-faded (2 entries, weights adding up to 1). No slots: 0 entries.
uint32_t fx_pick_random_slot(const SlotSchedule& schedule, SlotWeight out[2], uint32_t slot_count, float x_value,
                             uint32_t seed);
// 1 while a random blink is on, else 0.
int fx_random_pulse_active(double x_value, uint32_t seed);
// 1 most of the time, falling to 0 at the centre of a random dip per cell.
float fx_pulse_envelope(double x_value, uint32_t seed, const PulseEnvelopeStyle& style);
