/*
 * Shrinks the picture inside the back buffer by four margins and passes the resulting size to the
 * text engine through installed hooks. New margins are clamped and stored in g_gfx_safe_area, then
 * a refit turns them into an inner rectangle and reports it if it differs from the fit last
 * recorded. The same margins give the inner viewport for a target of another size and the strips
 * painted around it.
 */
#include "render/view/ui_viewport.h"

#include <cmath>

#include "data/save/record.h"
#include "render/device/lifecycle.h"
#include "render/device/render_targets.h"
#include "render/device/target_stack.h"

SafeArea g_gfx_safe_area;

namespace {

constexpr float kStartAspect = 1.7777778f;
constexpr uint32_t kImageTableCapacity = 256;

const GfxTextHooks* g_text_hooks = nullptr;

// Takes height before width, as the start hook does, but hands width first to set_screen_size.
// Both are floats, so a swapped pair would still compile.
void tell_screen_size(float height, float width, float aspect) {
  if (g_text_hooks && g_text_hooks->set_screen_size) g_text_hooks->set_screen_size(width, height, 0, 0, aspect);
}

uint32_t bb_width() { return g_gfx_back_buffer.width; }
uint32_t bb_height() { return g_gfx_back_buffer.height; }

// A zero size differs from a non-empty inner rectangle, so the next refit reports its size even if
// nothing else has changed.
void clear_fit() {
  SafeArea& s = g_gfx_safe_area;
  s.fit_width = s.fit_height = s.fit_offset_x = s.fit_offset_y = 0;
  s.fit_aspect = 0.0f;
}

}  // namespace

// Keeps the pointer and makes no copy, so the table has to stay alive while it is installed.
void gfx_set_text_hooks(const GfxTextHooks* hooks) { g_text_hooks = hooks; }

void gfx_init_ui_viewport() {
  if (g_text_hooks && g_text_hooks->start) g_text_hooks->start(720.0f, 1280.0f, kStartAspect, kImageTableCapacity);
  clear_fit();
}

void gfx_reset_ui_draw_lists(CallbackEntry*) {}

void gfx_refit_ui_viewport() {
  const uint32_t w = bb_width(), h = bb_height();
  if (!w || !h) return;
  const TargetViewport inner = gfx_safe_viewport(w, h);
  gfx_fit_ui_to(inner.width, inner.height, float(w) / float(h));
}

void gfx_set_viewport_margins(const uint8_t margins[4]) {
  const uint32_t w = bb_width(), h = bb_height();
  // At a width of 400 the limit is 199, so two full margins still leave 2 pixels of picture.
  // Margins are bytes, so the limit lowers them only below 512 pixels. While the back buffer size
  // is still 0 the limits are 0 and the margins are stored as 0.
  const uint32_t limits[4] = {w / 2 ? w / 2 - 1 : 0, h / 2 ? h / 2 - 1 : 0, w / 2 ? w / 2 - 1 : 0, h / 2 ? h / 2 - 1 : 0};
  for (int i = 0; i < 4; i++) g_gfx_safe_area.margins[i] = uint8_t(margins[i] >= limits[i] ? limits[i] : margins[i]);
  gfx_refit_ui_viewport();
}

void gfx_apply_saved_margins(const SaveRecord& live) {
  const GpuPresentParams& p = g_gfx_device.params;
  for (const SaveResolution& e : live.resolutions) {
    // The match uses the size in the device parameters, while the clamp that follows uses
    // g_gfx_back_buffer.
    if (e.width == p.back_buffer_width && e.height == p.back_buffer_height) {
      gfx_set_viewport_margins(e.margins);
      return;
    }
  }
}

TargetViewport gfx_safe_viewport(uint32_t width, uint32_t height) {
  const uint32_t W = bb_width(), H = bb_height();
  if (!W || !H) return TargetViewport{0, 0, uint16_t(width), uint16_t(height)};
  const uint8_t* m = g_gfx_safe_area.margins;
  // With a back buffer 1280 wide, a target 640 wide and side margins of 5, x = (3200 + 1279) /
  // 1280 = 3, right = 640 x 1275 / 1280 = 637 and the width is 634.
  const uint64_t x = (uint64_t(width) * m[0] + W - 1) / W;
  const uint64_t y = (uint64_t(height) * m[1] + H - 1) / H;
  const uint64_t right = uint64_t(width) * (W > m[2] ? W - m[2] : 0) / W;
  const uint64_t bottom = uint64_t(height) * (H > m[3] ? H - m[3] : 0) / H;
  return TargetViewport{uint16_t(x), uint16_t(y), uint16_t(right > x ? right - x : 0),
                        uint16_t(bottom > y ? bottom - y : 0)};
}

void gfx_fit_ui_to(uint32_t width, uint32_t height, float aspect) {
  SafeArea& s = g_gfx_safe_area;
  if (width == s.fit_width && height == s.fit_height && s.fit_offset_x == 0 && s.fit_offset_y == 0 &&
      std::fabs(aspect - s.fit_aspect) <= 1.0f / 65536.0f)
    return;
  tell_screen_size(float(height), float(width), aspect);
  // The fit is recorded even when no hook received it, so hooks installed later hear nothing until
  // the size or aspect changes or the fit is cleared.
  s.fit_width = uint16_t(width);
  s.fit_height = uint16_t(height);
  s.fit_offset_x = s.fit_offset_y = 0;
  s.fit_aspect = aspect;
}

void gfx_fill_margins(uint32_t colour) {
  const TargetBinding* top = gfx_top_targets();
  if (!top || top->color_count == 0 || !top->color[0]) return;
  const uint32_t c = top->color[0]->width, d = top->color[0]->height;
  const uint32_t W = bb_width(), H = bb_height();
  if (!W || !H || !g_gfx_safe_area.fill) return;
  const uint8_t* m = g_gfx_safe_area.margins;
  // Rounded down, so a strip never reaches into the rectangle of gfx_safe_viewport, whose edges
  // round inwards.
  const uint32_t L = c * m[0] / W, T = d * m[1] / H, R = c * m[2] / W, B = d * m[3] / H;
  if (L == 0 && T == 0 && R == 0 && B == 0) return;
  // The strips lie outside the inner viewport, so the viewport is first widened to the whole
  // target; nothing here narrows it again.
  gfx_set_viewport_terms(TargetViewport{0, 0, uint16_t(c), uint16_t(d)}, top->box_min, top->box_max);
  gfx_apply_targets();
  const float k = 1.0f / 255.0f;
  const Vec4 rgba = {float(colour & 0xff) * k, float(colour >> 8 & 0xff) * k, float(colour >> 16 & 0xff) * k,
                     float(colour >> 24) * k};
  if (!gfx_bind_flat_color(rgba)) return;
  const float fc = float(c), fd = float(d);
  if (L) gfx_draw_pixel_rect(0.0f, 0.0f, float(L), fd);
  if (R) gfx_draw_pixel_rect(fc - float(R), 0.0f, float(R), fd);
  // The side strips take the full height and these two span the gap between them, so the corners
  // are drawn once. The test c > L + R keeps the unsigned width from wrapping.
  if (T && c > L + R) gfx_draw_pixel_rect(float(L), 0.0f, float(c - L - R), float(T));
  if (B && c > L + R) gfx_draw_pixel_rect(float(L), fd - float(B), float(c - L - R), float(B));
}

void gfx_grid_size_for_rows(uint32_t* out_columns, uint32_t* out_rows, float rows) {
  // Keeps float error from adding a cell: 9 rows give about 16.000000, which must stay 16 columns,
  // while 10 rows give 17.78 and so 18.
  const float eps = 1.0f / 65536.0f;
  *out_columns = uint32_t(std::ceil(rows * 1.7777778f - eps));
  *out_rows = uint32_t(std::ceil(rows - eps));
}
