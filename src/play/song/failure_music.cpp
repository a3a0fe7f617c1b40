/*
 * Couples the music voice with a full-screen ripple, and pushes full-screen bands for a flash and
 * for black fades. Start, seek and stop act on the ripple first and the voice second, so both
 * share one time.
 */
#include "play/song/failure_music.h"

#include <cmath>

#include "audio/voices/music_voice.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "core/math/vec4.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/post/screen_effect.h"

namespace {
constexpr int8_t kFailureRipple = 1;
constexpr int8_t kFailureNoEffect = -1;
// The flash's draw: the top layer, its shader and state words.
constexpr uint8_t kFlashLayer = 255;
constexpr uint32_t kFlashLo = 0x4114;
constexpr uint32_t kFlashHi = 0x4741800;
// The black overlay's draw: order 0, its state words; the top layer.
constexpr uint8_t kOverlayOrder = 0;
constexpr uint32_t kOverlayLo = 0x984;
constexpr uint32_t kOverlayHi = 0x4741800;
constexpr uint32_t kTopOverlayLayer = kDrawLayers - 1;
}  // namespace

void music_voice_start(float gain) {
  const uint32_t seed = rand_next(&g_rand_state);
  gfx_seed_post_params(seed);
  gfx_request_screen_effect(kFailureRipple, seed);
  music_voice_play(gain);
}

bool music_voice_seek(float x_value, bool reversed) {
  gfx_set_screen_effect_elapsed(x_value);
  return music_voice_seek_sound(x_value, reversed);
}

void music_voice_stop() {
  const ScreenEffectControl& c = g_screen_effect.control;
  // A requested kind other than 0 or 1 counts as no request, and the running kind decides. A
  // request for 0 therefore outranks a running ripple, and nothing is withdrawn.
  const int8_t requested = c.requested_kind == 0 || c.requested_kind == 1 ? c.requested_kind : kFailureNoEffect;
  const int8_t effective = requested != kFailureNoEffect ? requested : c.current_kind;
  if (effective == kFailureRipple) gfx_withdraw_screen_effect_request();
  music_voice_release();
}

float music_flash_alpha(float seconds) {
  // The curve peaks at 1/30 s, at about 1.02, so slightly above 1.
  return static_cast<float>(seconds * std::exp(-30.0 * seconds) / (0.04 * std::exp(-1.2)));
}

void music_draw_flash(DrawLayer* overlay, float seconds) {
  const float a = music_flash_alpha(seconds);
  gfx_push_screen_band(overlay, kFlashLayer, kFlashLo, kFlashHi, -1.0f, 1.0f, vec4_to_color32(Vec4{a, a, a, a}));
}

DrawLayer* play_overlay_layer() { return g_gfx_layers ? &g_gfx_layers[kTopOverlayLayer] : nullptr; }

void play_set_overlay_alpha(float alpha) {
  // Written as a negation so that NaN is refused too.
  if (!(alpha > 0.0f)) return;
  // The product is cut, not rounded: 0.5 gives 127, hence the colour 0x7F000000.
  const uint32_t a = uint32_t(std::fmin(alpha, 1.0f) * 255.0f);
  gfx_push_screen_band(play_overlay_layer(), kOverlayOrder, kOverlayLo, kOverlayHi, -1.0f, 1.0f, a << 24);
}
