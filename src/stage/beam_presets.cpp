#include "stage/beam_presets.h"

#include <algorithm>

#include "fx/shapes/beams.h"
#include "fx/lanes/effect_sets.h"
#include "fx/lanes/variants.h"
#include "fx/particles/emitter_desc.h"

namespace {

// Three wavering bands a beam: a slow wide sway, a quicker ripple and a
// fine crackle.
constexpr BeamOscillator kBeamWaves[3] = {
    {{0.6f, 0.9f}, {0.10f, 0.18f}, {1.5f, 2.5f}},
    {{2.0f, 3.0f}, {0.04f, 0.08f}, {4.0f, 6.0f}},
    {{7.0f, 9.0f}, {0.01f, 0.03f}, {9.0f, 13.0f}},
};
// Pack 1 with the soft glow texture 264: the ribbon pair (21, vertex format
// 15) for the bands, the effect-sprite pair (7, format 16) for the sprites.
constexpr uint32_t kBeamStyleWord = 0x4547908;
constexpr uint32_t kBeamSpriteStyleWord = 0x41c8108;
constexpr uint32_t kBeamStateWord = 0x20984;  // additive, no depth write
constexpr uint32_t kBeamLayer = 13;
constexpr uint32_t kBeamSpriteLayer = 15;

const BeamStyle kBeamTemplate = {kBeamWaves, 3, kBeamStyleWord, kBeamStateWord, {0.18f, 0.3f}, {2.0f, 3.0f},
                                 {0.5f, 1.0f}, {0.6f, 0.9f}, 0.2f, {160, 220}, 24};

// The end emitters follow the beam's end by these seconds.
constexpr float kBeamEndEmitterOffsets[2] = {0.0f, 0.1f};

BeamStyle g_beam_bands[kBeamPresets];
ChartBeamStyle g_beam_presets[kBeamPresets];
ChartBeamEmitter g_beam_end_emitters[kBeamPresets][2];
bool g_beam_presets_built = false;

}  // namespace

void stage_build_beam_presets() {
  for (int32_t k = 0; k < kBeamPresets; ++k) {
    g_beam_bands[k] = kBeamTemplate;
    ChartBeamStyle& s = g_beam_presets[k];
    s = ChartBeamStyle{};
    s.beams = &g_beam_bands[k];
    s.beam_count = 1;
    s.beam_layer = kBeamLayer;
    const int32_t hue = kLaneEffectSetHues[k] < 0 ? kLaneEffectSetHues[k] + 360 : kLaneEffectSetHues[k];
    s.hue[0] = hue - 10;
    s.hue[1] = hue + 10;
    s.beam_scale = 1.0f;
    // Its emitters are the lane colour's own (built with the play's
    // resources before any stage): two where the beam leaves its actor, two
    // at the beam as it ends.
    const LaneEmitterSet& lane = g_lane_emitter_sets[k];
    for (int32_t e = 0; e < 2; ++e) {
      s.inline_emitters[e] = ChartBeamEmitter{&lane.first_triple[e], kBeamSpriteLayer, 0.0f};
      g_beam_end_emitters[k][e] = ChartBeamEmitter{&lane.second_triple[e], kBeamSpriteLayer, kBeamEndEmitterOffsets[e]};
    }
    s.timed = g_beam_end_emitters[k];
    for (ChartBeamSprite& sp : s.sprites) sp = ChartBeamSprite{{0.4f, 0.7f}, {-2.0f, 2.0f}, {int16_t(hue - 10), int16_t(hue + 10)}, {90, 160}, {0.5f, 0.8f}};
    s.sprite_offset = 0.0f;
    s.sprite_layer = kBeamSpriteLayer;
    s.sprite_state_word = kBeamStateWord;
    s.sprite_style_word = kBeamSpriteStyleWord;
  }
  g_beam_presets_built = true;
}

ChartBeamStyle* stage_beam_preset(int32_t colour) {
  return g_beam_presets_built ? &g_beam_presets[std::clamp(colour, 0, kBeamPresets - 1)] : nullptr;
}

float stage_beam_emitter_lead(const ChartBeamStyle* style) {
  float v = 0.0f;
  for (int32_t e = 0; style && style->timed && e < 2; ++e)
    if (const EmitterDesc* desc = style->timed[e].desc) v = std::max(v, style->timed[e].time_offset + desc->max_life);
  return v;
}
