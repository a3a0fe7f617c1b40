/*
 * Builds the LED boards' constant tables from short lists of index and value pairs. Three
 * constexpr helpers expand those lists into full records, which the unnamed namespace keeps as
 * shared building blocks. The exported boards, layouts and close effects combine them, mostly by
 * pointer, so editing one block changes each entry that points to it. For example, both boards use
 * one panel material, and three close effects use the same level fade.
 */
#include "data_tables/ui/led_tables.h"

#include <initializer_list>

namespace {

// One override for a flat record: field is the index into its f array, so {41, 60} stores 60 in
// f[41].
struct LedFieldValue {
  int field;
  float value;
};
// One override for a layout: index picks the row of v that receives x, y and z.
struct LedVectorValue {
  int index;
  float x, y, z;
};

// Profiles are written as their non-zero fields; scale ranges are 1..1.
constexpr LedLayerRecord led_layer_of(std::initializer_list<LedFieldValue> fields) {
  LedLayerRecord r{};
  // The scale range is set before the loop so that a list naming field 0 or 1 can still replace
  // it. If a field is listed twice, the later value stays.
  r.f[0] = r.f[1] = 1.0f;
  for (const LedFieldValue& f : fields) r.f[f.field] = f.value;
  return r;
}
constexpr LedSparkleRecord led_sparkle_of(std::initializer_list<LedFieldValue> fields) {
  LedSparkleRecord r{};
  r.f[0] = r.f[1] = 1.0f;
  for (const LedFieldValue& f : fields) r.f[f.field] = f.value;
  return r;
}
constexpr LedLayout led_layout_of(const float lo[3], const float hi[3], std::initializer_list<LedVectorValue> vectors) {
  // Rows of v that the list does not name stay zero; the scale range has no default and comes from
  // lo and hi.
  LedLayout l{};
  for (int i = 0; i < 3; ++i) {
    l.scale_min[i] = lo[i];
    l.scale_max[i] = hi[i];
  }
  for (const LedVectorValue& v : vectors) {
    l.v[v.index][0] = v.x;
    l.v[v.index][1] = v.y;
    l.v[v.index][2] = v.z;
  }
  return l;
}

constexpr float kLedUnitScale[3] = {1, 1, 1};
constexpr float kLedTallLo[3] = {1, 1, 1}, kLedTallHi[3] = {1, 1.5f, 1};
constexpr float kLedSignLo[3] = {1, 0.5f, 1}, kLedSignHi[3] = {1, 1.5f, 1};
constexpr float kLedScatterLo[3] = {3, 3, 2}, kLedScatterHi[3] = {4, 4, 3};

// Draw-state words of the boards: point lists in the LED pack with its
// vertex format; the high word carries the pass texture.
constexpr uint32_t kLedStateLo = 0x00020981u;
// The low 11 bits are clear, which leaves room for a texture id to be merged in.
constexpr uint32_t kLedStateHi = 0x1C004800u;
// The OR works as an addition only for ids below 2048: 207 is 0xCF and gives 0x1C0048CF. A larger
// id would run into the state bits.
constexpr uint32_t led_state_hi(uint32_t texture) { return kLedStateHi | texture; }

constexpr LedMotionRecord kLedMotionSign = {
    //  rate        a      b      ramp  start   extent  target
    {0.05f,       0.9f,  0.8f,  0,    {0, 0}, {0, 0}, {0, 0}},
    {0.0833333f,  0.95f, 0.9f,  0,    {0, 0}, {0, 0}, {0, 0}},
    kLedRowModeTopHeavy,
};
constexpr LedMotionRecord kLedMotionPlain = {
    {0.1166667f,  0.9f,  0.8f,  0,    {0, 0}, {0, 0}, {0, 0}},
    {0.1666667f,  0.95f, 0.9f,  0,    {0, 0}, {0, 0}, {0, 0}},
    kLedRowModeTopHeavy,
};

constexpr LedPassRecord kLedPassesSign = {
    0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 30,
    {
        //  state lo    state hi           on point hue  sat    channel scales
        {kLedStateLo, led_state_hi(207), 1, 2.0f, 0.0f, 1.0f,  {1, 1, 1, 1}},
        {kLedStateLo, led_state_hi(207), 0, 2.0f, 0.0f, 1.0f,  {1, 1, 1, 1}},
        {kLedStateLo, led_state_hi(221), 1, 1.2f, 0.0f, -9.0f, {2, 2, 2, 1}},
        {kLedStateLo, led_state_hi(216), 1, 6.0f, 0.0f, 1.0f,  {1, 1, 1, 1}},
    },
};
// Here the second and fourth passes have their on column at 0, while the sign turns off only the
// second. The third pass also drops the sign's -9 saturation and doubled channel scales.
constexpr LedPassRecord kLedPassesPlain = {
    0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 10,
    {
        {kLedStateLo, led_state_hi(207), 1, 2.0f, 0.0f, 1.0f, {1, 1, 1, 1}},
        {kLedStateLo, led_state_hi(207), 0, 2.0f, 0.0f, 1.0f, {1, 1, 1, 1}},
        {kLedStateLo, led_state_hi(221), 1, 1.3f, 0.0f, 1.0f, {1, 1, 1, 1}},
        {kLedStateLo, led_state_hi(216), 0, 6.0f, 0.0f, 1.0f, {1, 1, 1, 1}},
    },
};

constexpr LedColourRecord kLedPanelColour = {220, {0.5f, 0.5f}, {0.5f, 0.5f}, 1, {1.14f, 1.0f}, -0.174533f, 2.0f, {1, 1, 1}};
// Takes the high state word without a texture id, unlike the passes, which each merge one in.
constexpr LedMaterialRecord kLedPanelMaterial = {kLedStateLo, kLedStateHi, 0, &kLedPanelColour, nullptr};

// Close effects' byte layers.
constexpr LedLayerRecord kLedLevelFade = led_layer_of({{41, 60}, {42, 30}, {43, 90}});
constexpr LedLayerRecord kLedEdgeHold = led_layer_of({{7, 12}, {8, 18}, {9, 36}, {23, 1.8f}});
constexpr LedLayerRecord kLedCentreLift = led_layer_of({{21, 3.6f}, {27, 6}, {41, 6}});
constexpr LedLayerRecord kLedLevelLong = led_layer_of({{41, 90}, {42, 30}, {43, 90}});
constexpr LedLayerRecord kLedMiddleDelay = led_layer_of({{33, 45}});
constexpr LedLayerRecord kLedLevelShort = led_layer_of({{41, 60}, {43, 60}});
constexpr LedLayerRecord kLedSideDelay = led_layer_of({{15, 24}, {23, 24}});
// Not entirely zero: the helper still sets f[0] and f[1] to 1, so the scale range stays 1..1.
constexpr LedLayerRecord kLedZero = led_layer_of({});

constexpr LedLayout kLedKickActivated = led_layout_of(kLedUnitScale, kLedUnitScale,
    {{0, 0, 0.1667f, -0.1667f}, {1, 0, 0.1667f, -0.1667f}, {6, 0, 0.0833f, 0}, {7, 0, 0.1667f, 0},
     {16, 0, 0, -0.1167f}, {17, 0, 0, -0.1333f}});
constexpr LedLayout kLedKickSpread = led_layout_of(kLedUnitScale, kLedUnitScale,
    {{16, -0.5f, 0, 0}, {17, -0.6667f, 0, 0}, {18, 0.5f, 0, 0}, {19, 0.6667f, 0, 0}});
// Rows 24 and 25, and likewise 32 and 33, hold opposite corners of the same small box, from
// -0.0167 to 0.0167 on each axis. This is the one kick whose scale is a real range: 3..4, 3..4 and
// 2..3.
constexpr LedLayout kLedKickScatter = led_layout_of(kLedScatterLo, kLedScatterHi,
    {{24, -0.0167f, -0.0167f, -0.0167f}, {25, 0.0167f, 0.0167f, 0.0167f},
     {32, -0.0167f, -0.0167f, -0.0167f}, {33, 0.0167f, 0.0167f, 0.0167f}});

// Fills the third layer slot of effects that need only two; its record pointer is null.
constexpr LedByteLayer kLedNoLayer = {kLedByteNone, kLedByteNone, nullptr};

}  // namespace

// The records behind these pointers have static storage, so the pointers stay valid for the whole
// run.
const LedBoardDesc kLedBoardPanelSign = {1, 0.1f, 256.0f, 10, &kLedMotionSign, &kLedPassesSign, &kLedPanelMaterial};
const LedBoardDesc kLedBoardPanelPlain = {2, 0.1f, 256.0f, 10, &kLedMotionPlain, &kLedPassesPlain, &kLedPanelMaterial};

// Rows carry no id, so a layout is known only by its position and reordering changes what an index
// selects. The second and fourth differ only in vectors 40 and 41, which spread along x in one and
// along y in the other.
const LedLayout kLedLayouts[kLedLayoutCount] = {
    led_layout_of(kLedTallLo, kLedTallHi, {{38, 0, 0, -2.5f}, {39, 0, 0, -4.1667f}, {40, 0, 1.6667f, -2.5f}, {41, 0, 1.6667f, -2.5f}}),
    led_layout_of(kLedUnitScale, kLedUnitScale, {{38, -1.6667f, 0, 0}, {39, 1.6667f, 0, 0}, {40, -0.8333f, 0, 0}, {41, 0.8333f, 0, 0}}),
    led_layout_of(kLedSignLo, kLedSignHi, {{38, -0.3333f, 0, 0}, {39, 0.3333f, 0, 0}, {41, 0, 1.25f, 0}}),
    led_layout_of(kLedUnitScale, kLedUnitScale, {{38, -1.6667f, 0, 0}, {39, 1.6667f, 0, 0}, {40, 0, -0.9167f, 0}, {41, 0, 0.9167f, 0}}),
};

// The first and third effects differ only in the sign of their gravity. The last two have no
// gravity, a tenth of the others' damping value and a third layer for the delay byte.
const LedContentDesc kLedCloseEffectDescs[kLedCloseEffects] = {
    //  gravity per update          damping          kick                 byte layers
    {{0, 0.0111111f, 0},  1.0f / 60.0f,  nullptr,             {{kLedByteLevel, kLedByteNone, &kLedLevelFade}, {kLedByteLife, kLedByteDelay, &kLedEdgeHold}, kLedNoLayer}},
    {{0, -0.0111111f, 0}, 1.0f / 60.0f,  &kLedKickActivated,  {{kLedByteLevel, kLedByteNone, &kLedLevelFade}, {kLedByteLife, kLedByteNone, &kLedCentreLift}, kLedNoLayer}},
    {{0, -0.0111111f, 0}, 1.0f / 60.0f,  nullptr,             {{kLedByteLevel, kLedByteNone, &kLedLevelFade}, {kLedByteLife, kLedByteDelay, &kLedEdgeHold}, kLedNoLayer}},
    {{0, 0, 0},           1.0f / 600.0f, &kLedKickSpread,     {{kLedByteLevel, kLedByteNone, &kLedLevelLong}, {kLedByteLife, kLedByteNone, &kLedZero}, {kLedByteDelay, kLedByteNone, &kLedMiddleDelay}}},
    {{0, 0, 0},           1.0f / 600.0f, &kLedKickScatter,    {{kLedByteLevel, kLedByteNone, &kLedLevelShort}, {kLedByteLife, kLedByteNone, &kLedZero}, {kLedByteDelay, kLedByteNone, &kLedSideDelay}}},
};

const LedSparkleRecord kLedPanelSparkle = led_sparkle_of({{24, 15}, {25, 30}});
// Has the same form as the side delay layer, but with 9 in fields 19 and 23 instead of 24 in
// fields 15 and 23.
const LedLayerRecord kLedChangeDelayLayer = led_layer_of({{19, 9}, {23, 9}});
