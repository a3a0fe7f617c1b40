// Beams: integer ranges and the fade with their unsafe inputs, a beam's
// ribbon pinned at its start and the same for the same time, the lane
// writer's bytes against the one-point writer's, and a chart object that
// shows its beams and sprites only within its span.
#include "fx/shapes/beams.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/particles/emitter_instance.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/records.h"

namespace {

// The one-point-at-a-time writer the lane version replaced, kept to check
// that the output stays the same to the byte.
constexpr float kRefTwoM31 = 4.6566129e-10f;
constexpr uint32_t kRefMaxPoints = 4096;
// Oscillators past this limit are ignored, whereas a point count past kRefMaxPoints gives no beam.
constexpr uint32_t kRefMaxOscillators = 64;

// pm is a 31-bit value held in a float, and the factor is about 2^-31, so the result runs from
// ref[0] to ref[1]: {1, 2} with pm = 2^30 gives 1.5.
float ref_range(const float ref[2], float pm) { return ref[0] + (ref[1] - ref[0]) * kRefTwoM31 * pm; }

Vec4 ref_unit(const Vec4& vec) {
  const float l2 = vec.x * vec.x + vec.y * vec.y + vec.z * vec.z;
  // Written as a negated comparison so that a NaN length also gives the zero vector. An infinite
  // component still passes and turns into NaN, as infinity times a zero k.
  if (!(l2 > 1e-30f)) return Vec4{0, 0, 0, 0};
  const float k = 1.0f / std::sqrt(l2);
  return Vec4{vec.x * k, vec.y * k, vec.z * k, 0};
}

Vec4 ref_sub(const Vec4& first, const Vec4& second) { return Vec4{first.x - second.x, first.y - second.y, first.z - second.z, 0}; }

// Draws the beam's random parameters from x_value, sums the oscillators at each point by turning a
// vector per oscillator, then walks the points and appends one vertex pair for each. The result is
// compared bit by bit with fx_write_beam, so the order of the draws and of the float operations is
// part of what it defines. It returns 2n vertices, or 0 with out and bounds untouched.
uint32_t reference_write_beam(RibbonVertex* out, uint32_t room, Vec4 bounds[2], const BeamStyle& st, const Mat34& matrix, float beam,
                       float coefficient, float distance, uint32_t x_value, int32_t hue) {
  const uint32_t n = st.points;
  // Two points are the least that leave n - 1 above zero for the division below. The cap on n
  // comes before 2 * n, so the product cannot overflow.
  if (n < 2 || n > kRefMaxPoints || 2 * n > room || !std::isfinite(beam)) return 0;
  const uint32_t oscs = st.oscillator_count < kRefMaxOscillators ? st.oscillator_count : kRefMaxOscillators;
  // A null oscillator list is fine when the count is 0: the beam is then straight.
  if (oscs && !st.oscillators) return 0;
  // The stepped word, which wraps as unsigned, gives both the alpha and the start of the pm
  // sequence.
  x_value = x_value * 1664525u + 1013904223u;
  const int32_t alpha = fx_int_range_value(st.alpha[0], st.alpha[1], x_value);
  float pm = float(x_value & 0x7FFFFFFFu);
  // Keeps the chain of rand_pm_next draws from starting at 0.
  if (pm == 0.0f) pm = 1.0f;
  const float k = 1.0f / float(n - 1);
  // Struct of arrays, so that the turns of all oscillators go in vectors.
  alignas(16) float php[kRefMaxOscillators], phq[kRefMaxOscillators], phc[kRefMaxOscillators],
      phs[kRefMaxOscillators];
  // Each oscillator takes four draws in the order phase, frequency, speed, amplitude. Swapping two
  // of them, or changing the oscillator count, shifts what later draws receive.
  for (uint32_t i = 0; i < oscs; ++i) {
    const BeamOscillator& o = st.oscillators[i];
    pm = rand_pm_next(pm);
    // The factor is 2 pi / 2^31, so the phase starts between -pi and pi.
    const float phase0 = pm * 2.9258362e-9f - kMathPi;
    pm = rand_pm_next(pm);
    const float f = ref_range(o.frequency, pm);
    pm = rand_pm_next(pm);
    const float s = ref_range(o.speed, pm);
    pm = rand_pm_next(pm);
    const float A = ref_range(o.amplitude, pm);
    const float phase = math_wrap_angle(s * f * beam * kMathTwoPi + phase0);
    // The pair is the amplitude times cosine and sine, so turning it needs no further trigonometry
    // per point.
    php[i] = A * std::cos(phase), phq[i] = A * std::sin(phase);
    // One step turns the phase by -2 pi f / (n - 1), so the whole beam carries f waves: f = 2 with
    // 16 points turns 48 degrees a step.
    phc[i] = std::cos(-kMathTwoPi * k * f), phs[i] = std::sin(-kMathTwoPi * k * f);
  }
  // Lanes past the last oscillator stay at zero and add nothing.
  const uint32_t lanes = (oscs + 3u) & ~3u;
  // Five oscillators fill 8 lanes. The spare ones get a zero vector and the turn that changes
  // nothing (cosine 1, sine 0), so the vector loads below never read uninitialised floats.
  for (uint32_t i = oscs; i < lanes; ++i) php[i] = phq[i] = phs[i] = 0.0f, phc[i] = 1.0f;
  // Five more draws follow in a fixed order: scroll, length, saturation, width and the texture's
  // starting offset.
  pm = rand_pm_next(pm);
  const float scroll = ref_range(st.texture_scroll, pm);
  pm = rand_pm_next(pm);
  const float length = ref_range(st.texture_length, pm);
  pm = rand_pm_next(pm);
  const float saturation = ref_range(st.saturation, pm);
  pm = rand_pm_next(pm);
  const float width = ref_range(st.width, pm);
  pm = rand_pm_next(pm);
  float v = beam * scroll + pm * kRefTwoM31;
  // Negative, so v falls by length in total from the first point to the last.
  const float v_step = -(length * k);
  const float f = fx_beam_fade(beam, coefficient, distance);
  // The square root makes the displacement return sooner than the brightness: at a fade of 0.25
  // the waves already have half their height.
  const float disp_scale = std::sqrt(f);
  // The fade scales alpha and saturation alike: 0.25 with an alpha of 200 gives 50. The clamp
  // keeps the rounded value within a byte before the cast.
  const uint32_t colour = play_hue_table_colour(hue, uint8_t(std::min(255L, std::max(0L, std::lround(f * float(alpha))))),
                                                f * saturation);
  // The centre line first, then the ribbon across the frame's third axis.
  ArenaScope scope;
  // The points live until scope closes on return, so nothing may keep a pointer to them.
  auto* pts = static_cast<Vec4*>(arena_alloc(sizeof(Vec4) * n, 16));
  if (!pts) return 0;
  float px = -1.0f;
  // The first point is placed without any displacement, which pins the beam's start whatever the
  // oscillators do.
  pts[0] = fx_transform_xyz(matrix, -1.0f, 0.0f, 0.0f);
  // ramp_length is a share of the beam, moved here to the range -1 to 1. With 0.5 the ramp ends at
  // px = 0, and at px = -0.5 the displacement is at half strength.
  const float ramp_end = 2.0f * st.ramp_length - 1.0f;
  for (uint32_t j = 1; j < n; ++j) {
    // Accumulated rather than computed from j, since a product could round differently and change
    // the bytes.
    px += 2.0f * k;
    for (uint32_t i = 0; i < lanes; i += 4) {
      // Both old values are loaded before either store, because each new value needs both of them.
      const __m128 p0 = _mm_load_ps(php + i), q0 = _mm_load_ps(phq + i);
      const __m128 c = _mm_load_ps(phc + i), sn = _mm_load_ps(phs + i);
      _mm_store_ps(php + i, _mm_sub_ps(_mm_mul_ps(p0, c), _mm_mul_ps(q0, sn)));
      _mm_store_ps(phq + i, _mm_add_ps(_mm_mul_ps(p0, sn), _mm_mul_ps(q0, c)));
    }
    // Summed in oscillator order, as one at a time would.
    float disp = 0.0f;
    for (uint32_t i = 0; i < oscs; ++i) disp += phq[i];
    const float ramp = st.ramp_length > 0.0f && px < ramp_end ? (px + 1.0f) / (2.0f * st.ramp_length) : 1.0f;
    pts[j] = fx_transform_xyz(matrix, px, disp * disp_scale * ramp, 0.0f);
  }
  const Vec4 normal{matrix.r[0].z, matrix.r[1].z, matrix.r[2].z, 0};
  // Each segment's direction once, as the walk reaches it; a point between
  // two takes their sum.
  RibbonVertex* w = out;
  Vec4 incoming{0, 0, 0, 0}, outgoing = ref_unit(ref_sub(pts[1], pts[0]));
  for (uint32_t j = 0; j < n; ++j) {
    Vec4 dir;
    // The first point has only the segment after it. At the last point outgoing still holds the
    // final segment, set while handling the point before.
    if (j == 0) dir = outgoing;
    else if (j == n - 1) dir = outgoing;
    else {
      // Moving outgoing down before replacing it saves normalising a segment twice. Two opposite
      // segments cancel to a zero direction.
      incoming = outgoing;
      outgoing = ref_unit(ref_sub(pts[j + 1], pts[j]));
      dir = Vec4{incoming.x + outgoing.x, incoming.y + outgoing.y, incoming.z + outgoing.z, 0};
    }
    fx_append_ribbon_pair(&bounds[1], colour, &bounds[0], Vec4{width, width, width, width}, normal, pts[j], dir, &w, v);
    v += v_step;
  }
  return 2 * n;
}

TEST(Beams, IntegerRangesAndFades) {
  // The value is lo + word % (hi - lo + 1): 10 + 25 % 11 = 13. The full word modulo 360 is 255.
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
  for (const Range& r : ranges) EXPECT_EQ(fx_int_range_value(r.lo, r.hi, r.word), r.value) << r.name;
  // The fade is the distance to the nearer end of the span over the fade length, held between 0
  // and 1: time 9 of 10 with length 4 gives (10 - 9) / 4 = 0.25.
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
  for (const Fade& f : fades) EXPECT_FLOAT_EQ(fx_beam_fade(f.b, f.c, f.d), f.fade) << f.name;
}

struct BeamRibbon : ::testing::Test {
  BeamOscillator osc[2] = {{{1, 2}, {0.2f, 0.3f}, {1, 2}}, {{3, 4}, {0.1f, 0.1f}, {-1, 1}}};
  BeamStyle style{osc, 2, 0x4547916, 0x24115, {0.1f, 0.2f}, {1, 2}, {0.5f, 1}, {0.5f, 1}, 0.5f, {100, 200}, 16};
  Mat34 M;
  // The first axis is stretched five times and the frame moved 30 along z, so the beam's ends at
  // -1 and 1 land at x = -5 and 5.
  void SetUp() override {
    mat34_identity(&M);
    for (Vec4& r : M.r) r.x *= 5.0f;
    M.r[2].w = 30.0f;
  }
  uint32_t write(std::vector<RibbonVertex>* out, float beta, uint32_t room = 64) {
    // Clearing the vertices on each call keeps bytes of an earlier beam from making a later
    // comparison succeed.
    out->assign(64, RibbonVertex{});
    Vec4 bounds[2] = {Vec4{1e30f, 1e30f, 1e30f, 0}, Vec4{-1e30f, -1e30f, -1e30f, 0}};
    return fx_write_beam(out->data(), room, bounds, style, M, beta, 10.0f, 2.0f, 99, 120);
  }
};

TEST_F(BeamRibbon, PinnedAtItsStartAndTheSameForTheSameTime) {
  std::vector<RibbonVertex> a, b;
  ASSERT_EQ(write(&a, 5.0f), 32u);
  EXPECT_FLOAT_EQ((a[0].x + a[1].x) * 0.5f, -5.0f) << "x = -1 in the frame";
  EXPECT_NEAR((a[0].y + a[1].y) * 0.5f, 0.0f, 1e-6f) << "no displacement at the pinned end";
  EXPECT_FLOAT_EQ((a[30].x + a[31].x) * 0.5f, 5.0f);
  // Time 5 of 10 with a fade length of 2 is at full fade, so the alpha comes from 100 to 200.
  EXPECT_NE(a[0].colour >> 24, 0u);
  // A beam at another time goes first, so anything remembered between calls would show in the
  // comparison.
  write(&b, 8.0f);
  write(&b, 5.0f);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 32 * sizeof(RibbonVertex)), 0);
  style.points = 1;
  EXPECT_EQ(write(&a, 5.0f), 0u) << "one point divides by nothing: no beam";
  style.points = 16;
  // 16 points need 32 vertices, one more than the room given.
  EXPECT_EQ(write(&a, 5.0f, 31), 0u) << "no room";
  EXPECT_EQ(write(&a, NAN), 0u);
}

// Sends draw records into an arena block by replacing the global frame regions, and reads them
// back from the layer lists. TearDown restores the global before the scope member is destroyed, so
// it never refers to released memory.
struct ChartBeams : ::testing::Test {
  void SetUp() override {
    saved = g_gfx_frame_regions;
    region = static_cast<uint8_t*>(arena_alloc(8192, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 8192};
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    std::memset(&style, 0, sizeof style);
    style.beam_scale = 1.0f;
    // Must stay the layer that sprites() walks.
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
  // The lists are not cleared between these calls, so the count adds up: 0 past the span, 3 within
  // it, and still 3 after the null style and the NaN time.
  fx_draw_object_beams(5, &style, layers, frame, 12.0f, 10.0f, 2.0f);
  EXPECT_EQ(sprites(), 0u) << "past its span: only its timed emitters";
  fx_draw_object_beams(5, &style, layers, frame, 4.0f, 10.0f, 2.0f);
  EXPECT_EQ(sprites(), 3u);
  fx_draw_object_beams(5, nullptr, layers, frame, 4.0f, 10.0f, 2.0f);
  fx_draw_object_beams(5, &style, layers, frame, NAN, 10.0f, 2.0f);
  EXPECT_EQ(sprites(), 3u);
}

// The first 4-byte word that differs, or -1. Two NaNs count as the same:
// which operand's NaN an addition passes on (and so its sign) is the
// compiler's choice of operand order, in either writer.
long first_difference(const void* first, const void* second, size_t bytes) {
  for (size_t i = 0; i < bytes / 4; ++i) {
    uint32_t wa, wb;
    std::memcpy(&wa, static_cast<const char*>(first) + 4 * i, 4);
    std::memcpy(&wb, static_cast<const char*>(second) + 4 * i, 4);
    // Without the sign bit, anything above the pattern of infinity is a NaN. Other values are
    // compared as bits, so 0.0 and -0.0 count as different.
    const bool nans = (wa & 0x7FFFFFFFu) > 0x7F800000u && (wb & 0x7FFFFFFFu) > 0x7F800000u;
    if (wa != wb && !nans) return long(i);
  }
  return -1;
}

// Random styles, frames, times and starting bounds, with the degenerate
// cases (all points in one place, a frame whose third axis lies along the
// beam, NaN and infinite frames, two points, zero widths and amplitudes):
// the same vertices, bounds and count as the one-point writer.
TEST(BeamWriter, SameBytesAsOnePointAtATime) {
  // A fixed start gives the same sequence of words on each run.
  uint32_t seed = 12345u;
  // The shift drops the low bits, which repeat after short periods in a generator that works
  // modulo a power of two.
  const auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  const auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * float(next() & 0xFFFF) / 65535.0f; };
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, NAN, INFINITY, -INFINITY, 1e-20f, 1e30f};
  const auto value = [&](float lo, float hi) {
    return next() % 8 == 0 ? specials[next() % (sizeof specials / sizeof *specials)] : uniform(lo, hi);
  };
  // More than the 64 used, so that the cap on oscillators is exercised too.
  std::vector<BeamOscillator> osc(70);
  std::vector<RibbonVertex> a, b;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const bool odd = next() % 4 == 0;  // specials in the style as well
    for (BeamOscillator& o : osc) {
      const float lo = odd ? value(0, 8) : uniform(0, 8);
      o = BeamOscillator{{lo, lo + uniform(0, 2)}, {uniform(-1, 1), uniform(-1, 1)},
                         {odd ? value(-2, 2) : uniform(-2, 2), uniform(-2, 2)}};
    }
    // 3, 4 and 5 lie around one full vector of four lanes, and 70 goes past the cap.
    const uint32_t counts[] = {0, 1, 3, 4, 5, 8, 13, 70};
    BeamStyle st{osc.data(), counts[next() % 8], 0, 0, {uniform(0, 1), uniform(0, 1)}, {uniform(0, 3), uniform(0, 3)},
                 {uniform(-1, 1), uniform(-1, 1)}, {uniform(0, 1), uniform(0, 1)}, 0.0f,
                 {int32_t(next() % 256), int32_t(next() % 256)}, 2 + next() % 40};
    const float ramps[] = {0.0f, -0.5f, 0.3f, 1.0f, 1.7f};
    st.ramp_length = ramps[next() % 5];
    if (next() % 10 == 0) st.points = 2;
    // Reaches from 1, which gives no beam, to the limit of 4096 points.
    if (next() % 50 == 0) st.points = 1 + next() % 4096;
    if (odd) st.width[0] = value(0, 1), st.ramp_length = value(-1, 2);
    Mat34 M;
    mat34_identity(&M);
    switch (next() % 6) {
      case 0: break;
      case 1:  // all points in one place
        // With the x and y columns at zero, neither px nor the displacement moves a point, so each
        // segment has zero length.
        for (Vec4& r : M.r) r.x = r.y = 0.0f, r.w = next() % 2 ? -0.0f : 0.0f;
        break;
      case 2:  // the third axis along the beam
        // The normal then runs along the undisplaced beam, where the cross product that gives the
        // ribbon its side vanishes.
        for (Vec4& r : M.r) r.z = r.x;
        break;
      case 3:  // NaN or infinite entries
        M.r[next() % 3].x = next() % 2 ? NAN : INFINITY;
        M.r[next() % 3].z = next() % 2 ? NAN : -INFINITY;
        break;
      default:
        for (Vec4& r : M.r) r = Vec4{value(-5, 5), value(-5, 5), value(-5, 5), value(-50, 50)};
    }
    const float t = next() % 10 == 0 ? value(-100, 100) : uniform(-100, 100);
    const float c = uniform(-10, 100), d = value(-1, 5);
    const uint32_t x = next() ^ next() << 16;
    const int32_t hue = int32_t(next() % 400) - 20;
    // One time in three the room fits exactly; otherwise up to 8 vertices are spare.
    const uint32_t room = st.points * 2 + (next() % 3 == 0 ? 0 : next() % 9);
    Vec4 start[2] = {Vec4{1e30f, 1e30f, 1e30f, 7}, Vec4{-1e30f, -1e30f, -1e30f, 9}};
    // Starting from zeros of either sign shows which operand a minimum or maximum keeps when the
    // two compare equal.
    if (next() % 3 == 0) start[0] = Vec4{value(-1, 1), -0.0f, 0.0f, 1}, start[1] = Vec4{value(-1, 1), 0.0f, -0.0f, 2};
    Vec4 bounds_a[2] = {start[0], start[1]}, bounds_b[2] = {start[0], start[1]};
    // Four vertices past the room and a known fill make a store beyond the written count show up,
    // as the whole buffers are compared.
    a.assign(room + 4, RibbonVertex{1, 2, 3, 4, 5, 6});
    b.assign(room + 4, RibbonVertex{1, 2, 3, 4, 5, 6});
    const uint32_t na = fx_write_beam(a.data(), room, bounds_a, st, M, t, c, d, x, hue);
    const uint32_t nb = reference_write_beam(b.data(), room, bounds_b, st, M, t, c, d, x, hue);
    ASSERT_EQ(na, nb);
    ASSERT_EQ(first_difference(a.data(), b.data(), a.size() * sizeof(RibbonVertex)), -1) << st.points << " points";
    ASSERT_EQ(first_difference(bounds_a, bounds_b, sizeof bounds_a), -1) << st.points << " points";
  }
}

}  // namespace
