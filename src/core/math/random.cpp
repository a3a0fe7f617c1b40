#include "core/math/random.h"

#include <immintrin.h>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "core/math/random_lanes.h"
#include "core/math/rotation.h"
#include "core/math/vec4_simd.h"

using namespace simd;

namespace {

constexpr float kTwoM31 = 4.656612873077392578125e-10f;  // 2^-31
constexpr float kTwoM32 = 2.3283064365386962890625e-10f;  // 2^-32

// A word as an unsigned value, the float nearest to it (one rounding).
float word_to_float(uint32_t word) {
  return static_cast<float>(word >> 16) * 65536.0f + static_cast<float>(word & 0xFFFFu);
}

// Consecutive rejected pairs after which the Gaussian fill takes its state as
// degenerate (all-zero words never give an accepted pair); a working state
// reaches this with a probability of about 10^-43.
constexpr int kGaussianMaxRejections = 64;

float polar_sample(Vec4* out, float x_value, const RandPolarRange& range) {
  const float c = rand_pm_next(x_value);
  const float phi = c * 2.9258362e-9f - kMathPi;
  float state = rand_pm_next(c);
  const float m = range.angle_lo + state * (range.angle_hi - range.angle_lo) * kTwoM31;
  const float sigma = rand_pm_sign(&state);
  const float g = rand_pm_next(state);
  const float r = range.radius_lo + g * (range.radius_hi - range.radius_lo) * kTwoM31;
  math_polar_pair(out, sigma * m, phi, r);
  return g;
}

// (p, q) = (sin theta, -cos theta) for angles theta in [0, pi/2) in lanes 0
// and 2, negated by quadrant: p where e < 0, q where |e| < 0.25 (e in lanes 0
// and 2 as well).
__m128 unit_circle(float theta0, float theta1, float e0, float e1) {
  __m128 pq = load(vec4_sin_small(Vec4{theta0, theta0 - kMathHalfPi, theta1, theta1 - kMathHalfPi}));
  __m128 e = _mm_setr_ps(e0, e0, e1, e1);
  const __m128 p_lanes = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, -1, 0));
  __m128 flip_p = _mm_and_ps(p_lanes, _mm_cmplt_ps(e, _mm_setzero_ps()));
  __m128 flip_q = _mm_andnot_ps(p_lanes, _mm_cmplt_ps(abs(e), splat(0.25f)));
  return _mm_xor_ps(pq, _mm_and_ps(_mm_or_ps(flip_p, flip_q), sign_mask()));
}

void mwc_from_index(uint32_t index, Vec4* out, int count) {
  RandMwcState s{0x102F4883u, 0x1A169245u, 0x29412304u, 0x1307CE43u, index};
  float d[4] = {0, 0, 0, 0};
  for (int i = 0; i < count; ++i) d[i] = word_to_float(rand_mwc_next(&s));
  *out = Vec4{d[0], d[1], d[2], d[3]};
}

}  // namespace

void rand_seed_taus88(uint32_t count, RandState* out) { taus88_seed(count, out); }

uint32_t rand_next(RandState* state) { return taus88_step(state); }

namespace {

// Long fills run four stretches of the sequence side by side, one SSE2 lane
// each: lane i starts kLaneWords steps after lane i - 1 and takes one
// ordinary step a word, so the words and the state left are those of the
// plain loop. A lane's start is the one before it moved kLaneWords steps at
// once: each generator component is linear over bits, so that move is a
// fixed bit matrix, applied as eight 4-bit table looks.
constexpr uint32_t kLaneWords = 64;
constexpr uint32_t kLanes = 4;
constexpr uint32_t kLaneBlockWords = kLaneWords * kLanes;

// A move of Steps steps: for each component, nibble of the state and its
// value, the moved bits.
template <uint32_t Steps>
struct Taus88Jump {
  uint32_t nibble[3][8][16];
};

constexpr uint32_t taus88_component_step(int component, uint32_t z_value) {
  switch (component) {
    case 0: return ((z_value & 0xFFFFFFFEu) << 12) ^ (((z_value << 13) ^ z_value) >> 19);
    case 1: return ((z_value & 0xFFFFFFF8u) << 4) ^ (((z_value << 2) ^ z_value) >> 25);
    default: return ((z_value & 0xFFFFFFF0u) << 17) ^ (((z_value << 3) ^ z_value) >> 11);
  }
}

template <uint32_t Steps>
constexpr Taus88Jump<Steps> make_taus88_jump() {
  Taus88Jump<Steps> j{};
  for (int c = 0; c < 3; ++c) {
    uint32_t column[32] = {};
    for (int b = 0; b < 32; ++b) {
      uint32_t z = 1u << b;
      for (uint32_t k = 0; k < Steps; ++k) z = taus88_component_step(c, z);
      column[b] = z;
    }
    for (int n = 0; n < 8; ++n)
      for (uint32_t v = 0; v < 16; ++v) {
        uint32_t x = 0;
        for (int b = 0; b < 4; ++b)
          if (v >> b & 1) x ^= column[4 * n + b];
        j.nibble[c][n][v] = x;
      }
  }
  return j;
}
constexpr Taus88Jump<kLaneWords> kTaus88Jump = make_taus88_jump<kLaneWords>();

// The eight-lane form (AVX2, where the processor has it): longer stretches,
// so that the lane starts cost less a word.
constexpr uint32_t kWideLaneWords = 128;
constexpr uint32_t kWideLanes = 8;
constexpr uint32_t kWideBlockWords = kWideLaneWords * kWideLanes;
constexpr Taus88Jump<kWideLaneWords> kTaus88WideJump = make_taus88_jump<kWideLaneWords>();
bool g_rand_wide_fills = __builtin_cpu_supports("avx2");

inline uint32_t taus88_jump_component(const uint32_t (&taus88)[8][16], uint32_t z_value) {
  return taus88[0][z_value & 15] ^ taus88[1][z_value >> 4 & 15] ^ taus88[2][z_value >> 8 & 15] ^ taus88[3][z_value >> 12 & 15] ^ taus88[4][z_value >> 16 & 15] ^
         taus88[5][z_value >> 20 & 15] ^ taus88[6][z_value >> 24 & 15] ^ taus88[7][z_value >> 28];
}

LANES_GENERIC_BEGIN

// `blocks` runs of L::kWidth x Steps words from *state, which is left
// advanced: L::kWidth stretches of Steps words side by side, each lane
// starting `jump` after the one before.
template <class L, uint32_t Steps>
[[gnu::always_inline]] inline void taus88_fill_lanes_of(uint32_t* out, RandState* state, uint32_t blocks,
                                                        const Taus88Jump<Steps>& jump) {
  constexpr uint32_t kWidth = L::kWidth;
  uint32_t a = state->s1, b = state->s2, c = state->s3;
  for (uint32_t blk = 0; blk < blocks; ++blk, out += kWidth * Steps) {
    alignas(64) uint32_t l1[kWidth], l2[kWidth], l3[kWidth];
    for (uint32_t i = 0; i < kWidth; ++i) {
      l1[i] = a, l2[i] = b, l3[i] = c;
      a = taus88_jump_component(jump.nibble[0], a);
      b = taus88_jump_component(jump.nibble[1], b);
      c = taus88_jump_component(jump.nibble[2], c);
    }
    // a, b, c are now the state after the whole block: the last lane's end.
    RandLanesOf<L> z{L::load_i(l1), L::load_i(l2), L::load_i(l3)};
    for (uint32_t t = 0; t < Steps; t += 4) {
      // Four steps, turned within each 128-bit quarter: quarter q of
      // words[k] then holds lane 4 q + k's four words, stored together.
      typename L::V words[4];
      for (int k = 0; k < 4; ++k) {
        typename L::I next;
        rand_lanes_next_of(&z, &next);
        words[k] = L::as_float(next);
      }
      L::transpose_quarters(words);
      for (uint32_t k = 0; k < 4; ++k) {
        float* at = reinterpret_cast<float*>(out + k * Steps + t);
        L::template store_quarter<0>(at, words[k]);
        if constexpr (kWidth >= 8) L::template store_quarter<1>(at + 4 * Steps, words[k]);
        if constexpr (kWidth >= 16) {
          L::template store_quarter<2>(at + 8 * Steps, words[k]);
          L::template store_quarter<3>(at + 12 * Steps, words[k]);
        }
      }
    }
  }
  state->s1 = a, state->s2 = b, state->s3 = c;
}

LANES_GENERIC_END

// The eight-lane form on the processors that have it.
LANES_TARGET8 void taus88_fill_lanes8(uint32_t* out, RandState* state, uint32_t blocks) {
  taus88_fill_lanes_of<FloatLanes8>(out, state, blocks, kTaus88WideJump);
}

void taus88_fill_lanes(uint32_t* out, RandState* state, uint32_t blocks) {
  taus88_fill_lanes_of<FloatLanes4>(out, state, blocks, kTaus88Jump);
}

}  // namespace

bool rand_use_wide_fills(bool wide) {
  const bool was = g_rand_wide_fills;
  g_rand_wide_fills = wide && __builtin_cpu_supports("avx2");
  return was;
}

void rand_fill(uint32_t* out, RandState* state, int count) {
  RandState s = *state;
  int i = 0;
  if (g_rand_wide_fills && count >= int(kWideBlockWords)) {
    const uint32_t blocks = uint32_t(count) / kWideBlockWords;
    taus88_fill_lanes8(out, &s, blocks);
    i = int(blocks * kWideBlockWords);
  }
  if (count - i >= int(kLaneBlockWords)) {
    const uint32_t blocks = uint32_t(count - i) / kLaneBlockWords;
    taus88_fill_lanes(out + i, &s, blocks);
    i += int(blocks * kLaneBlockWords);
  }
  for (; i < count; ++i) out[i] = rand_next(&s);
  *state = s;
}

void rand_fill_seeded(uint32_t* out, uint32_t value, int count) {
  RandState s;
  rand_seed_taus88(value, &s);
  rand_fill(out, &s, count);
}

void rand_fill_floats_seeded(uint32_t value, float* out, int count) {
  if (count <= 0) return;
  // The top is rounded up to 4 bytes for the words and stays rounded.
  uint32_t* words = static_cast<uint32_t*>(arena_alloc(static_cast<size_t>(count) * sizeof(uint32_t), 4));
  rand_fill_seeded(words, value, count);
  for (int i = 0; i < count; ++i) out[i] = word_to_float(words[i]) * kTwoM32;
  arena_restore(reinterpret_cast<ArenaMark>(words));
}

void rand_fill_gaussian(float* out, RandState* state, int count) {
  RandState s = *state;
  uint32_t batch[8];
  int left = 0;
  int pos = 0;
  int rejected = 0;
  do {
    if (left == 0) {
      for (uint32_t& w : batch) w = rand_next(&s);
      left = 8;
    }
    // Pairs are taken from the end of the batch, the later word first.
    const float u = word_to_float(batch[left - 1]) * kTwoM31 - 1.0f;
    const float v = word_to_float(batch[left - 2]) * kTwoM31 - 1.0f;
    left -= 2;
    const float sq = u * u + v * v;
    float fu = 0.0f, fv = 0.0f;
    if (sq >= 0.0000152587890625f && sq < 1.0f) {  // 2^-16
      const float f = math_sqrt(-2.0f * math_log(sq) / sq);
      fu = f * u;
      fv = f * v;
      rejected = 0;
    } else if (++rejected < kGaussianMaxRejections) {
      continue;
    }
    // An accepted pair, or zeros once the state has shown itself degenerate.
    if (pos < count) out[pos] = fu;
    if (pos + 1 < count) out[pos + 1] = fv;
    pos += 2;
  } while (pos < count - 2);
  *state = s;
}

Float2 rand_unit_pair_from_seed(uint32_t seed) {
  RandState s;
  rand_seed_taus88(seed ^ 0x228C6E57u, &s);
  const uint32_t w1 = rand_next(&s);
  const uint32_t w2 = rand_next(&s);
  return {word_to_float(w1) * kTwoM32, word_to_float(w2) * kTwoM32};
}

// Schrage's decomposition of x * 16807 mod (2^31 - 1) without the modulus
// correction: the absolute value stands in for adding the modulus.
float rand_pm_next(float x_value) {
  const float q = static_cast<float>(_mm_cvttss_si32(_mm_set_ss(x_value * 7.826379e-6f)));
  const float r = (x_value - 127773.0f * q) * 16807.0f - 2836.0f * q;
  return math_abs(r);
}

float rand_pm_sign(float* state) {
  *state = rand_pm_next(*state);
  return 2.0f * static_cast<float>(math_round_to_int(*state * kTwoM31)) - 1.0f;
}

float rand_pm_vec3(Vec4 out[3], float state, const RandPolarRange& range) {
  for (int i = 0; i < 3; ++i) state = polar_sample(&out[i], state, range);
  return state;
}

float rand_pm_direction(const RandPolarRange ranges[4], Vec4 out[4], float state) {
  for (int i = 0; i < 4; ++i) state = polar_sample(&out[i], state, ranges[i]);
  return state;
}

Vec4 rand_minstd4(const Vec4& value) {
  __m128 x = load(value);
  __m128 q = to_float(trunc_int(mul(x, splat(7.826379e-6f))));
  __m128 r = sub(mul(sub(x, mul(splat(127773.0f), q)), splat(16807.0f)), mul(splat(2836.0f), q));
  return vec(abs(r));
}

void rand_unit_circle4(Vec4* out, const Vec4& first, const Vec4& second) {
  const float theta0 = first.x * 7.3145906e-10f;
  const float theta1 = first.y * 7.3145906e-10f;
  store(out, unit_circle(theta0, theta1, 0.5f - second.x * kTwoM31, 0.5f - second.y * kTwoM31));
}

uint32_t rand_mwc_next(RandMwcState* state) {
  const uint64_t sum = 2111111111ull * state->x0 + 1492ull * state->x1 + 1776ull * state->x2 + 5115ull * state->x3 + state->carry;
  state->x0 = state->x1;
  state->x1 = state->x2;
  state->x2 = state->x3;
  state->x3 = static_cast<uint32_t>(sum);
  state->carry = static_cast<uint32_t>(sum >> 32);
  return state->x3;
}

void rand_pair_from_index(uint32_t index, Vec4* out) { mwc_from_index(index, out, 2); }
void rand_triple_from_index(uint32_t index, Vec4* out) { mwc_from_index(index, out, 3); }
void rand_quad_from_index(uint32_t index, Vec4* out) { mwc_from_index(index, out, 4); }

Vec4 rand_stream_angle(RandWordStream* stream) {
  const float a = kMathPi - word_to_float(*stream->next++) * 1.4629181e-9f;
  return Vec4{a, a, a, a};
}

Vec4 rand_stream_dir2(RandWordStream* stream) {
  const float theta = word_to_float(stream->next[0]) * 3.6572953e-10f;
  const float e = 0.5f - word_to_float(stream->next[1]) * kTwoM32;
  stream->next += 2;
  return vec(unit_circle(theta, theta, e, e));
}

Vec4 rand_stream_on_sphere(RandWordStream* stream) {
  const float z = 1.0f - word_to_float(*stream->next++) * kTwoM31;
  const Vec4 d = rand_stream_dir2(stream);
  const float k = math_sqrt(1.0f - z * z);
  return Vec4{d.x * k, d.y * k, z, 0.0f};
}

void rand_stream_rotation(RandWordStream* stream, Mat34* out) {
  const Vec4 d = rand_stream_on_sphere(stream);
  const Vec4 angle = rand_stream_angle(stream);
  Vec4 s, c;
  vec4_sincos(&s, &c, angle);
  Mat34 m;
  mat34_from_direction(d, &m);
  mat34_rotate_z_by_sincos(out, m, s, c);
}

Vec4 rand_lerp_words(RandWordStream* stream, const Vec4& first, const Vec4& second) {
  const uint32_t* w = stream->next;
  stream->next += 3;
  return Vec4{first.x + (second.x - first.x) * (word_to_float(w[0]) * kTwoM32), first.y + (second.y - first.y) * (word_to_float(w[1]) * kTwoM32),
              first.z + (second.z - first.z) * (word_to_float(w[2]) * kTwoM32), first.w + (second.w - first.w) * (word_to_float(w[3]) * kTwoM32)};
}
