/*
 * Converts cycle periods to fixed-point steps, saturating at 0x8000.
 */
#include "core/utilities.h"

#include <cmath>

uint16_t core_period_to_step(float period) {
  // Written negated so that NaN also returns 0x8000.
  if (!(period >= 2.5431316e-7f)) return 0x8000;
  float steps = std::nearbyint(546.13336f / period);
  if (steps > 32768.0f) return 0x8000;
  return static_cast<uint16_t>(steps);
}
