// Screen metrics at common sizes and the conversions between anchors.
#include "ui/panels/anchored_rect.h"

#include <gtest/gtest.h>

namespace {

// The conversions read the global metrics, so a test calls this first and does not depend on the
// screen that an earlier test left behind.
void screen(float width, float height, uint16_t mx = 0, uint16_t my = 0) {
  ui_compute_screen_metrics(&g_ui_screen, width, height, mx, my, width / height);
}

constexpr uint8_t kScreenLeftTop = kAnchorScreen;
constexpr uint8_t kScreenRightBottom = kAnchorScreen | kAnchorRight | kAnchorBottom;

// The height counts as 720 units whatever its pixels, and the width follows: 1024 x 768 gives 1024
// * 720 / 768 = 960 units. The centred frame stays 1280 wide, so there it reaches past the screen,
// to -1280 / 960 = -1.333 in NDC.
TEST(ScreenMetrics, AnchorOffsetsAtFourResolutions) {
  const struct {
    float w, h;
    float vw;
    // Offsets are measured from the middle of the screen. In pixels the frame's 640 units become
    // 640 * 768 / 720 = 682.67 on the 768-pixel screen.
    float centred_left_ndc, screen_left_units, centred_left_pixels;
  } cases[] = {
      {1280, 720, 1280, -1.0f, -640, -640},
      {1920, 1080, 1280, -1.0f, -640, -960},
      {1024, 768, 960, -1.3333334f, -480, -682.6667f},
      {2560, 1080, 2560.0f * 720 / 1080, -0.75f, -1280.0f * 720 / 1080, -960.0f},
  };
  for (const auto& c : cases) {
    screen(c.w, c.h);
    const UiScreenMetrics& m = g_ui_screen;
    EXPECT_NEAR(m.virtual_width, c.vw, 1e-3f) << c.w;
    EXPECT_NEAR(ui_anchor_nh(kAnchorCentred), c.centred_left_ndc, 1e-5f) << c.w;
    EXPECT_EQ(ui_anchor_nh(kAnchorScreen), -1.0f);
    EXPECT_EQ(ui_anchor_nv(kAnchorScreen | kAnchorBottom), -1.0f);
    EXPECT_EQ(ui_anchor_hoff(kAnchorCentred), -640.0f) << "the design frame is 1280 units wide everywhere";
    EXPECT_NEAR(ui_anchor_hoff(kAnchorScreen), c.screen_left_units, 1e-3f) << c.w;
    EXPECT_NEAR(ui_anchor_hoff(kAnchorCentred | kAnchorPixels), c.centred_left_pixels, 1e-2f) << c.w;
    EXPECT_NEAR(ui_anchor_hoff(kAnchorScreen | kAnchorPixels), -c.w / 2, 1e-3f);
    EXPECT_EQ(ui_anchor_hoff(kAnchorScreen | kAnchorHCentre), 0.0f);
    // Offsets grow downward while NDC grows upward, so the bottom edge is +h / 2 here but -1 in
    // ui_anchor_nv.
    EXPECT_EQ(ui_anchor_voff(kAnchorScreen | kAnchorBottom | kAnchorPixels), c.h / 2);
  }
}

// A margin is taken off both sides: 1280 - 2 * 40 = 1200 and 720 - 2 * 36 = 648. The inset top in
// NDC is then 324 / 360 = 0.9.
TEST(ScreenMetrics, InsetFrameAndMargins) {
  screen(1280, 720, 40, 36);
  EXPECT_EQ(g_ui_screen.usable_width, 1200.0f);
  EXPECT_EQ(g_ui_screen.usable_height, 648.0f);
  EXPECT_EQ(ui_anchor_hoff(kAnchorInset), -600.0f);
  EXPECT_EQ(ui_anchor_voff(kAnchorInset | kAnchorBottom), 324.0f);
  EXPECT_NEAR(ui_anchor_nv(kAnchorInset), 0.9f, 1e-6f);
}

TEST(ScreenMetrics, AZeroSizedViewportKeepsTheLastMetrics) {
  text_set_screen_size(1920, 1080, 0, 0, 16.0f / 9.0f);
  // A size with either side at 0 is ignored as a whole; the metrics would otherwise be divided by
  // that height.
  text_set_screen_size(0, 0, 0, 0, 16.0f / 9.0f);
  text_set_screen_size(1920, 0, 0, 0, 16.0f / 9.0f);
  EXPECT_EQ(g_ui_screen.width, 1920);
  EXPECT_EQ(g_ui_screen.virtual_width, 1280.0f);
}

TEST(Anchors, InvalidBytesReadAsZero) {
  // At 1280 x 720 the left edges of the screen and of the centred frame coincide, which would hide
  // a misread anchor. Here they differ, -480 against -640.
  screen(1024, 768);
  // The value 3 is invalid in each of the two-bit fields, and so is the top bit. One bad part
  // clears the whole byte: the last entry also loses its valid kAnchorScreen.
  for (const uint8_t bad : {uint8_t(3), uint8_t(3 << 2), uint8_t(3 << 4), uint8_t(0x80 | kAnchorScreen)}) {
    EXPECT_EQ(ui_anchor_valid(bad), 0) << int(bad);
    EXPECT_EQ(ui_anchor_hoff(bad), ui_anchor_hoff(0));
    EXPECT_EQ(ui_anchor_nv(bad), ui_anchor_nv(0));
  }
  EXPECT_EQ(ui_anchor_valid(kScreenRightBottom | kAnchorPixels), kScreenRightBottom | kAnchorPixels);
}

TEST(Anchors, ConversionsBetweenFramesAndSpaces) {
  screen(1024, 768);
  // The centred frame's left edge lies 160 units left of the screen.
  EXPECT_NEAR(ui_convert_x(kAnchorScreen, kAnchorCentred, 0.0f), -160.0f, 1e-3f);
  EXPECT_NEAR(ui_convert_x(kAnchorCentred, kAnchorScreen, 0.0f), 160.0f, 1e-3f);
  // 100 pixels from the screen's right edge, in virtual units from anchor 0.
  float x, y;
  // The screen's right edge is 160 + 960 = 1120 units from the frame's left. 100 pixels are 93.75
  // units, so x becomes 1026.25; 76.8 pixels are 72 units, so y becomes 648.
  ui_point_to_virtual(kScreenRightBottom | kAnchorPixels, &x, &y, -100.0f, -76.8f);
  EXPECT_NEAR(x, 1120.0f - 100.0f * 960 / 1024, 1e-3f);
  EXPECT_NEAR(y, 720.0f - 72.0f, 1e-3f);
  float v[4] = {0, 10, 20, 30};
  ui_convert_x4(kAnchorScreen, v);
  EXPECT_NEAR(v[3], 190.0f, 1e-3f) << "the screen's left edge is 160 units right of the frame's";
  AnchoredPoint p;
  // The input is measured from the middle of the screen and the result from the anchor's corner,
  // so (0, 0) becomes half of 1024 x 768.
  ui_point_to_anchor_space(kAnchorScreen | kAnchorPixels, &p, 0.0f, 0.0f);
  EXPECT_NEAR(p.x, 512.0f, 1e-3f);
  EXPECT_NEAR(p.y, 384.0f, 1e-3f);
  EXPECT_EQ(p.anchor, kAnchorScreen | kAnchorPixels);
}

TEST(Anchors, RectWidthsEmptinessAndSpans) {
  screen(1024, 768);
  // Each corner has its own anchor, so this rectangle follows the screen's size less 10 units a
  // side: 960 - 20 = 940 wide and 720 - 20 = 700 high.
  const AnchoredRect stretch{10, 10, -10, -10, kScreenLeftTop, kScreenRightBottom};
  EXPECT_NEAR(ui_rect_width(stretch), 940.0f, 1e-3f);
  EXPECT_NEAR(ui_rect_width_in_space(kAnchorPixels, stretch), 940.0f * 1024 / 960, 1e-2f);
  EXPECT_NEAR(ui_rect_height_in_space(0, stretch), 700.0f, 1e-3f);
  EXPECT_FALSE(ui_rect_is_empty(AnchoredRect{5, 5, 5, 5, 0, 0})) << "zero width is not empty";
  EXPECT_TRUE(ui_rect_is_empty(AnchoredRect{5, 5, 4.9f, 6, 0, 0}));
  // The raw numbers 400 and -79 look reversed, but their anchors differ. From the middle of the
  // screen the edges are -480 + 400 = -80 and 640 - 79 = 561, so emptiness must be judged after
  // conversion.
  EXPECT_FALSE(ui_rect_is_empty(AnchoredRect{400, 0, -79, 1, kAnchorScreen, kAnchorCentred | kAnchorRight}));
  // A span from the screen's top to its bottom less 20 is 700 units.
  EXPECT_NEAR(ui_span_length(AnchoredSpan{-20, kAnchorScreen, kAnchorScreen | kAnchorBottom}), 700.0f, 1e-3f);
  EXPECT_NEAR(ui_span_width(AnchoredSpan{0, kAnchorCentred, kAnchorCentred | kAnchorRight}), 1280.0f, 1e-3f);
  AnchoredSpan s{0, 0, kAnchorPixels};
  EXPECT_EQ(ui_span_set_length(&s, 0, 36.0f), 1u);
  EXPECT_NEAR(ui_span_length(s), 36.0f, 1e-3f);
  EXPECT_NEAR(s.value, 36.0f * 768 / 720, 1e-3f) << "value in the end anchor's pixels";
}

TEST(Anchors, IntersectAlignAndAroundPoint) {
  screen(1280, 720);
  AnchoredRect out;
  // In frame units the second rectangle runs from 640 - 100 = 540 to 1280 across and from 100 to
  // 720 down. The overlap takes the larger left and top and the smaller right and bottom.
  ui_intersect_rects(AnchoredRect{0, 0, 600, 400, 0, 0}, AnchoredRect{-100, 100, 0, 0, kAnchorHCentre, kScreenRightBottom},
                     &out);
  EXPECT_EQ(out.left, 540.0f);
  EXPECT_FLOAT_EQ(out.top, 100.0f);
  EXPECT_EQ(out.right, 600.0f);
  EXPECT_EQ(out.bottom, 400.0f);
  // The low two bits align across and the next two down. Here 1 puts the 50 units against the
  // right edge, 250 to 300, and 2 centres the 20 units, 140 to 160.
  ui_align_rect(AnchoredRect{100, 100, 300, 200, 0, 0}, 1 | 2 << 2, &out, 50, 20);
  EXPECT_EQ(out.left, 250.0f);
  EXPECT_EQ(out.top, 140.0f);
  EXPECT_EQ(out.right, 300.0f);
  EXPECT_EQ(out.bottom, 160.0f);
  ui_rect_around_point(AnchoredPoint{640, 360, 0}, 2 | 1 << 2, &out, 100, 5, 7);
  EXPECT_EQ(out.left, 590.0f);
  EXPECT_EQ(out.top, 360.0f - 720.0f);
  EXPECT_EQ(out.bottom, 367.0f);
}

TEST(Anchors, NdcSubpixelAndClip) {
  screen(1280, 720);
  int32_t x, y;
  // Subpixels are eighths of a pixel from the middle of the screen, with y upward: -640 * 8 =
  // -5120 and 360 * 8 = 2880.
  ui_anchor_point_to_subpixel(kScreenLeftTop, &x, &y, 0, 0);
  EXPECT_EQ(x, -5120);
  EXPECT_EQ(y, 2880);
  int16_t sub[4];
  ui_rect_to_subpixel(AnchoredRect{0, 0, 0, 0, kScreenLeftTop, kScreenRightBottom}, sub);
  EXPECT_EQ(sub[2], 5120);
  EXPECT_EQ(sub[3], -2880);
  float ndc[4];
  ui_rect_to_ndc(AnchoredRect{320, 180, 960, 540, 0, 0}, ndc);
  EXPECT_FLOAT_EQ(ndc[0], -0.5f);
  EXPECT_FLOAT_EQ(ndc[1], 0.5f);
  EXPECT_FLOAT_EQ(ndc[2], 0.5f);
  EXPECT_FLOAT_EQ(ndc[3], -0.5f);
  // The overlap is 0.0005 wide, below 2^-10 = 0.00098, so the call reports false. It still writes
  // the clipped edges, which the next checks read.
  const float a[4] = {-1, 1, 0, -1}, b[4] = {-0.0005f, 0.5f, 1, -0.5f};
  float clip[4];
  EXPECT_FALSE(ui_clip_ndc_rect(clip, a, b)) << "thinner than 2^-10";
  EXPECT_FLOAT_EQ(clip[0], -0.0005f);
  EXPECT_FLOAT_EQ(clip[2], 0.0f);
  const float c[4] = {-0.5f, 0.5f, 1, -0.5f};
  EXPECT_TRUE(ui_clip_ndc_rect(clip, a, c));
}

}  // namespace
