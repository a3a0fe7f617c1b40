/*
 * Works out, ahead of time, the factors that a composite effect and its light would otherwise need
 * divisions and cosines for. Embedded emitters are compiled first, and their longest life then
 * goes into the trail and history limits. Results are written beside the source values, so a
 * change to those needs a new compile.
 */
#include "fx/composite_effect.h"

#include <algorithm>
#include <cmath>

#include "fx/emitter_compile.h"

void fx_compile_effect_light(const EffectLight& e, EffectLightArgs* o) {
  constexpr float kMinRadius = 1.0f / 64.0f, kEdge = 0x1p-10f;
  if (e.light_length > 0.0f && e.peak_radius > 0x1p-16f && std::isfinite(e.light_length)) {
    o->window_scale = 1.0f / e.light_length;
    // Maps the light's time to 0 at its start and 1 at its end: start 2 and length 4 give 0.25 and
    // -0.5, so time 6 yields 1.
    o->window_offset = -e.light_start * o->window_scale;
    const float a = e.peak_radius - kMinRadius, p = e.peak_position;
    if (p < kEdge) {
      o->rise_scale = 0.0f;
      o->rise_offset = 1e30f;
    } else {
      o->rise_scale = a / p;
      o->rise_offset = kMinRadius;
    }
    if (1.0f - p < kEdge) {
      o->fall_scale = 0.0f;
      o->fall_offset = 1e30f;
    } else {
      o->fall_scale = -a / (1.0f - p);
      o->fall_offset = a / (1.0f - p) + kMinRadius;
    }
  } else {
    o->window_scale = 0.0f;
    o->window_offset = 1e30f;
    o->rise_scale = o->fall_scale = o->rise_offset = o->fall_offset = 0.0f;
  }
  // The floor keeps the division finite when the two ends are equal or reversed.
  const float w = std::max(e.size_fade_high - e.size_fade_low, kEdge);
  o->size_fade_scale = 1.0f / w;
  o->size_fade_offset = -e.size_fade_low * o->size_fade_scale;
}

void fx_compile_composite(CompositeEffect* c) {
  if (!c) return;
  for (TimedEmitter& t : c->carrier_emitters) {
    fx_compile_emitter_desc(&t.desc);
    t.span = t.end - t.start;
  }
  for (PointEmitter& p : c->point_trails) {
    if (!p.desc.instance_kind) continue;
    // Has to be set before the compile below, which takes the descriptor as it stands.
    p.desc.emission_kind = kEmissionPlacedByCaller;
    fx_compile_emitter_desc(&p.desc);
  }
  float m1 = c->item_emitter_last.start, m2 = 0.0f;
  for (TimedEmitter& t : c->item_emitters) {
    fx_compile_emitter_desc(&t.desc);
    t.span = t.end - t.start;
    m1 = std::max(m1, t.end);
    m2 = std::max(m2, t.desc.max_life);
  }
  fx_compile_emitter_desc(&c->item_emitter_last.desc);
  m2 = std::max(m2, c->item_emitter_last.desc.max_life);
  constexpr float kRandomScale = 0x1p-31f;
  c->life_scale = (c->life_max - c->life_min) * kRandomScale;
  c->fade_out_scale = c->fade_out_start < 1.0f ? 1.0f / (1.0f - c->fade_out_start) : 0.0f;
  c->speed_scale = (c->speed_max - c->speed_min) * kRandomScale;
  c->spin_scale = (c->spin_max - c->spin_min) * kRandomScale;
  // One plus a 31-bit draw times this runs from 1 to the cosine of the cone angle.
  c->cone_scale = (std::cos(c->cone_angle) - 1.0f) * kRandomScale;
  c->trail_time_limit = m1 + std::max(c->life_min, c->life_max) * c->item_emitter_scale + m2;
  c->history_rate = c->history_interval >= kMinHistoryInterval ? 1.0f / c->history_interval : 0.0f;
  c->history_span = m2;
  c->trail_threshold = c->trail_chance * 0x1p31f;
  fx_compile_effect_light(c->light, &c->light_args);
}

uint32_t fx_composite_compiled_count(const CompositeEffect& c) {
  // Five carrier emitters, five item emitters and the last item emitter are compiled regardless;
  // point trails depend on their kind.
  uint32_t n = 5 + 5 + 1;
  for (const PointEmitter& p : c.point_trails) n += p.desc.instance_kind ? 1 : 0;
  return n;
}
