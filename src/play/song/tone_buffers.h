// The two GPU buffers the timed tone's tube draws from, built once when the
// play module sets up: the strip indices of the tube's grid and its table of
// sines and cosines (the dome of the renderer's builders). Each buffer's
// fill function writes it again whenever the device re-creates it.
// Main thread only.
#pragma once

struct GpuBuffer;

struct ToneBuffers {
  GpuBuffer* indices;
  GpuBuffer* trig_table;
};
extern ToneBuffers g_tone_buffers;

// Makes and fills both buffers unless they exist; false when a pool is empty.
bool play_fill_level_buffers();
// Returns both buffers to their pools.
void play_release_level_buffers();
// The fill functions (argument unused): map the buffer for writing, fill it,
// release the mapping.
void play_fill_grid_index_buffer(GpuBuffer* buffer, void* argument);
void play_fill_trig_table_buffer(GpuBuffer* buffer, void* argument);
