// The HUD's colour ramps and the colour factors of its score text.
#pragma once
#include <cstdint>

// A colour ramp key: position, then a colour word (alpha in the top byte,
// then blue, green, red in the low byte). Ramps are sorted by position.
struct HudRampKey {
  float position;
  uint32_t colour;
};
static_assert(sizeof(HudRampKey) == 8);

// The fuel ship's tint from the fuel ratio.
extern const HudRampKey kHudFuelShipRamp[4];
// The LED colours of the gauges' bars, from the bar's left end to its right.
extern const HudRampKey kHudFuelLedRamp[3];
extern const HudRampKey kHudRewindLedRamp[3];
// The colour factors the score's LED string is drawn with.
extern const float kHudScoreTextRecord[8];
