// The screen effect on the captured frame: when an effect is requested the
// frame renderer copies its finished scene into an effect target, and while
// the effect is current it draws a processed copy of that frame instead of
// the scene layers. Kind 0 (0.35 s) is a re-coloured, blurred and distorted
// tone driven by 80 seeded parameters and two colour key tracks; kind 1
// (2 s) a ripple running out from a centre. Also the constant packers of the
// two kinds. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct RenderTargetHandle;

struct ScreenEffectAnim {
  float phase;  // animation phase in [0, 1), advanced once a frame
  float rate;   // the first effect parameter
};

extern ScreenEffectAnim g_screen_effect_anim;
// Moves the phase on by the rate, once a frame.
void gfx_advance_screen_effect_anim();

// The request fields the game writes.
struct ScreenEffectControl {
  int8_t current_kind;    // -1 none, 0 or 1
  int8_t requested_kind;  // written by the callers; anything outside -1..1 means none
  float elapsed;          // seconds since the effect started
  float fade;             // 0..1: scales the progress, drives key track 2
  float centre[2];        // the ripple's centre in screen units
  uint32_t seed;
};

constexpr uint32_t kScreenEffectParamCount = 80;
struct ScreenEffectState {
  ScreenEffectControl control;
  uint8_t key_index[2];
  RenderTargetHandle* captured;
  RenderTargetHandle* blurred;
  alignas(16) float params[kScreenEffectParamCount];
};
extern ScreenEffectState g_screen_effect;
extern const float kScreenEffectDefaults[kScreenEffectParamCount];

// A colour key of the effect's tracks.
struct ColourKey {
  float time, r, g, b, a, scalar;
};
// out[0..3] the colours' lerp, out[4..7] four copies of the scalars'; the
// factor is 0 when the keys are less than 2^-10 apart.
void gfx_lerp_colour_keys(const ColourKey& first, const ColourKey& second, float amount, float out[8]);
// Finds the interval holding t from the cached index (stored back, at most
// count - 2); returns t, or the last key's time past the last key. Fewer than
// two keys: index 0, t returned.
float gfx_find_colour_key(const ColourKey* keys, const ColourKey* end, float value, uint8_t* cached);
// The track's value at t: the lerp within its interval, the single key's
// value for a track of one key, zeros for none.
void gfx_eval_colour_keys(const ColourKey* keys, uint32_t count, float amount, uint8_t* cached, float out[8]);

// Asks for effect `kind` from its start (elapsed and fade 0) with its seed.
void gfx_request_screen_effect(int8_t kind, uint32_t seed);
// Withdraws the waiting request: no effect is asked for.
void gfx_withdraw_screen_effect_request();
// Seconds since the effect started, for a caller that moves it (a seek).
void gfx_set_screen_effect_elapsed(float seconds);
// Seed 0: the defaults; otherwise 59 Gaussian draws spread over the block.
void gfx_seed_post_params(uint32_t seed);
// Applies the request at frame start and returns the current kind.
int gfx_update_screen_effect();
// elapsed / duration of the current kind scaled by 1 - fade; 0 with none.
float gfx_screen_effect_progress();

// Rows 0-10 of the tone pass's pixel constants from the block p (the
// effect's parameters from float 4 on), a = target size and b its inverse.
void gfx_pack_screen_effect_constants(const float* pack, const Vec4& vec, const Vec4& value, Vec4 out[11]);
// The ripple's pixel constants 3-11 (also written to out when given).
void gfx_set_ripple_effect_constants(const Vec4& first, const Vec4& second, const Vec4& effect, const Vec4& point, Vec4* out = nullptr);

// No effect current or requested; targets given back (start-up).
void gfx_reset_screen_effect();
// The frame start's update; true while an effect kind is current.
bool gfx_update_screen_effect_state();
// An effect has been asked for and waits for its capture.
bool gfx_screen_effect_requested();
// Draws the current effect over the whole target.
void gfx_draw_screen_effect();
// Captures the current target's viewport of the scene into the effect
// target and, when that worked, draws the effect's first frame.
void gfx_capture_screen_effect(RenderTargetHandle* scene);
// Gives the effect's targets back (shutdown).
void gfx_release_screen_effect_targets();

struct ColourAdjustParams;
struct Mat34;

// The circular screen effect of the play screen: a colour adjustment whose
// strength falls from 1 at radius r0 to 0 at r1 about the point (x, y).
struct ScreenEffectCircle {
  const ColourAdjustParams* adjust;
  Vec4 circle;  // (x, y, r0, r1) in screen heights
};
// Vertex c10 = (aspect k, k, -aspect k x, -k y) with k = 1 / sqrt(r1'^2 -
// r0'^2), pixel c19 = (r1'^2 / (r1'^2 - r0'^2), 0, 0, 0) and c22-c24 the
// adjustment's matrix; r0' >= 2^-10, r1' >= r0' + 2^-10. Writes the four
// vectors (c10, c19) to out when given.
void gfx_set_screen_effect_constants(const ScreenEffectCircle& record, Vec4* out = nullptr);
// Rows 0-1 move towards b, rows 2-3 towards c, rows 4-5 towards 1, each as
// row x a + (1 - a) x target.
void gfx_blend_colour_rows(Vec4 rows[6], float first, const Vec4& second, const Vec4& colour);
// A tenth of a pixel at the point's distance along the view's up axis
// (downwards with bit 0 of the flag), for a back buffer `height` rows tall.
Vec4 gfx_pixel_offset_at_distance(uint32_t flag, const Mat34& view, const Vec4& point, float height);
