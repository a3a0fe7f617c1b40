#include "env/flyby_lanes.h"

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

bool flyby_lanes_avx2_present() { return __builtin_cpu_supports("avx2"); }
bool g_flyby_lanes_wide = flyby_lanes_avx2_present();

// ---- SSE2, four lanes ----------------------------------------------------------

__m128 flyby_sel4(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

__m128 flyby_wrap4(__m128 x) {
  const __m128 k = _mm_set1_ps(kFlybyTwo23);
  const __m128 v = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(0.15915494f)), _mm_set1_ps(0.5f));
  __m128 r = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_sub_ps(v, k), k), k), k);
  r = _mm_sub_ps(r, _mm_and_ps(_mm_cmplt_ps(v, r), _mm_set1_ps(1.0f)));
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 turns = flyby_sel4(_mm_cmpgt_ps(_mm_andnot_ps(sign, v), k), v, r);
  return _mm_sub_ps(x, _mm_mul_ps(turns, _mm_set1_ps(6.2831855f)));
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
constexpr uint32_t kFlybyStageLanes = 2 * kFlybyLaneCount;  // one block's lanes past a part-filled eight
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
  for (uint32_t i = 0; i < kFlybyLaneCount; i++) {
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
  const uint32_t held = b * kFlybyLaneCount;
  const uint32_t valid = count - held >= kFlybyLaneCount ? 0xFFu : (1u << (count - held)) - 1u;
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
    for (uint32_t i = from; i < kFlybyLaneCount; i++) s->row[r][i] = 0.0f;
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
  if (s->fill < kFlybyLaneCount) flyby_stage_clear(s, s->fill);
  ModelInstanceRecord* to[kFlybyLaneCount];
  flyby_stage_targets(*s, s->fill, t, to);
  flyby_pose4(*s, 0, to);
  flyby_pose4(*s, 4, to + 4);
  s->fill = 0;
}

// One lane at a time, newest first: its position, the angle and the fixed
// values, the same operations as the vector forms (one rounding each).
void flyby_stage_block4(const FlybyLaneBlock& b, uint32_t index, uint32_t bits, const FlybyLaneFrame& f,
                        FlybyStage* s, const FlybyTargets& t) {
  while (bits) {
    const uint32_t k = 31u - uint32_t(__builtin_clz(bits));
    bits ^= 1u << k;
    const uint32_t at = s->fill++;
    const float age = f.time - b.spawn_time[k];
    s->row[kFlybyStageX][at] = b.start[0][k] + f.speed * age;
    s->row[kFlybyStageY][at] = b.start[1][k];
    s->row[kFlybyStageZ][at] = b.start[2][k];
    s->row[kFlybyStageAngle][at] = b.spin_speed[k] * age;
    for (uint32_t i = 0; i < 3; i++) s->row[kFlybyStageAxis + i][at] = b.axis[i][k];
    for (uint32_t i = 0; i < 9; i++) s->row[kFlybyStageTurn + i][at] = b.turn[i][k];
    s->group[at] = b.group[k];
    s->object[at] = index * kFlybyLaneCount + k;
    if (s->fill == kFlybyLaneCount) flyby_flush4(s, t);
  }
}

uint32_t flyby_draw_lanes4(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                           const FlybyTargets& t) {
  FlybyStage stage;
  stage.fill = 0;
  uint32_t n = 0;
  bool stop = false;
  for (uint32_t b = (count - 1) / kFlybyLaneCount + 1; b-- > 0 && !stop;) {
    uint32_t dead = 0, dead_high = 0;
    const uint32_t low = flyby_cull4(blocks[b], 0, frame, &dead), high = flyby_cull4(blocks[b], 4, frame, &dead_high);
    const uint32_t bits = flyby_live_bits(low | high << 4, dead | dead_high << 4, b, count, &stop);
    flyby_stage_block4(blocks[b], b, bits, frame, &stage, t);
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
    x[u] = _mm256_sub_ps(x[u], _mm256_mul_ps(turns, _mm256_set1_ps(6.2831855f)));
  }
}

__attribute__((target("avx2"))) uint32_t flyby_cull8(const FlybyLaneBlock& b, const FlybyLaneFrame& f,
                                                     uint32_t* dead) {
  const __m256 age = _mm256_sub_ps(_mm256_set1_ps(f.time), _mm256_load_ps(b.spawn_time));
  const __m256 px = _mm256_add_ps(_mm256_load_ps(b.start[0]), _mm256_mul_ps(_mm256_set1_ps(f.speed), age));
  const __m256 py = _mm256_load_ps(b.start[1]), pz = _mm256_load_ps(b.start[2]);
  const __m256 below = _mm256_xor_ps(_mm256_load_ps(b.cull_radius), _mm256_set1_ps(-0.0f));
  __m256 inside = _mm256_andnot_ps(_mm256_cmp_ps(age, _mm256_setzero_ps(), _CMP_LT_OQ),
                                   _mm256_load_ps(reinterpret_cast<const float*>(b.drawable)));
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
  const uint32_t n = s->fill < kFlybyLaneCount ? s->fill : kFlybyLaneCount;
  if (n < kFlybyLaneCount) flyby_stage_clear(s, n);
  ModelInstanceRecord* to[kFlybyLaneCount];
  flyby_stage_targets(*s, n, t, to);
  flyby_pose8(*s, to);
#pragma GCC unroll 16
  for (uint32_t r = 0; r < kFlybyStageRows; r++) _mm256_store_ps(s->row[r], _mm256_load_ps(s->row[r] + 8));
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->group), _mm256_load_si256(reinterpret_cast<const __m256i*>(s->group + 8)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->object), _mm256_load_si256(reinterpret_cast<const __m256i*>(s->object + 8)));
  s->fill -= n;
}

// Stages the block's lanes in `bits` after those already waiting, newest
// first, once the eight waiting from the blocks before are posed: a block
// later than they were staged, so that the stores have left for the cache
// before the pose reads them whole.
__attribute__((target("avx2"))) void flyby_stage_block8(const FlybyLaneBlock& b, uint32_t index, uint32_t bits,
                                                         const FlybyLaneFrame& f, FlybyStage* s,
                                                         const FlybyTargets& t) {
  if (s->fill >= kFlybyLaneCount) flyby_flush8(s, t);
  const __m256i order = _mm256_srlv_epi32(_mm256_set1_epi32(int32_t(kFlybyPackIndices.word[bits])),
                                          _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  const uint32_t at = s->fill;
  const __m256i group = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.group)));
  const __m256i object = _mm256_add_epi32(_mm256_set1_epi32(int32_t(index * kFlybyLaneCount)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s->group + at), _mm256_permutevar8x32_epi32(group, order));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(s->object + at), _mm256_permutevar8x32_epi32(object, order));
  const __m256 age = _mm256_sub_ps(_mm256_set1_ps(f.time), _mm256_load_ps(b.spawn_time));
  const __m256 lanes[kFlybyStageRows] = {
      _mm256_add_ps(_mm256_load_ps(b.start[0]), _mm256_mul_ps(_mm256_set1_ps(f.speed), age)),
      _mm256_load_ps(b.start[1]),
      _mm256_load_ps(b.start[2]),
      _mm256_mul_ps(_mm256_load_ps(b.spin_speed), age),
      _mm256_load_ps(b.axis[0]),
      _mm256_load_ps(b.axis[1]),
      _mm256_load_ps(b.axis[2]),
      _mm256_load_ps(b.turn[0]),
      _mm256_load_ps(b.turn[1]),
      _mm256_load_ps(b.turn[2]),
      _mm256_load_ps(b.turn[3]),
      _mm256_load_ps(b.turn[4]),
      _mm256_load_ps(b.turn[5]),
      _mm256_load_ps(b.turn[6]),
      _mm256_load_ps(b.turn[7]),
      _mm256_load_ps(b.turn[8]),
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
  for (uint32_t b = (count - 1) / kFlybyLaneCount + 1; b-- > 0 && !stop;) {
    uint32_t dead = 0;
    const uint32_t bits = flyby_live_bits(flyby_cull8(blocks[b], frame, &dead), dead, b, count, &stop);
    if (!bits) continue;
    flyby_stage_block8(blocks[b], b, bits, frame, &stage, t);
    n += flyby_lanes_in(bits);
  }
  while (stage.fill) flyby_flush8(&stage, t);
  return n;
}

}  // namespace

uint32_t env_flyby_cull_lanes(const FlybyLaneBlock& block, const FlybyLaneFrame& frame, uint32_t* dead) {
  if (g_flyby_lanes_wide) return flyby_cull8(block, frame, dead);
  uint32_t dead_high = 0;
  const uint32_t low = flyby_cull4(block, 0, frame, dead), high = flyby_cull4(block, 4, frame, &dead_high);
  *dead |= dead_high << 4;
  return low | high << 4;
}

uint32_t env_flyby_draw_lanes(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                              uint32_t next[kFlybyDrawGroups], ModelInstanceRecord* records, uint32_t sink,
                              uint32_t* objects) {
  if (count == 0) return 0;
  const FlybyTargets t{next, records, sink, objects};
  return g_flyby_lanes_wide ? flyby_draw_lanes8(blocks, count, frame, t) : flyby_draw_lanes4(blocks, count, frame, t);
}

bool env_flyby_set_wide_lanes(bool on) {
  const bool was = g_flyby_lanes_wide;
  g_flyby_lanes_wide = on && flyby_lanes_avx2_present();
  return was;
}
