#include "env/flyby/lanes.h"

#include <cstddef>
#include <emmintrin.h>
#include <immintrin.h>

#include "core/math/float_lanes.h"
#include "core/math/scalar.h"
#include "core/math/trig_lanes.h"

namespace {

// Each step below repeats, lane by lane and operation by operation, what the
// one-object routines do (the angle's wrap, the four-lane sine and cosine,
// the spin's rows, the product with the turn), so that every lane's bits
// match theirs. The steps are written once over the lane tables and run
// four, eight or sixteen lanes an operation.

// The widest lanes the processor has, no wider than `width`: 16 (AVX-512),
// 8 (AVX2) or 4 (SSE2).
uint32_t flyby_lanes_granted(uint32_t width) {
  if (width >= 16 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq"))
    return 16;
  if (width >= 8 && __builtin_cpu_supports("avx2")) return 8;
  return 4;
}
uint32_t g_flyby_lane_width = flyby_lanes_granted(16);

// A record is its two matrices and a tail of 32 bytes (the node pose, word,
// light words, hidden groups and padding) that the draw clears whole: no
// node pose; word 0, as the mesh emitters skip an instance whose word shares
// a bit with the submission's flags (255 for the field).
static_assert(sizeof(ModelInstanceRecord) == 128 && offsetof(ModelInstanceRecord, pose) == 96,
              "a record is two matrices and a 32-byte tail");
float* flyby_record_floats(ModelInstanceRecord* to) { return reinterpret_cast<float*>(to); }

// Lane indices of each set of lanes, highest (newest) first, a nibble each:
// the permutation that packs those lanes to the bottom of a vector.
struct FlybyPackIndices {
  uint32_t word[256];
  constexpr FlybyPackIndices() : word{} {
    for (uint32_t bits = 0; bits < 256; bits++) {
      uint32_t packed = 0, at = 0;
      for (uint32_t k = 8; k-- > 0;)
        if (bits >> k & 1u) packed |= k << (4 * at++);
      word[bits] = packed;
    }
  }
};
constexpr FlybyPackIndices kFlybyPackIndices{};

// The lanes set in sixteen bits (no call: the baseline processor has no
// population count instruction).
uint32_t flyby_lanes_in(uint32_t bits) {
  bits = bits - (bits >> 1 & 0x5555u);
  bits = (bits & 0x3333u) + (bits >> 2 & 0x3333u);
  bits = (bits + (bits >> 4)) & 0x0F0Fu;
  return (bits + (bits >> 8)) & 0x1Fu;
}

// Each width's own steps over the shared tables: a part's lanes in `bits`
// packed to the bottom, highest first (`order`, then `pack`); its groups'
// bytes as lanes; the lanes' numbers; and the posed rows to their records.

// Four lanes (SSE2: no variable shuffle, the packing goes through memory).
struct FlybyLanes4 : FloatLanes4 {
  struct Order {
    uint32_t at[4];
  };
  static Order order(uint32_t bits) {
    const uint32_t packed = kFlybyPackIndices.word[bits];
    return Order{{packed & 0xFu, packed >> 4 & 0xFu, packed >> 8 & 0xFu, packed >> 12 & 0xFu}};
  }
  static V pack(const Order& order, V lanes) {
    alignas(16) float f[4];
    _mm_store_ps(f, lanes);
    return _mm_setr_ps(f[order.at[0]], f[order.at[1]], f[order.at[2]], f[order.at[3]]);
  }
  static I pack_i(const Order& order, I lanes) {
    alignas(16) int32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), lanes);
    return _mm_setr_epi32(w[order.at[0]], w[order.at[1]], w[order.at[2]], w[order.at[3]]);
  }
  static I load_bytes(const uint8_t* bytes) {
    return _mm_setr_epi32(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  static I lane_numbers() { return _mm_setr_epi32(0, 1, 2, 3); }
  // rows[r][l]: row r of lane l's record.
  static void put_records(const V (&rows)[3][4], ModelInstanceRecord* const* to) {
    for (int l = 0; l < 4; l++) {
      float* out = flyby_record_floats(to[l]);
      for (int r = 0; r < 3; r++) {
        _mm_store_ps(out + 4 * r, rows[r][l]);
        _mm_store_ps(out + 12 + 4 * r, rows[r][l]);
      }
      _mm_store_ps(out + 24, _mm_setzero_ps());
      _mm_store_ps(out + 28, _mm_setzero_ps());
    }
  }
};

#pragma GCC push_options
#pragma GCC target("avx2")
struct FlybyLanes8 : FloatLanes8 {
  using Order = __m256i;
  static Order order(uint32_t bits) {
    return _mm256_srlv_epi32(_mm256_set1_epi32(int32_t(kFlybyPackIndices.word[bits])),
                             _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  }
  static V pack(const Order& order, V lanes) { return _mm256_permutevar8x32_ps(lanes, order); }
  static I pack_i(const Order& order, I lanes) { return _mm256_permutevar8x32_epi32(lanes, order); }
  static I load_bytes(const uint8_t* bytes) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
  }
  static I lane_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  // Lane 4 h + l's rows in half h of rows[r][l]: each record in four 32-byte
  // stores: rows 0 and 1, row 2 and row 0 again (the previous world), rows 1
  // and 2, the tail.
  static void put_records(const V (&rows)[3][4], ModelInstanceRecord* const* to) {
    const V zero = _mm256_setzero_ps();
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
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
// GCC 12's 512-bit shuffles and broadcasts start from an undefined register
// that its own headers then report as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct FlybyLanes16 : FloatLanes16 {
  using Order = __m512i;
  static Order order(uint32_t bits) {
    // The set lanes from the highest down: packed lowest first, then read
    // back from the last packed.
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i packed = _mm512_maskz_compress_epi32(__mmask16(bits), iota);
    const int32_t last = int32_t(flyby_lanes_in(bits)) - 1;
    return _mm512_permutexvar_epi32(_mm512_sub_epi32(_mm512_set1_epi32(last), iota), packed);
  }
  static V pack(const Order& order, V lanes) { return _mm512_permutexvar_ps(order, lanes); }
  static I pack_i(const Order& order, I lanes) { return _mm512_permutexvar_epi32(order, lanes); }
  static I load_bytes(const uint8_t* bytes) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
  }
  static I lane_numbers() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
  // Lane 4 q + k's rows in quarter q of rows[r][k]. Each record is two
  // 64-byte stores: rows 0, 1, 2 and row 0 again (the previous world), then
  // rows 1 and 2 and the cleared tail.
  static void put_records(const V (&rows)[3][4], ModelInstanceRecord* const* to) {
    const __m512i quarter = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m512i first =
        _mm512_add_epi32(quarter, _mm512_setr_epi32(0, 0, 0, 0, 16, 16, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0));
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
};
#pragma GCC diagnostic pop
#pragma GCC pop_options

// The lanes in view gather in a window, side by side in the order the cull
// meets them (newest first), the cull of the next part never waiting on a
// pose; then the window's whole vectors are spun and posed one after
// another, each independent of the last. A window that fills poses its
// whole vectors and keeps the rest for the next.
enum FlybyStageRow : uint32_t {
  kFlybyStageX,  // the position at the frame's time
  kFlybyStageY,
  kFlybyStageZ,
  kFlybyStageAngle,  // spin speed x age, before its wrap
  kFlybyStageAxis,   // three rows: the spin axis
  kFlybyStageTurn = kFlybyStageAxis + 3,  // nine rows: the scaled turn, row by row
  kFlybyStageRows = kFlybyStageTurn + 9
};
constexpr uint32_t kFlybyWindowLanes = 256;
// The window's rows are the stage's, the angle's row taking its sine once
// the spin is found, and one more for the cosine.
constexpr uint32_t kFlybyWindowSine = kFlybyStageAngle, kFlybyWindowCosine = kFlybyStageRows;
struct alignas(64) FlybyWindow {
  float row[kFlybyStageRows + 1][kFlybyWindowLanes + kFlybyLaneCount];
  uint32_t group[kFlybyWindowLanes + kFlybyLaneCount];
  uint32_t object[kFlybyWindowLanes + kFlybyLaneCount];
};

// Where the draw puts the poses: the groups' next records, the records, the
// one the padding lanes write, and the object index per record (or null).
struct FlybyTargets {
  uint32_t* next;
  ModelInstanceRecord* records;
  uint32_t sink;
  uint32_t* objects;
};

LANES_GENERIC_BEGIN

// The turns are found by one rounding down, which gives the same bits as
// the one-object wrap for every input (NaNs and infinities too).
template <class L>
[[gnu::always_inline]] inline void flyby_wrap(typename L::V* angle) {
  const typename L::V turns = L::floor(L::add(L::mul(*angle, L::set(0.15915494f)), L::set(0.5f)));
  *angle = L::sub(*angle, L::mul(turns, L::set(kMathTwoPi)));
}

// The lane bits of the block's L::kWidth lanes from `first`: in view, and
// `dead` past their lifetime.
template <class L>
[[gnu::always_inline]] inline uint32_t flyby_cull(const FlybyLaneBlock& block, uint32_t first,
                                                  const FlybyLaneFrame& frame, uint32_t* dead) {
  using V = typename L::V;
  const V age = L::sub(L::set(frame.time), L::load(block.spawn_time + first));
  const V px = L::add(L::load(block.start[0] + first), L::mul(L::set(frame.speed), age));
  const V py = L::load(block.start[1] + first), pz = L::load(block.start[2] + first);
  const V below = L::neg(L::load(block.cull_radius + first));
  // Not born yet (age < 0) or outside a plane (d < -radius) leaves; a NaN
  // stays.
  auto inside = L::but_not(L::nonzero_i(L::load_i(block.drawable + first)), L::less(age, L::zero()));
  for (uint32_t i = 0; i < 6; i++) {
    const Vec4& q = frame.planes[i];
    const V d = L::add(L::add(L::add(L::mul(L::set(q.x), px), L::mul(L::set(q.y), py)), L::mul(L::set(q.z), pz)),
                       L::set(q.w));
    inside = L::but_not(inside, L::less(d, below));
  }
  *dead = L::mask_bits(L::greater(age, L::set(frame.lifetime)));
  return L::mask_bits(inside);
}

// Stages the lanes in `bits` of the block's L::kWidth lanes from `first`
// (block `index`) at `at` in the window, newest first.
template <class L>
[[gnu::always_inline]] inline void flyby_stage(const FlybyLaneBlock& block, uint32_t index, uint32_t first,
                                               uint32_t bits, const FlybyLaneFrame& frame, FlybyWindow* window,
                                               uint32_t at) {
  using V = typename L::V;
  const typename L::Order order = L::order(bits);
  const typename L::I object = L::add_i(L::set_i(int32_t(index * kFlybyLaneCount + first)), L::lane_numbers());
  L::store_i(window->group + at, L::pack_i(order, L::load_bytes(block.group + first)));
  L::store_i(window->object + at, L::pack_i(order, object));
  const V age = L::sub(L::set(frame.time), L::load(block.spawn_time + first));
  const V lanes[kFlybyStageRows] = {
      L::add(L::load(block.start[0] + first), L::mul(L::set(frame.speed), age)),
      L::load(block.start[1] + first),
      L::load(block.start[2] + first),
      L::mul(L::load(block.spin_speed + first), age),
      L::load(block.axis[0] + first),
      L::load(block.axis[1] + first),
      L::load(block.axis[2] + first),
      L::load(block.turn[0] + first),
      L::load(block.turn[1] + first),
      L::load(block.turn[2] + first),
      L::load(block.turn[3] + first),
      L::load(block.turn[4] + first),
      L::load(block.turn[5] + first),
      L::load(block.turn[6] + first),
      L::load(block.turn[7] + first),
      L::load(block.turn[8] + first),
  };
#pragma GCC unroll 16
  for (uint32_t r = 0; r < kFlybyStageRows; r++) L::store(window->row[r] + at, L::pack(order, lanes[r]));
}

// Spins and poses the L::kWidth lanes of the window from `at` into their
// records, their sines and cosines found.
template <class L>
[[gnu::always_inline]] inline void flyby_pose(const FlybyWindow& window, uint32_t at,
                                              ModelInstanceRecord* const* to) {
  using V = typename L::V;
  // (Each row loaded where it is used: no lambda, whose vectors would cross
  // a call of no target.)
  const V sn = L::load(window.row[kFlybyWindowSine] + at), cs = L::load(window.row[kFlybyWindowCosine] + at);
  const V k = L::sub(L::set(1.0f), cs);
  const V x = L::load(window.row[kFlybyStageAxis] + at), y = L::load(window.row[kFlybyStageAxis + 1] + at),
          z = L::load(window.row[kFlybyStageAxis + 2] + at);
  const V xx = L::mul(L::mul(x, x), k), xy = L::mul(L::mul(x, y), k);
  const V xz = L::mul(L::mul(x, z), k), yy = L::mul(L::mul(y, y), k);
  const V yz = L::mul(L::mul(y, z), k), zz = L::mul(L::mul(z, z), k);
  const V xs = L::mul(x, sn), ys = L::mul(y, sn), zs = L::mul(z, sn);
  const V spin[3][3] = {{L::add(cs, xx), L::sub(xy, zs), L::add(xz, ys)},
                        {L::add(xy, zs), L::add(cs, yy), L::sub(yz, xs)},
                        {L::sub(xz, ys), L::add(yz, xs), L::add(cs, zz)}};
  const V zero = L::zero();
  const float* const turn = window.row[kFlybyStageTurn] + at;
  constexpr uint32_t kRow = kFlybyWindowLanes + kFlybyLaneCount;  // floats from one window row to the next
  V rows[3][4];
#pragma GCC unroll 3
  for (int r = 0; r < 3; r++) {
#pragma GCC unroll 3
    for (int col = 0; col < 3; col++)
      rows[r][col] = L::add(L::add(L::add(L::mul(spin[r][0], L::load(turn + col * kRow)),
                                          L::mul(spin[r][1], L::load(turn + (3 + col) * kRow))),
                                   L::mul(spin[r][2], L::load(turn + (6 + col) * kRow))),
                            zero);
    rows[r][3] = L::load(window.row[kFlybyStageX + r] + at);
    // Within each quarter, lane l's row r to rows[r][l].
    L::transpose_quarters(rows[r]);
  }
  L::put_records(rows, to);
}

// Poses the window's first `count` lanes, L::kWidth at a time; the lanes past
// `count` in the last vector are cleared and written to the sink.
template <class L>
[[gnu::always_inline]] inline void flyby_pose_window(FlybyWindow* window, uint32_t count,
                                                     const FlybyTargets& targets) {
  constexpr uint32_t kWidth = L::kWidth;
  const uint32_t end = (count + kWidth - 1) & ~(kWidth - 1);
  for (uint32_t r = 0; r < kFlybyStageRows; r++)
    for (uint32_t i = count; i < end; i++) window->row[r][i] = 0.0f;
  // The spins' sines and cosines first, in a pass of their own: their long
  // chains then run side by side rather than ahead of each pose.
  for (uint32_t at = 0; at < end; at += kWidth) {
    typename L::V angle = L::load(window->row[kFlybyStageAngle] + at), sine, cosine;
    flyby_wrap<L>(&angle);
    math_sincos_lanes_of<L, 1>(&angle, &sine, &cosine);
    L::store(window->row[kFlybyWindowSine] + at, sine);
    L::store(window->row[kFlybyWindowCosine] + at, cosine);
  }
  ModelInstanceRecord* const records = targets.records;
  uint32_t* const next = targets.next;
  ModelInstanceRecord* const sink = records + targets.sink;
  for (uint32_t at = 0; at < end; at += kWidth) {
    ModelInstanceRecord* to[kWidth];
    const uint32_t real = count - at < kWidth ? count - at : kWidth;
    for (uint32_t i = 0; i < real; i++) to[i] = records + next[window->group[at + i]]++;
    for (uint32_t i = real; i < kWidth; i++) to[i] = sink;
    if (targets.objects)
      for (uint32_t i = 0; i < real; i++) targets.objects[to[i] - records] = window->object[at + i];
    flyby_pose<L>(*window, at, to);
  }
}

// The draw over the blocks, newest first, L::kWidth lanes a part, each
// block's parts from the top.
template <class L>
[[gnu::always_inline]] inline uint32_t flyby_draw_lanes_of(const FlybyLaneBlock* blocks, uint32_t count,
                                                          const FlybyLaneFrame& frame, const FlybyTargets& targets) {
  constexpr uint32_t kWidth = L::kWidth;
  constexpr uint32_t kAll = (1u << kWidth) - 1u;
  FlybyWindow window;
  uint32_t fill = 0, drawn = 0;
  bool stop = false;
  for (uint32_t part = (count - 1) / kWidth + 1; part-- > 0 && !stop;) {
    const uint32_t index = part * kWidth / kFlybyLaneCount, first = part * kWidth % kFlybyLaneCount;
    uint32_t dead = 0;
    uint32_t bits = flyby_cull<L>(blocks[index], first, frame, &dead);
    // The lanes holding one of the `count` objects and newer than the
    // newest dead one (every older lane is past its lifetime too).
    const uint32_t held = part * kWidth;
    const uint32_t valid = count - held >= kWidth ? kAll : (1u << (count - held)) - 1u;
    dead &= valid;
    bits &= valid;
    if (dead) bits &= ~((2u << (31 - uint32_t(__builtin_clz(dead)))) - 1u);
    stop = dead != 0;
    if (fill > kFlybyWindowLanes - kWidth) {
      // A full window: its whole vectors go, the rest moves down.
      const uint32_t whole = fill & ~(kWidth - 1);
      flyby_pose_window<L>(&window, whole, targets);
      for (uint32_t r = 0; r < kFlybyStageRows; r++) L::store(window.row[r], L::load(window.row[r] + whole));
      L::store_i(window.group, L::load_i(window.group + whole));
      L::store_i(window.object, L::load_i(window.object + whole));
      fill -= whole;
    }
    // A part with no lane in view stages nothing.
    if (!bits) continue;
    flyby_stage<L>(blocks[index], index, first, bits, frame, &window, fill);
    const uint32_t staged = flyby_lanes_in(bits);
    fill += staged;
    drawn += staged;
  }
  flyby_pose_window<L>(&window, fill, targets);
  return drawn;
}

LANES_GENERIC_END

uint32_t flyby_cull4(const FlybyLaneBlock& block, uint32_t first, const FlybyLaneFrame& frame, uint32_t* dead) {
  return flyby_cull<FlybyLanes4>(block, first, frame, dead);
}
LANES_TARGET8 uint32_t flyby_cull8(const FlybyLaneBlock& block, uint32_t first, const FlybyLaneFrame& frame,
                                   uint32_t* dead) {
  return flyby_cull<FlybyLanes8>(block, first, frame, dead);
}
LANES_TARGET16 uint32_t flyby_cull16(const FlybyLaneBlock& block, uint32_t first, const FlybyLaneFrame& frame,
                                     uint32_t* dead) {
  return flyby_cull<FlybyLanes16>(block, first, frame, dead);
}

uint32_t flyby_draw_lanes4(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                           const FlybyTargets& targets) {
  return flyby_draw_lanes_of<FlybyLanes4>(blocks, count, frame, targets);
}
LANES_TARGET8 uint32_t flyby_draw_lanes8(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                                         const FlybyTargets& targets) {
  return flyby_draw_lanes_of<FlybyLanes8>(blocks, count, frame, targets);
}
LANES_TARGET16 uint32_t flyby_draw_lanes16(const FlybyLaneBlock* blocks, uint32_t count,
                                           const FlybyLaneFrame& frame, const FlybyTargets& targets) {
  return flyby_draw_lanes_of<FlybyLanes16>(blocks, count, frame, targets);
}

}  // namespace

uint32_t env_flyby_cull_lanes(const FlybyLaneBlock& block, const FlybyLaneFrame& frame, uint32_t* dead) {
  if (g_flyby_lane_width == 16) return flyby_cull16(block, 0, frame, dead);
  uint32_t bits = 0;
  *dead = 0;
  const uint32_t width = g_flyby_lane_width;
  for (uint32_t first = 0; first < kFlybyLaneCount; first += width) {
    uint32_t part_dead = 0;
    bits |= (width == 8 ? flyby_cull8(block, first, frame, &part_dead) : flyby_cull4(block, first, frame, &part_dead))
            << first;
    *dead |= part_dead << first;
  }
  return bits;
}

uint32_t env_flyby_draw_lanes(const FlybyLaneBlock* blocks, uint32_t count, const FlybyLaneFrame& frame,
                              uint32_t next[kFlybyDrawGroups], ModelInstanceRecord* records, uint32_t sink,
                              uint32_t* objects) {
  if (count == 0) return 0;
  const FlybyTargets targets{next, records, sink, objects};
  if (g_flyby_lane_width == 16) return flyby_draw_lanes16(blocks, count, frame, targets);
  return g_flyby_lane_width == 8 ? flyby_draw_lanes8(blocks, count, frame, targets)
                                 : flyby_draw_lanes4(blocks, count, frame, targets);
}

uint32_t env_flyby_set_lane_width(uint32_t width) {
  const uint32_t was = g_flyby_lane_width;
  g_flyby_lane_width = flyby_lanes_granted(width);
  return was;
}
