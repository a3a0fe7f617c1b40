/*
 * Puts an emitter description into a neutral starting state and loads its colour block from flat
 * float arrays. The loaders copy raw floats over the block, so they rely on its member order: four
 * colours, then four factors, 20 floats in all. The shorter forms set the remainder to one, so no
 * earlier value survives in the block.
 */
#include "fx/emitter_desc.h"

#include "core/math_scalar.h"

#include <cstring>

namespace {
constexpr ScalarRange kRange{0, 0, 1, 0, 0};
constexpr ScaledRange kScaled{0, 0, 1, 1, 1, 0, 0};
constexpr Colour kWhite{1, 1, 1, 1};
constexpr Colour kClear{0, 0, 0, 0};
}  // namespace

void fx_reset_emitter_desc(EmitterDesc* d) {
  d->state_word = 0;
  d->texture_word = 0;
  d->flags = 0;
  d->instance_kind = 0;
  d->emission_kind = 0;
  d->instance_blocks = 0;
  d->alpha_ref = -1;
  d->atlas_columns = 1;
  d->atlas_rows = 1;
  d->atlas_column = -1;
  d->atlas_row = -1;
  d->atlas_frame_rate = 0;
  d->emit_rate = 0;
  d->emit_jitter = 1;
  d->emit_rate_end = 1;
  d->time_scale = 1;
  d->max_particles = 0x20000;
  d->osc_mode = 1;
  d->osc_static_mask = 0;
  d->osc_absolute_mask = 0;
  d->osc_period = 0;
  d->osc_low = 0;
  d->osc_high = 1;
  d->life = kRange;
  d->size = kScaled;
  d->speed = ScalarRange{0, 0, 0, 0, 0};
  d->rotation_min = 0;
  d->rotation_max = 0;
  d->spin = kScaled;
  d->stretch = kScaled;
  d->radius = kRange;
  std::memset(d->spawn_boxes, 0, sizeof d->spawn_boxes);
  // Cosines from -1 to 1 with an azimuth from -pi to pi span every direction, so the default cone
  // is a full sphere.
  d->cone_cos_min = -1;
  d->cone_cos_max = 1;
  d->azimuth_min = -kMathPi;
  d->azimuth_max = kMathPi;
  d->cone_osc_min = 0;
  d->cone_osc_max = 0;
  d->colours = ColourBlock{kWhite, kWhite, kWhite, kWhite, {1, 1, 1, 1}};
  d->osc_colour_min = kClear;
  d->osc_colour_max = kClear;
  d->hue = 0;
  d->saturation = 1;
  for (float& v : d->channel_scale) v = 1;
  d->gamma = 1;
  for (int i = 0; i < 3; ++i) {
    d->gravity[i] = 0;
    d->direction_scale[i] = 1;
    d->velocity_add[i] = 0;
    d->velocity_madd[i] = 0;
  }
  d->drag = 0;
  d->camera_bias = 0;
  for (float& v : d->bounds) v = 0;
}

// The 16 floats end where colour_factor begins, 64 bytes in, so the factors need setting
// separately.
void fx_set_colour_block16(ColourBlock* block, const float values[16]) {
  std::memcpy(block, values, 16 * sizeof(float));
  for (float& f : block->colour_factor) f = 1;
}

void fx_set_colour_block(ColourBlock* block, const float values[20]) { std::memcpy(block, values, 20 * sizeof(float)); }

// Eight floats reach only the first two colours; the two colour scales and the factors become
// ones.
void fx_set_colour_block8(ColourBlock* block, const float values[8]) {
  std::memcpy(block, values, 8 * sizeof(float));
  block->colour_scale_start = kWhite;
  block->colour_scale_end = kWhite;
  for (float& f : block->colour_factor) f = 1;
}
