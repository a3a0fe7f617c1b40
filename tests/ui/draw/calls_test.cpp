// What the panel, box, pulse and shape calls queue: items, sort layers,
// state words and kinds, and what a fade makes them skip.
#include "ui/draw/calls.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "render/device/dynamic_buffers.h"
#include "render/draw/quads.h"

namespace {

// Gives each test its own draw-record memory and a cleared table of 32 draw layers by pointing the
// renderer's globals at vectors held here, plus one ready panel frame to draw with. A test calls a
// ui_draw function, checks the returned items, then reads the sort layers back from the table
// through sorts(). Tests that need an empty queue halfway call SetUp() again.
struct UiDrawCallTest : ::testing::Test {
  void SetUp() override {
    saved_ = g_gfx_frame_regions;
    saved_layers_ = g_gfx_layers;
    region_.resize(1 << 16);
    g_gfx_frame_regions.draw_records_base = region_.data();
    // The begin and end must span exactly region_, since queued records are written into these
    // bytes; setting them again on a repeated SetUp() rewinds the region to its start.
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    // An index of 0xff means the class has no slot yet, so registration runs once and later
    // set-ups reuse it.
    if (gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS) == 0xff) gfx_register_builtin_classes();
    layers_.assign(32, DrawLayer{});
    g_gfx_layers = layers_.data();
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    UiPanel p;
    ui_init_panel(&p, 5, 10.0);
    ui_update_panel_clock(10.0, std::numeric_limits<double>::infinity(), &p, kFeStyleOverlay);
    AnchoredRect out;
    ui_fill_panel_frame(&frame_, AnchoredRect{-200, -100, 200, 100, kAnchorScreen | kAnchorHCentre | kAnchorVCentre,
                                              kAnchorScreen | kAnchorHCentre | kAnchorVCentre},
                        &out, p, kFeStyleOverlay, false, 0);
  }
  void TearDown() override {
    g_gfx_frame_regions = saved_;
    g_gfx_layers = saved_layers_;
  }
  // The sort layers of the items in draw layer `index`, in order.
  std::vector<int> sorts(uint32_t index) {
    std::vector<int> out;
    // Just the embedded-commands list of the layer is walked; an item queued under another class
    // would not show up here.
    const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
    for (DrawRecord* r = layers_[index].lists[cls].first; r; r = r->next) out.push_back(r->order);
    return out;
  }
  FrameRegions saved_;
  DrawLayer* saved_layers_ = nullptr;
  std::vector<uint8_t> region_;
  std::vector<DrawLayer> layers_;
  // Tests copy this before changing alpha, fade or time, so the shared frame stays as SetUp() left
  // it.
  UiPanelFrame frame_{};
};

// Bounded by the call's count, so an item that was not queued reads as null.
const UiDrawItem* item_of(const UiDrawCallResult& result, uint32_t item) { return item < result.count ? result.items[item] : nullptr; }

TEST_F(UiDrawCallTest, PanelItemsByDecorationAndAlpha) {
  UiPanelDecoration screen_deco{};
  screen_deco.enabled = 1;
  screen_deco.texture_id = 2;
  UiPanelDecoration other_deco = screen_deco;
  // The two decorations differ in texture id alone, so the kinds 5 and 69 in the opaque rows come
  // from that id.
  other_deco.texture_id = 7;
  // The ring is the item on sort layer 126, queued between the body and the top layer; it appears
  // with a border or when the panel blends. In the last row 0.001 * 255 is about 0.26, which
  // rounds to an alpha byte of 0.
  const struct {
    const char* name;
    float alpha;
    const UiPanelDecoration* deco;
    bool border;
    uint32_t count;
    uint32_t body_a;
    uint16_t kind;
    std::vector<int> sorts;
  } cases[] = {
      {"plain opaque: body and top layer", 1.0f, nullptr, false, 2, 0x914, 5, {127, 127}},
      {"decorated half alpha blends and gets the ring", 0.5f, &other_deco, false, 3, 0x984, 5, {127, 126, 127}},
      {"decorated opaque without border: no ring", 1.0f, &other_deco, false, 2, 0x4014, 5, {127, 127}},
      {"decorated with border: ring", 1.0f, &other_deco, true, 3, 0x4014, 5, {127, 126, 127}},
      {"the screen texture makes kind 69", 1.0f, &screen_deco, false, 2, 0x4014, 69, {127, 127}},
      {"below 1/510 nothing", 0.001f, nullptr, false, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // Empties the layers between rows; otherwise sorts(22) would also list the items of the rows
    // before.
    SetUp();
    UiPanelFrame f = frame_;
    f.alpha = c.alpha;
    const UiDrawCallResult r = ui_draw_panel(f, 0, c.deco, c.border);
    ASSERT_EQ(r.count, c.count) << c.name;
    EXPECT_EQ(sorts(22), c.sorts) << c.name;
    if (!c.count) continue;
    EXPECT_EQ(item_of(r, 0)->words.lo, c.body_a) << c.name;
    EXPECT_EQ(item_of(r, 0)->header.flags, c.kind) << c.name;
  }
}

// The second argument is the n of the sort formulas: for n = 2 the box gets 130 + 10 = 140, the
// glow 3 and the shadow 129 + 10 = 139. With n = -1 the box goes to draw layer 18 at a fixed 130,
// not at 130 - 5 = 125.
TEST_F(UiDrawCallTest, BoxesGlowOnTheOverlayAndShadowWhenAsked) {
  TextParams shadow{};
  shadow.style.flags = kStyleShadow;
  shadow.style.shadow_colour = 0x80000000u;
  shadow.size = AnchoredSpan{36, 0, 0};
  const float uv[4] = {0, 0, 1, 1};
  const UiDrawCallResult r = ui_draw_box(frame_, 2, &shadow, 0x914, 0x4000800, -0.1f, -0.1f, 0.2f, 0.2f, 0, uv,
                                         0xffffffffu);
  ASSERT_EQ(r.count, 3u);
  EXPECT_EQ(sorts(22), (std::vector<int>{140, 3, 139})) << "box 130 + 5n, glow n + 1, shadow 129 + 5n";

  SetUp();
  const UiDrawCallResult scene = ui_draw_box(frame_, -1, nullptr, 0x914, 0x4000800, -0.1f, -0.1f, 0.2f, 0.2f, 0, uv,
                                             0xffffffffu);
  EXPECT_EQ(scene.count, 1u) << "no glow in the scene";
  EXPECT_EQ(sorts(18), (std::vector<int>{130}));
}

TEST_F(UiDrawCallTest, FadedOrEmptyBoxesAndShapesQueueNothing) {
  const float uv[4] = {0, 0, 1, 1};
  const float colour[4] = {1, 1, 1, 1};
  const float rect[4] = {-0.1f, 0.1f, 0.1f, -0.1f};
  const float no_offset[2] = {0, 0};
  UiShapeStyle shape{{0.02f, 0.1f, 0.007f}};
  UiPanelFrame faded = frame_;
  // This is the fade's alpha factor, not the frame's own alpha: boxes and shapes drop out on it,
  // while the panel body is still queued.
  faded.fade[3] = 0.001f;
  EXPECT_EQ(ui_draw_box(faded, 0, nullptr, 0x914, 0, 0, 0, 0.1f, 0.1f, 0, uv, ~0u).count, 0u);
  EXPECT_EQ(ui_queue_shape(shape, rect, no_offset, faded, 0, 0x4914, 0x4000800, colour, 0).count, 0u);
  EXPECT_EQ(ui_draw_box(frame_, 0, nullptr, 0x914, 0, 0, 0, 0.0f, 0.1f, 0, uv, ~0u).count, 0u) << "zero width";
  EXPECT_GT(ui_draw_panel(faded, 0, nullptr, false).count, 0u) << "the body still draws";
}

TEST_F(UiDrawCallTest, PulseAlphaFollowsTheSine) {
  UiPulseStyle s{1.0f, 1.0f, {0, 0, 0, 0}, {1, 1, 1, 1}};
  // At depth 1 the alpha runs opposite to the sine: 0 at its peak and 1 at its trough.
  EXPECT_NEAR(ui_pulse_alpha(s, 3.14159265 / 2), 0.0f, 1e-6f) << "depth 1 at sin = 1";
  EXPECT_NEAR(ui_pulse_alpha(s, -3.14159265 / 2), 1.0f, 1e-6f);
  // A thousand whole turns plus a quarter must give the same alpha as the quarter turn alone.
  EXPECT_NEAR(ui_pulse_alpha(s, 1000.0 * 6.283185307179586 + 3.14159265 / 2), 0.0f, 1e-3f) << "wrapped angle";
  UiPanelFrame f = frame_;
  // The frame's open time drives the angle, so this lands on the sine's peak, where alpha is 0 and
  // no item is queued.
  f.open_time = 3.14159265 / 2;
  const float rect[4] = {-0.1f, 0.1f, 0.1f, -0.1f};
  EXPECT_EQ(ui_draw_pulse_box(f, s, rect, 0).count, 0u) << "skipped that frame";
  f.open_time = 0.0;
  EXPECT_EQ(ui_draw_pulse_box(f, s, rect, 1).count, 1u);
  EXPECT_EQ(sorts(22), (std::vector<int>{133}));
}

TEST_F(UiDrawCallTest, ShapesQueueGlowMainAndShadow) {
  const float colour[4] = {0.39f, 1.5f, 1.0f, 1.0f};
  const float rect[4] = {-0.1f, 0.1f, 0.1f, -0.1f};
  const float offset[2] = {0.01f, -0.01f};
  UiShapeStyle rounded{{0.02f, 0.1f, 0.007f}};
  const UiDrawCallResult r = ui_queue_shape(rounded, rect, offset, frame_, 0, 0xC914, 0x04000800, colour, 0xff000000u);
  ASSERT_EQ(r.count, 3u);
  // Unlike a box, a shape queues its glow first, then the main item, then the shadow; for index 0
  // these sort at 1, 130 and 129.
  EXPECT_EQ(sorts(22), (std::vector<int>{1, 130, 129}));
  EXPECT_EQ(r.items[0]->words.hi, 0x4900800u) << "rounded glow";
  EXPECT_EQ(r.items[1]->words.lo, 0xC914u);
  // Bits 18 to 25 are zero in the 0x04000800 passed in, so the call fills them itself: 49 for the
  // main item, and 36 in the glow's 0x4900800.
  EXPECT_EQ(r.items[1]->words.hi >> 18 & 0xff, 49u) << "the rounded shape's own pair";
}

// 255 * 0.5 = 127.5 goes to 128 under either tie rule; 1 * 0.5 = 0.5 going to 0 is the row that
// tells round-to-even from round-half-up.
TEST(UiColourWords, FadeAndTintRoundToEvenAndClamp) {
  const struct {
    const char* name;
    uint32_t colour;
    float factor;
    uint32_t want;
  } cases[] = {
      {"half of 255 rounds to even", 0xffffffffu, 0.5f, 0x80808080u},
      {"half of 1 rounds to 0", 0x01010101u, 0.5f, 0},
      {"clamped", 0x80808080u, 3.0f, 0xffffffffu},
      {"negative is 0", 0xffffffffu, -1.0f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_fade_colour_word(c.colour, c.factor), c.want) << c.name;
  const float f[4] = {1, 0, 0.5f, 2};
  // Factor i scales byte i counted from the lowest: 0xff * 1 = 0xff, 0x10 * 0 = 0, 0xff * 0.5
  // rounds to 0x80, and the top byte 0x40 * 2 = 0x80.
  EXPECT_EQ(ui_tint_colour_word(f, 0x40ff10ffu), 0x808000ffu);
}

TEST(UiFrameQuads, BorderCentreRingAndTooSmall) {
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  UiPanelFrame f{};
  // Value-initialising leaves the style null and the fades at 0, so both are filled in by hand
  // here.
  f.style = &kFeStyleFront;
  for (float& v : f.fade) v = 1.0f;
  f.ndc[0] = -0.5f, f.ndc[1] = 0.5f, f.ndc[2] = 0.5f, f.ndc[3] = -0.5f;
  float rects[4][4], uv[4][4];
  EXPECT_EQ(ui_build_frame_quads(f, UiFramePart::kCentre, rects, uv), 1u);
  // The centre's top edge is the frame's 0.5 less a border of 0.04.
  EXPECT_NEAR(rects[0][1], 0.5f - 0.04f, 1e-6f);
  EXPECT_EQ(ui_build_frame_quads(f, UiFramePart::kRing, rects, uv), 4u);
  f.ndc[1] = -0.45f;  // 0.05 tall: the border does not fit
  EXPECT_EQ(ui_build_frame_quads(f, UiFramePart::kCentre, rects, uv), 0u);
  // Two borders need 0.08 of height and only 0.05 is left, so the centre vanishes and the ring's
  // four quads become one.
  EXPECT_EQ(ui_build_frame_quads(f, UiFramePart::kRing, rects, uv), 1u);
  f.ndc[1] = f.ndc[3];
  EXPECT_EQ(ui_build_frame_quads(f, UiFramePart::kRing, rects, uv), 0u) << "no height, nothing";
  EXPECT_EQ(ui_primitive_count(3, 6), 2u);
  EXPECT_EQ(ui_primitive_count(4, 4), 2u);
  EXPECT_EQ(ui_primitive_count(2, 0), 0u);
}

}  // namespace
