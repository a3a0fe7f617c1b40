// The scrolling point field: layout, row generation, the cell ring and its
// incremental update.
#include "env/field/scroll.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

#include "core/memory/arena.h"
#include "core/math/geometry.h"
#include "core/math/random.h"
#include "env/field/scroll_build.h"
#include "core/math/random_lanes.h"
#include "env/scene/play_view.h"
#include "render/device/target_stack.h"
#include "render/view/cameras.h"

namespace {

// The signed difference of smallest magnitude between two 16-bit tags.
int32_t field_tag_delta(uint32_t to, uint32_t from) { return int32_t(int16_t(uint16_t(to - from))); }

bool field_finite(float value) { return std::isfinite(value); }

int32_t field_slots(const ScrollField& field) { return field.desc->slots; }
int32_t field_columns_of(const FieldCellRow& row) { return row.end_column - row.first_column; }

// Every cell of the slot's run takes the same tag, because a run is one slot seen across the
// columns of a single depth row.
void field_release_slot_cells(ScrollField* field, const FieldCellRow& row, int32_t slot, uint16_t tag) {
  FieldCell* run = row.slots[slot];
  for (int32_t c = 0; c < field_columns_of(row); ++c) field_clear_cell(&field->lists, &run[c], tag);
}

// Every cell emptied at once: the whole list arena is free again.
void field_release_all_cells(ScrollField* field) {
  // The bitmap is cleared as a whole, so blocks are not freed one by one. Each cell's pointers,
  // counts and orders must then be zeroed too, or a cell would go on using a block that the arena
  // can hand out again.
  core_bitmap_clear(&field->lists);
  for (uint32_t d = 0; d < field->depth_row_count; ++d) {
    const FieldCellRow& row = field->cell_rows[d];
    for (int32_t j = 0; j < field_slots(*field); ++j) {
      FieldCell* run = row.slots[j];
      for (int32_t c = 0; c < field_columns_of(row); ++c) {
        FieldCell& cell = run[c];
        std::memset(cell.lists, 0, sizeof cell.lists);
        std::memset(cell.counts, 0, sizeof cell.counts);
        std::memset(cell.orders, 0, sizeof cell.orders);
        // The tags come from base_slot, so the caller has to store the new base before calling
        // this.
        cell.tag = uint16_t(field->base_slot + j);
        cell.touched = 0;
        cell.sphere = Vec4{0, 0, 0, 0};
      }
    }
  }
}

// Turns one depth row's slot ring by ds (|ds| < slots), clearing the slots
// that leave with the tags they take next.
void field_rotate_slots(ScrollField* field, FieldCellRow* row, uint16_t old_base, int32_t ds) {
  // Only the run pointers move; cells that stay keep their lists and tags. With 8 slots, base 10
  // and ds 2, indices 0 and 1 (tags 10 and 11) are emptied and retagged 18 and 19. They then land
  // at indices 6 and 7, where the new base 12 expects those tags.
  const int32_t slots = field_slots(*field);
  if (ds > 0) {
    for (int32_t i = 0; i < ds; ++i) field_release_slot_cells(field, *row, i, uint16_t(old_base + i + slots));
  } else {
    // Backwards, the runs at the top end leave. With 8 slots, base 10 and ds -2, indices 6 and 7
    // go from tags 16 and 17 to 8 and 9 and become indices 0 and 1.
    for (int32_t i = slots + ds; i < slots; ++i)
      field_release_slot_cells(field, *row, i, uint16_t(old_base + i - slots));
  }
  // 256 is the largest slot count env_layout_field accepts, and env_alloc_field makes no cells for
  // a layout it rejected.
  FieldCell* turned[256];
  // The remainder of a negative number is negative or zero in C++, so slots is added before the
  // second remainder to keep the index in range.
  for (int32_t i = 0; i < slots; ++i) turned[((i - ds) % slots + slots) % slots] = row->slots[i];
  std::memcpy(row->slots, turned, sizeof(FieldCell*) * size_t(slots));
}

// Removes the items of rows [first, first + count) (tags modulo 65536).
void field_remove_rows(ScrollField* field, uint16_t first, uint32_t count) {
  // Every cell is visited, as nothing records which cells a row's items fell into. Survivors are
  // packed towards the front of each list in their old order, with items and origins moved in
  // step.
  for (int32_t i = 0; i < field->cell_count; ++i) {
    FieldCell* cell = &field->cells[i];
    bool any = false;
    for (uint32_t l = 0; l < kFieldLists; ++l) {
      FieldItem* items = cell->lists[l];
      if (!items) continue;
      // The origins start after the block's capacity, so they must be located with the list's
      // current order, before any shrink.
      FieldItemOrigin* origins = env_field_list_origins(items, cell->orders[l]);
      // The test below subtracts in 16 bits, so a range may cross the wrap. With first 65534 and
      // count 4, tag 1 gives 3 and is removed, while tag 2 gives 4 and is kept.
      uint32_t kept = 0;
      for (uint32_t k = 0; k < cell->counts[l]; ++k)
        if (uint16_t(origins[k].row_tag - first) >= count) {
          items[kept] = items[k];
          origins[kept++] = origins[k];
        }
      if (kept != cell->counts[l]) {
        cell->counts[l] = uint16_t(kept);
        field_shrink_list(&field->lists, cell, l);
      }
      any = any || cell->counts[l] != 0;
    }
    // Radius 0 marks the cell as empty. A cell that keeps some items keeps its old sphere, which
    // may now be larger than needed but still encloses what is left.
    if (!any) cell->sphere.w = 0.0f;
  }
}

}  // namespace

// Converts a row position to the first slot of the ring. With 10 described rows and 8 slots the
// ratio is 6 / 12, the half spare 3 and half_slots 4, so row 20 gives floor(10 + 3) - 4 = 9.
// Doubles keep the fraction exact enough at positions far along the stream.
int64_t field_window_base(const FieldLayout& layout, double position) {
  return int64_t(std::floor(position * double(layout.slot_ratio) + double(layout.half_spare))) - layout.half_slots;
}

FieldViewShape env_main_view_shape() {
  // Before the main view's first frame its projection is not built yet: the
  // game camera's field of view stands in.
  const float aspect = gfx_back_buffer_aspect().x;
  const float k = g_cam_main_view.kind == GFX_VIEW_PERSP && g_cam_main_view.params.k > 0.0f
                      ? g_cam_main_view.params.k
                      : (g_game_camera.fov > 0.0f ? g_game_camera.fov : kCameraFov);
  // An aspect that is zero, negative or not finite falls back to 4:3. The scale is the tangent of
  // half the angle, so a 90 degree field of view gives 1.
  FieldViewShape shape{aspect > 0.0f && std::isfinite(aspect) ? aspect : 4.0f / 3.0f, std::tan(0.5f * k)};
  return shape;
}

// For 1, -3, 2 the roots are 2 and 1. root0 is the larger only while square is positive, so
// callers that need a particular root must compare them.
bool math_solve_quadratic(float square, float linear, float constant, float* root0, float* root1) {
  const float disc = linear * linear - 4.0f * square * constant;
  // The negated comparison also rejects a NaN discriminant. On failure neither root is written.
  if (!(disc >= 0.0f) || square == 0.0f) return false;
  const float s = std::sqrt(disc);
  *root0 = (s - linear) / (2.0f * square);
  *root1 = (-linear - s) / (2.0f * square);
  return true;
}

void env_bound_lines(float centre_near, float half_near, float near_z, float centre_far, float half_far, float far_z,
                     float widening, FieldLine* upper, FieldLine* lower) {
  // Widening is a fraction of the half span: 0.1 turns a half span of 10 into 11, on both sides of
  // the centre.
  const float g = 1.0f + widening;
  const float un = centre_near + g * half_near, uf = centre_far + g * half_far;
  const float ln = centre_near - g * half_near, lf = centre_far - g * half_far;
  // The two depths must differ; env_layout_field ensures this by requiring the far depth to exceed
  // the near one.
  upper->slope = (un - uf) / (near_z - far_z);
  upper->offset = un - near_z * upper->slope;
  lower->slope = (ln - lf) / (near_z - far_z);
  lower->offset = ln - near_z * lower->slope;
}

void env_layout_field(const Mat34& camera, const FieldViewShape& shape, FieldLayout* layout,
                      const ScrollFieldDesc& desc) {
  *layout = FieldLayout{};
  const float n_depth = desc.near_depth, f_depth = desc.far_depth;
  // The depth test is negated so that NaN fails it as well. At least 3 slots are needed because
  // slots - 2 is used as a divisor, and the caps of 256 match the fixed stack arrays in
  // field_rotate_slots and env_alloc_field. Returning here leaves the cleared layout with valid
  // false.
  if (!(n_depth > 0.0f && f_depth > n_depth && std::isfinite(f_depth)) || desc.rows < 1 || desc.slots < 3 ||
      desc.slots > 256 || desc.columns < 1 || desc.depth_rows < 1 || desc.depth_rows > 256 || desc.item_count < 0 ||
      desc.attractor_count < 0)
    return;
  const float as = shape.aspect * shape.vertical_scale, s = shape.vertical_scale;
  // The order matters below: entries 0 and 1 are the corners on the +x side of the view, 2 and 3
  // those on the -x side.
  const float corners[4][3] = {{as, s, 1}, {as, -s, 1}, {-as, s, 1}, {-as, -s, 1}};
  Vec4 r[4];
  float x[4];
  for (int k = 0; k < 4; ++k) {
    const float* c = corners[k];
    const float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    float v[3];
    for (int i = 0; i < 3; ++i) {
      const Vec4& row = camera.r[i];
      v[i] = (row.x * c[0] + row.y * c[1] + row.z * c[2]) / len;
    }
    r[k] = Vec4{v[0], v[1], v[2], 0.0f};
    // A ray along the ground never reaches the slab.
    if (!(std::fabs(v[2]) > 1e-6f)) return;
    // The ray is scaled until its z is -f_depth, and x is read there. When v[2] is positive the
    // scale is negative, which swaps the sides: corners 0 and 1 then give the low end of x.
    x[k] = -f_depth * v[0] / v[2];
  }
  // With an unrotated camera, a horizontal scale of 1, far depth 100 and margin 2, j is -100 and i
  // is 100, so the slab starts at -102 and is 204 wide. The margin keeps points of the largest
  // size inside.
  const float j = std::min(x[0], x[1]), i = std::max(x[2], x[3]);
  const float margin = desc.material.size_high;
  const float x_lo = j - margin;
  layout->width = i + margin - x_lo;
  // The side that reaches farther from x = 0 supplies the two rays whose y over z slopes bound the
  // slab.
  const bool left = i > -j;
  const Vec4& e = left ? r[2] : r[0];
  const Vec4& f = left ? r[3] : r[1];
  const float ke = e.y / e.z, kf = f.y / f.z;
  const float zn = -n_depth, zf = -f_depth;
  const float cn = 0.5f * (ke + kf) * zn, cf = 0.5f * (ke + kf) * zf;
  const float hn = 0.5f * std::fabs((ke - kf) * zn), hf = 0.5f * std::fabs((ke - kf) * zf);
  env_bound_lines(cn, hn, zn, cf, hf, zf, desc.spread_widening, &layout->item_upper, &layout->item_lower);
  env_bound_lines(cn, hn, zn, cf, hf, zf, desc.grid_widening, &layout->grid_upper, &layout->grid_lower);
  // The extra width is split evenly between both ends: width 200 widened by 0.1 gives 220,
  // starting 10 earlier.
  const float sw = desc.stream_widening;
  layout->stream_width = (1.0f + sw) * layout->width;
  layout->stream_start = x_lo - sw * layout->width * 0.5f;
  layout->row_length = layout->stream_width / float(desc.rows);
  // Adding half the divisor rounds to the nearest count: 1005 items over 10 rows give 101 per row,
  // so the total may differ from the descriptor's.
  layout->items_per_row = (desc.item_count + desc.rows / 2) / desc.rows;
  layout->attractors_per_row = (desc.attractor_count + desc.rows / 2) / desc.rows;
  // At depth z the item span is p z + q. Its integral from -f_depth to 0 is area0, and taking off
  // the part from -n_depth to 0 leaves the slab's cross-section. Scaling that by 2^-32 lets a
  // random 32-bit word pick a share of the area directly.
  const float p = layout->item_upper.slope - layout->item_lower.slope;
  const float q = layout->item_upper.offset - layout->item_lower.offset;
  layout->quad_a = p * 0.5f;
  layout->quad_b = q;
  layout->area0 = q * f_depth - p * f_depth * f_depth * 0.5f;
  const float area = layout->area0 - (q * n_depth - p * n_depth * n_depth * 0.5f);
  layout->area_scaled = area * kFieldTwoPowMinus32;
  layout->inv_row_length = 1.0f / layout->row_length;
  // The rows + 2 live rows span slots - 2 slots, which leaves two slots of slack in the ring for
  // rows that straddle slot edges.
  layout->slot_length = float(desc.rows + 2) * layout->row_length / float(desc.slots - 2);
  layout->cell_width = (layout->grid_upper.at(zf) - layout->grid_lower.at(zf)) / float(desc.columns);
  layout->cell_depth = (f_depth - n_depth) / float(desc.depth_rows);
  layout->grid_y0 = layout->grid_lower.at(zf);
  layout->grid_z0 = zf;
  layout->half_rows = (desc.rows + 2) / 2;
  layout->half_slots = desc.slots / 2;
  layout->slot_ratio = float(desc.slots - 2) / float(desc.rows + 2);
  layout->half_spare = float(desc.slots - 2) * 0.5f;
  // One NaN or infinity among these makes the layout invalid, and env_alloc_field then refuses to
  // build cells from it.
  const float checked[] = {layout->width,        layout->row_length,  layout->slot_length, layout->cell_width,
                           layout->cell_depth,   layout->quad_a,      layout->quad_b,      layout->area0,
                           layout->area_scaled,  layout->stream_start, layout->grid_y0,    layout->inv_row_length,
                           layout->item_upper.offset, layout->item_lower.offset};
  bool finite = true;
  for (float c : checked) finite = finite && field_finite(c);
  // Parallel bounds (p = 0) have no depth distribution.
  layout->valid = finite && layout->row_length > 0.0f && layout->slot_length > 0.0f && layout->cell_width > 0.0f &&
                  layout->cell_depth > 0.0f && p != 0.0f && area > 0.0f;
}

Vec4 env_field_point(const FieldLayout& layout, uint32_t u0, uint32_t u1, uint32_t u2, float x_base) {
  // A word near 2^32 rounds up when converted to float, so the factor can reach exactly 1 and x
  // can lie on the row's far end.
  const float x = x_base + float(u0) * layout.row_length * kFieldTwoPowMinus32;
  float z0 = 0, z1 = 0, z;
  // Solves for the depth at which the area counted from the far end equals u1's share, which
  // spreads points evenly over the cross-section. With p = -2, q = 0 and depths 10 to 20, area0 is
  // 400 and the area 300; half of it gives z^2 = 250, so z is about -15.8, beyond the middle
  // because the slab is wider there. The smaller root is the one below the camera.
  if (math_solve_quadratic(layout.quad_a, layout.quad_b, layout.area0 - float(u1) * layout.area_scaled, &z0, &z1))
    z = std::min(z0, z1);
  else
    z = -std::sqrt(std::max(0.0f, -2.0f * layout.area0 / (2.0f * layout.quad_a)));
  const float lo = layout.item_lower.at(z), hi = layout.item_upper.at(z);
  return Vec4{x, z == z ? lo + (hi - lo) * float(u2) * kFieldTwoPowMinus32 : 0.0f, z, 0.0f};
}

void env_place_attractors(const FieldLayout& layout, RandState* rand, FieldAttractor* out, int32_t count, float x_base,
                          uint32_t class_count) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t w[4];
    // Without classes only three words are drawn, so whether class_count is zero changes
    // everything taken from the same generator afterwards.
    rand_fill(w, rand, class_count > 0 ? 4 : 3);
    out[i].point = env_field_point(layout, w[0], w[1], w[2], x_base);
    out[i].attractor_class = class_count > 0 ? uint8_t(w[3] % class_count) : kFieldNoClass;
  }
}

// Linear congruential steps, wrapping modulo 2^32, turn the tag and seed into three state words
// with no memory of other rows. This is what lets a row be rebuilt in any order. Tags 65536 rows
// apart repeat the same row.
void env_field_row_state(uint16_t row_tag, uint32_t seed, RandState* out) {
  const uint32_t k = uint32_t(row_tag) ^ seed;
  uint32_t d = 1664525u * k + 1013904223u;
  out->s1 = d + 0x102f4883u;
  d = 1664525u * d + 1013904223u;
  out->s2 = d + 0x1a169245u;
  out->s3 = 1664525u * d + 0x65b01663u;
}

void env_init_field(const ScrollFieldDesc* desc, ScrollField* field, const Mat34& camera,
                    const FieldViewShape& shape) {
  field->desc = desc;
  field->header.material = &desc->material;
  field->header.sort_bits = kEnvSlotField;
  const EnvMaterial& m = desc->material;
  field->saturation_low = m.saturation_low;
  // Prescaled by 2^-32, so that multiplying by a random word and adding the low bound lands in the
  // saturation range.
  field->saturation_scale = (m.saturation_high - m.saturation_low) * kFieldTwoPowMinus32;
  // The bounds may come in either order. The count includes both ends: 200 and 100 give a low of
  // 100 and a count of 101, and equal bounds give 1.
  field->alpha_low = std::min(m.alpha_low, m.alpha_high);
  field->alpha_count = uint16_t(std::max(m.alpha_low, m.alpha_high) - field->alpha_low + 1);
  env_layout_field(camera, shape, &field->layout, *desc);
}

uint32_t env_field_arena_size(const ScrollField& field) {
  // Negative counts are raised to 0 first, since the unsigned conversion would make them enormous.
  // With 12 rows of 100 items and 1000 cells this is 120 + 5000 = 5120 units, or 1638400 bytes,
  // rounded up to 2097152.
  const uint64_t items = uint64_t(field.row_count) * uint64_t(std::max(field.layout.items_per_row, 0)) / 10u +
                         5u * uint64_t(std::max(field.cell_count, 0));
  const uint64_t bytes = (uint64_t(256) * items * 5 + 3) / 4;
  // The limits are themselves powers of two, so rounding up stays within 32 bits and never goes
  // below one smallest list block.
  return uint32_t(std::bit_ceil(std::clamp<uint64_t>(bytes, 256, uint64_t(1) << 31)));
}

bool env_alloc_field(ScrollField* field) {
  // Cleared first, so that any failure below leaves null cells, which env_reset_field and
  // env_update_field take as a field with nothing to do.
  field->cells = nullptr;
  field->cell_rows = nullptr;
  field->cell_count = 0;
  field->depth_row_count = 0;
  if (!field->desc || !field->layout.valid) return false;
  const ScrollFieldDesc& desc = *field->desc;
  const FieldLayout& lay = field->layout;
  const uint32_t depth_rows = uint32_t(desc.depth_rows);
  const uint32_t slots = uint32_t(desc.slots);
  // The columns of each depth row, and the memory they all take.
  int32_t first[256], end[256];
  uint64_t cells = 0;
  for (uint32_t i = 0; i < depth_rows; ++i) {
    const float z = lay.grid_z0 + float(i) * lay.cell_depth;
    // Floor and ceiling keep columns that are only partly covered: bounds 12 and 31 above grid_y0
    // with width 5 give columns 2 to 6, stored as first 2 and end 7. Clamping the end to at least
    // the first keeps the run length from going negative.
    const float lo = std::floor((lay.grid_lower.at(z) - lay.grid_y0) / lay.cell_width);
    const float hi = std::ceil((lay.grid_upper.at(z) - lay.grid_y0) / lay.cell_width);
    first[i] = int32_t(std::clamp(lo, 0.0f, float(desc.columns)));
    end[i] = int32_t(std::clamp(hi, float(first[i]), float(desc.columns)));
    cells += uint64_t(end[i] - first[i]) * slots;
  }
  if (cells == 0 || cells > 0x7FFFFFFF) return false;
  // The arena size depends on the cell count, so it is worked out on a copy while the field itself
  // still says it has none.
  ScrollField probe = *field;
  probe.cell_count = int32_t(cells);
  const uint32_t arena_size = env_field_arena_size(probe);
  // The number of doublings from the smallest block to the whole arena: 2^21 bytes over 2^8 gives
  // 13.
  const int levels = std::countr_zero(arena_size) - int(kFieldMinBlockOrder);
  // Everything is summed before anything is carved, so a shortage takes nothing from the bump
  // arena. The extra 512 covers alignment padding, at most 7 + 7 + 15 + 255 + 15 = 299 bytes.
  const uint64_t need = depth_rows * sizeof(FieldCellRow) + uint64_t(depth_rows) * slots * sizeof(FieldCell*) +
                        cells * sizeof(FieldCell) + arena_size + core_bitmap_size(levels) + 512;
  if (need >= arena_free_bytes()) return false;
  field->cell_rows = static_cast<FieldCellRow*>(arena_alloc(depth_rows * sizeof(FieldCellRow), 8));
  FieldCell** tables = static_cast<FieldCell**>(arena_alloc(size_t(depth_rows) * slots * sizeof(FieldCell*), 8));
  field->cells = static_cast<FieldCell*>(arena_alloc(size_t(cells) * sizeof(FieldCell), 16));
  // Zeroed cells have null lists of order 0, which means no block.
  std::memset(static_cast<void*>(field->cells), 0, size_t(cells) * sizeof(FieldCell));
  field->cell_count = int32_t(cells);
  field->depth_row_count = uint16_t(depth_rows);
  FieldCell* next = field->cells;
  for (uint32_t i = 0; i < depth_rows; ++i) {
    FieldCellRow& row = field->cell_rows[i];
    row.slots = tables + size_t(i) * slots;
    row.first_column = first[i];
    row.end_column = end[i];
    for (uint32_t j = 0; j < slots; ++j) {
      // All slots of a depth row have runs of equal length, which is why field_rotate_slots can
      // turn the ring by swapping pointers alone.
      row.slots[j] = next;
      next += end[i] - first[i];
    }
  }
  void* region = arena_alloc(arena_size, 256);
  const size_t map_bytes = core_bitmap_size(levels);
  void* map = arena_alloc(map_bytes, 16);
  if (!core_bitmap_init(map, map_bytes, &field->lists, region, arena_size)) {
    field->cells = nullptr;
    field->cell_count = 0;
    field->depth_row_count = 0;
    return false;
  }
  return true;
}

void env_start_field(ScrollField* field, uint32_t seed, const ScrollFieldDesc* desc, const Mat34& camera,
                     const FieldViewShape& shape, double time) {
  field->seed = seed;
  field->header.sort_bits = kEnvSlotField;
  for (float& m : field->multipliers) m = 1.0f;
  env_init_field(desc, field, camera, shape);
  // Must be set before env_alloc_field, whose arena size uses it. The two rows beyond the
  // descriptor's are the window's margin.
  field->row_count = uint16_t(desc->rows + 2);
  // The result can be ignored: after a failure the cells are null and the reset below returns at
  // once.
  env_alloc_field(field);
  // The reset takes its window from this time, so it has to be stored first.
  field->time = time;
  if (seed != 0) env_reset_field(field);
}

FieldWindow env_field_window(const ScrollField& field) {
  const FieldLayout& lay = field.layout;
  // With 10 rows of length 2, stream width 20, speed 4 and time 3, this is floor((12 + 10) / 2) -
  // 6 = 5, so the window holds rows 5 to 16.
  const double a = std::floor((double(field.desc->speed) * field.time + double(lay.stream_width) * 0.5) /
                              double(lay.row_length)) -
                   double(lay.half_rows);
  FieldWindow w{};
  // Converting a double outside the integer's range is undefined, so such positions give an
  // all-zero window instead.
  if (!std::isfinite(a) || std::fabs(a) > 1e15) return w;
  // Going through a signed 64-bit integer makes negative rows wrap properly: row -1 becomes tag
  // 65535.
  w.first_row = uint16_t(int64_t(a));
  w.base_slot = uint16_t(field_window_base(lay, a));
  w.first_row_unwrapped = a;
  return w;
}

void env_reset_field(ScrollField* field) {
  if (!field->cells) return;
  const FieldWindow w = env_field_window(*field);
  // Stored before the release, which derives every cell's tag from it.
  field->base_slot = w.base_slot;
  field_release_all_cells(field);
  field->first_row = w.first_row;
  field->first_row_unwrapped = w.first_row_unwrapped;
  // The end is not wrapped to 16 bits, so it stays above the first row: 65530 with 12 rows ends at
  // 65542.
  field_generate_rows(w.first_row, field, uint32_t(w.first_row) + field->row_count, w.first_row_unwrapped, true);
}

void env_update_field(ScrollField* field) {
  if (!field->cells) return;
  const FieldWindow w = env_field_window(*field);
  // Differences are taken between tags, so a step across the wrap stays small: from 65534 to 1 is
  // 3.
  const int32_t dr = field_tag_delta(w.first_row, field->first_row);
  const int32_t ds = field_tag_delta(w.base_slot, field->base_slot);
  const int32_t slots = field_slots(*field), rows = field->row_count;
  // field_rotate_slots needs a turn shorter than the ring, and after a jump of all the rows none
  // of the old ones would remain.
  if (std::abs(ds) >= slots || std::abs(dr) >= rows) {
    env_reset_field(field);
    return;
  }
  if (ds != 0) {
    for (uint32_t d = 0; d < field->depth_row_count; ++d)
      field_rotate_slots(field, &field->cell_rows[d], field->base_slot, ds);
    // Changed only after every depth row has turned, since each turn computes its tags from the
    // old base.
    field->base_slot = w.base_slot;
  }
  if (dr == 0) return;
  const uint16_t old_first = field->first_row;
  const double old_a = field->first_row_unwrapped;
  uint32_t enter_first;
  double enter_position;
  if (dr > 0) {
    // With 12 rows from 100 and a step of 3, rows 100 to 102 are removed and 112 to 114 made, the
    // first of them at the old unwrapped position plus 12.
    field_remove_rows(field, old_first, uint32_t(dr));
    enter_first = uint16_t(old_first + rows);
    enter_position = old_a + rows;
  } else {
    // Backwards by 3 from 100, the window starts at 97: rows 109 to 111 leave at the far end and
    // 97 to 99 are made.
    field_remove_rows(field, uint16_t(w.first_row + rows), uint32_t(-dr));
    enter_first = w.first_row;
    enter_position = old_a + dr;
  }
  field->first_row_unwrapped = w.first_row_unwrapped;
  field->first_row = w.first_row;
  field_generate_rows(enter_first, field, enter_first + uint32_t(std::abs(dr)), enter_position, false);
}

void env_field_music_multipliers(float out[kFieldClasses], float gain, uint32_t class_count, const float* values,
                                 float tint) {
  // With tint 0.5 this is 1.25; a class value of 0.5 at gain 3 then gives 1.25 x (2 x 0.5 + 1) =
  // 2.5. Null values give every class this factor alone, and the loop's fixed bound means a larger
  // class_count cannot write past the output.
  const float k = tint * 0.5f + 1.0f;
  for (uint32_t i = 0; i < kFieldClasses; ++i)
    out[i] = i < class_count && values ? k * ((gain - 1.0f) * values[i] + 1.0f) : k;
}
