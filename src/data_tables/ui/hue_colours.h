// The hue colour table: 360 ARGB colours, one per degree of hue, and its
// blend towards mid-grey. Gameplay colours, lane effects and beams pick
// their colours from it. Any thread (the table is constant).
#pragma once
#include <cstdint>

extern const uint32_t kHueColours[360];

// Entry hue_degree mod 360 (negative degrees wrap), each channel blended
// c * saturation + 128 - 127.5 * saturation to the nearest byte, with
// `alpha` as its alpha.
uint32_t play_hue_table_colour(int32_t hue_degree, uint8_t alpha, float saturation);
