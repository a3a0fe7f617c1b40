/*
 * Turns the mouse position into a screen point and two rays, and calls back whatever lies under
 * it. ui_create_hotspot_pools comes first, as it allocates the lists. Owners then add hotspots and
 * pick targets before each ui_update_pointer, which dispatches to them and empties the lists.
 * ui_draw_pointer uses the overlay ray and visibility that the update left behind.
 */
#include "ui/nav/pointer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "ui/draw/model.h"

UiPointer g_ui_pointer;

namespace {

Vec4 ptr_vec(const float vec[3]) { return Vec4{vec[0], vec[1], vec[2], 0.0f}; }

}  // namespace

// Lasts for one ui_update_pointer call, which counts it back to 0 and hides the pointer for that
// frame.
void ui_suppress_pointer_clicks() { g_ui_pointer.suppress_clicks = 1; }

void ui_set_pointer_model(AssetRowHandle model) { g_ui_pointer.model = model; }

bool ui_create_hotspot_pools() {
  UiPointer& p = g_ui_pointer;
  // Resets everything, the pointer's model included, so ui_set_pointer_model has to come after
  // this.
  p = UiPointer{};
  p.hotspots = static_cast<Hotspot*>(arena_alloc(sizeof(Hotspot) * kHotspotCapacity, 16));
  p.scene.items = static_cast<PickTarget*>(arena_alloc(sizeof(PickTarget) * kScenePickCapacity, 16));
  p.overlay.items = static_cast<PickTarget*>(arena_alloc(sizeof(PickTarget) * kOverlayPickCapacity, 16));
  // A failed allocation leaves a capacity of 0, so the add functions refuse entries instead of
  // writing through null.
  p.hotspot_capacity = p.hotspots ? kHotspotCapacity : 0;
  p.scene.capacity = p.scene.items ? kScenePickCapacity : 0;
  p.overlay.capacity = p.overlay.items ? kOverlayPickCapacity : 0;
  ui_init_panel(&p.panel, rand_next(&g_rand_state), 100.0);
  p.position = AnchoredPoint{0.0f, 0.0f, kAnchorScreen};
  return p.hotspots && p.scene.items && p.overlay.items;
}

bool ui_add_hotspot(const Hotspot& spot) {
  UiPointer& p = g_ui_pointer;
  if (p.hotspot_count >= p.hotspot_capacity) return false;
  p.hotspots[p.hotspot_count++] = spot;
  return true;
}

// The transform must be rigid, without scale, because picking inverts it as such; size belongs in
// the half extents.
bool ui_add_pick_target(PickList* list, const PickCallbacks& calls, const Mat34& transform, const float half[3]) {
  if (!list || list->count >= list->capacity) return false;
  PickTarget& t = list->items[list->count++];
  t.calls = calls;
  t.transform = transform;
  for (int i = 0; i < 3; ++i) t.half_extent[i] = half[i];
  return true;
}

// Each edge has its own anchor, so edges and point are all converted to anchor 0 before comparing.
// Points on an edge count as inside.
bool ui_hotspot_contains(const AnchoredRect& rect, const AnchoredPoint& point) {
  const float l = ui_convert_x(0, rect.anchor0, rect.left), t = ui_convert_y(0, rect.anchor0, rect.top);
  const float r = ui_convert_x(0, rect.anchor1, rect.right), b = ui_convert_y(0, rect.anchor1, rect.bottom);
  const float x = ui_convert_x(0, point.anchor, point.x), y = ui_convert_y(0, point.anchor, point.y);
  return l <= x && x <= r && t <= y && y <= b;
}

Vec4 ui_unproject_point(const Mat44& inv, float x_value, float y_value, float depth) {
  const Vec4 q = mat44_mul_vec4(inv, Vec4{x_value, y_value, depth, 1.0f});
  // A zero w yields the origin instead of infinities.
  const float w = q.w != 0.0f ? 1.0f / q.w : 0.0f;
  return Vec4{q.x * w, q.y * w, q.z * w, 1.0f};
}

// Joins the points at depth 0 and 1, and the ray's length is the distance between them. On failure
// the output stays untouched, so ui_update_pointer keeps the ray of an earlier frame.
bool ui_make_pick_ray(const Mat44& vp, float ndc_x, float ndc_y, PickRay* out) {
  Mat44 inv;
  const Vec4 det = mat44_inverse(vp, &inv);
  if (!std::isfinite(det.x) || det.x == 0.0f) return false;
  const Vec4 a = ui_unproject_point(inv, ndc_x, ndc_y, 0.0f), b = ui_unproject_point(inv, ndc_x, ndc_y, 1.0f);
  const float d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 0.0f) || !std::isfinite(len)) return false;
  *out = PickRay{{a.x, a.y, a.z}, {d[0] / len, d[1] / len, d[2] / len}, len};
  return true;
}

bool ui_intersect_ray_z_plane(const Mat34& frame, const PickRay& ray, Vec4* out) {
  Mat34 inv;
  mat34_inverse_rigid(&inv, frame);
  Vec4 o = ptr_vec(ray.origin);
  o.w = 1.0f;
  o = mat34_transform_point(inv, o);
  const Vec4 d = mat34_rotate_vector(inv, ptr_vec(ray.dir));
  if (std::fabs(d.z) < 1e-12f) return false;
  // With o.z 5 and d.z -0.5, s is -10 and z becomes 5 - 10 * 0.5 = 0. The sign of s isn't checked,
  // so a plane behind the origin is hit as well. The result is in the frame's own coordinates.
  const float s = o.z / d.z;
  *out = Vec4{o.x - s * d.x, o.y - s * d.y, o.z - s * d.z, 1.0f};
  return true;
}

bool ui_pick_test_target(const PickRay& ray, float* nearest, const PickTarget& target, Vec4* local, Vec4* world) {
  Mat34 inv;
  mat34_inverse_rigid(&inv, target.transform);
  Vec4 o4 = ptr_vec(ray.origin);
  o4.w = 1.0f;
  o4 = mat34_transform_point(inv, o4);
  const Vec4 d4 = mat34_rotate_vector(inv, ptr_vec(ray.dir));
  const float o[3] = {o4.x, o4.y, o4.z}, d[3] = {d4.x, d4.y, d4.z};
  // The range t0 to t1 is where the ray is inside all axes tested so far. Starting t1 at the
  // nearest hit rejects farther boxes: with half extent 1, origin -5 and direction 1 the box spans
  // 4 to 6, which misses if something was hit at 3. An origin inside the box hits at 0.
  float t0 = 0.0f, t1 = *nearest;
  for (int i = 0; i < 3; ++i) {
    const float h = target.half_extent[i];
    // A ray parallel to these faces never crosses them, so it must already lie between them;
    // dividing would blow up.
    if (std::fabs(d[i]) < 1e-12f) {
      if (o[i] < -h || o[i] > h) return false;
      continue;
    }
    float a = (-h - o[i]) / d[i], b = (h - o[i]) / d[i];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return false;
  }
  *nearest = t0;
  // The local point is in box units, -1 to 1 per axis: 1 on a half extent of 2 gives 0.5. A rigid
  // transform keeps lengths, so t0 also holds for the world ray.
  float p[3];
  for (int i = 0; i < 3; ++i) {
    const float h = target.half_extent[i];
    p[i] = o[i] + d[i] * t0;
    // An axis without extent has no box units: its point is the middle.
    p[i] = h > 0.0f ? p[i] / h : 0.0f;
  }
  *local = Vec4{p[0], p[1], p[2], 0.0f};
  *world = Vec4{ray.origin[0] + ray.dir[0] * t0, ray.origin[1] + ray.dir[1] * t0, ray.origin[2] + ray.dir[2] * t0,
                1.0f};
  return true;
}

const PickTarget* ui_pick_nearest_target(const PickRay& ray, const PickList& list, Vec4* local, Vec4* world) {
  float nearest = std::numeric_limits<float>::infinity();
  const PickTarget* hit = nullptr;
  for (uint32_t i = 0; i < list.count; ++i) {
    // The points are written only on a hit, so they end up belonging to the target returned. At
    // equal distance the later target wins.
    if (ui_pick_test_target(ray, &nearest, list.items[i], local, world)) hit = &list.items[i];
  }
  return hit;
}

const Hotspot* ui_find_hotspot() {
  const UiPointer& p = g_ui_pointer;
  // Where hotspots overlap, the one added first wins.
  for (uint32_t i = 0; i < p.hotspot_count; ++i) {
    if (ui_hotspot_contains(p.hotspots[i].rect, p.position)) return &p.hotspots[i];
  }
  return nullptr;
}

int32_t ui_dispatch_pointer(const PointerFrame& cur, const PointerFrame& prev) {
  // A click is the frame in which button bit 0 goes down, not its release.
  const bool click = (cur.buttons & 1u) && !(prev.buttons & 1u);
  const bool held = (cur.buttons & 1u) != 0;
  // Vertical moves count too: a menu list is a column.
  const bool moved = cur.x != prev.x || cur.y != prev.y;
  g_ui_pointer.clicked = click;
  g_ui_pointer.hit = kUiHitNothing;
  if (const Hotspot* h = ui_find_hotspot()) {
    g_ui_pointer.hit = kUiHitHotspot;
    if (h->hover) h->hover(h->a, h->b, h->rect, moved);
    if (h->click && click) return h->click(h->a, h->b);
    // A hotspot ends the search even without a click callback, so targets beneath it get nothing.
    return 0;
  }
  Vec4 local{}, world{};
  // The whole overlay list goes before the scene, however near a scene target is.
  const PickTarget* t = ui_pick_nearest_target(g_ui_pointer.overlay_ray, g_ui_pointer.overlay, &local, &world);
  if (t) g_ui_pointer.hit = kUiHitOverlayTarget;
  else if ((t = ui_pick_nearest_target(g_ui_pointer.scene_ray, g_ui_pointer.scene, &local, &world)))
    g_ui_pointer.hit = kUiHitSceneTarget;
  if (!t) return 0;
  const PickCallbacks& c = t->calls;
  if (c.hover) c.hover(c.user, moved);
  // On the frame of a click, drag runs before click with the same points.
  if (c.drag && held) c.drag(c.user, c.user2, local, world);
  if (c.click && click) return c.click(c.user, c.user2, local, world);
  return 0;
}

int32_t ui_update_pointer(const UiPointerFrame& in) {
  UiPointer& p = g_ui_pointer;
  p.visible = in.fullscreen;
  if (p.suppress_clicks > 0) {
    --p.suppress_clicks;
    p.visible = 0;
  }
  // Without a viewport size the last position and rays stay in use.
  if (in.viewport_width > 0.0f && in.viewport_height > 0.0f) {
    const float u = std::clamp(float(in.current.x) / in.viewport_width, 0.0f, 1.0f);
    const float v = std::clamp(float(in.current.y) / in.viewport_height, 0.0f, 1.0f);
    const float x = 2.0f * u - 1.0f, y = 1.0f - 2.0f * v;
    // Pixel (320, 180) of a 1280 by 720 viewport gives x -0.5 and y 0.5, hence a quarter of the
    // virtual width and 180 down.
    p.position = AnchoredPoint{(x + 1.0f) * g_ui_screen.virtual_width * 0.5f, (y - 1.0f) * -360.0f, kAnchorScreen};
    ui_make_pick_ray(in.scene_view_projection, x, y, &p.scene_ray);
    ui_make_pick_ray(in.overlay_view_projection, x, y, &p.overlay_ray);
  }
  const double t = p.panel.open_time + in.dt;
  const AnchoredRect screen{0, 0, 0, 0, kAnchorInset, kAnchorInset | kAnchorRight | kAnchorBottom};
  ui_kick_panel_bounce(&p.panel, kFeStyleFront, t, screen);
  ui_update_panel_clock(t, std::numeric_limits<double>::infinity(), &p.panel, kFeStyleFront);
  const int32_t result = ui_dispatch_pointer(in.current, in.previous);
  // Emptied only after dispatch, which reads the lists; callers add their entries again for the
  // next update.
  p.hotspot_count = 0;
  p.scene.count = p.overlay.count = 0;
  return result;
}

bool ui_pointer_transform(const Mat34& cam, const PickRay& ray, Mat34* out) {
  // The camera looks along its third axis.
  const Vec4 forward{cam.r[0].z, cam.r[1].z, cam.r[2].z, 0.0f};
  const float cosine = forward.x * ray.dir[0] + forward.y * ray.dir[1] + forward.z * ray.dir[2];
  if (!(cosine > 1e-6f)) return false;
  // Dividing by the cosine keeps the pointer on a flat plane facing the camera: a cosine of 0.5
  // doubles the distance along the ray. Rays sideways or backwards never meet that plane and were
  // refused above.
  const float along = kPointerDistance / cosine;
  for (int r = 0; r < 3; ++r) {
    out->r[r] = Vec4{cam.r[r].x * 0.5f, cam.r[r].y * 0.5f, cam.r[r].z * 0.5f, cam.r[r].w + ray.dir[r] * along};
  }
  return true;
}

bool ui_draw_pointer(const Mat34& ui_camera, const uint8_t* model) {
  UiPointer& p = g_ui_pointer;
  if (!p.visible || !model) return false;
  const AnchoredRect screen{0, 0, 0, 0, kAnchorScreen, kAnchorScreen | kAnchorRight | kAnchorBottom};
  UiPanelFrame frame;
  AnchoredRect placed;
  ui_fill_panel_frame(&frame, screen, &placed, p.panel, kFeStyleOverlay, false, 0);
  Mat34 transform;
  if (!ui_pointer_transform(ui_camera, p.overlay_ray, &transform)) return false;
  return ui_draw_posed_model(kUiPointerLayer, model, kPointerStateWord, 0, transform, Vec4{0.7f, 1.0f, 1.0f, 5.0f},
                             nullptr) != nullptr;
}
