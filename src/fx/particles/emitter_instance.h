// Emitter instances: one showing of a compiled EmitterDesc in one frame. A
// GPU particle keeps no state on the CPU, so a caller keeps only an effect's
// start time, transform and seed, and every frame spawns an instance from
// the frame's draw-record region, adjusts it and submits it to a draw layer.
// The particle draw class draws it; the region's frame step ends it. Main
// thread only, while the frame's draw lists are built.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_desc.h"
#include "render/draw/records.h"

// The kind byte of a split copy.
constexpr uint8_t kSplitCopyKind = 4;
// Header values of every instance.
constexpr uint16_t kEmitterRecordFlags = GFX_RECORD_MESH_COMMAND;
constexpr uint8_t kEmitterDefaultOrder = 127;

// The header's spare bytes: the permutation slot to draw with and the kind.
inline uint8_t fx_record_slot(const DrawRecord& record) { return record.pad[0]; }
inline uint8_t fx_record_kind(const DrawRecord& record) { return record.pad[1]; }

struct alignas(16) EmitterInstance {
  DrawRecord header;  // flags 4, order 127, depth byte 16; spare bytes: slot, kind
  Vec4 sphere;        // world centre, radius in w
  Mat34 box;          // 1e30 on the diagonal: never rejected by a box
  const EmitterDesc* desc;
  uint32_t seed;
  float size_scale;
  double time;  // the emitter's own time this frame
  // 1 at spawn; callers may set it before submitting. Scales the alpha of
  // every particle of a preset with a colour field (a showing that fades).
  float intensity;
  Mat34 transform;
  union {
    double look_back;  // birth time of the oldest particle that can be alive
    struct {
      uint16_t vertex_count;
      uint32_t vertex_offset;  // in the dynamic vertex buffer
      uint32_t vertex_bytes;
    } points;  // instance kind 3: points built on the CPU
  };
  double switch_time;  // particles born from here on draw with the full key
  double end_time;     // no particle is born at or after it
  // Instance kinds 1 and 2 only.
  uint8_t path_count;
  uint8_t path_count2;
  float path_interval;
  double path_newest;
  const void* path_records;  // 16-byte positions (kind 1) or Mat34s (kind 2)
  const void* path_records2;
};
static_assert(offsetof(EmitterInstance, sphere) == 16 && offsetof(EmitterInstance, box) == 32 &&
                  offsetof(EmitterInstance, transform) == 112,
              "the bounds where the culling reads them");
static_assert(offsetof(EmitterInstance, path_count) == kEmitterInstanceBaseSize[0] &&
                  sizeof(EmitterInstance) == kEmitterInstanceBaseSize[1] && kEmitterInstanceBaseSize[2] == sizeof(EmitterInstance) &&
                  kEmitterInstanceBaseSize[3] == kEmitterInstanceBaseSize[0],
              "the compile lays the optional blocks out after these sizes");

// The part of an instance drawn with the full key: its own look-back start
// and end time.
struct alignas(16) EmitterSplitCopy {
  DrawRecord header;
  Vec4 sphere;
  Mat34 box;
  const EmitterInstance* source;
  double look_back;
  double end_time;
};
static_assert(sizeof(EmitterSplitCopy) == kEmitterInstanceBaseSize[4], "split copies are the compile's kind 4");

// While a caller writes the points of a CPU-point instance.
struct PrebuiltVertexWriter {
  uint8_t* begin;
  uint8_t* cursor;
  uint32_t offset;
};

// The point (x, y, z) through the transform, in mat34_transform_point's
// order of operations (the same result), from plain floats: a point just
// built on the stack is not reloaded as one 16-byte value.
inline Vec4 fx_transform_xyz(const Mat34& matrix, float x_value, float y_value, float z_value) {
  return Vec4{((x_value * matrix.r[0].x + y_value * matrix.r[0].y) + z_value * matrix.r[0].z) + matrix.r[0].w,
              ((x_value * matrix.r[1].x + y_value * matrix.r[1].y) + z_value * matrix.r[1].z) + matrix.r[1].w,
              ((x_value * matrix.r[2].x + y_value * matrix.r[2].y) + z_value * matrix.r[2].z) + matrix.r[2].w, 0.0f};
}

// An instance at `time` seconds: bounding sphere from the descriptor's
// bounds, look-back start max(time - max_life, 0), switch and end time
// +infinity. Null when the draw-record region is full (callers skip the
// effect this frame).
EmitterInstance* fx_spawn_emitter(const Mat34& transform, const EmitterDesc* desc, uint32_t seed, double time);
// As fx_spawn_emitter with the transform's largest axis scale
// (mat34_max_scale) already known, for callers that spawn several
// emitters on one frame.
EmitterInstance* fx_spawn_emitter_scaled(const Mat34& transform, float max_scale, const EmitterDesc* desc,
                                         uint32_t seed, double time);
// As fx_spawn_emitter with a bounds offset and path records (kinds 1 and 2).
EmitterInstance* fx_spawn_emitter_ex(const Mat34& transform, const Vec4& bounds_offset, const EmitterDesc* desc,
                                     uint32_t seed, const void* path_records, uint8_t path_count, float path_interval,
                                     double time, double newest_time);
// Centre: transform of (bounds centre + offset); radius (bounds radius +
// offset w) x the transform's largest scale.
Vec4 fx_instance_bounds(const EmitterDesc* desc, const Mat34& transform, const Vec4& offset);
void fx_fill_instance_header(EmitterInstance* instance, const EmitterDesc* desc, const Mat34& transform, uint32_t seed,
                             double time, const Vec4& sphere);

// Queues the instance (and, when it straddles its switch time, a split copy)
// into the particle draw class's list of layer `layer`; a finished instance
// gives its region space back; one not yet started stays unqueued. Nothing
// is queued before the particle system is started or for a descriptor
// without shaders.
void fx_submit_emitter(EmitterInstance* instance, uint32_t layer);
// As fx_submit_emitter into layer `layer` of the given layer table (null:
// nothing is queued and the space is given back).
void fx_submit_emitter_to(EmitterInstance* instance, DrawLayer* layers, uint32_t layer);

// The particle class's lists of one layer, looked up once by a caller that
// queues several instances into it in a frame; null lists: nothing queues.
struct EmitterQueue {
  DrawRecordList* lists;
  uint32_t class_index;
};
EmitterQueue fx_emitter_queue(DrawLayer* layers, uint32_t layer);
// fx_emitter_queue for `count` layers, the particle class looked up once:
// a hit set's three.
void fx_emitter_queues(DrawLayer* layers, const uint32_t* layer_ids, uint32_t count, EmitterQueue* out);

// What a caller sets on an instance between its spawn and its submit.
struct EmitterTimes {
  double switch_time;
  double end_time;
  float size_scale;
};
// fx_spawn_emitter_scaled, the times set, then fx_submit_emitter_to, in one
// step: an instance that submit would give back takes no space at all.
// The queued (or not yet started) instance, or null.
EmitterInstance* fx_spawn_queued_emitter(const EmitterQueue& queue, const Mat34& transform, float max_scale,
                                         const EmitterDesc* desc, uint32_t seed, double time,
                                         const EmitterTimes& times);

// One spawn of a group spawned together.
struct EmitterSpawn {
  const EmitterQueue* queue;
  const Mat34* transform;
  float max_scale;
  const EmitterDesc* desc;
  uint32_t seed;
  double time;
  EmitterTimes times;
};
// fx_spawn_queued_emitter for each spawn in order, the space of all the
// instances taken from the region at once (a hit effect set's emitters);
// with too little room left, one at a time while it lasts.
void fx_spawn_queued_emitters(const EmitterSpawn* spawns, uint32_t count);

// The instance's own emission block at `rate`; rate <= 0 switches it off.
// Nothing without an own timing block.
void fx_set_instance_time(EmitterInstance* instance, float rate);
// The instance's own spawn boxes: the first active box from the caller's
// {start, end}, later ones from the descriptor. Nothing without an own box
// block.
void fx_write_spawn_boxes(EmitterInstance* instance, const Vec4 pair[2]);

// An instance whose points the caller writes (instance kind 3).
EmitterInstance* fx_spawn_prebuilt_emitter(const EmitterDesc* desc, const Mat34& transform, uint32_t seed);
// Room for `count` 16-byte points; null when the dynamic buffer or the
// arena has none (the caller then leaves the instance unqueued).
void* fx_reserve_prebuilt_vertices(uint32_t count, PrebuiltVertexWriter* writer, EmitterInstance* instance);
// Bounds, vertex count (at most what was reserved), upload of [begin, end).
void fx_finish_prebuilt_emitter(EmitterInstance* instance, const Vec4& bounds_offset, PrebuiltVertexWriter* writer,
                                uint32_t count, const uint8_t* begin, const uint8_t* end);
// Queues a finished prebuilt instance with points into layer `layer`.
void fx_queue_prebuilt_emitter(EmitterInstance* instance, uint32_t layer);
void fx_queue_prebuilt_emitter_to(EmitterInstance* instance, DrawLayer* layers, uint32_t layer);
