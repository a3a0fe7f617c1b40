/*
 * Builds small curve set records in memory, evaluates them through the curve set functions and
 * compares the results with values worked out by hand or by double-precision references. A
 * description made of groups, channels and keys is turned into bytes, which are handed to an
 * evaluator that owns both the record and its per-set state. The state must be reset before the
 * first evaluation and then carries cached search and segment data from call to call, so several
 * tests check that this never changes a result. The closing tests cover the refusal of malformed
 * records and the lookup in packed channel records.
 */
#include "core/anim/curve_sets.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// One key: its time and, per component, the value then the kind's tangent
// fields (3: s; 4: s_in, s_out; 5: in_y, out_y, in_x, out_x).
struct Key {
  float time;
  // Fields of all components follow one another, so a kind 3 key with two components holds four
  // floats: value, s, value, s.
  std::vector<float> fields;
};
// A kind 0 channel uses only its statics and the others only components and keys. Counts are
// stored less one, so the list in use must not be empty.
struct Channel {
  int components = 1;
  std::vector<Key> keys;        // kinds 1-5
  std::vector<float> statics;   // kind 0
};
// Kind, pre and post each get three bits in the group header, so their values must stay within 0
// to 7.
struct Group {
  int kind, pre = 0, post = 0;
  std::vector<Channel> channels;
};

// The count includes the value itself but not the key's time, which is stored once for all
// components.
int fields_per_component(int kind) { return kind == 3 ? 2 : kind == 4 ? 3 : kind == 5 ? 5 : 1; }

// Writes a curve set record; outputs defaults to the sum of the channels'.
std::vector<uint8_t> build(const std::vector<Group>& groups, int outputs = -1) {
  // The fixed header takes 14 bytes. Only the group count at byte 10 and the output count at bytes
  // 12 and 13 are filled in, at the end.
  std::vector<uint8_t> b(14, 0);
  auto put16 = [&](uint16_t value) { b.insert(b.end(), {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}); };
  auto putf = [&](float factor) {
    uint8_t w[4];
    std::memcpy(w, &factor, 4);
    b.insert(b.end(), w, w + 4);
  };
  int total = 0;
  for (const Group& g : groups) {
    if (b.size() % 2) b.push_back(0);
    // Bits 0-6 hold the channel count less one, 7-9 post, 10-12 pre and 13-15 the kind. One linear
    // channel with post 2 gives 0x2000 | 0x100 = 0x2100.
    put16(static_cast<uint16_t>((g.channels.size() - 1) | g.post << 7 | g.pre << 10 | g.kind << 13));
    for (const Channel& c : g.channels) {
      // A static channel's word is its float count less one, and each float is an output. A keyed
      // channel packs components less one into the low four bits and keys less one above them: two
      // components and two keys give 0x11.
      if (g.kind == 0)
        put16(static_cast<uint16_t>(c.statics.size() - 1)), total += static_cast<int>(c.statics.size());
      else
        put16(static_cast<uint16_t>((c.components - 1) | (c.keys.size() - 1) << 4)), total += c.components;
    }
    while (b.size() % 4) b.push_back(0xCD);
    for (const Channel& c : g.channels) {
      for (float f : c.statics) putf(f);
      for (const Key& k : c.keys) {
        putf(k.time);
        // Catches a test description whose fields don't match its kind, which would shift every
        // float after it.
        EXPECT_EQ(k.fields.size(), size_t(c.components * fields_per_component(g.kind)));
        for (float f : k.fields) putf(f);
      }
    }
  }
  b[10] = static_cast<uint8_t>(groups.size());
  // An explicit count may disagree with the channels, which lets a test write a record that must
  // be refused.
  const int n = outputs < 0 ? total : outputs;
  b[12] = static_cast<uint8_t>(n), b[13] = static_cast<uint8_t>(n >> 8);
  return b;
}

// A set with its own state, reset.
struct Evaluator {
  // The set must be declared before the state, since members are initialised in this order and the
  // state's size is read from the set.
  std::vector<uint8_t> set;
  std::vector<uint8_t> state;
  // The state starts as 0xAB bytes, so anything the reset fails to set is garbage rather than a
  // convenient zero.
  explicit Evaluator(std::vector<uint8_t> items) : set(std::move(items)), state(curve_set_state_size(set.data()) + 1, 0xAB) {
    curve_set_reset_state(set.data(), state.data());
  }
  // Calls share the state, so an earlier time can affect which segment is cached. One extra slot
  // holds -777 to catch a write past the outputs, and an output left unwritten shows the same
  // number.
  std::vector<float> at(float time, int outputs = 1) {
    std::vector<float> out(outputs + 1, -777.0f);
    curve_set_evaluate(set.data(), out.data(), state.data(), time);
    EXPECT_EQ(out[outputs], -777.0f);  // nothing past the outputs
    out.pop_back();
    return out;
  }
};

Group simple(int kind, int pre, int post, std::vector<Key> keys) { return Group{kind, pre, post, {Channel{1, std::move(keys), {}}}}; }

TEST(CurveSets, StaticChannelsAndStateLayout) {
  const auto set = build({{0, 0, 0, {Channel{0, {}, {1, 2, 3}}, Channel{0, {}, {4}}}},
                          {1, 0, 0, {Channel{2, {{0, {0, 1}}, {1, {1, 2}}}, {}}}}});
  Evaluator e(set);
  // The keyed channel takes 20 bytes and each of its two components 36, 92 in all; the static
  // channels take none.
  EXPECT_EQ(curve_set_state_size(set.data()), 20u + 2 * 36u);
  EXPECT_TRUE(curve_set_check(set.data(), set.size()));
  for (float t : {-5.0f, 0.0f, 0.5f, 100.0f}) {
    const auto v = e.at(t, 6);
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 4), (std::vector<float>{1, 2, 3, 4})) << t;
  }
  EXPECT_EQ(e.at(0.5f, 6)[4], 0.5f);
  EXPECT_EQ(e.at(0.5f, 6)[5], 1.5f);
  // Static channels have no state, so the keyed channel's state is the first thing in the buffer.
  const auto* st = reinterpret_cast<const CurveChannelState*>(e.state.data());
  curve_set_reset_state(set.data(), e.state.data());
  EXPECT_EQ(st->cache[0], -1);
  EXPECT_EQ(st->cache[1], -1);
  EXPECT_EQ(st->segment, -1);
}

// Mode 0 holds the end value, 1 extrapolates, 2 cycles, 3 cycles and adds the last-minus-first
// offset for each turn, and 4 mirrors every other turn. The pre mode applies before the first key
// and the post mode after the last.
TEST(CurveSets, InfinityModes) {
  // Keys (0, 0), (1, 3), (2, 1): the last minus the first is 1.
  const std::vector<Key> keys = {{0, {0}}, {1, {3}}, {2, {1}}};
  // The keys span 2 units. Cycling takes time 5 to 1, value 3; with offset, two turns add 2 and
  // give 5. Time -0.5 cycles to 1.5, value 2, and one turn back takes 1 off. Oscillating takes 2.5
  // to 1.5, value 2, but 4.5 to 0.5, value 1.5. Extrapolating to 3 follows the last slope of -2
  // from 1 to -1.
  const struct {
    const char* name;
    int pre, post;
    float time, value;
  } cases[] = {
      {"in range", 0, 0, 0.5f, 1.5f},
      {"hold after", 0, 0, 7, 1},
      {"hold before", 0, 0, -7, 0},
      {"extrapolate after", 1, 1, 3, -1},
      {"extrapolate before", 1, 1, -1, -3},
      {"cycle after", 0, 2, 5, 3},
      {"cycle after mid-segment", 0, 2, 2.5f, 1.5f},
      {"cycle before", 2, 0, -0.5f, 2},
      {"cycle with offset once", 0, 3, 3, 4},
      {"cycle with offset twice", 0, 3, 5, 5},
      {"cycle with offset on a key", 0, 3, 4, 2},
      {"cycle with offset before", 3, 0, -0.5f, 1},
      {"oscillate mirrors first", 0, 4, 2.5f, 2},
      {"oscillate then cycles", 0, 4, 4.5f, 1.5f},
      {"oscillate before", 4, 0, -0.5f, 1.5f},
      {"unused mode holds", 6, 7, -3, 0},
  };
  for (const auto& c : cases) {
    // A new evaluator for each case keeps a segment cached by one from helping or hiding a failure
    // in the next.
    Evaluator e(build({simple(1, c.pre, c.post, keys)}));
    EXPECT_NEAR(e.at(c.time)[0], c.value, 1e-5f) << c.name;
  }
  Evaluator two(build({simple(1, 1, 1, {{0, {0}}, {1, {2}}})}));
  EXPECT_FLOAT_EQ(two.at(0.5f)[0], 1);
  EXPECT_FLOAT_EQ(two.at(2)[0], 4);
  Evaluator one(build({simple(1, 2, 1, {{1, {5}}})}));
  EXPECT_EQ(one.at(-3)[0], 5);  // a single key: nothing to cycle or extrapolate
  EXPECT_EQ(one.at(4)[0], 5);
  // NaN compares false with every key time, yet it must still yield the key's value.
  EXPECT_EQ(one.at(std::nanf(""))[0], 5);
  // Extrapolating a slope or weighted tangent: its slope, and flat for a
  // vertical tangent of either direction.
  const struct {
    int kind;
    std::vector<Key> keys;
    float time, value;
  } slopes[] = {
      {3, {{0, {0, 0}}, {1, {1, 0.6f}}}, 3, 1 + 2 * 0.75f},
      {3, {{0, {0, 0}}, {1, {1, -1}}}, 3, 1},
      {4, {{0, {0, 0, 0}}, {1, {1, 1, 0}}}, 3, 1},
      {5, {{0, {0, 0, 0, 0, 0}}, {1, {1, 2, 0, 4, 0}}}, 3, 2},
      {5, {{0, {0, 0, 0, 0, 0}}, {1, {1, 2, 0, 0, 0}}}, 3, 1},
  };
  // Time 3 is 2 units past the last key. For kind 3, s = 0.6 means a slope of 0.6 / 0.8 = 0.75, so
  // the value is 1 + 1.5. For kind 5 the incoming tangent gives 2 / 4 = 0.5, so the value is 2. An
  // s of 1 or -1, or a zero in_x, has no finite slope and leaves the value at 1.
  for (const auto& c : slopes) {
    Evaluator e(build({simple(c.kind, 0, 1, c.keys)}));
    EXPECT_NEAR(e.at(c.time)[0], c.value, 1e-5f) << "kind " << c.kind;
  }
}

// Cubic Hermite through (t0, v0) and (t1, v1) with end slopes m0 and m1.
double hermite(double t0, double v0, double m0, double t1, double v1, double m1, double amount) {
  // The slopes are per unit of time while s runs from 0 to 1, hence the factor h on both slope
  // terms.
  const double h = t1 - t0, s = (amount - t0) / h;
  return (2 * s * s * s - 3 * s * s + 1) * v0 + (s * s * s - 2 * s * s + s) * h * m0 + (-2 * s * s * s + 3 * s * s) * v1 +
         (s * s * s - s * s) * h * m1;
}

TEST(CurveSets, HermiteSegmentsFollowTheirTangents) {
  const double s0 = 0.6, s1 = -0.3, s2 = 0.8;
  // The stored number is the sine of the tangent's angle, and this turns it into the slope: 0.6
  // gives 0.75. It must lie strictly between -1 and 1.
  auto slope = [](double scale) { return scale / std::sqrt(1 - scale * scale); };
  const struct {
    const char* name;
    int kind;
    std::vector<Key> keys;
    // Smooth slopes run between a key's neighbours: (-2 - 1) / (3 - 0) = -1 at key 1 and (0 - 2) /
    // (4 - 1) = -2/3 at key 2. With two slopes, the segment takes s_out of its start key and s_in
    // of its end key; the 0.1 and 0.2 on the other sides must not matter.
    double m0, m1;  // slopes of segment 1 (keys 1 and 2)
  } cases[] = {
      {"linear", 1, {{0, {1}}, {1, {2}}, {3, {-2}}, {4, {0}}}, -2, -2},
      {"smooth", 2, {{0, {1}}, {1, {2}}, {3, {-2}}, {4, {0}}}, -3.0 / 3, -2.0 / 3},
      {"one slope", 3, {{0, {1, 0}}, {1, {2, float(s0)}}, {3, {-2, float(s1)}}, {4, {0, 0}}}, slope(s0), slope(s1)},
      {"two slopes", 4, {{0, {1, 0, 0}}, {1, {2, 0.1f, float(s2)}}, {3, {-2, float(s1), 0.2f}}, {4, {0, 0, 0}}},
       slope(s2), slope(s1)},
  };
  for (const auto& c : cases) {
    Evaluator e(build({simple(c.kind, 0, 0, c.keys)}));
    // Steps of 1/8 are exact in binary, so both key times are hit and the conversion to float
    // loses nothing.
    for (double t = 1; t <= 3; t += 0.125) {
      const double want = hermite(1, 2, c.m0, 3, -2, c.m1, t);
      EXPECT_NEAR(e.at(float(t))[0], want, 2e-5) << c.name << " t " << t;
    }
  }
}

// The Bezier segment from (0, 0) to (1, 1) with handles (x1, y1) and (x2, y2)
// in double precision: x solved for s by bisection (time must be monotonic).
double bezier_ref(double x1, double y1, double x2, double y2, double x_value) {
  // The end points are 0 and 1, so the first Bernstein term drops out and the last is just the
  // cube.
  auto bx = [&](double scale) { return 3 * (1 - scale) * (1 - scale) * scale * x1 + 3 * (1 - scale) * scale * scale * x2 + scale * scale * scale; };
  double lo = 0, hi = 1;
  for (int i = 0; i < 80; ++i) (bx((lo + hi) / 2) < x_value ? lo : hi) = (lo + hi) / 2;
  const double s = (lo + hi) / 2;
  return 3 * (1 - s) * (1 - s) * s * y1 + 3 * (1 - s) * s * s * y2 + s * s * s;
}

// A weighted channel of two keys (0, 0) and (1, 1): the start key's
// outgoing tangent reaches handle (x1, y1), the end key's incoming one
// comes from (x2, y2).
Group weighted(double x1, double y1, double x2, double y2) {
  // Tangents are stored as three times the handle's offset from its key. With x1 = 0.42 and x2 =
  // 0.58, both x tangents are 1.26.
  const float ox = float(3 * x1), oy = float(3 * y1), ix = float(3 * (1 - x2)), iy = float(3 * (1 - y2));
  return simple(5, 0, 0, {{0, {0, 0, oy, 0, ox}}, {1, {1, iy, 0, ix, 0}}});
}

TEST(CurveSets, WeightedSegmentsInvertTheirTime) {
  const struct {
    const char* name;
    double x1, y1, x2, y2;
    bool linear_time;
  } cases[] = {
      {"handles at thirds skip the solve", 1.0 / 3, 0.8, 2.0 / 3, -0.2, true},
      {"ease in and out", 0.42, 0, 0.58, 1, false},
      {"overshoot", 0.1, 1.6, 0.3, 1.2, false},
      {"late handles", 0.9, 0.1, 0.95, 0.5, false},
  };
  for (const auto& c : cases) {
    Evaluator e(build({weighted(c.x1, c.y1, c.x2, c.y2)}));
    // The samples sit midway between sixteenths, from 1/32 to 31/32, so none falls on a key.
    for (double x = 0.03125; x < 1; x += 0.0625)
      EXPECT_NEAR(e.at(float(x))[0], bezier_ref(c.x1, c.y1, c.x2, c.y2, x), 2e-4) << c.name << " x " << x;
    // The component's state directly follows its channel's. It is read after evaluation, which is
    // what fills in the segment's data.
    const auto* comp = reinterpret_cast<const CurveComponentState*>(e.state.data() + sizeof(CurveChannelState));
    EXPECT_EQ(comp->time_is_linear, c.linear_time) << c.name;
  }
}

TEST(CurveSets, WeightedHandlesOutsideTheSegmentKeepTimeMonotonic) {
  // Handles reaching past the segment's ends would make time run backwards
  // (and the time solve find several roots, falling back to the start
  // value); they are pulled in, so the time polynomial never falls and the
  // value climbs from 0 to 1 without dropping back to the start.
  const struct {
    double x1, y1, x2, y2;
  } cases[] = {{1.5, 0.5, 0.6, 0.8}, {0.9, 0.2, -0.5, 0.7}, {0.2, 0.1, -1.5, 0.9}, {2.5, 1, -2, 0}, {1.2, 0.5, 1.0, 0.5}};
  for (const auto& c : cases) {
    Evaluator e(build({weighted(c.x1, c.y1, c.x2, c.y2)}));
    // This evaluation fills the coefficients read below.
    e.at(0.5f);
    const auto* comp = reinterpret_cast<const CurveComponentState*>(e.state.data() + sizeof(CurveChannelState));
    // This is the derivative of the time cubic, which must not be negative anywhere in the
    // segment; the small allowance is for rounding.
    for (double s = 0; s <= 1; s += 1.0 / 64)
      EXPECT_GE((3 * comp->coef[0] * s + 2 * comp->coef[1]) * s + comp->coef[2], -1e-5) << c.x1 << " " << c.x2 << " s " << s;
    float prev = e.at(0)[0];
    for (int i = 1; i <= 256; ++i) {
      const float v = e.at(i / 256.0f)[0];
      ASSERT_TRUE(std::isfinite(v)) << c.x1 << " " << c.x2 << " at " << i;
      // Allows a steep climb but not a fall back to the start value from high up. The check for
      // exactly 0 below catches the same fall from a value too small to break this bound.
      EXPECT_LT(std::fabs(v - prev), 0.3f) << c.x1 << " " << c.x2 << " at " << i;
      if (i > 16) {
        EXPECT_NE(v, 0.0f) << c.x1 << " " << c.x2 << " at " << i;
      }
      prev = v;
    }
    EXPECT_NEAR(prev, 1, 1e-5f);
  }
}

TEST(CurveSets, SteppedTangentsHoldAValue) {
  // A zero outgoing tangent holds the start key's value, 2, across the segment. FLT_MAX in both
  // outgoing fields takes the end key's value, 5, already at 0.3.
  Evaluator start(build({simple(5, 0, 0, {{0, {2, 0, 0, 0, 0}}, {1, {5, 1, 0, 1, 0}}})}));
  EXPECT_EQ(start.at(0.7f)[0], 2);
  Evaluator end(build({simple(5, 0, 0, {{0, {2, 0, FLT_MAX, 0, FLT_MAX}}, {1, {5, 1, 0, 1, 0}}})}));
  EXPECT_EQ(end.at(0.3f)[0], 5);
  EXPECT_EQ(end.at(1)[0], 5);
}

TEST(CurveSets, CachedSearchGivesTheSameValuesAsAFreshOne) {
  // A fixed seed makes every run use the same curves and times.
  std::mt19937 rng(12);
  // Keeping s within 0.9 avoids vertical tangents in kinds 3 and 4, and t also reaches times
  // before the first key at 0.
  std::uniform_real_distribution<float> v(-3, 3), s(-0.9f, 0.9f), t(-4, 14);
  for (int kind = 1; kind <= 5; ++kind) {
    Channel ch{2, {}, {}};
    float time = 0;
    for (int k = 0; k < 9; ++k) {
      Key key{time, {}};
      for (int c = 0; c < 2; ++c) {
        // Kind 5 tangents are made non-negative, so no handle points backwards in time.
        key.fields.push_back(v(rng));
        for (int f = 1; f < fields_per_component(kind); ++f) key.fields.push_back(kind == 5 ? std::fabs(s(rng)) : s(rng));
      }
      ch.keys.push_back(key);
      // The gap is at least 0.25, which keeps key times strictly ascending.
      time += 0.25f + std::fabs(v(rng));
    }
    const auto set = build({Group{kind, 3, 4, {ch}}});
    Evaluator cached(set);
    for (int i = 0; i < 300; ++i) {
      // Runs of nearby times, with jumps and key times now and then.
      float x = i % 7 == 0 ? t(rng) : ch.keys[rng() % 9].time;
      if (i % 3 == 1) x += 0.01f;
      Evaluator fresh(set);
      const auto a = cached.at(x, 2), b = fresh.at(x, 2);
      // Equality is exact: the cache may save work but must not alter the result even by rounding.
      ASSERT_EQ(a, b) << "kind " << kind << " time " << x;
    }
  }
}

TEST(CurveSets, ResetThenAKeyTimeGivesThatKeysValues) {
  Evaluator e(build({simple(2, 0, 0, {{0, {1}}, {1, {4}}, {2.5f, {-1}}, {3, {7}}})}));
  e.at(2.9f);
  // The evaluation at 2.9 cached the last segment; the reset drops it, so the next lookup starts
  // from nothing and lands exactly on a key.
  curve_set_reset_state(e.set.data(), e.state.data());
  EXPECT_EQ(e.at(2.5f)[0], -1);
  EXPECT_EQ(e.at(1)[0], 4);
  EXPECT_EQ(e.at(2.499999f)[0], -1);  // within 2^-16 of the next key from the cached one
}

TEST(CurveSets, RecordsThatDoNotFitAreRefused) {
  const std::vector<Group> groups = {{0, 0, 0, {Channel{0, {}, {1, 2}}}}, simple(1, 0, 0, {{0, {0}}, {1, {1}}})};
  const auto good = build(groups);
  EXPECT_TRUE(curve_set_check(good.data(), good.size()));
  EXPECT_FALSE(curve_set_check(good.data(), good.size() - 1));
  // Twelve bytes end before the output count, so even the header is incomplete.
  EXPECT_FALSE(curve_set_check(good.data(), 12));
  // The channels give three outputs but the record declares two.
  auto too_few_outputs = build(groups, 2);
  EXPECT_FALSE(curve_set_check(too_few_outputs.data(), too_few_outputs.size()));
  // Evaluation stops at the output count.
  Evaluator e(too_few_outputs);
  // The guard slot after the two outputs shows that the linear channel's value is not written.
  EXPECT_EQ(e.at(0.5f, 2), (std::vector<float>{1, 2}));
  auto kind6 = good;
  // The second header lies at bytes 28 and 29: 14 for the header, 4 for the first group's words, 2
  // of padding and 8 of floats. The kind is in the top three bits of the high byte.
  kind6[29] = static_cast<uint8_t>((kind6[29] & 0x1F) | (6 << 5));  // the second group's header
  EXPECT_FALSE(curve_set_check(kind6.data(), kind6.size()));
}

TEST(CurveSets, PackedChannelRecords) {
  const struct {
    uint32_t mask;
    CurveChannelCounts n;
  } counts[] = {
      {0, {0, 0, 0}},
      {0x00FFFFFF, {12, 12, 0}},
      {0x0000000A, {2, 0, 0}},
      {0x00500005, {0, 4, 0}},
      {0xFF000000, {0, 0, 4}},
      {0x0F000001, {0, 1, 2}},
  };
  // In the low 24 bits, odd bits count towards a and even bits towards b: 0xA sets bits 1 and 3,
  // giving a = 2. The top byte feeds v, with 0xFF giving 4 and 0x0F giving 2.
  for (const auto& c : counts) {
    const CurveChannelCounts n = curve_count_channels(c.mask);
    EXPECT_EQ(n.a, c.n.a) << std::hex << c.mask;
    EXPECT_EQ(n.b, c.n.b) << std::hex << c.mask;
    EXPECT_EQ(n.v, c.n.v) << std::hex << c.mask;
  }
  // Records: (A 1 + bit 1 -> 8 + 4 bytes, B 1 -> 4) = 16 bytes; (V 1) = 20
  // bytes; (A 1 -> 8 + 2 + pad 2) = 12 bytes.
  std::vector<uint8_t> b;
  auto rec = [&](uint32_t mask, uint16_t word, uint16_t id, size_t size) {
    // The start is kept as an offset, since the resize may move the buffer.
    const size_t at = b.size();
    b.resize(at + size, 0);
    std::memcpy(&b[at], &mask, 4);
    std::memcpy(&b[at + 4], &word, 2);
    std::memcpy(&b[at + 6], &id, 2);
  };
  // The records start at 0, 16 and 36 and end at 48. Finding a later one depends on working out
  // the sizes of those before it from their contents.
  rec(0x3, 1, 10, 16);
  rec(0x1000000, 0, 20, 20);
  rec(0x2, 0, 30, 12);
  EXPECT_EQ(curve_find_channel(10, b.data(), 3, b.size()), b.data());
  EXPECT_EQ(curve_find_channel(20, b.data(), 3, b.size()), b.data() + 16);
  EXPECT_EQ(curve_find_channel(30, b.data(), 3, b.size()), b.data() + 36);
  EXPECT_EQ(curve_find_channel(30, b.data(), 2, b.size()), nullptr);        // beyond the limit
  EXPECT_EQ(curve_find_channel(30, b.data(), 3, b.size() - 1), nullptr);    // last record cut short
  // The limit of 1000 exceeds the three records present, so the byte size has to end the search.
  EXPECT_EQ(curve_find_channel(99, b.data(), 1000, b.size()), nullptr);
}

}  // namespace
