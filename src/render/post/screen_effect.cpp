/*
 * Draws one of two full-screen effects, tone (kind 0) or ripple (kind 1), over a captured copy of
 * the frame. A request only records the wish; the capture call copies the current viewport, makes
 * the requested kind current and draws it at once. On later frames the update call reconciles
 * request, current kind and lost targets, and the draw call then works from the same capture.
 * Control values, parameters and pooled targets all live in g_screen_effect, while the animation
 * phase is kept beside it. The remaining functions evaluate colour keys, seed the parameters and
 * pack shader constants.
 */
#include "render/post/screen_effect.h"

#include <cmath>
#include <cstring>

#include "core/math/colour_matrix.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "render/device/lifecycle.h"
#include "render/post/filter_chain.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"

ScreenEffectAnim g_screen_effect_anim{0.0f, 0.0f};
ScreenEffectState g_screen_effect;
// Seconds, indexed by kind: 0.35 for the tone effect and 2 for the ripple.
const float kScreenEffectDurations[2] = {0.35f, 2.0f};

// clang-format off
const float kScreenEffectDefaults[kScreenEffectParamCount] = {
    0.005f, 4.0f, 0.9f, -2.0f, 1.0f, 5.0f, 0.02f, 0.0f, -0.005f, -0.05f,         // 0-9
    0.0f, 0.0f, 0.0f, 0.2f, 1.0f, 1.0f, 1.05f, 0.91f, 0.49f, 0.3f,              // 10-19
    0.0f, 0.0f, 0.0f, 0.0f,                                                     // 20-23
    1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f,     // 24-35
    -0.5f, 0.5f, 0.3333f, 0.3333f, 0.3333f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f,       // 36-45
    1.0f, 1.0f, 0.4f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,                 // 46-55
    1.0f, 0.0f, 0.0f, 0.0f, 0.25f, 1.0f, 0.0f, 0.0f, 0.875f, 0.5f,              // 56-65
    1.0f, 0.0f, 2.0f, 2.0f, 2.0f, 0.15f, 0.15f, -150.0f, -50.0f, 0.3333f,       // 66-75
    0.3333f, 0.3333f, 0.0f, 0.0f};                                              // 76-79

namespace {

// Key track 1 runs over the effect's time, track 2 over the fade.
const ColourKey kToneTimeKeys[5] = {{0.0f, 0.0f, 8.0f, 4.0f, 0.0f, -3.0f},
                                    {0.25f, 0.0f, 4.0f, 2.0f, 0.25f, 1.0f},
                                    {0.5f, 0.33f, 2.0f, 1.0f, 0.5f, 1.0f},
                                    {0.75f, 0.67f, 1.0f, 1.0f, 0.75f, 1.0f},
                                    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
const ColourKey kToneFadeKeys[5] = {{0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
                                    {0.25f, 1.0f, 1.0f, 0.5f, 0.75f, 1.0f},
                                    {0.5f, 0.67f, 0.0f, 0.0f, 0.5f, 1.0f},
                                    {0.75f, 0.33f, 0.0f, 0.0f, 0.25f, 1.0f},
                                    {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
// clang-format on

constexpr uint32_t kToneWarpFlags = 0x8000, kToneFlags = 0x6, kRippleFlags = 0x7;
constexpr uint32_t kNoiseTextureSlot = 3;
// Caps the first blur level; a 1920 x 1080 capture gives levels of 910 x 512, 455 x 256 and 228 x
// 128.
constexpr uint32_t kBlurMaxHeight = 512;

// Folds every value other than 0 and 1 into -1, so a non-negative result can index
// kScreenEffectDurations directly.
int8_t valid_kind(int8_t kind) { return kind == 0 || kind == 1 ? kind : -1; }

// A handle without a surface counts as lost as well, so callers may use entry and surface once
// this returns false.
bool lost(const RenderTargetHandle* handle) { return !handle || !handle->entry || !handle->entry->surface; }

// Binds the vertex declaration and shader pair for the flags. On false nothing has been bound, and
// the callers skip their draw.
bool bind_effect_pair(uint32_t flags) {
  const int32_t index = gfx_resample_shader_index(flags);
  const ShaderPackRecord* pack = gfx_shader_pack(kResamplePackSlot);
  // The sign test has to come before the cast, which would turn a negative index into a huge one.
  if (index < 0 || !gfx_dev() || !pack || !pack->pairs || uint32_t(index) >= pack->pair_count) return false;
  const ShaderPair* pair = &pack->pairs[index];
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, 4);
  if (!decl || !*decl) return false;
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  return true;
}

void bind_target(RenderTargetHandle* handle, uint32_t stage, uint32_t address) {
  TextureObject* t = &handle->entry->object;
  // The sampler word is written into the target's own texture object, so the address mode stays
  // there until the next bind through this function.
  t->sampler.word = SamplerWord::make(address, address, 0, GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, GPU_TEXF_NONE, 0, 1, false);
  t->sampler.lod_bias = 0;
  gfx_bind_texture(t, stage);
}

void bind_noise(uint32_t stage) {
  // With no texture in the slot the stage keeps whatever it had.
  if (TextureRef* ref = tex_get(kNoiseTextureSlot)) tex_bind_ref(ref, stage);
}

// The captured frame blurred down to its third level (height at most 128).
RenderTargetHandle* blur_captured_frame(RenderTargetHandle* captured) {
  const uint32_t h = captured->height < kBlurMaxHeight ? captured->height : kBlurMaxHeight;
  uint32_t w = captured->height ? captured->width * h / captured->height : 1;
  RenderTargetHandle* levels[3] = {};
  uint32_t lw = w ? w : 1, lh = h ? h : 1;
  for (auto& l : levels) {
    l = gfx_acquire_color_target(2, lw, lh, GPU_FMT_A8R8G8B8);
    // Halving rounds up, so a level never shrinks to zero.
    lw = (lw + 1) / 2;
    lh = (lh + 1) / 2;
  }
  // All three levels or none: a partial set goes back to the pool, and the draw that asked for it
  // does nothing this time.
  if (!levels[0] || !levels[1] || !levels[2]) {
    for (auto& l : levels) gfx_release_target_slot(&l);
    return nullptr;
  }
  const TargetViewport vp = {0, 0, levels[0]->width, levels[0]->height};
  if (gfx_push_targets(1, &levels[0], nullptr, vp, {-1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f})) {
    gfx_apply_targets();
    const float rect[4] = {0.0f, 0.0f, float(captured->width), float(captured->height)};
    gfx_copy_target(captured, rect, {1, 1, 1, 1}, {0, 0, 0, 0}, false);
    gfx_pop_targets();
  }
  BlurLevel table[3] = {kDefaultBlurLevel, kDefaultBlurLevel, kDefaultBlurLevel};
  // The chain gets the address of a copy, so levels[0] still names the target to release
  // afterwards.
  RenderTargetHandle* source = levels[0];
  gfx_blur_chain(&source, levels + 1, 3, kDefaultBlurParams, table);
  gfx_release_target_slot(&levels[0]);
  gfx_release_target_slot(&levels[1]);
  // The caller owns the last level and has to release it.
  return levels[2];
}

void draw_tone() {
  ScreenEffectState& s = g_screen_effect;
  // Blurred once and then kept, because the captured frame does not change while the effect runs.
  // It is built again after a new capture or a loss has cleared it.
  if (!s.blurred) s.blurred = blur_captured_frame(s.captured);
  if (!s.blurred) return;
  RenderTargetHandle* temp = gfx_acquire_color_target(2, s.blurred->width, s.blurred->height, GPU_FMT_A8R8G8B8);
  if (!temp) return;

  float k1[8], k2[8];
  // Elapsed time as a share of the tone duration, held to 0..1: 0.175 seconds gives 0.5.
  const float t = std::fmin(std::fmax(s.control.elapsed / kScreenEffectDurations[0], 0.0f), 1.0f);
  gfx_eval_colour_keys(kToneTimeKeys, 5, t, &s.key_index[0], k1);
  gfx_eval_colour_keys(kToneFadeKeys, 5, s.control.fade, &s.key_index[1], k2);
  float prod[8];
  // At fade 0 the fade keys are all 1, so the time track acts alone; as the fade grows it scales
  // the same eight channels.
  for (int i = 0; i < 8; i++) prod[i] = k1[i] * k2[i];
  const float* p = s.params;

  // Pass 1: the blurred frame warped into the temporary target.
  const TargetViewport vp = {0, 0, temp->width, temp->height};
  if (gfx_push_targets(1, &temp, nullptr, vp, {-1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f})) {
    gfx_apply_targets();
    if (bind_effect_pair(kToneWarpFlags)) {
      bind_target(s.blurred, 0, GPU_TADDRESS_CLAMP);
      // The guards keep the divisions finite: p[1] equal to 1 gives 0, and 1 - p[2] is held to at
      // least 1/512. The defaults 4 and 0.9 give 1/3 and 10. A zero p[0] also switches the moving
      // phase off.
      const float c[8] = {p[1], p[0] != 0.0f ? g_screen_effect_anim.phase : 0.0f,
                          p[1] != 1.0f ? 1.0f / (p[1] - 1.0f) : 0.0f, 1.0f / std::fmax(1.0f - p[2], 1.0f / 512.0f),
                          0.5f, 0.5f, p[3], 0.0f};
      gpu_set_ps_constants(gfx_dev(), 16, c, 2);
      gfx_draw_fullscreen_uv(0.0f, 0.0f, 1.0f, 1.0f);
      gfx_unbind_texture(0);
    }
    gfx_pop_targets();
  }

  // Pass 2: the captured frame with the warp into the current target.
  if (bind_effect_pair(kToneFlags)) {
    // A working copy from p[4] onwards, so q[i] is p[i + 4]. The scaling below is redone on each
    // draw and must not build up in the stored parameters.
    alignas(16) float q[kScreenEffectParamCount - 4];
    std::memcpy(q, p + 4, sizeof q);
    q[4] *= prod[3];  // p[8]
    q[5] *= prod[4];  // p[9]
    ColourAdjustParams adjust, blended;
    // The colour adjustment block starts at p[12]; it is blended by the first key channel and
    // written back in place.
    std::memcpy(&adjust, q + 8, sizeof adjust);
    blended = adjust;
    colour_adjust_lerp_neutral(adjust, &blended, prod[0]);
    std::memcpy(q + 8, &blended, sizeof blended);
    for (int i = 44; i <= 46; i++) q[i] *= prod[1];  // p[48..50]
    q[69] *= prod[2];                                // p[73]
    q[70] *= prod[2];                                // p[74]
    const TargetViewport& cur = gfx_top_targets()->viewport;
    // An empty viewport counts as 1 so that the reciprocals below stay finite.
    const float w = cur.width ? float(cur.width) : 1.0f, h = cur.height ? float(cur.height) : 1.0f;
    Vec4 rows[11];
    gfx_pack_screen_effect_constants(q, {w, h, w, h}, {1.0f / w, 1.0f / h, 1.0f / w, 1.0f / h}, rows);
    gpu_set_ps_constants(gfx_dev(), 3, &rows[0].x, 11);
    bind_target(s.captured, 0, GPU_TADDRESS_CLAMP);
    bind_target(temp, 1, GPU_TADDRESS_MIRROR);
    bind_noise(2);
    gfx_draw_fullscreen_uv(0.0f, 0.0f, 1.0f, 1.0f);
    gfx_unbind_texture(0);
    gfx_unbind_texture(1);
  }
  gfx_release_target_slot(&temp);
  if (s.control.current_kind < 0) gfx_release_target_slot(&s.blurred);
}

void draw_ripple() {
  ScreenEffectState& s = g_screen_effect;
  if (!bind_effect_pair(kRippleFlags)) return;
  bind_target(s.captured, 0, GPU_TADDRESS_CLAMP);
  bind_noise(2);
  float r[2];
  // Drawn from the request's seed each time, so the offsets need no storage between frames.
  rand_fill_floats_seeded(s.control.seed ^ 0x10F73EEFu, r, 2);
  // The centre goes from 0..1 to -1..1, and reach is 1 plus its distance from the middle: 1 for a
  // centred ripple, about 2.41 for one in a corner.
  const float cx = 2.0f * s.control.centre[0] - 1.0f, cy = 2.0f * s.control.centre[1] - 1.0f;
  const float reach = 1.0f + std::sqrt(cx * cx + cy * cy);
  const float aspect = gfx_back_buffer_aspect().x;
  const float e = s.control.elapsed;
  // The second vector is scale and offset: it turns (u, v) into the offset from the centre, with u
  // stretched by the aspect ratio.
  gfx_set_ripple_effect_constants({e, e, e, e}, {aspect, 1.0f, -aspect * s.control.centre[0], -s.control.centre[1]},
                                  {r[0], r[1], 0.0f, 0.0f}, {reach, reach, reach, reach});
  gfx_draw_fullscreen_uv(0.0f, 0.0f, 1.0f, 1.0f);
  gfx_unbind_texture(0);
}

// Squashes a Gaussian draw into -1..1 and favours small values: 1 gives 0.04, 2.5 gives 0.25, and
// -5 or less gives -1.
float signed_square(float radius) {
  const float m = std::fmin(std::fmax(std::fabs(radius) * 0.2f, 0.0f), 1.0f);
  return (radius < 0.0f ? -1.0f : 1.0f) * m * m;
}

// From 2^23 upwards a float has no fractional bits, so the answer is 0; this also avoids
// subtracting infinity from itself. Negative input wraps upwards: -0.25 gives 0.75.
float frac_large(float x_value) { return std::fabs(x_value) >= 8388608.0f ? 0.0f : x_value - std::floor(x_value); }

}  // namespace

// Moves the phase on by p[0] per call, not per second; the default 0.005 takes about 200 calls for
// a full cycle.
void gfx_advance_screen_effect_anim() {
  g_screen_effect_anim.rate = g_screen_effect.params[0];
  g_screen_effect_anim.phase = math_frac(g_screen_effect_anim.phase + g_screen_effect_anim.rate);
}

void gfx_lerp_colour_keys(const ColourKey& first, const ColourKey& second, float amount, float out[8]) {
  const float span = second.time - first.time;
  // Keys closer than 1/1024, or the same key passed twice, give the first key instead of a
  // division by almost zero. The factor is not clamped, so an amount outside the two times
  // extrapolates.
  const float f = span < 1.0f / 1024.0f ? 0.0f : (amount - first.time) / span;
  out[0] = first.r + (second.r - first.r) * f;
  out[1] = first.g + (second.g - first.g) * f;
  out[2] = first.b + (second.b - first.b) * f;
  out[3] = first.a + (second.a - first.a) * f;
  out[4] = out[5] = out[6] = out[7] = first.scalar + (second.scalar - first.scalar) * f;
}

// Finds the segment holding the value by walking from the cached index, which costs little when
// the value moves slowly. In kToneTimeKeys, 0.6 with a cached 0 walks to 2, between 0.5 and 0.75.
float gfx_find_colour_key(const ColourKey* keys, const ColourKey* end, float value, uint8_t* cached) {
  const ptrdiff_t count = end - keys;
  if (count < 2) {
    *cached = 0;
    return value;
  }
  ptrdiff_t i = *cached;
  // The cached index may be too large for this table; count - 2 is the last one that still has a
  // key after it.
  if (i > count - 2) i = count - 2;
  if (value < keys[i].time) {
    while (i > 0 && value < keys[i].time) i--;
  } else {
    while (i < count - 2 && value >= keys[i + 1].time) i++;
  }
  *cached = uint8_t(i);
  // Only the upper end is held. A value before the first key comes back as it is, and the
  // interpolation then extrapolates below that key.
  return value > keys[count - 1].time ? keys[count - 1].time : value;
}

void gfx_eval_colour_keys(const ColourKey* keys, uint32_t count, float amount, uint8_t* cached, float out[8]) {
  if (count == 0) {
    for (int i = 0; i < 8; i++) out[i] = 0.0f;
    return;
  }
  if (count == 1) {
    gfx_lerp_colour_keys(keys[0], keys[0], amount, out);
    return;
  }
  // This must run first: it updates *cached, which picks the two keys on the next line.
  const float u = gfx_find_colour_key(keys, keys + count, amount, cached);
  gfx_lerp_colour_keys(keys[*cached], keys[*cached + 1], u, out);
}

// Restarts time and fade but leaves the centre alone. The kind is stored unchecked, since its
// readers pass it through valid_kind. With no effect running it takes hold at the next capture,
// otherwise at the next update.
void gfx_request_screen_effect(int8_t kind, uint32_t seed) {
  ScreenEffectControl& c = g_screen_effect.control;
  c.seed = seed;
  c.elapsed = 0.0f;
  c.fade = 0.0f;
  c.requested_kind = kind;
}

// The targets are not released here; the next update sees the mismatch with the running kind, ends
// the effect and releases them.
void gfx_withdraw_screen_effect_request() { g_screen_effect.control.requested_kind = -1; }

void gfx_set_screen_effect_elapsed(float seconds) { g_screen_effect.control.elapsed = seconds; }

void gfx_seed_post_params(uint32_t seed) {
  float* p = g_screen_effect.params;
  // The defaults go in first, so seed 0 gives exactly them and slots not written below keep
  // theirs.
  std::memcpy(p, kScreenEffectDefaults, sizeof kScreenEffectDefaults);
  if (seed == 0) return;
  RandState state;
  rand_seed_taus88(seed, &state);
  float r[61];
  rand_fill_gaussian(r, &state, 61);
  // Covers the 57 draws used below, so each offset stays within its factor on either side of its
  // base.
  for (int k = 0; k <= 56; k++) r[k] = signed_square(r[k]);
  // Each draw belongs to a fixed slot, so renumbering them would change the look of a given seed.
  // This slot ranges from about 0.0033 to 0.0067.
  p[0] = r[0] * 0.0016667f + 0.005f;
  p[1] = std::fabs(r[1]) * 9.0f + 4.0f;
  // Ranges from 0.2 to 0.9, which keeps 1 - p[2] well away from zero in the warp constants.
  p[2] = 0.9f - std::fabs(r[2]) * 0.7f;
  p[3] = -2.0f - r[3];
  p[4] = r[4] + 1.0f;
  p[5] = 5.0f - 2.0f * r[5];
  p[8] = -0.005f - 0.003f * r[6];
  p[9] = -0.05f - 0.02f * r[7];
  // r8..r16 would move the colour matrix; their weight is 0, so it stays the identity.
  p[12] = math_wrap_angle(r[17] * 1.7453293f);
  p[13] = 0.4f * r[18] + 0.2f;
  p[16] = 0.3f * r[19] + 1.05f;
  p[17] = 0.3f * r[20] + 0.91f;
  p[18] = 0.3f * r[21] + 0.49f;
  p[19] = 0.1f * r[22] + 0.3f;
  p[20] = 0.1f * r[23];
  p[21] = 0.1f * r[24];
  p[36] = -0.5f - 0.5f * r[25];
  p[37] = (r[26] + 1.0f) * 0.5f;
  for (int i = 0; i < 3; i++) p[38 + i] = 0.2667f * r[27 + i] + 0.3333f;
  // p[56..67] is a matrix of three rows by four columns, filled column by column; its fourth
  // column keeps the default 0.
  p[56] = 0.3f * r[30] + 1.0f;
  p[60] = 0.3f * r[31] + 0.25f;
  p[64] = 0.3f * r[32] + 0.875f;
  p[57] = 0.3f * r[33];
  p[61] = 0.3f * r[34] + 1.0f;
  p[65] = 0.3f * r[35] + 0.5f;
  p[58] = 0.3f * r[36];
  p[62] = 0.3f * r[37];
  p[66] = 0.3f * r[38] + 1.0f;
  p[44] = math_wrap_angle(r[39] * kMathPi);
  p[45] = 4.5f * r[40] + 0.5f;
  p[48] = 0.7f * r[41] + 0.4f;
  p[49] = 0.8f * r[42] + 1.0f;
  p[50] = 1.1f * r[43] + 1.0f;
  for (int i = 0; i < 3; i++) p[51 + i] = 0.3f * r[44 + i];
  for (int i = 0; i < 3; i++) p[68 + i] = 0.5f * r[47 + i] + 2.0f;
  p[71] = 0.05f * r[50] + 0.15f;
  p[72] = 0.05f * r[51] + 0.15f;
  // Ranges from -220 to -80, and the next slot from -70 to -30.
  p[73] = -150.0f - 70.0f * r[52];
  p[74] = -50.0f - 20.0f * r[53];
  for (int i = 0; i < 3; i++) p[75 + i] = 0.1667f * r[54 + i] + 0.3333f;
}

void gfx_reset_screen_effect() {
  gfx_release_screen_effect_targets();
  ScreenEffectControl& c = g_screen_effect.control;
  c = {-1, -1, 0.0f, 0.0f, {0.5f, 0.5f}, 0};
  g_screen_effect.key_index[0] = g_screen_effect.key_index[1] = 0;
  g_screen_effect_anim.phase = 0.0f;
  gfx_seed_post_params(0);
  // Read only after the defaults are in place, so the rate matches them.
  g_screen_effect_anim.rate = g_screen_effect.params[0];
}

// Returns the kind to draw, or -1. It can end or switch a running effect but never starts one from
// -1, because that takes a fresh capture.
int gfx_update_screen_effect() {
  ScreenEffectState& s = g_screen_effect;
  ScreenEffectControl& c = s.control;
  c.current_kind = valid_kind(c.current_kind);
  const int8_t requested = valid_kind(c.requested_kind);
  if (c.current_kind >= 0) {
    // A lost blur can be made again from the capture, so the effect goes on. A lost capture cannot
    // be recovered, so the effect ends until the next capture call.
    if (s.blurred && lost(s.blurred)) gfx_release_target_slot(&s.blurred);
    if (lost(s.captured)) {
      gfx_release_target_slot(&s.captured);
      c.current_kind = -1;
    }
  }
  if (requested != c.current_kind) {
    // Both kinds work from the same captured frame, so a switch keeps it; only the tone effect's
    // blur is dropped.
    if (c.current_kind == 0) {
      gfx_release_target_slot(&s.blurred);
      c.current_kind = requested;
    } else if (c.current_kind == 1) {
      c.current_kind = requested;
    }
    if (requested == -1) {
      gfx_release_target_slot(&s.captured);
      gfx_release_target_slot(&s.blurred);
    }
  }
  return c.current_kind;
}

bool gfx_update_screen_effect_state() { return gfx_update_screen_effect() >= 0; }

bool gfx_screen_effect_requested() { return valid_kind(g_screen_effect.control.requested_kind) >= 0; }

float gfx_screen_effect_progress() {
  const ScreenEffectControl& c = g_screen_effect.control;
  const int8_t k = valid_kind(c.current_kind);
  if (k < 0) return 0.0f;
  // Time share multiplied by what the fade leaves: the ripple at 0.5 seconds and fade 0.5 gives
  // 0.25 * 0.5 = 0.125. Past the full duration only the fade counts.
  const float x = c.elapsed / kScreenEffectDurations[k];
  if (x > 1.0f) return 1.0f - c.fade;
  if (!(x > 0.0f)) return 0.0f;
  return x * (1.0f - c.fade);
}

void gfx_draw_screen_effect() {
  ScreenEffectState& s = g_screen_effect;
  if (lost(s.captured)) return;  // nothing was captured: nothing to draw
  if (s.control.current_kind == 0) draw_tone();
  else if (s.control.current_kind == 1) draw_ripple();
}

void gfx_capture_screen_effect(RenderTargetHandle* scene) {
  ScreenEffectState& s = g_screen_effect;
  const int8_t requested = valid_kind(s.control.requested_kind);
  if (requested < 0 || !gfx_dev()) return;
  // A new capture replaces the old one, and the blur made from the old frame goes with it.
  gfx_release_target_slot(&s.captured);
  gfx_release_target_slot(&s.blurred);
  const TargetBinding* top = gfx_top_targets();
  // Without a scene target the first colour target on top of the stack is copied.
  RenderTargetHandle* source = scene ? scene : top->color[0];
  const TargetViewport vp = top->viewport;
  bool ok = false;
  if (!lost(source) && vp.width && vp.height) {
    s.captured = gfx_acquire_color_target(2, vp.width, vp.height, source->format);
    if (s.captured && !lost(s.captured)) {
      gfx_apply_targets_if_dirty();
      // The copy has the viewport's size, so the stretch is one to one and point sampling loses
      // nothing.
      const GpuRect rect = {int32_t(vp.x), int32_t(vp.y), int32_t(vp.x + vp.width), int32_t(vp.y + vp.height)};
      ok = !gpu_failed(gpu_stretch_rect(gfx_dev(), source->entry->surface, &rect, s.captured->entry->surface, nullptr,
                                        GPU_STRETCH_POINT));
    }
  }
  if (!ok) {
    // No effect this frame; the request stays and the capture is tried again.
    gfx_release_target_slot(&s.captured);
    s.control.current_kind = -1;
    return;
  }
  s.control.current_kind = requested;
  // The key search starts from the first segment again, as the new effect's time does.
  s.key_index[0] = s.key_index[1] = 0;
  gfx_draw_screen_effect();
}

void gfx_release_screen_effect_targets() {
  gfx_release_target_slot(&g_screen_effect.captured);
  gfx_release_target_slot(&g_screen_effect.blurred);
}

// ---- Constant packers ---------------------------------------------------------

void gfx_pack_screen_effect_constants(const float* pack, const Vec4& vec, const Vec4& value, Vec4 out[11]) {
  // The array starts at p[4], so pack[8] and pack[40] are the adjustment blocks at p[12] and
  // p[44]. Their matrices fill rows 0 to 2 and 3 to 5, the second scaled per row by pack[64..66].
  ColourAdjustParams first, second;
  std::memcpy(&first, pack + 8, sizeof first);
  std::memcpy(&second, pack + 40, sizeof second);
  Mat34 m1, m2;
  mat34_colour_adjust_premul(first, &m1);
  mat34_colour_adjust_premul(second, &m2);
  for (int k = 0; k < 3; k++) {
    out[k] = m1.r[k];
    const float f = pack[64 + k];
    out[3 + k] = {m2.r[k].x * f, m2.r[k].y * f, m2.r[k].z * f, m2.r[k].w * f};
  }
  // Only the fractional part of the scaled offsets is kept: 0.02 over a width of 1280 is 25.6,
  // stored as about 0.6.
  out[6] = {pack[0], pack[1], frac_large(pack[2] * vec.x), frac_large(pack[3] * vec.y)};
  // Rows 7 holds a ramp from 0 at pack[32] to 1 at pack[33]; the defaults -0.5 and 0.5 give scale
  // 1 and offset 0.5.
  const float span = pack[33] - pack[32];
  // Equal ends give no ramp: the row stays zero rather than dividing by zero.
  out[7] = span != 0.0f ? Vec4{pack[4], pack[5], 1.0f / span, -pack[32] / span} : Vec4{pack[4], pack[5], 0.0f, 0.0f};
  out[8] = {pack[34], pack[35], pack[36], pack[37]};
  out[9] = {pack[67] * value.x, pack[68] * value.y, pack[69] * pack[67] * value.x, pack[70] * pack[68] * value.y};
  out[10] = {pack[71] * pack[64], pack[72] * pack[65], pack[73] * pack[66], pack[74] * pack[67]};
}

void gfx_set_ripple_effect_constants(const Vec4& first, const Vec4& second, const Vec4& effect, const Vec4& point, Vec4* out) {
  auto clamp01 = [](float x_value) { return std::fmin(std::fmax(x_value, 0.0f), 1.0f); };
  const float a[4] = {first.x, first.y, first.z, first.w};
  float S[4], V[4], F[4], L[4];
  for (int i = 0; i < 4; i++) {
    // Four timelines, one per lane. S rises to 1 at 1.2 seconds, V falls from 1 to 0.005, F stays
    // 1 until V drops below 0.25 and then runs to 0, and L climbs to 2 and cuts to 0 after 1.6. At
    // 0.6 seconds S is 0.5, V about 0.876, F 1 and L 1.
    S[i] = clamp01(a[i] / 1.2f);
    V[i] = 1.0f - 0.995f * S[i] * S[i] * S[i];
    F[i] = clamp01((V[i] - 0.005f) / 0.245f);
    L[i] = a[i] > 1.6f ? 0.0f : 2.0f * S[i];
  }
  const float gx = 0.25f * first.x + effect.x + 0.5f, gy = 0.5f * first.y + effect.y;
  const float px = 2.0f * point.x * S[0];
  ColourAdjustParams adjust = {};
  adjust.hue = 0.0f;
  adjust.saturation = 0.5f;
  adjust.contrast = 1.3f;
  adjust.post_contrast = 1.0f;
  adjust.scale[0] = adjust.scale[1] = adjust.scale[2] = 4.0f;
  adjust.matrix.r[0] = {1, 0, 0, 0};
  adjust.matrix.r[1] = {0, 1, 0, 0};
  adjust.matrix.r[2] = {0, 0, 1, 0};
  Mat34 m;
  mat34_colour_adjust_premul(adjust, &m);
  Vec4 rows[9];
  rows[0] = m.r[0];
  rows[1] = m.r[1];
  rows[2] = m.r[2];
  rows[3] = second;
  // The inverse of the row before it, so second.x and second.y must not be zero. Scale 1.6 with
  // offset -0.8 becomes 0.625 and 0.5.
  rows[4] = {1.0f / second.x, 1.0f / second.y, -second.z / second.x, -second.w / second.y};
  rows[5] = {0.5f, 0.1f, frac_large(gx), frac_large(gy)};
  rows[6] = {0.5f, 0.5f + 0.5f * S[1], (0.75f - 0.25f * S[2]) * px, px};
  // V never falls below 0.005, so the reciprocal stays finite and reaches -200 at most in size.
  rows[7] = {-20.0f * F[0], 11.0f * F[1], -1.0f / V[2], 1.0f};
  rows[8] = {L[0], L[1], L[2], L[3]};
  if (out)
    for (int i = 0; i < 9; i++) out[i] = rows[i];
  // These rows start at the same register as the tone effect's, so either effect has to upload its
  // own before drawing.
  if (gfx_dev()) gpu_set_ps_constants(gfx_dev(), 3, &rows[0].x, 9);
}

void gfx_set_screen_effect_constants(const ScreenEffectCircle& record, Vec4* out) {
  constexpr float kStep = 1.0f / 1024.0f;
  // Keeps the inner radius above zero and the outer beyond it, so span stays positive for the root
  // and the divisions.
  const float r0 = std::fmax(record.circle.z, kStep);
  const float r1 = std::fmax(record.circle.w, r0 + kStep);
  const float span = r1 * r1 - r0 * r0;
  const float k = 1.0f / std::sqrt(span);
  const float aspect = gfx_back_buffer_aspect().x;
  // Scales offsets from the centre so that c19.x minus their squared length is 1 at the inner
  // radius and 0 at the outer. Radii 0.3 and 0.5 give span 0.16, k 2.5 and c19.x 1.5625; at
  // distance 0.3 that leaves 1.5625 - 0.5625 = 1.
  const Vec4 c10 = {aspect * k, k, -aspect * k * record.circle.x, -k * record.circle.y};
  const Vec4 c19 = {r1 * r1 / span, 0.0f, 0.0f, 0.0f};
  if (out) {
    out[0] = c10;
    out[1] = c19;
  }
  if (!gfx_dev()) return;
  gfx_set_vs_constant(10, &c10.x);
  gpu_set_ps_constants(gfx_dev(), 19, &c19.x, 1);
  // Without an adjustment the three rows from register 22 keep their earlier contents.
  if (record.adjust) {
    Mat34 m;
    mat34_colour_adjust_premul(*record.adjust, &m);
    gpu_set_ps_constants(gfx_dev(), 22, &m.r[0].x, 3);
  }
}

void gfx_blend_colour_rows(Vec4 rows[6], float first, const Vec4& second, const Vec4& colour) {
  const float r = 1.0f - first;
  const Vec4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 6; i++) {
    // Rows 0 and 1 move towards second, 2 and 3 towards colour, 4 and 5 towards 1. A first of 1
    // leaves them alone and 0 replaces them; 0.2 with first 0.25 and target 1 gives 0.8.
    const Vec4& t = i < 2 ? second : i < 4 ? colour : one;
    rows[i] = {rows[i].x * first + r * t.x, rows[i].y * first + r * t.y, rows[i].z * first + r * t.z, rows[i].w * first + r * t.w};
  }
}

Vec4 gfx_pixel_offset_at_distance(uint32_t flag, const Mat34& view, const Vec4& point, float height) {
  const float dx = view.r[0].w - point.x, dy = view.r[1].w - point.y, dz = view.r[2].w - point.z;
  // The length grows with distance: 20 units away with height 2 gives 1. A height of zero or less
  // counts as 1.
  const float r = 0.1f * std::sqrt(dx * dx + dy * dy + dz * dz) / (height > 0.0f ? height : 1.0f);
  // The angle is 0 or pi, so the offset runs along the matrix's second column, or against it when
  // the lowest flag bit is set.
  const float t = (flag & 1) ? kMathPi : 0.0f;
  const float s = std::sin(t), c = std::cos(t);
  Vec4 out;
  out.x = r * (s * view.r[0].x + c * view.r[0].y);
  out.y = r * (s * view.r[1].x + c * view.r[1].y);
  out.z = r * (s * view.r[2].x + c * view.r[2].y);
  out.w = 0.0f;
  return out;
}
