/*
 * Builds emitter instances in draw-record memory and links them into a layer's particle list. A
 * plain spawn fills an instance that the caller may adjust before submitting it, when a plan
 * decides whether it is kept, queued or split in two. The queued spawns make that plan first, so a
 * rejected emitter takes no memory. Prebuilt emitters skip planning and go through spawn, reserve,
 * finish and queue, in that order. Instances hold a pointer to their description, which must
 * outlive them.
 */
#include "fx/emitter_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "core/arena.h"
#include "fx/emitter_queue.h"
#include "fx/particle_system.h"
#include "render/device/dynamic_buffers.h"

namespace {

// Compares later than any finite time, so it stands for a switch or end that has not been set.
constexpr double kForever = std::numeric_limits<double>::infinity();

// Size depends on the description, because optional blocks follow the base part. Clearing all of
// it lets the fill code set only what differs from zero. Returns null for a null description or
// when no room is left.
EmitterInstance* take_instance(const EmitterDesc* d) {
  if (!d) return nullptr;
  const uint32_t bytes = fx_instance_bytes(d);
  void* p = gfx_alloc_draw_record(bytes, 16);
  if (!p) return nullptr;
  std::memset(p, 0, bytes);
  return static_cast<EmitterInstance*>(p);
}

// Null means there is nowhere to queue: no particle class index, no layers, or a layer out of
// range.
DrawRecordList* particle_lists(DrawLayer* layers, uint32_t layer) {
  const int index = fx_particle_class_index();
  if (index < 0 || !layers || layer >= kDrawLayers) return nullptr;
  return layers[layer].lists;
}

// A zeroed instance's fields as a spawn leaves them.
inline void fill_spawned(EmitterInstance* m, const Mat34& transform, float max_scale, const EmitterDesc* d,
                         uint32_t seed, double time) {
  // As mat34_transform_sphere, with the scale given.
  Vec4 sphere = fx_transform_xyz(transform, d->bounds_sphere[0], d->bounds_sphere[1], d->bounds_sphere[2]);
  // Scaling by the largest axis scale keeps the sphere around its contents under a non-uniform
  // transform.
  sphere.w = d->bounds_sphere[3] * max_scale;
  fx_fill_instance_header(m, d, transform, seed, time, sphere);
  // Particles born more than max_life ago are gone, so this is the earliest birth time that
  // matters, held at zero. Time 5 with max_life 2 gives 3; time 1 gives 0.
  m->look_back = std::max(time - double(d->max_life), 0.0);
  m->switch_time = kForever;
  m->end_time = kForever;
}

}  // namespace

// The offset moves the centre in local space, before the transform, and its w widens the radius
// before scaling. Radius 2 with w 1 and a largest scale of 3 gives 9.
Vec4 fx_instance_bounds(const EmitterDesc* d, const Mat34& transform, const Vec4& offset) {
  const Vec4 centre{d->bounds_sphere[0] + offset.x, d->bounds_sphere[1] + offset.y, d->bounds_sphere[2] + offset.z, 1};
  Vec4 c = mat34_transform_point(transform, centre);
  c.w = (d->bounds_sphere[3] + offset.w) * mat34_max_scale(transform);
  return c;
}

// Sets what ordinary and prebuilt instances share. It leaves look_back, switch_time and end_time
// alone, so callers that need them must set them afterwards.
void fx_fill_instance_header(EmitterInstance* m, const EmitterDesc* d, const Mat34& transform, uint32_t seed,
                             double time, const Vec4& sphere) {
  m->header.next = nullptr;
  m->header.flags = kEmitterRecordFlags;
  m->header.order = kEmitterDefaultOrder;
  m->header.depth = 16;
  m->header.vis_mode = 0;
  m->header.visible = 0;
  m->header.pad[0] = d->draw_slot_reduced;
  m->header.pad[1] = d->instance_kind;
  m->sphere = sphere;
  // Half a box of 1e30 along each axis is in effect unbounded, which leaves the sphere as the
  // meaningful bound.
  m->box.r[0] = Vec4{1e30f, 0, 0, 0};
  m->box.r[1] = Vec4{0, 1e30f, 0, 0};
  m->box.r[2] = Vec4{0, 0, 1e30f, 0};
  m->desc = d;
  m->seed = seed;
  m->size_scale = 1.0f;
  m->intensity = 1.0f;
  m->time = time;
  m->transform = transform;
}

EmitterInstance* fx_spawn_emitter(const Mat34& transform, const EmitterDesc* d, uint32_t seed, double time) {
  return fx_spawn_emitter_scaled(transform, mat34_max_scale(transform), d, seed, time);
}

EmitterInstance* fx_spawn_emitter_scaled(const Mat34& transform, float max_scale, const EmitterDesc* d, uint32_t seed,
                                         double time) {
  EmitterInstance* m = take_instance(d);
  if (!m) return nullptr;
  fill_spawned(m, transform, max_scale, d, seed, time);
  return m;
}

EmitterInstance* fx_spawn_emitter_ex(const Mat34& transform, const Vec4& offset, const EmitterDesc* d, uint32_t seed,
                                     const void* path_records, uint8_t path_count, float path_interval, double time,
                                     double newest_time) {
  EmitterInstance* m = take_instance(d);
  if (!m) return nullptr;
  fx_fill_instance_header(m, d, transform, seed, time, fx_instance_bounds(d, transform, offset));
  m->look_back = std::max(time - double(d->max_life), 0.0);
  m->switch_time = kForever;
  m->end_time = kForever;
  // Only these kinds receive path fields. The records are kept by pointer, so they must stay valid
  // while the instance is in use; a null pointer forces the count to zero.
  if (d->instance_kind == 1 || d->instance_kind == 2) {
    m->path_count = path_records ? path_count : 0;
    m->path_count2 = 0;
    m->path_interval = path_interval;
    m->path_newest = newest_time;
    m->path_records = path_records;
    m->path_records2 = nullptr;
  }
  return m;
}

void fx_submit_emitter(EmitterInstance* m, uint32_t layer) { fx_submit_emitter_to(m, g_gfx_layers, layer); }

// Splits one emitter at its switch time: the instance itself draws the part before, and a small
// copy pointing back to it draws the part after. The instance must therefore stay alive even when
// the plan has no head and it is not queued itself.
void fx_queue_split_instance(EmitterInstance* m, uint8_t plan, DrawRecordList* lists, uint32_t index) {
  // Both times are read before end_time is cut to the switch time, as the copy still needs the
  // original end.
  const double s = m->switch_time, e = m->end_time;
  const double b = std::max(m->time - double(m->desc->max_life), 0.0);
  if (plan & kQueueHead) {
    m->end_time = s;
    core_slist_append(lists, index, &m->header);
  }
  auto* copy = static_cast<EmitterSplitCopy*>(gfx_alloc_draw_record(sizeof(EmitterSplitCopy), 16));
  if (!copy) return;
  std::memset(copy, 0, sizeof *copy);
  copy->header = m->header;
  copy->header.vis_mode = 0;
  copy->header.pad[0] = m->desc->draw_slot;
  copy->header.pad[1] = kSplitCopyKind;
  copy->source = m;
  copy->sphere = m->sphere;
  copy->box = m->box;
  // The copy starts at the switch or at the oldest living birth, whichever is later. With time 10
  // and max_life 3 the latter is 7, so a switch at 8 gives 8 and a switch at 5 gives 7.
  copy->look_back = std::max(s, b);
  copy->end_time = e;
  core_slist_append(lists, index, &copy->header);
}

// The caller must not use the instance after this call unless it knows it was kept, since a
// rejected one has its space given back.
void fx_submit_emitter_to(EmitterInstance* m, DrawLayer* layers, uint32_t layer) {
  if (!m || !m->desc) return;
  DrawRecordList* lists = particle_lists(layers, layer);
  const uint8_t q = fx_plan_queue(m->desc, m->time, m->switch_time, m->end_time, lists);
  // Finished, never drawable, or a time that is no time: give the space back.
  if (!(q & kQueueKeep)) {
    gfx_release_draw_records_from(m);
    return;
  }
  fx_queue_planned(m, q, lists, uint32_t(fx_particle_class_index()));
}

EmitterQueue fx_emitter_queue(DrawLayer* layers, uint32_t layer) {
  EmitterQueue q;
  fx_emitter_queues(layers, &layer, 1, &q);
  return q;
}

// The class index is looked up once and shared by all the requested layers.
void fx_emitter_queues(DrawLayer* layers, const uint32_t* layer_ids, uint32_t count, EmitterQueue* out) {
  const int index = fx_particle_class_index();
  for (uint32_t i = 0; i < count; ++i) out[i] = fx_emitter_queue_of(layers, index, layer_ids[i]);
}

// Null means a missing description, a plan that rejects the emitter, or no room.
EmitterInstance* fx_spawn_queued_emitter(const EmitterQueue& queue, const Mat34& transform, float max_scale,
                                         const EmitterDesc* d, uint32_t seed, double time, const EmitterTimes& times) {
  if (!d) return nullptr;
  const uint8_t q = fx_plan_queue(d, time, times.switch_time, times.end_time, queue.lists);
  if (!(q & kQueueKeep)) return nullptr;
  EmitterInstance* m = fx_spawn_emitter_scaled(transform, max_scale, d, seed, time);
  if (!m) return nullptr;
  // These replace the infinite defaults and must be in place before queueing, because a split
  // reads them.
  m->switch_time = times.switch_time;
  m->end_time = times.end_time;
  m->size_scale = times.size_scale;
  fx_queue_planned(m, q, queue.lists, queue.class_index);
  return m;
}

// Plans up to 16 emitters, reserves one block for those kept, then fills and links each in place.
void fx_spawn_queued_emitters(const EmitterSpawn* spawns, uint32_t count) {
  constexpr uint32_t kMost = 16;
  if (count > kMost) {
    // The tail goes first: 40 spawns are handled as 32 to 39, then 16 to 31, then 0 to 15.
    fx_spawn_queued_emitters(spawns + kMost, count - kMost);
    count = kMost;
  }
  uint8_t plans[kMost];
  uint32_t offsets[kMost] = {};
  uint32_t sizes[kMost] = {};
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const EmitterSpawn& p = spawns[i];
    // A null description gets plan 0, which lacks the keep bit, so the later loops never
    // dereference it.
    plans[i] = p.desc ? fx_plan_queue(p.desc, p.time, p.times.switch_time, p.times.end_time, p.queue->lists) : 0;
    if (!(plans[i] & kQueueKeep)) continue;
    offsets[i] = total;
    sizes[i] = fx_instance_bytes(p.desc);
    // Sizes 200 and 240 give offsets 0 and 208 and a total of 448.
    total += (sizes[i] + 15u) & ~15u;  // each instance 16-aligned, as one at a time
  }
  if (!total) return;
  auto* block = static_cast<uint8_t*>(gfx_alloc_draw_record(total, 16));
  if (!block) {
    // Not room for all: one at a time while the region lasts.
    for (uint32_t i = 0; i < count; ++i) {
      const EmitterSpawn& p = spawns[i];
      if (plans[i] & kQueueKeep)
        fx_spawn_queued_emitter(*p.queue, *p.transform, p.max_scale, p.desc, p.seed, p.time, p.times);
    }
    return;
  }
  constexpr uint32_t kBase = kEmitterInstanceBaseSize[0];
  for (uint32_t i = 0; i < count; ++i) {
    if (!(plans[i] & kQueueKeep)) continue;
    const EmitterSpawn& p = spawns[i];
    uint8_t* at = block + offsets[i];
    auto* m = reinterpret_cast<EmitterInstance*>(at);
    // The block has not been cleared as a whole, so this store is what sets the base part; the
    // clearing below covers only the bytes after it.
    fx_store_spawned(m, fx_emitter_frame(*p.transform), p.max_scale, p.desc, p.seed, p.time, p.times);
    // The path fields and optional blocks start zeroed, as a spawn leaves them.
    const uint32_t whole = (sizes[i] + 15u) & ~15u;
    if (whole > kBase) std::memset(at + kBase, 0, whole - kBase);
    // An instance that is kept whole needs no split, so it is linked directly.
    if (plans[i] == (kQueueKeep | kQueueWhole)) fx_link_record(&p.queue->lists[p.queue->class_index], &m->header);
    else fx_queue_planned(m, plans[i], p.queue->lists, p.queue->class_index);
  }
}

void fx_set_instance_time(EmitterInstance* m, float rate) {
  if (!m || !m->desc) return;
  const EmitterDesc* d = m->desc;
  // The offset test keeps the write out of the base part when the description has no usable timing
  // block.
  if (!(d->instance_blocks & 1) || d->timing_offset < kEmitterInstanceBaseSize[0]) return;
  fx_emit_args(*d, rate, reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(m) + d->timing_offset));
}

// Writes each box as eight floats: extent, zero, start, zero. The first box enabled in the mask
// takes the caller's pair and later ones come from the description. Boxes are packed without gaps:
// mask 5 with box_count 2 puts the pair first and spawn_boxes[2] second, at float 8.
void fx_write_spawn_boxes(EmitterInstance* m, const Vec4 pair[2]) {
  if (!m || !m->desc) return;
  const EmitterDesc* d = m->desc;
  if (!(d->instance_blocks & 2) || d->boxes_offset < kEmitterInstanceBaseSize[0] || !d->box_count) return;
  auto* out = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(m) + d->boxes_offset);
  // A NaN becomes zero, including one produced by subtracting two equal infinities.
  const auto clean = [](float v) { return std::isnan(v) ? 0.0f : v; };
  uint32_t written = 0;
  for (uint32_t k = 0; k < 3 && (d->box_mask >> k) && written < d->box_count; ++k) {
    if (!(d->box_mask >> k & 1)) continue;
    float start[3], end[3];
    if (written == 0) {
      start[0] = pair[0].x, start[1] = pair[0].y, start[2] = pair[0].z;
      end[0] = pair[1].x, end[1] = pair[1].y, end[2] = pair[1].z;
    } else {
      for (int i = 0; i < 3; ++i) start[i] = d->spawn_boxes[k].start[i], end[i] = d->spawn_boxes[k].end[i];
    }
    float* box = out + written * 8;
    for (int i = 0; i < 3; ++i) {
      box[i] = clean(end[i] - start[i]);
      box[4 + i] = clean(start[i]);
    }
    box[3] = box[7] = 0.0f;
    ++written;
  }
}

// The sphere stays practically unbounded until finishing computes the real one, and the zero
// vertex count keeps an unfinished instance from being queued.
EmitterInstance* fx_spawn_prebuilt_emitter(const EmitterDesc* d, const Mat34& transform, uint32_t seed) {
  EmitterInstance* m = take_instance(d);
  if (!m) return nullptr;
  fx_fill_instance_header(m, d, transform, seed, 0.0, Vec4{0, 0, 0, 1e30f});
  m->points.vertex_count = 0;
  m->points.vertex_offset = 0;
  m->points.vertex_bytes = 0;
  return m;
}

// Reserves 16 bytes per point in the vertex buffer and returns arena memory to write them into;
// finishing uploads that memory. The writer is cleared first, so after a failed reservation
// finishing does nothing. The count limit matches the 16-bit vertex_count.
void* fx_reserve_prebuilt_vertices(uint32_t count, PrebuiltVertexWriter* writer, EmitterInstance* m) {
  *writer = PrebuiltVertexWriter{};
  if (!m || count == 0 || count > 0xffffu) return nullptr;
  const uint32_t bytes = count * 16;
  const DynamicRange range = gfx_alloc_vertices(bytes);
  if (range.offset == 0xffffffffu) return nullptr;
  m->points.vertex_offset = range.offset;
  // Holds the reserved size for now; finishing uses it as the upper limit.
  m->points.vertex_bytes = bytes;
  auto* block = static_cast<uint8_t*>(arena_alloc(bytes, 4));
  *writer = PrebuiltVertexWriter{block, block, range.offset};
  return block;
}

void fx_finish_prebuilt_emitter(EmitterInstance* m, const Vec4& offset, PrebuiltVertexWriter* writer, uint32_t count,
                                const uint8_t* begin, const uint8_t* end) {
  if (!m || !writer || !writer->begin) return;
  m->sphere = fx_instance_bounds(m->desc, m->transform, offset);
  // Never more points than were reserved.
  const uint32_t reserved = m->points.vertex_bytes / 16;
  m->points.vertex_count = uint16_t(std::min(count, reserved));
  // A reversed range counts as empty, which stops the unsigned byte count from wrapping to a huge
  // value.
  if (end < begin) end = begin;
  const uint32_t bytes = std::min<uint32_t>(uint32_t(end - begin), m->points.vertex_bytes);
  ArenaVertexVector v{const_cast<uint8_t*>(begin), const_cast<uint8_t*>(begin) + bytes, writer->offset};
  gfx_upload_arena_vertices(&v);
  m->points.vertex_bytes = bytes;
  *writer = PrebuiltVertexWriter{};
}

void fx_queue_prebuilt_emitter(EmitterInstance* m, uint32_t layer) {
  fx_queue_prebuilt_emitter_to(m, g_gfx_layers, layer);
}

// No time plan is made here: an instance with points, a valid list and a particle shader is
// appended as it stands.
void fx_queue_prebuilt_emitter_to(EmitterInstance* m, DrawLayer* layers, uint32_t layer) {
  if (!m || !m->desc || !m->points.vertex_count) return;
  DrawRecordList* lists = particle_lists(layers, layer);
  if (!lists || m->desc->draw_slot_reduced == kNoParticleShader) return;
  core_slist_append(lists, uint32_t(fx_particle_class_index()), &m->header);
}
