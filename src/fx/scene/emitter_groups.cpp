/*
 * Reserves, seeds and draws emitters that are placed on scene nodes in groups. Groups and pairs
 * are two parallel arrays: a group stores only its pair count, so its pairs are found by summing
 * the counts before it, and seeding and drawing must walk the groups in the same order. Reserving
 * comes first, then the pairs are written, then seeding replaces their words; drawing reads the
 * finished arrays each frame and spawns an instance for each pair that passes its tests.
 */
#include "fx/scene/emitter_groups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/point_groups.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"

void fx_reserve_scene_emitters(KindRecord* record) {
  record->written = record->node_words_written = record->widest_written = 0;
  // A zero count still reserves one element.
  record->storage = arena_alloc(sizeof(SceneEmitterGroup) * (record->count ? record->count : 1), 16);
  record->node_words = static_cast<uint32_t*>(
      arena_alloc(sizeof(SceneEmitterPair) * (record->node_word_total ? record->node_word_total : 1), 8));
}

void fx_seed_scene_emitters(KindRecord* record, uint32_t seed) {
  auto* groups = static_cast<SceneEmitterGroup*>(record->storage);
  auto* pairs = reinterpret_cast<SceneEmitterPair*>(record->node_words);
  if (!groups || !pairs) return;
  RandState state;
  rand_seed_taus88(seed, &state);
  uint64_t at = 0;
  // Every group written by fx_add_scene_emitter_item with one pair (the
  // usual scene): nothing to sort, and the pairs are one a group.
  const bool single = record->widest_written == 1 && record->written == record->count &&
                      record->node_words_written == record->count && record->count <= record->node_word_total;
  if (single) at = record->count;
  for (uint32_t g = 0; g < record->count && !single; ++g) {
    const uint32_t n = groups[g].instance_count;
    // Stopping here leaves `at` at the end of the last group that fits, so the fill below touches
    // no pair past it.
    if (at + n > record->node_word_total) break;
    SceneEmitterPair* p = pairs + at;
    if (n > 1)
      std::sort(p, p + n, [](const SceneEmitterPair& first, const SceneEmitterPair& second) {
        return first.node != second.node ? first.node < second.node : first.word < second.word;
      });
    at += n;
  }
  // The words follow the pairs in order, group after group: drawn in
  // batches long enough for the generator's side-by-side fill.
  // Four words go into four pairs at once, the nodes kept.
  constexpr uint32_t kBatch = 4096;
  alignas(16) uint32_t words[kBatch];
  for (uint64_t i = 0; i < at; i += kBatch) {
    const uint32_t n = at - i < kBatch ? uint32_t(at - i) : kBatch;
    rand_fill(words, &state, int(n));
    SceneEmitterPair* out = pairs + i;
    uint32_t k = 0;
    // A pair is {word, node} in memory. The shuffle gathers nodes n0 to n3 from two registers, and
    // the unpacks interleave them with the new words as w0 n0 w1 n1 and w2 n2 w3 n3.
    for (; k + 4 <= n; k += 4) {
      auto* q = reinterpret_cast<__m128i*>(out + k);
      const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(q)), b = _mm_castsi128_ps(_mm_loadu_si128(q + 1));
      const __m128i nodes = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(words + k));
      _mm_storeu_si128(q, _mm_unpacklo_epi32(w, nodes));
      _mm_storeu_si128(q + 1, _mm_unpackhi_epi32(w, nodes));
    }
    for (; k < n; ++k) out[k].word = words[k];
  }
}

uint32_t fx_draw_scene_emitters(const BatchKindInstance* inst, const KindFrameInput& in) {
  if (!inst || !inst->groups || !inst->node_words) return 0;
  const ViewRecord* view = gfx_current_view();
  const Vec4 eye = view ? gfx_view_position(*view) : Vec4{0, 0, 0, 1};
  const double x = in.time + 128.0;  // scene emitters appear already running
  const auto* groups = static_cast<const SceneEmitterGroup*>(inst->groups);
  const auto* pairs = reinterpret_cast<const SceneEmitterPair*>(inst->node_words);
  uint32_t submitted = 0;
  uint64_t at = 0;
  for (uint32_t gi = 0; gi < inst->group_count; ++gi) {
    const SceneEmitterGroup& g = groups[gi];
    const uint64_t first = at;
    // Advanced before any skip, so that a group passed over still takes up its pairs and
    // visibility bits; otherwise later groups would read the wrong ones.
    at += g.instance_count;
    if (at > inst->node_word_total) break;
    const auto* timing = static_cast<const SceneEmitterTiming*>(g.slot_body);
    if (!g.desc || !timing) continue;
    // A loop uses r[0] to r[2], and the oscillation takes the last word drawn: r[3] with a loop,
    // r[0] without one.
    const int words = (timing->loop_active ? 3 : 0) + (g.desc->osc_offset ? 1 : 0);
    for (uint32_t k = 0; k < g.instance_count; ++k) {
      if (!fx_kind_bit_visible(in, first + k)) continue;
      const SceneEmitterPair& pair = pairs[first + k];
      if (!in.nodes || pair.node >= in.node_count) continue;  // a node the scene does not have
      Mat34 w;
      mat34_mul(in.nodes[pair.node], g.local, &w);
      const float a = fx_smallest_axis_scale(w);
      const float dx = w.r[0].w - eye.x, dy = w.r[1].w - eye.y, dz = w.r[2].w - eye.z;
      const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
      // The slot's init makes this 1 at fade_full and 0 at fade_out. For 10 and 30 the scale is
      // -0.05 and the offset 1.5, so a distance of 20 gives 0.5. A scale above 1 shortens the
      // distance, so larger emitters fade farther out.
      const float shown = std::clamp(dist / std::max(a, 1.0f) * timing->distance_scale + timing->distance_offset, 0.0f, 1.0f);
      const Vec4 b{shown * in.intensity.x, shown * in.intensity.y, shown * in.intensity.z, shown * in.intensity.w};
      const Vec4 ba{b.x * a, b.y * a, b.z * a, b.w * a};
      // All four channels must exceed their minimum; the negated test also drops a NaN.
      if (!(in.min_scale.x < ba.x && in.min_scale.y < ba.y && in.min_scale.z < ba.z && in.min_scale.w < ba.w))
        continue;
      uint32_t r[4] = {};
      // The seed depends on the node and the record, not on the time, so an emitter keeps its
      // period, phase and window from frame to frame.
      if (words) rand_fill_seeded(r, pair.node ^ inst->seed ^ 0xa03e204u, words);
      for (int c = 0; c < 3; ++c) {
        // Goes from 1 at full brightness to far_scale at none: far_scale 3 and b.x 0.5 give 2.
        // Only the three axis columns are scaled, so the position stays.
        const float f = timing->far_scale[c] * (1.0f - b.x) + b.x;
        for (Vec4& row : w.r) (&row.x)[c] *= f;
      }
      double t = x;
      if (timing->time_by_size && a > 0.0f) t /= a;
      double switch_time = std::numeric_limits<double>::infinity(), end_time = switch_time;
      if (timing->loop_active) {
        // period_range already holds the factor 2^-32, so the raw word spans the range. With a
        // range of 2 s, a minimum of 2 s and r[0] = 2^31, the period is 3 s.
        const double period = double(r[0]) * timing->period_range + timing->derived_period_min;
        if (period > 0.0 && std::isfinite(period)) {
          // The random phase keeps emitters of one type out of step. For period 3, t = 128 and
          // r[1] = 2^30, 128.75 wraps to 2.75.
          t = std::fmod(t + double(r[1]) * 0x1p-32 * period, period);
          if (t < 0.0) t += period;
        }
        switch_time = double(r[2]) * timing->window_range + timing->window_start_min;
        end_time = switch_time + timing->window_length;
      }
      EmitterInstance* m = fx_spawn_emitter(w, g.desc, pair.word, t);
      if (!m) return submitted;  // the frame's records are full
      m->header.order = g.order;
      m->size_scale = ba.x;
      m->switch_time = switch_time;
      m->end_time = end_time;
      if (g.desc->osc_offset) {
        const float phase = float(double(r[words - 1]) * 0x1p-32 * g.desc->osc_period);
        // osc_offset is a byte offset into the instance, with 0 meaning no oscillation. This and
        // the fields above are set before the instance is submitted.
        std::memcpy(reinterpret_cast<uint8_t*>(m) + g.desc->osc_offset, &phase, sizeof phase);
      }
      fx_submit_emitter(m, g.layer);
      ++submitted;
    }
  }
  return submitted;
}
