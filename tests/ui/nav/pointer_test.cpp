// Pointer pools, hit tests, pick rays and what the dispatch calls.
#include "ui/nav/pointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "render/view/records.h"

namespace {

// All callbacks below append here, so the log shows which of them ran and in what order.
std::vector<std::string> g_ptr_log;

// The result of a click callback comes back from ui_update_pointer, which lets a test see from the
// returned number whose click ran.
int32_t spot_click(uint32_t first, uint32_t) {
  g_ptr_log.push_back("spot click " + std::to_string(first));
  return int32_t(first);
}
void spot_hover(uint32_t first, uint32_t, const AnchoredRect&, bool moved) {
  g_ptr_log.push_back("spot hover " + std::to_string(first) + (moved ? " moved" : ""));
}
int32_t target_click(uint32_t user, uint32_t, const Vec4&, const Vec4&) {
  g_ptr_log.push_back("target click " + std::to_string(user));
  return int32_t(user);
}
void target_drag(uint32_t user, uint32_t, const Vec4&, const Vec4&) {
  g_ptr_log.push_back("target drag " + std::to_string(user));
}
void target_hover(uint32_t user, bool) { g_ptr_log.push_back("target hover " + std::to_string(user)); }

Mat44 identity44() {
  Mat44 m{};
  m.r[0] = {1, 0, 0, 0};
  m.r[1] = {0, 1, 0, 0};
  m.r[2] = {0, 0, 1, 0};
  m.r[3] = {0, 0, 0, 1};
  return m;
}

// The orientation is the identity; the position goes into the w column of the three rows.
Mat34 box_at(float x_value, float y_value, float z_value) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = x_value;
  m.r[1].w = y_value;
  m.r[2].w = z_value;
  return m;
}

class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the pools are created, so that restoring it in TearDown also gives back any
    // arena memory they use.
    mark_ = arena_mark();
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    ASSERT_TRUE(ui_create_hotspot_pools());
    g_ptr_log.clear();
  }
  void TearDown() override { arena_restore(mark_); }

  // One update with the mouse at pixel (x, y) on a 1280 x 720 viewport.
  int32_t update(int16_t x_value, int16_t y_value, uint32_t buttons, uint32_t previous_buttons = 0, int16_t px = -1,
                 int16_t py = -1) {
    UiPointerFrame in{};
    in.viewport_width = 1280;
    in.viewport_height = 720;
    // With identity matrices world units equal clip units. Pixel (640, 360) then gives a ray along
    // z through x = y = 0, where add_target centres its boxes, and a smaller z is nearer.
    in.scene_view_projection = identity44();
    in.overlay_view_projection = identity44();
    in.current = PointerFrame{x_value, y_value, buttons, 0};
    // A negative px or py stands for a mouse that did not move on that axis. A press is a button
    // set now and clear in previous_buttons, which is the default.
    in.previous = PointerFrame{px < 0 ? x_value : px, py < 0 ? y_value : py, previous_buttons, 0};
    in.dt = 1.0f / 60;
    return ui_update_pointer(in);
  }
  // The user number is also the click's result, so a test should not pass 0, which update returns
  // when nothing was clicked.
  void add_target(PickList* list, uint32_t user, float z_value) {
    const float half[3] = {0.5f, 0.5f, 0.1f};
    ASSERT_TRUE(ui_add_pick_target(list, PickCallbacks{target_click, target_hover, target_drag, user, 0},
                                   box_at(0, 0, z_value), half));
  }
  ArenaMark mark_;
};

const AnchoredRect kWholeScreen{0, 0, 1280, 720, kAnchorScreen, kAnchorScreen};

TEST_F(PointerTest, PoolsRefuseEntriesPastTheirCapacity) {
  const struct {
    const char* name;
    uint32_t capacity;
    // The lambdas capture nothing, so they convert to plain function pointers and one loop can
    // fill all three pools.
    bool (*add)();
  } cases[] = {
      {"hot-spots", kHotspotCapacity, [] { return ui_add_hotspot(Hotspot{nullptr, nullptr, 0, 0, kWholeScreen}); }},
      {"scene targets", kScenePickCapacity,
       [] {
         const float h[3] = {1, 1, 1};
         return ui_add_pick_target(&g_ui_pointer.scene, PickCallbacks{}, box_at(0, 0, 0), h);
       }},
      {"overlay targets", kOverlayPickCapacity,
       [] {
         const float h[3] = {1, 1, 1};
         return ui_add_pick_target(&g_ui_pointer.overlay, PickCallbacks{}, box_at(0, 0, 0), h);
       }},
  };
  for (const auto& c : cases) {
    for (uint32_t i = 0; i < c.capacity; ++i) ASSERT_TRUE(c.add()) << c.name << " " << i;
    EXPECT_FALSE(c.add()) << c.name << ": one more is refused";
  }
  EXPECT_EQ(g_ui_pointer.hotspot_count, kHotspotCapacity);
  // An update uses up the registrations, even with no button down, so each frame has to register
  // its entries again.
  update(0, 0, 0);
  EXPECT_EQ(g_ui_pointer.hotspot_count, 0u) << "registrations last one frame";
  EXPECT_EQ(g_ui_pointer.scene.count, 0u);
  EXPECT_EQ(g_ui_pointer.overlay.count, 0u);
}

// The edges belong to the rectangle: (100, 120) and the corner (200, 150) are inside, while a
// tenth of a unit beyond is outside.
TEST_F(PointerTest, HotspotEdgesCountAsInside) {
  const AnchoredRect r{100, 100, 200, 150, kAnchorScreen, kAnchorScreen};
  const struct {
    const char* name;
    float x, y;
    bool inside;
  } cases[] = {
      {"left edge", 100, 120, true}, {"right bottom corner", 200, 150, true}, {"middle", 150, 125, true},
      {"just left", 99.9f, 120, false}, {"just below", 150, 150.1f, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui_hotspot_contains(r, AnchoredPoint{c.x, c.y, kAnchorScreen}), c.inside) << c.name;
}

TEST_F(PointerTest, FirstHotspotWinsOverLaterOnesAndOverTargets) {
  ui_add_hotspot(Hotspot{spot_click, spot_hover, 1, 0, kWholeScreen});
  ui_add_hotspot(Hotspot{spot_click, spot_hover, 2, 0, kWholeScreen});
  add_target(&g_ui_pointer.overlay, 7, 0.5f);
  // Both hot-spots and the target lie under this pixel. The order of registration decides between
  // the hot-spots, and the entries that lose get neither a hover nor a click.
  EXPECT_EQ(update(640, 360, 1), 1);
  EXPECT_EQ(g_ptr_log, (std::vector<std::string>{"spot hover 1", "spot click 1"}));
  EXPECT_EQ(g_ui_pointer.hit, kUiHitHotspot);
  EXPECT_EQ(g_ui_pointer.clicked, 1);
}

// Depth does not decide between the two lists: the overlay target at z = 0.8 wins over the scene
// target at 0.2. For the winner the calls run hover, drag, click.
TEST_F(PointerTest, OverlayTargetsBeatNearerSceneTargets) {
  add_target(&g_ui_pointer.scene, 3, 0.2f);
  add_target(&g_ui_pointer.overlay, 4, 0.8f);
  EXPECT_EQ(update(640, 360, 1), 4);
  EXPECT_EQ(g_ptr_log, (std::vector<std::string>{"target hover 4", "target drag 4", "target click 4"}));
  EXPECT_EQ(g_ui_pointer.hit, kUiHitOverlayTarget);
}

TEST_F(PointerTest, NearestSceneTargetAlongTheRay) {
  add_target(&g_ui_pointer.scene, 3, 0.8f);
  // Added second but nearer, so within one list the depth along the ray decides and not the order
  // of registration.
  add_target(&g_ui_pointer.scene, 5, 0.3f);
  EXPECT_EQ(update(640, 360, 1), 5);
  EXPECT_EQ(g_ui_pointer.hit, kUiHitSceneTarget);
  // The pools are empty again: nothing under the pointer, a held button is no click.
  EXPECT_EQ(update(640, 360, 1, 1), 0);
  EXPECT_EQ(g_ui_pointer.hit, kUiHitNothing);
  EXPECT_EQ(g_ui_pointer.clicked, 0);
}

TEST_F(PointerTest, HoldingDragsEveryFrameAndClicksOnlyOnThePress) {
  add_target(&g_ui_pointer.scene, 9, 0.5f);
  EXPECT_EQ(update(640, 360, 1, 0), 9);
  // The first update emptied the list, so the target is registered again. The button is now down
  // in both frames, which still drags but no longer clicks, and the result is 0.
  add_target(&g_ui_pointer.scene, 9, 0.5f);
  EXPECT_EQ(update(640, 360, 1, 1), 0);
  EXPECT_EQ(g_ptr_log, (std::vector<std::string>{"target hover 9", "target drag 9", "target click 9", "target hover 9",
                                                 "target drag 9"}));
}

TEST_F(PointerTest, VerticalMovesCountAsMoved) {
  ui_add_hotspot(Hotspot{nullptr, spot_hover, 1, 0, kWholeScreen});
  // Only y differs between the frames, 300 before and 360 now. Comparing x alone would report no
  // movement.
  update(640, 360, 0, 0, 640, 300);
  EXPECT_EQ(g_ptr_log, (std::vector<std::string>{"spot hover 1 moved"}));
}

TEST_F(PointerTest, PositionIsClampedAndAZeroViewportKeepsTheLast) {
  // x is clamped up to 0 and y down to the viewport height of 720.
  update(-50, 2000, 0);
  EXPECT_EQ(g_ui_pointer.position.x, 0.0f);
  EXPECT_EQ(g_ui_pointer.position.y, 720.0f);
  // The viewport size stays 0 here, so the pixel (100, 100) cannot be scaled to the screen and the
  // earlier position must stand.
  UiPointerFrame in{};
  in.current = PointerFrame{100, 100, 0, 0};
  ui_update_pointer(in);
  EXPECT_EQ(g_ui_pointer.position.x, 0.0f);
  EXPECT_EQ(g_ui_pointer.position.y, 720.0f);
}

TEST_F(PointerTest, RayMeetsPlanesAndBoxes) {
  PickRay ray;
  ASSERT_TRUE(ui_make_pick_ray(identity44(), 0.25f, -0.5f, &ray));
  EXPECT_FLOAT_EQ(ray.origin[0], 0.25f);
  EXPECT_FLOAT_EQ(ray.dir[2], 1.0f);
  EXPECT_FLOAT_EQ(ray.length, 1.0f);
  Vec4 p;
  // The point comes back in the frame's own units: its z is 0 on the plane, although the plane
  // lies at world z = 0.5.
  ASSERT_TRUE(ui_intersect_ray_z_plane(box_at(0, 0, 0.5f), ray, &p));
  EXPECT_FLOAT_EQ(p.x, 0.25f);
  EXPECT_NEAR(p.z, 0.0f, 1e-6f);
  // A frame turned so that its z = 0 plane holds the ray's direction.
  Mat34 side;
  mat34_identity(&side);
  // These rows turn the frame's z axis onto world y. The ray runs along world z, so it never gets
  // nearer to the plane and no crossing can be computed.
  side.r[1] = {0, 0, 1, 0};
  side.r[2] = {0, -1, 0, 0};
  EXPECT_FALSE(ui_intersect_ray_z_plane(side, ray, &p)) << "parallel: no point";

  // Local hits are divided by the half sizes: x = 0.25 in a box of half width 0.5 gives 0.5, and
  // the face that the ray enters gives z = -1. With a half size of 0 that division is impossible,
  // so the axis reads 0.
  const struct {
    const char* name;
    float half[3];
    bool hit;
    float local_x, local_z;
  } cases[] = {
      {"box units across the box", {0.5f, 1.0f, 0.25f}, true, 0.5f, -1.0f},
      {"a flat box gives 0 along its thin axis", {0.5f, 1.0f, 0.0f}, true, 0.5f, 0.0f},
      {"a box beside the ray", {0.1f, 1.0f, 0.25f}, false, 0, 0},
  };
  for (const auto& c : cases) {
    PickTarget t{PickCallbacks{}, box_at(0, 0, 0.5f), {c.half[0], c.half[1], c.half[2]}};
    // The limit starts beyond the hits tested here, which lie at most 0.5 along the ray, so a miss
    // can only come from the box itself.
    float nearest = 10.0f;
    Vec4 local{}, world{};
    EXPECT_EQ(ui_pick_test_target(ray, &nearest, t, &local, &world), c.hit) << c.name;
    if (!c.hit) continue;
    EXPECT_NEAR(local.x, c.local_x, 1e-5f) << c.name;
    EXPECT_NEAR(local.z, c.local_z, 1e-5f) << c.name;
    EXPECT_NEAR(world.z, 0.5f - c.half[2], 1e-5f) << c.name;
  }
}

TEST_F(PointerTest, ClickSuppressionHidesThePointer) {
  // The suppression lasts for one update: the first call hides the pointer and the second, with
  // nothing set again, shows it.
  g_ui_pointer.suppress_clicks = 1;
  UiPointerFrame in{};
  in.fullscreen = true;
  ui_update_pointer(in);
  EXPECT_EQ(g_ui_pointer.visible, 0);
  ui_update_pointer(in);
  EXPECT_EQ(g_ui_pointer.visible, 1);
}

// A perspective UI view turned and moved away from the origin: the arrow
// lands 10 units in front of the camera, right under the mouse.
TEST_F(PointerTest, TheArrowSitsUnderTheMouseTenUnitsInFrontOfTheUiCamera) {
  ViewRecord view{};
  const float c = std::cos(0.4f), s = std::sin(0.4f);
  // The camera is turned by 0.4 about y and stands at (3, -2, 7). Its forward axis is the third
  // column, (s, 0, c).
  view.camera.r[0] = Vec4{c, 0, s, 3};
  view.camera.r[1] = Vec4{0, 1, 0, -2};
  view.camera.r[2] = Vec4{-s, 0, c, 7};
  // The camera has to be filled in first, because the view projection read below is built from it.
  gfx_init_view(&view, gfx_persp_params(0.8f, 16.0f / 9.0f, 0.125f, 64.0f));
  const struct {
    int16_t x, y;
  } mice[] = {{640, 360}, {0, 0}, {1279, 719}, {100, 600}};
  for (const auto& m : mice) {
    UiPointerFrame in{};
    in.viewport_width = 1280;
    in.viewport_height = 720;
    in.scene_view_projection = identity44();
    in.overlay_view_projection = view.view_projection;
    in.current = in.previous = PointerFrame{m.x, m.y, 0, 0};
    ui_update_pointer(in);
    Mat34 arrow;
    ASSERT_TRUE(ui_pointer_transform(view.camera, g_ui_pointer.overlay_ray, &arrow));
    // Half the camera's rotation.
    EXPECT_FLOAT_EQ(arrow.r[0].x, 0.5f * c);
    // The matrix entries are halved, not the angle: sin 0.4 = 0.389 gives -0.195 here. The arrow
    // faces as the camera does, at half size.
    EXPECT_FLOAT_EQ(arrow.r[2].x, -0.5f * s);
    const Vec4 at{arrow.r[0].w, arrow.r[1].w, arrow.r[2].w, 1};
    // Depth along the camera's forward axis.
    const float depth = (at.x - 3) * s + (at.z - 7) * c;
    // The depth is the offset from the camera multiplied by its forward axis. That axis has no y
    // part, so y does not appear in the sum.
    EXPECT_NEAR(depth, 10.0f, 1e-3f) << m.x << "," << m.y;
    Vec4 ndc;
    mat44_project_point(view.view_projection, at, &ndc);
    EXPECT_NEAR(ndc.x, 2.0f * m.x / 1280 - 1, 1e-3f) << m.x;
    // Pixels count downward and NDC upward, hence the flipped sign: pixel row 600 gives 1 - 1200 /
    // 720 = -0.667.
    EXPECT_NEAR(ndc.y, 1 - 2.0f * m.y / 720, 1e-3f) << m.y;
  }
  // A ray running away from the camera's view places nothing.
  const PickRay back{{0, 0, 0}, {-s, 0, -c}, 1};
  Mat34 arrow;
  EXPECT_FALSE(ui_pointer_transform(view.camera, back, &arrow));
}

}  // namespace
