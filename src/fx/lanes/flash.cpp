/*
 * Prepares a lane flash, empties its batch on reset, and builds its transform from a position, the
 * modifier stack at a given time and a size.
 */
#include "fx/lanes/flash.h"

#include <cmath>

#include "fx/particles/seeded_draws.h"

float g_fx_sequence_growth = 0.0f;

void fx_store_sequence_growth() { g_fx_sequence_growth = std::exp(0.4605170f); }

void fx_init_flash(LaneFlash* flash, const FlashSizes* sizes, float start_rows, float rows_per_second) {
  flash->sizes = sizes;
  flash->modifiers.count = 0;
  for (const TransformModifier*& m : flash->modifiers.items) m = nullptr;
  flash->modifiers.fade_start = start_rows;
  flash->modifiers.fade_duration = sizes ? rows_per_second * sizes->fade_seconds : 0.0f;
  flash->reset_words[0] = flash->reset_words[1] = 0;
  // A rate of zero or below gives 0 instead of a division; 96 rows at 48 rows per second give 2
  // seconds.
  flash->start_seconds = rows_per_second > 0 ? start_rows / rows_per_second : 0.0f;
}

void fx_reset_batch_at(LaneFlash* flash, const Mat34& transform) {
  fx_empty_batch(&flash->batch);
  flash->reset_words[0] = flash->reset_words[1] = 0;
  flash->transform = transform;
  flash->flags = 0;
}

void fx_make_lane_flash(const Vec4& point, float time_rows, const LaneFlash& flash, uint64_t modifier_word, Mat34* out) {
  Mat34 F;
  F.r[0] = {0, 0, -1, point.x};
  F.r[1] = {0, 1, 0, point.y};
  F.r[2] = {1, 0, 0, point.z};
  Mat34 S;
  if (!fx_eval_sine_stack(time_rows, &flash.modifiers, &S)) S = play_eval_transform_stack(time_rows, &flash.modifiers);
  // Nibble 12 is bits 48 to 51, and any non-zero value there picks the alternate size.
  const bool alternate = (modifier_word >> (4 * kFlashAlternateNibble) & 15u) != 0;
  const float d = flash.sizes ? (alternate ? flash.sizes->alternate_size : flash.sizes->size) : 1.0f;
  Mat34 FS;
  mat34_mul(F, S, &FS);
  // Scaling skips w, the translation column, so size never moves the flash.
  for (Vec4& r : FS.r) r = {r.x * d, r.y * d, r.z * d, r.w};
  *out = FS;
}
