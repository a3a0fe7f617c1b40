/*
 * Hands out draw records from a per-frame memory region and links them into the lists of the draw
 * layers. A push reserves space by moving the region's top, fills in header and command, and
 * appends the record at the list's tail, so lists keep submission order. Nothing is freed singly:
 * the top is rolled back to a mark or, at the frame step, to the base. Lists point straight into
 * the region, so they must be emptied whenever the records they hold are given back.
 */
#include "render/draw/records.h"

#include <cstring>

#include "render/device/dynamic_buffers.h"

// Starts null; gfx_init_frame_layers fills a block's layers but does not set this pointer.
DrawLayer* g_gfx_layers = nullptr;

namespace {
FrameViewBlock g_frame_block;

// Buffers are stored through the object member of each union while flags stay 0. Bits 1 and 2
// decide how the unions are read, so a pusher that passes real buffers sets the flags afterwards,
// as env_push_draw_record does.
void fill_command(MeshCommand* command, DrawStateWords words, const GpuBuffer* vertex_buffer, uint32_t vertex_bytes,
                  const GpuBuffer* index_buffer, uint16_t element_count, const DrawCallTriples& calls) {
  std::memset(command, 0, sizeof *command);
  command->words = words;
  command->vertices.object = vertex_buffer;
  command->vertex_bytes = vertex_bytes;
  command->indices.object = index_buffer;
  command->element_count = element_count;
  command->flags = 0;
  command->begin_user_data = calls.begin_user_data;
  command->begin = calls.begin;
  command->end = calls.end;
  command->item_user_data = calls.item_user_data;
  command->item = calls.item;
  command->after_draw = calls.after_draw;
}

void fill_header(DrawRecord* header, uint16_t flags, uint8_t order, uint8_t depth) {
  std::memset(header, 0, sizeof *header);
  header->flags = flags;
  header->order = order;
  header->depth = depth;
}

// A cleared list has a null tail, which is how the first record is recognised. The link is
// overwritten, so a record may stand in one list only.
void append(DrawRecordList* list, DrawRecord* record) {
  record->next = nullptr;
  if (list->last) list->last->next = record;
  else list->first = record;
  list->last = record;
  list->count++;
}

}  // namespace

FrameViewBlock* gfx_get_frame_block() { return &g_frame_block; }

// The index is not checked; it must lie below the length of the array passed, kDrawClassCapacity
// for a layer's lists.
void core_slist_append(DrawRecordList* lists, uint32_t index, DrawRecord* record) { append(&lists[index], record); }

void* gfx_alloc_draw_record(uint32_t bytes, uint32_t alignment) {
  FrameRegionCursor& c = g_gfx_frame_regions.draw_records;
  if (!c.current) return nullptr;
  // Rounds up to the alignment, which must be a power of two for the mask to work: 0x1009 with
  // alignment 16 becomes 0x1010.
  uintptr_t p = (reinterpret_cast<uintptr_t>(c.current) + alignment - 1) & ~uintptr_t(alignment - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(c.end);
  // Comparing with the space left avoids the overflow that p + bytes could have. A refusal leaves
  // the top where it was, so a smaller request may still fit.
  if (p > end || bytes > end - p) return nullptr;
  c.current = reinterpret_cast<uint8_t*>(p + bytes);
  return reinterpret_cast<void*>(p);
}

void* gfx_draw_records_top() { return g_gfx_frame_regions.draw_records.current; }

// Lists are not touched here, so the caller must make sure none still links to a record above the
// mark.
void gfx_release_draw_records_from(void* mark) {
  FrameRegionCursor& c = g_gfx_frame_regions.draw_records;
  uint8_t* m = static_cast<uint8_t*>(mark);
  if (!c.current || !m || m < g_gfx_frame_regions.draw_records_base || m > c.current) return;
  c.current = m;
}

void gfx_draw_records_frame_step(uint32_t) {
  FrameRegions& r = g_gfx_frame_regions;
  r.draw_records.current = r.draw_records_base;
}

// The list receives the address of the inner header, not of the whole record; the world matrix is
// found by stepping back from it. Appending comes last, so a full region leaves the list
// unchanged.
MeshCommandRecord* gfx_push_mesh_command(DrawRecordList* list, uint8_t order, const Mat34& world, const Mat34& box,
                                         const Vec4& sphere, DrawStateWords words, const GpuBuffer* vertex_buffer,
                                         uint32_t vertex_bytes, const GpuBuffer* index_buffer, uint16_t element_count,
                                         const DrawCallTriples& calls) {
  auto* r = static_cast<MeshCommandRecord*>(gfx_alloc_draw_record(sizeof(MeshCommandRecord), 16));
  if (!r) return nullptr;
  r->world = world;
  fill_header(&r->record.header, GFX_RECORD_MESH_COMMAND, order, 16);
  r->record.sphere = sphere;
  r->record.box = box;
  fill_command(&r->command, words, vertex_buffer, vertex_bytes, index_buffer, element_count, calls);
  append(list, &r->record.header);
  return r;
}

// This record has no sphere or box, so gfx_record_bounds must not be used on it.
VbDrawRecord* gfx_push_vb_record(const DrawCallTriples& calls, DrawRecordList* list, uint8_t order,
                                 DrawStateWords words, const GpuBuffer* vertex_buffer, uint32_t vertex_bytes,
                                 const GpuBuffer* index_buffer, uint16_t element_count) {
  auto* r = static_cast<VbDrawRecord*>(gfx_alloc_draw_record(sizeof(VbDrawRecord), 8));
  if (!r) return nullptr;
  fill_header(&r->header, GFX_RECORD_VB, order, 0);
  fill_command(&r->command, words, vertex_buffer, vertex_bytes, index_buffer, element_count, calls);
  append(list, &r->header);
  return r;
}

// Appending raises only the list's own count, so this must run after the last push for
// record_count to be right.
void gfx_count_layer_records(DrawLayer* layers, uint32_t layer_count) {
  for (uint32_t k = 0; k < layer_count; k++) {
    uint32_t n = 0;
    for (const DrawRecordList& l : layers[k].lists) n += l.count;
    layers[k].record_count = n;
  }
}

// Reads the stored totals, so gfx_count_layer_records comes first. Mask 0x5 adds layers 0 and 2;
// bits from 24 up are ignored.
uint32_t gfx_count_records_masked(const DrawLayer* layers, uint64_t mask) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < kDrawLayers; k++)
    if (mask >> k & 1) n += layers[k].record_count;
  return n;
}

// The layer's header is left alone, so its index survives.
void gfx_clear_layer_lists(DrawLayer* layers, uint32_t layer_count) {
  for (uint32_t k = 0; k < layer_count; k++) {
    std::memset(layers[k].lists, 0, sizeof layers[k].lists);
    layers[k].record_count = 0;
  }
}

void gfx_init_frame_layers(FrameViewBlock* block) {
  block->layer_count = kDrawLayers;
  for (uint32_t k = 0; k < kDrawLayers; k++) {
    // The index goes into the second byte: layer 3 gets 0x300.
    block->layers[k].header = k << 8;
    block->layers[k].record_count = 0;
    std::memset(block->layers[k].lists, 0, sizeof block->layers[k].lists);
  }
}

MeshCommandRecord* env_push_draw_record(const Vec4& sphere, DrawRecordList* list, uint8_t order, uint16_t kind,
                                        const Mat34& current, const Mat34& previous, uint32_t low_word,
                                        uint32_t high_word, const GpuBuffer* vertices, const GpuBuffer* indices,
                                        uint16_t index_count, const DrawCallTriples& calls) {
  if (!list) return nullptr;
  MeshCommandRecord* r = gfx_push_mesh_command(list, order, current, previous, sphere,
                                               DrawStateWords{low_word, high_word}, vertices, 0, indices,
                                               index_count, calls);
  if (!r) return nullptr;
  // The kind replaces the mesh-command flags set by the push. The record is already linked by
  // then, but the list holds its address, so the change is seen there too.
  r->record.header.flags = kind;
  r->command.flags = 7;  // indexed, own vertex and index buffers
  return r;
}
