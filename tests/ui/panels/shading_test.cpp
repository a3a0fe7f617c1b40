// The panel items' shading: soft-box constants, panel constants and the
// decoration matrix, the backdrop's edges, the picture and span calls, and
// every UI pair reading exactly the registers its callback sets.
#include "ui/panels/shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/commands.h"
#include "render/mesh/draw_loop.h"
#include "render/render_fixture.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "support/glsl_reads.h"
#include "ui/draw/calls.h"

namespace {

// Shading is checked on two levels. The first tests call the functions that compute constants,
// phases, matrices and edges and compare the numbers. The later ones use a recording device: a
// draw call queues items, check plays one back through gfx_draw_embedded_commands, and the
// registers written are compared with those the bound shaders read. Both take their frames from
// shading_frame, which depends on g_ui_screen having been set beforehand. The infinite close time
// below keeps those frames' panels open.
constexpr double kShadingOpen = std::numeric_limits<double>::infinity();

// Builds a frame for an open panel of the given age. The frame refers to its style by pointer, so
// callers should pass one that outlives it. The grown rect is dropped because the tests use the
// frame's ndc instead.
UiPanelFrame shading_frame(const UiPanelStyle& style, double open_time) {
  UiPanel p;
  ui_init_panel(&p, 5, open_time);
  ui_update_panel_clock(open_time, kShadingOpen, &p, style);
  AnchoredRect out;
  UiPanelFrame f{};
  ui_fill_panel_frame(&f,
                      AnchoredRect{-200, -100, 200, 100, kAnchorScreen | kAnchorHCentre | kAnchorVCentre,
                                   kAnchorScreen | kAnchorHCentre | kAnchorVCentre},
                      &out, p, style, false, 0);
  return f;
}

TEST(UiSoftBox, CornerRadiusAndBoxSpace) {
  // radius, width factor, rounded, A, B
  const float shape[11] = {0.05f, 0.5f, 1.0f, 1, 1, 1, 1, 0, 0, 0, 0};
  // The radius is capped at half the smaller side, so opposite corners can't overlap: a box 0.04
  // high gets 0.02 instead of 0.05. Boxes without width or height are refused.
  const struct {
    const char* name;
    float rect[4];
    bool drawn;
    float radius;  // in NDC y units
  } cases[] = {
      {"large box keeps the radius", {-0.5f, 0.5f, 0.5f, -0.5f}, true, 0.05f},
      {"box smaller than two radii: half its smaller side", {-0.5f, 0.02f, 0.5f, -0.02f}, true, 0.02f},
      {"no width draws nothing", {0.1f, 0.5f, 0.1f, -0.5f}, false, 0},
      {"no height draws nothing", {-0.5f, 0.1f, 0.5f, 0.1f}, false, 0},
  };
  for (const auto& c : cases) {
    UiSoftBoxConstants k;
    ASSERT_EQ(ui_soft_box_constants(c.rect, shape, 1.0f, 360.0f, &k), c.drawn) << c.name;
    // Nothing more to check for a refused box, and its radius of 0 would be a divisor below.
    if (!c.drawn) continue;
    // Box space counts in radii. The large box is 1.0 / 0.05 = 20 across, so its edges lie at -10
    // and 10 and its inner half width is 10 - 1 = 9.
    const float fx = std::fabs(c.rect[2] - c.rect[0]) / c.radius, fy = std::fabs(c.rect[3] - c.rect[1]) / c.radius;
    // The rect's first corner maps to (-f/2), its opposite to (+f/2).
    EXPECT_NEAR(c.rect[0] * k.map.x + k.map.z, -fx * 0.5f, 1e-4f) << c.name;
    // The bottom edge maps to the positive side, so y runs downwards in box space although it runs
    // upwards in NDC.
    EXPECT_NEAR(c.rect[3] * k.map.y + k.map.w, fy * 0.5f, 1e-4f) << c.name;
    EXPECT_NEAR(k.inner.x, fx * 0.5f - 1.0f, 1e-4f) << c.name;
    // The gain follows the radius but never falls below 1: 360 * 0.5 * 0.05 = 9 for the large box
    // and 3.6 for the thin one. With A = 1 and B = 0 the base is g and the ramp is -g.
    const float g = std::max(1.0f, 360.0f * 0.5f * c.radius);
    EXPECT_NEAR(k.base.x, g, 1e-4f) << c.name << ": A g";
    EXPECT_NEAR(k.ramp.x, -g, 1e-4f) << c.name << ": (B - A) g";
  }
  const float flat[11] = {0.0f, 0.5f, 1.0f, 1, 1, 1, 1, 0, 0, 0, 0};
  const float rect[4] = {-0.5f, 0.5f, 0.5f, -0.5f};
  UiSoftBoxConstants k;
  // Even a sound rect is refused when the radius is 0 or, on the next line, when there is no shape
  // at all.
  EXPECT_FALSE(ui_soft_box_constants(rect, flat, 1.0f, 360.0f, &k)) << "a zero radius draws nothing";
  EXPECT_FALSE(ui_soft_box_constants(rect, nullptr, 1.0f, 360.0f, &k));
}

TEST(UiPanelConstantsTest, FadeBlendsRowsAndPhasesWrap) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  UiPanelFrame f = shading_frame(kFeStyleFront, 10.0);
  UiPanelConstants k;
  ui_compute_panel_constants(f, f.style->body, &k);
  const float* rows = f.style->body.colour_rows;
  // The look's floats begin with a pair that belongs to no row, so row r, component c is at 2 + 4r
  // + c. Row 2's w is therefore 2 + 8 + 3 = 13.
  EXPECT_FLOAT_EQ(k.rows[2].w, rows[2 + 8 + 3]) << "open: rows as the look gives them";
  EXPECT_FLOAT_EQ(k.frame[0].x, 0.04f) << "border size";
  EXPECT_FLOAT_EQ(k.phases[1].z, 1.0f) << "alpha";
  EXPECT_FLOAT_EQ(k.rect.x, f.ndc[0]);

  // The lanes are overwritten directly, without running a close, so each pair of rows can be tied
  // to its own lane. Lane 2 is left at 1, which is why rows 4-5 stay as they were.
  f.fade[0] = 0.0f;
  f.fade[1] = 0.25f;
  ui_compute_panel_constants(f, f.style->body, &k);
  EXPECT_FLOAT_EQ(k.rows[0].w, 0.0f) << "rows 0-1 fall to clear";
  EXPECT_FLOAT_EQ(k.rows[2].x, 0.25f) << "rows 2-3 to the second lane";
  EXPECT_FLOAT_EQ(k.rows[4].x, 1.0f) << "rows 4-5 to one";

  // Phases stay in range however long the panel has been open.
  for (double t : {0.0, 10.0, 1e6, 1e9}) {
    float p[5];
    // The time goes in as a double. Near 1e9 neighbouring floats are 64 apart, so narrowing it
    // before wrapping would make the phases jump instead of drift.
    ui_look_phases(f.style->body, t, 77, p);
    EXPECT_GE(p[0], 0.0f) << t;
    EXPECT_LT(p[0], 1.0f) << t;
    // The bound is slightly above pi to leave room for float rounding at the wrap.
    EXPECT_LE(std::fabs(p[1]), 3.1416f) << t;
    EXPECT_LE(std::fabs(p[2]), 3.1416f) << t;
    EXPECT_GE(p[3], 0.0f) << t;
    EXPECT_LE(p[4], 1.0f) << t;
  }
  float p0[5];
  ui_look_phases(f.style->body, 0.0, 77, p0);
  // The seed alone decides where the drift starts, so panels with different seeds can show the
  // same look at different offsets.
  const Float2 r = rand_unit_pair_from_seed(77);
  EXPECT_FLOAT_EQ(p0[3], r.x) << "at time 0 the drifts are the seed's pair";
  EXPECT_EQ(ui_look_texture_id(f.style->body), 3u);
}

TEST(UiDecorationMatrix, NeutralWhenFadedOut) {
  // Hue, saturation and scale are all set away from neutral, so an identity at strength 0 can only
  // come from the strength.
  UiPanelDecoration d{};
  d.enabled = 1;
  d.hue_angle = 1.2f;
  d.saturation = 0.2f;
  d.scale = 2.0f;
  Mat34 m;
  ui_decoration_colour_matrix(d, 0.0f, &m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR((&m.r[i].x)[j], i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
  ui_decoration_colour_matrix(d, 1.0f, &m);
  // Greys stay grey under hue and saturation; the scale doubles them.
  const float grey = m.r[0].x + m.r[0].y + m.r[0].z;
  EXPECT_NEAR(grey, 2.0f, 1e-4f);
}

TEST(UiBackdropEdges, FourEdgesOnThePlane) {
  const float ndc[4] = {-0.5f, 0.25f, 0.5f, -0.25f};
  UiBackdropEdge e[4];
  ASSERT_EQ(ui_backdrop_edges(ndc, 16.0f / 9.0f, kUiPlaneHalfHeight, e), 4u);
  // NDC spans 2 units over twice the half height, so an NDC difference times the half height is a
  // length on the plane; across, the aspect comes in as well. The box is 1.0 wide and 0.5 high,
  // giving the top and right lengths below.
  const float w = kUiPlaneHalfHeight * 16.0f / 9.0f;
  EXPECT_NEAR(e[0].length, w, 1e-4f) << "top";
  EXPECT_NEAR(e[1].length, 0.5f * kUiPlaneHalfHeight, 1e-4f) << "right";
  // The transform's last column holds the edge's position and its second column the outward
  // normal, so r[1].w is the height of the top edge and r[1].y the upward part of its normal.
  EXPECT_NEAR(e[0].transform.r[1].w, 0.25f * kUiPlaneHalfHeight, 1e-5f) << "top edge centred on it";
  EXPECT_NEAR(e[0].transform.r[1].y, 1.0f, 1e-6f) << "the top's outward normal points up";
  EXPECT_NEAR(e[0].transform.r[2].w, kUiPlaneDistance, 0.0f);
  const float point[4] = {0.1f, 0.1f, 0.1f, 0.1f};
  ui_backdrop_edges(point, 1.0f, kUiPlaneHalfHeight, e);
  EXPECT_EQ(e[0].length, 0.0f) << "a point has edges of no length";
}

// ---- On the recording device ----------------------------------------------------

constexpr uint32_t kPictureId = 605;

// Sets up what a queued item needs in order to be drawn: vertex formats, shader pack, texture
// table, record region and layers. The texture and its object and ref are members because the
// table is given the address of ref_, which has to stay valid for the whole test.
struct UiPanelShading : RenderFixture {
  void SetUp() override {
    // Comes first, because the setup below relies on the base fixture's device.
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    ASSERT_TRUE(g_gfx_dynamic.vertices);
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    // The table has to be ready before the picture's key is stored in it further down.
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();
    ASSERT_EQ(gpu_create_texture(dev(), 8, 8, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &texture_), GPU_OK);
    object_ = TextureObject{{}, texture_, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    ref_ = TextureRef{};
    ref_.object = &object_;
    ref_.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(kPictureId, &ref_, 0);
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    saved_regions_ = g_gfx_frame_regions;
    saved_layers_ = g_gfx_layers;
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 18, 16));
    ASSERT_NE(region, nullptr);
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 18)};
    // An index of 0xff means the class is not registered yet. The check keeps a later test in the
    // same process from registering the built-in classes a second time.
    if (gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS) == 0xff) gfx_register_builtin_classes();
    layers_.assign(32, DrawLayer{});
    g_gfx_layers = layers_.data();
    frame_ = shading_frame(kFeStyleOverlay, 10.0);
    // Left open for the test body, as items are drawn inside the scene; TearDown ends it.
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    // The order matters: end the scene, unbind the textures, then release the one that may still
    // be bound. The base fixture goes last because these calls still use its device.
    gpu_end_scene(dev());
    gfx_unbind_all_textures();
    gpu_release_texture(dev(), texture_);
    g_gfx_frame_regions = saved_regions_;
    g_gfx_layers = saved_layers_;
    RenderFixture::TearDown();
  }
  // Draws one item; what its pair reads against what its callback set.
  void check(const UiDrawItem* item, const std::string& what) {
    ASSERT_NE(item, nullptr) << what;
    DrawItem it = {};
    it.set_record(&item->header);
    // Clears out the calls of the item before, whose constants would otherwise count as set by
    // this one.
    gpu_rec_clear_log(dev());
    gfx_draw_embedded_commands(nullptr, 0, &it, 1);
    std::set<uint32_t> vs, ps;
    uint32_t draws = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = calls[i];
      // A constant call names a first register and a count, so a first register of 4 and a count
      // of 3 add 4, 5 and 6. Sets are used because a register may be written more than once.
      if (c.op == GPU_OP_SET_VS_CONSTANTS || c.op == GPU_OP_SET_PS_CONSTANTS)
        for (uint32_t r = c.a[0]; r < c.a[0] + c.a[1]; r++) (c.op == GPU_OP_SET_VS_CONSTANTS ? vs : ps).insert(r);
      if (c.op == GPU_OP_DRAW) ++draws;
    }
    EXPECT_GT(draws, 0u) << what << ": drew";
    // Looked up after the draw, from whatever shaders are bound by then. This holds as long as the
    // item's callback uses a single pair.
    const char* vs_source = gpu_rec_shader_source(dev(), 0, gpu_rec_vertex_shader(dev()).id);
    const char* ps_source = gpu_rec_shader_source(dev(), 1, gpu_rec_pixel_shader(dev()).id);
    ASSERT_TRUE(vs_source && ps_source) << what;
    const GlslReads reads = glsl_reads(vs_source, ps_source);
    // Equality works both ways: it fails for a register the shader reads but nobody set, which
    // would hold stale values, and for one that is set but not read.
    EXPECT_EQ(reads.vs, vs) << what << ": vertex registers";
    EXPECT_EQ(reads.ps, ps) << what << ": pixel registers";
    for (uint32_t s : reads.samplers) EXPECT_TRUE(gpu_rec_texture(dev(), s)) << what << " s" << s;
    // The shader pair sits in eight bits of the high word from bit 18 up: 0x4787800 >> 18 is
    // 0x11E, and masking leaves 30. The set grows over the checks so that the test can say which
    // pairs it covered.
    pairs_.insert(item->words.hi >> 18 & 0xff);
  }
  void check_all(const UiDrawCallResult& result, const std::string& what) {
    for (uint32_t i = 0; i < result.count; ++i) check(result.items[i], what + " item " + std::to_string(i));
  }

  GpuTexture texture_{};
  TextureObject object_{};
  TextureRef ref_{};
  FrameRegions saved_regions_{};
  DrawLayer* saved_layers_ = nullptr;
  std::vector<DrawLayer> layers_;
  UiPanelFrame frame_{};
  std::set<uint32_t> pairs_;
};

TEST_F(UiPanelShading, EveryPairReadsWhatItsCallbackSets) {
  // The decoration's saturation and scale are left at 1, as only the registers matter here, not
  // the resulting colour.
  UiPanelDecoration deco{};
  deco.enabled = 1;
  deco.saturation = 1.0f;
  deco.scale = 1.0f;
  deco.texture_id = 2;
  for (float& c : deco.colour) c = 1.0f;
  check_all(ui_draw_panel(frame_, 0, nullptr, true), "plain panel");
  check_all(ui_draw_panel(frame_, 0, &deco, true), "decorated panel with its ring");

  TextParams shadow{};
  shadow.style.flags = kStyleShadow;
  shadow.style.shadow_colour = 0x80000000u;
  shadow.style.shadow_offset_x = 0.1f;
  shadow.size = AnchoredSpan{36, 0, 0};
  const float uv[4] = {0, 0, 1, 1};
  // A box drawn with the glow pair itself, so its main item is checked too.
  check_all(ui_draw_box(frame_, 0, &shadow, 0x914, 0x4787800 | kPictureId, -0.2f, -0.2f, 0.4f, 0.4f, 0, uv,
                        0xff8040ffu),
            "box");
  // Corners run top left, bottom left, bottom right, top right, and the texture coordinates follow
  // the same order with v growing downwards. Changing one list without the other would twist the
  // picture.
  const float quad[8] = {-0.2f, 0.2f, -0.2f, -0.2f, 0.2f, -0.2f, 0.2f, 0.2f};
  const float quad_uv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  check_all(ui_draw_text_widget(frame_, 0, &shadow, 0x914, 0x4782800 | kPictureId, quad, quad_uv, 0xffffffffu),
            "picture box");

  UiPulseStyle pulse{1.0f, 0.5f, {0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}};
  const float rect[4] = {-0.3f, 0.3f, 0.3f, -0.3f};
  check_all(ui_draw_pulse_box(frame_, pulse, rect, 0), "pulse box");
  const float colour[4] = {1, 0.5f, 0.25f, 1};
  const float offset[2] = {0.01f, -0.01f};
  // The two styles differ only in the third value, the rounded flag, which decides the shader
  // pair; the square form uses 48.
  UiShapeStyle rounded{{0.05f, 0.2f, 1.0f, 1, 1, 1, 1, 0, 0, 0, 0}};
  UiShapeStyle square{{0.05f, 0.2f, 0.0f, 1, 1, 1, 1, 0, 0, 0, 0}};
  check_all(ui_queue_shape(rounded, rect, offset, frame_, 0, 0x914, 0x4000800, colour, 0x80000000u), "rounded shape");
  check_all(ui_queue_shape(square, rect, offset, frame_, 0, 0x914, 0x4000800, colour, 0x80000000u), "square shape");
  // Guards the coverage itself: if a draw call stopped queuing an item or picked another pair, the
  // register checks alone might still pass. A new pair has to be added here along with a call that
  // draws it.
  EXPECT_EQ(pairs_, (std::set<uint32_t>{30, 33, 35, 36, 41, 42, 43, 44, 45, 48, 49}));
}

TEST_F(UiPanelShading, PicturesAndSpansQueueOnTheirSortLayers) {
  TextParams shadow{};
  shadow.style.flags = kStyleShadow;
  shadow.style.shadow_colour = 0x80000000u;
  shadow.style.shadow_offset_x = 0.1f;
  shadow.style.shadow_offset_y = 0.1f;
  shadow.size = AnchoredSpan{36, 0, 0};
  const float quad[8] = {-0.2f, 0.2f, -0.2f, -0.2f, 0.2f, -0.2f, 0.2f, 0.2f};
  const float uv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  const UiDrawCallResult picture = ui_draw_text_widget(frame_, 2, &shadow, 0x914, 0x4782800, quad, uv, ~0u);
  // The items come as main, glow, shadow. For layer 2 the main picture sorts at 130 + 10 = 140 and
  // its shadow one below it at 139, so the shadow stays behind its own picture.
  ASSERT_EQ(picture.count, 3u);
  EXPECT_EQ(picture.items[0]->header.order, 140) << "130 + 5n";
  EXPECT_EQ(picture.items[1]->header.order, 3) << "glow n + 1";
  EXPECT_EQ(picture.items[2]->header.order, 139) << "shadow 129 + 5n";
  EXPECT_EQ(picture.items[1]->words.hi, 0x4782800u);
  // The shadow keeps the low bits and changes the pair: 0x4842800 >> 18 masks to 33, against 30
  // for the glow.
  EXPECT_EQ(picture.items[2]->words.hi, 0x4842800u);
  UiPanelFrame faded = frame_;
  // Pictures are hidden by the last lane, not by the third as text is. A value of 0.001 already
  // counts as gone, so nothing is queued although it isn't quite zero.
  faded.fade[3] = 0.001f;
  EXPECT_EQ(ui_draw_text_widget(faded, 0, nullptr, 0x914, 0x4782800, quad, uv, ~0u).count, 0u);

  const float span[4] = {-0.5f, 0.01f, 0.5f, -0.01f};
  const float colour[4] = {1, 1, 1, 1};
  // Layer -1 is the scene: there is no glow, and the shadow sorts at 129, as it would on layer 0.
  const UiDrawCallResult bar = ui_draw_rotated_span(shadow, span, frame_, -1, colour);
  ASSERT_EQ(bar.count, 2u) << "main and shadow; no glow in the scene";
  EXPECT_EQ(bar.items[0]->words.lo, 0x4914u);
  // The words passed for shapes have 0 in the pair field, and the call fills in 48.
  EXPECT_EQ(bar.items[0]->words.hi, 0x4000800u | 48u << 18) << "the span style is square";
  EXPECT_EQ(bar.items[1]->header.order, 129);
}

TEST_F(UiPanelShading, ShapesOutsideTheirPanelQueueButDrawNothing) {
  const float colour[4] = {1, 1, 1, 1};
  const float offset[2] = {0, 0};
  UiShapeStyle rounded{{0.05f, 0.2f, 1.0f, 1, 1, 1, 1, 0, 0, 0, 0}};
  // The panel reaches 200 / 640 = 0.3125 across and 100 / 360, about 0.28, up, so this rect lies
  // wholly outside.
  const float outside[4] = {0.9f, 0.9f, 0.95f, 0.85f};
  const UiDrawCallResult r = ui_queue_shape(rounded, outside, offset, frame_, -1, 0x914, 0x4000800, colour, 0);
  // Queuing doesn't test against the panel; the item is dropped only when its callback runs. A
  // queued count therefore doesn't mean that something will be drawn.
  ASSERT_EQ(r.count, 1u);
  DrawItem it = {};
  it.set_record(&r.items[0]->header);
  gpu_rec_clear_log(dev());
  gfx_draw_embedded_commands(nullptr, 0, &it, 1);
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) EXPECT_NE(gpu_rec_calls(dev())[i].op, GPU_OP_DRAW);
}

TEST_F(UiPanelShading, BackdropSkipsTheFirstEmitterOnEdgesWithoutLength) {
  // Three emitters on four edges make 12. A point loses the first emitter on all four edges, 12 -
  // 4 = 8. A flat line loses it only on its two sides without length, 12 - 2 = 10. The other two
  // emitters spawn whatever the length.
  const struct {
    const char* name;
    float ndc[4];
    uint32_t spawned;
  } cases[] = {
      {"a panel: three emitters on four edges", {-0.5f, 0.5f, 0.5f, -0.5f}, 12},
      {"a point: the first emitter nowhere", {0.1f, 0.1f, 0.1f, 0.1f}, 8},
      {"a line: the first emitter on its two long edges", {-0.5f, 0.1f, 0.5f, 0.1f}, 10},
  };
  for (const auto& c : cases) {
    UiPanelFrame f = shading_frame(kFeStyleFront, 1.0);
    // Written straight into the frame, so the shapes are exact and don't pass through the opening
    // or the screen metrics.
    for (int i = 0; i < 4; ++i) f.ndc[i] = c.ndc[i];
    EXPECT_EQ(ui_spawn_panel_backdrop(f, 0, &g_gfx_layers[22]), c.spawned) << c.name;
  }
  UiPanelFrame f = shading_frame(kFeStyleFront, 1.0);
  // Changed on a copy, since the shared style is used by the other tests. Null emitter slots are
  // skipped, so the count is 0.
  UiPanelStyle bare = kFeStyleFront;
  bare.emitters[0] = bare.emitters[1] = bare.emitters[2] = nullptr;
  f.style = &bare;
  EXPECT_EQ(ui_spawn_panel_backdrop(f, 0, &g_gfx_layers[22]), 0u) << "a style without emitters";
}

}  // namespace
