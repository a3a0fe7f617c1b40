/*
 * Folds the stack's matrices into one, from the identity on, handing every modifier the same fade.
 */
#include "core/anim/transform_modifier.h"

#include <cmath>

float play_transform_stack_fade(float time, const TransformModifierStack* stack) {
  const float since = std::fmax(0.0f, time - stack->fade_start);
  return since < stack->fade_duration ? since / stack->fade_duration : 1.0f;
}

Mat34 play_eval_transform_stack(float time, const TransformModifierStack* stack) {
  const float fade = play_transform_stack_fade(time, stack);
  Mat34 out;
  mat34_identity(&out);
  for (int32_t i = 0; i < stack->count && i < kTransformModifiers; ++i) {
    Mat34 m;
    // m is read only after evaluate returns true, so a modifier returning false may leave it
    // unset.
    if (stack->items[i] && stack->items[i]->evaluate(stack->items[i], time, fade, &m)) mat34_mul(out, m, &out);
  }
  return out;
}
