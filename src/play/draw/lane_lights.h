// The five lane lights of the song play: lit meshes on the lanes (the ship,
// the actors, the spans) take light slot lane + 1 for their lighting kind,
// so each lane's models glow in that lane's colour, pulsing with the beat.
// Main thread, once per drawn song frame.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

// The first light slot of the lanes: lane l lights through slot l + 1.
constexpr uint32_t kLaneLightFirstSlot = 1;
constexpr int32_t kLaneLights = 5;

// The colour lane `lane`'s light has at beat phase `beats` (the beat count,
// of which only the fraction matters): the lane colour lifted toward white,
// brightest on the beat and fading over it. Colour index as the judged notes
// of that lane take it.
Vec4 play_lane_light_colour(int32_t lane, float beats);
// Sets the five lane light slots for display rows `rows` at `rows_per_beat`.
void play_set_lane_lights(float rows, float rows_per_beat);
