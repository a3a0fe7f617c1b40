// The steps that the sun-lit permutations do not have: the light-colour
// map (lighting from a screen-space light buffer) with its colour test, the
// rim light and the sun colour ramp, the normal-depth-velocity pre-pass
// permutations and the fabric kind's per-material light. Like the other
// steps they work on the run's MatRun, whose change tests start from
// "nothing sent" at every run. Main thread, inside a routine.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct MatRun;
struct MatSurface;
struct MatFabricInstance;
struct MeshDrawRecord;

// Stage 3: the pass state's light-colour map; PS c25 = (1 / width,
// 1 / height, colour scale, 0). Read once per run. A map of no size sends
// 0 for its reciprocals.
void mat_bind_light_colour_map();
// The colour test of the light-colour permutations without a highlight map:
// true when the three colour lanes moved by more than 1/256 (or are not
// numbers) from the last sent, or nothing was sent yet in the run.
bool mat_test_highlight_colour(MatRun* run, const MatSurface& matrix);
// PS c11-c12 from the rim-light block: (colour, exponent), (sunlit weight,
// alpha scale, 0, 0).
void mat_send_rim_light();
// Stage 5: the block's sun colour ramp; without one the fixed ramp
// texture, and the default texture while that is not loaded.
void mat_bind_sun_colour_ramp();
// The highlight power as the pre-pass stores it: min(power / 50, 1) x
// 127/255, never negative; a power that is not a number gives the top.
float mat_power_code(float power);
// The pre-pass permutations' per-item constants for W' (the folded world):
// VS c15-c17 the view-space normal matrix, VS c18 the power code of the
// item's material, VS c7-c10 the previous view-projection x the previous
// world folded alike.
void mat_send_depth_normal(const MatRun& run, const MeshDrawRecord& record, const Mat34& world);
// The fabric step on a new material: ambient, sun, sheen, emissive and the
// sheen shape from the instance and the lighting view; binds the colour map
// and sends PS c14, c15 and c17-c19 when an x, y or z lane moved by 1/1024
// or more from the last sent (the run's first material always sends).
void mat_send_fabric_light(MatRun* run, const MatFabricInstance& matrix);
