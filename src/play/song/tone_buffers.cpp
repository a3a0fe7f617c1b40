/*
 * Keeps one index buffer and one vertex buffer in g_tone_buffers, creating each on demand. Each
 * fill function serves twice: it is handed to the buffer's creation as its callback and called
 * directly once the buffer exists. A repeated call to play_fill_level_buffers makes only what is
 * absent, and release clears both pointers so that a later call builds afresh.
 */
#include "play/song/tone_buffers.h"

#include "render/device/gpu_buffer.h"
#include "render/draw/geometry_builders.h"

ToneBuffers g_tone_buffers = {};

namespace {
constexpr uint32_t kToneGridWidth = kDomeColumns - 1;
constexpr uint32_t kToneVertexBytes = sizeof(DomeVertex) * kDomeRows * kDomeColumns;
}  // namespace

void play_fill_grid_index_buffer(GpuBuffer* buffer, void*) {
  auto* out = static_cast<uint16_t*>(gfx_lock_buffer(buffer, 0, kDomeIndexCount * sizeof(uint16_t)));
  // A failed lock leaves nothing to write to or unlock, so the fill ends here.
  if (!out) return;
  gfx_build_grid_indices(out, kDomeIndexCount, kToneGridWidth);
  gfx_unlock_buffer(buffer);
}

void play_fill_trig_table_buffer(GpuBuffer* buffer, void*) {
  auto* out = static_cast<DomeVertex*>(gfx_lock_buffer(buffer, 0, kToneVertexBytes));
  if (!out) return;
  gfx_build_trig_table(out);
  gfx_unlock_buffer(buffer);
}

bool play_fill_level_buffers() {
  if (!g_tone_buffers.indices) {
    g_tone_buffers.indices = gfx_create_index_buffer(kDomeIndexCount, play_fill_grid_index_buffer, nullptr);
    if (g_tone_buffers.indices) play_fill_grid_index_buffer(g_tone_buffers.indices, nullptr);
  }
  if (!g_tone_buffers.trig_table) {
    g_tone_buffers.trig_table = gfx_create_vertex_buffer(kToneVertexBytes, play_fill_trig_table_buffer, nullptr);
    if (g_tone_buffers.trig_table) play_fill_trig_table_buffer(g_tone_buffers.trig_table, nullptr);
  }
  return g_tone_buffers.indices && g_tone_buffers.trig_table;
}

void play_release_level_buffers() {
  if (g_tone_buffers.indices) gfx_release_buffer(g_tone_buffers.indices);
  if (g_tone_buffers.trig_table) gfx_release_buffer(g_tone_buffers.trig_table);
  // Clearing the pointers keeps a second release from returning the same buffers twice.
  g_tone_buffers = ToneBuffers{};
}
