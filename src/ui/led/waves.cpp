/*
 * Rebuilds particle emitters from plain inputs, keeping no state between calls. led_live_waves
 * picks the waves young enough to matter, and led_emit_box_particles spawns each of them at two
 * frames with its age filled in. Bursts go their own way, with one scaled spawn per frame of the
 * set.
 */
#include "ui/led/waves.h"

#include <cmath>

#include "fx/particles/emitter_desc.h"
#include "fx/particles/emitter_instance.h"

namespace {

// Keeps the frame's axes and moves only its origin, so a box off the frame's origin turns with it.
Mat34 led_wave_frame(const Mat34& frame, const Vec4& centre) {
  Mat34 m = frame;
  const Vec4 c = mat34_transform_point(frame, Vec4{centre.x, centre.y, centre.z, 1.0f});
  m.r[0].w = c.x, m.r[1].w = c.y, m.r[2].w = c.z;
  return m;
}

Mat34 led_scaled_frame(const Mat34& frame, float scale) {
  Mat34 m = frame;
  for (Vec4& r : m.r) r.x *= scale, r.y *= scale, r.z *= scale;
  return m;
}

}  // namespace

uint32_t led_live_waves(const LedWaveTimer& timer, float period, float max_life, LedWave out[kLedMaxWaves]) {
  // A period of 0 or less would never leave the loop: no waves.
  if (!(period > 0.0f) || timer.count == 0 || !(max_life >= 0.0f)) return 0;
  // Life 2.5 and period 1 give a span of 3, so a count of 10 yields waves 10 down to 7. Doubles
  // let the difference go negative: a count of 2 gives -1, and the oldest becomes 1.
  const double span = std::ceil(double(max_life) / double(period));
  const double first = double(timer.count) - span;
  const uint32_t oldest = first > 1.0 ? uint32_t(first) : 1u;
  uint32_t n = 0;
  for (uint32_t i = timer.count; i >= oldest && n < kLedMaxWaves; --i) {
    // The seed comes from the wave's number, not its place in the list, so a wave keeps its seeds
    // while newer ones begin.
    const uint32_t s = timer.seed ^ ((i - 1) << 5);
    out[n++] = LedWave{timer.clock + double(timer.count - i) * period, s, s ^ 0x108667Fu};
    if (i == 1) break;
  }
  return n;
}

uint32_t led_emit_box_particles(const LedWaveTimer& timer, uint32_t layer, const Mat34& frame_a, const Mat34& frame_b,
                                const LedWaveBox& box, const EmitterDesc* emitter) {
  if (emitter == nullptr) return 0;
  LedWave waves[kLedMaxWaves];
  const uint32_t n = led_live_waves(timer, box.period, emitter->max_life, waves);
  const Mat34 at_a = led_wave_frame(frame_a, box.centre), at_b = led_wave_frame(frame_b, box.centre);
  // The box's half-diagonal widens the instances' bounds.
  const float radius = std::sqrt(box.half.x * box.half.x + box.half.y * box.half.y + box.half.z * box.half.z);
  const Vec4 bounds{0, 0, 0, radius};
  uint32_t spawned = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Mat34* frames[2] = {&at_a, &at_b};
    const uint32_t seeds[2] = {waves[i].seed_a, waves[i].seed_b};
    for (int k = 0; k < 2; ++k) {
      EmitterInstance* m = fx_spawn_emitter_ex(*frames[k], bounds, emitter, seeds[k], nullptr, 0, box.length,
                                               waves[i].age, waves[i].age);
      if (m == nullptr) continue;
      fx_submit_emitter(m, layer);
      ++spawned;
    }
  }
  return spawned;
}

uint32_t led_emit_burst(double start, uint32_t seed, uint32_t count, float scale, uint32_t layer, const Mat34* frames,
                        const EmitterDesc* emitter) {
  if (emitter == nullptr || frames == nullptr) return 0;
  uint32_t spawned = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Advances even when the spawn fails, so a frame's seed depends only on its index.
    seed = seed * 1664525u + 1013904223u;
    EmitterInstance* m = fx_spawn_emitter(led_scaled_frame(frames[i], scale), emitter, seed, start);
    if (m == nullptr) continue;
    fx_submit_emitter(m, layer);
    ++spawned;
  }
  return spawned;
}
