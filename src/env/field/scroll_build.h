// What the scrolling point field's files share: the items staged before
// they go into their cells, the lists' blocks, the rows' generation and the
// lane width the field's routines run at.
#pragma once
#include <cstdint>

#include "core/math/random.h"
#include "env/field/scroll.h"

// 2^-32: a 32-bit word as a fraction of its range.
inline constexpr float kFieldTwoPowMinus32 = 2.3283064e-10f;
// A list never holds more items than its 16-bit count.
inline constexpr uint32_t kFieldListMaxItems = 0xFFFFu;

// The cells the rows just filled, each once, whose spheres are to be found.
struct FieldTouched {
  FieldCell** cells;
  uint32_t count, capacity;
  bool overflow;  // cells past the capacity stay marked
};


// Items made but not yet in their cells: each with its cell index, list
// and whether it glints (target = cell << 4 | list << 1 | glint). Each row
// takes a run of room for all its items; the runs, in the rows' order, say
// where each row's landed items start and how many there are.
struct FieldStageRun {
  uint32_t start, count;
};
// A staged item's (x, y, z, size); its colour is kept apart.
struct FieldStagePoint {
  float x, y, z, size;
};
struct FieldStage {
  FieldStagePoint* items;
  uint32_t* colours;
  FieldItemOrigin* origins;
  uint32_t* targets;
  uint32_t count, capacity;  // room taken by the runs, room there is
  FieldStageRun* runs;
  uint32_t run_count;
};

// The unwrapped first slot of the window whose first row is `position`.
int64_t field_window_base(const FieldLayout& layout, double position);

// Lists and cells (scroll_field_cells.cpp).
// A list's block reduced in place to the size its items need.
void field_shrink_list(LevelBitmap* arena, FieldCell* cell, uint32_t list);
// Every list of the cell released; the cell takes `tag`.
void field_clear_cell(LevelBitmap* arena, FieldCell* cell, uint16_t tag);
// The staged items into their cells in the order they were made: each list
// grown once for all it takes; the touched cells listed once each. `fresh`:
// the arena was just emptied and no list has a block.
void field_commit_stage(ScrollField* field, FieldStage* stage, uint32_t* pending, FieldTouched* touched, bool fresh);
// The sphere around the cell's points as the field finds it, `lanes` / 4
// items a step (4, 8 or 16 lanes, no wider than the field's width): the
// same sphere at every width.
Vec4 field_cell_sphere(uint32_t lanes, const FieldCell& cell);

// Rows (scroll_field_rows.cpp): rows [first_row, end_row) (tags modulo
// 65536) from the unwrapped position `position`; then the spheres of the
// cells they touched. `cleared`: every cell was just emptied (a reset).
void field_generate_rows(uint32_t first_row, ScrollField* field, uint32_t end_row, double position, bool cleared);

// Lanes (scroll_field_lanes.cpp).
// How many lanes the field's routines take an operation: 16, 8 or 4.
uint32_t field_lane_width();
// Whether the four-lane floors use the rounding instruction.
bool field_round_floors();
// `count` words of `lanes` generators at once (4, 8 or 16, no more than the
// field's lane width), each generator's words in a run of their own
// (out + k * count), the same words rand_fill draws; the generators move on
// past them.
void field_fill_lanes(uint32_t lanes, RandState* states, uint32_t count, uint32_t* out);
// The attractors in columns in scratch, padded to whole fours; false when
// scratch has no room.
bool field_attractor_columns(const FieldAttractor* attractors, int32_t count, FieldAttractorColumns* out);
