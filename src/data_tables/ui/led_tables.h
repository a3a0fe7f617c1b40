// The LED boards' built-in records: board descriptors (motion profiles,
// extra passes, materials, colours), the velocity kicks, the content effects
// that close a board, and the byte-layer and sparkle profiles. Constant;
// any thread.
#pragma once
#include <cstdint>

// How held LEDs spring back: one profile for dark LEDs, one for lit ones.
struct LedMotionProfile {
  float rate;  // spring rate per update
  float a;     // column shaping: 1 + c^2 (a - 1)
  float b;     // row shaping: 1 + r (b - 1)
  uint8_t ramp;
  float ramp_start[2];  // column, row
  float ramp_extent[2];
  float ramp_target[2];
};
enum : uint8_t {
  kLedRowModeFalling = 0,  // row factor v^2
  kLedRowModeTopHeavy = 1, // row factor (1 - v / 2)^2 (any mode but 0 and 255)
  kLedRowModeEven = 255,   // row factor ((v + 1) / 2)^2
};
struct LedMotionRecord {
  LedMotionProfile dark;
  LedMotionProfile lit;
  uint8_t row_mode;
};

// One extra (halo) pass: its draw-state words, whether it draws, its point
// size in dots and its colour adjustment (neutral: hue 0, saturation and the
// first three scales 1).
struct LedPassEntry {
  uint32_t state_lo, state_hi;
  uint8_t enabled;
  float point_size;
  float hue_turn;
  float saturation;
  float channel_scales[4];
};
constexpr int kLedExtraPasses = 4;
struct LedPassRecord {
  uint32_t colour0;  // pass 0: dim body of lit dots
  uint32_t tint2;    // pass 2: sparkle tint
  uint32_t colour3;  // pass 3: glow colour; its alpha / glow_divisor is the glow factor
  uint8_t glow_divisor;
  LedPassEntry entries[kLedExtraPasses];
};

struct LedColourRecord {
  uint32_t pattern_texture;
  float pattern_scale[2];
  float pattern_offset[2];
  uint32_t colour_map;  // 1: the orbs draw with the colour map
  float refract[2];
  float hue_turn;
  float saturation;
  float channel_scales[3];
};
struct LedBallLighting {
  float ambient[4];  // colour, then the reference distance
  float attenuation[3];
};
struct LedMaterialRecord {
  uint32_t state_lo, state_hi;
  uint32_t ball;
  const LedColourRecord* colour;
  const LedBallLighting* ball_lighting;
};

struct LedBoardDesc {
  uint16_t number;  // the draw sort's run key: one per descriptor
  float dot_size;
  float max_point_size;   // pixels
  uint32_t lit_threshold; // brightest channel above it: a lit LED
  const LedMotionRecord* motion;
  const LedPassRecord* passes;
  const LedMaterialRecord* material;
};

// A velocity kick: per-axis scale range, then 21 lo/hi pairs of terms
// (offset, base, column base x4, row base x4, LED, column term x4, row term
// x4, dark LED, lit LED).
constexpr int kLedLayoutVectors = 42;
struct LedLayout {
  float scale_min[3];
  float scale_max[3];
  float v[kLedLayoutVectors][3];
};

// Byte-layer profile (44 fields: scale range, offset range, then lo/hi pairs
// of base, column base x4, row base x4, LED, column term x4, row term x4,
// dark LED, lit LED) and sparkle profile (26 fields).
constexpr int kLedLayerFields = 44;
constexpr int kLedSparkleFields = 26;
struct LedLayerRecord {
  float f[kLedLayerFields];
};
struct LedSparkleRecord {
  float f[kLedSparkleFields];
};

// Which countdown bytes a layer writes (-1: the other one).
enum : int32_t { kLedByteLife = 0, kLedByteDelay = 1, kLedByteGlow = 2, kLedByteLevel = 3, kLedByteNone = -1 };
struct LedByteLayer {
  int32_t first, second;
  const LedLayerRecord* record;
};
struct LedContentDesc {
  float gravity[3];
  float damping;
  const LedLayout* kick;  // null: no kick
  LedByteLayer layers[3];
};

// Board descriptors of the text panels: kind 0's signs and kinds 1 to 3.
extern const LedBoardDesc kLedBoardPanelSign;
extern const LedBoardDesc kLedBoardPanelPlain;

enum LedLayoutId : uint8_t { kLedLayoutFocusGained, kLedLayoutFocusLost, kLedLayoutRevealSign, kLedLayoutRevealPlain,
                             kLedLayoutCount };
extern const LedLayout kLedLayouts[kLedLayoutCount];

// The five close effects, ordinary close first.
constexpr int kLedCloseEffects = 5;
extern const LedContentDesc kLedCloseEffectDescs[kLedCloseEffects];

// A panel's sparkles and kind 0's top-down change delay.
extern const LedSparkleRecord kLedPanelSparkle;
extern const LedLayerRecord kLedChangeDelayLayer;
