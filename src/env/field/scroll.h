// The scrolling point field: a slab of coloured points below the camera that
// streams along x with the environment clock. Rows of points are made from
// the field's seed and the row's 16-bit tag alone, so any time can be
// rebuilt exactly and the field runs backwards as well as forwards. Points
// live in a ring of cells (slot along the stream x column x depth row), each
// with five growable lists in one buddy-managed arena: lists 0-3 are the four
// point passes, list 4 copies the points large enough to glint. The layout
// is fixed from the camera at start; the field follows the camera's position
// only. Main thread only.
#pragma once
#include <cstdint>

#include "core/memory/buddy_bitmap.h"
#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "data_tables/env/field_tables.h"
#include "env/scene/draw.h"

struct RandState;
struct DrawLayer;
struct ViewRecord;

constexpr uint32_t kFieldLists = 5;  // four point passes, then the glints
constexpr uint32_t kFieldGlintList = 4;
constexpr uint32_t kFieldClasses = 6;
constexpr uint8_t kFieldNoClass = 5;
constexpr uint32_t kFieldMinBlockOrder = 8;  // lists take blocks of 256 bytes and up
// An attractor reaches at most this many rows either side of its own.
constexpr int32_t kFieldMaxAttractorRows = 16;

// An item as its point vertex is written: (x, y, z, size) and the colour
// already in vertex byte order (R, G, B, A), so that drawing a list is a
// copy with the slot's x added.
struct FieldItem {
  float x;  // from the start of its slot
  float y, z;
  float size;
  uint32_t colour;  // vertex byte order
};
static_assert(sizeof(FieldItem) == sizeof(EnvPointVertex), "items are laid out as point vertices");

// Where an item came from. A list's block holds its items from the start
// and their origins, in the same order, after room for `capacity` items.
struct FieldItemOrigin {
  uint16_t row_tag;
  uint8_t item_class;  // 0-5
  uint8_t spare;
};
constexpr uint32_t kFieldItemBytes = uint32_t(sizeof(FieldItem) + sizeof(FieldItemOrigin));

// How many items a list block of 2^order bytes holds (order 0: no block).
inline uint32_t env_field_list_capacity(uint8_t order) { return order ? (1u << order) / kFieldItemBytes : 0; }
// The origins of a list's items (its block and the block's order).
inline FieldItemOrigin* env_field_list_origins(FieldItem* list, uint8_t order) {
  return reinterpret_cast<FieldItemOrigin*>(list + env_field_list_capacity(order));
}

struct FieldCell {
  uint16_t tag;  // the unwrapped slot number modulo 65536 the cell holds
  uint16_t counts[kFieldLists];
  uint8_t orders[kFieldLists];  // log2 of each list's block (0: no block)
  uint8_t touched;              // listed during the current generation
  FieldItem* lists[kFieldLists];
  Vec4 sphere;  // centre (x from the start of the slot), radius; 0: empty
};

struct FieldCellRow {
  FieldCell** slots;  // one run of cells per slot
  int32_t first_column, end_column;
};

// y over depth z: y = slope z + offset.
struct FieldLine {
  float slope, offset;
  float at(float z_value) const { return slope * z_value + offset; }
};

// What the camera and descriptor give: the slab, the stream and the grid.
// `valid` is false when the camera or the descriptor give no usable slab;
// such a field stays empty.
struct FieldLayout {
  bool valid;
  float width;  // W, also the bounding radius of the draw command
  FieldLine item_upper, item_lower;
  float quad_a, quad_b, area0;  // p / 2, q, A0 of the depth distribution
  float area_scaled;            // A x 2^-32
  float row_length;             // D
  float stream_start;           // x0
  float stream_width;           // W2
  int32_t items_per_row, attractors_per_row;
  float inv_row_length;
  float slot_length;  // L
  float cell_width, cell_depth;
  float grid_y0, grid_z0;
  FieldLine grid_upper, grid_lower;
  int32_t half_rows, half_slots;  // floor((rows + 2) / 2), floor(slots / 2)
  float slot_ratio, half_spare;   // (slots - 2) / (rows + 2), (slots - 2) / 2
};

struct ScrollField {
  EnvGeometryHeader header;  // the draw class reads the material and slot 0
  const ScrollFieldDesc* desc;
  uint32_t seed;
  float saturation_low, saturation_scale;
  uint16_t alpha_low, alpha_count;
  float multipliers[kFieldClasses];  // point size by item class
  LevelBitmap lists;
  double time;  // seconds, set before each update
  uint16_t row_count;
  uint16_t depth_row_count;
  FieldCellRow* cell_rows;
  FieldCell* cells;
  int32_t cell_count;
  FieldLayout layout;
  uint16_t base_slot, first_row;
  double first_row_unwrapped;
};

// Where an attractor sits and which class its points take.
struct FieldAttractor {
  Vec4 point;
  uint8_t attractor_class;
};

// The view a layout is made for: back-buffer width / height and the
// vertical projection scale (tangent of half the vertical field of view).
struct FieldViewShape {
  float aspect;
  float vertical_scale;
};
// The shape of the main view as it is now.
FieldViewShape env_main_view_shape();

// Roots ((sqrt(b^2 - 4ac) - b) / 2a, (-b - sqrt(b^2 - 4ac)) / 2a); false
// when b^2 - 4ac < 0 or a is 0.
bool math_solve_quadratic(float square, float linear, float constant, float* root0, float* root1);

// Upper and lower bound lines through the widened span at the two depths.
void env_bound_lines(float centre_near, float half_near, float near_z, float centre_far, float half_far, float far_z,
                     float widening, FieldLine* upper, FieldLine* lower);
// The layout from a camera (its rows turn the view's corner rays); an
// unusable camera or descriptor leaves `valid` false.
void env_layout_field(const Mat34& camera, const FieldViewShape& shape, FieldLayout* layout,
                      const ScrollFieldDesc& desc);
// A point of the item spread from three words and an x base.
Vec4 env_field_point(const FieldLayout& layout, uint32_t u0, uint32_t u1, uint32_t u2, float x_base);
// n attractors drawn from `rand`.
void env_place_attractors(const FieldLayout& layout, RandState* rand, FieldAttractor* out, int32_t count, float x_base,
                          uint32_t class_count);
// The attractors of a row in four-wide columns, padded with points so far
// away that they never pull.
struct FieldAttractorColumns {
  float* x;
  float* y;
  float* z;
  int32_t* classes;
  int32_t count;  // a multiple of four
};
// The pull of the attractors on four points at once (x, y, z four floats
// each), and the index of each point's nearest attractor (-1 when none
// reaches; of equals the first). Attractor a adds into partial sum a mod 4
// and the four partial sums then add pairwise: the sums are fixed to the
// bit, whatever the order of the points.
void env_pull_field_points4(const FieldAttractorColumns& columns, const float* point_x, const float* point_y, const float* point_z,
                            float radius, float falloff, float* dx, float* dy, float* dz, int32_t* nearest);
// The same for eight points, with the 256-bit registers: each point's sums
// to the bit as the four-wide form gives them. Only while
// env_field_wide_paths() is true.
void env_pull_field_points8(const FieldAttractorColumns& columns, const float* point_x, const float* point_y, const float* point_z,
                            float radius, float falloff, float* dx, float* dy, float* dz, int32_t* nearest);
// Whether the pull and the point write take their 256-bit forms: on where
// the processor has them. Turning it off (tests) selects the 128-bit forms
// (and the rows' floors without the rounding instruction), which give the
// same bits; turning it on where they are missing does not.
bool env_field_wide_paths();
void env_select_field_paths(bool wide);
// The same for sixteen points, with the 512-bit registers, each point's
// sums to the bit as the four-wide form gives them. Only while
// env_field_widest_paths() is true: where the processor has them and the
// wide paths are selected.
void env_pull_field_points16(const FieldAttractorColumns& columns, const float* point_x, const float* point_y, const float* point_z,
                             float radius, float falloff, float* dx, float* dy, float* dz, int32_t* nearest);
bool env_field_widest_paths();
// The generator of row tag r of a field seed.
void env_field_row_state(uint16_t row_tag, uint32_t seed, RandState* out);

// Descriptor, tint ranges and layout.
void env_init_field(const ScrollFieldDesc* desc, ScrollField* field, const Mat34& camera,
                    const FieldViewShape& shape);
// The list arena's size in bytes (a power of two).
uint32_t env_field_arena_size(const ScrollField& field);
// Carves the cells and the list arena from the bump arena. False (and an
// empty field that draws nothing) when the layout is not valid or the room
// left in the arena does not hold them.
bool env_alloc_field(ScrollField* field);
// Every step of a kind's start in one: seed, multipliers 1, layout, row
// count, memory, time; a reset when the seed is not 0.
void env_start_field(ScrollField* field, uint32_t seed, const ScrollFieldDesc* desc, const Mat34& camera,
                     const FieldViewShape& shape, double time);

// The window of rows and slots at the field's time.
struct FieldWindow {
  uint16_t first_row, base_slot;
  double first_row_unwrapped;
};
FieldWindow env_field_window(const ScrollField& field);
// Empties every cell and builds the rows of the window.
void env_reset_field(ScrollField* field);
// Slides the window to the field's time: slots turned, rows that left
// removed, rows that entered made; a jump of the row or slot count or more
// resets instead.
void env_update_field(ScrollField* field);

// Six point-size multipliers: with k = 1 + tint / 2, class i < class_count
// takes k ((gain - 1) value i + 1), the others k.
void env_field_music_multipliers(float out[kFieldClasses], float gain, uint32_t class_count, const float* values,
                                 float tint);

// Queues the field on `layer` for the environment draw class with its
// visibility; false when nothing was queued.
bool env_queue_field(DrawLayer* layer, ScrollField* field, float visibility);
// Slot 0's geometry: cells culled by their spheres, then their points.
const EnvPassGeometry* env_field_pass_geometry();
// Whether that geometry culls and writes with the 512-bit registers: where
// env_field_widest_paths() is true, unless turned off (tests compare it
// with the narrower forms, which give the same cells and vertices).
bool env_field_draw16();
void env_select_field_draw16(bool on);
// The point vertices of n items of one cell: (x + x_offset, y, z, size x
// the scale of the item's class, taken modulo 8 from `origins`), the colour
// as stored. `room` (at least n): how many items and origins may be read
// and vertices written; within it the last group of four is written whole,
// and at least eight when n is not 0, vertices past n holding whatever
// follows the items.
void env_field_item_vertices(const FieldItem* items, const FieldItemOrigin* origins, uint32_t count, uint32_t room,
                             float x_offset, const float size_scale[8], EnvPointVertex* out);

// --- A view seen from a record's space -------------------------------------
// (the field here, the sprite fields of other kinds)

// The view camera's right and up axes expressed in the space of `matrix`
// (a rigid record-to-world transform).
void env_view_axes(const ViewRecord& view, const Mat34& matrix, Vec4* right, Vec4* up);
// The view-projection taken to the record's space, transposed: lane i of
// out[j] is row i's coefficient j, so that a point's clip coordinates are
// x out[0] + y out[1] + z out[2] + out[3].
void env_view_projection_rows(Vec4 out[4], const ViewRecord& view, const Mat34& matrix);
// The six inward planes (left, right, bottom, top, near, far) of the view in
// the record's space, normalised: a point p is inside when every
// plane . (p, 1) > 0.
void env_view_planes_in(Vec4 out[6], const ViewRecord& view, const Mat34& matrix);
