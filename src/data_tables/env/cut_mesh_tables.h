// The projected-picture skies: the five sky sets, the 26 pictures they place
// and the two scrolling-animation tables, as the environment kinds that draw
// such a sky read them.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

// Twelve values of a picture's scrolling animation: ranges [a0, a6] tile u,
// [a1, a7] tile v, [a2, a8] speed u, [a3, a9] speed v, [a4, a10] the
// distortion d; a5 holds the animation texture id.
struct CutMeshAnimation {
  float values[12];
};

// One picture of a sky: its texture, how it is chosen and the five ranges
// its panel draws from. Ranges: aspect = a +- b, size in [c, d], hue angle
// [e, f] (radians), saturation g +- h, value [i, j].
struct CutMeshPart {
  uint16_t texture;  // index into the key table of textures
  uint8_t wide;      // 1: a large picture, placed in at most two opposite octants
  uint8_t category;  // 0, 1 or 2: the panel's draw pass
  uint16_t weight;   // in weighted random choices
  float ranges[10];
  float animated;    // chance (0..1) that the panel scrolls
  const CutMeshAnimation* animation;
};

// One sky: the sphere, the pictures it may place and how the background and
// panels are coloured.
struct CutMeshSet {
  uint8_t rings;     // from pole to pole, poles included
  uint8_t segments;  // vertices per ring
  uint8_t part_count;
  const uint8_t* parts;  // indices into the part table; top bit set: skipped
  uint8_t small_count;   // centre of the small parts per octant
  uint8_t small_spread;  // small parts per octant lie in count +- spread
  float size_scale;
  uint64_t draw_word;  // the background's state words (low | high << 32)
  Vec4 colour_a;
  Vec4 colour_b;
  Vec4 luminance;  // weights (rgb) and the key's low value (w)
  float key_high;  // the luminance key's high value
};

// The constants of a kind's sky: sphere scale, spin and animation switch.
struct CutMeshConfig {
  float scale;
  float spin_rate;  // radians per second of environment time
  float angle_lo;
  float angle_hi;
  uint8_t animate;  // 0: every panel draws still
};

constexpr uint32_t kCutMeshSetCount = 5;
constexpr uint32_t kCutMeshPartCount = 26;
constexpr uint32_t kCutMeshRangeFloats = 10;

extern const CutMeshSet kCutMeshSets[kCutMeshSetCount];
extern const CutMeshPart kCutMeshParts[kCutMeshPartCount];
// The sky of the picture-panel kinds (record types 131 and 120).
extern const CutMeshConfig kCutMeshPanelKindConfig;

// Background cube texture key indices of set 0 and of sets 1-4 (chosen here;
// the pictures themselves are key indices 319-336). The menus' sky (set 1)
// takes the cube that tools/texture_tool draws as built-in texture 337, set
// 0 (deep space) its own, 341.
constexpr uint16_t kCutMeshBackgroundSet0 = 341;
constexpr uint16_t kCutMeshBackgroundSets1to4 = 337;
