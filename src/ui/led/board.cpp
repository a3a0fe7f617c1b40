/*
 * Manages boards of LED cells, kept dense in a caller-supplied array and reached through
 * generation handles. Allocating a board fills in its record only; the cell block is taken from
 * the pool when the board is placed, and the kick and the warp skip a board without cells. Freeing
 * a board moves the last live one into the gap, so a LedBoard pointer must not be kept across a
 * free. Starting a content effect sets the motion, kicks the velocities, then fills the byte
 * layers.
 */
#include "ui/led/board.h"

#include <cstring>

#include "core/math/colour_matrix.h"
#include "core/system/frame_state.h"
#include "core/math/trig.h"
#include "core/math/random.h"
#include "ui/led/content.h"

namespace {

constexpr uint32_t kLedBlockAlign = 16;

Mat34 led_identity() { return Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

// The colour record's matrix with its translation lanes cleared.
void led_colour_matrix(Mat34* out, const LedColourRecord& colour) {
  Vec4 s, co;
  vec4_sincos(&s, &co, Vec4{colour.hue_turn, colour.hue_turn, colour.hue_turn, colour.hue_turn});
  mat34_colour_hue_sat_scale(s.x, co.x, colour.saturation, out, colour.channel_scales);
  for (Vec4& r : out->r) r.w = 0.0f;
}

Vec4 led_v3(const float values[3]) { return Vec4{values[0], values[1], values[2], 0.0f}; }
Vec4 led_scaled(const Vec4& vec, float factor) { return Vec4{vec.x * factor, vec.y * factor, vec.z * factor, 0.0f}; }
// a + (b - a) word / 2^32 per lane over three fresh words.
Vec4 led_blend3(RandState* rs, const Vec4& first, const Vec4& second) {
  // 2^-32, so a word of 0x80000000 gives 0.5, halfway between the ends.
  constexpr float kTwoM32 = 2.3283064365386962890625e-10f;
  const float r0 = float(rand_next(rs)) * kTwoM32;
  const float r1 = float(rand_next(rs)) * kTwoM32;
  const float r2 = float(rand_next(rs)) * kTwoM32;
  return Vec4{first.x + (second.x - first.x) * r0, first.y + (second.y - first.y) * r1, first.z + (second.z - first.z) * r2, 0.0f};
}

// Four weighted terms: (1 - x^2) A + x^2 B + (1 - h) C + h D, h = (x + 1) / 2.
Vec4 led_shape_terms(const Vec4 vec[], int first, float x_value) {
  // x = -1 gives B + C, x = 0 gives A plus half of C and of D, x = 1 gives B + D: A shapes the
  // middle, B both edges, C and D one edge each.
  const float x2 = x_value * x_value, h = (x_value + 1.0f) * 0.5f;
  // The terms sit two apart because low and high vectors alternate: an even first reads the low
  // ones, first + 1 the high ones.
  Vec4 r = led_scaled(vec[first], 1.0f - x2);
  r = vec4_plus(r, led_scaled(vec[first + 2], x2));
  r = vec4_plus(r, led_scaled(vec[first + 4], 1.0f - h));
  return vec4_plus(r, led_scaled(vec[first + 6], h));
}

// lo/hi of one column or row of a kick: base pair, base terms from
// base_first, kick terms from term_first.
void led_kick_line(Vec4* lo, Vec4* hi, RandState* rs, const Vec4 vec[], int base_first, int term_first, float x_value) {
  const Vec4 base_lo = vec4_plus(vec[2], led_shape_terms(vec, base_first, x_value));
  const Vec4 base_hi = vec4_plus(vec[3], led_shape_terms(vec, base_first + 1, x_value));
  // Blended once for the line, so all cells of a column or row share this random part; lo and hi
  // stay apart for the blend made per cell.
  const Vec4 base = led_blend3(rs, base_lo, base_hi);
  *lo = vec4_plus(base, led_shape_terms(vec, term_first, x_value));
  *hi = vec4_plus(base, led_shape_terms(vec, term_first + 1, x_value));
}

}  // namespace

void led_init_cell_pool(LedCellPool* pool, void* memory, uint32_t block_bytes, uint32_t count) {
  const uint32_t size = (block_bytes + kLedBlockAlign - 1) & ~(kLedBlockAlign - 1);
  pool->block_bytes = size;
  pool->block_count = count;
  pool->blocks = static_cast<uint8_t*>(memory);
  pool->first_free = nullptr;
  // Linking from the last block down leaves block 0 at the head and a null link in the last block,
  // so a fresh pool hands out blocks in address order.
  for (uint32_t i = count; i-- > 0;) {
    void* block = pool->blocks + size_t(i) * size;
    std::memcpy(block, &pool->first_free, sizeof(void*));
    pool->first_free = block;
  }
}

uint32_t led_cell_pool_free_count(const LedCellPool& pool) {
  uint32_t n = 0;
  // The bound on n ends the walk even if the links form a loop; the result is then block_count +
  // 1.
  for (void* b = pool.first_free; b != nullptr && n <= pool.block_count; ++n) std::memcpy(&b, b, sizeof(void*));
  return n;
}

void led_init_board_table(LedBoardTable* table, const LedBoardDesc* desc, LedBoard* boards, HandleSlot* slots,
                          uint8_t capacity) {
  table->live = 0;
  table->capacity = capacity;
  table->boards = boards;
  table->desc = desc;
  table->slots = slots;
  core_init_handle_pool(capacity, &table->handles, slots);
}

LedBoard* led_find_board(LedBoardTable* table, GenHandle handle) {
  uint16_t index = 0;
  if (!core_handle_resolve(table->handles, handle, &index) || index >= table->live) return nullptr;
  return &table->boards[index];
}

GenHandle led_alloc_board(LedBoardTable* table, LedCellPool* pool, uint32_t seed, float scale, const LedBoardSize* size) {
  if (table->live >= table->capacity || size == nullptr || size->columns < 2 || size->rows < 2 ||
      size->columns > kLedMaxColumns) {
    return GenHandle{};
  }
  GenHandle handle;
  // The handle is tied to index live, the first place behind the dense boards; live itself grows
  // only once the record is filled.
  if (!core_handle_acquire(&table->handles, table->live, &handle)) return GenHandle{};
  LedBoard* b = &table->boards[table->live];
  // Clears what an earlier board left here; has_cells at 0 makes the first placement take a block.
  std::memset(static_cast<void*>(b), 0, sizeof(LedBoard));
  const LedBoardDesc& desc = *table->desc;
  b->dot_size = desc.dot_size * scale;
  b->handle_slot = uint8_t(handle.slot());
  b->seed = seed;
  b->pool = pool;
  b->keep_alive = 1;
  b->size = size;
  b->board_matrix = led_identity();
  b->local_matrix = led_identity();
  b->colour_matrix = led_identity();
  const LedMaterialRecord* material = desc.material;
  if (material != nullptr && material->colour != nullptr) {
    const LedColourRecord& c = *material->colour;
    b->pattern_scale = Vec4{c.pattern_scale[0], c.pattern_scale[1], 0, 0};
    b->pattern_offset = Vec4{c.pattern_offset[0], c.pattern_offset[1], 0, 0};
    led_colour_matrix(&b->colour_matrix, c);
  }
  b->damping = 1.0f / 60.0f;
  for (float& k : b->halo_scale) k = 1.0f;
  table->live += 1;
  return handle;
}

void led_free_board(LedBoardTable* table, GenHandle handle) {
  uint16_t index = 0;
  if (!core_handle_resolve(table->handles, handle, &index) || index >= table->live) return;
  LedBoard* b = &table->boards[index];
  // The block becomes the head of the list, its first bytes overwritten by the link, so the pool's
  // next allocation reuses it.
  if (b->has_cells && b->pool != nullptr && b->cells != nullptr) {
    std::memcpy(static_cast<void*>(b->cells), &b->pool->first_free, sizeof(void*));
    b->pool->first_free = b->cells;
  }
  core_handle_release(&table->handles, handle);
  table->live -= 1;
  // With 3 live boards, freeing index 2 only shrinks the table, while freeing index 0 copies board
  // 2 into place 0. The copy takes the cell pointer along; the cells themselves stay put.
  if (index != table->live) {
    LedBoard* last = &table->boards[table->live];
    *b = *last;
    // The moved board's handle points at its new place.
    const uint16_t slot = b->handle_slot;
    // Slot and current generation rebuild the handle the owner already holds; only the index
    // behind it changes.
    core_handle_move(&table->handles, GenHandle::make(slot, table->slots[slot].generation), index);
  }
}

bool led_alloc_board_cells(LedBoard* board) {
  if (board->has_cells) return true;
  const uint32_t cols = board->size->columns, rows = board->size->rows;
  const uint32_t count = cols * rows;
  LedCellPool* pool = board->pool;
  // A cell takes 32 bytes, so a 16 x 8 board needs blocks of 4096 bytes.
  if (pool == nullptr || pool->first_free == nullptr || size_t(count) * sizeof(LedCell) > pool->block_bytes) return false;
  void* block = pool->first_free;
  std::memcpy(&pool->first_free, block, sizeof(void*));
  board->cells = static_cast<LedCell*>(block);
  // x runs from -1 to 1 and y from 1 down to -1: five columns give du = 0.5 and x of -1, -0.5, 0,
  // 0.5 and 1.
  const float du = 2.0f / float(cols - 1), dv = -2.0f / float(rows - 1);
  LedCell* cell = board->cells;
  for (uint32_t r = 0; r < rows; ++r) {
    const float v = 1.0f + dv * float(r);
    for (uint32_t c = 0; c < cols; ++c, ++cell) {
      const Vec4 p = mat34_transform_point(board->board_matrix, Vec4{-1.0f + du * float(c), v, 0.0f, 1.0f});
      *cell = LedCell{p.x, p.y, p.z, 0, 0, 0, kLedUnlit, kLedHeld, kLedForever, 0, kLedForever};
    }
  }
  board->lit_count = count;
  board->has_cells = 1;
  return true;
}

bool led_place_board(LedBoardTable* table, GenHandle handle, const Mat34& matrix) {
  LedBoard* b = led_find_board(table, handle);
  if (b == nullptr) return false;
  // Stored before the cells are requested, because the rest grid is laid out through it.
  b->board_matrix = matrix;
  b->keep_alive = 1;
  return led_alloc_board_cells(b);
}

uint32_t led_board_cell_count(GenHandle handle, const LedBoardTable& table) {
  LedBoard* b = led_find_board(const_cast<LedBoardTable*>(&table), handle);
  return b != nullptr ? b->lit_count : 0;
}

void led_set_board_motion(const LedContentDesc& desc, GenHandle handle, LedBoardTable* table, float damping) {
  LedBoard* b = led_find_board(table, handle);
  if (b == nullptr) return;
  b->gravity = Vec4{desc.gravity[0], desc.gravity[1], desc.gravity[2], 0.0f};
  b->damping = damping;
}

void led_kick_board_cells(const Mat34& frame, GenHandle handle, LedBoardTable* table, const LedLayout& layout,
                          uint32_t seed) {
  LedBoard* b = led_find_board(table, handle);
  if (b == nullptr || !b->has_cells) return;
  RandState rs;
  rand_seed_taus88(seed, &rs);
  // Six words for the scale and the offset, and the spare word the second
  // blend reads past them.
  uint32_t words[7];
  rand_fill(words, &rs, 6);
  // The copy reads the seventh word without advancing rs, so the first column blend draws that
  // same word again.
  RandState peek = rs;
  words[6] = rand_next(&peek);
  RandWordStream stream{words};
  const Vec4 g = rand_lerp_words(&stream, led_v3(layout.scale_min), led_v3(layout.scale_max));
  Vec4 v[kLedLayoutVectors];
  for (int j = 0; j < kLedLayoutVectors; ++j) {
    const float* c = layout.v[j];
    // Scaling comes before the rotation, so it acts along the layout's own axes.
    v[j] = mat34_rotate_vector(frame, Vec4{g.x * c[0], g.y * c[1], g.z * c[2], 0.0f});
  }
  // One random offset for the whole board; it enters both bounds alike and so does not widen their
  // range.
  const Vec4 t = rand_lerp_words(&stream, v[0], v[1]);
  const Vec4 dark_lo = vec4_plus(vec4_plus(v[20], v[38]), t), dark_hi = vec4_plus(vec4_plus(v[21], v[39]), t);
  const Vec4 lit_lo = vec4_plus(vec4_plus(v[20], v[40]), t), lit_hi = vec4_plus(vec4_plus(v[21], v[41]), t);

  const uint32_t cols = b->size->columns, rows = b->size->rows;
  const float ds = 2.0f / float(cols - 1), dv = -2.0f / float(rows - 1);
  Vec4 col_lo[kLedMaxColumns], col_hi[kLedMaxColumns];
  // Columns use v[4] to v[11] and v[22] to v[29], rows v[12] to v[19] and v[30] to v[37]. All draw
  // from rs, so changing the loop order changes the result for a seed.
  for (uint32_t c = 0; c < cols; ++c) led_kick_line(&col_lo[c], &col_hi[c], &rs, v, 4, 22, -1.0f + ds * float(c));
  const uint32_t threshold = table->desc->lit_threshold;
  LedCell* cell = b->cells;
  for (uint32_t r = 0; r < rows; ++r) {
    Vec4 row_lo, row_hi;
    led_kick_line(&row_lo, &row_hi, &rs, v, 12, 30, 1.0f + dv * float(r));
    for (uint32_t c = 0; c < cols; ++c, ++cell) {
      const bool lit = led_is_lit(cell->colour, threshold);
      const Vec4 lo = vec4_plus(vec4_plus(col_lo[c], row_lo), lit ? lit_lo : dark_lo);
      const Vec4 hi = vec4_plus(vec4_plus(col_hi[c], row_hi), lit ? lit_hi : dark_hi);
      const Vec4 k = led_blend3(&rs, lo, hi);
      cell->vx += k.x;
      cell->vy += k.y;
      cell->vz += k.z;
    }
  }
}

void led_create_board(LedBoardTable* table, const LedContentDesc& desc, GenHandle handle, const Mat34& frame) {
  // Checked first so that a stale handle draws no seed from the global generator.
  if (led_find_board(table, handle) == nullptr) return;
  led_set_board_motion(desc, handle, table, desc.damping);
  // Runs before the layers, so the kick's lit test sees the colours the board had before they are
  // filled.
  if (desc.kick != nullptr) led_kick_board_cells(frame, handle, table, *desc.kick, rand_next(&g_rand_state));
  for (const LedByteLayer& layer : desc.layers) {
    if (layer.record == nullptr || (layer.first < 0 && layer.second < 0)) continue;
    led_fill_board_layer(rand_next(&g_rand_state), handle, table, layer.first, layer.second, *layer.record);
  }
}

void led_warp_board(LedBoardTable* table, GenHandle handle, const Vec4& point, const Vec4& scale) {
  LedBoard* b = led_find_board(table, handle);
  if (b == nullptr || !b->has_cells) return;
  const uint32_t count = uint32_t(b->size->columns) * b->size->rows;
  for (uint32_t i = 0; i < count; ++i) {
    LedCell& c = b->cells[i];
    const float dx = (c.x - point.x) * scale.x, dy = (c.y - point.y) * scale.y, dz = (c.z - point.z) * scale.z;
    // Only y moves. With scale 1, a cell 1 above the point and 2 to its side rises by 1 / (1 + 4)
    // = 0.2; one level with the point stays. The added 1 keeps the divisor from reaching zero.
    c.y += dy / (1.0f + dx * dx + dz * dz);
  }
}
