// The mouse pointer of the menus: screens register clickable rectangles
// (Hotspot) and 3D boxes (PickTarget) anew every frame; once a frame the
// pointer update turns the mouse into a UI point and two pick rays, finds
// what lies under it and calls its hover, drag and click callbacks.
// Hot-spots win over overlay targets, overlay targets over scene targets.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat44.h"
#include "data/database/asset_key.h"
#include "input/input.h"
#include "ui/panels/panel.h"

using HotspotClickFn = int32_t (*)(uint32_t first, uint32_t second);
using HotspotHoverFn = void (*)(uint32_t first, uint32_t second, const AnchoredRect& rect, bool moved);
using PickClickFn = int32_t (*)(uint32_t user, uint32_t user2, const Vec4& local, const Vec4& world);
using PickDragFn = void (*)(uint32_t user, uint32_t user2, const Vec4& local, const Vec4& world);
using PickHoverFn = void (*)(uint32_t user, bool moved);

struct Hotspot {
  HotspotClickFn click;
  HotspotHoverFn hover;
  uint32_t a, b;
  AnchoredRect rect;
};

struct PickCallbacks {
  PickClickFn click;
  PickHoverFn hover;
  PickDragFn drag;
  uint32_t user, user2;
};
struct PickTarget {
  PickCallbacks calls;
  Mat34 transform;
  float half_extent[3];
};

struct PickRay {
  float origin[3];
  float dir[3];  // unit
  float length;
};

struct PickList {
  PickTarget* items;
  uint32_t count, capacity;
};

constexpr uint32_t kHotspotCapacity = 50;
constexpr uint32_t kScenePickCapacity = 30;
constexpr uint32_t kOverlayPickCapacity = 20;

// What lay under the pointer at its last update.
enum UiPointerHit : uint8_t { kUiHitNothing, kUiHitHotspot, kUiHitOverlayTarget, kUiHitSceneTarget };

// The pointer's own record (input's PointerState is the raw mouse).
struct UiPointer {
  Hotspot* hotspots;
  uint32_t hotspot_count, hotspot_capacity;
  PickList scene, overlay;
  AssetRowHandle model;  // the pointer arrow's model row; empty for none
  UiPanel panel;
  uint8_t visible;
  uint8_t suppress_clicks;  // frames without clicks after a screen change
  PickRay scene_ray, overlay_ray;
  AnchoredPoint position;  // screen left-top, virtual units
  UiPointerHit hit;
  uint8_t clicked;  // the left button went down at the last update
};
extern UiPointer g_ui_pointer;
// No click reaches the screens this frame (one that is changing).
void ui_suppress_pointer_clicks();
// The pointer arrow's model row; empty for none.
void ui_set_pointer_model(AssetRowHandle model);

// What one pointer update reads from the renderer and the input layer.
struct UiPointerFrame {
  float viewport_width, viewport_height;  // pixels
  Mat44 scene_view_projection, overlay_view_projection;
  bool fullscreen;
  PointerFrame current, previous;
  float dt;
};

// Allocates the pools from the arena and resets the record; false when the
// arena is short.
bool ui_create_hotspot_pools();
// Appends for this frame; false (nothing written) when the pool is full.
bool ui_add_hotspot(const Hotspot& spot);
bool ui_add_pick_target(PickList* list, const PickCallbacks& calls, const Mat34& transform,
                        const float half_extent[3]);

bool ui_hotspot_contains(const AnchoredRect& rect, const AnchoredPoint& point);
Vec4 ui_unproject_point(const Mat44& inverse_view_projection, float x_value, float y_value, float depth);
// False (ray untouched) when the matrix cannot be inverted.
bool ui_make_pick_ray(const Mat44& view_projection, float ndc_x, float ndc_y, PickRay* out);
// Where the ray meets the frame's z = 0 plane, in the frame's coordinates;
// false for a ray parallel to the plane.
bool ui_intersect_ray_z_plane(const Mat34& frame, const PickRay& ray, Vec4* out);
// Slab test up to *nearest; on a hit stores the distance, the point in box
// units (-1..1; 0 along an axis without extent) and in the world.
bool ui_pick_test_target(const PickRay& ray, float* nearest, const PickTarget& target, Vec4* local, Vec4* world);
const PickTarget* ui_pick_nearest_target(const PickRay& ray, const PickList& list, Vec4* local, Vec4* world);
const Hotspot* ui_find_hotspot();

// Calls the callbacks of what lies under the pointer; the click's result, 0
// for none.
int32_t ui_dispatch_pointer(const PointerFrame& current, const PointerFrame& previous);
// The frame's update: position, rays, panel clock, dispatch, pools emptied.
// A zero viewport keeps the last position and rays.
int32_t ui_update_pointer(const UiPointerFrame& in);
// Where the arrow sits: the UI camera's rotation at half scale, placed where
// the overlay ray meets the plane kPointerDistance in front of the camera;
// false for a ray that does not run forward of the camera.
bool ui_pointer_transform(const Mat34& ui_camera, const PickRay& ray, Mat34* out);
// Full screen only (the desktop cursor serves a window): animates the
// pointer panel and draws the arrow model (a model row, null for none) on
// the pointer's UI layer. `ui_camera` is the camera of the view that draws
// the overlay. False when nothing was drawn.
bool ui_draw_pointer(const Mat34& ui_camera, const uint8_t* model);
constexpr float kPointerDistance = 10.0f;
constexpr uint32_t kPointerStateWord = 0x134010u;  // opaque, depth test and write, culled

// The pointer arrow's link row key; found once the game package is bound.
constexpr uint32_t kPointerModelNamespace = 0x35c54a4au;
constexpr uint32_t kPointerModelName = 0x55fb3deau;
