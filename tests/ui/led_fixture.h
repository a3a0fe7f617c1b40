// A table of LED boards with its own cell-block pool, for the board tests.
#pragma once
#include <vector>

#include "ui/led/board.h"

namespace ledtest {

inline Mat34 identity() { return Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

// The table and the pool are set up on the vectors' storage, so the vectors must not be resized
// after construction.
struct BoardTable {
  std::vector<LedBoard> boards;
  std::vector<HandleSlot> slots;
  std::vector<Vec4> pool_memory;  // 16-byte aligned
  LedCellPool pool{};
  LedBoardTable table{};
  // Boards are allocated with the address of this member, so it has to stay in place as long as
  // they are in use.
  LedBoardSize size;

  BoardTable(uint8_t capacity, uint32_t blocks, LedBoardSize board_size, const LedBoardDesc* desc = &kLedBoardPanelSign,
             uint32_t block_cells = 0)
      : boards(capacity), slots(capacity), size(board_size) {
    // With block_cells at 0, one block holds exactly one board of the given size.
    const uint32_t cells = block_cells ? block_cells : uint32_t(size.columns) * size.rows;
    const uint32_t bytes = cells * uint32_t(sizeof(LedCell));
    // The division rounds down, so one more element covers the remainder.
    pool_memory.resize(led_cell_pool_bytes(bytes, blocks) / sizeof(Vec4) + 1);
    led_init_cell_pool(&pool, pool_memory.data(), bytes, blocks);
    led_init_board_table(&table, desc, boards.data(), slots.data(), capacity);
  }
  GenHandle alloc(uint32_t seed = 1) { return led_alloc_board(&table, &pool, seed, 1.0f, &size); }
  // Allocated and placed at the identity, so it has its cells.
  GenHandle placed(uint32_t seed = 1) {
    const GenHandle h = alloc(seed);
    led_place_board(&table, h, identity());
    return h;
  }
  LedBoard* board(GenHandle handle) { return led_find_board(&table, handle); }
  // Cells are stored row by row: with 10 columns, row 2 and column 3 give cell 23. The handle must
  // name a live board that already has its cells.
  LedCell& cell(GenHandle handle, uint32_t column, uint32_t row) { return board(handle)->cells[row * size.columns + column]; }
  uint32_t cell_count() const { return uint32_t(size.columns) * size.rows; }
};

}  // namespace ledtest
