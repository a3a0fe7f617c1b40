#include "play/draw/lane_lights.h"

#include <cmath>

#include "core/math/mat34.h"
#include "play/draw/layout.h"
#include "render/lighting/level_lights.h"

namespace {

// How far the lane colour is lifted toward white, so that a dark lane colour
// still shows the model's own colours.
constexpr float kLaneLightWhite = 0.6f;
// The light's level between beats and the extra it gains on the beat.
constexpr float kLaneLightRest = 0.8f;
constexpr float kLaneLightBeat = 0.35f;

float lane_light_channel(uint32_t rgb, int shift) {
  const float c = float((rgb >> shift) & 0xffu) / 160.0f;  // the lane colours' full channel is 0xa0
  return kLaneLightWhite + (1.0f - kLaneLightWhite) * (c > 1.0f ? 1.0f : c);
}

}  // namespace

Vec4 play_lane_light_colour(int32_t lane, float beats) {
  const uint32_t rgb = play_lane_colour_rgb(play_lane_colour_index(lane, kColourJudgedNotes));
  const float phase = std::isfinite(beats) ? beats - std::floor(beats) : 0.0f;
  const float fade = 1.0f - phase;
  const float level = kLaneLightRest + kLaneLightBeat * fade * fade;
  return Vec4{lane_light_channel(rgb, 16) * level, lane_light_channel(rgb, 8) * level,
              lane_light_channel(rgb, 0) * level, 1.0f};
}

void play_set_lane_lights(float rows, float rows_per_beat) {
  static constexpr Mat34 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const float beats = rows_per_beat > 0.0f ? rows / rows_per_beat : 0.0f;
  for (int32_t lane = 0; lane < kLaneLights; ++lane) {
    const Vec4 c = play_lane_light_colour(lane, beats);
    const LightDesc light = {0, {0, 0, 0}, {c.x, c.y, c.z, c.w}, {c.x, c.y, c.z, c.w}, 0.0f, 0.0f,
                             {0, 0, 0, 0}, {0, 0, 0, 0}, 1.0f};
    gfx_set_light_slot(kLaneLightFirstSlot + uint32_t(lane), kIdentity, light, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
  }
}
