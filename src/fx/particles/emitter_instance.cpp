/*
 * Takes zeroed instances from the draw-record region, fills in their bounds, times and transform,
 * and links them into the particle class's list for a layer. fx_plan_queue makes the decision for
 * timed emitters: drop, hold unqueued, queue whole, or split at the switch time into two records.
 * Plain spawns are planned at submit, while the queued spawns plan first and take space only for
 * what is kept. CPU-point instances take another path: spawn, reserve, finish, then their own
 * queue call, which skips the time plan.
 */
#include "fx/particles/emitter_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "core/memory/arena.h"
#include "fx/particles/emitter_queue.h"
#include "fx/particles/system.h"
#include "render/device/dynamic_buffers.h"

namespace {

// As a switch time this can't be below a finite time, so no split is planned; as an end time it
// lies after every look-back start, so the emitter never counts as finished.
constexpr double kForever = std::numeric_limits<double>::infinity();

// The size is the descriptor's instance_size or the base size of its kind, whichever is larger.
// Clearing it all matters because the spawns leave the path fields and optional blocks unwritten.
EmitterInstance* take_instance(const EmitterDesc* desc) {
  if (!desc) return nullptr;
  const uint32_t bytes = fx_instance_bytes(desc);
  void* p = gfx_alloc_draw_record(bytes, 16);
  if (!p) return nullptr;
  std::memset(p, 0, bytes);
  return static_cast<EmitterInstance*>(p);
}

// Null stands for every reason not to queue: no particle class index yet, no layer table, or a
// layer out of range. fx_plan_queue turns a null list into a plan of 0.
DrawRecordList* particle_lists(DrawLayer* layers, uint32_t layer) {
  const int index = fx_particle_class_index();
  if (index < 0 || !layers || layer >= kDrawLayers) return nullptr;
  return layers[layer].lists;
}

// A zeroed instance's fields as a spawn leaves them.
inline void fill_spawned(EmitterInstance* instance, const Mat34& transform, float max_scale, const EmitterDesc* desc,
                         uint32_t seed, double time) {
  // As mat34_transform_sphere, with the scale given.
  Vec4 sphere = fx_transform_xyz(transform, desc->bounds_sphere[0], desc->bounds_sphere[1], desc->bounds_sphere[2]);
  // max_scale must be at least the transform's largest axis scale, or the sphere would be smaller
  // than the effect it encloses.
  sphere.w = desc->bounds_sphere[3] * max_scale;
  fx_fill_instance_header(instance, desc, transform, seed, time, sphere);
  // With max_life 2, time 5 gives 3, and time 1 gives 0 because nothing is born before the emitter
  // starts.
  instance->look_back = std::max(time - double(desc->max_life), 0.0);
  instance->switch_time = kForever;
  instance->end_time = kForever;
}

}  // namespace

// The offset is added before the transform, so it is in the emitter's local space. Its w widens
// the radius before scaling: radius 2, w 1 and scale 3 give 9.
Vec4 fx_instance_bounds(const EmitterDesc* desc, const Mat34& transform, const Vec4& offset) {
  const Vec4 centre{desc->bounds_sphere[0] + offset.x, desc->bounds_sphere[1] + offset.y, desc->bounds_sphere[2] + offset.z, 1};
  Vec4 c = mat34_transform_point(transform, centre);
  c.w = (desc->bounds_sphere[3] + offset.w) * mat34_max_scale(transform);
  return c;
}

// Leaves look_back, the switch and end times and the path fields to the caller. look_back shares
// its storage with points, so only the caller knows which of the two this instance needs.
void fx_fill_instance_header(EmitterInstance* instance, const EmitterDesc* emitter_desc, const Mat34& transform, uint32_t seed,
                             double time, const Vec4& sphere) {
  instance->header.next = nullptr;
  instance->header.flags = kEmitterRecordFlags;
  instance->header.order = kEmitterDefaultOrder;
  instance->header.depth = 16;
  instance->header.vis_mode = 0;
  instance->header.visible = 0;
  // The instance itself draws with the reduced slot; a split copy puts the full slot here instead.
  instance->header.pad[0] = emitter_desc->draw_slot_reduced;
  instance->header.pad[1] = emitter_desc->instance_kind;
  instance->sphere = sphere;
  instance->box.r[0] = Vec4{1e30f, 0, 0, 0};
  instance->box.r[1] = Vec4{0, 1e30f, 0, 0};
  instance->box.r[2] = Vec4{0, 0, 1e30f, 0};
  // Only the pointer is kept, so the descriptor must stay alive and unchanged while the instance
  // is in use.
  instance->desc = emitter_desc;
  instance->seed = seed;
  instance->size_scale = 1.0f;
  instance->intensity = 1.0f;
  instance->time = time;
  instance->transform = transform;
}

EmitterInstance* fx_spawn_emitter(const Mat34& transform, const EmitterDesc* desc, uint32_t seed, double time) {
  return fx_spawn_emitter_scaled(transform, mat34_max_scale(transform), desc, seed, time);
}

EmitterInstance* fx_spawn_emitter_scaled(const Mat34& transform, float max_scale, const EmitterDesc* desc, uint32_t seed,
                                         double time) {
  EmitterInstance* m = take_instance(desc);
  if (!m) return nullptr;
  fill_spawned(m, transform, max_scale, desc, seed, time);
  return m;
}

EmitterInstance* fx_spawn_emitter_ex(const Mat34& transform, const Vec4& offset, const EmitterDesc* desc, uint32_t seed,
                                     const void* path_records, uint8_t path_count, float path_interval, double time,
                                     double newest_time) {
  EmitterInstance* m = take_instance(desc);
  if (!m) return nullptr;
  fx_fill_instance_header(m, desc, transform, seed, time, fx_instance_bounds(desc, transform, offset));
  m->look_back = std::max(time - double(desc->max_life), 0.0);
  m->switch_time = kForever;
  m->end_time = kForever;
  // For the other kinds the base size ends where path_count begins, so writing these fields would
  // run into the optional blocks or past the record.
  if (desc->instance_kind == 1 || desc->instance_kind == 2) {
    m->path_count = path_records ? path_count : 0;
    m->path_count2 = 0;
    m->path_interval = path_interval;
    m->path_newest = newest_time;
    m->path_records = path_records;
    m->path_records2 = nullptr;
  }
  return m;
}

void fx_submit_emitter(EmitterInstance* instance, uint32_t layer) { fx_submit_emitter_to(instance, g_gfx_layers, layer); }

// With time 10, max_life 3, switch 8 and end 12, the look-back start is 7: the instance keeps
// births from 7 to 8 and the copy takes those from 8 to 12. With switch 6 there is no head, and
// the copy alone covers births from 7.
void fx_queue_split_instance(EmitterInstance* instance, uint8_t plan, DrawRecordList* lists, uint32_t index) {
  // Both times are read before the head's end_time is overwritten, since the copy needs the
  // original end.
  const double s = instance->switch_time, e = instance->end_time;
  const double b = std::max(instance->time - double(instance->desc->max_life), 0.0);
  if (plan & kQueueHead) {
    instance->end_time = s;
    core_slist_append(lists, index, &instance->header);
  }
  auto* copy = static_cast<EmitterSplitCopy*>(gfx_alloc_draw_record(sizeof(EmitterSplitCopy), 16));
  if (!copy) return;
  std::memset(copy, 0, sizeof *copy);
  copy->header = instance->header;
  copy->header.vis_mode = 0;
  copy->header.pad[0] = instance->desc->draw_slot;
  copy->header.pad[1] = kSplitCopyKind;
  // The copy holds only its own bounds and times and points back for the rest, so the instance
  // must stay in the region even when it isn't queued itself.
  copy->source = instance;
  copy->sphere = instance->sphere;
  copy->box = instance->box;
  copy->look_back = std::max(s, b);
  copy->end_time = e;
  core_slist_append(lists, index, &copy->header);
}

// The caller isn't told whether the instance was kept, so it must not touch the pointer after this
// call.
void fx_submit_emitter_to(EmitterInstance* instance, DrawLayer* layers, uint32_t layer) {
  if (!instance || !instance->desc) return;
  DrawRecordList* lists = particle_lists(layers, layer);
  const uint8_t q = fx_plan_queue(instance->desc, instance->time, instance->switch_time, instance->end_time, lists);
  // Finished, never drawable, or a time that is no time: give the space back.
  if (!(q & kQueueKeep)) {
    gfx_release_draw_records_from(instance);
    return;
  }
  // A kept plan implies non-null lists, which implies a class index of zero or more, so the cast
  // holds. A not yet started instance has only kQueueKeep set and is linked nowhere.
  fx_queue_planned(instance, q, lists, uint32_t(fx_particle_class_index()));
}

EmitterQueue fx_emitter_queue(DrawLayer* layers, uint32_t layer) {
  EmitterQueue q;
  fx_emitter_queues(layers, &layer, 1, &q);
  return q;
}

void fx_emitter_queues(DrawLayer* layers, const uint32_t* layer_ids, uint32_t count, EmitterQueue* out) {
  const int index = fx_particle_class_index();
  for (uint32_t i = 0; i < count; ++i) out[i] = fx_emitter_queue_of(layers, index, layer_ids[i]);
}

EmitterInstance* fx_spawn_queued_emitter(const EmitterQueue& queue, const Mat34& transform, float max_scale,
                                         const EmitterDesc* desc, uint32_t seed, double time, const EmitterTimes& times) {
  if (!desc) return nullptr;
  const uint8_t q = fx_plan_queue(desc, time, times.switch_time, times.end_time, queue.lists);
  if (!(q & kQueueKeep)) return nullptr;
  EmitterInstance* m = fx_spawn_emitter_scaled(transform, max_scale, desc, seed, time);
  if (!m) return nullptr;
  // The times must be in place before queueing, because the split reads them from the instance.
  m->switch_time = times.switch_time;
  m->end_time = times.end_time;
  m->size_scale = times.size_scale;
  fx_queue_planned(m, q, queue.lists, queue.class_index);
  return m;
}

void fx_spawn_queued_emitters(const EmitterSpawn* spawns, uint32_t count) {
  // The plans, offsets and sizes below are stack arrays of this length.
  constexpr uint32_t kMost = 16;
  if (count > kMost) {
    fx_spawn_queued_emitters(spawns + kMost, count - kMost);
    count = kMost;
  }
  uint8_t plans[kMost];
  uint32_t offsets[kMost] = {};
  uint32_t sizes[kMost] = {};
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const EmitterSpawn& p = spawns[i];
    // A null descriptor gets plan 0 and is skipped from here on, but the queue pointer is read for
    // every spawn with a descriptor.
    plans[i] = p.desc ? fx_plan_queue(p.desc, p.time, p.times.switch_time, p.times.end_time, p.queue->lists) : 0;
    if (!(plans[i] & kQueueKeep)) continue;
    // Sizes 192 and 200 give offsets 0 and 192 and a total of 192 + 208 = 400.
    offsets[i] = total;
    sizes[i] = fx_instance_bytes(p.desc);
    total += (sizes[i] + 15u) & ~15u;  // each instance 16-aligned, as one at a time
  }
  // A kept instance takes at least the base size, so zero means that nothing was kept.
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
    // Uses aligned 16-byte stores, which is why each offset was rounded up.
    fx_store_spawned(m, fx_emitter_frame(*p.transform), p.max_scale, p.desc, p.seed, p.time, p.times);
    // The path fields and optional blocks start zeroed, as a spawn leaves them.
    const uint32_t whole = (sizes[i] + 15u) & ~15u;
    // The shared block was not cleared, and the stores above cover just the base part. A size of
    // 200 has bytes 192 to 207 cleared here, padding included.
    if (whole > kBase) std::memset(at + kBase, 0, whole - kBase);
    if (plans[i] == (kQueueKeep | kQueueWhole)) fx_link_record(&p.queue->lists[p.queue->class_index], &m->header);
    else fx_queue_planned(m, plans[i], p.queue->lists, p.queue->class_index);
  }
}

// The offset check keeps the write out of the fixed fields when no block was laid out behind them.
// Call it after the spawn, which zeroes the block.
void fx_set_instance_time(EmitterInstance* instance, float rate) {
  if (!instance || !instance->desc) return;
  const EmitterDesc* d = instance->desc;
  if (!(d->instance_blocks & 1) || d->timing_offset < kEmitterInstanceBaseSize[0]) return;
  fx_emit_args(*d, rate, reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(instance) + d->timing_offset));
}

// Active boxes are packed without gaps, eight floats each: extent, 0, start, 0. With mask 5 and
// count 2, box 0 comes from the caller's pair, and box 2 goes from the descriptor into the second
// place. The pair's w lanes are ignored.
void fx_write_spawn_boxes(EmitterInstance* instance, const Vec4 pair[2]) {
  if (!instance || !instance->desc) return;
  const EmitterDesc* d = instance->desc;
  if (!(d->instance_blocks & 2) || d->boxes_offset < kEmitterInstanceBaseSize[0] || !d->box_count) return;
  auto* out = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(instance) + d->boxes_offset);
  // Catches NaN input and also infinity minus infinity in the extent; an infinity by itself passes
  // through.
  const auto clean = [](float value) { return std::isnan(value) ? 0.0f : value; };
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

// The huge sphere stands in until fx_finish_prebuilt_emitter computes the real one. Time and end
// time stay 0, which fx_plan_queue reads as finished, so fx_submit_emitter would give the space
// back; queue it with fx_queue_prebuilt_emitter instead.
EmitterInstance* fx_spawn_prebuilt_emitter(const EmitterDesc* desc, const Mat34& transform, uint32_t seed) {
  EmitterInstance* m = take_instance(desc);
  if (!m) return nullptr;
  fx_fill_instance_header(m, desc, transform, seed, 0.0, Vec4{0, 0, 0, 1e30f});
  m->points.vertex_count = 0;
  m->points.vertex_offset = 0;
  m->points.vertex_bytes = 0;
  return m;
}

// The writer is reset first, so after any failure its begin is null, fx_finish_prebuilt_emitter
// does nothing and the point count stays 0. The limit of 0xffff is what the 16-bit vertex_count
// can hold.
void* fx_reserve_prebuilt_vertices(uint32_t count, PrebuiltVertexWriter* writer, EmitterInstance* instance) {
  *writer = PrebuiltVertexWriter{};
  if (!instance || count == 0 || count > 0xffffu) return nullptr;
  const uint32_t bytes = count * 16;
  const DynamicRange range = gfx_alloc_vertices(bytes);
  if (range.offset == 0xffffffffu) return nullptr;
  instance->points.vertex_offset = range.offset;
  instance->points.vertex_bytes = bytes;
  auto* block = static_cast<uint8_t*>(arena_alloc(bytes, 4));
  *writer = PrebuiltVertexWriter{block, block, range.offset};
  return block;
}

// Clearing the writer at the end turns a second call into a no-op.
void fx_finish_prebuilt_emitter(EmitterInstance* instance, const Vec4& offset, PrebuiltVertexWriter* writer, uint32_t count,
                                const uint8_t* begin, const uint8_t* end) {
  if (!instance || !writer || !writer->begin) return;
  instance->sphere = fx_instance_bounds(instance->desc, instance->transform, offset);
  // Never more points than were reserved.
  const uint32_t reserved = instance->points.vertex_bytes / 16;
  instance->points.vertex_count = uint16_t(std::min(count, reserved));
  // A reversed range becomes an empty upload instead of a huge unsigned size.
  if (end < begin) end = begin;
  const uint32_t bytes = std::min<uint32_t>(uint32_t(end - begin), instance->points.vertex_bytes);
  ArenaVertexVector v{const_cast<uint8_t*>(begin), const_cast<uint8_t*>(begin) + bytes, writer->offset};
  gfx_upload_arena_vertices(&v);
  // Until here vertex_bytes held the reservation that both limits above rely on, so it is replaced
  // last.
  instance->points.vertex_bytes = bytes;
  *writer = PrebuiltVertexWriter{};
}

void fx_queue_prebuilt_emitter(EmitterInstance* instance, uint32_t layer) {
  fx_queue_prebuilt_emitter_to(instance, g_gfx_layers, layer);
}

// Zero points is also the state after a failed reservation. Unlike fx_submit_emitter_to, a refused
// instance keeps its region space.
void fx_queue_prebuilt_emitter_to(EmitterInstance* instance, DrawLayer* layers, uint32_t layer) {
  if (!instance || !instance->desc || !instance->points.vertex_count) return;
  DrawRecordList* lists = particle_lists(layers, layer);
  if (!lists || instance->desc->draw_slot_reduced == kNoParticleShader) return;
  core_slist_append(lists, uint32_t(fx_particle_class_index()), &instance->header);
}
