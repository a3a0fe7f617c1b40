/*
 * Adds a soft halo around one bright object to the bloom's bright-pass image. A record set earlier
 * in the frame waits in a static slot until the prepare call renders it into a pooled target and
 * blends that back into the same image. Rendering projects the centre, cuts a disc out of the
 * source, then widens it in zoom-blur steps, each reading the target of the step before. Pixel
 * rectangles travel with the targets, since a target covers only its own part of the image and the
 * returned transform depends on it.
 */
#include "render/post/glow.h"

#include <cmath>

#include "core/math/mat44.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/post/filter_chain.h"
#include "render/draw/layer_passes.h"
#include "render/device/render_targets.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/view/ui_viewport.h"
#include "render/view/records.h"

static GlowSource g_gfx_glow_source;
const GlowDescription kLevelGlowDescription = {3, 0.25f, 0.0f, 0.15f, 0.57f};

namespace {

constexpr uint32_t kGlowDiscFlags = 0x103000, kGlowTapFlags = 0x60, kGlowAddFlags = 0x400;
constexpr float kGlowBehind = 1.0f / 1024.0f, kGlowMinRadius = 1.0f / 65536.0f;

// floor(v) and ceil(v) as whole numbers: 2v - 0.5 rounded to nearest, then
// halved by an arithmetic shift; out-of-range values are held first.
int32_t glow_floor(float value) {
  // A whole v lands on a tie, and rounding to even settles it: 3 gives 5.5, then 6, then 3, while
  // 2.75 gives 5 and then 2. The limits of 2^30 keep the conversion to int32_t in range.
  const float t = std::fmin(std::fmax(2.0f * value - 0.5f, -1073741824.0f), 1073741824.0f);
  return int32_t(std::nearbyint(t == t ? t : 0.0f)) >> 1;
}
int32_t glow_ceil(float value) {
  // This is -floor(-v): 2.3 gives -5.1, then -5, shifted to -3, and so 3.
  const float t = std::fmin(std::fmax(-0.5f - 2.0f * value, -1073741824.0f), 1073741824.0f);
  return -(int32_t(std::nearbyint(t == t ? t : 0.0f)) >> 1);
}

struct PixelRect {
  int32_t x, y, w, h;
};

// The glow's view-projection: the view's projection placed into the safe
// area of the back buffer, times its view matrix; px, py the absolute
// values of the placed projection's first two diagonal entries.
bool glow_view_projection(int32_t view_index, Mat44* out, float* px, float* py) {
  const ViewRecord* view = nullptr;
  // An index other than 0, 1 or -1 leaves the view null and the call fails.
  if (view_index == 0 || view_index == 1) view = &gfx_get_frame_block()->views[view_index];
  else if (view_index == -1) view = gfx_current_view();
  if (!view) return false;
  const float W = g_gfx_back_buffer.width ? float(g_gfx_back_buffer.width) : 1.0f;
  const float H = g_gfx_back_buffer.height ? float(g_gfx_back_buffer.height) : 1.0f;
  const TargetViewport safe = gfx_safe_viewport(g_gfx_back_buffer.width, g_gfx_back_buffer.height);
  const float x0 = safe.x, y0 = safe.y, w0 = safe.width, h0 = safe.height;
  Mat34 place = {};
  // Maps the full -1..1 range onto the safe rectangle. With W = 1280, x0 = 128 and w0 = 1152 the
  // scale is 0.9 and the offset 0.1, so -1 goes to -0.8, which is pixel 128. The y offset has the
  // opposite sign because pixel rows count downwards.
  place.r[0] = {w0 / W, 0.0f, 0.0f, (w0 + 2.0f * x0) / W - 1.0f};
  place.r[1] = {0.0f, h0 / H, 0.0f, 1.0f - (h0 + 2.0f * y0) / H};
  place.r[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  Mat44 placed;
  mat34_mul_mat44(place, view->projection, &placed);
  *px = std::fabs(placed.r[0].x);
  *py = std::fabs(placed.r[1].y);
  mat44_mul_mat34(placed, view->view, out);
  return true;
}

// Keeps at most one pooled target and gives it back unless released.
struct GlowTarget {
  RenderTargetHandle* h = nullptr;
  ~GlowTarget() { gfx_release_target_slot(&h); }
  RenderTargetHandle* release() {
    RenderTargetHandle* t = h;
    h = nullptr;
    return t;
  }
};

// With push the target goes on top of the caller's targets and needs a matching gfx_pop_targets;
// without it the top entry is replaced, so the stack depth stays the same.
bool set_glow_target(RenderTargetHandle* target, bool push) {
  const TargetViewport vp = {0, 0, target->width, target->height};
  if (push) {
    if (!gfx_push_targets(1, &target, nullptr, vp, {-1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f})) return false;
  } else {
    gfx_set_targets(1, &target, nullptr, vp, {-1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
  }
  gfx_apply_targets();
  return true;
}

}  // namespace

void gfx_set_glow_source(const GlowDescription* description, int32_t view_index, const Vec4& centre,
                         float inner_radius, float outer_radius, float strength) {
  GlowSource& g = g_gfx_glow_source;
  // Only the pointer is kept, so the description must stay alive until the halo is drawn. A null
  // one leaves the source inactive.
  g.description = description;
  g.view_index = view_index;
  g.centre = centre;
  g.inner_radius = inner_radius;
  g.outer_radius = outer_radius;
  g.strength = strength;
  g.active = description != nullptr;
}

void gfx_clear_glow_source() { g_gfx_glow_source.active = 0; }
bool gfx_glow_source_exists() { return g_gfx_glow_source.active != 0; }

bool gfx_project_glow(const Mat44& matrix, const GlowSource& record, float out_centre[2], float* out_inner,
                      float* out_outer) {
  const Vec4 q = mat44_transform_point(matrix, record.centre);
  // Written as a negated test so that a NaN w is rejected too.
  if (!(q.w >= kGlowBehind)) return false;
  float r = 1.0f / q.w;
  // One Newton step, r * (2 - w * r), sharpens the reciprocal.
  r = 2.0f * r - q.w * r * r;
  out_centre[0] = q.x * r;
  out_centre[1] = q.y * r;
  const float inner = std::fmax(record.inner_radius * r, kGlowMinRadius);
  float outer = record.outer_radius * r;
  if (!(outer > inner + kGlowMinRadius)) outer = inner + kGlowMinRadius;
  *out_inner = inner;
  *out_outer = outer;
  return true;
}

bool gfx_glow_pixel_rect(const float centre[2], uint32_t width, int32_t* out_x, int32_t* out_y, int32_t* out_w,
                         int32_t* out_h, float rx, float ry, uint32_t height) {
  const float W = float(width), H = float(height);
  // Both edges are inclusive: centre 0 and rx 0.5 over 100 pixels give 25 to 75, 51 pixels wide.
  // That is why the clamp is to width - 1 and the size adds 1.
  int32_t left = glow_floor((centre[0] - rx + 1.0f) / 2.0f * W);
  int32_t right = glow_ceil((centre[0] + rx + 1.0f) / 2.0f * W);
  int32_t top = glow_floor((0.5f - (centre[1] + ry) / 2.0f) * H);
  int32_t bottom = glow_ceil((0.5f - (centre[1] - ry) / 2.0f) * H);
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > int32_t(width) - 1) right = int32_t(width) - 1;
  if (bottom > int32_t(height) - 1) bottom = int32_t(height) - 1;
  const int32_t w = right - left + 1, h = bottom - top + 1;
  // A disc wholly off the image ends here: centre 2 and rx 0.5 over 100 pixels give left 125 and
  // right 99.
  if (w <= 0 || h <= 0) return false;
  *out_x = left;
  *out_y = top;
  *out_w = w;
  *out_h = h;
  return true;
}

RenderTargetHandle* gfx_render_glow_source(Vec4* out_transform, const GlowSource& record, RenderTargetHandle* source) {
  const GlowDescription* d = record.description;
  if (!d || !source || !source->entry || !gfx_dev()) return nullptr;
  float s = record.strength;
  if (s >= 1.0f) s = 1.0f;
  if (!(s >= kGlowMinStrength)) return nullptr;
  Mat44 vp;
  float px = 0.0f, py = 0.0f;
  if (!glow_view_projection(record.view_index, &vp, &px, &py)) return nullptr;
  float centre[2], inner = 0.0f, outer = 0.0f;
  if (!gfx_project_glow(vp, record, centre, &inner, &outer)) return nullptr;
  const float K = std::fmax(outer, inner);
  const uint32_t sw = source->width, sh = source->height;
  const float cu = (centre[0] + 1.0f) / 2.0f, cv = 0.5f - centre[1] / 2.0f;
  const float cx = cu * float(sw), cy = cv * float(sh);
  const float rx = K * px, ry = K * py;
  // Both radii are divisors in the disc constants below.
  if (!(rx > 0.0f) || !(ry > 0.0f)) return nullptr;
  PixelRect r0;
  if (!gfx_glow_pixel_rect(centre, sw, &r0.x, &r0.y, &r0.w, &r0.h, rx, ry, sh)) return nullptr;

  // The disc, cut out of the source over its rectangle.
  GlowTarget current;
  // From here GlowTarget gives the target back on an early return.
  current.h = gfx_acquire_color_target(2, uint32_t(r0.w), uint32_t(r0.h), GPU_FMT_A8R8G8B8);
  if (!current.h || !set_glow_target(current.h, true)) return nullptr;
  PixelRect last = r0;
  if (gfx_bind_resample_pair(kGlowDiscFlags, 4)) {
    gfx_bind_target_clamped(source, 0);
    // Scale and offset that put the disc's edge at distance 1: with cu = 0.5 and rx = 0.25, u =
    // 0.625 becomes 8 * 0.625 - 4 = 1.
    float c[8] = {2.0f / rx, 2.0f / ry, -2.0f * cu / rx, -2.0f * cv / ry};
    gfx_smoothstep_coeffs(c + 4, d->linear_share, -1.0f, s, s);
    gpu_set_ps_constants(gfx_dev(), 14, c, 2);
    const float dest[4] = {0.0f, 0.0f, float(r0.w), float(r0.h)};
    const float src[4] = {float(r0.x), float(r0.y), float(r0.w), float(r0.h)};
    gfx_draw_textured_rect(dest, src, float(sw), float(sh));
    gfx_unbind_texture(0);
  }

  // Radial steps: each a four-tap zoom blur of the step before about the centre.
  float q = 1.0f, f = 1.0f - d->falloff, g = d->spread, F = 1.0f;
  uint32_t steps = 0;
  while (steps < d->step_count && gfx_bind_resample_pair(kGlowTapFlags, 4)) {
    // For spread 0.25 the growth is 1.49, then 2.96, then 8.84, as g quadruples after each step.
    F *= 1.0f + 4.0f * g * 0.49f;
    PixelRect rn;
    if (!gfx_glow_pixel_rect(centre, sw, &rn.x, &rn.y, &rn.w, &rn.h, K * F * px, K * F * py, sh)) break;
    RenderTargetHandle* next = gfx_acquire_color_target(2, uint32_t(rn.w), uint32_t(rn.h), GPU_FMT_A8R8G8B8);
    // Stopping early still leaves a usable halo, because current and last describe the last
    // finished step.
    if (!next) break;
    set_glow_target(next, false);
    Vec4 taps[4];
    float weights[4], sum = 0.0f;
    for (uint32_t j = 0; j < 4; j++) {
      // Zooms of the first step at spread 0.25 are 1, 1.25, 1.5 and 1.75; the next step uses 1, 2,
      // 3 and 4.
      const float z = 1.0f + float(j) * g;
      const float left = (cx + z * (float(last.x) - cx) - float(rn.x)) / float(rn.w);
      const float right = (cx + z * (float(last.x + last.w) - cx) - float(rn.x)) / float(rn.w);
      const float top = (cy + z * (float(last.y) - cy) - float(rn.y)) / float(rn.h);
      const float bottom = (cy + z * (float(last.y + last.h) - cy) - float(rn.y)) / float(rn.h);
      // The inverse mapping, from the new target's coordinates to the previous one's: left 0.25
      // and right 0.75 give scale 2 and offset -0.5.
      taps[j] = {1.0f / (right - left), 1.0f / (bottom - top), -left / (right - left), -top / (bottom - top)};
      if (j == 0) {
        weights[j] = q;
      } else {
        // With falloff 0.15 and no decay the first step weighs 1, 0.85, 0.7225 and 0.614; the
        // second starts at 1 again but goes on with 0.522.
        weights[j] = f * q;
        f *= 1.0f - d->falloff;
      }
      q = std::fmax(q - d->decay / 4.0f, 0.0f);
      sum += weights[j];
    }
    // Weights are scaled to sum to 1 so that a step does not change the overall brightness; if
    // decay has brought them all to zero, the taps share equally.
    for (float& w : weights) w = sum > 0.0f ? w / sum : 0.25f;
    gfx_bind_target_clamped(current.h, 0);
    gfx_set_filter_taps(4, taps, weights);
    gfx_draw_fullscreen_uv(0.0f, 0.0f, 1.0f, 1.0f);
    gfx_unbind_texture(0);
    // The old target may go back only after the draw has read it, and last must change together
    // with current because the next taps are placed from it.
    gfx_release_target_slot(&current.h);
    current.h = next;
    last = rn;
    steps++;
    // Later taps would weigh less than 1/256, so another step would add next to nothing.
    if (f * q < 1.0f / 256.0f) break;
    g *= 4.0f;
  }
  // One pop is enough, since the steps replaced the pushed entry. The transform then maps u to (u
  // * sw - x) / w.
  gfx_pop_targets();
  *out_transform = {float(sw) / float(last.w), float(sh) / float(last.h), -float(last.x) / float(last.w),
                    -float(last.y) / float(last.h)};
  return current.release();
}

void gfx_prepare_glow_source(RenderTargetHandle* target) {
  if (!g_gfx_glow_source.active || !target) return;
  Vec4 t;
  RenderTargetHandle* halo = gfx_render_glow_source(&t, g_gfx_glow_source, target);
  if (!halo) return;
  // The halo's rectangle in the target's pixels, from the transform.
  const float w = float(target->width) / t.x, h = float(target->height) / t.y;
  const float dest[4] = {-t.z * w, -t.w * h, w, h};
  const float src[4] = {0.0f, 0.0f, float(halo->width), float(halo->height)};
  if (gfx_push_whole_target(target)) {
    if (gfx_bind_resample_pair(kGlowAddFlags, 4)) {
      gfx_set_blend_plain(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_ONE);
      const float c[8] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
      gpu_set_ps_constants(gfx_dev(), 0, c, 2);
      gfx_bind_target_clamped(halo, 0);
      gfx_draw_textured_rect(dest, src, float(halo->width), float(halo->height));
      gfx_unbind_texture(0);
      // Sets the state context's blend again after the additive draw, unpacking its word into
      // fields of 6, 4, 6, 6, 4 and 6 bits from the low end.
      const uint32_t b = gfx_current_state_context()->blend;
      gfx_set_blend(b & 0x3f, b >> 6 & 0xf, b >> 10 & 0x3f, b >> 16 & 0x3f, b >> 22 & 0xf, b >> 26 & 0x3f);
    }
    gfx_pop_targets();
  }
  gfx_release_target_slot(&halo);
}
