/*
 * Keeps a fixed table of text effects and one shared clock, and turns a descriptor into pixel
 * constants. Registering returns the word that later looks the descriptor up; filling a block uses
 * the time its caller passes, not the clock.
 */
#include "ui/text/effects.h"

#include <cmath>

#include "core/math/scalar.h"
#include "ui/text/draw.h"

namespace {
TextEffectDescriptor g_effects[kTextEffectCapacity];
uint32_t g_effect_count = 0;
float g_effect_time = 0.0f;

// fmod keeps its dividend's sign, so a negative remainder gets a full turn added: -4 gives -0.858,
// then 5.425, and returns about 2.283.
float wrap_pi(float alpha) {
  if (!std::isfinite(alpha)) return 0.0f;
  alpha = std::fmod(alpha + kMathPi, kMathTwoPi);
  if (alpha < 0) alpha += kMathTwoPi;
  return alpha - kMathPi;
}
float fraction(float value) { return std::isfinite(value) ? value - std::floor(value) : 0.0f; }
}  // namespace

uint32_t text_register_effect(const TextEffectDescriptor& descriptor) {
  if (g_effect_count >= kTextEffectCapacity) return 0;
  g_effects[g_effect_count] = descriptor;
  return ++g_effect_count;
}

const TextEffectDescriptor* text_effect(uint32_t word) {
  const uint32_t n = word & 0xFFFF;
  return n >= 1 && n <= g_effect_count ? &g_effects[n - 1] : nullptr;
}

// Words given out earlier find nothing until new registrations reuse their numbers.
void text_reset_effects() { g_effect_count = 0; }
void text_set_effect_time(float seconds) { g_effect_time = seconds; }
float text_effect_time() { return g_effect_time; }
void text_advance_effect_time(float dt) {
  if (std::isfinite(dt) && dt > 0) g_effect_time += dt;
}

void text_effect_pattern_mapping(float out[4], int32_t origin_x, int32_t origin_y, float size_eighths) {
  if (!std::isfinite(size_eighths) || size_eighths < 1.0f) size_eighths = 1.0f;
  const float k = 1.0f / size_eighths;
  out[0] = k;
  out[1] = -k;
  out[2] = -float(origin_x) * k;
  // With size 80 and baseline 40 this is 1.5, so y = 120 maps to v = 0 and y = 40 to v = 1.
  out[3] = (float(origin_y) + size_eighths) * k;
}

void text_fill_effect_block(TextEffectBlock* block, const TextEffectDescriptor& descriptor, float time) {
  // Comes first because the lines below leave some constants, such as c[0][3], at their initial
  // values.
  text_init_effect_block(block);
  for (int i = 0; i < 3; ++i) block->c[0][i] = descriptor.colour_scale;
  block->c[1][0] = descriptor.pattern_texture >= 0 ? 1.0f : 0.0f;
  block->c[1][1] = fraction(descriptor.scroll_rate[0] * time + descriptor.scroll_base[0]);
  block->c[1][2] = fraction(descriptor.scroll_rate[1] * time + descriptor.scroll_base[1]);
  for (int i = 0; i < 2; ++i) {
    const float phase = wrap_pi(descriptor.rotation_rate[i] * time);
    block->c[2][2 * i] = std::sin(phase);
    block->c[2][2 * i + 1] = std::cos(phase);
  }
  for (int e = 0; e < 2; ++e)
    for (int i = 0; i < 4; ++i) block->c[3 + e][i] = descriptor.gradient[e][i];
}
