/*
 * Fills one base effect set and one base item pair, makes a hue-turned copy of each for every lane
 * colour, and resizes the item emitters each frame. The bases must be filled before the copies are
 * built, and the copies built before the per-frame update. The bases stay unturned and unscaled,
 * because both later steps start from them.
 */
#include "fx/lanes/effect_sets.h"

#include <cmath>
#include <initializer_list>

#include "core/math/colour_matrix.h"
#include "core/math/scalar.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/particles/emitter_compile.h"
#include "fx/effects/power_tint.h"
#include "fx/preset_names.h"

namespace {

constexpr float kSetDegreesToRadians = 0.017453292f;
constexpr uint32_t kSeparateAlphaBit = 0x4000;

// Fills in the values both burst sprites share. The rates stay zero until the set is compiled.
BurstSprite les_sprite(float length, uint32_t style, float size_start, float size_end, float power_size,
                       float rotation) {
  BurstSprite s{};
  s.length = length;
  s.state_word = 0x24914;
  s.style_word = style;
  s.size_start = size_start;
  s.size_end = size_end;
  s.hue_start = kMathPi, s.hue_end = 2.0943952f;
  s.saturation_start = 1.0f, s.saturation_end = 0.0f;
  s.alpha_start = 1.0f, s.alpha_end = 0.0f;
  s.pull = 2.0f;
  s.power_size = power_size;
  s.rotation = rotation;
  return s;
}

}  // namespace

LaneEffectSet g_lane_effect_set_base;
LaneItemEmitterPair g_lane_item_pair_base;
LaneEffectSet g_lane_effect_sets[kLaneCopies];
LaneItemEmitterPair g_lane_item_pairs[kLaneCopies];
EmitterDesc g_lane_effect_emitters[kLaneCopies];
const int16_t kLaneEffectSetHues[kLaneCopies] = {130, -120, -180, 0, -150};

void fx_fill_lane_effect_bases() {
  LaneEffectSet& s = g_lane_effect_set_base;
  s = LaneEffectSet{};
  s.delay = 0.0625f;
  s.follow_time = 0.1f;
  s.follow_extra_time = 7.0f;
  s.burst_a.emitters[0].emit_time = s.burst_a.emitters[1].emit_time = 0.0625f;
  s.burst_b.emitters[0].emit_time = 0.03125f;
  s.burst_b.emitters[1].emit_time = 0.0625f;
  // The bursts' and follow emitters' records are the effect catalogue's.
  fx_fill_lane_effect_set_base_emitters(&s);
  s.burst_a.sprite = les_sprite(0.125f, 0x41c80d8u, 0.6666667f, 8.0f, 0.6f, 0.0f);
  s.burst_a.light = EffectLight{0.0f, 0.0f, 0.125f, {0.0f, 1.0f, 1.0f}, 10.0f, 0.0078125f, 0.015625f};
  s.burst_b.sprite = les_sprite(0.2f, 0x41c80e5u, 0.0f, 26.666666f, 1.0f, 0.7853982f);
  s.burst_b.light_offset[2] = -4.0f;
  s.burst_b.light = EffectLight{0.0f, 0.5f, 0.085f, {2.0f, 2.0f, 5.0f}, 12.0f, 0.0078125f, 0.015625f};
  s.streak = LaneStreak{0x24114, 0x41c80e8, 65.0f, 0.6666667f, 0.0f, 0x408080ffu, 0.6f, 0};

  LaneItemEmitterPair& p = g_lane_item_pair_base;
  p = LaneItemEmitterPair{};
  p.step = 0.5f;
  p.fade_length = 8.0f;
  p.second_emit_time = 0.03125f;
  fx_fill_lane_item_pair_base_emitters(&p);
}

void fx_build_lane_effect_sets() {
  for (int i = 0; i < kLaneCopies; ++i) {
    const int32_t h = kLaneEffectSetHues[i];
    const float d = float(h) * kSetDegreesToRadians;
    LaneEffectSet& s = g_lane_effect_sets[i];
    LaneItemEmitterPair& p = g_lane_item_pairs[i];
    EmitterDesc& lane = g_lane_effect_emitters[i];
    // Starting from the base each time keeps hue turns from adding up over repeated builds and
    // drops the per-frame growth.
    s = g_lane_effect_set_base;
    p = g_lane_item_pair_base;
    lane = lane_effect_set_emitter;
    Mat34 m;
    mat34_colour_hue(&m, Vec4{std::sin(d), std::cos(d), 0, 0});
    for (LaneBurst* b : {&s.burst_a, &s.burst_b}) {
      for (TimedSlotEmitter& e : b->emitters) e.desc.hue = math_wrap_angle(e.desc.hue + d);
      // Both ends move by the same unwrapped angle, so the sweep between them keeps its size and
      // direction. The draw wraps the resulting hue itself.
      b->sprite.hue_start += d;
      b->sprite.hue_end += d;
      fx_turn_light_colour(&b->light, m);
    }
    // Follow emitter 2 keeps its base hue in all copies.
    for (int f : {0, 1, 3}) s.follow[f].hue = math_wrap_angle(s.follow[f].hue + d);
    // Adding 360 keeps the index from going negative: -120 picks entry 240. The streak's own top
    // byte is kept and the low three are replaced.
    s.streak.colour = (kHueColours[(h + 360) % 360] & 0x00FFFFFFu) | (s.streak.colour & 0xFF000000u);
    p.first.hue = math_wrap_angle(p.first.hue + d);
    p.second.hue = math_wrap_angle(p.second.hue + d);
    // Takes the hue already turned above, so it must come after that loop.
    lane.hue = s.follow[3].hue;
    // Compiled after the turning, since the sprite rates and light data derive from the turned
    // values.
    fx_compile_lane_effect_set(&s);
    fx_compile_emitter_desc(&p.first);
    fx_compile_emitter_desc(&p.second);
    // Needs the second emitter's max_life, so it follows that compile. A life of 2 and a step of
    // 0.5 give 4.
    p.step_life_ratio = p.step > 0.0f ? p.second.max_life / p.step : 0.0f;
    fx_compile_emitter_desc(&lane);
  }
}

void fx_update_lane_presets_for_power(const PlayView& view) {
  const float t = fx_play_power_tint(view), v = fx_play_envelope_band(view, 2);
  // With t = 1 and v = 0.4, g is 1.4 x 1.1 = 1.54 and f is 1.1 x 1.6 = 1.76.
  const float g = (1.0f + 0.4f * t) * (1.0f + 0.25f * v);
  const float f = (1.0f + 0.1f * t) * (1.0f + 1.5f * v);
  const EmitterDesc& base = g_lane_item_pair_base.first;
  const int32_t lanes = fx_play_lane_count(view);
  // The copies the song's lanes draw: with a lane colour option a lane may
  // draw another lane's copy, and several lanes one copy.
  uint32_t done = 0;
  for (int32_t lane = 0; lane < lanes; ++lane) {
    const int32_t i = fx_play_lane_colour_index(view, lane, 0);
    // One bit per copy, so a copy shared by several lanes is compiled once a frame.
    if (done & (1u << i)) continue;
    done |= 1u << i;
    EmitterDesc& e = g_lane_item_pairs[i].first;
    // Scaled from the base and not from the copy's current size, so the growth does not compound
    // from frame to frame.
    e.size.min = base.size.min * f;
    e.size.max = base.size.max * f;
    e.radius.min = base.radius.min * g;
    e.radius.max = base.radius.max * g;
    if (t > 0.0f) e.state_word |= kSeparateAlphaBit;
    fx_compile_emitter_desc(&e);
  }
}
