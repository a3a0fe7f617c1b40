// Colour words of the built-in vertex formats. Their colour element is four
// normalised bytes R, G, B, A in memory, so a little-endian word reads
// 0xAABBGGRR; the game's colours (hue tables, effect and lane colours) are
// 0xAARRGGBB words. Paths that keep such words convert where they write
// vertices, never before.
#pragma once
#include <cstdint>

// The vertex word for an 0xAARRGGBB colour: red and blue trade places,
// green and alpha stay.
constexpr uint32_t gfx_argb_to_vertex_colour(uint32_t argb) {
  return (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
}
