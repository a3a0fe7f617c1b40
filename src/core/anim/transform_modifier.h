// Transform modifiers: small operations that each give a matrix for a time
// and a fade, multiplied together by a stack. The level sway and the lane
// flashes use them. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

// One operation: evaluate(time, fade, out) -> true to multiply `out` in.
struct TransformModifier {
  bool (*evaluate)(const TransformModifier* self, float time, float fade, Mat34* out);
};

constexpr int kTransformModifiers = 16;
struct TransformModifierStack {
  const TransformModifier* items[kTransformModifiers];
  int32_t count;
  float fade_start;
  float fade_duration;
};

// The product of the stack's modifiers in order, each given the fade that
// rises from 0 at fade_start to 1 over fade_duration (1 at once when the
// duration is 0 or below). Null entries are skipped.
Mat34 play_eval_transform_stack(float time, const TransformModifierStack* stack);
// The fade the stack gives its modifiers at `time`.
float play_transform_stack_fade(float time, const TransformModifierStack* stack);
