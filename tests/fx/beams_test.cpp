// Beams: integer ranges and the fade with their unsafe inputs, a beam's
// ribbon pinned at its start and the same for the same time, and a chart
// object that shows its beams and sprites only within its span.
#include "fx/beams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/records.h"

namespace {

// Checks the beam helpers in three layers: the pure range and fade functions by table, the vertex
// writer on a bare buffer, and the whole object draw through a layer's record list. The writer is
// called repeatedly with one fixed set of inputs, so equal times must give equal bytes. The object
// test points the global frame regions at arena memory, because the draw records are carved from
// there, and puts them back afterwards.
TEST(Beams, IntegerRangesAndFades) {
  struct Range {
    const char* name;
    int32_t lo, hi;
    uint32_t word;
    int32_t value;
  } ranges[] = {
      {"inside", 10, 20, 25, 13},
      {"one value", 5, 5, 99, 5},
      {"reversed bounds give the minimum", 20, 10, 7, 20},
      {"the full word", 0, 359, 0xFFFFFFFFu, int32_t(0xFFFFFFFFu % 360u)},
  };
  // The values fit lo + word % (hi - lo + 1): 25 % 11 is 3, so 10..20 gives 13. Reversed bounds
  // return lo, whatever the word.
  for (const Range& r : ranges) EXPECT_EQ(fx_int_range_value(r.lo, r.hi, r.word), r.value) << r.name;
  struct Fade {
    const char* name;
    float b, c, d, fade;
  } fades[] = {
      {"rising", 1.0f, 10.0f, 4.0f, 0.25f},
      {"falling", 9.0f, 10.0f, 4.0f, 0.25f},
      {"middle", 5.0f, 10.0f, 2.0f, 1.0f},
      {"no fade length", 1.0f, 10.0f, 0.0f, 1.0f},
      {"a negative fade length", 1.0f, 10.0f, -3.0f, 1.0f},
      {"past the span is clamped", 12.0f, 10.0f, 4.0f, 0.0f},
  };
  // The expected fade is the smaller of b / d and (c - b) / d, clamped to 0..1: 1 / 4 while
  // rising, (10 - 9) / 4 while falling. At 12 of 10 the second is -0.5, hence 0. A d of zero or
  // less means no fade, so 1.
  for (const Fade& f : fades) EXPECT_FLOAT_EQ(fx_beam_fade(f.b, f.c, f.d), f.fade) << f.name;
}

struct BeamRibbon : ::testing::Test {
  BeamOscillator osc[2] = {{{1, 2}, {0.2f, 0.3f}, {1, 2}}, {{3, 4}, {0.1f, 0.1f}, {-1, 1}}};
  // The style refers to osc rather than holding its own oscillators, so the array has to outlive
  // it. The closing 16 is the point count that the tests change.
  BeamStyle style{osc, 2, 0x4547916, 0x24115, {0.1f, 0.2f}, {1, 2}, {0.5f, 1}, {0.5f, 1}, 0.5f, {100, 200}, 16};
  Mat34 M;
  void SetUp() override {
    mat34_identity(&M);
    // Stretches the frame's x axis to length 5, so beam positions -1 and 1 land at -5 and 5.
    for (Vec4& r : M.r) r.x *= 5.0f;
    M.r[2].w = 30.0f;
  }
  uint32_t write(std::vector<RibbonVertex>* out, float b, uint32_t room = 64) {
    // The buffer holds 64 cleared vertices whatever room says, so a smaller room tests the limit
    // without a short allocation.
    out->assign(64, RibbonVertex{});
    // Inverted bounds, minimum above maximum, so the first point folded in replaces both.
    Vec4 bounds[2] = {Vec4{1e30f, 1e30f, 1e30f, 0}, Vec4{-1e30f, -1e30f, -1e30f, 0}};
    return fx_write_beam(out->data(), room, bounds, style, M, b, 10.0f, 2.0f, 99, 120);
  }
};

TEST_F(BeamRibbon, PinnedAtItsStartAndTheSameForTheSameTime) {
  std::vector<RibbonVertex> a, b;
  // Two vertices for each of the 16 points.
  ASSERT_EQ(write(&a, 5.0f), 32u);
  EXPECT_FLOAT_EQ((a[0].x + a[1].x) * 0.5f, -5.0f) << "x = -1 in the frame";
  EXPECT_NEAR((a[0].y + a[1].y) * 0.5f, 0.0f, 1e-6f) << "no displacement at the pinned end";
  EXPECT_FLOAT_EQ((a[30].x + a[31].x) * 0.5f, 5.0f);
  EXPECT_NE(a[0].colour >> 24, 0u);
  // A write at another time comes between the two equal ones, so state carried from call to call
  // would show in the comparison.
  write(&b, 8.0f);
  write(&b, 5.0f);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 32 * sizeof(RibbonVertex)), 0);
  style.points = 1;
  EXPECT_EQ(write(&a, 5.0f), 0u) << "one point divides by nothing: no beam";
  style.points = 16;
  // One vertex fewer than the 32 needed: the beam is refused whole, not cut short.
  EXPECT_EQ(write(&a, 5.0f, 31), 0u) << "no room";
  EXPECT_EQ(write(&a, NAN), 0u);
}

struct ChartBeams : ::testing::Test {
  void SetUp() override {
    saved = g_gfx_frame_regions;
    region = static_cast<uint8_t*>(arena_alloc(8192, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 8192};
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    // Zeroed layers have null list heads, which is what sprites() takes as empty.
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    std::memset(&style, 0, sizeof style);
    style.beam_scale = 1.0f;
    style.sprite_layer = 13;
    for (ChartBeamSprite& s : style.sprites) s = ChartBeamSprite{{1, 2}, {0, 1}, {0, 359}, {128, 255}, {0.5f, 1}};
    mat34_identity(&frame);
  }
  void TearDown() override { g_gfx_frame_regions = saved; }
  size_t sprites() const {
    size_t n = 0;
    for (const DrawRecord* r = layers[13].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) ++n;
    return n;
  }
  ArenaScope scope;
  FrameRegions saved;
  uint8_t* region = nullptr;
  DrawLayer* layers = nullptr;
  ChartBeamStyle style;
  Mat34 frame;
};

TEST_F(ChartBeams, BeamsAndSpritesShowOnlyWithinTheSpan) {
  fx_draw_object_beams(5, &style, layers, frame, 12.0f, 10.0f, 2.0f);
  EXPECT_EQ(sprites(), 0u) << "past its span: only its timed emitters";
  fx_draw_object_beams(5, &style, layers, frame, 4.0f, 10.0f, 2.0f);
  EXPECT_EQ(sprites(), 3u);
  // The lists are not cleared between calls, so a count still at 3 means that neither the null
  // style nor the NaN time added a sprite.
  fx_draw_object_beams(5, nullptr, layers, frame, 4.0f, 10.0f, 2.0f);
  fx_draw_object_beams(5, &style, layers, frame, NAN, 10.0f, 2.0f);
  EXPECT_EQ(sprites(), 3u);
}

}  // namespace
