// A background scene's baked visibility: the file that holds, for each cell
// of scene time, one visibility byte per object the draw may skip, and the
// cursor that walks its XOR-delta stream from cell to cell. The file is read
// in place from the archive, byte-swapped once; only the two stored cells
// are ever copied. A scene without a usable file sees everything (every
// byte set). Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/text/flag_streams.h"

// Header of the per-frame visibility block; the cell's bytes follow it
// directly and the draw reads them in place.
struct PvsState {
  uint16_t cell;
  uint8_t length;     // length of the record after the position
  uint8_t unused;
  uint32_t position;  // in the delta stream, from its first byte
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(PvsState) == 8);

// A checked, swapped visibility file: every pointer lies inside it.
struct PvsFileView {
  float rate;          // cells per unit of scene time, finite and >= 0
  uint16_t cells;      // N >= 1
  uint16_t set_size;   // S: visibility bytes per cell
  const uint8_t* first_cell;
  const uint8_t* last_cell;
  const uint8_t* stream;
  uint32_t stream_size;
  uint32_t first_offset;  // stream positions of the two stored cells
  uint32_t last_offset;
};

struct SceneVisibility {
  PvsFileView file;   // meaningful when has_file
  bool has_file;
  uint32_t set_size;  // the scene's visibility bytes
  PvsState* state;    // the block: head and set_size bytes (arena)
  // The stream decoded at the bind (arena), when it had room; a step then
  // only stores bytes. Without it (groups null) a step walks the stream.
  FlagChangeTable changes;
};

constexpr uint32_t kPvsMagic = 0x50565346u;  // "PVSF" read as a big-endian word
constexpr uint8_t kPvsFileVersion = 19;
constexpr uint32_t kPvsHeaderSize = 52;

// The one-time byte swap of a big-endian file in place. True when the file
// is in native order afterwards: swapped now, or found swapped already (a
// second load of the same scene). False, nothing written, for a file shorter
// than its header or of another magic or version.
bool env_pvs_swap(uint8_t* file, size_t size);
// Checks a swapped file for a scene of set_size visibility bytes: at least
// one cell, both stored cells inside it, the stream's two cell offsets
// inside the stream, a finite rate >= 0, and a stream that walks from the
// first to the last stored cell and ends at the last cell's offset. False
// (out untouched) otherwise.
bool env_pvs_open(const uint8_t* file, size_t size, uint32_t set_size, PvsFileView* out);
// Swaps, checks and takes the file for the scene: the cursor at cell 0. A
// file that fails leaves the scene without visibility data (everything
// visible) and returns false. `vis->state` must be allocated. A file of
// more than one cell is decoded into its changes when they take at most a
// quarter of the arena's free room.
bool env_pvs_take_file(SceneVisibility* vis, uint8_t* file, size_t size);
// Allocates the block (arena, 4-byte aligned) of set_size bytes, all set.
void env_pvs_alloc_block(SceneVisibility* vis, uint32_t set_size);
// The cell of a scene time: floor(rate x t) in double, at most N - 1, at
// least 0 (a time that is not a number gives 0).
uint32_t env_pvs_cell_of_time(const PvsFileView& file, double time);
// Places the cursor on the stored cell nearer to t in an animation of
// length T (the first one for T = 0), then steps to t's cell.
void env_pvs_seek(SceneVisibility* vis, double time, float animation_length);
// Moves the cursor to t's cell when it differs from the current one.
void env_pvs_step(SceneVisibility* vis, double time);
