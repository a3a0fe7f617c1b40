// The light glow: a soft particle glow on the ground below a camera that
// looks steeply down, stronger the steeper it looks, its two colourings
// cross-faded by the power tint. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct EmitterDesc;
struct ScrollField;
struct DrawLayer;

struct GlowPreset {
  EmitterDesc* desc;  // null: the preset draws nothing
  Vec4 colour_a, colour_b;
};
constexpr uint32_t kGlowPresets = 2;
// Preset 0 without a power window, preset 1 with it.
extern GlowPreset g_env_glow_presets[kGlowPresets];

// Where and how strongly the glow draws for a camera: false when the camera
// looks less than 45 degrees down, its left edge does not reach the ground,
// or the numbers are not finite.
struct GlowFrame {
  Vec4 direction;  // the view's left edge at its vertical centre
  float width;
  float strength;  // 0 at 45 degrees down, 1 at 55 and steeper
  Mat34 transform;
};
bool env_light_glow_frame(const Mat34& camera, float aspect, float vertical_scale, GlowFrame* out);

// The front end's ending sequence skips the glow for one frame.
void env_skip_light_glow();
// Queues up to two glow emitters on `layer` for the main camera, scaled by
// visibility; the tint from fx_power_tint_amount.
void env_draw_light_glow(uint32_t layer, float visibility, double time);
// Prepares one preset's descriptor for the width and alpha and queues it.
void env_queue_glow(uint32_t preset, uint32_t layer, const Mat34& transform, float alpha, double time,
                    const Vec4& direction, float width);
// The glow at g_env_time + 100 s, then the field.
void env_draw_glow_and_field(uint32_t layer, ScrollField* field, float visibility);
