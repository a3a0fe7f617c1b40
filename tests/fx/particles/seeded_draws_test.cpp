// Seeded draws: motion parameters that depend on the seed alone, the sine
// modifiers' matrices, the hue colour with its clamps, the range compilers
// and the effect sprite record.
#include "fx/particles/seeded_draws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/command_push.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"

namespace {

// Checks how particle effects turn a 32-bit seed, or a record of ranges, into motion, colours and
// draw records. The draws map a seed into a lower and upper bound and divide rates by a caller's
// divisor; the values fill sine modifiers, whose matrices a stack multiplies together under a
// fade. One group holds a quicker product for sine stacks to the general one, bit for bit, and
// lists the stacks it must refuse. The range compilers are checked on hand-worked numbers. The
// last test needs a fixture, because pushing a sprite record takes its space from the global frame
// regions.
TEST(SeededDraws, HueColours) {
  struct Case {
    const char* name;
    float hue, saturation, alpha;
    uint32_t colour;
  } cases[] = {
      {"hue 0 leans to the third channel", 0.0f, 1.0f, 1.0f, 0xFF8080FFu},
      {"saturation 0 is mid-grey", 1.0f, 0.0f, 1.0f, 0xFF808080u},
      {"saturation above 1 stays within its channel", 0.0f, 3.0f, 1.0f, 0xFF8080FFu},
      {"alpha above 1 does not spill", 0.0f, 1.0f, 2.0f, 0xFF8080FFu},
      {"alpha below 0 is transparent", 0.0f, 1.0f, -0.5f, 0x008080FFu},
      {"alpha one half rounds to even", 0.0f, 0.0f, 0.5f, 0x80808080u},
      {"a non-finite hue is hue 0", NAN, 1.0f, 1.0f, 0xFF8080FFu},
  };
  // Alpha is the top byte. An alpha of 0.5 scales to 127.5, and rounding to even gives 128, which
  // is 0x80.
  for (const Case& c : cases) EXPECT_EQ(fx_colour_from_hue(c.hue, c.saturation, c.alpha), c.colour) << c.name;
  // Every channel stays within a byte around the circle.
  for (int i = -314; i <= 314; i += 7) {
    // The hue is an angle in radians, stepped from -3.14 to 3.09, so both signs of its sine and
    // cosine are met.
    const uint32_t c = fx_colour_from_hue(float(i) * 0.01f, 1.0f, 1.0f);
    EXPECT_EQ(c >> 24, 0xFFu) << i;
  }
}

TEST(SeededDraws, TheSameSeedGivesTheSameMotionWhateverCameBefore) {
  const ScalarMotionRange turn = {0.05f, 0.09f, 0.8f, 1.6f};
  const VectorMotionRange drift = {{1, 0, 0}, 0.2f, 0.5f, 3.0f, 6.0f};
  SineRotationModifier a{}, b{};
  SineOffsetModifier c{}, d{};
  fx_rand_scalar_motion(77, turn, &a, 4.0f);
  fx_rand_vector_motion(77, drift, &c, 4.0f);
  // Advances the shared generator between the two rounds. A draw that read this state, rather than
  // only its seed argument, would make b and d differ from a and c.
  rand_next(&g_rand_state);
  fx_rand_scalar_motion(77, turn, &b, 4.0f);
  fx_rand_vector_motion(77, drift, &d, 4.0f);
  // Compares the consecutive floats from rate onward, three for a turn and five for a drift, and
  // leaves out the base that precedes them. The field order of both structs matters to these two
  // compares.
  EXPECT_EQ(std::memcmp(&a.rate, &b.rate, 3 * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&c.rate, &d.rate, 5 * sizeof(float)), 0);
  EXPECT_GE(a.amplitude, 0.05f);
  EXPECT_LT(a.amplitude, 0.09f);
  // The rate bounds 0.8 and 1.6 are divided by the divisor 4, giving 0.2 to 0.4. The amplitude
  // bounds above are not divided.
  EXPECT_GE(a.rate, 0.2f) << "the rate is per divisor unit";
  EXPECT_LT(a.rate, 0.4f);
  EXPECT_GE(a.phase, -3.1415927f);
  EXPECT_LT(a.phase, 3.1415927f);
  EXPECT_EQ(c.amplitude[1], 0.0f) << "the drift follows its direction";
  EXPECT_GE(c.amplitude[0], 0.2f);
  // A zero divisor does not give an infinite rate.
  fx_rand_scalar_motion(77, turn, &b, 0.0f);
  EXPECT_TRUE(std::isfinite(b.rate));
}

TEST(SeededDraws, EqualBoundsAlwaysGiveThatValue) {
  const AxisMotionRange pose = {{2, 2, 2}, {2, 2, 2}, {6, 6, 6}, {6, 6, 6}};
  const RangePairRecord pairs = {{5, 5}, {5, 5}, {8, 8}, {8, 8}};
  // The seeds include both ends of the 32-bit range, where a slip in scaling the seed would show
  // first.
  for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu}) {
    AxisMotion m{};
    fx_rand_pose(seed, &m, Vec4{2, 3, 1, 1}, pose);
    // Amplitudes keep their drawn value of 2, while the rates are divided per axis by the vector:
    // 6 / 2 = 3 on x and 6 / 3 = 2 on y.
    EXPECT_FLOAT_EQ(m.amplitudes[1], 2.0f);
    EXPECT_FLOAT_EQ(m.rates[0], 3.0f);
    EXPECT_FLOAT_EQ(m.rates[1], 2.0f);
    RangePairs p{};
    fx_draw_random_range_pairs(seed, pairs, &p, Vec4{4, 2, 1, 1});
    // Only the first pair is divided, and it comes from the record's last two ranges: 8 / 4 = 2
    // and 8 / 2 = 4. The second pair keeps its 5.
    EXPECT_FLOAT_EQ(p.first[0], 2.0f);
    EXPECT_FLOAT_EQ(p.first[1], 4.0f);
    EXPECT_FLOAT_EQ(p.second[0], 5.0f);
    EXPECT_FLOAT_EQ(fx_range_value(fx_make_random_range(1.5f, 1.5f), seed), 1.5f);
  }
  // The largest seed reaches the upper bound to within rounding, hence a tolerance rather than a
  // strict "less than" check.
  EXPECT_NEAR(fx_range_value(fx_make_random_range(0, 4), 0xFFFFFFFFu), 4.0f, 1e-5f);
}

TEST(SeededDraws, ModifiersGiveTheirMatricesAndAlwaysMultiplyIn) {
  struct Case {
    const char* name;
    float amplitude, rate, phase, time, fade;
    float expect;  // the angle, or the offset along x
  } cases[] = {
      {"amplitude 0 is the identity", 0.0f, 1.0f, 0.0f, 3.0f, 1.0f, 0.0f},
      {"peak at phase 0", 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.5f},
      {"the fade scales it", 0.5f, 1.0f, 0.0f, 0.0f, 0.5f, 0.25f},
      {"half a turn later it swings back", 0.5f, 3.1415927f, 0.0f, 1.0f, 1.0f, -0.5f},
      {"large times wrap", 0.5f, 2.0f * 3.1415927f, 0.0f, 10000.0f, 1.0f, 0.5f},
  };
  for (const Case& c : cases) {
    SineRotationModifier r{};
    SineOffsetModifier o{};
    // Both makers take rate, phase, then amplitude. The result follows amplitude * fade * cos(rate
    // * time + phase), so phase 0 at time 0 is the peak, and rate pi at time 1 gives 0.5 * cos(pi)
    // = -0.5.
    fx_make_sine_rotation(&r, c.rate, c.phase, c.amplitude);
    fx_make_sine_offset(&o, c.rate, c.phase, c.amplitude, 0, 0);
    Mat34 m{}, n{};
    // The return value tells the caller to multiply the matrix in. It must be true even for
    // amplitude 0, where the matrix is the identity.
    EXPECT_TRUE(r.base.evaluate(&r.base, c.time, c.fade, &m)) << c.name;
    EXPECT_TRUE(o.base.evaluate(&o.base, c.time, c.fade, &n)) << c.name;
    // The first column of the turn holds its cosine and sine, so atan2 recovers the signed angle.
    EXPECT_NEAR(std::atan2(m.r[1].x, m.r[0].x), c.expect, 2e-3f) << c.name;
    EXPECT_FLOAT_EQ(m.r[0].w, 0.0f) << c.name;
    EXPECT_NEAR(n.r[0].w, c.expect, 2e-3f) << c.name;
    EXPECT_FLOAT_EQ(n.r[0].x, 1.0f) << c.name;
  }
}

TEST(SeededDraws, TheStackFadesItsModifiersIn) {
  SineOffsetModifier o{};
  // Rate 0 and phase 0 hold the cosine at 1, which leaves a constant offset of 2 along x. What the
  // checks below read is therefore the fade alone, times 2.
  fx_make_sine_offset(&o, 0, 0, 2, 0, 0);
  TransformModifierStack s{};
  // A null entry counts towards s.count but must be skipped, not called.
  s.items[0] = nullptr;
  s.items[1] = &o.base;
  s.count = 2;
  s.fade_start = 0.0f;
  s.fade_duration = 4.0f;
  // One second into a fade of four gives 0.25, and 0.25 * 2 = 0.5. Before the start the fade is
  // held at 0 instead of going negative.
  EXPECT_FLOAT_EQ(play_eval_transform_stack(1.0f, &s).r[0].w, 0.5f);
  EXPECT_FLOAT_EQ(play_eval_transform_stack(-3.0f, &s).r[0].w, 0.0f);
  // A zero duration cannot be divided by. It means full strength at all times, even before
  // fade_start.
  s.fade_duration = 0.0f;
  EXPECT_FLOAT_EQ(play_eval_transform_stack(-3.0f, &s).r[0].w, 2.0f) << "no fade: full at once";
}

// The entry-by-entry product of turns then drifts against the general
// product, to the bit: stacks drawn as the stages draw them (drifts along
// an axis, so their other amplitudes are signed zeros), with gaps, before
// the fade (zero angles), through it and long after.
TEST(SeededDraws, TheSineStackProductIsTheGeneralProductToTheBit) {
  const ScalarMotionRange turns[3] = {{0.0349f, 0.0349f, 0.5236f, 0.5236f}, {0.01745f, 0.02618f, 1.16937f, 1.16937f},
                                      {0.3f, 1.2f, 0.2f, 3.0f}};
  const VectorMotionRange drifts[3] = {{{0, 1, 0}, 0.2f, 0.2f, 0.645772f, 0.645772f},
                                       {{-1, 0, 0}, 0.1f, 0.4f, 1.0f, 2.0f},
                                       {{0, 0, 1}, 0.3f, 0.3f, 1.51844f, 1.51844f}};
  struct Case {
    const char* name;
    int32_t turns, drifts;
    bool gap;  // a null entry between the turns and the drifts
  } cases[] = {
      {"three turns and three drifts (the rig's sway)", 3, 3, false},
      {"turns only", 3, 0, false},
      {"drifts only", 0, 3, false},
      {"one of each with a gap", 1, 1, true},
  };
  // The fade runs from 12 to 14, so the first four times have strength 0, 12.5 has 0.25, 13.75 has
  // 0.875, and the rest have 1.
  const float times[] = {-40.0f, 0.0f, 11.0f, 12.0f, 12.5f, 13.75f, 14.0f, 96.3f, 1024.0f, 52113.7f};
  for (const Case& c : cases)
    for (uint32_t seed = 1; seed <= 24; ++seed) {
      SineRotationModifier r[3]{};
      SineOffsetModifier o[3]{};
      TransformModifierStack stack{};
      for (int32_t i = 0; i < c.turns; ++i) {
        // The seed is multiplied by more than the number of turns, so no two turns in the whole
        // loop share a seed. The drifts below do the same with 11.
        fx_rand_scalar_motion(seed * 7 + uint32_t(i), turns[i], &r[i], 8.3f);
        // The stack keeps pointers into r and o, so those arrays must live as long as the stack is
        // evaluated. All three are made afresh for each seed.
        stack.items[stack.count++] = &r[i].base;
      }
      if (c.gap) stack.items[stack.count++] = nullptr;
      for (int32_t i = 0; i < c.drifts; ++i) {
        fx_rand_vector_motion(seed * 11 + uint32_t(i), drifts[i], &o[i], 8.3f);
        stack.items[stack.count++] = &o[i].base;
      }
      stack.fade_start = 12.0f;
      stack.fade_duration = 2.0f;
      for (float t : times) {
        const Mat34 general = play_eval_transform_stack(t, &stack);
        Mat34 quick{};
        ASSERT_TRUE(fx_eval_sine_stack(t, &stack, &quick)) << c.name;
        // A byte compare also tells -0 from +0, which a float compare would treat as equal. A
        // change to the order of operations in either product can fail here.
        EXPECT_EQ(std::memcmp(&general, &quick, sizeof(Mat34)), 0) << c.name << ", seed " << seed << ", time " << t;
      }
    }
}

TEST(SeededDraws, TheSineStackProductRefusesOtherStacks) {
  SineRotationModifier r{};
  SineOffsetModifier o{};
  fx_make_sine_rotation(&r, 1.0f, 0.0f, 0.2f);
  fx_make_sine_offset(&o, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  // This modifier yields a plain identity, which would not alter the product. The stack must still
  // be refused, since the quick path handles only the two sine kinds.
  TransformModifier other{[](const TransformModifier*, float, float, Mat34* out) {
    mat34_identity(out);
    return true;
  }};
  struct Case {
    const char* name;
    const TransformModifier* items[2];
    float time;
  } cases[] = {
      {"a turn after a drift", {&o.base, &r.base}, 0.0f},
      {"another kind of modifier", {&r.base, &other}, 0.0f},
      {"a time that is not a number", {&r.base, &o.base}, NAN},
  };
  for (const Case& c : cases) {
    TransformModifierStack stack{};
    stack.items[0] = c.items[0];
    stack.items[1] = c.items[1];
    stack.count = 2;
    Mat34 m{};
    // False means that no product was made, and the caller has to use the general evaluation.
    // Order matters because turns and drifts do not commute.
    EXPECT_FALSE(fx_eval_sine_stack(c.time, &stack, &m)) << c.name;
  }
}

TEST(SeededDraws, RandomRangeCompilation) {
  RandomRangeRecord r{};
  // Fields not set here stay zero from the initialiser, so the expected deltas are easy to read:
  // corner_b[2] of 3 against 0 gives 3, and pair from 1 to 0.25 gives -0.75.
  for (int i = 0; i < 4; ++i) r.colour_max[i] = 1.0f;
  r.colour_min[0] = 0.5f;
  r.corner_b[2] = 3.0f;
  r.ranges[0][0] = 0.5f;
  r.ranges[0][1] = 2.0f;
  r.pair[0] = 1.0f;
  r.pair[1] = 0.25f;
  r.u = 4.0f, r.v = 2.0f, r.w = 0.5f;
  struct Case {
    const char* name;
    uint32_t count;
    float u;
    float k, inv_u;
  } cases[] = {
      {"five points", 5, 4.0f, 0.25f, 0.25f},
      {"one point has no step", 1, 4.0f, 0.0f, 0.25f},
      {"no points has no step", 0, 4.0f, 0.0f, 0.25f},
      {"a tiny deceleration counts as none", 2, 1e-6f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    r.count = c.count;
    r.u = c.u;
    CompiledRanges out{};
    fx_make_random_ranges(&out, r);
    // k is 1 / (count - 1), so five points give 0.25. Counts of 1 and 0 have to be caught first:
    // one would divide by zero and the other would wrap the unsigned subtraction.
    EXPECT_FLOAT_EQ(out.k, c.k) << c.name;
    EXPECT_FLOAT_EQ(out.k_again, c.k) << c.name;
    EXPECT_FLOAT_EQ(out.kw, c.k * 0.5f) << c.name;
    // inv_u is 1 / u, but a u as small as 1e-6 gives 1 instead of a million.
    EXPECT_FLOAT_EQ(out.inv_u, c.inv_u) << c.name;
    EXPECT_FLOAT_EQ(out.inv_v, 0.5f) << c.name;
    EXPECT_FLOAT_EQ(out.colour_base[0], 127.5f) << c.name;
    // The span is stored per seed unit, so multiplying by 2^32 gives the full width: 127.5 + 127.5
    // = 255.
    EXPECT_NEAR(out.colour_base[0] + out.colour_span[0] * 4294967296.0f, 255.0f, 1e-3f) << c.name;
    EXPECT_FLOAT_EQ(out.corner_delta[2], 3.0f) << c.name;
    EXPECT_FLOAT_EQ(out.pair_delta, -0.75f) << c.name;
    EXPECT_FLOAT_EQ(out.longest, 2.0f) << c.name;
  }
}

TEST(SeededDraws, TrackAndSpinRanges) {
  float rec[17];
  // Each field holds its own index, so a base read back from a compiled range names the field it
  // came from.
  for (int i = 0; i < 17; ++i) rec[i] = float(i);
  RandomRange track[6];
  fx_make_track_random_ranges(rec, track);
  EXPECT_FLOAT_EQ(track[0].base, 4.0f);
  EXPECT_FLOAT_EQ(track[5].base, 14.0f);
  RandomRange spin[7];
  float last = 0.0f;
  rec[13] = 0.5f;  // shortest period
  rec[14] = 2.0f;  // longest period
  fx_make_spin_random_ranges(rec, spin, &last);
  EXPECT_FLOAT_EQ(spin[0].base, 3.0f);
  // A period becomes an angular rate of 2 pi / period, which swaps the bounds: the longest period,
  // 2, gives the base pi, and the shortest, 0.5, gives the top 4 pi, about 12.566.
  EXPECT_FLOAT_EQ(spin[5].base, 3.1415927f) << "the slowest spin comes from the longest period";
  EXPECT_NEAR(fx_range_value(spin[5], 0xFFFFFFFFu), 12.566371f, 1e-3f);
  EXPECT_FLOAT_EQ(spin[6].base, 15.0f);
  EXPECT_FLOAT_EQ(last, 4.0f);
  rec[14] = 0.0f;
  fx_make_spin_random_ranges(rec, spin, &last);
  EXPECT_FLOAT_EQ(spin[5].base, 0.0f) << "a zero period is no spin, not an infinite one";
}

// Points the global draw-record region at 1024 bytes of arena memory for one test. The scope
// member is built before SetUp and destroyed after TearDown, so the globals are restored before
// the arena memory is given back.
struct SpriteRecords : ::testing::Test {
  void SetUp() override {
    saved_regions = g_gfx_frame_regions;
    region = static_cast<uint8_t*>(arena_alloc(1024, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 1024};
    std::memset(&layer, 0, sizeof layer);
  }
  void TearDown() override { g_gfx_frame_regions = saved_regions; }
  ArenaScope scope;
  FrameRegions saved_regions;
  uint8_t* region = nullptr;
  DrawLayer layer;
};

TEST_F(SpriteRecords, TheRecordCarriesSineFirstAndTheSphereCoversTheCorners) {
  FunctionCommandRecord* c =
      fx_push_sprite_record(0x11223344u, Vec4{1, 2, 3, 0}, 2.0f, &layer, 0xAB, 0xCD, 0.25f, 0.75f, 1.5f);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bounds.header.order, 127);
  EXPECT_EQ(c->words.lo, 0xABu);
  EXPECT_EQ(c->draw, gfx_draw_cmd_fx_record);
  // The sprite can turn, so the sphere must reach a corner of the square: half size 2 times the
  // square root of 2, about 2.83.
  EXPECT_FLOAT_EQ(c->bounds.sphere.w, 2.0f * 1.4142135f);
  EXPECT_EQ(c->bounds.box.r[1].y, 1e30f);
  const auto* r = static_cast<const FxQuadCmd*>(c->user_data);
  // The sine and cosine are stored as passed. Their unequal values would expose a swap, and they
  // need not form a unit pair.
  EXPECT_EQ(r->sine, 0.25f);
  EXPECT_EQ(r->cosine, 0.75f);
  EXPECT_EQ(r->half_size, 2.0f);
  EXPECT_EQ(r->colour, 0x11223344u);
  EXPECT_EQ(r->pull, 1.5f);
  // Without a layer there is no list to queue on, so the push returns null, as it does below when
  // the region's cursor already stands at its end.
  EXPECT_EQ(fx_push_sprite_record(0, Vec4{}, 1, nullptr, 0, 0, 0, 1, 0), nullptr);
  // A full region pushes nothing.
  g_gfx_frame_regions.draw_records = {region, region};
  EXPECT_EQ(fx_push_sprite_record(0, Vec4{}, 1, &layer, 0, 0, 0, 1, 0), nullptr);
}

}  // namespace
