/*
 * Opens a scene's visibility file in place and keeps the bytes of one cell current as scene time
 * moves. The block must be allocated before a file is taken, because both success and failure
 * write into it. Taking a file swaps, checks and decodes it, then sets the cursor to cell 0; from
 * there a seek restarts at a stored cell and a step moves on from the current one. Cursor and
 * bytes must change together, since a delta only holds against the cell it starts from.
 */
#include "env/scene/visibility.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/text/flag_streams.h"

namespace {

// Fields of the file header, by offset.
constexpr uint32_t kPvsVersionAt = 4;
constexpr uint32_t kPvsRateAt = 16;
constexpr uint32_t kPvsCellsAt = 40;
constexpr uint32_t kPvsSetSizeAt = 42;
constexpr uint32_t kPvsFirstOffsetAt = 44;
constexpr uint32_t kPvsLastOffsetAt = 48;
// The version at offset 4 is a single byte with no order, so it is in none of these lists and can
// be tested before the swap.
constexpr uint8_t kPvsSwap16[] = {6, 10, 12, 40, 42};
constexpr uint8_t kPvsSwap32[] = {0, 16, 20, 24, 28, 44, 48};
constexpr uint32_t kPvsSwap64At = 32;

uint32_t pvs_load32(const uint8_t* pvs) {
  uint32_t v;
  std::memcpy(&v, pvs, 4);
  return v;
}
uint16_t pvs_load16(const uint8_t* pvs) {
  uint16_t v;
  std::memcpy(&v, pvs, 2);
  return v;
}
void pvs_reverse(uint8_t* pvs, int count) {
  for (int i = 0; i < count / 2; ++i) {
    const uint8_t t = pvs[i];
    pvs[i] = pvs[count - 1 - i];
    pvs[count - 1 - i] = t;
  }
}

// The stream cursor of the scene's block.
FlagStreamCursor pvs_cursor(const PvsState& state) { return {state.cell, state.length, state.position}; }
void pvs_store(PvsState* state, const FlagStreamCursor& cursor) {
  state->cell = cursor.frame;
  state->length = cursor.link;
  state->position = cursor.position;
}

// Without a file, or after it failed: everything is visible.
void pvs_drop_file(SceneVisibility* vis) {
  vis->has_file = false;
  vis->changes = {};
  if (!vis->state) return;
  *vis->state = {};
  std::memset(vis->state->bytes(), 0xFF, vis->set_size);
}

// Reading at the end gives 0 because env_pvs_open accepts a first_offset equal to stream_size.
uint8_t pvs_stream_byte(const PvsFileView& file, uint32_t at) { return at < file.stream_size ? file.stream[at] : 0; }

// Cursor and bytes on one of the two stored cells.
void pvs_place_stored(SceneVisibility* vis, bool last) {
  const PvsFileView& f = vis->file;
  PvsState* s = vis->state;
  if (last) {
    // The link is 0 without a read: for more than one cell, env_pvs_open only accepts a walk that
    // ends at last_offset with link 0.
    pvs_store(s, {uint16_t(f.cells - 1), 0, f.last_offset});
    std::memcpy(s->bytes(), f.last_cell, f.set_size);
  } else {
    pvs_store(s, {0, pvs_stream_byte(f, f.first_offset), f.first_offset});
    std::memcpy(s->bytes(), f.first_cell, f.set_size);
  }
}

// The stream's changes in the arena, or none when they would take more
// than a quarter of its free room (steps then walk the stream).
void pvs_decode_changes(SceneVisibility* vis) {
  const PvsFileView& f = vis->file;
  vis->changes = {};
  if (f.cells < 2) return;
  const FlagStreamCursor start = {0, pvs_stream_byte(f, f.first_offset), f.first_offset};
  uint64_t groups = 0;
  if (!curve_measure_flag_changes(f.stream, f.stream_size, f.cells, start, f.set_size, &groups)) return;
  // The 8 bytes per cell are the two uint32_t arrays laid behind the groups, so 100 cells add 800
  // bytes: ends first, then positions.
  const uint64_t bytes = (groups + 1) * sizeof(FlagChangeGroup) + uint64_t{f.cells} * 8;
  if (bytes + 2 * uint64_t{f.set_size} + 64 > arena_free_bytes() / 4) return;
  auto* table = static_cast<FlagChangeGroup*>(arena_alloc(size_t(bytes), alignof(FlagChangeGroup)));
  auto* ends = reinterpret_cast<uint32_t*>(table + groups + 1);
  uint32_t* positions = ends + f.cells;
  // Only the work buffer is given back at the restore; the table has to outlive this call because
  // vis->changes points into it.
  uint8_t* mark = arena_scratch_mark();
  auto* work = static_cast<uint8_t*>(arena_scratch_alloc(2 * size_t{f.set_size}, 8));
  const bool ok = curve_decode_flag_changes(f.stream, f.stream_size, f.cells, start, f.first_cell, f.set_size, work,
                                            ends, positions, table, groups);
  arena_scratch_restore(mark);
  if (ok) vis->changes = {f.cells, ends, positions, table};
}

}  // namespace

bool env_pvs_swap(uint8_t* file, size_t size) {
  if (!file || size < kPvsHeaderSize || file[kPvsVersionAt] != kPvsFileVersion) return false;
  const uint32_t magic = pvs_load32(file);
  if (magic == kPvsMagic) return true;  // swapped by an earlier load
  if (__builtin_bswap32(magic) != kPvsMagic) return false;
  for (const uint8_t at : kPvsSwap16) pvs_reverse(file + at, 2);
  for (const uint8_t at : kPvsSwap32) pvs_reverse(file + at, 4);
  pvs_reverse(file + kPvsSwap64At, 8);
  return true;
}

bool env_pvs_open(const uint8_t* file, size_t size, uint32_t set_size, PvsFileView* out) {
  if (!file || size < kPvsHeaderSize || pvs_load32(file) != kPvsMagic || file[kPvsVersionAt] != kPvsFileVersion)
    return false;
  PvsFileView f = {};
  std::memcpy(&f.rate, file + kPvsRateAt, 4);
  f.cells = pvs_load16(file + kPvsCellsAt);
  f.set_size = pvs_load16(file + kPvsSetSizeAt);
  f.first_offset = pvs_load32(file + kPvsFirstOffsetAt);
  f.last_offset = pvs_load32(file + kPvsLastOffsetAt);
  // Both stored cells sit between header and stream: with 100 bytes per cell they start at 52 and
  // 152, and the stream at 252. The test of stream_at against size must come before the unsigned
  // subtractions below.
  const size_t stream_at = kPvsHeaderSize + 2 * size_t{f.set_size};
  if (f.cells == 0 || f.set_size != set_size || stream_at > size || !std::isfinite(f.rate) || f.rate < 0.0f)
    return false;
  f.first_cell = file + kPvsHeaderSize;
  f.last_cell = f.first_cell + f.set_size;
  f.stream = file + stream_at;
  if (size - stream_at > 0xFFFFFFFFu) return false;
  f.stream_size = uint32_t(size - stream_at);
  if (f.first_offset > f.stream_size || f.last_offset > f.stream_size) return false;
  if (f.cells > 1) {
    // The whole chain once, first cell to last: later steps replay it
    // without checking again.
    FlagStreamCursor c = {0, pvs_stream_byte(f, f.first_offset), f.first_offset};
    if (!curve_trace_flag_bytes(f.stream, f.stream_size, f.cells, &c, f.set_size, f.cells - 1u) ||
        c.position != f.last_offset || c.link != 0)
      return false;
  }
  *out = f;
  return true;
}

void env_pvs_alloc_block(SceneVisibility* vis, uint32_t set_size) {
  vis->set_size = set_size;
  vis->state = static_cast<PvsState*>(arena_alloc(sizeof(PvsState) + set_size, alignof(PvsState)));
  pvs_drop_file(vis);
}

bool env_pvs_take_file(SceneVisibility* vis, uint8_t* file, size_t size) {
  // The swap has to come first, as env_pvs_open reads fields in native order. Its set_size check
  // is what lets a stored cell be copied whole into the block.
  if (!env_pvs_swap(file, size) || !env_pvs_open(file, size, vis->set_size, &vis->file)) {
    pvs_drop_file(vis);
    return false;
  }
  vis->has_file = true;
  pvs_decode_changes(vis);
  pvs_place_stored(vis, false);
  return true;
}

uint32_t env_pvs_cell_of_time(const PvsFileView& file, double time) {
  // floor(x) clamped to [0, last], without the call: a truncation equals the
  // floor for 0 <= x < last, and floor(x) >= last exactly when x >= last.
  const double x = double(file.rate) * time;
  const double last = double(file.cells) - 1.0;
  // Written as a negation so that NaN also returns here instead of reaching the integer cast.
  if (!(x >= 0.0)) return 0;
  if (x >= last) return uint32_t(last);
  return uint32_t(x);
}

void env_pvs_seek(SceneVisibility* vis, double time, float animation_length) {
  if (!vis->has_file) return;
  double a = 0.0;
  // Rounds time over length to the nearest whole: for length 10, time 4 gives 0 and the first
  // cell, time 5 gives 1 and the last.
  if (animation_length != 0.0f) a = std::floor(time / double(animation_length) + 0.5);
  pvs_place_stored(vis, a >= 1.0);
  env_pvs_step(vis, time);
}

void env_pvs_step(SceneVisibility* vis, double time) {
  if (!vis->has_file) return;
  const PvsFileView& f = vis->file;
  const uint32_t cell = env_pvs_cell_of_time(f, time);
  if (cell == vis->state->cell) return;
  const FlagChangeTable& changes = vis->changes;
  if (changes.groups && cell < changes.frames && vis->state->cell < changes.frames) {
    // This must run before the store below, because it needs the old cell. The position and link
    // are stored as well, so that the cursor still fits the stream.
    curve_apply_flag_changes(changes, vis->state->cell, cell, vis->state->bytes());
    const uint32_t at = changes.positions[cell];
    pvs_store(vis->state, {uint16_t(cell), curve_flag_frame_link(f.stream, f.stream_size, at), at});
    return;
  }
  FlagStreamCursor c = pvs_cursor(*vis->state);
  if (!curve_replay_flag_bytes(f.stream, f.stream_size, &c, vis->state->bytes(), f.set_size, cell)) {
    // Clearing has_file turns later steps and seeks into no-ops, so everything stays visible until
    // another file is taken.
    pvs_drop_file(vis);  // cannot happen to a traced stream; stay safe all the same
    return;
  }
  pvs_store(vis->state, c);
}
