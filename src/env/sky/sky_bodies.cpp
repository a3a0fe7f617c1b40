/*
 * Moves seeded bodies across the sky, queues their discs and glows, and draws the lens flare. An
 * orbit is fixed once from its seed; the transform for a cycle then feeds the horizon test and the
 * quad commands. The draw callbacks run later, when the layer's commands are drawn, and work from
 * the record stored with each command. The disc's callback issues the occlusion queries kept in
 * the caller's SunOcclusion; the occlusion step reads them, and its share, ramped to a factor,
 * sets the flare's strength.
 */
#include "env/sky/sky_bodies.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/mat44.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "fx/particles/seeded_draws.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/draw/command_push.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

// Also used against a squared length: a cross product below it means two unit directions within
// about 0.001 radians of parallel or opposite, since its root is 2^-10.
constexpr float kSbBodyTiny = 1.0f / 1048576.0f;  // 2^-20
constexpr float kSbBehindViewer = 1.0f / 1024.0f;  // w below this: at or behind the eye
constexpr float kSbFlareMin = 1.0f / 65536.0f;
constexpr uint8_t kSbSunHoldFrames = 3;
// The flare's items: the core and the elements share one additive sprite
// pair; their positions are already in clip space.
constexpr uint32_t kSbFlareLow = 0x00024114u;
constexpr uint32_t kSbFlareHigh = 0x041C8000u;
constexpr uint16_t kSbFlareTexture = 240;
constexpr uint8_t kSbFlareOrder = 255;
// Glow squares take the sprite pair with the body's glow texture.
constexpr uint32_t kSbBodyGlowLow = 0x00024114u;
constexpr uint16_t kSbBodyGlowTexture = 555;

Vec4 bodies_column(const Mat34& m, int j) { return Vec4{(&m.r[0].x)[j], (&m.r[1].x)[j], (&m.r[2].x)[j], 0}; }
Vec4 bodies_translation(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1}; }
float bodies_length(const Vec4& v) { return std::sqrt(vec4_dot3(v, v)); }

// A unit vector within `cone` radians of `axis`, from two words.
Vec4 bodies_in_cone(const Vec4& axis, float cone, uint32_t w0, uint32_t w1) {
  const float u = float(w0) * 2.3283064e-10f, u2 = float(w1) * 2.3283064e-10f;
  // Even steps in the cosine spread the directions evenly over the cap, where even steps in the
  // angle would crowd them round the axis. u = 0 gives the axis, u = 1 the rim.
  const float cos_dev = 1.0f + (std::cos(cone) - 1.0f) * u;
  const float sin_dev = std::sqrt(std::max(0.0f, 1.0f - cos_dev * cos_dev));
  const float azimuth = 2.0f * kMathPi * u2 - kMathPi;
  Mat34 basis;
  mat34_basis_from_direction(axis, &basis);
  // The basis's second and third axes lie across the direction.
  const Vec4 a = bodies_column(basis, 1), b = bodies_column(basis, 2);
  const float ca = std::cos(azimuth) * sin_dev, sa = std::sin(azimuth) * sin_dev;
  Vec4 d{axis.x * cos_dev + a.x * ca + b.x * sa, axis.y * cos_dev + a.y * ca + b.y * sa,
         axis.z * cos_dev + a.z * ca + b.z * sa, 0};
  if (!vec3_normalize_checked(&d, d)) d = axis;
  return d;
}

// What a body's disc or glow command draws.
struct BodyQuadRecord {
  FxQuadCmd quad;
  // Null for a glow. Only the pointer is stored, so the SunOcclusion must still exist when the
  // command is drawn.
  SunOcclusion* occlusion;
};

int body_quad_draw(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user) {
  auto* r = static_cast<BodyQuadRecord*>(user);
  if (!r) return 0;
  uint32_t query = 0;
  if (r->occlusion) {
    uint32_t* h = r->occlusion->query.handles;
    // A handle pushed out of the third place is dropped with its result.
    if (h[2]) gfx_release_query(h[2]);
    // The handles move from the back so that none is overwritten before it is copied; place 0
    // holds the newest.
    h[2] = h[1];
    h[1] = h[0];
    h[0] = query = gfx_issue_query();
  }
  const int drawn = gfx_draw_cmd_fx_record(pair, decl, lo, hi, &r->quad);
  if (query) gfx_end_query(query);
  return drawn;
}

bool push_body_quad(DrawLayer* layer, uint8_t order, uint32_t low, uint32_t high, const Vec4& at, float half,
                    float pull, const EnvSkyBody& body, uint32_t colour, SunOcclusion* occlusion) {
  // The bounding sphere reaches the square's corners whatever its spin: a half size of 10 gives a
  // radius of 14.14.
  const Vec4 sphere{at.x, at.y, at.z, half * 1.4142135f};
  DrawCommand* c = gfx_push_draw_command_with_record(layer, order, sphere, low, high, body_quad_draw,
                                                     sizeof(BodyQuadRecord));
  if (!c) return false;
  auto* r = static_cast<BodyQuadRecord*>(c->user_data);
  r->quad = FxQuadCmd{at.x, at.y, at.z, body.spin_sin, body.spin_cos, half, colour, pull};
  r->occlusion = occlusion;
  return true;
}

// The flare's per-frame record.
struct FlareRecord {
  Vec4 sun;
  float factor;
  uint8_t flag;  // 2: the core; 0, 1: the elements of that layer flag
};

struct FlareVertex {
  float x, y, z;
  uint32_t uv;
  uint32_t colour;
};
static_assert(sizeof(FlareVertex) == 20, "the sprite pair's vertex");

// One polygon of the flare as 12 triangles from the dynamic buffer.
uint32_t flare_write_polygon(FlareVertex* out, const float fan[14][4], uint32_t argb) {
  const uint32_t colour = gfx_argb_to_vertex_colour(argb);
  uint32_t n = 0;
  auto put = [&](int i) {
    out[n++] = FlareVertex{fan[i][0], fan[i][1], 0.0f, vec2_to_snorm16(fan[i][2], fan[i][3]), colour};
  };
  // Each triangle joins the centre, point 0, to two neighbours on the rim. The last uses point 13,
  // which repeats point 1 and closes the ring at 36 vertices.
  for (int k = 1; k <= 12; ++k) {
    put(0);
    put(k);
    put(k + 1);
  }
  return n;
}

int flare_draw(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* r = static_cast<const FlareRecord*>(user);
  const ViewRecord* view = gfx_current_view();
  if (!r || !view || !gfx_dev() || !g_gfx_dynamic.vertices) return 0;
  FlareFrame f;
  if (!env_sun_flare_frame(*view, r->sun, &f)) return 0;
  float fan[14][4];
  FlareVertex verts[kSunFlareElements + 1][36];
  uint32_t count = 0;
  if (r->flag == 2) {
    // The core grows from its floor to full size with the factor: a floor of 0.5 and a factor of
    // 0.5 give 0.75 of the size, before facing shrinks it.
    const float radius = (kSunFlareCore.size_floor + (1.0f - kSunFlareCore.size_floor) * r->factor) * f.facing *
                         kSunFlareCore.size;
    if (!(radius > 0.0f)) return 0;
    env_flare_polygon(fan, f.centre[0], f.centre[1], radius * f.scale[0], radius * f.scale[1], 0.5f, 0.5f, 0.5f, 0.5f);
    count += flare_write_polygon(verts[0], fan, color32_scale(kSunFlareCore.colour, r->factor));
  } else {
    const SunFlareSet& s = kSunFlareSet;
    for (const SunFlareElement& e : s.elements) {
      if (e.layer_flag != r->flag) continue;
      // The minus sign mirrors elements of positive position through the screen centre: with the
      // sun at clip x 0.5, position 1 and offset scale 1 land at -0.5.
      const float cx = -f.centre[0] * e.position * s.offset_scale, cy = -f.centre[1] * e.position * s.offset_scale;
      const float radius = e.size * s.size_scale;
      const float hue = math_wrap_angle(e.hue);
      const uint32_t colour = fx_colour_from_hue(hue, e.saturation * r->factor, r->factor);
      const float column = float(e.atlas_cell % s.atlas_columns), row = float(e.atlas_cell / s.atlas_columns);
      // Half a cell in uv. With 4 columns, column 1 has its centre at 3 * 0.125 = 0.375 and covers
      // 0.25 to 0.5.
      const float ur = 0.5f / float(s.atlas_columns), vr = 0.5f / float(s.atlas_rows);
      env_flare_polygon(fan, cx, cy, radius * f.scale[0], radius * f.scale[1], (2.0f * column + 1.0f) * ur,
                        (2.0f * row + 1.0f) * vr, ur, vr);
      count += flare_write_polygon(&verts[0][0] + count, fan, colour);
    }
  }
  if (count == 0) return 0;
  const uint32_t bytes = count * sizeof(FlareVertex);
  const DynamicRange range = gfx_alloc_vertices(bytes);
  auto* p = static_cast<FlareVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  if (!p) return 0;
  std::memcpy(p, &verts[0][0], bytes);
  gfx_unlock_dynamic_vertices();
  // The vertices are in clip space already.
  const Mat44 identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  gpu_set_vs_constants(gfx_dev(), 0, &identity.r[0].x, 4);
  gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, range.offset, sizeof(FlareVertex));
  g_gfx_base_vertex = int32_t(range.offset / sizeof(FlareVertex));
  gpu_draw(gfx_dev(), GPU_PT_TRIANGLELIST, 0, count / 3);
  return 1;
}

bool push_flare(DrawLayer* layer, const Vec4& sun, float factor, uint8_t flag) {
  if (!layer) return false;
  // The huge radius keeps a cull around the sun's point from dropping elements that lie elsewhere
  // on the screen.
  DrawCommand* c = gfx_push_draw_command_with_record(layer, kSbFlareOrder, Vec4{sun.x, sun.y, sun.z, 1e30f}, kSbFlareLow,
                                                     kSbFlareHigh | kSbFlareTexture, flare_draw, sizeof(FlareRecord));
  if (!c) return false;
  *static_cast<FlareRecord*>(c->user_data) = FlareRecord{sun, factor, flag};
  return true;
}

}  // namespace

Vec4 env_direction_from_angles(float pitch, float yaw) {
  return Vec4{std::sin(yaw) * std::cos(pitch), std::cos(yaw) * std::cos(pitch), -std::sin(pitch), 0};
}

void env_sky_body_start(uint32_t seed, EnvSkyBody* body, const SkyBodyParams& p) {
  RandState random;
  rand_seed_taus88(seed, &random);
  // Each word has a fixed job: w[0] the spin, w[1] and w[2] the first direction, w[3] and w[4] the
  // second. Reordering them changes the sky a seed gives.
  uint32_t w[6];
  for (uint32_t& x : w) x = rand_next(&random);
  const float spin = p.spin_low + (p.spin_high - p.spin_low) * 2.3283064e-10f * float(w[0]);
  const Vec4 a = bodies_in_cone(env_direction_from_angles(p.direction_a[0], p.direction_a[1]), p.direction_a[2], w[1], w[2]);
  const Vec4 b = bodies_in_cone(env_direction_from_angles(p.direction_b[0], p.direction_b[1]), p.direction_b[2], w[3], w[4]);
  Vec4 axis = vec4_cross3(a, b);
  if (vec4_dot3(axis, axis) < kSbBodyTiny || !vec3_normalize_checked(&axis, axis)) axis = Vec4{0, 0, 1, 0};
  mat34_from_direction_up(a, axis, &body->orbit);
  const float d = std::clamp(vec4_dot3(a, b), -1.0f, 1.0f);
  // A divisor too close to 0 counts as 1. Directions 1.5708 apart with a divisor of 0.5 give an
  // arc of 3.1416, so that angle is covered at cycle 0.5.
  const float divisor = std::fabs(p.arc_divisor) > kSbBodyTiny ? p.arc_divisor : 1.0f;
  body->arc = std::acos(d) / divisor;
  body->spin_sin = std::sin(spin);
  body->spin_cos = std::cos(spin);
}

void env_body_transform(const SkyBodyParams& p, float cycle, const EnvSkyBody& body, Mat34* out, Vec4* direction,
                        const Mat34& sky) {
  const float angle = math_wrap_angle(cycle * body.arc);
  const float s = std::sin(angle), c = std::cos(angle);
  const Mat34 turn{{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}}};
  Mat34 local, placed;
  mat34_mul(body.orbit, turn, &local);
  mat34_postmul_rot(local, sky, &placed);
  // The push runs along the matrix's own third axis, so the direction can be read back from that
  // column.
  mat34_translate_along_axes(out, placed, Vec4{0, 0, p.distance, 0});
  Vec4 d = bodies_column(*out, 2);
  if (!vec3_normalize_checked(&d, d)) d = Vec4{0, 1, 0, 0};
  *direction = d;
}

Vec4 env_sky_body_horizon_plane(const Mat34& sky, float height, const Vec4& up) {
  Vec4 n = mat34_rotate_vector(sky, up);
  if (!vec3_normalize_checked(&n, n)) n = Vec4{0, 1, 0, 0};
  const Vec4 point = mat34_transform_point(sky, Vec4{up.x * height, up.y * height, up.z * height, 1});
  // The fourth term makes dot(n, p) + w the signed height of p: with an identity sky, up (0, 0, 1)
  // and height 5 the plane is (0, 0, 1, -5), and a body at z = 8 stands 3 above it.
  return Vec4{n.x, n.y, n.z, -vec4_dot3(n, point)};
}

uint32_t env_sky_body_draw(const Vec4& up, const SkyBodyDraw& where, const SkyBodyParams& p, const Mat34& sky,
                           const Mat34& body_matrix, const EnvSkyBody& body) {
  const ViewRecord* view = gfx_current_view();
  if (!view) return 0;
  const Vec4 at = bodies_translation(body_matrix);
  const Vec4 eye = bodies_translation(view->camera);
  // The size is a ratio to the distance from the eye, so the apparent size stays constant: 0.05 at
  // distance 1000 gives a half size of 50.
  const float r = bodies_length(vec4_minus(at, eye)) * p.size;
  const Vec4 h = env_sky_body_horizon_plane(sky, p.horizon_height, up);
  const float height = vec4_dot3(h, at) + h.w;
  uint32_t queued = 0;
  // A disc of half size 50 is dropped once its centre is 50 or more below the plane, and then no
  // new query is issued for it.
  if (where.disc_layer && height > -r &&
      push_body_quad(where.disc_layer, where.disc_order, where.low_word, where.high_word, at, r, 0.0f, body,
                     p.disc_colour, where.occlusion))
    ++queued;
  const float glow = p.glow_scale * r;
  // The texture sits in the low 11 bits, so the disc's is cleared before the glow's is put in.
  const uint32_t glow_high = (where.high_word & ~0x7FFu) | kSbBodyGlowTexture;
  if (where.glow_layer && height > -glow &&
      push_body_quad(where.glow_layer, where.glow_order, kSbBodyGlowLow, glow_high, at, glow, -p.glow_offset, body,
                     p.glow_colour, nullptr))
    ++queued;
  return queued;
}

// Zeroed handles are skipped, so a repeated reset releases nothing twice. `held` becomes the
// query's share; the record's own held and hold stay as they are.
void env_reset_occlusion(SunOcclusion* record, float held) {
  for (uint32_t& h : record->query.handles) {
    if (h) gfx_release_query(h);
    h = 0;
  }
  record->query.share = held;
  record->query.pending = 255;
}

float env_sun_occlusion_step(SunOcclusion* record, float expected, bool full_screen_effect) {
  if (full_screen_effect) {
    env_reset_occlusion(record, record->held);
    record->hold = kSbSunHoldFrames;
    return record->held;
  }
  // An effect frame sets hold to 3. The next two calls count it to 2 and 1 and return the held
  // share; the third reaches 0, then stores and returns the measured one.
  if (record->hold > 0) --record->hold;
  // Read during the hold as well. The scale turns passed pixels into a share, 0.005 each for 200
  // expected, and is 0 for a tiny area to avoid dividing by zero.
  const float share = gfx_query_visibility(&record->query, expected <= kSbFlareMin ? 0.0f : 1.0f / expected);
  if (record->hold == 0) record->held = share;
  return record->hold > 0 ? record->held : share;
}

float env_disc_pixel_area(const ViewRecord& view, const Vec4& point, float radius, float width, float height) {
  const Mat44& m = view.view_projection;
  const float w = m.r[3].x * point.x + m.r[3].y * point.y + m.r[3].z * point.z + m.r[3].w;
  if (!(w >= kSbBehindViewer)) return 0.0f;
  // The disc projects to an ellipse: in a 1000 x 1000 view with both scales 1 and radius / w =
  // 0.01, its half axes are 5 pixels and its area 78.5. Parts outside the screen still count.
  const float sx = std::fabs(view.projection.r[0].x), sy = std::fabs(view.projection.r[1].y);
  // The radius as a share of the half screen at distance w, in pixels.
  return 0.25f * kMathPi * (width * sx * radius / w) * (height * sy * radius / w);
}

float env_sun_flare_factor(float share) {
  if (share <= 0.2500153f) return 0.0f;
  if (share >= 0.6499847f) return 1.0f;
  // The cut-offs lie 2^-16 inside 0.25 and 0.65, so the ramp meets both ends almost without a
  // step. A share of 0.45 gives 0.5.
  return (share - 0.25f) * 2.5000002f;
}

uint32_t env_sun_flare_submit(const Vec4& sun, DrawLayer* core_layer, DrawLayer* element_layer, float factor) {
  if (!(factor >= kSbFlareMin)) return 0;
  uint32_t queued = 0;
  queued += push_flare(core_layer, sun, factor, 2);
  queued += push_flare(element_layer, sun, factor, 0);
  queued += push_flare(core_layer, sun, factor, 1);
  return queued;
}

bool env_sun_flare_frame(const ViewRecord& view, const Vec4& sun, FlareFrame* out) {
  const Mat44& m = view.view_projection;
  float clip[4];
  for (int i = 0; i < 4; ++i) clip[i] = m.r[i].x * sun.x + m.r[i].y * sun.y + m.r[i].z * sun.z + m.r[i].w;
  // The screen's edges are not tested, so a sun beyond them passes with a centre outside -1 to 1.
  if (!(clip[3] >= kSbBehindViewer)) return false;
  out->centre[0] = clip[0] / clip[3];
  out->centre[1] = clip[1] / clip[3];
  out->scale[0] = std::fabs(view.projection.r[0].x);
  out->scale[1] = std::fabs(view.projection.r[1].y);
  const Vec4 eye = bodies_translation(view.camera);
  Vec4 to_sun = vec4_minus(sun, eye);
  if (!vec3_normalize_checked(&to_sun, to_sun)) return false;
  const float c = vec4_dot3(bodies_column(view.camera, 2), to_sun);
  const float t = kSunFlareCore.facing_threshold;
  // Zero at the threshold, 1 with the sun dead ahead: a threshold of 0.9 and a cosine of 0.95 give
  // 0.5. The threshold must stay below 1.
  out->facing = std::clamp((c - t) / (1.0f - t), 0.0f, 1.0f);
  return true;
}

void env_flare_polygon(float out[14][4], float cx, float cy, float rx, float ry, float uc, float vc, float ur, float vr) {
  // The polygon's edges touch the circle of the radius.
  const float k = 1.0f / 0.9659258f;
  out[0][0] = cx;
  out[0][1] = cy;
  out[0][2] = uc;
  out[0][3] = vc;
  // Rim points stand at 15, 45, 75 degrees and so on; the thirteenth repeats the first. Starting
  // half a step in gives flat edges left, right, top and bottom, so uv stays within the centre
  // plus or minus the radius and does not reach into neighbouring atlas cells.
  for (int i = 0; i < 13; ++i) {
    const float a = 0.2617994f + 0.5235988f * float(i);
    const float c = std::cos(a) * k, s = std::sin(a) * k;
    out[i + 1][0] = cx + rx * c;
    out[i + 1][1] = cy + ry * s;
    out[i + 1][2] = uc + ur * c;
    out[i + 1][3] = vc + vr * s;
  }
}
