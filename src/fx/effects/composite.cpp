/*
 * Compiles a composite effect in place, from its embedded emitters to its light. The emitter
 * passes also collect the latest end time and the longest life, from which the limits for trails
 * and history follow. Random ranges become factors for 31-bit draws.
 */
#include "fx/effects/composite.h"

#include <algorithm>
#include <cmath>

#include "fx/particles/emitter_compile.h"

void fx_compile_effect_light(const EffectLight& light, EffectLightArgs* out) {
  constexpr float kMinRadius = 1.0f / 64.0f, kEdge = 0x1p-10f;
  if (light.light_length > 0.0f && light.peak_radius > 0x1p-16f && std::isfinite(light.light_length)) {
    out->window_scale = 1.0f / light.light_length;
    out->window_offset = -light.light_start * out->window_scale;
    const float a = light.peak_radius - kMinRadius, p = light.peak_position;
    // A peak at the very start leaves no room for a rising line. Its value of 1e30 is so high that
    // the smaller of the two lines is the falling one; the next test mirrors this at the end.
    if (p < kEdge) {
      out->rise_scale = 0.0f;
      out->rise_offset = 1e30f;
    } else {
      // The rising line climbs from 1/64 at 0 to the peak radius at p, and the falling line
      // returns to 1/64 at 1.
      out->rise_scale = a / p;
      out->rise_offset = kMinRadius;
    }
    if (1.0f - p < kEdge) {
      out->fall_scale = 0.0f;
      out->fall_offset = 1e30f;
    } else {
      out->fall_scale = -a / (1.0f - p);
      out->fall_offset = a / (1.0f - p) + kMinRadius;
    }
  } else {
    // Without a usable light, the window value is 1e30 at any finite time, and both radius lines
    // are 0.
    out->window_scale = 0.0f;
    out->window_offset = 1e30f;
    out->rise_scale = out->fall_scale = out->rise_offset = out->fall_offset = 0.0f;
  }
  const float w = std::max(light.size_fade_high - light.size_fade_low, kEdge);
  out->size_fade_scale = 1.0f / w;
  out->size_fade_offset = -light.size_fade_low * out->size_fade_scale;
}

void fx_compile_composite(CompositeEffect* composite) {
  if (!composite) return;
  for (TimedEmitter& t : composite->carrier_emitters) {
    fx_compile_emitter_desc(&t.desc);
    t.span = t.end - t.start;
  }
  for (PointEmitter& p : composite->point_trails) {
    if (!p.desc.instance_kind) continue;
    p.desc.emission_kind = kEmissionPlacedByCaller;
    fx_compile_emitter_desc(&p.desc);
  }
  // m1 gathers the latest emission time, m2 the longest particle life.
  float m1 = composite->item_emitter_last.start, m2 = 0.0f;
  for (TimedEmitter& t : composite->item_emitters) {
    fx_compile_emitter_desc(&t.desc);
    t.span = t.end - t.start;
    m1 = std::max(m1, t.end);
    m2 = std::max(m2, t.desc.max_life);
  }
  fx_compile_emitter_desc(&composite->item_emitter_last.desc);
  m2 = std::max(m2, composite->item_emitter_last.desc.max_life);
  constexpr float kRandomScale = 0x1p-31f;
  composite->life_scale = (composite->life_max - composite->life_min) * kRandomScale;
  // A fade starting at 0.75 gives 4, which spans 0 to 1 over the last quarter.
  composite->fade_out_scale = composite->fade_out_start < 1.0f ? 1.0f / (1.0f - composite->fade_out_start) : 0.0f;
  composite->speed_scale = (composite->speed_max - composite->speed_min) * kRandomScale;
  composite->spin_scale = (composite->spin_max - composite->spin_min) * kRandomScale;
  composite->cone_scale = (std::cos(composite->cone_angle) - 1.0f) * kRandomScale;
  // Takes the longer life even if the bounds are swapped. With m1 2, life 3, scale 0.5 and m2 1
  // the limit is 4.5.
  composite->trail_time_limit = m1 + std::max(composite->life_min, composite->life_max) * composite->item_emitter_scale + m2;
  composite->history_rate = composite->history_interval >= kMinHistoryInterval ? 1.0f / composite->history_interval : 0.0f;
  composite->history_span = m2;
  // Puts the chance on the scale of a 31-bit draw: 0.25 becomes 2^29.
  composite->trail_threshold = composite->trail_chance * 0x1p31f;
  fx_compile_effect_light(composite->light, &composite->light_args);
}

uint32_t fx_composite_compiled_count(const CompositeEffect& composite) {
  uint32_t n = 5 + 5 + 1;
  for (const PointEmitter& p : composite.point_trails) n += p.desc.instance_kind ? 1 : 0;
  return n;
}
