// Lane hit effects: the streak's width over its time, the bursts' sprites,
// the lane item path's steps, the beam quad record, and the same frame
// drawn again after the song moved on and came back.
#include "fx/lanes/effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/trig_lanes.h"
#include "fx/particles/seeded_draws.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "fx/play_view.h"

namespace {

// Draws the effects into a private record region and reads the command lists back. The set is
// filled by hand, so the expected times and sizes follow from the numbers in SetUp.
struct LaneEffects : ::testing::Test {
  void SetUp() override {
    // clear() points the global frame regions at this fixture's arena memory. The old ones must
    // return in TearDown, before the arena scope ends and that memory goes.
    saved_regions = g_gfx_frame_regions;
    region = static_cast<uint8_t*>(arena_alloc(kBytes, 16));
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    clear();
    // The set is zeroed as raw bytes, so each sprite is assigned a fresh BurstSprite below to
    // bring back any default member values.
    std::memset(&set, 0, sizeof set);
    set.delay = 0.0625f;
    set.follow_time = 0.1f;
    set.follow_extra_time = 7.0f;
    for (LaneBurst* b : {&set.burst_a, &set.burst_b}) {
      b->sprite = BurstSprite{};
      b->sprite.state_word = 0x24914;
      b->sprite.style_word = 0x41c80d8;
      b->sprite.size_start = 0.6666667f, b->sprite.size_end = 8.0f;
      b->sprite.hue_start = 3.1415927f, b->sprite.hue_end = 2.0943952f;
      b->sprite.saturation_start = 1, b->sprite.alpha_start = 1;
      b->sprite.pull = 2;
      // The negative life keeps these emitters out of the layers. The tests count commands, so an
      // emitter that drew would upset the expected numbers.
      for (TimedSlotEmitter& e : b->emitters) e.emit_time = 0.0625f, e.desc.max_life = -10.0f;
    }
    // The two lengths differ so that a time between them, such as 0.15, shows burst B without
    // burst A.
    set.burst_a.sprite.length = 0.125f;
    set.burst_a.sprite.power_size = 0.6f;
    set.burst_b.sprite.length = 0.2f;
    set.burst_b.sprite.rotation = 0.7853982f;
    set.streak = LaneStreak{0x24114, 0x41c80e8, 65.0f, 0.6666667f, 0.0f, 0x408080ffu, 0.6f, 0};
    for (EmitterDesc& d : set.follow) d.max_life = -10.0f;
    // Compiled by hand: no emitter shows, only the sprites and the streak.
    for (LaneBurst* b : {&set.burst_a, &set.burst_b}) {
      BurstSprite& s = b->sprite;
      // Rates are change per second, so they must be worked out after the lengths are set. Burst A
      // grows by (8 - 0.6666667) / 0.125, about 58.67 a second, and burst B by about 36.67.
      s.size_rate = (s.size_end - s.size_start) / s.length;
      s.hue_rate = (s.hue_end - s.hue_start) / s.length;
      // Saturation and alpha start at 1 and reach 0 at the end of the sprite's length: burst A is
      // at 0.5 after 0.0625 seconds.
      s.saturation_rate = -1.0f / s.length;
      s.alpha_rate = -1.0f / s.length;
      b->span = s.length;
    }
    // The draw takes burst B's turn from this stored pair, so a test that changes the rotation
    // must renew both values.
    set.burst_b.sprite.rotation_sin = std::sin(0.7853982f);
    set.burst_b.sprite.rotation_cos = std::cos(0.7853982f);
    // The inverse of follow_time: 1 / 0.1 = 10. It turns seconds past the delay into a step from 0
    // to 1.
    set.follow_rate = 10.0f;
    mat34_identity(&frame);
    // Three different offsets, so a swapped axis shows up. A z of 3 in the tests is this frame's
    // own, and 7 is 3 plus a note distance of 4.
    frame.r[0].w = 1, frame.r[1].w = 2, frame.r[2].w = 3;
  }
  void TearDown() override { g_gfx_frame_regions = saved_regions; }
  void clear() {
    // Rewinds the region to its start, so the next draw writes over the old records. Pointers
    // taken from commands() are good only until then.
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + kBytes};
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
  }
  std::vector<const FunctionCommandRecord*> commands(uint32_t layer) const {
    std::vector<const FunctionCommandRecord*> out;
    // The cast holds because this list is the one for function commands. An empty list has a null
    // first record and gives an empty vector.
    for (const DrawRecord* r = layers[layer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next)
      out.push_back(reinterpret_cast<const FunctionCommandRecord*>(r));
    return out;
  }
  void draw(float time, float note_distance = 0.0f) {
    clear();
    // The note distance travels in w and the time fills all four lanes. The other arguments are
    // the same on each call, so two draws at one time can be compared byte for byte.
    fx_draw_paired_emitters(1234, layers, Vec4{0, 0, 0, note_distance}, Vec4{time, time, time, time}, &set, frame, 1.0f, 0, PlayView{});
  }
  // What a frame logs: every command's words, sphere and record bytes.
  std::vector<uint8_t> log() const {
    std::vector<uint8_t> bytes;
    for (uint32_t l : {kLaneSpriteLayer, kLaneStreakLayer})
      for (const FunctionCommandRecord* c : commands(l)) {
        const auto* w = reinterpret_cast<const uint8_t*>(&c->words);
        bytes.insert(bytes.end(), w, w + sizeof c->words);
        const auto* s = reinterpret_cast<const uint8_t*>(&c->bounds.sphere);
        bytes.insert(bytes.end(), s, s + sizeof c->bounds.sphere);
        const auto* u = static_cast<const uint8_t*>(c->user_data);
        // Copies 32 bytes whatever the command is, so both the sprite and the beam record must be
        // at least that long. Links and the draw function are left out of the log.
        bytes.insert(bytes.end(), u, u + 32);
      }
    return bytes;
  }
  static constexpr uint32_t kBytes = 16384;
  ArenaScope scope;
  FrameRegions saved_regions;
  uint8_t* region = nullptr;
  DrawLayer* layers = nullptr;
  LaneEffectSet set;
  Mat34 frame;
};

TEST_F(LaneEffects, TheStreakIsThinAtBothEndsOfItsTime) {
  // The step is (t - 0.0625) x rate, and the streak shows from 0 to 1 inclusive. At 0.1125 it is
  // 0.05 x 10 = 0.5, the widest point. With rate 8, 0.1875 gives 0.125 x 8, exactly 1 in floating
  // point, so the boundary is tested without rounding.
  struct Case {
    const char* name;
    float t;
    int quads;
    float width;
    float rate = 10.0f;  // 8: the time past the delay times the rate is exactly 1 at 0.1875
  } cases[] = {
      {"at the delay: zero width", 0.0625f, 1, 0.0f},
      {"half way: full width", 0.1125f, 1, 0.6666667f},
      {"at its end: zero again", 0.1625f, 1, 0.0f},
      {"after it: none", 0.2f, 0, 0.0f},
      {"before the delay: none", 0.03f, 0, 0.0f},
      {"exactly at its end: the last step, zero width", 0.1875f, 1, 0.0f, 8.0f},
      {"one step past its end: none", std::nextafter(0.1875f, 1.0f), 0, 0.0f, 8.0f},
  };
  for (const Case& c : cases) {
    set.follow_rate = c.rate;
    draw(c.t);
    const auto quads = commands(kLaneStreakLayer);
    ASSERT_EQ(int(quads.size()), c.quads) << c.name;
    // Cases without a quad stop here, since quads[0] below would read an empty vector.
    if (!c.quads) continue;
    const auto* beam = static_cast<const BeamCmd*>(quads[0]->user_data);
    EXPECT_NEAR(beam->half_width, c.width, 1e-4f) << c.name;
    EXPECT_EQ(beam->colour, 0x408080ffu) << c.name;
    EXPECT_FLOAT_EQ(beam->end[2], 3.0f + 65.0f) << "along the lane: " << c.name;
    EXPECT_EQ(quads[0]->draw, gfx_draw_cmd_beam) << c.name;
  }
}

TEST_F(LaneEffects, BurstSpritesShowForTheirLengthsAtTheirPoints) {
  // Burst A lasts 0.125 seconds and burst B 0.2, so 0.05 is inside both, 0.15 inside B alone and
  // 0.25 past both.
  struct Case {
    const char* name;
    float t;
    size_t sprites;
  } cases[] = {
      {"both at the hit", 0.05f, 2},
      {"burst A past its length", 0.15f, 1},
      {"both past", 0.25f, 0},
  };
  for (const Case& c : cases) {
    draw(c.t, 4.0f);
    EXPECT_EQ(commands(kLaneSpriteLayer).size(), c.sprites) << c.name;
  }
  // Drawn again because the last case left the sprite list empty. Burst A is first in the list and
  // burst B second.
  draw(0.05f, 4.0f);
  const auto sprites = commands(kLaneSpriteLayer);
  ASSERT_EQ(sprites.size(), 2u);
  const auto* b = static_cast<const FxQuadCmd*>(sprites[1]->user_data);
  EXPECT_FLOAT_EQ(b->z, 7.0f) << "burst B at the note, 4 along the lane";
  EXPECT_FLOAT_EQ(b->sine, std::sin(0.7853982f)) << "burst B's fixed rotation";
  const auto* a = static_cast<const FxQuadCmd*>(sprites[0]->user_data);
  EXPECT_FLOAT_EQ(a->z, 3.0f);
  EXPECT_GE(std::atan2(a->sine, a->cosine), -3.1415927f);
  EXPECT_LT(std::atan2(a->sine, a->cosine), 1.0f - 3.1415927f + 1e-5f) << "one radian of random turn";
  // 0.6666667 + 0.05 x 58.67 is about 3.6. The default view has no tint, so the sprite's
  // power_size of 0.6 adds nothing.
  EXPECT_EQ(a->half_size, set.burst_a.sprite.size_start + 0.05f * set.burst_a.sprite.size_rate) << "no power tint";
}

// Both sprites' colours are the words fx_colour_from_hue_sincos gives for
// their hues' sines and cosines (the four-lane evaluation's), saturations
// and alphas, out-of-range ones included; B's saturation clamped first.
TEST_F(LaneEffects, SpriteColoursAreTheHueRoutinesWords) {
  struct Case {
    float t, saturation_a, alpha_a, saturation_b, alpha_b;
  } cases[] = {
      {0.05f, 1.0f, 1.0f, 1.0f, 1.0f},     {0.1f, 1.5f, 0.5f, -0.25f, 2.0f},
      {0.0f, 0.3f, 0.004f, 0.7f, 0.002f},  {0.12f, -1.0f, -1.0f, INFINITY, 0.75f},
      {0.02f, INFINITY, 1.25f, 0.5f, NAN}, {0.08f, NAN, 0.999f, NAN, 0.5f},
  };
  for (const Case& c : cases) {
    // The starts change but the rates stay at -8 and -5 a second. In the second case A's
    // saturation is 1.5 - 0.8 = 0.7 and its alpha 0.5 - 0.8 = -0.3, so values outside 0 to 1 reach
    // the colour routine.
    set.burst_a.sprite.saturation_start = c.saturation_a, set.burst_a.sprite.alpha_start = c.alpha_a;
    set.burst_b.sprite.saturation_start = c.saturation_b, set.burst_b.sprite.alpha_start = c.alpha_b;
    draw(c.t, 4.0f);
    const auto sprites = commands(kLaneSpriteLayer);
    // All the times are below burst A's 0.125, so both sprites must be there.
    ASSERT_EQ(sprites.size(), 2u) << c.t;
    for (int i = 0; i < 2; ++i) {
      const BurstSprite& sp = i ? set.burst_b.sprite : set.burst_a.sprite;
      __m128 s, k;
      // Uses the four-lane routine and not std::sin, because the colour words are compared exactly
      // and a difference in the last bit could change one.
      math_sincos_lanes(_mm_set1_ps(math_wrap_angle(sp.hue_start + c.t * sp.hue_rate)), &s, &k);
      float saturation = sp.saturation_start + c.t * sp.saturation_rate;
      // Written so that NaN fails the first comparison and becomes 0, while infinity becomes 1.
      // Burst A's saturation is passed on unclamped.
      if (i) saturation = saturation > 0.0f ? (saturation < 1.0f ? saturation : 1.0f) : 0.0f;
      const uint32_t want = fx_colour_from_hue_sincos(_mm_cvtss_f32(s), _mm_cvtss_f32(k), saturation,
                                                      sp.alpha_start + c.t * sp.alpha_rate);
      EXPECT_EQ(static_cast<const FxQuadCmd*>(sprites[i]->user_data)->colour, want) << c.t << " sprite " << i;
    }
  }
}

TEST_F(LaneEffects, AFrameDrawnAgainAfterTheSongMovedOnLogsTheSame) {
  draw(0.1f, 4.0f);
  const std::vector<uint8_t> first = log();
  // Two empty logs would also be equal, so the first must hold something. At 0.1 both sprites and
  // the streak are showing.
  ASSERT_FALSE(first.empty());
  // At 5.1 the sprites and the streak are long over. The third draw matches the first only if
  // nothing is carried from frame to frame.
  draw(5.1f, 4.0f);
  draw(0.1f, 4.0f);
  EXPECT_EQ(log(), first);
}

TEST_F(LaneEffects, NothingForTimesThatAreNotNumbers) {
  // Comparisons with NaN are false, so a check that merely skips times past the end would let it
  // through. The time has to be proved inside the range.
  draw(NAN);
  EXPECT_TRUE(commands(kLaneSpriteLayer).empty());
  EXPECT_TRUE(commands(kLaneStreakLayer).empty());
}

TEST(LaneItemSteps, StepsCoverAtLeastEightyUnits) {
  // k is 80 / b rounded up: 80 / 7 = 11.4 gives 12 steps and a length of 84. The cap of 256 wins
  // over the eighty units, so b = 0.01 covers just 2.56. A step must be above 2^-16 to count.
  struct Case {
    const char* name;
    float b;
    uint32_t k;
    float length;
  } cases[] = {
      {"b = 10", 10.0f, 8, 80.0f},
      {"b = 7", 7.0f, 12, 84.0f},
      {"b = 80", 80.0f, 1, 80.0f},
      {"tiny steps are capped", 0.01f, 256, 2.56f},
      {"a step at 2^-16 is none", 1.5258789e-05f, 0, 0.0f},
      {"a negative step is none", -3.0f, 0, 0.0f},
      {"a step that is not a number is none", NAN, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const LaneItemSteps s = fx_lane_item_steps(c.b);
    EXPECT_EQ(s.k, c.k) << c.name;
    EXPECT_FLOAT_EQ(s.length, c.length) << c.name;
  }
  LaneItemEmitterPair pair{};
  pair.step = 0.5f;
  EXPECT_EQ(fx_spawn_lane_item_emitters(1, Mat34{}, nullptr, &pair, -4.0f, 10.0f, 1.0f), 1.0f)
      << "a note not yet on the path spawns no first emitter";
  EXPECT_EQ(fx_spawn_lane_item_emitters(1, Mat34{}, nullptr, &pair, 4.0f, 0.0f, 1.0f), 1.0f) << "no step, no spawn";
}

TEST_F(LaneEffects, ABeamQuadIsBoundedByItsEndsAndWidth) {
  // The ends are 10 apart, so the sphere sits half way, at z = 4, with radius 5 plus the half
  // width of 0.5. The two state words must arrive unchanged, and a null layer gives a null record.
  const FunctionCommandRecord* c =
      fx_push_beam_quad(0xff00ff00u, Vec4{0, 0, 0, 0}, Vec4{0, 6, 8, 0}, 0.5f, &layers[4], 0x11, 0x22);
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->bounds.sphere.w, 5.5f);
  EXPECT_FLOAT_EQ(c->bounds.sphere.z, 4.0f);
  EXPECT_EQ(c->words.lo, 0x11u);
  EXPECT_EQ(c->words.hi, 0x22u);
  EXPECT_EQ(c->bounds.header.order, 127);
  EXPECT_EQ(fx_push_beam_quad(0, Vec4{}, Vec4{}, 1, nullptr, 0, 0), nullptr);
}

}  // namespace
