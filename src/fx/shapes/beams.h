// Beams: wavering lightning-like bands built from a sum of travelling sine
// waves (turned phasors, no sine per point), and the drawing of a chart
// object's beams, emitters and sprites. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "fx/particles/emitter_desc.h"
#include "fx/shapes/ribbons.h"

struct DrawLayer;

struct BeamOscillator {
  float frequency[2], amplitude[2], speed[2];  // {minimum, maximum}
};

struct BeamStyle {
  const BeamOscillator* oscillators;
  uint32_t oscillator_count;
  uint32_t style_word, state_word;  // the mesh command's words
  float width[2];
  float texture_length[2];
  float texture_scroll[2];
  float saturation[2];
  float ramp_length;  // share of the half-length over which the waves grow in
  int32_t alpha[2];
  uint32_t points;
};

struct ChartBeamEmitter {
  const EmitterDesc* desc;
  uint32_t layer;
  float time_offset;  // timed emitters only
};

struct ChartBeamSprite {
  float size[2], spin[2];
  int16_t hue[2];
  uint8_t alpha[2];
  float saturation[2];
};

struct ChartBeamStyle {
  const BeamStyle* beams;
  uint32_t beam_count;
  uint32_t beam_layer;
  int32_t hue[2];  // degrees
  float beam_scale;
  const ChartBeamEmitter* timed;  // two
  ChartBeamEmitter inline_emitters[2];
  ChartBeamSprite sprites[3];
  float sprite_offset;
  uint32_t sprite_layer;
  uint32_t sprite_state_word, sprite_style_word;
};

// minimum + word mod (maximum - minimum + 1); the minimum when maximum <
// minimum.
int32_t fx_int_range_value(int32_t minimum, int32_t maximum, uint32_t word);
// The beams' fade at remaining time b of span c with fade length d: b / d
// near the start, (c - b) / d near the end, else 1; 1 for d <= 0; 0..1.
float fx_beam_fade(float beam, float coefficient, float distance);

// Writes one beam's ribbon (2 x points vertices) in frame M at time b;
// returns how many (0 for fewer than 2 points or more than `room`).
uint32_t fx_write_beam(RibbonVertex* out, uint32_t room, Vec4 bounds[2], const BeamStyle& style, const Mat34& matrix,
                       float beam, float coefficient, float distance, uint32_t seed, int32_t hue);
// One beam into the dynamic vertex buffer and its mesh command in `layer`.
void fx_draw_beam(const BeamStyle& style, const Mat34& matrix, float beam, float coefficient, float distance, uint32_t seed, int32_t hue,
                  DrawLayer* layer);

// A chart object: its timed and inline emitters, and while b <= c its
// beams and three sprites.
void fx_draw_object_beams(uint32_t seed, const ChartBeamStyle* style, DrawLayer* layers, const Mat34& frame, float beta,
                          float coefficient, float distance);
