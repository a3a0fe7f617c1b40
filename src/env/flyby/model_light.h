// The deep-space skies' ships and rocks (the flyby field's models, which
// the model stream shares) stand on the sun-lit material: their colour maps
// to preload and the light they are drawn in, a cold fill from the nebulae
// and a warm key light from a far star. Main thread only.
#pragma once
#include <cstdint>

struct LoadMaskArrays;

// The models' colour maps: the hull plates, the station's steel, stone.
constexpr uint16_t kFlybyModelTextures[3] = {347, 342, 291};

// Marks the colour maps for the level (nothing for a level below 0).
void env_flyby_mark_model_textures(LoadMaskArrays* masks, int32_t level);
// Both tint sets at the visibility; above 2^-16 also their colours and the
// views' light frame.
void env_flyby_light_models(float visibility);
