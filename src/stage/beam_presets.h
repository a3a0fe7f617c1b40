// The beams' looks: one chart-beam style per lane colour, copies of one
// template whose hue follows the lane's colour, with the lane colour's
// emitters; built once with the play's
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
// The larger of the style's two end emitters' offsets plus lifetimes: how
// long before its start a beam's emitters begin to show.
float stage_beam_emitter_lead(const ChartBeamStyle* style);
