// Draw records: what submitters append, during the game's draw hook, to the
// per-class lists of the frame's draw layers. Records live in the frame's
// draw-record region and are never freed singly; they exist for one frame.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/view/records.h"

struct GpuBuffer;
struct ShaderPair;

// Record flags.
enum : uint16_t {
  GFX_RECORD_NO_CULL = 0x01,     // not culled; the depth byte is the depth
  GFX_RECORD_SIZE_TEST = 0x06,   // both bits: candidate for the screen-size test
  GFX_RECORD_COLOUR = 0x04,      // selected by the colour passes
  GFX_RECORD_CASTER = 0x08,      // casts shadows; copied into the item when the pass asks
  GFX_RECORD_UNCULLED = 0x10,    // with bit 0 clear: taken by the unculled collector
  GFX_RECORD_BACKDROP = 0x40,    // drawn over a blurred copy of the picture
  GFX_RECORD_MESH_COMMAND = 4,   // record kinds
  GFX_RECORD_VB = 5,
};

// The header every record begins with.
struct DrawRecord {
  DrawRecord* next;
  uint16_t flags;
  uint8_t order;     // key bits 23-30
  uint8_t depth;     // fixed depth (flag bit 0), else the size factor of the screen-size test
  uint8_t vis_mode;  // bit 0: the visible byte decides; bits 4-7: slices the record states itself
  uint8_t visible;   // bit 0: visible; bits 4-7: slices it casts into
  uint8_t pad[2];
};
static_assert(sizeof(DrawRecord) == 16, "16-byte record header");

// A record that is culled: the header, then its bounding sphere (radius in
// lane 3) and its oriented box (half axes as columns, centre as
// translation).
struct alignas(16) BoundedDrawRecord {
  DrawRecord header;
  Vec4 sphere;
  Mat34 box;
};

inline const BoundedDrawRecord* gfx_record_bounds(const DrawRecord* record) {
  return reinterpret_cast<const BoundedDrawRecord*>(record);
}

// The word pair that describes a draw command.
struct DrawStateWords {
  uint32_t lo;
  uint32_t hi;
};

using DrawBeginFn = void (*)(const ShaderPair* pair, uint32_t lo, uint32_t hi, void* user_data);
using DrawEndFn = void (*)(void* user_data);
using DrawItemFn = void (*)(const ShaderPair* pair, const Mat34* world, uint32_t lo, uint32_t hi, void* user_data);

// What a mesh-form command draws and the calls around its draw.
struct MeshCommand {
  DrawStateWords words;
  union {
    const GpuBuffer* object;  // flag bit 1
    uint32_t offset;          // in the dynamic vertex buffer
  } vertices;
  uint32_t vertex_bytes;
  union {
    const GpuBuffer* object;  // flag bit 2
    uint32_t offset;          // in the dynamic index buffer
  } indices;
  uint16_t element_count;
  uint8_t flags;  // bit 0 indexed, bit 1 own vertex buffer, bit 2 own index buffer
  void* begin_user_data;
  DrawBeginFn begin;
  DrawEndFn end;
  void* item_user_data;
  DrawItemFn item;
  DrawEndFn after_draw;
};

// The calls around a command's draw, as the pushes take them.
struct DrawCallTriples {
  void* begin_user_data;
  DrawBeginFn begin;
  DrawEndFn end;
  void* item_user_data;
  DrawItemFn item;
  DrawEndFn after_draw;
};

// A mesh command: its world matrix stands just before the header.
struct alignas(16) MeshCommandRecord {
  Mat34 world;
  BoundedDrawRecord record;
  MeshCommand command;
};

// Prebuilt vertices: the header and the command, no culling.
struct alignas(8) VbDrawRecord {
  DrawRecord header;
  MeshCommand command;
};

// ---- Layers -------------------------------------------------------------------

constexpr uint32_t kDrawClassCapacity = 128;
constexpr uint32_t kDrawLayers = 24;

struct DrawRecordList {
  DrawRecord* first;
  DrawRecord* last;
  uint32_t count;
};

struct DrawLayer {
  uint32_t header;        // second byte: the layer's own index
  uint32_t record_count;  // recomputed by gfx_count_layer_records
  DrawRecordList lists[kDrawClassCapacity];
};

// The frame's view block: the far view (0), the near view (1) and the
// table of draw layers.
struct FrameViewBlock {
  ViewRecord views[2];
  uint32_t layer_count;
  DrawLayer layers[kDrawLayers];
};

FrameViewBlock* gfx_get_frame_block();
// The layer table submitters append to this frame.
extern DrawLayer* g_gfx_layers;

// Appends a record to list `index` of a layer.
void core_slist_append(DrawRecordList* lists, uint32_t index, DrawRecord* record);

// Space in the frame's draw-record region; null when the region is full.
void* gfx_alloc_draw_record(uint32_t bytes, uint32_t alignment);
// The region's top, and a roll-back to an earlier top: the records from
// `mark` on are given back (the mark must lie inside the region, at or below
// its top; anything else is ignored).
void* gfx_draw_records_top();
void gfx_release_draw_records_from(void* mark);
// The region starts again (frame begin); `frame` is the frame counter.
void gfx_draw_records_frame_step(uint32_t frame);

// A culled mesh command (flags 4, depth byte 16) appended to `list`; null
// when the draw-record region is full.
MeshCommandRecord* gfx_push_mesh_command(DrawRecordList* list, uint8_t order, const Mat34& world, const Mat34& box,
                                         const Vec4& sphere, DrawStateWords words, const GpuBuffer* vertex_buffer,
                                         uint32_t vertex_bytes, const GpuBuffer* index_buffer, uint16_t element_count,
                                         const DrawCallTriples& calls);
// A mesh record of the environment kinds, stage props and gameplay visuals
// (the world matrix before the header, the previous matrix where the box
// stands, flags 7: indexed with its own buffers) appended to `list`; null
// when the frame's record region is full.
MeshCommandRecord* env_push_draw_record(const Vec4& sphere, DrawRecordList* list, uint8_t order, uint16_t kind,
                                        const Mat34& current, const Mat34& previous, uint32_t low_word,
                                        uint32_t high_word, const GpuBuffer* vertices, const GpuBuffer* indices,
                                        uint16_t index_count, const DrawCallTriples& calls);
// Prebuilt vertices (flags 5, depth byte 0) appended to `list`.
VbDrawRecord* gfx_push_vb_record(const DrawCallTriples& calls, DrawRecordList* list, uint8_t order,
                                 DrawStateWords words, const GpuBuffer* vertex_buffer, uint32_t vertex_bytes,
                                 const GpuBuffer* index_buffer, uint16_t element_count);

// Each layer's record count becomes the sum of its lists' counts.
void gfx_count_layer_records(DrawLayer* layers, uint32_t layer_count);
// The record counts of the layers selected by the mask (bit k for layer k).
uint32_t gfx_count_records_masked(const DrawLayer* layers, uint64_t mask);
// Empties every list of every layer.
void gfx_clear_layer_lists(DrawLayer* layers, uint32_t layer_count);
// 24 layers, each with its own index and empty lists.
void gfx_init_frame_layers(FrameViewBlock* block);
