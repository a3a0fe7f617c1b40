// The trail's cut and ribbons at each lane width: a trail point is four
// floats, one block of a vector, and the ribbons take one point a vector
// (SSE2), two (AVX2) or four (AVX-512); the cut takes up to four nodes at a
// time, turned into points one store each or by one 512-bit permute each.
// The arithmetic is written once (trail_ribbons.cpp) over these tables;
// they add the loads and stores of each width. Every width gives the same
// bits.
#pragma once
#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "core/math/float_lanes.h"
#include "play/draw/note_track.h"

// x, y, z divided by their length (zero for a zero or NaN length).
inline __m128 nt_unit_lanes(__m128 vector) {
  const __m128 sq = _mm_mul_ps(vector, vector);
  const __m128 l2 = _mm_add_ss(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, 1)), _mm_movehl_ps(sq, sq));
  const __m128 l = _mm_sqrt_ss(l2);
  if (!(_mm_cvtss_f32(l) > 0.0f)) return _mm_setzero_ps();
  return _mm_div_ps(vector, _mm_shuffle_ps(l, l, 0));
}

// The unit side (0, 0, 1) x dir = (-dy, dx) of a direction's x, y, z as
// sx sy 0 0: zero for a tiny or non-finite direction. The ribbons spread
// across it; worked out where the direction is made.
inline __m128 nt_unit_side(__m128 dir) {
  alignas(16) float d[4];
  _mm_store_ps(d, dir);
  const float l2 = d[1] * d[1] + d[0] * d[0];
  // A finite l2 means finite x and y; z is checked apart.
  const float z_nought = d[2] * 0.0f;
  if (!(l2 > 1e-30f) || !(l2 < std::numeric_limits<float>::infinity()) || z_nought != z_nought)
    return _mm_setzero_ps();
  const float inv = 1.0f / _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(l2)));
  return _mm_setr_ps(-(d[1] * inv), d[0] * inv, 0.0f, 0.0f);
}

// A node's position (w 1), direction (w 0) and colour.
inline __m128 nt_node_pos(const TrailNode& node) {
  return _mm_or_ps(_mm_and_ps(_mm_load_ps(node.position), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))),
                   _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
}
inline __m128 nt_node_dir(const TrailNode& node) {
  return _mm_and_ps(_mm_load_ps(node.direction), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}
inline __m128 nt_node_col(const TrailNode& node) { return _mm_load_ps(node.colour); }

// A point's colour bytes R, G, B, A, each channel clamped (NaN as 0) and
// rounded; with 0 and 1 beside it for the pair's `across` words: 0 c 1 c.
inline __m128 nt_colour_tail(const TrailPoint& point) {
  const __m128i q = _mm_cvttps_epi32(_mm_add_ps(
      _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_load_ps(&point.colour.x), _mm_setzero_ps()), _mm_set1_ps(1.0f)),
                 _mm_set1_ps(255.0f)),
      _mm_set1_ps(0.5f)));
  const __m128i packed = _mm_packs_epi32(q, q);
  return _mm_castsi128_ps(_mm_unpacklo_epi32(_mm_setr_epi32(0, 0x3f800000, 0, 0), _mm_packus_epi16(packed, packed)));
}

// Lane 3 of a vertex's first four floats carries `along`: x, y, z come from
// the centre (lane 3 zero) and side (lanes 2, 3 zero), and lane 3 from the
// distance (lane 3 alone) times the rate plus the scroll.
inline __m128 nt_point_centre(const TrailPoint& point) {
  return _mm_and_ps(_mm_load_ps(&point.position.x), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}
inline __m128 nt_point_distance(const TrailPoint& point) {
  return _mm_and_ps(_mm_loadu_ps(&point.position.x + 5), _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1)));
}
inline __m128 nt_point_side(const TrailPoint& point) {
  return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(point.side)));  // sx sy 0 0
}

// The four-lane (SSE2) operations: a point a vector, a node at a time.
struct TrailLanes4 : FloatLanes4 {
  static constexpr int32_t kPoints = 1;
  // A vector of points' values for the ribbons: the centre (x y z 0), the
  // distance (0 0 0 d), the side (sx sy 0 0), the width scale in every
  // lane, and the colour tail (0 c 1 c).
  struct Points {
    V centre, distance, side, scale, tail;
  };
  static V of_block(__m128 block) { return block; }
  static Points load_points(const TrailPoint* points) {
    const TrailPoint& point = points[0];
    return {nt_point_centre(point), nt_point_distance(point), nt_point_side(point), _mm_set1_ps(point.width_scale),
            nt_colour_tail(point)};
  }
  // The points' pairs from their left (a) and right (b) vertices' first
  // four floats: 48 bytes a point, a x y z along | 0 colour b x y | b z
  // along 1 colour.
  static void put_pairs(float* write, V left, V right, const Points& points) {
    _mm_storeu_ps(write, left);
    _mm_storeu_ps(write + 4, _mm_shuffle_ps(points.tail, right, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(write + 8, _mm_shuffle_ps(right, points.tail, _MM_SHUFFLE(3, 2, 3, 2)));
  }
  // The bounds grown by each point's left then right vertex, point after
  // point: minps(v, b) and maxps(v, b) are b's plain comparison, v < b ? v
  // : b, so that a NaN coordinate leaves them alone.
  static void grow(V left, V right, __m128* lo, __m128* hi) {
    *lo = _mm_min_ps(right, _mm_min_ps(left, *lo));
    *hi = _mm_max_ps(right, _mm_max_ps(left, *hi));
  }

  // Up to four nodes for the cut: each node's first quad (x y z value), a
  // zero one past `count`.
  struct Nodes {
    __m128 head[4];
  };
  static Nodes load_nodes(const TrailNode* nodes, int32_t count) {
    Nodes out;
    for (int q = 0; q < 4; ++q) out.head[q] = q < count ? _mm_load_ps(nodes[q].position) : _mm_setzero_ps();
    return out;
  }
  // The first `count` nodes' points: position (w 1), direction (w 0), the
  // distance and width scale (lanes of `distances` and `widths`), the side
  // and the colour.
  static void put_cut_points(TrailPoint* out, const TrailNode* nodes, const Nodes&, int32_t count, __m128 distances,
                             __m128 widths) {
    const __m128 low = _mm_unpacklo_ps(distances, widths), high = _mm_unpackhi_ps(distances, widths);
    const __m128 pairs[4] = {low, _mm_movehl_ps(low, low), high, _mm_movehl_ps(high, high)};
    for (int32_t q = 0; q < count; ++q) {
      const TrailNode& node = nodes[q];
      TrailPoint& point = out[q];
      _mm_store_ps(&point.position.x, nt_node_pos(node));
      _mm_store_ps(&point.direction.x, nt_node_dir(node));
      _mm_store_ps(&point.distance, _mm_movelh_ps(pairs[q], _mm_load_ps(node.side)));
      _mm_store_ps(&point.colour.x, nt_node_col(node));
    }
  }
};

#pragma GCC push_options
#pragma GCC target("avx2")
// The eight-lane (AVX2) operations: two points a vector.
struct TrailLanes8 : FloatLanes8 {
  static constexpr int32_t kPoints = 2;
  struct Points {
    V centre, distance, side, scale, tail;
  };
  static V pair(__m128 first, __m128 second) { return _mm256_insertf128_ps(_mm256_castps128_ps256(first), second, 1); }
  static V of_block(__m128 block) { return pair(block, block); }
  static Points load_points(const TrailPoint* points) {
    const TrailPoint &p0 = points[0], &p1 = points[1];
    return {pair(nt_point_centre(p0), nt_point_centre(p1)), pair(nt_point_distance(p0), nt_point_distance(p1)),
            pair(nt_point_side(p0), nt_point_side(p1)), pair(_mm_set1_ps(p0.width_scale), _mm_set1_ps(p1.width_scale)),
            pair(nt_colour_tail(p0), nt_colour_tail(p1))};
  }
  // The two points' 96 bytes as three 32-byte stores.
  static void put_pairs(float* write, V left, V right, const Points& points) {
    const V middle = _mm256_shuffle_ps(points.tail, right, _MM_SHUFFLE(1, 0, 1, 0));
    const V high = _mm256_shuffle_ps(right, points.tail, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu_ps(write, _mm256_permute2f128_ps(left, middle, 0x20));       // a0 | m0
    _mm256_storeu_ps(write + 8, _mm256_blend_ps(high, left, 0xf0));             // h0 | a1
    _mm256_storeu_ps(write + 16, _mm256_permute2f128_ps(middle, high, 0x31));  // m1 | h1
  }
  static void grow(V left, V right, __m128* lo, __m128* hi) {
    const __m128 a0 = _mm256_castps256_ps128(left), b0 = _mm256_castps256_ps128(right);
    const __m128 a1 = _mm256_extractf128_ps(left, 1), b1 = _mm256_extractf128_ps(right, 1);
    *lo = _mm_min_ps(b1, _mm_min_ps(a1, _mm_min_ps(b0, _mm_min_ps(a0, *lo))));
    *hi = _mm_max_ps(b1, _mm_max_ps(a1, _mm_max_ps(b0, _mm_max_ps(a0, *hi))));
  }
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx2")
// GCC 12's 512-bit shuffles and broadcasts start from an undefined register
// that its own headers then report as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The sixteen-lane (AVX-512) operations: four points a vector, a point or a
// node one 64-byte register.
struct TrailLanes16 : FloatLanes16 {
  static constexpr int32_t kPoints = 4;
  // The colour tails ride in the indices of the pairs' permutes: `picks`
  // take lanes of a (0-15) and b (16-31), and their other lanes are the
  // colour words.
  struct Points {
    V centre, distance, side, scale;
    __m512i picks[3];
  };
  // Where the pairs' three registers a0 m0 h0 a1 | m1 h1 a2 m2 | h2 a3 m3 h3
  // (m = 0 colour b.x b.y, h = b.z b.along 1 colour) take their lanes, and
  // which of their lanes are colour words.
  static constexpr __mmask16 kTails[3] = {0x0C30, 0x30C3, 0xC30C};
  static V of_block(__m128 block) { return _mm512_broadcast_f32x4(block); }
  // The points come in as one register each and are turned into centres,
  // distances, sides, scales and colours of the four at once.
  static Points load_points(const TrailPoint* points) {
    static_assert(sizeof(TrailPoint) == 64, "a point is one 64-byte register");
    const float* in = &points[0].position.x;
    const __m512 p0 = _mm512_loadu_ps(in), p1 = _mm512_loadu_ps(in + 16);
    const __m512 p2 = _mm512_loadu_ps(in + 32), p3 = _mm512_loadu_ps(in + 48);
    // Quarters 0 (position), 2 (distance, width scale, side) and 3 (colour).
    const __m512 e01 = _mm512_shuffle_f32x4(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 e23 = _mm512_shuffle_f32x4(p2, p3, _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 position = _mm512_shuffle_f32x4(e01, e23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 dws = _mm512_shuffle_f32x4(e01, e23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m512 colour = _mm512_shuffle_f32x4(_mm512_shuffle_f32x4(p0, p1, _MM_SHUFFLE(3, 3, 3, 3)),
                                               _mm512_shuffle_f32x4(p2, p3, _MM_SHUFFLE(3, 3, 3, 3)),
                                               _MM_SHUFFLE(2, 0, 2, 0));
    Points out;
    out.centre = _mm512_maskz_mov_ps(0x7777, position);
    out.distance = _mm512_maskz_permute_ps(0x8888, dws, _MM_SHUFFLE(0, 0, 0, 0));
    out.side = _mm512_maskz_permute_ps(0x3333, dws, _MM_SHUFFLE(3, 2, 3, 2));
    out.scale = _mm512_permute_ps(dws, _MM_SHUFFLE(1, 1, 1, 1));
    const __m512i q = _mm512_cvttps_epi32(_mm512_add_ps(
        _mm512_mul_ps(_mm512_min_ps(_mm512_max_ps(colour, _mm512_setzero_ps()), _mm512_set1_ps(1.0f)),
                      _mm512_set1_ps(255.0f)),
        _mm512_set1_ps(0.5f)));
    const __m512i packed = _mm512_packs_epi32(q, q);
    const __m512i tails =
        _mm512_unpacklo_epi32(_mm512_set4_epi32(0, 0, 0x3f800000, 0), _mm512_packus_epi16(packed, packed));
    const __m512i pick0 = _mm512_setr_epi32(0, 1, 2, 3, 0, 0, 16, 17, 18, 19, 0, 0, 4, 5, 6, 7);
    const __m512i pick1 = _mm512_setr_epi32(0, 0, 20, 21, 22, 23, 0, 0, 8, 9, 10, 11, 0, 0, 24, 25);
    const __m512i pick2 = _mm512_setr_epi32(26, 27, 0, 0, 12, 13, 14, 15, 0, 0, 28, 29, 30, 31, 0, 0);
    const __m512i tail0 = _mm512_setr_epi32(0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 3, 0, 0, 0, 0);
    const __m512i tail1 = _mm512_setr_epi32(4, 5, 0, 0, 0, 0, 6, 7, 0, 0, 0, 0, 8, 9, 0, 0);
    const __m512i tail2 = _mm512_setr_epi32(0, 0, 10, 11, 0, 0, 0, 0, 12, 13, 0, 0, 0, 0, 14, 15);
    out.picks[0] = _mm512_mask_permutexvar_epi32(pick0, kTails[0], tail0, tails);
    out.picks[1] = _mm512_mask_permutexvar_epi32(pick1, kTails[1], tail1, tails);
    out.picks[2] = _mm512_mask_permutexvar_epi32(pick2, kTails[2], tail2, tails);
    return out;
  }
  // The four points' 192 bytes as three 64-byte stores.
  static void put_pairs(float* write, V left, V right, const Points& points) {
    _mm512_storeu_ps(write, _mm512_mask2_permutex2var_ps(left, points.picks[0], __mmask16(~kTails[0]), right));
    _mm512_storeu_ps(write + 16, _mm512_mask2_permutex2var_ps(left, points.picks[1], __mmask16(~kTails[1]), right));
    _mm512_storeu_ps(write + 32, _mm512_mask2_permutex2var_ps(left, points.picks[2], __mmask16(~kTails[2]), right));
  }
  static void grow(V left, V right, __m128* lo, __m128* hi) {
    const __m128 a0 = _mm512_castps512_ps128(left), b0 = _mm512_castps512_ps128(right);
    const __m128 a1 = _mm512_extractf32x4_ps(left, 1), b1 = _mm512_extractf32x4_ps(right, 1);
    const __m128 a2 = _mm512_extractf32x4_ps(left, 2), b2 = _mm512_extractf32x4_ps(right, 2);
    const __m128 a3 = _mm512_extractf32x4_ps(left, 3), b3 = _mm512_extractf32x4_ps(right, 3);
    *lo = _mm_min_ps(b1, _mm_min_ps(a1, _mm_min_ps(b0, _mm_min_ps(a0, *lo))));
    *hi = _mm_max_ps(b1, _mm_max_ps(a1, _mm_max_ps(b0, _mm_max_ps(a0, *hi))));
    *lo = _mm_min_ps(b3, _mm_min_ps(a3, _mm_min_ps(b2, _mm_min_ps(a2, *lo))));
    *hi = _mm_max_ps(b3, _mm_max_ps(a3, _mm_max_ps(b2, _mm_max_ps(a2, *hi))));
  }

  // A node is one register, its first quad the head; none read past
  // `count`.
  struct Nodes {
    __m512 node[4];
    __m128 head[4];
  };
  static Nodes load_nodes(const TrailNode* nodes, int32_t count) {
    static_assert(sizeof(TrailNode) == 64, "a node is one 64-byte register");
    Nodes out;
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      out.node[q] = _mm512_maskz_loadu_ps(q < count ? 0xffff : 0, nodes + q);
      out.head[q] = _mm512_castps512_ps128(out.node[q]);
    }
    return out;
  }
  // Node q's point by one permute of the node with the distances and
  // widths: lanes 16-23 of the second operand the distances and widths
  // interleaved, 24 the 1 and 25 the 0.
  static void put_cut_points(TrailPoint* out, const TrailNode*, const Nodes& group, int32_t count,
                             __m128 distances, __m128 widths) {
    const __m512i place[4] = {_mm512_setr_epi32(0, 1, 2, 24, 4, 5, 6, 25, 16, 17, 8, 9, 12, 13, 14, 15),
                              _mm512_setr_epi32(0, 1, 2, 24, 4, 5, 6, 25, 18, 19, 8, 9, 12, 13, 14, 15),
                              _mm512_setr_epi32(0, 1, 2, 24, 4, 5, 6, 25, 20, 21, 8, 9, 12, 13, 14, 15),
                              _mm512_setr_epi32(0, 1, 2, 24, 4, 5, 6, 25, 22, 23, 8, 9, 12, 13, 14, 15)};
    const __m128 one_nought = _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f);
    const __m512 dw = _mm512_insertf32x4(
        _mm512_castps256_ps512(
            _mm256_set_m128(_mm_unpackhi_ps(distances, widths), _mm_unpacklo_ps(distances, widths))),
        one_nought, 2);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
      _mm512_mask_storeu_ps(out + q, q < count ? 0xffff : 0, _mm512_permutex2var_ps(group.node[q], place[q], dw));
  }
};
#pragma GCC diagnostic pop
#pragma GCC pop_options
