/*
 * Puts an emitter descriptor into a neutral starting state and loads its colour block from flat
 * float arrays. The reset comes first, since it overwrites colours set earlier; the three setters
 * differ in how much the caller supplies and fill the rest with ones.
 */
#include "fx/particles/emitter_desc.h"

#include "core/math/scalar.h"

#include <cstring>

namespace {
constexpr ScalarRange kRange{0, 0, 1, 0, 0};
constexpr ScaledRange kScaled{0, 0, 1, 1, 1, 0, 0};
constexpr Colour kWhite{1, 1, 1, 1};
constexpr Colour kClear{0, 0, 0, 0};
}  // namespace

// Assigns field by field, so a field added to the descriptor keeps its old value until it is also
// set here.
void fx_reset_emitter_desc(EmitterDesc* desc) {
  desc->state_word = 0;
  desc->texture_word = 0;
  desc->flags = 0;
  desc->instance_kind = 0;
  desc->emission_kind = 0;
  desc->instance_blocks = 0;
  desc->alpha_ref = -1;
  desc->atlas_columns = 1;
  desc->atlas_rows = 1;
  desc->atlas_column = -1;
  desc->atlas_row = -1;
  desc->atlas_frame_rate = 0;
  desc->emit_rate = 0;
  desc->emit_jitter = 1;
  desc->emit_rate_end = 1;
  desc->time_scale = 1;
  // 0x20000 is 131072, within the compile's limit of 1 << 24.
  desc->max_particles = 0x20000;
  desc->osc_mode = 1;
  desc->osc_static_mask = 0;
  desc->osc_absolute_mask = 0;
  desc->osc_period = 0;
  desc->osc_low = 0;
  desc->osc_high = 1;
  desc->life = kRange;
  desc->size = kScaled;
  desc->speed = ScalarRange{0, 0, 0, 0, 0};
  desc->rotation_min = 0;
  desc->rotation_max = 0;
  desc->spin = kScaled;
  desc->stretch = kScaled;
  desc->radius = kRange;
  std::memset(desc->spawn_boxes, 0, sizeof desc->spawn_boxes);
  // Cosines from -1 to 1 with a full turn of azimuth cover every direction.
  desc->cone_cos_min = -1;
  desc->cone_cos_max = 1;
  desc->azimuth_min = -kMathPi;
  desc->azimuth_max = kMathPi;
  desc->cone_osc_min = 0;
  desc->cone_osc_max = 0;
  desc->colours = ColourBlock{kWhite, kWhite, kWhite, kWhite, {1, 1, 1, 1}};
  desc->osc_colour_min = kClear;
  desc->osc_colour_max = kClear;
  desc->hue = 0;
  desc->saturation = 1;
  for (float& v : desc->channel_scale) v = 1;
  desc->gamma = 1;
  for (int i = 0; i < 3; ++i) {
    desc->gravity[i] = 0;
    desc->direction_scale[i] = 1;
    desc->velocity_add[i] = 0;
    desc->velocity_madd[i] = 0;
  }
  desc->drag = 0;
  desc->camera_bias = 0;
  for (float& v : desc->bounds) v = 0;
}

// The copy relies on four colours of four floats lying first and unpadded in the block: 4 * 4 =
// 16.
void fx_set_colour_block16(ColourBlock* block, const float values[16]) {
  std::memcpy(block, values, 16 * sizeof(float));
  for (float& f : block->colour_factor) f = 1;
}

void fx_set_colour_block(ColourBlock* block, const float values[20]) { std::memcpy(block, values, 20 * sizeof(float)); }

// Eight floats fill only the first two colours; white scales and unit factors leave them unchanged
// when multiplied.
void fx_set_colour_block8(ColourBlock* block, const float values[8]) {
  std::memcpy(block, values, 8 * sizeof(float));
  block->colour_scale_start = kWhite;
  block->colour_scale_end = kWhite;
  for (float& f : block->colour_factor) f = 1;
}
