/*
 * Checks the random number routines against fixed tables, against formulas written out again in
 * double precision, and by simple statistics. Several tests run a routine beside a copy of its
 * state that is advanced by single steps, so both the values and the number of draws are compared.
 * States come from fixed seeds, so even the statistical tests give the same result on each run.
 * State travels as a struct advanced in place, as a float passed from call to call, or as a cursor
 * moving over words filled beforehand.
 */
#include "core/math/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/mat34.h"
#include "../math_test_util.h"

namespace {

using mtest::vec_near;

// A 32-bit word over 2^32 falls in [0, 1), and over 2^31 less 1 in [-1, 1). The float generator's
// states stay below 2^31, so kTwo31 scales those to [0, 1).
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo32 = 4294967296.0;

TEST(RandTaus88, SeedingAndFirstOutputs) {
  const struct {
    uint32_t n;
    uint32_t s1, s2, s3;
    uint32_t out[4];
  } cases[] = {
      {0, 0x4C9E3BE2, 0x6166BB77, 0xFB0E19ED, {0xC611E9D4, 0x5A190F77, 0x6E381205, 0x8F56D82D}},
      {1, 0x4CB7A1EF, 0x789F1820, 0xAA572482, {0xBAF0689C, 0x4BE90CB6, 0x993744F6, 0x67C9D1BA}},
      {0xDEADBEEF, 0x7ADB2805, 0x0FFFAB3E, 0x32CA9108, {0x6F6E63A0, 0xDC12D8DE, 0xADC510C6, 0x19E5AB87}},
  };
  for (const auto& c : cases) {
    RandState s;
    rand_seed_taus88(c.n, &s);
    EXPECT_EQ(s.s1, c.s1) << c.n;
    EXPECT_EQ(s.s2, c.s2) << c.n;
    EXPECT_EQ(s.s3, c.s3) << c.n;
    for (uint32_t want : c.out) EXPECT_EQ(rand_next(&s), want) << c.n;
  }
  // The closed form of the fan-out.
  for (uint32_t n : {12345u, 0xFFFFFFFFu, 0x80000000u}) {
    RandState s;
    rand_seed_taus88(n, &s);
    // Unsigned arithmetic wraps modulo 2^32, so seed 0 leaves just the addends: 1285438434 is
    // 0x4C9E3BE2, the s1 of the table's first row.
    EXPECT_EQ(s.s1, n * 1664525u + 1285438434u);
    EXPECT_EQ(s.s2, n * 389569705u + 1634122615u);
    EXPECT_EQ(s.s3, n * static_cast<uint32_t>(-1354167659) - 82961939u);
  }
}

TEST(RandTaus88, FillsContinueTheSequence) {
  RandState s;
  rand_seed_taus88(0, &s);
  uint32_t one;
  // The fill must advance the caller's state by exactly the words it wrote: after one word, the
  // next single step gives the second output of seed 0.
  rand_fill(&one, &s, 1);
  EXPECT_EQ(one, 0xC611E9D4u);
  EXPECT_EQ(rand_next(&s), 0x5A190F77u);

  const RandState global = g_rand_state;
  uint32_t words[4];
  rand_fill_seeded(words, 0, 4);
  EXPECT_EQ(words[0], 0xC611E9D4u);
  EXPECT_EQ(words[3], 0x8F56D82Du);
  EXPECT_EQ(g_rand_state.s1, global.s1);  // a local state: the global one is not touched
  EXPECT_EQ(g_rand_state.s3, global.s3);
}

TEST(RandTaus88, LongFillsMatchStepByStep) {
  // Long fills take another path; every word and the state left must be
  // those of single steps, at and around its block lengths.
  // Both lane forms where the processor has the wider one.
  const int counts[] = {0, 1, 255, 256, 257, 511, 512, 1000, 1023, 1024, 1025, 1024 + 256 + 3, 2048, 4096 + 13};
  const uint32_t seeds[] = {0, 1, 99, 0xDEADBEEF, 0xFFFFFFFF};
  // The switch outlives the call, so the flag returned here is passed back after the loops.
  const bool was = rand_use_wide_fills(true);
  for (bool wide : {false, true}) {
    rand_use_wide_fills(wide);
    for (uint32_t seed : seeds)
      for (int count : counts) {
        RandState a, b;
        rand_seed_taus88(seed, &a);
        // Both start equal; the fill advances a and the single steps advance b, so equal words and
        // equal end states show that the fill consumed just count steps.
        b = a;
        std::vector<uint32_t> got(size_t(count) + 1, 0x5A5A5A5Au);
        rand_fill(got.data(), &a, count);
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(got[size_t(i)], rand_next(&b)) << wide << " " << seed << " " << count << " " << i;
        EXPECT_EQ(got[size_t(count)], 0x5A5A5A5Au);  // nothing past the count
        EXPECT_EQ(a.s1, b.s1) << wide << " " << seed << " " << count;
        EXPECT_EQ(a.s2, b.s2) << wide << " " << seed << " " << count;
        EXPECT_EQ(a.s3, b.s3) << wide << " " << seed << " " << count;
      }
  }
  rand_use_wide_fills(was);
  // A state that is not from the seeding (every bit of each word in use).
  RandState a{0xFFFFFFFFu, 0x80000001u, 0x0F0F0F0Fu}, b = a;
  // 1777 is 6 * 256 + 241, so the length is no multiple of the round block counts above and leaves
  // a tail.
  std::vector<uint32_t> got(1777);
  rand_fill(got.data(), &a, 1777);
  for (uint32_t w : got) ASSERT_EQ(w, rand_next(&b));
  EXPECT_EQ(a.s1, b.s1);
  EXPECT_EQ(a.s2, b.s2);
  EXPECT_EQ(a.s3, b.s3);
}

TEST(RandTaus88, SeededFloatsLeaveTheArenaAsFound) {
  ArenaScope scope;
  arena_alloc(3, 1);  // an unaligned top
  const uintptr_t top = reinterpret_cast<uintptr_t>(arena_mark());
  // The filler -1 lies outside [0, 1], so an element that was not written fails the range check
  // below.
  std::vector<float> out(1000, -1.0f);
  rand_fill_floats_seeded(0xDEADBEEF, out.data(), static_cast<int>(out.size()));
  // Just the padding to a multiple of 4 may remain: a top ending in 3 comes back ending in 4, and
  // none of the space for 1000 values stays taken.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arena_mark()), (top + 3) & ~uintptr_t{3});
  std::vector<uint32_t> words(out.size());
  rand_fill_seeded(words.data(), 0xDEADBEEF, static_cast<int>(words.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], static_cast<float>(words[i]) * static_cast<float>(1.0 / kTwo32)) << i;
    ASSERT_GE(out[i], 0.0f);
    // The bound includes 1 because the word is rounded to float before scaling: 0xFFFFFFFF becomes
    // 2^32, and the product is exactly 1.
    ASSERT_LE(out[i], 1.0f);
  }
  EXPECT_NEAR(out[0], 0x6F6E63A0 / kTwo32, 1e-7);

  const Float2 pair = rand_unit_pair_from_seed(0x1234u);
  // The pair is the first two words of the stream whose seed is the argument XORed with this
  // constant, x before y.
  rand_fill_seeded(words.data(), 0x1234u ^ 0x228C6E57u, 2);
  EXPECT_EQ(pair.x, static_cast<float>(words[0]) * static_cast<float>(1.0 / kTwo32));
  EXPECT_EQ(pair.y, static_cast<float>(words[1]) * static_cast<float>(1.0 / kTwo32));
}

TEST(RandGaussian, FillsPairsFromTheEndOfEachBatch) {
  RandState s;
  rand_seed_taus88(99, &s);
  // The copy yields the same eight words that the fill is about to draw, without moving the state
  // the fill starts from.
  RandState copy = s;
  uint32_t batch[8];
  rand_fill(batch, &copy, 8);
  float out[6];
  rand_fill_gaussian(out, &s, 6);
  // The first accepted pair, later word first.
  for (int k = 7; k >= 1; k -= 2) {
    const double u = batch[k] / kTwo31 - 1.0, v = batch[k - 1] / kTwo31 - 1.0;
    const double sq = u * u + v * v;
    // A pair counts only if it lies inside the unit circle and not too near its centre. The lower
    // bound keeps the division and the logarithm finite, and limits a sample's size to sqrt(-2
    // ln(1/65536)), about 4.71.
    if (sq < 1.0 / 65536 || sq >= 1.0) continue;
    const double f = std::sqrt(-2.0 * std::log(sq) / sq);
    // The tolerance follows f and not the product, since f multiplies the rounding error of u and
    // v even when the product itself is small.
    EXPECT_NEAR(out[0], f * u, 2e-5 * std::fabs(f));
    EXPECT_NEAR(out[1], f * v, 2e-5 * std::fabs(f));
    break;
  }
}

TEST(RandGaussian, WritesTheDocumentedPositions) {
  // Above 2, an odd count leaves the last element unwritten and an even count the last two: 59
  // gives 58, 6 gives 4. Callers that need n values for an even n must ask for n + 1 or more.
  const struct {
    int count;
    int written;
  } cases[] = {{59, 58}, {3, 2}, {4, 2}, {5, 4}, {6, 4}, {7, 6}, {2, 2}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<float> out(64, 1000.0f);
    RandState s;
    rand_seed_taus88(5, &s);
    rand_fill_gaussian(out.data(), &s, c.count);
    int written = 0;
    while (written < 64 && out[written] != 1000.0f) ++written;
    if (c.count <= 2) {
      // No retry below position count - 2: a first pair may be refused.
      EXPECT_LE(written, c.written) << c.count;
    } else {
      EXPECT_EQ(written, c.written) << c.count;
    }
    for (int i = written; i < 64; ++i) ASSERT_EQ(out[i], 1000.0f) << c.count;
  }
}

TEST(RandGaussian, IsStandardNormal) {
  RandState s;
  rand_seed_taus88(2024, &s);
  // Two more than are read below, because an even count leaves its last two elements unwritten.
  std::vector<float> out(100002);
  rand_fill_gaussian(out.data(), &s, static_cast<int>(out.size()));
  double sum = 0, sum2 = 0, inside = 0;
  for (size_t i = 0; i < 100000; ++i) {
    sum += out[i];
    sum2 += double(out[i]) * out[i];
    inside += std::fabs(out[i]) < 1.0f;
  }
  // With 100000 samples the standard error of the mean is about 0.0032, that of the mean square
  // 0.0045 and that of the share inside one deviation 0.0015, so the limits are at least three
  // errors wide.
  EXPECT_NEAR(sum / 100000, 0.0, 0.01);
  EXPECT_NEAR(sum2 / 100000, 1.0, 0.02);
  EXPECT_NEAR(inside / 100000, 0.6827, 0.01);
}

// An all-zero state gives only zero words, so no pair is ever accepted: the
// fill ends with zeros instead of retrying for ever.
TEST(RandGaussian, DegenerateStateEnds) {
  // A zero word maps to -1, so u = v = -1 and the squared length is 2, which the test for the unit
  // circle refuses each time.
  RandState s{0, 0, 0};
  std::vector<float> out(10, 1000.0f);
  rand_fill_gaussian(out.data(), &s, 10);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(out[8], 1000.0f);
}

// Schrage's step with the absolute value in place of the modulus correction,
// computed exactly from the same quotient. The generator rounds every
// operation to single precision, so once the state is large the difference
// x - 127773 q carries an error of a few units, which the step multiplies by
// 16807.
double pm_exact(float x_value) {
  // The quotient uses the same rounded single-precision product as the generator. A true division
  // could differ by one near multiples of 127773 and give another result.
  const double q = std::trunc(double(x_value * 7.826379e-6f));
  const double r = (double(x_value) - 127773.0 * q) * 16807.0 - 2836.0 * q;
  // For x = 894412, q is 7 and the remainder 1, so r = 16807 - 19852 = -3045 and the result is
  // 3045, where adding the modulus would give 2147480602.
  return std::fabs(r);
}

TEST(RandMinimalStandard, StepsMatchTheExactRecurrence) {
  EXPECT_EQ(rand_pm_next(0.0f), 0.0f);
  EXPECT_EQ(rand_pm_next(1.0f), 16807.0f);
  EXPECT_EQ(rand_pm_next(16807.0f), 282475249.0f);
  float x = 12345.0f;
  Vec4 lanes{1.0f, 777.0f, 123456789.0f, 2147483000.0f};
  float chain[4] = {lanes.x, lanes.y, lanes.z, lanes.w};
  for (int i = 0; i < 2000; ++i) {
    const float next = rand_pm_next(x);
    // The allowance grows with the state: near x = 2^31 the difference may be off by 512 units,
    // times 16807. The constant 512 covers small states, where that product is close to nothing.
    ASSERT_NEAR(next, pm_exact(x), 16807.0 * x * 0x1p-22 + 512.0) << x;
    ASSERT_GE(next, 0.0f);
    ASSERT_LT(next, 2147483648.0f);
    x = next;
    lanes = rand_minstd4(lanes);
    for (int k = 0; k < 4; ++k) chain[k] = rand_pm_next(chain[k]);
    // Tolerance 0: each lane must equal the scalar chain exactly, or results would depend on which
    // form a caller uses.
    ASSERT_TRUE(vec_near(lanes, Vec4{chain[0], chain[1], chain[2], chain[3]}, 0.0f)) << i;
  }
}

TEST(RandMinimalStandard, SignAndPolarSamples) {
  float state = 1000.0f;
  const float sign = rand_pm_sign(&state);
  EXPECT_EQ(state, rand_pm_next(1000.0f));
  EXPECT_EQ(sign, state > 1073741824.0f ? 1.0f : -1.0f);

  // As the formulas below use them, the first two numbers bound the angle from the z axis and the
  // last two the radius.
  const RandPolarRange range{0.5f, 1.0f, 2.0f, 3.0f};
  Vec4 out[3];
  const float start = 4242.0f;
  const float end = rand_pm_vec3(out, start, range);
  float x = start;
  for (int i = 0; i < 3; ++i) {
    // The order of the four draws is fixed: heading, angle size, angle sign, radius. Swapping two
    // of them changes every sample for a given start.
    const float c = rand_pm_next(x);
    const float e = rand_pm_next(c);
    const float sg = rand_pm_next(e);
    const float g = rand_pm_next(sg);
    x = g;
    const double phi = c * (kMathPiDouble / 1073741824.0) - kMathPiDouble;
    const double m = 0.5 + e * 0.5 / kTwo31;
    const double theta = (sg * (1.0 / kTwo31) > 0.5 ? 1.0 : -1.0) * m;
    const double r = 2.0 + g / kTwo31;
    EXPECT_TRUE(vec_near(out[i], Vec4{float(r * std::cos(phi)), float(r * std::sin(phi)), float(std::cos(theta)),
                                      float(std::sin(theta))},
                         2e-3f))
        << i;
  }
  EXPECT_EQ(end, x);  // four steps a sample

  // Ranges of zero width take the chance out: the angle is 0 and the radii are exactly 1 to 4,
  // whatever is drawn.
  const RandPolarRange ranges[4] = {{0, 0, 1, 1}, {0, 0, 2, 2}, {0, 0, 3, 3}, {0, 0, 4, 4}};
  Vec4 dirs[4];
  EXPECT_NE(rand_pm_direction(ranges, dirs, 99.0f), 99.0f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(std::hypot(dirs[i].x, dirs[i].y), i + 1.0f, 1e-4f) << i;
    EXPECT_NEAR(dirs[i].z, 1.0f, 1e-6f) << i;  // angle range [0, 0]
  }
}

TEST(RandMinimalStandard, UnitCircleQuadrants) {
  const float theta = 0.3f;
  // Inverts the routine's angle scale so that the lane comes out as theta. A state near 2^31
  // scales to about pi/2, so the first argument covers one quarter turn and the second picks the
  // quadrant.
  const float a = theta / 7.3145906e-10f;
  Vec4 out{};
  // Here e is 0.5 less the lane over 2^31, so 0.6 gives -0.1. In these four cases the sign of e
  // decides p, and its size decides q.
  rand_unit_circle4(&out, Vec4{a, a, 0, 0}, Vec4{0.0f, 0.6f * float(kTwo31), 0, 0});
  // e = 0.5: neither flipped; e = -0.1: both flipped.
  EXPECT_TRUE(vec_near(out, Vec4{std::sin(theta), -std::cos(theta), -std::sin(theta), std::cos(theta)}, 1e-6f));
  rand_unit_circle4(&out, Vec4{a, a, 0, 0}, Vec4{0.4f * float(kTwo31), 1.2f * float(kTwo31), 0, 0});
  // e = 0.1: q flipped; e = -0.7: p flipped.
  EXPECT_TRUE(vec_near(out, Vec4{std::sin(theta), std::cos(theta), -std::sin(theta), -std::cos(theta)}, 1e-6f));

  Vec4 v{1, 2, 3, 4};
  int quadrant[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4000; ++i) {
    const Vec4 angles = rand_minstd4(v);
    v = rand_minstd4(angles);
    rand_unit_circle4(&out, angles, v);
    ASSERT_NEAR(out.x * out.x + out.y * out.y, 1.0f, 2e-6f);
    ASSERT_NEAR(out.z * out.z + out.w * out.w, 1.0f, 2e-6f);
    ++quadrant[(out.x < 0) * 2 + (out.y < 0)];
  }
  // A fair split of 4000 has a standard deviation of about 27 in each quadrant, so 150 allows more
  // than five.
  for (int q : quadrant) EXPECT_NEAR(q, 1000, 150);
}

TEST(RandMultiplyWithCarry, IndexGivesStableNumbers) {
  Vec4 out{};
  rand_quad_from_index(0, &out);
  EXPECT_TRUE(vec_near(out, Vec4{float(0x2DDD756Au), float(0x7AF7009Fu), float(0xF2BC0A13u), float(0x7FAB2615u)}, 0.0f));
  rand_quad_from_index(7, &out);
  EXPECT_TRUE(vec_near(out, Vec4{float(0x2DDD7571u), float(0x7AF78C7Cu), float(0xFDA6C352u), float(0xA358E9D6u)}, 0.0f));
  Vec4 again{};
  rand_quad_from_index(7, &again);
  EXPECT_TRUE(vec_near(out, again, 0.0f));
  rand_pair_from_index(7, &again);
  EXPECT_TRUE(vec_near(again, Vec4{out.x, out.y, 0, 0}, 0.0f));
  rand_triple_from_index(7, &again);
  EXPECT_TRUE(vec_near(again, Vec4{out.x, out.y, out.z, 0}, 0.0f));

  // The sum is 2111139888, below 2^32, so the carry is 0, and the words shift down so that x0
  // takes the old second word.
  RandMwcState s{1, 2, 3, 4, 5};
  EXPECT_EQ(rand_mwc_next(&s), 2111111111u + 1492u * 2 + 1776u * 3 + 5115u * 4 + 5);
  EXPECT_EQ(s.x0, 2u);
  EXPECT_EQ(s.carry, 0u);
  // Multiplying by 2^32 - 1 gives a high word one below the multiplier, so the carry is
  // 2111111110.
  RandMwcState big{0xFFFFFFFFu, 0, 0, 0, 0};
  rand_mwc_next(&big);
  EXPECT_EQ(big.carry, static_cast<uint32_t>((2111111111ull * 0xFFFFFFFFull) >> 32));
}

TEST(RandWordStream, DrawsAndAdvances) {
  const uint32_t zero_words[4] = {0, 0, 0, 0};
  RandWordStream s{zero_words};
  const Vec4 p = rand_stream_on_sphere(&s);
  EXPECT_EQ(s.next, zero_words + 3);
  EXPECT_EQ(p.z, 1.0f);
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.y, 0.0f, 1e-6f);
  const Vec4 a = rand_stream_angle(&s);
  EXPECT_EQ(s.next, zero_words + 4);
  // Angles run downwards: word 0 gives pi and the largest word gives about -pi.
  EXPECT_TRUE(vec_near(a, mtest::splat(3.1415927f), 0.0f));
  const uint32_t top[1] = {0xFFFFFFFFu};
  s.next = top;
  EXPECT_NEAR(rand_stream_angle(&s).x, -3.1415927f, 1e-6f);

  std::vector<uint32_t> words(40000);
  rand_fill_seeded(words.data(), 77, static_cast<int>(words.size()));
  s.next = words.data();
  double mean_z = 0;
  for (int i = 0; i < 2000; ++i) {
    const Vec4 d = rand_stream_dir2(&s);
    ASSERT_NEAR(d.x * d.x + d.y * d.y, 1.0f, 2e-6f);
    ASSERT_EQ(d.x, d.z);
    const Vec4 q = rand_stream_on_sphere(&s);
    ASSERT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 3e-6f);
    mean_z += q.z;
  }
  // Each round takes five words, two for the direction and three for the sphere point, so 2000
  // rounds take 10000.
  EXPECT_EQ(s.next, words.data() + 10000);
  EXPECT_NEAR(mean_z / 2000, 0.0, 0.05);

  // The orientation's third axis is the sphere point drawn from the same words.
  for (int i = 0; i < 100; ++i) {
    // The probe reads from the same place with its own cursor. The rotation must then use those
    // three words and one more.
    RandWordStream probe{s.next};
    const Vec4 axis = rand_stream_on_sphere(&probe);
    Mat34 m;
    rand_stream_rotation(&s, &m);
    ASSERT_EQ(s.next, probe.next + 1);
    EXPECT_TRUE(vec_near(Vec4{m.r[0].z, m.r[1].z, m.r[2].z, 0}, axis, 1e-6f, 3));
    Mat34 back, prod;
    mat34_inverse_rigid(&back, m);
    mat34_mul(back, m, &prod);
    EXPECT_TRUE(mtest::mat_near(prod, mtest::identity34(), 3e-6f));
  }
}

TEST(RandWordStream, LerpWordsReadsFourAndAdvancesThree) {
  // Two draws over seven words: the second reads the spare last word.
  const uint32_t words[7] = {0, 0x80000000u, 0xFFFFFFFFu, 0x40000000u, 0, 0x80000000u, 0xC0000000u};
  RandWordStream stream{words};
  const Vec4 a{0, 10, -4, 1}, b{8, 20, 4, 3};
  // Word 3 is read as this draw's w (1 + 0.25 * 2 = 1.5) and again as the next draw's x (0 + 0.25
  // * 8 = 2), so a buffer needs one word beyond three a draw.
  const Vec4 first = rand_lerp_words(&stream, a, b);
  EXPECT_EQ(stream.next, words + 3);
  EXPECT_TRUE(vec_near(first, Vec4{0, 15, 4, 1.5f}, 1e-5f));
  const Vec4 second = rand_lerp_words(&stream, a, b);
  EXPECT_EQ(stream.next, words + 6);
  EXPECT_TRUE(vec_near(second, Vec4{2, 10, 0, 2.5f}, 1e-5f));
}

}  // namespace
