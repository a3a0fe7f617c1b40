// Box-particle waves and bursts of the boards and panels: a wave timer
// replays every wave still alive each frame (particles are functions of
// their age), and a burst spawns an emitter once per frame of a set. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct EmitterDesc;

// Seconds since the newest wave began, the seed, and how many waves began.
struct LedWaveTimer {
  double clock;
  uint32_t seed;
  uint32_t count;
};
// A box that emits waves: its centre and half extents, the period between
// waves and the length of one.
struct LedWaveBox {
  Vec4 centre;
  Vec4 half;
  float period;
  float length;
};

// One live wave: its age and its two seeds (frame A, frame B).
struct LedWave {
  double age;
  uint32_t seed_a, seed_b;
};
// Waves replayed in one frame at most.
constexpr uint32_t kLedMaxWaves = 32;
// The waves still alive for an emitter whose particles live max_life
// seconds, newest first; none when the period is not positive. Returns
// how many were written (at most kLedMaxWaves).
uint32_t led_live_waves(const LedWaveTimer& timer, float period, float max_life, LedWave out[kLedMaxWaves]);

// Replays the live waves at frames A and B into the particle layer.
// Returns the instances spawned.
uint32_t led_emit_box_particles(const LedWaveTimer& timer, uint32_t layer, const Mat34& frame_a, const Mat34& frame_b,
                                const LedWaveBox& box, const EmitterDesc* emitter);
// Spawns the emitter once per frame (count frames), each scaled by the
// scale, from the burst's start, the seed advancing per spawn. Returns the
// instances spawned.
uint32_t led_emit_burst(double start, uint32_t seed, uint32_t count, float scale, uint32_t layer, const Mat34* frames,
                        const EmitterDesc* emitter);
