// Fitting light views to shadow slices, receivers, the swept caster volume
// and the caster collection.
#include <gtest/gtest.h>

#include <cmath>

#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "draw_fixture.h"
#include "render/lighting/shadow_slices.h"
#include "render/device/state_shadow.h"
#include "render/view/records.h"

namespace {

// A light shining along `dir` (its third axis).
Mat34 light_along(Vec4 dir) {
  const float l = std::sqrt(vec4_dot3(dir, dir));
  Mat34 m;
  mat34_from_direction_up(Vec4{dir.x / l, dir.y / l, dir.z / l, 0}, Vec4{0, 1, 0, 0}, &m);
  return m;
}

Vec4 clip_of(const ViewRecord& view, const Vec4& point) {
  Vec4 q = mat44_transform_point(view.view_projection, Vec4{point.x, point.y, point.z, 1});
  return Vec4{q.x / q.w, q.y / q.w, q.z / q.w, 1};
}

TEST(ShadowFit, EverySliceCornerLiesInsideTheLightWindow) {
  const ViewRecord camera = test_view(1.0f, 1001.0f);
  ViewRecord slice;
  gfx_clone_view_depth(camera, &slice, 1.0f, 14.0f);
  Vec4 corners[8];
  gfx_frustum_corners(slice.planes.inward, corners);
  const Mat34 light = light_along(Vec4{0.3f, -0.8f, 0.52f, 0});
  const Vec4 L = {light.r[0].z, light.r[1].z, light.r[2].z, 0};
  float lo = 1e30f, hi = -1e30f;
  for (const Vec4& c : corners) {
    lo = std::min(lo, vec4_dot3(c, L));
    hi = std::max(hi, vec4_dot3(c, L));
  }
  for (bool stable : {true, false}) {
    ViewRecord fit;
    gfx_fit_shadow_slice(slice, Vec4{1024, 1024, 1024, 1024}, &fit, light, lo - 64.0f, hi, stable);
    EXPECT_EQ(fit.kind, GFX_VIEW_ORTHO);
    for (const Vec4& c : corners) {
      const Vec4 q = clip_of(fit, c);
      EXPECT_LE(std::fabs(q.x), 1.0001f) << stable;
      EXPECT_LE(std::fabs(q.y), 1.0001f) << stable;
      EXPECT_GE(q.z, -1e-4f) << stable;
      EXPECT_LE(q.z, 1.0001f) << stable;
    }
    if (stable) {
      // The world origin falls on a whole texel, so the map does not crawl.
      const float e = fit.view_projection.r[0].w * 512.0f;
      EXPECT_NEAR(e, std::round(e), 2e-2f);
    }
  }
  // The stable window keeps its size as the camera turns.
  ViewRecord turned_camera = camera, turned, a, b;
  mat34_from_direction_up(Vec4{0.6f, 0, 0.8f, 0}, Vec4{0, 1, 0, 0}, &turned_camera.camera);
  gfx_build_view(&turned_camera);
  gfx_clone_view_depth(turned_camera, &turned, 1.0f, 14.0f);
  gfx_fit_shadow_slice(slice, Vec4{1024, 1024, 1024, 1024}, &a, light, -100, 100, true);
  gfx_fit_shadow_slice(turned, Vec4{1024, 1024, 1024, 1024}, &b, light, -100, 100, true);
  EXPECT_NEAR(a.params.right - a.params.left, b.params.right - b.params.left, 1e-3f);
}

// As the camera slides, the stable window moves the world origin onto the
// nearest texel: never more than half a texel of shift on either axis.
TEST(ShadowFit, TheStableWindowSnapsTheOriginToTheNearestTexel) {
  const Mat34 light = light_along(Vec4{0.3f, -0.8f, 0.52f, 0});
  const float size = 1024.0f, half_texel = 1.0f / size;
  float largest[2] = {0.0f, 0.0f};
  for (int step = 0; step < 12; step++) {
    ViewRecord camera = test_view(1.0f, 1001.0f), slice, fit;
    camera.camera.r[0].w = 0.37f * float(step);
    camera.camera.r[1].w = -0.23f * float(step);
    gfx_build_view(&camera);
    gfx_clone_view_depth(camera, &slice, 1.0f, 14.0f);
    gfx_fit_shadow_slice(slice, Vec4{size, size, size, size}, &fit, light, -100, 100, true);
    const float shift[2] = {fit.params.d1, fit.params.d2};
    for (int i = 0; i < 2; i++) {
      EXPECT_LE(std::fabs(shift[i]), half_texel * 1.001f) << "step " << step << " axis " << i;
      largest[i] = std::max(largest[i], std::fabs(shift[i]));
      const float e = fit.view_projection.r[i].w * size * 0.5f;
      EXPECT_NEAR(e, std::round(e), 2e-2f) << "step " << step << " axis " << i;
    }
  }
  // The slide takes the origin past both halves of a texel.
  EXPECT_GT(largest[0], half_texel * 0.5f);
  EXPECT_GT(largest[1], half_texel * 0.5f);
}

TEST(ShadowFit, TheTextureMatrixMapsClipToTexelsWithHalfTexelOffset) {
  Mat44 identity = {};
  for (int i = 0; i < 4; i++) (&identity.r[i].x)[i] = 1.0f;
  Vec4 m[3];
  gfx_shadow_texture_matrix(identity, 256.0f, m);
  // Clip (-1, 1) is the top-left corner, (1, -1) the bottom-right.
  EXPECT_FLOAT_EQ(-m[0].x + m[0].w, 0.5f / 256.0f);
  EXPECT_FLOAT_EQ(m[1].y + m[1].w, 0.5f / 256.0f);
  EXPECT_FLOAT_EQ(m[0].x + m[0].w, 1.0f + 0.5f / 256.0f);
  EXPECT_FLOAT_EQ(m[2].z, 1.0f);
}

// ---- The swept volume ----

float outside(const Vec4* planes, uint32_t count, const Vec4& point) {
  float worst = -1e30f;
  for (uint32_t i = 0; i < count; i++)
    worst = std::max(worst, -(planes[i].x * point.x + planes[i].y * point.y + planes[i].z * point.z + planes[i].w));
  return worst;  // > 0: outside some plane
}

TEST(CasterVolume, TheFrustumSweptTowardsTheLight) {
  const ViewRecord camera = test_view(1.0f, 20.0f);
  for (const Vec4& dir : {Vec4{0, -1, 0, 0}, Vec4{0.3f, -0.8f, 0.52f, 0}, Vec4{0, 0, 1, 0}, Vec4{0.2f, 0.1f, -0.97f, 0}}) {
    const Mat34 light = light_along(dir);
    const Vec4 L = {light.r[0].z, light.r[1].z, light.r[2].z, 0};
    Vec4 planes[18];
    const uint32_t n = gfx_caster_volume_planes(camera.planes.inward, light, 50.0f, planes);
    EXPECT_GE(n, 6u);
    EXPECT_LE(n, 18u);
    Vec4 corners[8];
    gfx_frustum_corners(camera.planes.inward, corners);
    for (const Vec4& c : corners) {
      EXPECT_LT(outside(planes, n, c), 1e-3f);
      // Moved towards the light (against L) by the extension: still inside.
      EXPECT_LT(outside(planes, n, Vec4{c.x - 49.0f * L.x, c.y - 49.0f * L.y, c.z - 49.0f * L.z, 1}), 1e-2f);
    }
    // The frustum's centre moved away from the light, or beyond the sweep,
    // lies outside.
    const Vec4 mid = {0, 0, 10, 1};
    EXPECT_GT(outside(planes, n, Vec4{mid.x + 40 * L.x, mid.y + 40 * L.y, mid.z + 40 * L.z, 1}), 0.0f);
    EXPECT_GT(outside(planes, n, Vec4{mid.x - 100 * L.x, mid.y - 100 * L.y, mid.z - 100 * L.z, 1}), 0.0f);
  }
}

// ---- Receivers and casters ----

struct ShadowCasters : DrawItemsFixture {
  void SetUp() override {
    DrawItemsFixture::SetUp();
    std::memset(layers, 0, sizeof layers);
    for (uint32_t k = 0; k < kDrawLayers; k++) layers[k].header = k << 8;
    cls.record.submit = gfx_keys_in_submit_order;
    ASSERT_TRUE(gfx_register_draw_class(&cls.record));
    camera = test_view(1.0f, 4096.0f);
    const float none[3] = {0, 0, 0};
    gfx_split_shadow_slices(2, &set, camera, 1.0f, 64.0f, 4096.0f, 0.75f, none);  // [1, 14], [14, 64], beyond
  }
  BoundedDrawRecord* put(uint32_t layer, uint16_t flags, Vec4 centre, float half) {
    BoundedDrawRecord* r = arena_record(flags, 1, centre, half);
    core_slist_append(layers[layer].lists, cls.record.index, &r->header);
    layers[layer].record_count++;
    return r;
  }
  void fit_slices(const Mat34& light) {
    for (uint32_t i = 0; i < 2; i++) {
      ViewRecord part;
      gfx_clone_view_depth(camera, &part, set.splits[i], set.splits[i + 1]);
      gfx_fit_shadow_slice(part, Vec4{512, 512, 512, 512}, &views[i], light, -500, 500, true);
    }
  }
  LoggingClass cls;
  DrawLayer layers[kDrawLayers];
  ViewRecord camera;
  ViewRecord views[4];
  ShadowSliceSet set;
};

constexpr uint16_t kReceiver = GFX_RECORD_COLOUR | GFX_RECORD_CASTER;
constexpr uint16_t kCaster = GFX_RECORD_UNCULLED | GFX_RECORD_CASTER | GFX_RECORD_COLOUR;

TEST_F(ShadowCasters, ReceiversMarkOnlyTheSlicesTheyLieIn) {
  put(2, kReceiver, Vec4{0, 0, 40, 0}, 1.0f);    // slice 1 only
  put(3, kReceiver, Vec4{0, 0, 2000, 0}, 1.0f);  // beyond: no map
  put(2, GFX_RECORD_COLOUR, Vec4{0, 0, 5, 0}, 1.0f);  // not a receiver
  put(5, kReceiver, Vec4{0, 0, 5, 0}, 1.0f);          // not a receiver layer
  put(3, kReceiver, Vec4{500, 0, 5, 0}, 1.0f);        // slice 0's depth, off screen
  gfx_mark_receiver_slices(2, &set, layers, camera);
  EXPECT_EQ(set.slices[0].state, 0u);
  EXPECT_EQ(set.slices[1].state, uint32_t(GFX_SLICE_DRAWN));
  EXPECT_EQ(set.slices[2].state, uint32_t(GFX_SLICE_BEYOND));
}

TEST_F(ShadowCasters, TheReceiverScanStopsOnceEveryWantedSliceIsFound) {
  put(2, kReceiver, Vec4{0, 0, 5, 0}, 1.0f);
  put(2, kReceiver, Vec4{0, 0, 14, 0}, 2.0f);  // straddles the split: both slices
  uint32_t result = 0;
  ReceiverQuery q = {};
  q.view_direction = Vec4{0, 0, 1, 0};
  q.result = &result;
  q.count = 2;
  q.planes = camera.planes.groups[0];
  q.wanted = 3;
  for (int k = 0; k < 3; k++) q.splits[k] = set.splits[k];
  EXPECT_FALSE(gfx_scan_receiver_query(q, layers, 0xc));
  EXPECT_EQ(result, 3u);
  // Wanting a slice nobody lies in: the whole scan runs.
  result = 0;
  q.wanted = 3;
  layers[2].lists[cls.record.index].first->next = nullptr;  // only the record at 5
  EXPECT_TRUE(gfx_scan_receiver_query(q, layers, 0xc));
  EXPECT_EQ(result, 1u);
}

TEST_F(ShadowCasters, CastersAreCollectedPerSliceSortedAndBounded) {
  const Mat34 light = light_along(Vec4{0, -1, 0.2f, 0});
  fit_slices(light);
  set.slices[0].state = set.slices[1].state = GFX_SLICE_DRAWN;
  BoundedDrawRecord* near_caster = put(2, kCaster, Vec4{0, 0, 6, 0}, 0.5f);
  BoundedDrawRecord* far_caster = put(3, kCaster, Vec4{2, 0, 40, 0}, 4.0f);
  BoundedDrawRecord* big = put(3, kCaster, Vec4{0, 10, 40, 0}, 60.0f);
  put(2, kCaster, Vec4{0, 0, -300, 0}, 0.5f);  // behind the camera, away from the sweep
  BoundedDrawRecord* stated = put(2, kCaster, Vec4{0, 0, -300, 0}, 0.5f);
  stated->header.vis_mode = 0x10;  // states slice 0 membership: casts there
  stated->header.visible = 0x10;
  BoundedDrawRecord* refused = put(2, kCaster, Vec4{0, 0, 6, 0}, 0.5f);
  refused->header.vis_mode = 0x20;  // states slice 1: does not cast there
  const CasterBin bins[1] = {{4, 0, 0xc, 0}};
  uint8_t* top = arena_mark();
  gfx_collect_shadow_casters(64.0f, &set, layers, camera, light, views, 2, false, 512.0f, bins, 1);
  ASSERT_EQ(set.slices[0].state, uint32_t(GFX_SLICE_DRAWN));
  std::vector<const DrawRecord*> s0, s1;
  for (uint32_t i = 0; i < set.slices[0].item_count; i++) s0.push_back(set.slices[0].items[i].record());
  for (uint32_t i = 0; i < set.slices[1].item_count; i++) s1.push_back(set.slices[1].items[i].record());
  EXPECT_NE(std::find(s0.begin(), s0.end(), &near_caster->header), s0.end());
  EXPECT_NE(std::find(s0.begin(), s0.end(), &stated->header), s0.end());
  EXPECT_NE(std::find(s1.begin(), s1.end(), &far_caster->header), s1.end());
  EXPECT_EQ(std::find(s1.begin(), s1.end(), &refused->header), s1.end());
  EXPECT_EQ(std::find(s0.begin(), s0.end(), &far_caster->header), s0.end());
  // Casters covering few texels of the slice are marked small.
  for (uint32_t i = 0; i < set.slices[1].item_count; i++) {
    const DrawItem& item = set.slices[1].items[i];
    EXPECT_EQ((item.depth & kItemLowDetail) != 0, item.record() != &big->header);
  }
  // The arena keeps exactly the items stored.
  EXPECT_EQ(arena_mark() - top >= ptrdiff_t((s0.size() + s1.size()) * sizeof(DrawItem)), true);
  EXPECT_LE(arena_mark() - top, ptrdiff_t((s0.size() + s1.size()) * sizeof(DrawItem) + 8));
  // The extent along the light bounds the casters; the light view narrowed.
  const float big_along = (-10.0f + 8.0f) / std::sqrt(1.04f);
  EXPECT_NEAR(set.slices[1].min_depth, big_along - 60.0f * 1.7320508f, 1e-3f);
  EXPECT_NEAR(set.slices[1].max_depth, big_along + 60.0f * 1.7320508f, 1e-3f);
  EXPECT_GE(views[1].params.znear, set.slices[1].min_depth - 1e-3f);
  EXPECT_LE(views[1].params.zfar, set.slices[1].max_depth + 1e-3f);
  EXPECT_EQ(g_gfx_pass_state.render_mode, 0);
}

TEST_F(ShadowCasters, NoCandidatesOrNoRoomMeanNoShadows) {
  const Mat34 light = light_along(Vec4{0, -1, 0, 0});
  fit_slices(light);
  const CasterBin bins[1] = {{4, 0, 0xc, 0}};
  set.slices[0].state = set.slices[1].state = GFX_SLICE_DRAWN;
  gfx_collect_shadow_casters(64.0f, &set, layers, camera, light, views, 2, false, 512.0f, bins, 1);
  EXPECT_EQ(set.slices[0].state, 0u);
  EXPECT_EQ(set.slices[1].state, 0u);

  // Casters that do not fit the arena once stopped the process.
  for (int i = 0; i < 200; i++) put(2, kCaster, Vec4{0, 0, 6, 0}, 0.5f);
  set.slices[0].state = set.slices[1].state = GFX_SLICE_DRAWN;
  const size_t free_bytes = size_t(g_arena.scratch_end - g_arena_top);
  ArenaScope fill;
  arena_alloc(free_bytes - 2048, 8);
  gfx_collect_shadow_casters(64.0f, &set, layers, camera, light, views, 2, false, 512.0f, bins, 1);
  EXPECT_EQ(set.slices[0].state, 0u);
  EXPECT_EQ(set.slices[1].state, 0u);
  EXPECT_EQ(g_gfx_pass_state.render_mode, 0);
}

}  // namespace
