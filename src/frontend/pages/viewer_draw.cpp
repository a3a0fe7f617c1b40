// The picture viewer's drawing: the transitions' transforms, each picture's
// fit and registers, and the draw items of the pictures and of the shader
// transition. What the registers mean to the pixels is the viewer's pairs
// in content/shaders/proshade/viewer.glsl.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/random.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "frontend/pages/draw_routines.h"
#include "frontend/pages/viewer.h"
#include "render/device/state_shadow.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/textures/table.h"
#include "render/view/ui_viewport.h"
#include "ui/draw/items.h"

namespace {

constexpr float kViewerSlack = 1.0f / 65536.0f;
// The words' fields: vertex format 5 (x, y, u, v, colour), the ProShade pack.
constexpr uint32_t kViewerFormat = 5;
constexpr uint32_t kViewerPack = 1;
constexpr uint32_t kViewerPicturePair = 69;
constexpr uint32_t kViewerUpscaledPair = 70;
constexpr uint32_t kViewerShaderPair = 71;
constexpr uint32_t kViewerStateA = 0x1A400986;        // alpha blend; second texture 210 (paper)
constexpr uint32_t kViewerShaderStateA = 0x1A404016;  // one, zero, separate alpha; second texture 210
constexpr uint16_t kViewerLockedTexture = 1;
constexpr uint16_t kViewerUpscaleTexture = 211;
constexpr uint32_t kViewerPaperSeed = 0x35937C0B;
// Without a size (tests, before the first fit) the rect is 1280 x 720.
constexpr float kViewerDefaultWidth = 1280.0f, kViewerDefaultHeight = 720.0f;

uint32_t words_b(uint16_t texture, uint32_t pair) {
  return uint32_t(texture & 0x7FF) | kViewerFormat << 11 | pair << 18 | kViewerPack << 26;
}

float wrap_angle(float angle) {
  while (angle > kMathPi) angle -= kMathTwoPi;
  while (angle < -kMathPi) angle += kMathTwoPi;
  return angle;
}

// The fold register: the distance in pixels past the fold line of a point
// given in NDC, A x + B y + C; lane 3 the picture's extent along the fold
// while it folds.
void fold_line(float out[4], const FeViewerTransform& t, float width, float height) {
  const int32_t quadrant = ((int32_t(std::lround(t.fold_angle * 4.0f / kMathPi - 0.5f)) >> 1) % 4 + 4) % 4;
  static const float kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
  const float dx = kDx[quadrant], dy = kDy[quadrant];
  // Local pixels from the top left, y down: dot(d, p) runs from m to m + E.
  const float m = std::min(0.0f, dx * width) + std::min(0.0f, dy * height);
  const float extent = std::fabs(dx) * width + std::fabs(dy) * height;
  // Unfolded at amount 1; at 0 the line has passed the near edge by the
  // crease's own reach (u x the height), so nothing of the page is left.
  const float reach = t.fold_u * height;
  const float line = (extent + reach) * t.fold_amount - reach;
  out[0] = dx * width * 0.5f;
  out[1] = -dy * height * 0.5f;
  out[2] = dx * width * 0.5f + dy * height * 0.5f - m - line;
  out[3] = t.fold_amount < 1.0f ? extent : 0.0f;  // the crease shows only while folding
}

// What the shader picture's quad and blocks carry.
struct ViewerRectItem {
  FeTexturedParams params;
  RectUvCmd rect;
};
struct ViewerShaderItem {
  FeParams11 params;
  RectUvCmd rect;
};

int draw_viewer_picture_item(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* data) {
  auto* item = static_cast<ViewerRectItem*>(data);
  if (!item || !fe_draw_textured_params(&item->params)) return 0;
  return gfx_draw_cmd_rect_uv(pair, decl, lo, hi, &item->rect);
}

int draw_viewer_shader_item(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* data) {
  auto* item = static_cast<ViewerShaderItem*>(data);
  if (!item || !fe_draw_params11(&item->params)) return 0;
  return gfx_draw_cmd_rect_uv(pair, decl, lo, hi, &item->rect);
}

// The screen rect's size in pixels: the interface's fit.
void screen_size(float* width, float* height) {
  *width = g_gfx_safe_area.fit_width ? float(g_gfx_safe_area.fit_width) : kViewerDefaultWidth;
  *height = g_gfx_safe_area.fit_height ? float(g_gfx_safe_area.fit_height) : kViewerDefaultHeight;
}

bool texture_size(uint16_t texture, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  return tex_get_size(width, height, tex_get(texture)) && *width && *height;
}

RectUvCmd rect_command(const FeViewerPicture& p) {
  // NDC of the interface: x right, y up; the quad's 0..1 run down from the top.
  const float x0 = p.x0 * 2.0f - 1.0f, x1 = p.x1 * 2.0f - 1.0f;
  const float y0 = 1.0f - p.y0 * 2.0f, y1 = 1.0f - p.y1 * 2.0f;
  const uint32_t colour = uint32_t(p.alpha) << 24 | 0xFFFFFFu;
  return RectUvCmd{x0, y0, x1 - x0, y1 - y0, colour, p.s0, p.t0, p.s1, p.t1};
}

void draw_picture(uint8_t sort, uint16_t texture, bool picture_flag, const FeViewerTransform& transform,
                  const FeViewerContent& content) {
  float width, height;
  screen_size(&width, &height);
  uint32_t tw, th;
  if (!texture_size(texture, &tw, &th) || !g_gfx_layers) return;
  FeViewerPicture p;
  if (!fe_viewer_fit_picture(&p, transform, width, height, tw, th, content.content_flag)) return;
  auto* item = static_cast<ViewerRectItem*>(gfx_alloc_draw_record(sizeof(ViewerRectItem), 16));
  if (!item) return;
  std::memset(item, 0, sizeof *item);
  item->params.texture = tex_get(p.upscaled ? kViewerUpscaleTexture : kViewerLockedTexture);
  std::memcpy(item->params.rows, p.registers, sizeof p.registers);
  item->rect = rect_command(p);
  ui_push_draw_item(&g_gfx_layers[content.draw_layer], sort, kUiItemKind, fe_viewer_state_a(p.slides, picture_flag),
                    fe_viewer_state_b(texture, p.upscaled), draw_viewer_picture_item, item);
}

// The shader transition's picture: one full quad and the eleven registers
// of its burn, built from the transition's key block.
void draw_shader_picture(uint8_t sort, uint16_t texture, bool picture_flag, float alpha, float progress,
                         const float* keys, const FeViewerContent& content) {
  float width, height;
  screen_size(&width, &height);
  uint32_t tw, th;
  const uint8_t alpha_byte = uint8_t(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
  if (!alpha_byte || !keys || !texture_size(texture, &tw, &th) || !g_gfx_layers) return;
  FeViewerPicture p;
  if (!fe_viewer_fit_picture(&p, fe_viewer_transform(alpha, 0), width, height, tw, th, false)) return;
  auto* item = static_cast<ViewerShaderItem*>(gfx_alloc_draw_record(sizeof(ViewerShaderItem), 16));
  if (!item) return;
  std::memset(item, 0, sizeof *item);
  float (*r)[4] = item->params.rows;
  progress = std::clamp(progress, 0.0f, 1.0f);
  const Vec4 powers = vec4_pow(Vec4{progress, progress, progress, progress}, Vec4{1.0f, 2.0f, 3.0f, 0.5f});
  r[0][0] = powers.x, r[0][1] = powers.y, r[0][2] = powers.z, r[0][3] = powers.w;
  // The burn's threshold: a cubic through the block's four curve points at
  // progress 0, 1/3, 2/3 and 1, in Bernstein form.
  const float* c = keys + 22;
  const float q = progress, iq = 1.0f - q;
  r[1][0] = iq * iq * iq * c[0] + 3.0f * iq * iq * q * c[1] + 3.0f * iq * q * q * c[2] + q * q * q * c[3];
  r[1][1] = keys[20];  // edge width
  r[1][2] = keys[21];  // edge glow
  r[1][3] = float(alpha_byte) / 255.0f;
  for (int k = 0; k < 4; ++k)
    for (int ch = 0; ch < 4; ++ch) r[2 + k][ch] = keys[4 * k + ch] / 255.0f;
  // The grain's direction: the luminance weights as a plane, normalised,
  // and the noise scale.
  const float lx = keys[16], ly = keys[17], lz = keys[18];
  const float ln = std::sqrt(lx * lx + ly * ly + lz * lz);
  r[6][0] = ln > 0.0f ? lx / ln : 0.0f, r[6][1] = ln > 0.0f ? ly / ln : 0.0f, r[6][2] = ln > 0.0f ? lz / ln : 0.0f;
  r[6][3] = keys[19];
  r[7][0] = lx, r[7][1] = ly, r[7][2] = lz, r[7][3] = 0.0f;
  // Screen over texture sizes, and the texture's size with its reciprocals.
  r[8][0] = width / float(tw), r[8][1] = height / float(th), r[8][2] = width / height, r[8][3] = float(tw) / float(th);
  r[9][0] = float(tw), r[9][1] = float(th), r[9][2] = 1.0f / float(tw), r[9][3] = 1.0f / float(th);
  r[10][0] = p.s0, r[10][1] = p.t0, r[10][2] = p.s1, r[10][3] = p.t1;
  item->rect = rect_command(p);
  ui_push_draw_item(&g_gfx_layers[content.draw_layer], sort, kUiItemKind, fe_viewer_shader_state_a(picture_flag),
                    fe_viewer_shader_state_b(texture), draw_viewer_shader_item, item);
}

// The product of the fade transitions' progress, the product of the
// others', and the keys of the last other one.
void draw_transition(uint8_t sort, uint16_t texture, bool picture_flag, float alpha, uint32_t random,
                     const FeViewerContent& content, uint8_t in_kind, uint8_t in_flags, const float* in_keys,
                     float in_progress, uint8_t out_kind, uint8_t out_flags, const float* out_keys, float out_progress) {
  if (in_kind == kFeTransitionShader || out_kind == kFeTransitionShader) {
    float fade = 1.0f, other = 1.0f;
    const float* keys = nullptr;
    const uint8_t kinds[2] = {in_kind, out_kind};
    const float progress[2] = {in_progress, out_progress};
    const float* all_keys[2] = {in_keys, out_keys};
    for (int i = 0; i < 2; ++i) {
      if (kinds[i] == kFeTransitionNone) continue;
      if (kinds[i] == kFeTransitionFade) {
        fade *= progress[i];
      } else {
        other *= progress[i];
        keys = all_keys[i];
      }
    }
    draw_shader_picture(sort, texture, picture_flag, alpha * fade, other, keys, content);
    return;
  }
  FeViewerTransform t = fe_viewer_transform(alpha, random);
  fe_apply_viewer_transition(&t, in_kind, in_flags, in_keys, in_progress);
  fe_apply_viewer_transition(&t, out_kind, out_flags, out_keys, out_progress);
  draw_picture(sort, texture, picture_flag, t, content);
}

void draw_gallery(const FeViewer& v, const FeViewerContent& content) {
  uint8_t sort = content.first_sort_layer;
  for (uint32_t k = v.count; k-- > 0;) {
    const FeViewerTurn& t = v.queue[(v.head + k) % kFeViewerQueue];
    const bool stand_in = t.page >= v.available_pages || t.resident == kFeTurnStandIn;
    if (!stand_in && !t.resident) continue;
    const uint16_t texture = stand_in ? kViewerLockedTexture : kFeGalleryPages[t.page].texture;
    uint8_t in_kind = kFeTransitionNone, out_kind = kFeTransitionNone, in_flags = 0, out_flags = 0;
    const float *in_keys = nullptr, *out_keys = nullptr;
    float in_progress = 1.0f, out_progress = 1.0f;
    if (t.in != kFeNoTransition) {
      const FeViewerTransition& tr = fe_viewer_transitions[t.in];
      in_kind = tr.kind, in_keys = tr.keys;
      in_flags = (t.flags & kFeTurnBackwards) ? 255 : tr.flags;
      in_progress = tr.duration > 0.0f ? t.in_time / tr.duration : 1.0f;
    }
    if (t.out != kFeNoTransition) {
      const FeViewerTransition& tr = fe_viewer_transitions[t.out];
      out_kind = tr.kind, out_keys = tr.keys;
      out_flags = (t.flags & kFeTurnOutMirrored) ? 255 : tr.flags;
      out_progress = tr.duration > 0.0f ? 1.0f - t.out_time / tr.duration : 0.0f;
    }
    draw_transition(sort++, texture, false, 1.0f - 4.0f * v.close_timer, t.random, content, in_kind, in_flags, in_keys,
                    in_progress, out_kind, out_flags, out_keys, out_progress);
  }
}

float slide_start(const FeSlideList& l, const FeSlideEntry& e) { return l.start_scale / l.unit * e.start; }
float slide_span(const FeSlideList& l, const FeSlideEntry& e) { return l.duration_scale / l.unit * e.duration; }

void draw_slideshow(const FeViewer& v, const FeViewerContent& content) {
  const FeSlideList& l = *v.slides;
  // One word a picture, in build order, from a taus88 state seeded by the
  // show's word.
  const uint32_t r = v.random;
  RandState taus{r * 1664525u + 1285438434u, r * 389569705u + 1634122615u, r * uint32_t(-1354167659) - 82961939u};
  uint32_t words[kMaxSlideTriples];
  for (uint32_t t = 0; t < v.triple_count; ++t) words[t] = rand_next(&taus);
  uint8_t sort = content.first_sort_layer;
  for (uint32_t t = 0; t < v.triple_count; ++t) {
    const FeSlideTriple& triple = v.triples[t];
    if (!triple.shown || !v.available[t]) continue;
    const FeSlideEntry& in = l.entries[triple.first];
    const FeSlideEntry& out = l.entries[triple.second];
    const float in_start = slide_start(l, in), out_start = slide_start(l, out);
    const float end = std::max(in_start + slide_span(l, in), out_start + slide_span(l, out));
    if (v.clock < in_start + kViewerSlack || v.clock > end - kViewerSlack) continue;
    const float in_span = slide_span(l, in), out_span = slide_span(l, out);
    const float in_progress = in_span > 0.0f ? (v.clock - in_start) / in_span : 1.0f;
    const float out_progress = out_span > 0.0f ? 1.0f - (v.clock - out_start) / out_span : 0.0f;
    const bool in_runs = in_progress < 1.0f;
    const bool out_runs = out_progress > 0.0f && out_progress < 1.0f;
    const uint16_t texture = content.pages[in.page].texture;
    draw_transition(sort++, texture, (in.flags & kSlidePicture) != 0, 1.0f, words[t], content,
                    in_runs ? in.transition : uint8_t(kFeTransitionNone), 0, in.keys, in_progress,
                    out_runs ? out.transition : uint8_t(kFeTransitionNone), 0, out.keys, out_progress);
  }
}

}  // namespace

FeViewerTransform fe_viewer_transform(float alpha, uint32_t random) {
  return FeViewerTransform{alpha, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, random};
}

void fe_apply_viewer_transition(FeViewerTransform* t, uint8_t kind, uint8_t flags, const float* keys, float progress) {
  switch (kind) {
    case kFeTransitionFade:
      t->alpha *= progress;
      break;
    case kFeTransitionSlide:
      if (!keys) break;
      t->slide_offset = (keys[0] + 1.0f) - (2.0f * keys[0] + 1.0f) * progress;
      t->slide_a = keys[0], t->slide_b = keys[1], t->slide_c = keys[2];
      break;
    case kFeTransitionScale:
      if (keys && keys[0] != 0.0f)
        t->scale_x *= progress;
      else
        t->scale_y *= progress;
      break;
    case kFeTransitionFold:
      if (!keys) break;
      t->fold_angle = wrap_angle(t->fold_angle + ((flags & kFeTransitionMirrored) ? kMathPi - keys[0] : keys[0]));
      t->fold_amount *= progress;
      t->fold_u = keys[1], t->fold_v = keys[2];
      break;
    default:
      break;
  }
}

bool fe_viewer_fit_picture(FeViewerPicture* out, const FeViewerTransform& t, float width, float height,
                           uint32_t texture_width, uint32_t texture_height, bool content_flag) {
  const long alpha = std::lround(std::clamp(t.alpha, 0.0f, 1.0f) * 255.0f);
  // A damaged or absent texture has no size: nothing to fit.
  if (alpha == 0 || !(width >= 0.5f) || !(height >= 0.5f) || !texture_width || !texture_height) return false;
  FeViewerPicture& p = *out;
  p = FeViewerPicture{};
  p.alpha = uint8_t(alpha);
  const float f = width / height, g = float(texture_width) / float(texture_height);
  float s_half = 0.5f, t_half = 0.5f;
  if (f - kViewerSlack > g)
    s_half = 0.5f * f / g;
  else if (f + kViewerSlack < g)
    t_half = 0.5f * g / f;
  // The scale narrows the quad and its ranges alike: a window on the picture.
  s_half *= t.scale_x, t_half *= t.scale_y;
  p.s0 = 0.5f - s_half, p.s1 = 0.5f + s_half, p.t0 = 0.5f - t_half, p.t1 = 0.5f + t_half;
  p.x0 = 0.5f - 0.5f * t.scale_x, p.x1 = 0.5f + 0.5f * t.scale_x;
  p.y0 = 0.5f - 0.5f * t.scale_y, p.y1 = 0.5f + 0.5f * t.scale_y;
  // The picture's whole size on the screen, its aspect kept.
  const bool wider_screen = f - kViewerSlack > g;
  const float full_w = wider_screen ? height * g : width, full_h = wider_screen ? height : width / g;
  p.upscaled = content_flag && (wider_screen ? float(texture_height) < height : float(texture_width) < width);
  fold_line(p.registers[0], t, width, height);
  gfx_smoothstep_coeffs(p.registers[1], 0.0f, 1.0f / std::max(t.fold_v * height, 1.0f), 0.0f, 1.0f);
  p.slides = t.slide_offset + t.slide_a > kViewerSlack;
  if (p.slides) {
    const float m = std::max(t.slide_a, kViewerSlack);
    p.registers[2][0] = 1.0f / m;
    p.registers[2][1] = -t.slide_offset / m - 0.5f;
    float noise[2];
    rand_fill_floats_seeded(t.random ^ kViewerPaperSeed, noise, 2);
    p.registers[3][0] = t.slide_b * full_w / float(texture_width);
    p.registers[3][1] = t.slide_c * full_h / float(texture_height);
    p.registers[3][2] = noise[0];
    p.registers[3][3] = noise[1];
  } else {
    p.registers[2][1] = 1.0f;
  }
  p.registers[4][0] = float(texture_width), p.registers[4][1] = float(texture_height);
  p.registers[4][2] = 1.0f / float(texture_width), p.registers[4][3] = 1.0f / float(texture_height);
  return true;
}

uint32_t fe_viewer_state_a(bool slides, bool picture_flag) {
  uint32_t a = kViewerStateA;
  if (!slides) a = (a & 0x3FFFFF) | 0x200000;  // second texture 1: no paper
  if (picture_flag) a = (a & 0xFFFFC18F) | 0x180;  // source alpha, one: additive
  return a;
}

uint32_t fe_viewer_state_b(uint16_t texture, bool upscaled) {
  return words_b(texture, upscaled ? kViewerUpscaledPair : kViewerPicturePair);
}

uint32_t fe_viewer_shader_state_a(bool picture_flag) {
  return picture_flag ? (kViewerShaderStateA & 0xFFFFC18F) | 0x180 : kViewerShaderStateA;
}

uint32_t fe_viewer_shader_state_b(uint16_t texture) { return words_b(texture, kViewerShaderPair); }

void fe_draw_viewer() {
  const FeViewer& v = g_viewer;
  if (!v.current) return;
  if (v.mode == kFeViewerSlideshow) {
    if (v.slides) draw_slideshow(v, *v.current);
  } else {
    draw_gallery(v, *v.current);
  }
}
