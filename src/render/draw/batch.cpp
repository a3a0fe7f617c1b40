// The draw routine of the instance-batch class.
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "render/device/lifecycle.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/instance_batches.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"

namespace {

// Where one record's vertices lie in the run's chunk.
struct StagedRecord {
  // Bytes from the start of the chunk, not of the vertex buffer; the draw loop adds the chunk's
  // own offset.
  uint32_t offset;
  // Zero marks a record the draw loop skips.
  uint32_t vertices;
  uint32_t stride;
};

const BatchDrawRecord* batch_record(const DrawItem& item) {
  return reinterpret_cast<const BatchDrawRecord*>(item.record());
}

// The record's words for the current render mode; false when it draws
// nothing in this mode.
bool batch_words(const BatchDrawRecord* record, DrawStateWords* draw_state_words, const ShaderPair** pair, GpuVertexDecl** decl) {
  const uint8_t mode = g_gfx_pass_state.render_mode;
  // The index falls back to 0 for modes of 4 and up so the read stays inside the table; the next
  // line then rejects those modes. A pair byte of 255 means no drawing in this mode.
  const uint8_t pair_byte = record->pairs[mode < 4 ? mode : 0];
  if (mode >= 4 || pair_byte == 255) return false;
  *draw_state_words = gfx_words_with_pair(record->words, pair_byte);
  return gfx_resolve_words(*draw_state_words, pair, decl);
}

void call_record_functions(const BatchDrawRecord* record, const ShaderPair* pair, DrawStateWords words) {
  static const Mat34 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  if (record->calls.begin) record->calls.begin(pair, words.lo, words.hi, record->calls.begin_user_data);
  if (record->calls.item) record->calls.item(pair, &identity, words.lo, words.hi, record->calls.item_user_data);
}

}  // namespace

// Works in three passes: enter the first state that resolves, stage the vertices of all records,
// then draw each record from the one upload. Returns the full count even when some records drew
// nothing.
int gfx_batch_draw(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  if (!gfx_dev() || count == 0 || !g_gfx_dynamic.vertices) return 0;
  gpu_set_render_state(gfx_dev(), GPU_RS_ALPHAFUNC, GPU_CMP_GREATER);
  gpu_set_render_state(gfx_dev(), GPU_RS_ALPHAREF, 0);

  // The first record that resolves sets the stage.
  WordsState state;
  // If no record resolves, state.active stays false, the staging loop skips every record and
  // nothing is uploaded or drawn.
  for (uint32_t i = 0; i < count && !state.active; i++) {
    const BatchDrawRecord* r = batch_record(items[i]);
    DrawStateWords w;
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    if (!batch_words(r, &w, &pair, &decl)) continue;
    state.enter(w, pair, decl);
    call_record_functions(r, pair, w);
  }

  // Every record's vertices into one staging area, then one upload.
  uint8_t* const scratch_mark = arena_scratch_mark();
  const DynamicRange chunk = gfx_reserve_vertex_chunk(16, kGfxFrameLimits.vertex_chunk_request);
  auto* staged = arena_scratch_array<StagedRecord>(count);
  uint8_t* staging = chunk.size ? static_cast<uint8_t*>(arena_scratch_alloc(chunk.size, 16)) : nullptr;
  uint32_t used = 0;
  for (uint32_t i = 0; i < count; i++) {
    // Written before the checks, so a record that leaves the loop early has zero vertices.
    staged[i] = StagedRecord{used, 0, 0};
    const BatchDrawRecord* r = batch_record(items[i]);
    DrawStateWords w;
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    if (!state.active || !batch_words(r, &w, &pair, &decl)) continue;
    const InstanceBatch* batch = r->batch;
    // The low bit of own_index picks one of the type's two vertex functions.
    const BatchVertexFn write = batch && batch->type ? batch->type->vertex_fns[r->own_index & 1] : nullptr;
    const uint32_t stride = gfx_vertex_format_stride(int(gfx_words_format(w)));
    if (!write || !stride || !staging) continue;
    // Whole vertices that still fit: 1000 bytes left at stride 24 give 41. Clamping the returned
    // count to this keeps used within the chunk.
    const uint32_t room = (chunk.size - used) / stride;
    uint32_t n = write(staging + used, room, const_cast<InstanceBatch*>(batch));
    if (n > room) n = room;
    staged[i] = StagedRecord{used, n, stride};
    used += n * stride;
  }
  if (used) {
    // Locks only the bytes written, and the cursor moves on by the same amount, so the rest of the
    // reserved chunk is not consumed.
    void* p = gfx_lock_dynamic_vertices(DynamicRange{chunk.offset, used});
    if (p) {
      std::memcpy(p, staging, used);
      gfx_unlock_dynamic_vertices();
      gfx_advance_vertex_cursor(used);
    } else {
      // A failed lock leaves nothing to draw from; zero here stops the draw loop before its first
      // record.
      used = 0;
    }
  }

  // One draw per record that wrote vertices.
  for (uint32_t i = 0; used && i < count; i++) {
    const StagedRecord& s = staged[i];
    if (!s.vertices) continue;
    const BatchDrawRecord* r = batch_record(items[i]);
    DrawStateWords w;
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    if (!batch_words(r, &w, &pair, &decl)) continue;
    // The record's functions run again only when enter returns true, so they are not repeated for
    // each record.
    if (state.enter(w, pair, decl)) call_record_functions(r, pair, w);
    const uint32_t offset = chunk.offset + s.offset;
    gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, offset, s.stride);
    g_gfx_base_vertex = int32_t(offset / s.stride);
    const uint32_t type = gfx_words_primitive(w);
    gpu_draw(gfx_dev(), GpuPrimitive(type), 0, gfx_primitive_count(type, s.vertices));
  }

  arena_scratch_restore(scratch_mark);
  state.leave();
  // The alpha test values were set straight on the device at the start, so they are put back from
  // the current context.
  const StateContext* ctx = gfx_current_state_context();
  gpu_set_render_state(gfx_dev(), GPU_RS_ALPHAFUNC, ctx->alpha_func());
  gpu_set_render_state(gfx_dev(), GPU_RS_ALPHAREF, ctx->alpha_ref);
  return int(count);
}
