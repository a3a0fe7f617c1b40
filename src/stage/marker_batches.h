// The two instance lists that draw the hit markers: fading, growing
// camera-facing sprites kept as instances of the renderer's instance batches.
// Plain instances use the list's colour and grow as they fade; tagged ones
// take their hue from their tag and lose saturation and alpha as they age.
// Each frame the batch service ages every instance and asks for six
// vertices (built-in format 16: position, corner, colour) per live one.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "render/draw/instance_batches.h"

struct MarkerInstance {
  float life;      // 1 when added, removed below 0
  float x, y, z;   // relative to the list origin
};
static_assert(sizeof(MarkerInstance) == 16);
struct TaggedMarkerInstance {
  float life;
  float x, y, z;
  uint8_t tag;
  uint8_t pad[3];
};
static_assert(sizeof(TaggedMarkerInstance) == 20);

// Built-in vertex format 16.
struct MarkerVertex {
  float x, y, z;
  int16_t u, v;     // the sprite's corner: 0 or 32767 (1.0)
  uint32_t colour;  // as the vertex stream takes it (gfx_argb_to_vertex_colour)
};
static_assert(sizeof(MarkerVertex) == 20);
constexpr uint32_t kMarkerVertexFormat = 16;
constexpr uint32_t kMarkerBlockInstances = 128;
constexpr uint8_t kMarkerSortOrder = 128;
constexpr uint32_t kMarkerTagHues = 8;

// One list: the batch first, so that the batch's functions find the list.
struct MarkerList {
  InstanceBatch batch;
  float origin[3];
  float frame_step;       // life taken each frame
  float half_size;        // of a quad at life 1
  uint32_t colour;        // plain instances: RGB; alpha = `alpha` x life
  uint8_t alpha;
  float sheet_reciprocal;  // 1 / the sprite sheet's size
  Vec4 right, up;          // the camera's axes in the list's space
  int16_t tag_hues[kMarkerTagHues];  // tagged instances: hue by tag (mod 8)
};

// Both types and both lists of a marker draw record.
struct MarkerBatches {
  BatchType plain_type;
  BatchType tagged_type;
  MarkerList plain;
  MarkerList tagged;
};

// Sets up both types (16- and 20-byte instances, sort order 128, one draw
// record each) and their lists with the given draw records.
void stage_init_marker_batches(MarkerBatches* record, const BatchRecordParams params[2]);
// Frees both lists' blocks, empties them and removes both types.
void stage_free_marker_batches(MarkerBatches* record);
// Adds an instance at `position` with life 1; nothing when no block is left.
void stage_add_draw_instance(MarkerList* list, const Vec4& position);
void stage_add_draw_instance_tagged(MarkerList* list, const Vec4& position, uint8_t tag);

// The batch types' per-frame and vertex functions.
void stage_age_marker_instances(InstanceBatch* batch);
void stage_age_tagged_instances(InstanceBatch* batch);
uint32_t stage_draw_marker_instances(void* destination, uint32_t max_vertices, InstanceBatch* batch);
uint32_t stage_draw_tagged_instances(void* destination, uint32_t max_vertices, InstanceBatch* batch);
