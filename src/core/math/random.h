// Random generators: taus88 (the global state and repeatable seeded
// sequences), the minimal-standard Lehmer generator on an integer-valued
// float, a multiply-with-carry generator that turns an index into stable
// numbers, and a stream of pre-generated words. Their constants, draw orders
// and conversions are behaviour: seeded sequences decide what scenery,
// effects and menus look like. The generators on a caller's own state may
// run on any thread; g_rand_state and the arena-staged fill belong to the
// main thread (neither has a lock).
#pragma once
#include <cstdint>

#include "core/math/taus88.h"
#include "core/math/vec4.h"

struct Mat34;

// Fan-out seeding from one integer.
void rand_seed_taus88(uint32_t count, RandState* out);
// One taus88 step; returns the output word and stores the state.
uint32_t rand_next(RandState* state);
// count outputs in order; the advanced state is stored back.
void rand_fill(uint32_t* out, RandState* state, int count);
// Whether long fills may use their eight-lane AVX2 form (on by default
// where the processor has it; the words are the same either way). Returns
// the previous setting; for tests that compare the two forms.
bool rand_use_wide_fills(bool wide);
// As rand_fill from a local state seeded from n.
void rand_fill_seeded(uint32_t* out, uint32_t value, int count);
// count floats w * 2^-32 in [0, 1] from a local state seeded from n. Stages
// its words in the bump arena and keeps nothing there. Main thread only.
void rand_fill_floats_seeded(uint32_t value, float* out, int count);
// Normally distributed floats (polar method). Writes positions 0, 2, 4 ...
// in pairs while the position is 0 or below count - 2: callers ask for two
// more values than they use. Nothing is written at or beyond count.
void rand_fill_gaussian(float* out, RandState* state, int count);
// Two floats w1 * 2^-32, w2 * 2^-32 from a state seeded from seed ^ 0x228C6E57.
Float2 rand_unit_pair_from_seed(uint32_t seed);

// Minimal-standard generator: the state is a float holding an integer in
// [0, 2^31 - 1); 0 stays 0.
float rand_pm_next(float x_value);
// Advances the state once; -1.0 or +1.0.
float rand_pm_sign(float* state);
// Angle range and radius range of a polar sample.
struct RandPolarRange {
  float angle_lo, angle_hi, radius_lo, radius_hi;
};
// Three polar samples (r cos phi, r sin phi, cos theta, sin theta) from one
// range; returns the advanced state. Each sample takes four steps.
float rand_pm_vec3(Vec4 out[3], float state, const RandPolarRange& range);
// Four polar samples, sample i from range i; returns the advanced state.
float rand_pm_direction(const RandPolarRange ranges[4], Vec4 out[4], float state);
// One minimal-standard step in each lane; the same results as rand_pm_next.
Vec4 rand_minstd4(const Vec4& value);
// Two unit 2D vectors (p0, q0, p1, q1) from angle values in lanes 0-1 of a
// and quadrant values in lanes 0-1 of b (outputs of rand_minstd4).
void rand_unit_circle4(Vec4* out, const Vec4& first, const Vec4& second);

// Multiply-with-carry state; x0 the oldest word.
struct RandMwcState {
  uint32_t x0, x1, x2, x3, carry;
};
// One step; returns the new x3.
uint32_t rand_mwc_next(RandMwcState* state);
// The first two, three or four outputs from a fixed start and the index, as
// unscaled floats; unused lanes are 0. The same index always gives the same
// vector.
void rand_pair_from_index(uint32_t index, Vec4* out);
void rand_triple_from_index(uint32_t index, Vec4* out);
void rand_quad_from_index(uint32_t index, Vec4* out);

// A cursor over the caller's array of pre-generated words; every draw reads
// and passes the words it uses.
struct RandWordStream {
  const uint32_t* next;
};
// One word: an angle in (-pi, pi], in all four lanes.
Vec4 rand_stream_angle(RandWordStream* stream);
// Two words: a unit 2D vector in lanes 0-1, repeated in lanes 2-3.
Vec4 rand_stream_dir2(RandWordStream* stream);
// Three words: a unit vector uniformly distributed on the sphere.
Vec4 rand_stream_on_sphere(RandWordStream* stream);
// a + (b - a) word / 2^32 per lane (words unsigned). Reads four words and
// advances by three, so consecutive draws share a word and the caller's
// array holds one spare word after its last draw.
Vec4 rand_lerp_words(RandWordStream* stream, const Vec4& first, const Vec4& second);
// Four words: a random orientation.
void rand_stream_rotation(RandWordStream* stream, Mat34* out);
