// The cloud and emitter bands through the environment draw class on the
// recording device: the cells and items in view, unfaded points in band
// space, faded ones moved to the world and dropped below the band plane,
// and the passes the draw class makes of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "env/sky/cloud_band.h"
#include "env/sky/cloud_band_draw.h"
#include "env/sky/emitter_band.h"
#include "fx/particles/emitter_desc.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/draw/vertex_colour.h"
#include "render/render_fixture.h"
#include "render/shaders/families.h"
#include "render/textures/table.h"
#include "render/view/records.h"

namespace {

// The fade floor decides which path the tests take: -1000 keeps the points unfaded in band space,
// 0 makes them fade and drop. The material's low and high size differ, so sizes flicker unless a
// test sets them equal.
CloudBandSettings band_draw_cloud_settings(float fade_floor) {
  CloudBandSettings s{};
  s.material = env_default_material();
  s.material.size_low = 0.5f;
  s.material.size_high = 1.0f;
  s.material.alpha_low = s.material.alpha_high = 255;
  s.material.hue_spread = 10;
  s.material.glint_threshold = 1.3f;
  s.shape = BandShapeBlock{100, 120, -0.2f, 0.4f, {0, 1, 0}, 0.5f, 1.5f, 0, 0, fade_floor};
  s.density = 3000;
  return s;
}

EmitterBandSettings band_draw_emitter_settings() {
  EmitterBandSettings s{};
  s.material = env_default_material();
  s.material.size_low = 0.5f;
  s.material.size_high = 1.0f;
  s.material.alpha_low = s.material.alpha_high = 255;
  s.material.hue_spread = 10;
  s.shape = BandShapeBlock{80, 90, -0.3f, 0.3f, {0, 1, 0}, 0.5f, 1, 0, 2, -10};
  s.rate = 40;
  s.lifetime_a = 3;
  s.lifetime_b = 5;
  s.speed_a = 0.1f;
  s.speed_b = 0.3f;
  s.growth = 0.5f;
  s.drift = 0.1f;
  return s;
}

// Gives each test an identity camera, an empty draw layer and fresh draw classes. A test either
// calls a band's geometry steps itself with command_of, or registers the draw type, queues bands
// into the layer and runs dispatch.
struct BandDraw : RenderFixture {
  ViewRecord view = {};
  DrawLayer layer = {};
  FrameRegions saved_regions = {};
  const Vec4 kUp{0, 0, 1, 0};       // band space: the band's axis is its z
  const Vec4 kFlat{0, 0, 0, 1};     // brightness curve: 1 everywhere

  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    tex_table_init(kTexFirstDynamicId);
    gfx_register_proshade_pack();
    gfx_clear_draw_classes();
    env_forget_draw_type();
    // Saved before the next lines point the global regions at this test's own 65536-byte block;
    // TearDown puts them back so that no later test writes its records there.
    saved_regions = g_gfx_frame_regions;
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    env_install_band_geometries();
    gpu_begin_scene(dev());
    // Cleared last, so the calls recorded during setup are not counted among the draws of a test.
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    for (uint32_t s = 0; s < kEnvDrawSlots; ++s) env_set_slot_geometry(s, nullptr);
    env_forget_draw_type();
    gfx_clear_draw_classes();
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  // The command a kind would queue, built by hand for the geometry steps.
  EnvDrawCommand command_of(const EnvGeometryHeader* header, const Mat34& frame, float time) {
    EnvDrawCommand c{};
    // The command keeps a pointer to the header, so the band has to outlive it, and a change made
    // to the band afterwards is seen by the next geometry call.
    c.data = header;
    c.band = frame;
    c.curve = kFlat;
    c.normal = kUp;
    c.time = time;
    c.brightness = 1.0f;
    return c;
  }
  // The layer's items drawn as the renderer's dispatch does.
  int dispatch() {
    std::vector<DrawItem> items;
    for (DrawRecord* r = layer.lists[g_env_draw_type.record.index].first; r; r = r->next) {
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    DrawClassRecord* cls = &g_env_draw_type.record;
    // Submit gets the whole list before the loop below, which reads the slot from each item's key
    // to choose the routine.
    cls->submit(cls, items.data(), uint32_t(items.size()));
    int draws = 0;
    // Neighbouring items with the same slot go to that slot's routine in one call: slots 2, 2, 5
    // make two calls, with counts 2 and 1. Items are not sorted here, so equal slots that lie
    // apart make separate calls.
    for (size_t i = 0; i < items.size();) {
      size_t j = i;
      while (j < items.size() && items[j].key.slot() == items[i].key.slot()) ++j;
      draws += cls->routines[items[i].key.slot()](cls, items[i].key.slot(), &items[i], uint32_t(j - i));
      i = j;
    }
    return draws;
  }
};

TEST_F(BandDraw, UnfadedCloudPointsStayInBandSpace) {
  CloudBandSettings s = band_draw_cloud_settings(-1000);
  CloudBand band;
  ASSERT_TRUE(env_start_cloud_band(&band, &s, 5));
  const EnvPassGeometry* g = env_cloud_band_pass_geometry();
  EnvDrawCommand c = command_of(&band.header, band.shape.band.frame, 1.0f);
  // The other tests leave brightness at 1; here it is halved, and the frame's size factor is
  // expected to be 0.5 to match.
  c.brightness = 0.5f;
  // The mark is taken before the cull and restored only after the last call that takes its state,
  // since write_points and glint_points still read what the cull prepared.
  uint8_t* scratch = arena_scratch_mark();
  EnvPassTotals totals;
  EnvPassFrame frame;
  void* state = nullptr;
  ASSERT_TRUE(g->cull(&c, &totals, &frame, &state));
  uint32_t drawn = totals.points[0] + totals.points[1] + totals.points[2] + totals.points[3];
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(drawn, band.shape.point_count) << "the cells behind the camera are culled";
  EXPECT_EQ(std::memcmp(&frame.point_world, &c.band, sizeof(Mat34)), 0) << "the band matrix is the world";
  EXPECT_FLOAT_EQ(frame.size_factor, 0.5f);
  for (uint32_t p = 0; p < kEnvPointPasses; p++) {
    // One vertex more than the total, and the budget with it, so a writer that makes too many
    // points returns a larger count and fails the comparison instead of being cut to the right
    // number.
    std::vector<EnvPointVertex> out(totals.points[p] + 1);
    EXPECT_EQ(g->write_points(&c, state, p, out.data(), uint32_t(out.size())), totals.points[p]);
    for (uint32_t i = 0; i < totals.points[p]; i++) {
      float r = std::sqrt(out[i].x * out[i].x + out[i].y * out[i].y + out[i].z * out[i].z);
      // The shape's radii are 100 and 120, and in band space the distance from the origin is the
      // radius itself. The size runs from 0.5 + 0.5 + 0 = 1 to 1.5 + 0.5 + 0.5 = 2.5: shape size,
      // low material size and flicker.
      ASSERT_GE(r, 99.9f);
      ASSERT_LE(r, 120.1f);
      ASSERT_GE(out[i].size, 1.0f);
      ASSERT_LE(out[i].size, 2.5f + 1e-4f) << "shape size, base and flicker";
    }
  }
  std::vector<EnvGlintPoint> glints(totals.glints);
  EXPECT_EQ(g->glint_points(&c, state, glints.data(), totals.glints), totals.glints);
  arena_scratch_restore(scratch);
}

// The unfaded writer goes four points at a time; each vertex is still its
// point's position, the class multiplier x ((size + base) + flicker) with
// one flicker word a point in the order written, and the swapped colour, to
// the bit, and a budget that ends inside a run cuts it there.
TEST_F(BandDraw, UnfadedCloudVerticesFollowTheOnePointFormula) {
  CloudBandSettings s = band_draw_cloud_settings(-1000);
  s.material.class_count = 3;
  s.material.class_threshold = 0.6f;
  CloudBand band;
  ASSERT_TRUE(env_start_cloud_band(&band, &s, 9));
  // Gives the classes different multipliers, 1.0, 1.25 and so on up to 2.25, so a point sized with
  // the wrong class's value does not match.
  for (uint32_t k = 0; k < 6; k++) band.multipliers[k] = 1.0f + 0.25f * float(k);
  const EnvPassGeometry* g = env_cloud_band_pass_geometry();
  const EnvDrawCommand c = command_of(&band.header, band.shape.band.frame, 2.5f);
  // Keys a position by its exact bits, because the writer must copy coordinates unchanged. The 96
  // bits are folded into 64, so two points could in principle share a key; the full comparison
  // below would then be made against the later one.
  auto key = [](float x_value, float y_value, float z_value) {
    uint32_t b[3];
    std::memcpy(&b[0], &x_value, 4);
    std::memcpy(&b[1], &y_value, 4);
    std::memcpy(&b[2], &z_value, 4);
    return uint64_t(b[0]) << 32 ^ uint64_t(b[1]) << 16 ^ b[2];
  };
  std::map<uint64_t, uint32_t> by_position;
  for (uint32_t i = 0; i < band.point_count; i++)
    by_position[key(band.points[i].x, band.points[i].y, band.points[i].z)] = i;
  // Maps a 32-bit random word onto the flicker range: with sizes 0.5 and 1.0 the range is 0.5, so
  // the word 0x80000000 gives 0.25.
  const float base = s.material.size_low, scale = (s.material.size_high - s.material.size_low) * 0x1p-32f;
  float time = c.time;
  uint32_t time_bits;
  std::memcpy(&time_bits, &time, 4);
  uint8_t* scratch = arena_scratch_mark();
  EnvPassTotals totals;
  EnvPassFrame frame;
  void* state = nullptr;
  ASSERT_TRUE(g->cull(&c, &totals, &frame, &state));
  for (uint32_t p = 0; p < kEnvPointPasses; p++) {
    SCOPED_TRACE(p);
    std::vector<EnvPointVertex> out(totals.points[p]);
    ASSERT_EQ(g->write_points(&c, state, p, out.data(), totals.points[p]), totals.points[p]);
    RandState rs;
    // Seeded anew for each pass from the band's seed and the bits of the time, so each pass starts
    // the sequence over and the same time gives the same flicker. The loop must take exactly one
    // word a point, in output order, to stay in step.
    rand_seed_taus88(band.seed ^ time_bits, &rs);
    for (uint32_t i = 0; i < totals.points[p]; i++) {
      const auto found = by_position.find(key(out[i].x, out[i].y, out[i].z));
      ASSERT_NE(found, by_position.end()) << i;
      const CloudPoint& q = band.points[found->second];
      const float flicker = float(rand_next(&rs)) * scale;
      // Classes above 5 share the last multiplier. The sum is taken as size plus base, then
      // flicker, because float addition in another order can differ in the last bit and the
      // comparison is by bytes.
      const EnvPointVertex want{q.x, q.y, q.z, band.multipliers[q.point_class < 6 ? q.point_class : 5] *
                                                   (q.size + base + flicker),
                                gfx_argb_to_vertex_colour(q.colour)};
      ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << i;
    }
    // The budget is five points short, so at least six are needed: six leave a budget of 1, while
    // fewer than five would wrap the unsigned subtraction. As 5 is no multiple of four, the full
    // total and the cut one cannot both end on a group of four.
    if (totals.points[p] < 6) continue;
    const uint32_t budget = totals.points[p] - 5;
    std::vector<EnvPointVertex> cut(totals.points[p]);
    ASSERT_EQ(g->write_points(&c, state, p, cut.data(), budget), budget);
    EXPECT_EQ(std::memcmp(cut.data(), out.data(), budget * sizeof(EnvPointVertex)), 0);
  }
  arena_scratch_restore(scratch);
}

// A band whose sizes do not flicker keeps its vertices as written and the
// unfaded draw copies them; what it writes is what the writer works out
// point by point, also once the multipliers change or a budget cuts a run.
TEST_F(BandDraw, SteadyCloudBandsCopyTheVerticesTheWriterWouldMake) {
  CloudBandSettings steady = band_draw_cloud_settings(-1000);
  // Equal low and high sizes leave a flicker range of zero, so a vertex does not change from draw
  // to draw and can be kept.
  steady.material.size_low = steady.material.size_high = 0.75f;
  steady.material.class_count = 3;
  steady.material.class_threshold = 0.6f;
  CloudBandSettings flickering = band_draw_cloud_settings(-1000);
  CloudBand flicker_band;
  ASSERT_TRUE(env_start_cloud_band(&flicker_band, &flickering, 9));
  EXPECT_EQ(flicker_band.vertices, nullptr) << "flickering sizes are worked out each draw";
  EXPECT_NE(flicker_band.cell_centres, nullptr);
  struct Row {
    const char* name;
    bool new_multipliers;
    uint32_t cut;  // points short of the pass total
  } rows[] = {
      {"as started", false, 0},
      {"as started, budget inside a run", false, 5},
      {"multipliers changed since the start", true, 0},
  };
  const EnvPassGeometry* g = env_cloud_band_pass_geometry();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CloudBand band;
    ASSERT_TRUE(env_start_cloud_band(&band, &steady, 9));
    ASSERT_NE(band.vertices, nullptr);
    // Changed after the start, when the kept vertices already hold sizes made with the old
    // multipliers; the draw has to give the new sizes all the same.
    if (r.new_multipliers)
      for (uint32_t k = 0; k < 6; k++) band.multipliers[k] = 1.0f + 0.25f * float(k);
    const EnvDrawCommand c = command_of(&band.header, band.shape.band.frame, 2.5f);
    // Runs a fresh cull and one pass's write, so the two calls compared below start from the same
    // state. A cull that finds nothing gives an empty vector.
    auto write = [&](uint32_t position, uint32_t short_by) {
      uint8_t* scratch = arena_scratch_mark();
      EnvPassTotals totals;
      EnvPassFrame frame;
      void* state = nullptr;
      std::vector<EnvPointVertex> out;
      if (g->cull(&c, &totals, &frame, &state)) {
        // Clamped at zero: a pass of 3 points cut by 5 gets a budget of 0 instead of wrapping to a
        // huge one.
        const uint32_t budget = totals.points[position] > short_by ? totals.points[position] - short_by : 0;
        out.resize(budget);
        out.resize(g->write_points(&c, state, position, out.data(), budget));
      }
      arena_scratch_restore(scratch);
      return out;
    };
    for (uint32_t p = 0; p < kEnvPointPasses; p++) {
      SCOPED_TRACE(p);
      const std::vector<EnvPointVertex> copied = write(p, r.cut);
      // Hiding the kept vertices makes the second write work each point out. The pointer goes back
      // right after, so the band is whole again for the next pass.
      EnvPointVertex* kept = band.vertices;
      band.vertices = nullptr;
      const std::vector<EnvPointVertex> worked_out = write(p, r.cut);
      band.vertices = kept;
      // The sizes must agree first, since the comparison below takes its length from the copied
      // vector and would otherwise read past a shorter one.
      ASSERT_EQ(copied.size(), worked_out.size());
      EXPECT_EQ(std::memcmp(copied.data(), worked_out.data(), copied.size() * sizeof(EnvPointVertex)), 0);
    }
  }
}

TEST_F(BandDraw, FadedCloudPointsBelowThePlaneAreDropped) {
  CloudBandSettings s = band_draw_cloud_settings(0);
  CloudBand band;
  ASSERT_TRUE(env_start_cloud_band(&band, &s, 5));
  const EnvPassGeometry* g = env_cloud_band_pass_geometry();
  EnvDrawCommand c = command_of(&band.header, band.shape.band.frame, 1.0f);
  uint8_t* scratch = arena_scratch_mark();
  EnvPassTotals totals;
  EnvPassFrame frame;
  void* state = nullptr;
  ASSERT_TRUE(g->cull(&c, &totals, &frame, &state));
  // Faded points are written in world space already, so the world matrix must be the identity or
  // they would be moved twice.
  EXPECT_TRUE(mat34_is_identity(frame.point_world));
  EXPECT_FLOAT_EQ(frame.size_factor, 1.0f);
  uint32_t kept = 0, offered = 0;
  for (uint32_t p = 0; p < kEnvPointPasses; p++) {
    std::vector<EnvPointVertex> out(totals.points[p] + 1);
    // The drop happens in the writer and not in the cull, so for a faded band the cull's total is
    // only an upper bound and the returned count says how many vertices are valid.
    uint32_t n = g->write_points(&c, state, p, out.data(), uint32_t(out.size()));
    for (uint32_t i = 0; i < n; i++) ASSERT_GT(out[i].y, -1.6f) << "world y is the band's height";
    kept += n;
    offered += totals.points[p];
  }
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, offered) << "the points below the floor go";
  arena_scratch_restore(scratch);
}

TEST_F(BandDraw, EmitterItemsGoToTheirPassesAndAllGlint) {
  EmitterBandSettings s = band_draw_emitter_settings();
  EmitterBand band;
  env_start_emitter_band(&band, &s, nullptr, 10.0f, 31, 256);
  const EnvPassGeometry* g = env_emitter_band_pass_geometry();
  EnvDrawCommand c = command_of(&band.header, band.shape.band.frame, band.time);
  uint8_t* scratch = arena_scratch_mark();
  EnvPassTotals totals;
  EnvPassFrame frame;
  void* state = nullptr;
  ASSERT_TRUE(g->cull(&c, &totals, &frame, &state));
  uint32_t sum = 0;
  for (uint32_t p = 0; p < kEnvPointPasses; p++) {
    std::vector<EnvPointVertex> out(totals.points[p]);
    EXPECT_EQ(g->write_points(&c, state, p, out.data(), totals.points[p]), totals.points[p]);
    for (const EnvPointVertex& v : out) {
      ASSERT_GE(v.size, 0.0f);
      ASSERT_GE(v.z, 0.0f) << "only items in front of the camera";
    }
    sum += totals.points[p];
  }
  EXPECT_EQ(totals.glints, sum);
  EXPECT_GT(sum, 0u);
  EXPECT_LT(sum, band.ring.count);
  arena_scratch_restore(scratch);
}

TEST_F(BandDraw, BothBandsDrawTheirPassesThroughTheClass) {
  // SetUp forgot the draw type, and dispatch finds the layer's list by the type's index, so the
  // type is registered before either band is queued.
  ASSERT_TRUE(env_register_draw_type_once());
  CloudBandSettings cs = band_draw_cloud_settings(-1000);
  CloudBand cloud;
  ASSERT_TRUE(env_start_cloud_band(&cloud, &cs, 0));
  EmitterBandSettings es = band_draw_emitter_settings();
  EmitterBand emitter;
  env_start_emitter_band(&emitter, &es, nullptr, 10.0f, 31, 256);
  Mat34 sky;
  mat34_identity(&sky);
  ASSERT_TRUE(env_draw_cloud_band(sky, kFlat, kUp, &cloud, &layer, 252, 1.0f, 1.0f));
  ASSERT_TRUE(env_draw_emitter_band(sky, kFlat, kUp, &emitter, &layer, 250));
  int draws = dispatch();
  EXPECT_EQ(cloud.cells_built, cloud.total_cells) << "built at its first draw";
  uint32_t points = 0, triangles = 0;
  const GpuCall* calls = gpu_rec_calls(dev());
  for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
    if (calls[i].op != GPU_OP_DRAW) continue;
    if (calls[i].a[0] == uint32_t(GPU_PT_POINTLIST)) points++;
    if (calls[i].a[0] == uint32_t(GPU_PT_TRIANGLELIST)) triangles++;
  }
  EXPECT_EQ(draws, int(points + triangles));
  // A band has four point passes, so at one draw a pass five point draws cannot come from a single
  // band.
  EXPECT_GE(points, 5u) << "both bands' point passes";
  EXPECT_EQ(triangles, 2u) << "one glint pass per band";
}

TEST_F(BandDraw, EveryLiveItemBecomesAnEmitterOnItsOrbit) {
  EmitterBandSettings s = band_draw_emitter_settings();
  EmitterDesc effect{};
  EmitterBand band;
  env_start_emitter_band(&band, &s, nullptr, 10.0f, 31, 256);
  Mat34 sky;
  mat34_identity(&sky);
  EXPECT_EQ(env_emit_band_items(band, sky, 3, 250), 0u) << "no effect: no emitters";
  // Started again with the same numbers and now an effect, so only the effect separates this run
  // from the one above that emits nothing.
  env_start_emitter_band(&band, &s, &effect, 10.0f, 31, 256);
  uint32_t live = 0;
  for (uint32_t k = 0; k < band.ring.count; k++) {
    Vec4 p;
    float u;
    // The mask wraps the ring index: with a mask of 255, head 250 and k 10 give 260, which is item
    // 4. The result adds one for a live item, so live ends as the expected emitter count.
    live += env_band_item_at(band.ring.items[(band.ring.head + k) & band.ring.mask], band.time, &p, &u);
  }
  EXPECT_GT(live, 0u);
  EXPECT_EQ(env_emit_band_items(band, sky, 3, 250), live);
}

}  // namespace
