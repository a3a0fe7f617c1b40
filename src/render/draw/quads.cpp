/*
 * Turns small command records into single quads: a draw function works out four corners in
 * perimeter order, and a shared path copies them as two triangles into the dynamic vertex buffer,
 * binds that range and draws it. World quads first fetch the current view, which also uploads its
 * view-projection, and build their corners from the camera's position and axes. Screen quads take
 * their corners from the record, and some upload their own transform and colour constants first.
 * The screen band works in two steps: its push stores only two heights and a colour, and its draw
 * function makes the vertices later.
 */
#include "render/draw/quads.h"

#include <cmath>
#include <cstring>

#include "core/math/vec4.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/command_push.h"
#include "render/draw/commands.h"
#include "render/device/vertex_format.h"
#include "render/draw/geometry_builders.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/device/state_shadow.h"
#include "render/shaders/pack.h"

// These sizes also serve as the stream stride and the copy size in the shared draw path, so
// padding or an added member would shift every vertex after the first against what the shaders
// read.
static_assert(sizeof(WorldQuadVertex) == 20 && sizeof(ScreenQuadVertex) == 20 && sizeof(ScreenUvVertex) == 16 &&
                  sizeof(ScreenDepthVertex) == 24 && sizeof(BandVertex) == 12,
              "the vertex layouts the quad shaders read");

namespace {

// Writes corners Q0, Q1, Q2, Q2, Q3, Q0 into the dynamic buffer; the range's
// offset, or false when there is no room.
template <typename V>
bool qd_write_quad(const V (&quad)[4], uint32_t* offset) {
  // There is no index buffer, so two triangles need six whole vertices: 6 * 20 = 120 bytes for a
  // WorldQuadVertex quad, 6 * 12 = 72 for a BandVertex quad.
  constexpr uint32_t kBytes = 6 * sizeof(V);
  if (!g_gfx_dynamic.vertices) return false;
  const DynamicRange range = gfx_alloc_vertices(kBytes);
  auto* p = static_cast<V*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, kBytes}));
  if (!p) return false;
  // Corners 0 and 2 are written twice because they end the shared diagonal. The four corners must
  // run around the perimeter; in zigzag order the triangles would overlap instead of filling the
  // quad.
  const int order[6] = {0, 1, 2, 2, 3, 0};
  for (int i = 0; i < 6; i++) std::memcpy(&p[i], &quad[order[i]], sizeof(V));
  gfx_unlock_dynamic_vertices();
  *offset = range.offset;
  return true;
}

template <typename V>
int qd_draw_quad(const V (&quad)[4]) {
  if (!gfx_dev()) return 0;
  uint32_t offset;
  if (!qd_write_quad(quad, &offset)) return 0;
  gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, offset, sizeof(V));
  // The same position counted in vertices: byte offset 240 with 20-byte vertices gives 12.
  g_gfx_base_vertex = int32_t(offset / sizeof(V));
  // The stream offset already points at the quad's first vertex, so the draw starts at vertex 0.
  gpu_draw(gfx_dev(), GPU_PT_TRIANGLELIST, 0, 2);
  return 1;
}

// The current view's camera position and right and up axes; its
// view-projection goes to vertex registers 0-3. False without a view.
struct CameraFrame {
  Vec4 eye, right, up;
};
bool qd_world_frame(CameraFrame* frame) {
  const ViewRecord* v = gfx_current_view();
  if (!v || !gfx_dev()) return false;
  // The camera matrix keeps its axes in columns: x down the three rows is right, y is up, and w is
  // the position.
  const Mat34& c = v->camera;
  frame->eye = Vec4{c.r[0].w, c.r[1].w, c.r[2].w, 0};
  frame->right = Vec4{c.r[0].x, c.r[1].x, c.r[2].x, 0};
  frame->up = Vec4{c.r[0].y, c.r[1].y, c.r[2].y, 0};
  // The upload happens before the caller builds its corners, so a beam that is then rejected as
  // end on has still changed registers 0-3.
  gpu_set_vs_constants(gfx_dev(), 0, &v->view_projection.r[0].x, 4);
  return true;
}

Vec4 qd_add(Vec4 first, Vec4 second) { return Vec4{first.x + second.x, first.y + second.y, first.z + second.z, 0}; }
Vec4 qd_sub(Vec4 first, Vec4 second) { return Vec4{first.x - second.x, first.y - second.y, first.z - second.z, 0}; }
Vec4 qd_scale(Vec4 vec, float factor) { return Vec4{vec.x * factor, vec.y * factor, vec.z * factor, 0}; }
Vec4 qd_cross(Vec4 first, Vec4 second) { return Vec4{first.y * second.z - first.z * second.y, first.z * second.x - first.x * second.z, first.x * second.y - first.y * second.x, 0}; }

// The position moved `pull` towards the eye; not moved when the eye is
// (almost) at the position.
Vec4 qd_pulled(Vec4 position, Vec4 eye, float pull) {
  const Vec4 d = qd_sub(eye, position);
  const float len2 = vec4_dot3(d, d);
  // The limit is on the squared length, so it stands for a distance of 2^-10, about 0.001; below
  // it the division by the length would blow up. Otherwise, with the eye 10 units away and a pull
  // of 2, the offset is scaled by 0.2 and the point moves 2 units.
  if (len2 < 0x1p-20f) return position;
  return qd_add(position, qd_scale(d, pull / std::sqrt(len2)));
}

// The sprite, effect and beam records carry 0xAARRGGBB colours.
WorldQuadVertex qd_world_vertex(Vec4 point, float u_coord, float vertex, uint32_t argb) {
  return WorldQuadVertex{point.x, point.y, point.z, vec2_to_snorm16(u_coord, vertex), gfx_argb_to_vertex_colour(argb)};
}

// Screen coordinates straight to clip space: identity transform rows.
void qd_set_screen_transform() {
  static const float kIdentityRows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  gpu_set_vs_constants(gfx_dev(), 0, kIdentityRows, 4);
}

// An ARGB colour as the instance colour, with a white colour scale.
void qd_set_instance_colour(uint32_t argb) {
  static const float kWhite[4] = {1, 1, 1, 1};
  // The shader constant is in red, green, blue, alpha order, so alpha moves from the top byte to
  // the last lane: 0x80FF0000 becomes (1, 0, 0, 0.502).
  const float colour[4] = {float(argb >> 16 & 0xff) / 255.0f, float(argb >> 8 & 0xff) / 255.0f,
                           float(argb & 0xff) / 255.0f, float(argb >> 24) / 255.0f};
  gpu_set_vs_constants(gfx_dev(), 9, colour, 1);
  gpu_set_ps_constants(gfx_dev(), 0, kWhite, 1);
}
}  // namespace

int gfx_draw_cmd_sprite(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* record) {
  const auto* r = static_cast<const SpriteCmd*>(record);
  CameraFrame f;
  if (!r || !qd_world_frame(&f)) return 0;
  // Only the centre is pulled. The half sizes are applied afterwards in world units, so a pulled
  // sprite looks slightly larger as well as nearer.
  const Vec4 P = qd_pulled(Vec4{r->x, r->y, r->z, 0}, f.eye, r->pull);
  const Vec4 h = qd_scale(f.right, r->half_width), v = qd_scale(f.up, r->half_height);
  // Corners go from minus right, minus up through the upper side. The u coordinate is 1 on the
  // minus-right side and 0 on the plus-right side, the reverse of the effect quad below when that
  // is unrotated.
  const WorldQuadVertex q[4] = {
      qd_world_vertex(qd_sub(qd_sub(P, h), v), 1, 1, r->colour), qd_world_vertex(qd_add(qd_sub(P, h), v), 1, 0, r->colour),
      qd_world_vertex(qd_add(qd_add(P, h), v), 0, 0, r->colour), qd_world_vertex(qd_sub(qd_add(P, h), v), 0, 1, r->colour)};
  return qd_draw_quad(q);
}

int gfx_draw_cmd_fx_record(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* record) {
  const auto* r = static_cast<const FxQuadCmd*>(record);
  CameraFrame f;
  if (!r || !qd_world_frame(&f)) return 0;
  const Vec4 P = qd_pulled(Vec4{r->x, r->y, r->z, 0}, f.eye, r->pull);
  const float s = r->sine, c = r->cosine, k = r->half_size;
  // X and Y are the camera axes turned by the record's angle and scaled to the half size. With
  // sine 0 and cosine 1, X is right and Y is minus up, so v grows downwards; with sine 1 and
  // cosine 0, X is up and Y is right. The pair is used as given, so it must have unit length for
  // half_size to hold.
  const Vec4 X = qd_scale(qd_add(qd_scale(f.up, s), qd_scale(f.right, c)), k);
  const Vec4 Y = qd_scale(qd_sub(qd_scale(f.right, s), qd_scale(f.up, c)), k);
  const WorldQuadVertex q[4] = {
      qd_world_vertex(qd_sub(qd_sub(P, X), Y), 0, 0, r->colour), qd_world_vertex(qd_add(qd_sub(P, X), Y), 0, 1, r->colour),
      qd_world_vertex(qd_add(qd_add(P, X), Y), 1, 1, r->colour), qd_world_vertex(qd_sub(qd_add(P, X), Y), 1, 0, r->colour)};
  return qd_draw_quad(q);
}

int gfx_draw_cmd_beam(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* record) {
  const auto* r = static_cast<const BeamCmd*>(record);
  CameraFrame f;
  if (!r || !qd_world_frame(&f)) return 0;
  const Vec4 a{r->start[0], r->start[1], r->start[2], 0}, b{r->end[0], r->end[1], r->end[2], 0};
  const Vec4 d = qd_sub(b, a);
  // The vector from the eye to the beam's midpoint. Its cross product with the beam's direction is
  // at right angles to both, so widening the beam along it turns the flat strip towards the
  // camera.
  const Vec4 m = qd_sub(qd_scale(qd_add(a, b), 0.5f), f.eye);
  Vec4 n;
  // The cross product also vanishes when start and end coincide, since no direction is left to
  // widen.
  if (!vec3_normalize_checked(&n, qd_cross(m, d))) return 0;  // seen end on
  const Vec4 s = qd_scale(n, r->half_width);
  const WorldQuadVertex q[4] = {qd_world_vertex(qd_sub(a, s), 0, 0, r->colour), qd_world_vertex(qd_add(a, s), 0, 1, r->colour),
                                qd_world_vertex(qd_add(b, s), 1, 1, r->colour), qd_world_vertex(qd_sub(b, s), 1, 0, r->colour)};
  return qd_draw_quad(q);
}

int gfx_draw_cmd_rect_uv(const ShaderPair*, GpuVertexDecl*, uint32_t lo, uint32_t hi, void* record) {
  const auto* r = static_cast<const RectUvCmd*>(record);
  if (!r || !gfx_dev()) return 0;
  // The corners are screen coordinates: the family's transform registers
  // hold whatever the last draw left, so the rectangle sets its own.
  qd_set_screen_transform();
  // A format without colour leaves the rectangle's colour (its fade) to the
  // instance colour.
  if (!gfx_vertex_format_has_element(int(gfx_words_format(DrawStateWords{lo, hi})), VTX_COLOR))
    qd_set_instance_colour(r->colour);
  const float x1 = r->x + r->width, y1 = r->y + r->height;
  const ScreenQuadVertex q[4] = {{r->x, r->y, r->ua, r->va, r->colour},
                                 {r->x, y1, r->ua, r->vb, r->colour},
                                 {x1, y1, r->ub, r->vb, r->colour},
                                 {x1, r->y, r->ub, r->va, r->colour}};
  return qd_draw_quad(q);
}

// The record's callbacks nest around the draw: begin_a, item_b, the quad, after_b, end_a. Each may
// be null and is then passed over. The vertices carry no colour, so any tint has to come from
// state the callbacks or the caller set.
int gfx_draw_cmd_rect(const ShaderPair* pair, GpuVertexDecl*, uint32_t lo, uint32_t hi, void* record) {
  static const Mat34 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const auto* r = static_cast<const RectCmd*>(record);
  if (!r) return 0;
  if (r->begin_a) r->begin_a(pair, lo, hi, r->user_a);
  if (r->item_b) r->item_b(pair, &identity, lo, hi, r->user_b);
  const float x1 = r->x + r->width, y1 = r->y + r->height;
  const ScreenUvVertex q[4] = {
      {r->x, r->y, r->ua, r->va}, {r->x, y1, r->ua, r->vb}, {x1, y1, r->ub, r->vb}, {x1, r->y, r->ub, r->va}};
  // The result is kept rather than returned at once, so that the closing callbacks also run when
  // the dynamic buffer had no room and whatever the opening ones set up is still ended.
  const int drawn = qd_draw_quad(q);
  if (r->after_b) r->after_b(r->user_b);
  if (r->end_a) r->end_a(r->user_a);
  return drawn;
}

int gfx_draw_cmd_rect_colour(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* record) {
  const auto* r = static_cast<const RectColourCmd*>(record);
  if (!r) return 0;
  // Unlike gfx_draw_cmd_rect_uv, this uploads no transform, so the one in force at the call
  // applies. All four corners share the record's z.
  const float x1 = r->x + r->width, y1 = r->y + r->height;
  const ScreenDepthVertex q[4] = {{r->x, r->y, r->z, r->ua, r->va, r->colour},
                                  {r->x, y1, r->z, r->ua, r->vb, r->colour},
                                  {x1, y1, r->z, r->ub, r->vb, r->colour},
                                  {x1, r->y, r->z, r->ub, r->va, r->colour}};
  return qd_draw_quad(q);
}

int gfx_draw_cmd_text_rect(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* record) {
  const auto* r = static_cast<const TextRectCmd*>(record);
  if (!r) return 0;
  ScreenQuadVertex q[4];
  // Corners are taken as stored and may form any quadrilateral, but they must be listed around the
  // perimeter for the triangle split to work.
  for (int i = 0; i < 4; i++) q[i] = {r->corners[i][0], r->corners[i][1], r->uv[i][0], r->uv[i][1], r->colour};
  return qd_draw_quad(q);
}

int gfx_draw_cmd_rect_rotated(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* record) {
  const auto* r = static_cast<const RectRotatedCmd*>(record);
  if (!r) return 0;
  Vec4 o[4];
  // The rectangle itself stays upright; what turns is the texture, by way of rotated texture
  // coordinates. The square's points are numbered differently from the corners, so point 3 goes to
  // (x, y) and points 0, 1 and 2 follow around.
  gfx_rotated_unit_square(&o[0], &o[1], &o[2], &o[3], r->cosine, r->sine);
  const float x1 = r->x + r->width, y1 = r->y + r->height;
  const ScreenQuadVertex q[4] = {{r->x, r->y, o[3].x, o[3].y, r->colour},
                                 {r->x, y1, o[0].x, o[0].y, r->colour},
                                 {x1, y1, o[1].x, o[1].y, r->colour},
                                 {x1, r->y, o[2].x, o[2].y, r->colour}};
  return qd_draw_quad(q);
}

namespace {
// Kept inside the pushed command until it draws, so it holds values only and no pointer to the
// pusher's data.
struct BandCmd {
  float y0, y1;
  uint32_t colour;
};
constexpr int kBandVertexFormat = 3;  // BandVertex: position xy, colour

// A band's corners are already in clip space: the identity stands in for
// the view's matrix. It draws with its family's untextured solid pair (pair
// 0), whose colour is the instance colour (the band's) times the colour
// scale (white), so that whatever the words' pair samples cannot tint it.
int draw_band(const ShaderPair* pair, GpuVertexDecl*, uint32_t, uint32_t, void* record) {
  const auto* b = static_cast<const BandCmd*>(record);
  if (!b || !gfx_dev()) return 0;
  // The family's untextured solid pair, its colour from the instance colour.
  const ShaderPair* solid = pair && pair->pack && pair->pack->pair_count ? &pair->pack->pairs[0] : pair;
  // Shaders and declaration are changed only when the pair differs from the one already bound. If
  // no declaration is found for the solid pair, both stay as they were and the band draws with the
  // caller's pair.
  if (solid != pair) {
    GpuVertexDecl* decl = gfx_decl_slot_for_pair(solid, kBandVertexFormat);
    if (decl && *decl) {
      gfx_set_vertex_decl(*decl);
      gfx_bind_shader_pair(solid);
    }
  }
  qd_set_screen_transform();
  qd_set_instance_colour(b->colour);
  // Clip space spans -1 to 1, so x covers the full width, and y0 = 1 with y1 = 0.8 covers the top
  // tenth of the height.
  const BandVertex q[4] = {{-1, b->y0, b->colour}, {-1, b->y1, b->colour}, {1, b->y1, b->colour}, {1, b->y0, b->colour}};
  return qd_draw_quad(q);
}
}  // namespace

FunctionCommandRecord* gfx_push_screen_band(DrawLayer* layer, uint8_t order, uint32_t lo, uint32_t hi, float y0,
                                            float y1, uint32_t colour) {
  // Never culled: the sphere holds every point.
  const Vec4 everywhere{0.0f, 0.0f, 0.0f, 1e30f};
  DrawCommand* c = gfx_push_draw_command_with_record(layer, order, everywhere, lo, hi, draw_band, sizeof(BandCmd));
  // Tested before user_data is written, as there is no command to hold the band when the push
  // fails.
  if (!c) return nullptr;
  *static_cast<BandCmd*>(c->user_data) = BandCmd{y0, y1, colour};
  return c;
}
