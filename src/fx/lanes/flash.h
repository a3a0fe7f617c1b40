// The lane flash: the moving object at the head of the curve and path stage
// kinds' carrier record. Its transform is a quarter turn about the vertical
// axis placed at a position, times the stage's modifier stack, times its
// size; a play-modifier nibble swaps in the alternate size. Main thread
// only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/anim/transform_modifier.h"
#include "core/math/vec4.h"
#include "fx/particles/batch.h"

struct FlashSizes {
  float size;
  float alternate_size;
  float fade_seconds;  // the modifier stack's fade length
};

struct LaneFlash {
  Mat34 transform;
  const FlashSizes* sizes;
  TransformModifierStack modifiers;
  ParticleBatch batch;  // one slot
  uint32_t reset_words[2];
  float start_seconds;
  uint8_t user;   // the stage kind's own byte
  uint8_t flags;  // cleared on reset
};

// The play-modifier nibble that selects the alternate size.
constexpr int kFlashAlternateNibble = 12;

// Binds the sizes; no modifiers, fade from `start_rows` over the sizes' fade
// length; clears the reset words.
void fx_init_flash(LaneFlash* flash, const FlashSizes* sizes, float start_rows, float rows_per_second);
// Empties the batch (old handles fail), clears the reset words and flags
// and places the flash at `transform`.
void fx_reset_batch_at(LaneFlash* flash, const Mat34& transform);
// The flash's transform at position p and time (rows): F x S x D.
void fx_make_lane_flash(const Vec4& point, float time_rows, const LaneFlash& flash, uint64_t modifier_word, Mat34* out);

// e^0.4605170 (10^0.2): the sequences' growth factor, 0 until the
// program's static initialisation stores it.
extern float g_fx_sequence_growth;
void fx_store_sequence_growth();
