#include "env/flyby_lanes.h"

#include "core/math_scalar.h"
#include "core/math_trig_lanes.h"

#include <cstddef>
#include <emmintrin.h>
#include <immintrin.h>

namespace {

// Each step below repeats, lane by lane and operation by operation, what the
// one-object routines do (the angle's wrap, the four-lane sine and cosine,
// the spin's rows, the product with the turn), so that every lane's bits
// match theirs.
constexpr float kFlybyTwo23 = 8388608.0f;

// The widest lanes the processor has, no wider than `width`: 16 (AVX-512),
// 8 (AVX2) or 4 (SSE2).
uint32_t flyby_lanes_granted(uint32_t width) {
  if (width >= 16 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("popcnt"))
    return 16;
  if (width >= 8 && __builtin_cpu_supports("avx2")) return 8;
  return 4;
}
uint32_t g_flyby_lane_width = flyby_lanes_granted(16);

// ---- SSE2, four lanes ----------------------------------------------------------

__m128 flyby_sel4(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

__m128 flyby_wrap4(__m128 x) {
  const __m128 k = _mm_set1_ps(kFlybyTwo23);
  const __m128 v = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(0.15915494f)), _mm_set1_ps(0.5f));
  __m128 r = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_sub_ps(v, k), k), k), k);
  r = _mm_sub_ps(r, _mm_and_ps(_mm_cmplt_ps(v, r), _mm_set1_ps(1.0f)));
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 turns = flyby_sel4(_mm_cmpgt_ps(_mm_andnot_ps(sign, v), k), v, r);
  return _mm_sub_ps(x, _mm_mul_ps(turns, _mm_set1_ps(kMathTwoPi)));
}


uint32_t flyby_cull4(const FlybyLaneBlock& b, uint32_t h, const FlybyLaneFrame& f, uint32_t* dead) {
  const __m128 age = _mm_sub_ps(_mm_set1_ps(f.time), _mm_load_ps(b.spawn_time + h));
  const __m128 px = _mm_add_ps(_mm_load_ps(b.start[0] + h), _mm_mul_ps(_mm_set1_ps(f.speed), age));
  const __m128 py = _mm_load_ps(b.start[1] + h), pz = _mm_load_ps(b.start[2] + h);
  const __m128 below = _mm_xor_ps(_mm_load_ps(b.cull_radius + h), _mm_set1_ps(-0.0f));
  __m128 inside = _mm_andnot_ps(_mm_cmplt_ps(age, _mm_setzero_ps()), _mm_load_ps(reinterpret_cast<const float*>(b.drawable + h)));
  for (uint32_t i = 0; i < 6; i++) {
    const Vec4& q = f.planes[i];
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(q.x), px), _mm_mul_ps(_mm_set1_ps(q.y), py)),
                                           _mm_mul_ps(_mm_set1_ps(q.z), pz)),
                                _mm_set1_ps(q.w));
    inside = _mm_andnot_ps(_mm_cmplt_ps(d, below), inside);
  }
  *dead = uint32_t(_mm_movemask_ps(_mm_cmpgt_ps(age, _mm_set1_ps(f.lifetime))));
  return uint32_t(_mm_movemask_ps(inside));
}

// A record is its two matrices and a tail of 32 bytes (the node pose, word,
// light words, hidden groups and padding) that the draw clears whole: no
// node pose; word 0, as the mesh emitters skip an instance whose word shares
// a bit with the submission's flags (255 for the field).
static_assert(sizeof(ModelInstanceRecord) == 128 && offsetof(ModelInstanceRecord, pose) == 96,
              "a record is two matrices and a 32-byte tail");
float* flyby_record_floats(ModelInstanceRecord* to) { return reinterpret_cast<float*>(to); }
void flyby_put_row(ModelInstanceRecord* to, int r, __m128 row) {
  _mm_store_ps(&to->world.r[r].x, row);
  _mm_store_ps(&to->previous_world.r[r].x, row);
}
void flyby_clear_tail(ModelInstanceRecord* to) {
  _mm_store_ps(flyby_record_floats(to) + 24, _mm_setzero_ps());
  _mm_store_ps(flyby_record_floats(to) + 28, _mm_setzero_ps());
}

// The lanes in view gather here side by side, in the order the cull meets
// them (newest first), until eight are ready to spin and pose together: so
// sparse blocks pose no empty lanes, and what waits stays in the cache.
enum FlybyStageRow : uint32_t {
  kFlybyStageX,  // the position at the frame's time
  kFlybyStageY,
  kFlybyStageZ,
  kFlybyStageAngle,  // spin speed x age, before its wrap
  kFlybyStageAxis,   // three rows: the spin axis
  kFlybyStageTurn = kFlybyStageAxis + 3,  // nine rows: the scaled turn, row by row
  kFlybyStageRows = kFlybyStageTurn + 9
};
// The SSE2 and AVX2 steps take a block in eights, the half at `h`.
constexpr uint32_t kFlybyEight = 8;
constexpr uint32_t kFlybyStageLanes = 2 * kFlybyEight;  // one eight's lanes past a part-filled eight
struct alignas(32) FlybyStage {
  float row[kFlybyStageRows][kFlybyStageLanes];
  uint32_t group[kFlybyStageLanes];
  uint32_t object[kFlybyStageLanes];
  uint32_t fill;
};

// Where the draw puts the poses: the groups' next records, the records, the
// one the padding lanes write, and the object index per record (or null).
struct FlybyTargets {
  uint32_t* next;
  ModelInstanceRecord* records;
  uint32_t sink;
  uint32_t* objects;
};

// The first `n` staged lanes' records, each the next of its group's run;
// the rest of the eight take the sink.
void flyby_stage_targets(const FlybyStage& s, uint32_t n, const FlybyTargets& t, ModelInstanceRecord** to) {
  for (uint32_t i = 0; i < kFlybyEight; i++) {
    if (i >= n) {
      to[i] = t.records + t.sink;
      continue;
    }
    const uint32_t record = t.next[s.group[i]]++;
    to[i] = t.records + record;
    if (t.objects) t.objects[record] = s.object[i];
  }
}

// The lanes set in eight bits (no call: the baseline processor has no
// population count instruction).
uint32_t flyby_lanes_in(uint32_t bits) {
  bits = bits - (bits >> 1 & 0x55u);
  bits = (bits & 0x33u) + (bits >> 2 & 0x33u);
  return (bits + (bits >> 4)) & 0x0Fu;
}

// The lanes of block `b` left to draw: those holding one of the `count`
// objects and newer than its newest dead one; `stop` when it has a dead one
// (every older block is past its lifetime too).
uint32_t flyby_live_bits(uint32_t bits, uint32_t dead, uint32_t b, uint32_t count, bool* stop) {
  const uint32_t held = b * kFlybyEight;
  const uint32_t valid = count - held >= kFlybyEight ? 0xFFu : (1u << (count - held)) - 1u;
  dead &= valid;
  bits &= valid;
  if (dead) bits &= ~((2u << (31 - uint32_t(__builtin_clz(dead)))) - 1u);
  *stop = dead != 0;
  return bits;
}

// The staged lanes from `from` on set to zero, so that a part-filled eight
// runs on whole vectors.
void flyby_stage_clear(FlybyStage* s, uint32_t from) {
  for (uint32_t r = 0; r < kFlybyStageRows; r++)
    for (uint32_t i = from; i < kFlybyEight; i++) s->row[r][i] = 0.0f;
}

// ---- SSE2, four lanes ------------------------------------------------------------

void flyby_pose4(const FlybyStage& s, uint32_t h, ModelInstanceRecord* const* to) {
  auto row = [&](uint32_t r) { return _mm_load_ps(s.row[r] + h); };
  __m128 sn, cs;
  math_sincos_lanes(flyby_wrap4(row(kFlybyStageAngle)), &sn, &cs);
  const __m128 k = _mm_sub_ps(_mm_set1_ps(1.0f), cs);
  const __m128 x = row(kFlybyStageAxis), y = row(kFlybyStageAxis + 1), z = row(kFlybyStageAxis + 2);
  const __m128 xx = _mm_mul_ps(_mm_mul_ps(x, x), k), xy = _mm_mul_ps(_mm_mul_ps(x, y), k);
  const __m128 xz = _mm_mul_ps(_mm_mul_ps(x, z), k), yy = _mm_mul_ps(_mm_mul_ps(y, y), k);
  const __m128 yz = _mm_mul_ps(_mm_mul_ps(y, z), k), zz = _mm_mul_ps(_mm_mul_ps(z, z), k);
  const __m128 xs = _mm_mul_ps(x, sn), ys = _mm_mul_ps(y, sn), zs = _mm_mul_ps(z, sn);
  const __m128 spin[3][3] = {{_mm_add_ps(cs, xx), _mm_sub_ps(xy, zs), _mm_add_ps(xz, ys)},
                             {_mm_add_ps(xy, zs), _mm_add_ps(cs, yy), _mm_sub_ps(yz, xs)},
                             {_mm_sub_ps(xz, ys), _mm_add_ps(yz, xs), _mm_add_ps(cs, zz)}};
  const __m128 zero = _mm_setzero_ps();
  for (int r = 0; r < 3; r++) {
    __m128 c[4];
    for (int col = 0; col < 3; col++)
      c[col] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(spin[r][0], row(kFlybyStageTurn + col)),
                                                _mm_mul_ps(spin[r][1], row(kFlybyStageTurn + 3 + col))),
                                     _mm_mul_ps(spin[r][2], row(kFlybyStageTurn + 6 + col))),
                          zero);
    c[3] = row(kFlybyStageX + r);
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    for (int l = 0; l < 4; l++) flyby_put_row(to[l], r, c[l]);
  }
  for (int l = 0; l < 4; l++) flyby_clear_tail(to[l]);
}

void flyby_flush4(FlybyStage* s, const FlybyTargets& t) {
  if (s->fill < kFlybyEight) flyby_stage_clear(s, s->fill);
  ModelInstanceRecord* to[kFlybyEight];
  flyby_stage_targets(*s, s->fill, t, to);
  flyby_pose4(*s, 0, to);
  flyby_pose4(*s, 4, to + 4);
  s->fill = 0;
}

// One lane at a time, newest first: its position, the angle and the fixed
// values, the same operations as the vector forms (one rounding each).
void flyby_stage_block4(const FlybyLaneBlock& b, uint32_t h, uint32_t index, uint32_t bits, const FlybyLaneFrame& f,
                        FlybyStage* s, const FlybyTargets& t) {
  while (bits) {
    const uint32_t lane = 31u - uint32_t(__builtin_clz(bits));
    bits ^= 1u << lane;
    const uint32_t k = h + lane;
    const uint32_t at = s->fill++;
    const float age = f.time - b.spawn_time[k];
    s->row[kFlybyStageX][at] = b.start[0][k] + f.speed * age;
    s->row[kFlybyStageY][at] = b.start[1][k];
    s->row[kFlybyStageZ][at] = b.start[2][k];
    s->row[kFlybyStageAngle][at] = b.spin_speed[k] * age;
    for (uint32_t i = 0; i < 3; i++) s->row[kFlybyStageAxis + i][at] = b.axis[i][k];
    for (uint32_t i = 0; i < 9; i++) s->row[kFlybyStageTurn + i][at] = b.turn[i][k];
    s->group[at] = b.group[k];
    s->object[at] = index * kFlybyEight + lane;
    if (s->fill == kFlybyEight) flyby_flush4(s, t);
  }
}

uint32_t flyby_draw_lanes4(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                           const FlybyTargets& t) {
  FlybyStage stage;
  stage.fill = 0;
  uint32_t n = 0;
  bool stop = false;
  for (uint32_t e = (count - 1) / kFlybyEight + 1; e-- > 0 && !stop;) {
    const FlybyLaneBlock& b = blocks[e / 2];
    const uint32_t h = e % 2 * kFlybyEight;
    uint32_t dead = 0, dead_high = 0;
    const uint32_t low = flyby_cull4(b, h, frame, &dead), high = flyby_cull4(b, h + 4, frame, &dead_high);
    const uint32_t bits = flyby_live_bits(low | high << 4, dead | dead_high << 4, e, count, &stop);
    flyby_stage_block4(b, h, e, bits, frame, &stage, t);
    n += flyby_lanes_in(bits);
  }
  if (stage.fill) flyby_flush4(&stage, t);
  return n;
}

// ---- AVX2, eight lanes -----------------------------------------------------------

__attribute__((target("avx2"))) __m256 flyby_sel8(__m256 mask, __m256 a, __m256 b) {
  return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

template <int N>
__attribute__((target("avx2"))) void flyby_wrap8_many(__m256* x) {
  const __m256 k = _mm256_set1_ps(kFlybyTwo23), sign = _mm256_set1_ps(-0.0f);
  __m256 v[N], r[N];
  for (int u = 0; u < N; u++) v[u] = _mm256_add_ps(_mm256_mul_ps(x[u], _mm256_set1_ps(0.15915494f)), _mm256_set1_ps(0.5f));
  for (int u = 0; u < N; u++) r[u] = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_sub_ps(v[u], k), k), k), k);
  for (int u = 0; u < N; u++) r[u] = _mm256_sub_ps(r[u], _mm256_and_ps(_mm256_cmp_ps(v[u], r[u], _CMP_LT_OQ), _mm256_set1_ps(1.0f)));
  for (int u = 0; u < N; u++) {
    const __m256 turns = flyby_sel8(_mm256_cmp_ps(_mm256_andnot_ps(sign, v[u]), k, _CMP_GT_OQ), v[u], r[u]);
    x[u] = _mm256_sub_ps(x[u], _mm256_mul_ps(turns, _mm256_set1_ps(kMathTwoPi)));
  }
}

__attribute__((target("avx2"))) uint32_t flyby_cull8(const FlybyLaneBlock& b, uint32_t h, const FlybyLaneFrame& f,
                                                     uint32_t* dead) {
  const __m256 age = _mm256_sub_ps(_mm256_set1_ps(f.time), _mm256_load_ps(b.spawn_time + h));
  const __m256 px = _mm256_add_ps(_mm256_load_ps(b.start[0] + h), _mm256_mul_ps(_mm256_set1_ps(f.speed), age));
  const __m256 py = _mm256_load_ps(b.start[1] + h), pz = _mm256_load_ps(b.start[2] + h);
  const __m256 below = _mm256_xor_ps(_mm256_load_ps(b.cull_radius + h), _mm256_set1_ps(-0.0f));
  __m256 inside = _mm256_andnot_ps(_mm256_cmp_ps(age, _mm256_setzero_ps(), _CMP_LT_OQ),
                                   _mm256_load_ps(reinterpret_cast<const float*>(b.drawable + h)));
  for (uint32_t i = 0; i < 6; i++) {
    const Vec4& q = f.planes[i];
    const __m256 d = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(q.x), px), _mm256_mul_ps(_mm256_set1_ps(q.y), py)),
                      _mm256_mul_ps(_mm256_set1_ps(q.z), pz)),
        _mm256_set1_ps(q.w));
    inside = _mm256_andnot_ps(_mm256_cmp_ps(d, below, _CMP_LT_OQ), inside);
  }
  *dead = uint32_t(_mm256_movemask_ps(_mm256_cmp_ps(age, _mm256_set1_ps(f.lifetime), _CMP_GT_OQ)));
  return uint32_t(_mm256_movemask_ps(inside));
}

// Lane indices of each set of lanes, highest (newest) first, a nibble each:
// the permutation that packs those lanes to the bottom of a vector.
struct FlybyPackIndices {
  uint32_t word[256];
  constexpr FlybyPackIndices() : word{} {
    for (uint32_t bits = 0; bits < 256; bits++) {
      uint32_t w = 0, at = 0;
      for (uint32_t k = 8; k-- > 0;)
        if (bits >> k & 1u) w |= k << (4 * at++);
      word[bits] = w;
    }
  }
};
constexpr FlybyPackIndices kFlybyPackIndices{};

__attribute__((target("avx2"))) __m256 flyby_stage_load8(const FlybyStage& s, uint32_t row) {
  return _mm256_load_ps(s.row[row]);
}

// Spins and poses the first eight staged lanes into their records.
__attribute__((target("avx2"))) void flyby_pose8(const FlybyStage& s, ModelInstanceRecord* const* to) {
  __m256 angle = flyby_stage_load8(s, kFlybyStageAngle), sn, cs;
  flyby_wrap8_many<1>(&angle);
  math_sincos_lanes8_many<1>(&angle, &sn, &cs);
  const __m256 k = _mm256_sub_ps(_mm256_set1_ps(1.0f), cs);
  const __m256 x = flyby_stage_load8(s, kFlybyStageAxis), y = flyby_stage_load8(s, kFlybyStageAxis + 1),
               z = flyby_stage_load8(s, kFlybyStageAxis + 2);
  const __m256 xx = _mm256_mul_ps(_mm256_mul_ps(x, x), k), xy = _mm256_mul_ps(_mm256_mul_ps(x, y), k);
  const __m256 xz = _mm256_mul_ps(_mm256_mul_ps(x, z), k), yy = _mm256_mul_ps(_mm256_mul_ps(y, y), k);
  const __m256 yz = _mm256_mul_ps(_mm256_mul_ps(y, z), k), zz = _mm256_mul_ps(_mm256_mul_ps(z, z), k);
  const __m256 xs = _mm256_mul_ps(x, sn), ys = _mm256_mul_ps(y, sn), zs = _mm256_mul_ps(z, sn);
  const __m256 spin[3][3] = {{_mm256_add_ps(cs, xx), _mm256_sub_ps(xy, zs), _mm256_add_ps(xz, ys)},
                             {_mm256_add_ps(xy, zs), _mm256_add_ps(cs, yy), _mm256_sub_ps(yz, xs)},
                             {_mm256_sub_ps(xz, ys), _mm256_add_ps(yz, xs), _mm256_add_ps(cs, zz)}};
  const __m256 zero = _mm256_setzero_ps();
  __m256 rows[3][4];
#pragma GCC unroll 3
  for (int r = 0; r < 3; r++) {
    __m256 c[4];
#pragma GCC unroll 3
    for (int col = 0; col < 3; col++)
      c[col] = _mm256_add_ps(
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(spin[r][0], flyby_stage_load8(s, kFlybyStageTurn + col)),
                                      _mm256_mul_ps(spin[r][1], flyby_stage_load8(s, kFlybyStageTurn + 3 + col))),
                        _mm256_mul_ps(spin[r][2], flyby_stage_load8(s, kFlybyStageTurn + 6 + col))),
          zero);
    c[3] = flyby_stage_load8(s, kFlybyStageX + r);
    // A four-by-four transpose within each half: lane l and lane l + 4.
    const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpackhi_ps(c[0], c[1]);
    const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
    rows[r][0] = _mm256_shuffle_ps(t0, t2, 0x44);
    rows[r][1] = _mm256_shuffle_ps(t0, t2, 0xEE);
    rows[r][2] = _mm256_shuffle_ps(t1, t3, 0x44);
    rows[r][3] = _mm256_shuffle_ps(t1, t3, 0xEE);
  }
  // Each record in four 32-byte stores: rows 0 and 1, row 2 and row 0 again
  // (the previous world), rows 1 and 2, the tail.
#pragma GCC unroll 4
  for (int l = 0; l < 4; l++) {
    float* low = flyby_record_floats(to[l]);
    float* high = flyby_record_floats(to[l + 4]);
    _mm256_store_ps(low, _mm256_permute2f128_ps(rows[0][l], rows[1][l], 0x20));
    _mm256_store_ps(high, _mm256_permute2f128_ps(rows[0][l], rows[1][l], 0x31));
    _mm256_store_ps(low + 8, _mm256_permute2f128_ps(rows[2][l], rows[0][l], 0x20));
    _mm256_store_ps(high + 8, _mm256_permute2f128_ps(rows[2][l], rows[0][l], 0x31));
    _mm256_store_ps(low + 16, _mm256_permute2f128_ps(rows[1][l], rows[2][l], 0x20));
    _mm256_store_ps(high + 16, _mm256_permute2f128_ps(rows[1][l], rows[2][l], 0x31));
    _mm256_store_ps(low + 24, zero);
    _mm256_store_ps(high + 24, zero);
  }
}

// Poses the first eight staged lanes (those past `fill` as padding) and
// moves the lanes after them down.
__attribute__((target("avx2"))) void flyby_flush8(FlybyStage* s, const FlybyTargets& t) {
  const uint32_t n = s->fill < kFlybyEight ? s->fill : kFlybyEight;
  if (n < kFlybyEight) flyby_stage_clear(s, n);
  ModelInstanceRecord* to[kFlybyEight];
  flyby_stage_targets(*s, n, t, to);
  flyby_pose8(*s, to);
#pragma GCC unroll 16
  for (uint32_t r = 0; r < kFlybyStageRows; r++) _mm256_store_ps(s->row[r], _mm256_load_ps(s->row[r] + 8));
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->group), _mm256_load_si256(reinterpret_cast<const __m256i*>(s->group + 8)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->object), _mm256_load_si256(reinterpret_cast<const __m256i*>(s->object + 8)));
  s->fill -= n;
}

// Stages the half block's lanes in `bits` after those already waiting, newest
// first, once the eight waiting from the blocks before are posed: a block
// later than they were staged, so that the stores have left for the cache
// before the pose reads them whole.
__attribute__((target("avx2"))) void flyby_stage_block8(const FlybyLaneBlock& b, uint32_t h, uint32_t index, uint32_t bits,
                                                         const FlybyLaneFrame& f, FlybyStage* s,
                                                         const FlybyTargets& t) {
  if (s->fill >= kFlybyEight) flyby_flush8(s, t);
  const __m256i order = _mm256_srlv_epi32(_mm256_set1_epi32(int32_t(kFlybyPackIndices.word[bits])),
                                          _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  const uint32_t at = s->fill;
  const __m256i group = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.group + h)));
  const __m256i object = _mm256_add_epi32(_mm256_set1_epi32(int32_t(index * kFlybyEight)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s->group + at), _mm256_permutevar8x32_epi32(group, order));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s->object + at), _mm256_permutevar8x32_epi32(object, order));
  const __m256 age = _mm256_sub_ps(_mm256_set1_ps(f.time), _mm256_load_ps(b.spawn_time + h));
  const __m256 lanes[kFlybyStageRows] = {
      _mm256_add_ps(_mm256_load_ps(b.start[0] + h), _mm256_mul_ps(_mm256_set1_ps(f.speed), age)),
      _mm256_load_ps(b.start[1] + h),
      _mm256_load_ps(b.start[2] + h),
      _mm256_mul_ps(_mm256_load_ps(b.spin_speed + h), age),
      _mm256_load_ps(b.axis[0] + h),
      _mm256_load_ps(b.axis[1] + h),
      _mm256_load_ps(b.axis[2] + h),
      _mm256_load_ps(b.turn[0] + h),
      _mm256_load_ps(b.turn[1] + h),
      _mm256_load_ps(b.turn[2] + h),
      _mm256_load_ps(b.turn[3] + h),
      _mm256_load_ps(b.turn[4] + h),
      _mm256_load_ps(b.turn[5] + h),
      _mm256_load_ps(b.turn[6] + h),
      _mm256_load_ps(b.turn[7] + h),
      _mm256_load_ps(b.turn[8] + h),
  };
#pragma GCC unroll 16
  for (uint32_t r = 0; r < kFlybyStageRows; r++) _mm256_storeu_ps(s->row[r] + at, _mm256_permutevar8x32_ps(lanes[r], order));
  s->fill = at + flyby_lanes_in(bits);
}

__attribute__((target("avx2"))) uint32_t flyby_draw_lanes8(const FlybyLaneBlock* blocks, uint32_t count,
                                                           const FlybyLaneFrame& frame, const FlybyTargets& t) {
  FlybyStage stage;
  stage.fill = 0;
  uint32_t n = 0;
  bool stop = false;
  for (uint32_t e = (count - 1) / kFlybyEight + 1; e-- > 0 && !stop;) {
    const FlybyLaneBlock& b = blocks[e / 2];
    const uint32_t h = e % 2 * kFlybyEight;
    uint32_t dead = 0;
    const uint32_t bits = flyby_live_bits(flyby_cull8(b, h, frame, &dead), dead, e, count, &stop);
    if (!bits) continue;
    flyby_stage_block8(b, h, e, bits, frame, &stage, t);
    n += flyby_lanes_in(bits);
  }
  while (stage.fill) flyby_flush8(&stage, t);
  return n;
}

// ---- AVX-512, sixteen lanes: a block an operation ---------------------------------

#define FLYBY_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,popcnt")))
// GCC 12's 512-bit shuffles and broadcasts start from an undefined register
// that its own headers then report as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// A block's row: lane order from the top is newest first.
FLYBY_AVX512 __m512 flyby_row16(const float* row) { return _mm512_load_ps(row); }

// The turns are found by one rounding down, which gives the same bits as
// the narrower forms' steps for every input (NaNs and infinities too).
FLYBY_AVX512 __m512 flyby_wrap16(__m512 x) {
  const __m512 v = _mm512_add_ps(_mm512_mul_ps(x, _mm512_set1_ps(0.15915494f)), _mm512_set1_ps(0.5f));
  const __m512 turns = _mm512_roundscale_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  return _mm512_sub_ps(x, _mm512_mul_ps(turns, _mm512_set1_ps(kMathTwoPi)));
}

// The lane bits of a block: in view, and `dead` past their lifetime; the
// lanes' ages and positions along the lanes go to `age` and `x`.
FLYBY_AVX512 uint32_t flyby_cull16(const FlybyLaneBlock& b, const FlybyLaneFrame& f, uint32_t* dead, __m512* age_out,
                                   __m512* x_out) {
  const __m512 age = _mm512_sub_ps(_mm512_set1_ps(f.time), flyby_row16(b.spawn_time));
  const __m512 px =
      _mm512_add_ps(flyby_row16(b.start[0]), _mm512_mul_ps(_mm512_set1_ps(f.speed), age));
  *age_out = age;
  *x_out = px;
  const __m512 py = flyby_row16(b.start[1]), pz = flyby_row16(b.start[2]);
  const __m512 below = _mm512_xor_ps(flyby_row16(b.cull_radius), _mm512_set1_ps(-0.0f));
  const __m512i drawable = _mm512_castps_si512(flyby_row16(reinterpret_cast<const float*>(b.drawable)));
  // Not born yet (age < 0) or outside a plane (d < -radius) leaves; a NaN
  // stays, as the four-lane test keeps it.
  // The planes' tests apart, then joined, so that none waits on another.
  __mmask16 in[6];
#pragma GCC unroll 6
  for (uint32_t i = 0; i < 6; i++) {
    const Vec4& q = f.planes[i];
    const __m512 d = _mm512_add_ps(
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(q.x), px), _mm512_mul_ps(_mm512_set1_ps(q.y), py)),
                      _mm512_mul_ps(_mm512_set1_ps(q.z), pz)),
        _mm512_set1_ps(q.w));
    in[i] = _mm512_cmp_ps_mask(d, below, _CMP_NLT_UQ);
  }
  const __mmask16 born =
      _mm512_mask_cmp_ps_mask(_mm512_test_epi32_mask(drawable, drawable), age, _mm512_setzero_ps(), _CMP_NLT_UQ);
  const __mmask16 inside = __mmask16((born & in[0] & in[1]) & (in[2] & in[3]) & (in[4] & in[5]));
  *dead = uint32_t(_mm512_cmp_ps_mask(age, _mm512_set1_ps(f.lifetime), _CMP_GT_OQ));
  return uint32_t(inside);
}

// The lanes in view gather in a window, side by side in the order the cull
// meets them (newest first), the cull of the next block never waiting on a
// pose; then the window's whole sixteens are spun and posed one after
// another, each independent of the last. A window that fills poses its
// whole sixteens and keeps the rest for the next.
constexpr uint32_t kFlybyWideLanes = 16;
constexpr uint32_t kFlybyWindowLanes = 256;
// The window's rows are the stage's, the angle's row taking its sine once
// the spin is found, and one more for the cosine.
constexpr uint32_t kFlybyWindowSine = kFlybyStageAngle, kFlybyWindowCosine = kFlybyStageRows;
struct alignas(64) FlybyWindow {
  float row[kFlybyStageRows + 1][kFlybyWindowLanes + kFlybyWideLanes];
  uint32_t group[kFlybyWindowLanes + kFlybyWideLanes];
  uint32_t object[kFlybyWindowLanes + kFlybyWideLanes];
};

// Lane l of a pose: its three rows as the four-by-four transposes within
// each 128-bit quarter left them (lane 4q + k in quarter q of vector k).
// Each record is two 64-byte stores: rows 0, 1, 2 and row 0 again (the
// previous world), then rows 1 and 2 and the cleared tail.
FLYBY_AVX512 void flyby_put_records16(const __m512 (&rows)[3][4], ModelInstanceRecord* const* to) {
  const __m512i quarter = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  const __m512i first = _mm512_add_epi32(quarter, _mm512_setr_epi32(0, 0, 0, 0, 16, 16, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0));
#pragma GCC unroll 4
  for (int q = 0; q < 4; q++) {
    const __m512i at = _mm512_set1_epi32(4 * q);
    const __m512i pick = _mm512_add_epi32(first, at);
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
      float* out = flyby_record_floats(to[4 * q + k]);
      const __m512 r01 = _mm512_permutex2var_ps(rows[0][k], pick, rows[1][k]);
      const __m512 head = _mm512_mask_permutexvar_ps(r01, 0x0F00, _mm512_add_epi32(quarter, at), rows[2][k]);
      _mm512_store_ps(out, head);
      _mm512_store_ps(out + 16, _mm512_maskz_permutex2var_ps(0x00FF, rows[1][k], pick, rows[2][k]));
    }
  }
}


FLYBY_AVX512 __m512 flyby_window_load16(const FlybyWindow& w, uint32_t row, uint32_t at) {
  return _mm512_load_ps(w.row[row] + at);
}

// Spins and poses the sixteen lanes of the window from `at` into their
// records, their sines and cosines found.
FLYBY_AVX512 void flyby_pose16(const FlybyWindow& w, uint32_t at, ModelInstanceRecord* const* to) {
  const __m512 sn = flyby_window_load16(w, kFlybyWindowSine, at), cs = flyby_window_load16(w, kFlybyWindowCosine, at);
  const __m512 k = _mm512_sub_ps(_mm512_set1_ps(1.0f), cs);
  const __m512 x = flyby_window_load16(w, kFlybyStageAxis, at), y = flyby_window_load16(w, kFlybyStageAxis + 1, at),
               z = flyby_window_load16(w, kFlybyStageAxis + 2, at);
  const __m512 xx = _mm512_mul_ps(_mm512_mul_ps(x, x), k), xy = _mm512_mul_ps(_mm512_mul_ps(x, y), k);
  const __m512 xz = _mm512_mul_ps(_mm512_mul_ps(x, z), k), yy = _mm512_mul_ps(_mm512_mul_ps(y, y), k);
  const __m512 yz = _mm512_mul_ps(_mm512_mul_ps(y, z), k), zz = _mm512_mul_ps(_mm512_mul_ps(z, z), k);
  const __m512 xs = _mm512_mul_ps(x, sn), ys = _mm512_mul_ps(y, sn), zs = _mm512_mul_ps(z, sn);
  const __m512 spin[3][3] = {{_mm512_add_ps(cs, xx), _mm512_sub_ps(xy, zs), _mm512_add_ps(xz, ys)},
                             {_mm512_add_ps(xy, zs), _mm512_add_ps(cs, yy), _mm512_sub_ps(yz, xs)},
                             {_mm512_sub_ps(xz, ys), _mm512_add_ps(yz, xs), _mm512_add_ps(cs, zz)}};
  const __m512 zero = _mm512_setzero_ps();
  __m512 rows[3][4];
#pragma GCC unroll 3
  for (int r = 0; r < 3; r++) {
    __m512 c[4];
#pragma GCC unroll 3
    for (int col = 0; col < 3; col++)
      c[col] = _mm512_add_ps(
          _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(spin[r][0], flyby_window_load16(w, kFlybyStageTurn + col, at)),
                                      _mm512_mul_ps(spin[r][1], flyby_window_load16(w, kFlybyStageTurn + 3 + col, at))),
                        _mm512_mul_ps(spin[r][2], flyby_window_load16(w, kFlybyStageTurn + 6 + col, at))),
          zero);
    c[3] = flyby_window_load16(w, kFlybyStageX + r, at);
    const __m512 t0 = _mm512_unpacklo_ps(c[0], c[1]), t1 = _mm512_unpackhi_ps(c[0], c[1]);
    const __m512 t2 = _mm512_unpacklo_ps(c[2], c[3]), t3 = _mm512_unpackhi_ps(c[2], c[3]);
    rows[r][0] = _mm512_shuffle_ps(t0, t2, 0x44);
    rows[r][1] = _mm512_shuffle_ps(t0, t2, 0xEE);
    rows[r][2] = _mm512_shuffle_ps(t1, t3, 0x44);
    rows[r][3] = _mm512_shuffle_ps(t1, t3, 0xEE);
  }
  flyby_put_records16(rows, to);
}

// Poses the window's first `n` lanes, sixteen at a time; the lanes past `n`
// in the last sixteen are cleared and written to the sink.
FLYBY_AVX512 void flyby_pose_window(FlybyWindow* w, uint32_t n, const FlybyTargets& t) {
  const uint32_t end = (n + kFlybyWideLanes - 1) & ~(kFlybyWideLanes - 1);
  if (end > n) {
    const uint32_t last = end - kFlybyWideLanes;
    const __mmask16 pad = __mmask16(~((1u << (n - last)) - 1u));
    for (uint32_t r = 0; r < kFlybyStageRows; r++) _mm512_mask_store_ps(w->row[r] + last, pad, _mm512_setzero_ps());
  }
  // The spins' sines and cosines first, in a pass of their own: their long
  // chains then run side by side rather than ahead of each pose.
  for (uint32_t at = 0; at < end; at += kFlybyWideLanes) {
    __m512 sn, cs;
    math_sincos_lanes16(flyby_wrap16(_mm512_load_ps(w->row[kFlybyStageAngle] + at)), &sn, &cs);
    _mm512_store_ps(w->row[kFlybyWindowSine] + at, sn);
    _mm512_store_ps(w->row[kFlybyWindowCosine] + at, cs);
  }
  ModelInstanceRecord* const records = t.records;
  uint32_t* const next = t.next;
  ModelInstanceRecord* const sink = records + t.sink;
  for (uint32_t at = 0; at < end; at += kFlybyWideLanes) {
    ModelInstanceRecord* to[kFlybyWideLanes];
    const uint32_t real = n - at < kFlybyWideLanes ? n - at : kFlybyWideLanes;
    for (uint32_t i = 0; i < real; i++) to[i] = records + next[w->group[at + i]]++;
    for (uint32_t i = real; i < kFlybyWideLanes; i++) to[i] = sink;
    if (t.objects)
      for (uint32_t i = 0; i < real; i++) t.objects[to[i] - records] = w->object[at + i];
    flyby_pose16(*w, at, to);
  }
}

// Stages block `index`'s lanes in `bits` at `at`, newest first, with their
// ages and positions from the cull (and their object indices if `objects`);
// returns how many.
FLYBY_AVX512 uint32_t flyby_stage_block16(const FlybyLaneBlock& b, uint32_t index, uint32_t bits, __m512 age,
                                          __m512 x, bool objects, FlybyWindow* w, uint32_t at) {
  // The set lanes from the highest down: packed lowest first, then read
  // back from the last packed.
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const uint32_t n = uint32_t(__builtin_popcount(bits));
  const __m512i packed = _mm512_maskz_compress_epi32(__mmask16(bits), iota);
  const __m512i order = _mm512_permutexvar_epi32(_mm512_sub_epi32(_mm512_set1_epi32(int32_t(n) - 1), iota), packed);
  const __m512i group = _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(b.group)));
  const __m512i object = _mm512_add_epi32(_mm512_set1_epi32(int32_t(index * kFlybyLaneCount)), iota);
  _mm512_storeu_si512(w->group + at, _mm512_permutexvar_epi32(order, group));
  if (objects) _mm512_storeu_si512(w->object + at, _mm512_permutexvar_epi32(order, object));
  const __m512 lanes[kFlybyStageRows] = {
      x,
      flyby_row16(b.start[1]),
      flyby_row16(b.start[2]),
      _mm512_mul_ps(flyby_row16(b.spin_speed), age),
      flyby_row16(b.axis[0]),
      flyby_row16(b.axis[1]),
      flyby_row16(b.axis[2]),
      flyby_row16(b.turn[0]),
      flyby_row16(b.turn[1]),
      flyby_row16(b.turn[2]),
      flyby_row16(b.turn[3]),
      flyby_row16(b.turn[4]),
      flyby_row16(b.turn[5]),
      flyby_row16(b.turn[6]),
      flyby_row16(b.turn[7]),
      flyby_row16(b.turn[8]),
  };
#pragma GCC unroll 16
  for (uint32_t r = 0; r < kFlybyStageRows; r++)
    _mm512_storeu_ps(w->row[r] + at, _mm512_permutexvar_ps(order, lanes[r]));
  return n;
}

FLYBY_AVX512 uint32_t flyby_draw_lanes16(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                                         const FlybyTargets& t) {
  FlybyWindow window;
  uint32_t fill = 0, n = 0;
  for (uint32_t b = (count - 1) / kFlybyLaneCount;; b--) {
    uint32_t dead = 0;
    __m512 age, x;
    uint32_t bits = flyby_cull16(blocks[b], frame, &dead, &age, &x);
    const uint32_t held = b * kFlybyLaneCount;
    const uint32_t valid = count - held >= kFlybyLaneCount ? 0xFFFFu : (1u << (count - held)) - 1u;
    dead &= valid;
    bits &= valid;
    if (dead) bits &= ~((2u << (31 - uint32_t(__builtin_clz(dead)))) - 1u);
    if (fill > kFlybyWindowLanes - kFlybyWideLanes) {
      // A full window: its whole sixteens go, the rest moves down.
      const uint32_t whole = fill & ~(kFlybyWideLanes - 1);
      flyby_pose_window(&window, whole, t);
      for (uint32_t r = 0; r < kFlybyStageRows; r++)
        _mm512_store_ps(window.row[r], _mm512_load_ps(window.row[r] + whole));
      _mm512_store_si512(window.group, _mm512_load_si512(window.group + whole));
      _mm512_store_si512(window.object, _mm512_load_si512(window.object + whole));
      fill -= whole;
    }
    // A block with no lane in view stages nothing.
    if (bits) {
      const uint32_t staged = flyby_stage_block16(blocks[b], b, bits, age, x, t.objects, &window, fill);
      fill += staged;
      n += staged;
    }
    if (dead || b == 0) break;
  }
  flyby_pose_window(&window, fill, t);

  return n;
}
#pragma GCC diagnostic pop
#undef FLYBY_AVX512

}  // namespace

uint32_t env_flyby_cull_lanes(const FlybyLaneBlock& block, const FlybyLaneFrame& frame, uint32_t* dead) {
  uint32_t bits = 0;
  *dead = 0;
  const uint32_t step = g_flyby_lane_width >= 8 ? 8 : 4;
  for (uint32_t h = 0; h < kFlybyLaneCount; h += step) {
    uint32_t d = 0;
    bits |= (step == 8 ? flyby_cull8(block, h, frame, &d) : flyby_cull4(block, h, frame, &d)) << h;
    *dead |= d << h;
  }
  return bits;
}

uint32_t env_flyby_draw_lanes(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                              uint32_t next[kFlybyDrawGroups], ModelInstanceRecord* records, uint32_t sink,
                              uint32_t* objects) {
  if (count == 0) return 0;
  const FlybyTargets t{next, records, sink, objects};
  if (g_flyby_lane_width == 16) return flyby_draw_lanes16(blocks, count, frame, t);
  return g_flyby_lane_width == 8 ? flyby_draw_lanes8(blocks, count, frame, t) : flyby_draw_lanes4(blocks, count, frame, t);
}

uint32_t env_flyby_set_lane_width(uint32_t width) {
  const uint32_t was = g_flyby_lane_width;
  g_flyby_lane_width = flyby_lanes_granted(width);
  return was;
}
