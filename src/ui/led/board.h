// LED dot-matrix boards: grids of round LEDs floating in 3D, each a small
// particle with its own position, velocity, colour and four countdown bytes.
// The text panels and the HUD own boards in tables; a board lives while its
// owner places it every update (keep-alive), and its cells come from the
// owner's pool of cell blocks. Content is written by led_content.h, motion and
// drawing by led_update.h and led_draw.h. Main thread only.
//
// Every operation takes the table and the handle of a board; a stale or
// foreign handle changes nothing and reads 0.
#pragma once
#include <cstdint>

#include "core/memory/handle_pool.h"
#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "data_tables/ui/led_tables.h"

// One LED, row by row from the top-left.
struct LedCell {
  float x, y, z;     // board space
  float vx, vy, vz;  // per update
  uint32_t colour;   // alpha in the top byte; kLedUnlit is a dark LED
  uint8_t life;      // kLedHeld: at its rest place; n: held n more updates; 0: released
  uint8_t delay;     // counts down unless kLedForever; at 0 the passes dim it
  uint8_t glow;      // counts down; scales the glow pass
  uint8_t level;     // counts down unless kLedForever; 0 hides it
};
static_assert(sizeof(LedCell) == 32, "two four-lane loads per LED");

constexpr uint32_t kLedUnlit = 0xFF000000u;
constexpr uint8_t kLedForever = 255;
constexpr uint8_t kLedHeld = 255;

// Widest board: the kick keeps a row of column terms on the stack.
constexpr uint16_t kLedMaxColumns = 256;
struct LedBoardSize {
  uint16_t columns, rows;
};

// Blocks of cells of one size, free ones linked through their first word.
struct LedCellPool {
  uint32_t block_bytes;
  uint32_t block_count;
  uint8_t* blocks;
  void* first_free;
};
// Lays count blocks of block_bytes (rounded up to 16) over memory, all free.
// memory holds count x the rounded size, 16-byte aligned.
void led_init_cell_pool(LedCellPool* pool, void* memory, uint32_t block_bytes, uint32_t count);
// Free blocks now.
uint32_t led_cell_pool_free_count(const LedCellPool& pool);
// The bytes the pool memory of count blocks of block_bytes needs.
constexpr uint32_t led_cell_pool_bytes(uint32_t block_bytes, uint32_t count) { return ((block_bytes + 15) & ~15u) * count; }

// A point light of the ball pass: position in board space, three colour
// channels and the range.
struct LedEffectPoint {
  Vec4 position;
  Vec4 colour;
};

struct alignas(16) LedBoard {
  uint8_t has_cells;
  uint8_t handle_slot;
  uint8_t keep_alive;
  uint8_t effect_point_count;
  uint32_t seed;
  uint32_t lit_count;
  LedCell* cells;
  LedCellPool* pool;
  float dot_size;
  const LedBoardSize* size;
  Mat34 board_matrix;  // placement, written by the owner
  Mat34 local_matrix;  // identity unless the owner sets it
  Vec4 centroid;
  Vec4 bounds_centre;
  Vec4 bounds_half;
  Vec4 pattern_scale;   // lanes 0-1
  Vec4 pattern_offset;  // lanes 0-1; owners scroll it
  Mat34 colour_matrix;
  LedEffectPoint effect_points[2];
  Vec4 attractor;          // lanes 0-2 the point, lane 3 the strength (0 off, negative repels)
  Vec4 gravity;            // per update, lanes 0-2
  float damping;           // rate per update
  float halo_scale[kLedExtraPasses];
};

struct LedBoardTable {
  uint8_t live;
  uint8_t capacity;
  LedBoard* boards;  // live boards dense at the front
  const LedBoardDesc* desc;
  HandlePool handles;
  HandleSlot* slots;
};
// An empty table over the caller's capacity boards and handle slots
// (capacity at most 255).
void led_init_board_table(LedBoardTable* table, const LedBoardDesc* desc, LedBoard* boards, HandleSlot* slots,
                          uint8_t capacity);

// Takes the next board and a handle: the empty handle when the table is full
// or the size is under 2 x 2 (the rest grid divides by columns - 1 and
// rows - 1) or wider than kLedMaxColumns. The size record must outlive the board.
GenHandle led_alloc_board(LedBoardTable* table, LedCellPool* pool, uint32_t seed, float scale, const LedBoardSize* size);
// Returns the cells to the pool, releases the handle and moves the last live
// board into the freed place.
void led_free_board(LedBoardTable* table, GenHandle handle);
// The live board of the handle, or null.
LedBoard* led_find_board(LedBoardTable* table, GenHandle handle);
// Takes a cell block and lays out the rest grid through the board matrix.
// False, the board staying dark and skipped, when the pool has no free block
// or its blocks are too small for the board; a later call may succeed.
bool led_alloc_board_cells(LedBoard* board);
// The owner's placement of one update: the board matrix, keep-alive again,
// and cells when it has none yet. False when the board still has no cells.
bool led_place_board(LedBoardTable* table, GenHandle handle, const Mat34& matrix);
// The board's lit count (0 for a stale handle).
uint32_t led_board_cell_count(GenHandle handle, const LedBoardTable& table);

// A brightest channel above the threshold: the LED counts as lit.
inline bool led_is_lit(uint32_t colour, uint32_t threshold) {
  return ((colour | colour >> 8 | colour >> 16) & 0xFFu) > threshold;
}

// Gravity from the descriptor, the given damping rate.
void led_set_board_motion(const LedContentDesc& desc, GenHandle handle, LedBoardTable* table, float damping);
// Kicks every LED's velocity by a random amount shaped by the layout; the
// frame's rotation turns the layout's vectors.
void led_kick_board_cells(const Mat34& frame, GenHandle handle, LedBoardTable* table, const LedLayout& layout,
                          uint32_t seed);
// Starts a content effect: its gravity and damping, its kick and its byte
// layers, the seeds drawn from the global generator.
void led_create_board(LedBoardTable* table, const LedContentDesc& desc, GenHandle handle, const Mat34& frame);
// Pushes LEDs up above the point and down below it, less with horizontal
// distance: y += d.y / (1 + d.x^2 + d.z^2), d = (position - point) x scale.
void led_warp_board(LedBoardTable* table, GenHandle handle, const Vec4& point, const Vec4& scale);
