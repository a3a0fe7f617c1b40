// What the flare's pieces share inside the library: the rays' traits cache
// and batch that the lane-generic slices fill, the seed-only sprite traits
// and the lane width picked for each pass. Main thread only.
#pragma once
#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/math/mat34.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/math/vec4.h"
#include "fx/shapes/ribbons.h"
#include "fx/track/flare.h"

// Whole steps before x alone carries a ray out of the disc, and the most a
// ray is given whatever its step.
constexpr float kFlareStepReach = 0.96f;
constexpr uint32_t kFlareMaxRaySteps = 32;
// A ray's own vertices: a pair per point and the centre, and the two that
// join it to the ray before.
constexpr uint32_t kFlareRayVertexRoom = 2 * (kFlareMaxRaySteps + 1) + 2;
// Whether the N bytes at `first` and `second` are the same, N a multiple
// of 8 (the caches' range checks, every draw).
template <size_t N>
[[gnu::always_inline]] inline bool flare_same_bytes(const void* first, const void* second) {
  static_assert(N % 8 == 0, "whole eight-byte words");
  const auto* p = static_cast<const uint8_t*>(first);
  const auto* q = static_cast<const uint8_t*>(second);
  __m128i diff = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= N; i += 16)
    diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i))));
  if (i < N)
    diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

// angle - 2 pi n, n the nearest whole number to angle / 2 pi.
inline float flare_wrap(float angle) { return angle - kMathTwoPi * std::nearbyint(angle / kMathTwoPi); }

// a - 2 pi n, n the nearest whole number to a / 2 pi, lane by lane; lanes
// too large for a whole number keep their quotient.
inline __m128 flare_wrap_lanes(__m128 angles) {
  const __m128 q = _mm_div_ps(angles, _mm_set1_ps(kMathTwoPi));
  const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), q), _mm_set1_ps(8388608.0f));
  const __m128 n = _mm_or_ps(_mm_and_ps(small, _mm_cvtepi32_ps(_mm_cvtps_epi32(q))), _mm_andnot_ps(small, q));
  return _mm_sub_ps(angles, _mm_mul_ps(_mm_set1_ps(kMathTwoPi), n));
}

// The seed-only parts of four random factors, lane i from triples[i] and
// words 4i to 4i + 3: level, depth, rate and phase.
struct FlareFactorTraits {
  alignas(16) float level[4], depth[4], rate[4], phase[4];
};

// What a ray draws from its cell's words whatever the time: its life,
// brightness (before k), half width, turn, sweep phase and rate, start
// radius, curl and step. The words come from the taus88 state seeded with
// the cell index xor the flare's seed, so that xor is all they depend on
// besides the ranges.
struct FlareRayTraits {
  uint32_t key;         // cell index xor seed
  uint32_t generation;  // of the cache when filled; 0 is empty
  float life, brightness, half_width, turn_cos, turn_sin, phase, sweep, radius, c, step;
  uint32_t steps;
  uint32_t batch;  // the last batch whose lanes name it
};
static_assert(sizeof(FlareRayTraits) == 56, "a ray's traits fill 56 bytes");
constexpr uint32_t kFlareTraitWords = sizeof(FlareRayTraits) / 4;
// Where a trait lies in the cache's entries, in words from the first.
#define FLARE_TRAIT_WORD(field) uint32_t(offsetof(FlareRayTraits, field) / 4)
static_assert(FLARE_TRAIT_WORD(half_width) == FLARE_TRAIT_WORD(brightness) + 1 &&
                  FLARE_TRAIT_WORD(turn_cos) == FLARE_TRAIT_WORD(brightness) + 2 &&
                  FLARE_TRAIT_WORD(turn_sin) == FLARE_TRAIT_WORD(brightness) + 3 &&
                  FLARE_TRAIT_WORD(phase) == FLARE_TRAIT_WORD(brightness) + 4 &&
                  FLARE_TRAIT_WORD(sweep) == FLARE_TRAIT_WORD(brightness) + 5 &&
                  FLARE_TRAIT_WORD(radius) == FLARE_TRAIT_WORD(brightness) + 6 &&
                  FLARE_TRAIT_WORD(c) == FLARE_TRAIT_WORD(brightness) + 7,
              "the slices read eight traits from brightness on together");

// The traits of recently drawn rays, direct-mapped on their key, so that
// a ray alive over many frames draws its words and angles once. Filled
// for one set of ray ranges: other ranges empty it. A hit gives the very
// values a fill would. A batch's lanes name the entries they read; a ray
// whose entry a lane of the same batch still names is filled into a spare
// entry past the map instead, and the last entry is a ray of no steps.
constexpr uint32_t kFlareCacheBits = 10;
constexpr uint32_t kFlareCacheSlots = 1u << kFlareCacheBits;
constexpr uint32_t kFlareSpareTraits = 256;  // a batch's lanes
constexpr uint32_t kFlareNoRay = kFlareCacheSlots + kFlareSpareTraits;
struct FlareRayCache {
  RandomRange ranges[7];
  uint32_t generation;
  uint32_t batch = 1;  // the batch being gathered
  uint32_t spares;     // spare entries the batch's living lanes name
  FlareRayTraits entries[kFlareNoRay + 1];
};
extern FlareRayCache g_fx_flare_ray_cache;

// Where the rays go: the vertices written so far, the room and the bounds;
// `full` once a ray did not fit (it and every later one stay out).
struct FlareRayOut {
  RibbonVertex* out;
  uint32_t room, count;
  bool full;
  Vec4 *lo, *hi;
  RibbonVertex last;  // the strip's last vertex, kept so that it is never read back
};

// x, y, z and along 0 from `xyz`, then `tail`: across and the colour.
[[gnu::always_inline]] inline void flare_put_vertex(RibbonVertex* vertex, __m128 xyz, uint64_t tail) {
  _mm_storeu_ps(&vertex->x, xyz);
  std::memcpy(&vertex->across, &tail, sizeof tail);
}

// A batch of rays, a ray a lane, from one flare or many: what each lane's
// walk needs (its start angle before wrapping, start radius, curl, step,
// steps, half width, colour and its plane axes and centre relative to the
// camera), then what the slices leave: each lane's point count, whether it
// may be drawn (all points finite, the first segment whole), its bounds,
// and in its group's rows its vertex pairs. Lanes come in groups of
// sixteen; a lane of no steps draws nothing.
constexpr uint32_t kFlareGroupLanes = 16;
constexpr uint32_t kFlareBatchLanes = 256;
// Rows 0 to the end row past the last point of the longest ray.
constexpr uint32_t kFlareRows = kFlareMaxRaySteps + 2;
// A group's pairs, row by row: each lane's two points as x, y, z, 0, lane
// c at place 4 (c % 4) + c / 4, the order in which four-by-four transposes
// of whole vectors leave them, so that each vertex is one load.
struct FlareBatchRows {
  alignas(64) float f[kFlareRows][4 * kFlareGroupLanes];
  alignas(64) float g[kFlareRows][4 * kFlareGroupLanes];
};
[[gnu::always_inline]] inline uint32_t flare_row_place(uint32_t lane) { return 4 * ((lane & 3) * 4 + (lane >> 2)); }
// The flares a batch's lanes come from, by the index each lane names:
// time, k and frame (its first two columns and its centre), room left for
// sixteen-wide reads from the last.
constexpr uint32_t kFlareOwners = 64;
struct FlareOwnerTable {
  alignas(64) float time[kFlareOwners + 16], k[kFlareOwners + 16];
  alignas(64) float fx[3][kFlareOwners + 16], fy[3][kFlareOwners + 16], at[3][kFlareOwners + 16];
};
struct FlareBatch {
  // What the gather names for each lane: its ray's traits (the cache's
  // entry times the words of one) and its flare's index (the indices never
  // fall from one lane to the next).
  alignas(64) uint32_t ray[kFlareBatchLanes];
  alignas(64) uint32_t owner[kFlareBatchLanes];
  FlareOwnerTable owners;
  // Worked out by each slice from the above first.
  alignas(64) float arg[kFlareBatchLanes];
  alignas(64) float ax[3][kFlareBatchLanes], ay[3][kFlareBatchLanes], at[3][kFlareBatchLanes];
  alignas(64) uint32_t colour[kFlareBatchLanes];
  alignas(64) float points[kFlareBatchLanes], fine[kFlareBatchLanes];
  alignas(64) float lo[3][kFlareBatchLanes], hi[3][kFlareBatchLanes];
  FlareBatchRows rows[kFlareBatchLanes / kFlareGroupLanes];
};
extern FlareBatch g_fx_flare_batch;

// What a flare's sprites draw: each layer's size and colour, and the
// flare's k.
struct FlareSprites {
  float size[2];
  uint32_t colour[2];
  float k;
};

// The sprites of `count` flares (a multiple of four), flare i's from
// traits[i] at times[i] with alphas[i].
using FlareSpriteMaker = void (*)(const FlareFactorTraits* const* traits, const float* times, const float* alphas,
                                  uint32_t count, const FlareRecord& record, FlareSprites* out);
using FlareSlice = void (*)(FlareBatch* batch, uint32_t first_lane, float pull, const Vec4& normal);
using FlareWriter = void (*)(const FlareBatch& batch, uint32_t from, uint32_t to, FlareRayOut* out);
// The passes of one lane width: the slices (and, when the width has it,
// two slices at once), the sprites and the rays' writing.
struct FlareSlicing {
  FlareSlice slice;
  uint32_t lanes;
  FlareSlice pair;  // two slices' lanes at once, or null
  FlareSpriteMaker sprites;
  FlareWriter write;
};
// The widest passes up to `lanes` that the processor runs.
FlareSlicing flare_slicing(uint32_t lanes);
extern FlareSlicing g_flare_slicing;

// The rays' traits cache (flare_rays.cpp).
// Empties the cache when the ranges differ from those it was filled for.
void flare_cache_use_ranges(const RandomRange ranges[7]);
// The cache's entries as words, for the slices' reads of the traits.
inline const float* flare_trait_words() { return reinterpret_cast<const float*>(g_fx_flare_ray_cache.entries); }

// What one flare's rays share: its frame relative to the camera (the
// linear part the camera's rotation scaled by the size), its time, k and
// seed, and the rays' birth rate.
struct FlareRaySource {
  Mat34 frame;
  float time, k, rate;
  uint32_t seed;
};
// The living rays of cells [*next, last] of the flare of index `owner`
// (born `rate` a second, seeded with `seed`, at `time`) into lanes from
// `lane` on, in order, until the batch is full; *next becomes the first
// cell not looked at. Returns the lanes filled.
uint32_t flare_gather(uint32_t owner, float time, float rate, uint32_t seed, uint64_t* next, uint64_t last,
                      uint32_t lane);
// Runs the slices over lanes [0, lanes), the lanes up to the group's end
// first made rays of no steps.
void flare_compute(uint32_t lanes, float pull, const Vec4& normal);
// The rays of lanes [from, to) that may be drawn, in order, each joined to
// the strip before; the first that does not fit ends the strip.
void flare_write_lanes(uint32_t from, uint32_t to, FlareRayOut* out);
// All the rays of cells [first, last] of one flare into `out`, a batch at a
// time.
void flare_rays_alone(const FlareRaySource& source, uint32_t first, uint32_t last, float pull, const Vec4& normal,
                      FlareRayOut* out);
