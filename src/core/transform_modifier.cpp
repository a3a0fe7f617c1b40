/*
 * Folds a stack of modifiers into one matrix in index order, starting from the identity.
 */
#include "core/transform_modifier.h"

#include <cmath>

Mat34 play_eval_transform_stack(float time, const TransformModifierStack* s) {
  const float since = std::fmax(0.0f, time - s->fade_start);
  // A zero duration fails the comparison and gives 1, avoiding a division by zero.
  const float fade = since < s->fade_duration ? since / s->fade_duration : 1.0f;
  Mat34 out;
  mat34_identity(&out);
  for (int32_t i = 0; i < s->count && i < kTransformModifiers; ++i) {
    Mat34 m;
    if (s->items[i] && s->items[i]->evaluate(s->items[i], time, fade, &m)) mat34_mul(out, m, &out);
  }
  return out;
}
