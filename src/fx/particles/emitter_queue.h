// The steps of spawning an instance straight into its queue, inline for the
// callers that spawn several in a frame without a call each: how an
// instance of given times is queued, the region space it takes, its bytes
// stored in one pass and its link into a particle list. Main thread only.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "fx/particles/emitter_instance.h"

// How an instance of these times is queued: not at all (finished, never
// drawable, no time, or no list), whole, or split at its switch time (with
// the part before it when it has one). Decided before any space is taken.
enum : uint8_t {
  kQueueKeep = 1,   // the instance keeps its space (queued, or not yet started)
  kQueueWhole = 2,  // appended as it is
  kQueueSplit = 4,  // a split copy follows
  kQueueHead = 8,   // with a split: the instance itself ends at the switch
};

// The region space an instance of this descriptor takes.
[[gnu::always_inline]] inline uint32_t fx_instance_bytes(const EmitterDesc* desc) {
  const uint32_t kind = desc->instance_kind < 4 ? desc->instance_kind : 0;
  const uint32_t base = kEmitterInstanceBaseSize[kind];
  return desc->instance_size > base ? desc->instance_size : base;
}

// fx_plan_queue for a time the caller knows to be finite.
[[gnu::always_inline]] inline uint8_t fx_plan_queue_finite(const EmitterDesc* desc, double time, double scale, double epsilon,
                                                           const DrawRecordList* lists) {
  const double life_start = time - double(desc->max_life);
  const double b = life_start < 0.0 ? 0.0 : life_start;  // std::max(life_start, 0.0)
  if (!(epsilon > b) || desc->draw_slot_reduced == kNoParticleShader || !lists) return 0;
  const uint8_t a = desc->draw_slot_reduced, full = desc->draw_slot;
  if (a != full && full != kNoParticleShader && scale < (epsilon < time ? epsilon : time))
    return kQueueKeep | kQueueSplit | (scale > b ? kQueueHead : 0);
  return kQueueKeep | (b < time ? kQueueWhole : 0);
}

[[gnu::always_inline]] inline uint8_t fx_plan_queue(const EmitterDesc* desc, double time, double scale, double epsilon,
                                                    const DrawRecordList* lists) {
  return std::isfinite(time) ? fx_plan_queue_finite(desc, time, scale, epsilon, lists) : 0;
}

// The particle class's lists of layer `layer` (a class index below zero:
// none), as fx_emitter_queues looks them up.
[[gnu::always_inline]] inline EmitterQueue fx_emitter_queue_of(DrawLayer* layers, int class_index, uint32_t layer) {
  DrawRecordList* lists = class_index < 0 || !layers || layer >= kDrawLayers ? nullptr : layers[layer].lists;
  return EmitterQueue{lists, lists ? uint32_t(class_index) : 0u};
}

// A split instance: the part before the switch (when it has one) and the
// copy drawn with the full key, taken from the region after it.
void fx_queue_split_instance(EmitterInstance* instance, uint8_t plan, DrawRecordList* lists, uint32_t index);

// Appends without the call into the records library.
[[gnu::always_inline]] inline void fx_link_record(DrawRecordList* list, DrawRecord* record) {
  record->next = nullptr;
  if (list->last) list->last->next = record;
  else list->first = record;
  list->last = record;
  list->count++;
}

// The instance into the lists as planned.
[[gnu::always_inline]] inline void fx_queue_planned(EmitterInstance* instance, uint8_t plan, DrawRecordList* lists,
                                                    uint32_t index) {
  if (plan & kQueueWhole) core_slist_append(lists, index, &instance->header);
  if (plan & kQueueSplit) fx_queue_split_instance(instance, plan, lists, index);
}

// A frame instances are spawned on: its rows as they are stored, and its
// columns (the three axes and the translation, lane 3 zero) that carry the
// bounds' centre.
struct EmitterFrame {
  __m128 rows[3];
  __m128 columns[4];
};

// The frame of a transform whose rows are r0, r1 and r2.
[[gnu::always_inline]] inline EmitterFrame fx_emitter_frame(__m128 r0, __m128 r1, __m128 r2) {
  EmitterFrame f{{r0, r1, r2}, {r0, r1, r2, _mm_setzero_ps()}};
  _MM_TRANSPOSE4_PS(f.columns[0], f.columns[1], f.columns[2], f.columns[3]);
  return f;
}
[[gnu::always_inline]] inline EmitterFrame fx_emitter_frame(const Mat34& translation) {
  return fx_emitter_frame(_mm_loadu_ps(&translation.r[0].x), _mm_loadu_ps(&translation.r[1].x), _mm_loadu_ps(&translation.r[2].x));
}

// The point (x, y, z) through the frame in lanes 0-2, each lane in
// fx_transform_xyz's order of operations (the same results); lane 3 holds
// the same sum over the columns' zero lanes.
[[gnu::always_inline]] inline __m128 fx_frame_point(const EmitterFrame& frame, float x_value, float y_value, float z_value) {
  const __m128 xy = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(x_value), frame.columns[0]), _mm_mul_ps(_mm_set1_ps(y_value), frame.columns[1]));
  return _mm_add_ps(_mm_add_ps(xy, _mm_mul_ps(_mm_set1_ps(z_value), frame.columns[2])), frame.columns[3]);
}

// Every byte of a fresh instance's base part (kEmitterInstanceBaseSize[0])
// stored once, in 16-byte blocks: the spawn's fields with the times set,
// zero elsewhere; the same bytes a zeroed instance has after a spawn, the
// times set.
[[gnu::always_inline]] inline void fx_store_spawned(EmitterInstance* instance, const EmitterFrame& frame, float max_scale,
                                                    const EmitterDesc* emitter_desc, uint32_t seed, double time,
                                                    const EmitterTimes& times) {
  static_assert(offsetof(EmitterInstance, desc) == 80 && offsetof(EmitterInstance, time) == 96 &&
                    offsetof(EmitterInstance, look_back) == 160 && offsetof(EmitterInstance, switch_time) == 176,
                "the blocks stored below");
  auto* out = reinterpret_cast<__m128i*>(instance);
  const uint64_t head = uint64_t(kEmitterRecordFlags) | uint64_t(kEmitterDefaultOrder) << 16 | uint64_t(16) << 24 |
                        uint64_t(emitter_desc->draw_slot_reduced) << 48 | uint64_t(emitter_desc->instance_kind) << 56;
  _mm_store_si128(out + 0, _mm_set_epi64x(int64_t(head), 0));
  // The bounds' centre through the frame, the radius times its scale in w.
  const __m128 centre = fx_frame_point(frame, emitter_desc->bounds_sphere[0], emitter_desc->bounds_sphere[1], emitter_desc->bounds_sphere[2]);
  const __m128 zw = _mm_unpacklo_ps(_mm_movehl_ps(centre, centre), _mm_set_ss(emitter_desc->bounds_sphere[3] * max_scale));
  _mm_store_ps(reinterpret_cast<float*>(out + 1), _mm_movelh_ps(centre, zw));
  _mm_store_ps(reinterpret_cast<float*>(out + 2), _mm_setr_ps(1e30f, 0, 0, 0));
  _mm_store_ps(reinterpret_cast<float*>(out + 3), _mm_setr_ps(0, 1e30f, 0, 0));
  _mm_store_ps(reinterpret_cast<float*>(out + 4), _mm_setr_ps(0, 0, 1e30f, 0));
  uint32_t scale_bits, intensity_bits;
  std::memcpy(&scale_bits, &times.size_scale, 4);
  const float one = 1.0f;
  std::memcpy(&intensity_bits, &one, 4);
  _mm_store_si128(out + 5, _mm_set_epi64x(int64_t(uint64_t(scale_bits) << 32 | seed),
                                          int64_t(reinterpret_cast<uintptr_t>(emitter_desc))));
  int64_t time_bits;
  std::memcpy(&time_bits, &time, 8);
  _mm_store_si128(out + 6, _mm_set_epi64x(int64_t(intensity_bits), time_bits));
  _mm_store_ps(reinterpret_cast<float*>(out + 7), frame.rows[0]);
  _mm_store_ps(reinterpret_cast<float*>(out + 8), frame.rows[1]);
  _mm_store_ps(reinterpret_cast<float*>(out + 9), frame.rows[2]);
  const double life_start = time - double(emitter_desc->max_life);
  _mm_store_pd(reinterpret_cast<double*>(out + 10), _mm_set_pd(0.0, life_start < 0.0 ? 0.0 : life_start));
  _mm_store_pd(reinterpret_cast<double*>(out + 11), _mm_set_pd(times.end_time, times.switch_time));
}
