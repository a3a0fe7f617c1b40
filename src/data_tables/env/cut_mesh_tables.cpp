#include "data_tables/env/cut_mesh_tables.h"

#include "core/math/scalar.h"

// Background draw words: triangle list, source blend one, destination zero,
// depth test without depth writes, the background texture as texture B; the
// high word names ProShade (pack 1) pair 14 with vertex format 8. Chosen for
// this build, as are the background textures' key indices.
constexpr uint64_t kBackgroundHigh = 0x04000000ull | 14ull << 18 | 8ull << 11;
constexpr uint64_t background_word(uint16_t texture) {
  return (uint64_t(texture) << 21 | 1u << 17 | 1u << 4 | 4u) | kBackgroundHigh << 32;
}

namespace {
const uint8_t kSet0Parts[] = {18, 19, 20, 21, 22, 23, 24, 25, 9, 10, 13, 11, 14, 15, 12};
const uint8_t kSet1Parts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 11, 14, 15, 12};
const uint8_t kSet2Parts[] = {7, 8, 16, 17, 9, 10, 13, 11, 14, 15, 12};
const uint8_t kSet4Parts[] = {0, 1, 4, 7, 8, 9, 10, 13, 11, 14, 15, 12};
}  // namespace

const CutMeshAnimation kCutMeshWideAnimation = {{0.25f, 0.25f, -0.002f, 0.001f, 0.5f, 3.0f, 0.5f, 0.5f, -0.008f, 0.004f, 0.75f, 0.0f}};
const CutMeshAnimation kCutMeshSmallAnimation = {{0.25f, 0.25f, -0.03125f, 0.015625f, 0.5f, 3.0f, 0.5f, 0.5f, -0.0625f, 0.03125f, 1.0f, 0.0f}};

// rings, segments, part count, parts, small count, spread, size scale, draw
// word, colour A, colour B, luminance weights and low value, high value
const CutMeshSet kCutMeshSets[kCutMeshSetCount] = {
    {8, 12, 15, kSet0Parts, 3, 2, 0.08f, background_word(kCutMeshBackgroundSet0), {0.8f, 0.8f, 0.8f, 1}, {0.6f, 0.6f, 0.6f, 1}, {0.3086f, 0.6094f, 0.082f, 0.1f}, 0.5f},
    {8, 12, 16, kSet1Parts, 3, 2, 0.08f, background_word(kCutMeshBackgroundSets1to4), {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.3086f, 0.6094f, 0.082f, 0.0f}, 0.35f},
    {8, 12, 11, kSet2Parts, 3, 2, 0.08f, background_word(kCutMeshBackgroundSets1to4), {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.3086f, 0.6094f, 0.082f, 0.0f}, 0.35f},
    {8, 12, 16, kSet1Parts, 3, 2, 0.08f, background_word(kCutMeshBackgroundSets1to4), {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.3086f, 0.6094f, 0.082f, 0.0f}, 0.35f},
    {8, 12, 12, kSet4Parts, 3, 2, 0.08f, background_word(kCutMeshBackgroundSets1to4), {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.3086f, 0.6094f, 0.082f, 0.0f}, 0.35f},
};

// Ranges: aspect a +- b, size [c, d], hue angle [e, f], saturation g +- h,
// value [i, j]. The aspect and size come with the pictures; the hue,
// saturation and value ranges are this build's choice: the large pictures
// keep near their own colours, the small ones take any hue, and the second
// set of large pictures (18-25) is paler and turned further.
#define WIDE_LOOK -0.35f, 0.35f, 1.0f, 0.15f, 0.85f, 1.0f
#define SMALL_LOOK -kMathPi, kMathPi, 1.0f, 0.25f, 0.9f, 1.1f
#define PALE_LOOK -1.2f, 1.2f, 0.7f, 0.2f, 0.75f, 0.95f
#define W &kCutMeshWideAnimation
#define S &kCutMeshSmallAnimation
// texture, wide, category, weight, {aspect, size, looks}, animated, animation
const CutMeshPart kCutMeshParts[kCutMeshPartCount] = {
    {319, 1, 0, 10, {2.0f, 0.25f, 3.5f, 4.5f, WIDE_LOOK}, 1, W},    // 0
    {320, 1, 0, 10, {0.85f, 0.25f, 4.5f, 5.5f, WIDE_LOOK}, 1, W},   // 1
    {321, 1, 0, 10, {1.58f, 0.25f, 4.5f, 5.5f, WIDE_LOOK}, 1, W},   // 2
    {322, 1, 0, 10, {0.96f, 0.25f, 3.5f, 5.0f, WIDE_LOOK}, 1, W},   // 3
    {323, 1, 0, 10, {1.03f, 0.25f, 4.0f, 6.0f, WIDE_LOOK}, 1, W},   // 4
    {324, 1, 0, 10, {0.64f, 0.15f, 4.5f, 5.5f, WIDE_LOOK}, 1, W},   // 5
    {325, 1, 0, 10, {1.0f, 0.25f, 5.5f, 7.0f, WIDE_LOOK}, 1, W},    // 6
    {326, 1, 1, 10, {1.0f, 0.25f, 4.5f, 5.5f, WIDE_LOOK}, 1, W},    // 7
    {327, 1, 2, 5, {1.0f, 0.15f, 3.5f, 5.0f, WIDE_LOOK}, 1, W},     // 8
    {328, 0, 1, 8, {1.0f, 0.6f, 0.3f, 0.6f, SMALL_LOOK}, 1, S},     // 9
    {329, 0, 1, 10, {1.65f, 0.75f, 0.3f, 0.6f, SMALL_LOOK}, 1, S},  // 10
    {330, 0, 1, 5, {1.91f, 0.75f, 0.3f, 0.6f, SMALL_LOOK}, 1, S},   // 11
    {331, 0, 1, 5, {1.61f, 0.0f, 0.15f, 0.3f, SMALL_LOOK}, 1, S},   // 12
    {332, 0, 1, 7, {4.0f, 1.5f, 0.15f, 0.3f, SMALL_LOOK}, 0, S},    // 13
    {333, 0, 1, 10, {0.82f, 0.3f, 0.45f, 0.65f, SMALL_LOOK}, 1, S}, // 14
    {334, 0, 1, 10, {1.0f, 0.5f, 0.3f, 0.6f, SMALL_LOOK}, 1, S},    // 15
    {335, 0, 1, 10, {1.0f, 0.5f, 0.4f, 0.8f, SMALL_LOOK}, 1, S},    // 16
    {336, 0, 1, 10, {1.0f, 0.5f, 0.4f, 0.7f, SMALL_LOOK}, 1, S},    // 17
    {319, 1, 0, 10, {2.0f, 0.25f, 3.5f, 4.5f, PALE_LOOK}, 1, W},    // 18 as 0
    {320, 1, 0, 10, {0.85f, 0.25f, 4.5f, 5.5f, PALE_LOOK}, 1, W},   // 19 as 1
    {321, 1, 0, 10, {1.58f, 0.25f, 4.5f, 5.5f, PALE_LOOK}, 1, W},   // 20 as 2
    {322, 1, 0, 10, {0.96f, 0.25f, 3.5f, 5.0f, PALE_LOOK}, 1, W},   // 21 as 3
    {323, 1, 0, 10, {1.03f, 0.25f, 4.0f, 6.0f, PALE_LOOK}, 1, W},   // 22 as 4
    {325, 1, 0, 10, {1.0f, 0.25f, 5.5f, 7.0f, PALE_LOOK}, 1, W},    // 23 as 6
    {326, 1, 1, 10, {1.0f, 0.25f, 4.5f, 5.5f, PALE_LOOK}, 1, W},    // 24 as 7
    {327, 1, 2, 5, {1.0f, 0.15f, 3.5f, 5.0f, PALE_LOOK}, 1, W},     // 25 as 8
};
#undef W
#undef S
#undef WIDE_LOOK
#undef SMALL_LOOK
#undef PALE_LOOK

// Kinds 131 and 120: a sphere of radius 1500 turning 0.2 degrees a second
// from a random start angle, panels animated.
const CutMeshConfig kCutMeshPanelKindConfig = {1500.0f, 0.0034906585f, -kMathPi, kMathPi, 1};
