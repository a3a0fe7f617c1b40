// Rings (batch kind 4): placed ring parts drawn every frame on each visible
// scene node as twelve-sided discs by the ring class (ProShade pair 27,
// vertex format 2), each node with a phase of its own that runs with the
// scene's time. A scene load makes one disc vertex buffer; the unload
// releases it. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "fx/particles/point_groups.h"
#include "render/draw/items.h"
#include "render/draw/records.h"

struct GpuBuffer;

// The ring type's parameters: the authored part, then what
// fx_init_ring_params derives from it.
struct RingParams {
  uint32_t words[2];  // render state (bits 21-31: texture of sampler 2); texture of sampler 0, format, pair
  uint8_t layer;
  uint8_t order;
  float strength;
  float phase_rate;  // cycles per second of scene time
  float radius;
  float shape[2];
  uint16_t counts[2];
  // Derived.
  uint32_t draw_words[2];
  Vec4 pixel[3];  // (shape, counts), (radius, -radius, 0, 0), tint
};
extern RingParams g_fx_ring_params;
// Derives the draw words and the three pixel vectors once.
void fx_init_ring_params();

constexpr uint32_t kRingVertices = 12;
constexpr uint32_t kRingPair = 27;
constexpr uint32_t kRingFormat = 2;

struct alignas(16) RingRecord {
  DrawRecord header;  // flags 4, the order byte, depth byte 16
  Vec4 sphere;
  Mat34 box;
  const RingParams* params;
  uint16_t part_count;
  uint16_t vertex_count;  // 12
  GpuBuffer* buffer;
  // part_count Mat34s, then part_count phases.
  Mat34* parts() { return reinterpret_cast<Mat34*>(this + 1); }
  const Mat34* parts() const { return reinterpret_cast<const Mat34*>(this + 1); }
  const float* phases() const { return reinterpret_cast<const float*>(parts() + part_count); }
  float* phases() { return reinterpret_cast<float*>(parts() + part_count); }
};

bool fx_init_ring_class();
int fx_ring_class_index();
void fx_forget_ring_class();

// The disc's twelve vertices in strip order (also the refill).
void fx_fill_ring_buffer(GpuBuffer* buffer, void* argument);
// Makes the ring vertex buffer (kept in the record's kind word), then
// merges the items as point groups do.
void fx_build_ring_groups(KindRecord* record);
// Per frame: one record per instance record with any visible part.
uint32_t fx_draw_rings(const BatchKindInstance* instance, const KindFrameInput& in);
// The scene unload: the ring buffer goes back to its pool.
void fx_release_ring_buffer(BatchKindInstance* instance);

uint32_t fx_submit_ring_items(DrawClassRecord* cls, DrawItem* items, uint32_t count);
int fx_draw_ring_class(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
