// The beams' looks: one chart-beam style per lane colour, copies of one
// template whose hue follows the lane's colour; built once with the play's
// resources and read by the beams' drawing. Main thread only.
#pragma once
#include <cstdint>

struct ChartBeamStyle;

constexpr int32_t kBeamPresets = 5;

// Fills the five styles from the template.
void stage_build_beam_presets();
// The style of a lane colour index (held within the five); null before the
// build.
ChartBeamStyle* stage_beam_preset(int32_t colour);
