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

float* flyby_pack_row(const FlybyPack& p, uint32_t row) { return p.rows + size_t(row) * p.stride; }

// The lanes set in eight bits (no call: the baseline processor has no
// population count instruction).
uint32_t flyby_lanes_in(uint32_t bits) {
  bits = bits - (bits >> 1 & 0x55u);
  bits = (bits & 0x33u) + (bits >> 2 & 0x33u);
  return (bits + (bits >> 4)) & 0x0Fu;
}

// Each packed lane's record index: the next of its group's run, in the
// packed order (newest first); `objects`, when not null, gets at that index
// the lane's object index.
void flyby_pack_targets(const FlybyPack& p, uint32_t n, uint32_t next[kFlybyDrawGroups], uint32_t* objects) {
  for (uint32_t i = 0; i < n; i++) p.to[i] = next[p.to[i]]++;
  if (objects)
    for (uint32_t i = 0; i < n; i++) objects[p.to[i]] = p.object[i];
}

// The lanes past the last packed one up to the next eight: zero values and
// the sink's record, so that the steps run on whole vectors.
void flyby_pack_pad(const FlybyPack& p, uint32_t n) {
  for (uint32_t r = 0; r < kFlybyPackRows; r++)
    for (uint32_t i = n; i < n + kFlybyLaneCount; i++) flyby_pack_row(p, r)[i] = 0.0f;
  for (uint32_t i = n; i < n + kFlybyLaneCount; i++) p.to[i] = p.sink;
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

// ---- SSE2, four lanes ------------------------------------------------------------

// One lane at a time: its position, the angle and the fixed values, the
// same operations as the vector forms (one rounding each).
void flyby_pack_block4(const FlybyLaneBlock& b, uint32_t index, uint32_t bits, const FlybyLaneFrame& f,
                       const FlybyPack& p, uint32_t fill) {
  for (uint32_t at = fill; bits; at++) {
    const uint32_t k = 31u - uint32_t(__builtin_clz(bits));
    bits ^= 1u << k;
    p.to[at] = b.group[k];
    p.object[at] = index * kFlybyLaneCount + k;
    const float age = f.time - b.spawn_time[k];
    flyby_pack_row(p, kFlybyPackX)[at] = b.start[0][k] + f.speed * age;
    flyby_pack_row(p, kFlybyPackY)[at] = b.start[1][k];
    flyby_pack_row(p, kFlybyPackZ)[at] = b.start[2][k];
    flyby_pack_row(p, kFlybyPackAngle)[at] = b.spin_speed[k] * age;
    for (uint32_t i = 0; i < 3; i++) flyby_pack_row(p, kFlybyPackAxis + i)[at] = b.axis[i][k];
    for (uint32_t i = 0; i < 9; i++) flyby_pack_row(p, kFlybyPackTurn + i)[at] = b.turn[i][k];
  }
}

void flyby_spin4(const FlybyPack& p, uint32_t at) {
  __m128 sn, cs;
  math_sincos_lanes(flyby_wrap4(_mm_load_ps(flyby_pack_row(p, kFlybyPackAngle) + at)), &sn, &cs);
  _mm_store_ps(flyby_pack_row(p, kFlybyPackSine) + at, sn);
  _mm_store_ps(flyby_pack_row(p, kFlybyPackCosine) + at, cs);
}

void flyby_pose4(const FlybyPack& p, uint32_t at, ModelInstanceRecord* records) {
  auto row = [&](uint32_t r) { return _mm_load_ps(flyby_pack_row(p, r) + at); };
  const __m128 sn = row(kFlybyPackSine), cs = row(kFlybyPackCosine);
  const __m128 k = _mm_sub_ps(_mm_set1_ps(1.0f), cs);
  const __m128 x = row(kFlybyPackAxis), y = row(kFlybyPackAxis + 1), z = row(kFlybyPackAxis + 2);
  const __m128 xx = _mm_mul_ps(_mm_mul_ps(x, x), k), xy = _mm_mul_ps(_mm_mul_ps(x, y), k);
  const __m128 xz = _mm_mul_ps(_mm_mul_ps(x, z), k), yy = _mm_mul_ps(_mm_mul_ps(y, y), k);
  const __m128 yz = _mm_mul_ps(_mm_mul_ps(y, z), k), zz = _mm_mul_ps(_mm_mul_ps(z, z), k);
  const __m128 xs = _mm_mul_ps(x, sn), ys = _mm_mul_ps(y, sn), zs = _mm_mul_ps(z, sn);
  const __m128 spin[3][3] = {{_mm_add_ps(cs, xx), _mm_sub_ps(xy, zs), _mm_add_ps(xz, ys)},
                             {_mm_add_ps(xy, zs), _mm_add_ps(cs, yy), _mm_sub_ps(yz, xs)},
                             {_mm_sub_ps(xz, ys), _mm_add_ps(yz, xs), _mm_add_ps(cs, zz)}};
  const __m128 zero = _mm_setzero_ps();
  ModelInstanceRecord* to[4];
  for (int l = 0; l < 4; l++) to[l] = records + p.to[at + l];
  for (int r = 0; r < 3; r++) {
    __m128 c[4];
    for (int col = 0; col < 3; col++)
      c[col] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(spin[r][0], row(kFlybyPackTurn + col)),
                                                _mm_mul_ps(spin[r][1], row(kFlybyPackTurn + 3 + col))),
                                     _mm_mul_ps(spin[r][2], row(kFlybyPackTurn + 6 + col))),
                          zero);
    c[3] = row(kFlybyPackX + r);
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    for (int l = 0; l < 4; l++) flyby_put_row(to[l], r, c[l]);
  }
  for (int l = 0; l < 4; l++) flyby_clear_tail(to[l]);
}

uint32_t flyby_cull_pack4(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                          uint32_t next[kFlybyDrawGroups], const FlybyPack& pack, uint32_t* objects) {
  uint32_t n = 0;
  bool stop = false;
  for (uint32_t b = (count - 1) / kFlybyLaneCount + 1; b-- > 0 && !stop;) {
    uint32_t dead = 0, dead_high = 0;
    const uint32_t low = flyby_cull4(blocks[b], 0, frame, &dead), high = flyby_cull4(blocks[b], 4, frame, &dead_high);
    const uint32_t bits = flyby_live_bits(low | high << 4, dead | dead_high << 4, b, count, &stop);
    if (!bits) continue;
    flyby_pack_block4(blocks[b], b, bits, frame, pack, n);
    n += flyby_lanes_in(bits);
  }
  flyby_pack_targets(pack, n, next, objects);
  flyby_pack_pad(pack, n);
  for (uint32_t at = 0; at < n; at += 4) flyby_spin4(pack, at);
  return n;
}

void flyby_pose_pack4(const FlybyPack& pack, uint32_t n, ModelInstanceRecord* records) {
  for (uint32_t at = 0; at < n; at += 4) flyby_pose4(pack, at, records);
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

__attribute__((target("avx2"))) void flyby_pack_block8(const FlybyLaneBlock& b, uint32_t index, uint32_t bits,
                                                        const FlybyLaneFrame& f, const FlybyPack& p, uint32_t fill) {
  const __m256i order = _mm256_srlv_epi32(_mm256_set1_epi32(int32_t(kFlybyPackIndices.word[bits])),
                                          _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  const __m256i group = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.group)));
  const __m256i object = _mm256_add_epi32(_mm256_set1_epi32(int32_t(index * kFlybyLaneCount)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p.to + fill), _mm256_permutevar8x32_epi32(group, order));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p.object + fill), _mm256_permutevar8x32_epi32(object, order));
  const __m256 age = _mm256_sub_ps(_mm256_set1_ps(f.time), _mm256_load_ps(b.spawn_time));
  const __m256 lanes[kFlybyPackSine] = {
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
  for (uint32_t r = 0; r < kFlybyPackSine; r++)
    _mm256_storeu_ps(flyby_pack_row(p, r) + fill, _mm256_permutevar8x32_ps(lanes[r], order));
}

// The spins of N packs of eight side by side.
template <int N>
__attribute__((target("avx2"))) void flyby_spin8_many(const FlybyPack& p, uint32_t at) {
  __m256 angle[N], sn[N], cs[N];
  for (int u = 0; u < N; u++) angle[u] = _mm256_load_ps(flyby_pack_row(p, kFlybyPackAngle) + at + 8 * u);
  flyby_wrap8_many<N>(angle);
  math_sincos_lanes8_many<N>(angle, sn, cs);
  for (int u = 0; u < N; u++) {
    _mm256_store_ps(flyby_pack_row(p, kFlybyPackSine) + at + 8 * u, sn[u]);
    _mm256_store_ps(flyby_pack_row(p, kFlybyPackCosine) + at + 8 * u, cs[u]);
  }
}

__attribute__((target("avx2"))) __m256 flyby_pack_load8(const FlybyPack& p, uint32_t row, uint32_t at) {
  return _mm256_load_ps(flyby_pack_row(p, row) + at);
}

__attribute__((target("avx2"))) void flyby_pose8(const FlybyPack& p, uint32_t at, ModelInstanceRecord* records) {
  const __m256 sn = flyby_pack_load8(p, kFlybyPackSine, at), cs = flyby_pack_load8(p, kFlybyPackCosine, at);
  const __m256 k = _mm256_sub_ps(_mm256_set1_ps(1.0f), cs);
  const __m256 x = flyby_pack_load8(p, kFlybyPackAxis, at), y = flyby_pack_load8(p, kFlybyPackAxis + 1, at),
               z = flyby_pack_load8(p, kFlybyPackAxis + 2, at);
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
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(spin[r][0], flyby_pack_load8(p, kFlybyPackTurn + col, at)),
                                      _mm256_mul_ps(spin[r][1], flyby_pack_load8(p, kFlybyPackTurn + 3 + col, at))),
                        _mm256_mul_ps(spin[r][2], flyby_pack_load8(p, kFlybyPackTurn + 6 + col, at))),
          zero);
    c[3] = flyby_pack_load8(p, kFlybyPackX + r, at);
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
    float* low = flyby_record_floats(records + p.to[at + l]);
    float* high = flyby_record_floats(records + p.to[at + l + 4]);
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

__attribute__((target("avx2"))) uint32_t flyby_cull_pack8(const FlybyLaneBlock* blocks, uint32_t count,
                                                          const FlybyLaneFrame& frame, uint32_t next[kFlybyDrawGroups],
                                                          const FlybyPack& pack, uint32_t* objects) {
  uint32_t n = 0;
  bool stop = false;
  for (uint32_t b = (count - 1) / kFlybyLaneCount + 1; b-- > 0 && !stop;) {
    uint32_t dead = 0;
    const uint32_t bits = flyby_live_bits(flyby_cull8(blocks[b], frame, &dead), dead, b, count, &stop);
    if (!bits) continue;
    flyby_pack_block8(blocks[b], b, bits, frame, pack, n);
    n += flyby_lanes_in(bits);
  }
  flyby_pack_targets(pack, n, next, objects);
  flyby_pack_pad(pack, n);
  const uint32_t padded = (n + 7) / 8 * 8;
  uint32_t at = 0;
  for (; at + 32 <= padded; at += 32) flyby_spin8_many<4>(pack, at);
  for (; at < padded; at += 8) flyby_spin8_many<1>(pack, at);
  return n;
}

__attribute__((target("avx2"))) void flyby_pose_pack8(const FlybyPack& pack, uint32_t n,
                                                       ModelInstanceRecord* records) {
  for (uint32_t at = 0; at < n; at += 8) flyby_pose8(pack, at, records);
}

}  // namespace

uint32_t env_flyby_cull_lanes(const FlybyLaneBlock& block, const FlybyLaneFrame& frame, uint32_t* dead) {
  if (g_flyby_lanes_wide) return flyby_cull8(block, frame, dead);
  uint32_t dead_high = 0;
  const uint32_t low = flyby_cull4(block, 0, frame, dead), high = flyby_cull4(block, 4, frame, &dead_high);
  *dead |= dead_high << 4;
  return low | high << 4;
}

uint32_t env_flyby_cull_pack(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                             uint32_t next[kFlybyDrawGroups], FlybyPack* pack, uint32_t* objects) {
  if (count == 0) return 0;
  return g_flyby_lanes_wide ? flyby_cull_pack8(blocks, count, frame, next, *pack, objects)
                            : flyby_cull_pack4(blocks, count, frame, next, *pack, objects);
}

void env_flyby_pose_pack(const FlybyPack& pack, uint32_t n, ModelInstanceRecord* records) {
  if (g_flyby_lanes_wide)
    flyby_pose_pack8(pack, n, records);
  else
    flyby_pose_pack4(pack, n, records);
}

bool env_flyby_set_wide_lanes(bool on) {
  const bool was = g_flyby_lanes_wide;
  g_flyby_lanes_wide = on && flyby_lanes_avx2_present();
  return was;
}
