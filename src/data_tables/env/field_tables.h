// The point-field settings of the environment kinds: the drawing header that
// every point geometry's settings begin with, and the scrolling field's
// descriptor of each kind that streams one.
#pragma once
#include <cstdint>

constexpr uint32_t kFieldPointPasses = 4;

// The drawing header: the state words of the point and glint passes, the
// pass textures and how the points are sized and coloured.
struct EnvMaterial {
  uint32_t point_low, point_high;  // state words of the point passes
  uint32_t glint_low, glint_high;  // state words of the glint pass
  uint16_t pass_textures[kFieldPointPasses];
  float size_low, size_high;  // size high is also the side margin
  float saturation_low, saturation_high;
  uint8_t alpha_low, alpha_high;
  float wide_hue_threshold;  // points larger than this take any hue
  float glint_threshold;     // points at least this large also glint
  uint8_t hue_spread;        // degrees either side of the base hue
  uint16_t class_count;      // attractor classes (0: none)
  float music_gain;
  float class_threshold;  // points below this size keep class 5
};

// A scrolling point field: a slab below the camera between the near and far
// depth, cut into rows along the stream and cells for culling.
struct ScrollFieldDesc {
  EnvMaterial material;
  int32_t rows;  // rows across the view
  int32_t item_count;
  int32_t attractor_count;
  float attractor_radius;
  float attractor_falloff;
  float strength_low, strength_high;
  int32_t slots;  // cells along the stream
  int32_t columns;
  int32_t depth_rows;
  float grid_widening;
  float speed;  // units per second
  float near_depth, far_depth;
  float depth_size_factor;
  float spread_widening;
  float stream_widening;
};

// The four fields, by kind.
enum FieldKind : uint32_t { kFieldSpinningSky = 0, kFieldSkyFlight = 1, kFieldFlyby = 2, kFieldModelStream = 3 };
constexpr uint32_t kFieldKindCount = 4;
extern const ScrollFieldDesc kScrollFieldDescs[kFieldKindCount];
