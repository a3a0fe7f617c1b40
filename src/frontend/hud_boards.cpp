/*
 * Keeps two tables of LED boards, one per HUD config, and hands out handles that every board call
 * resolves through find_board. The sizes must be computed before the tables are created, because
 * creation checks them against the fixed colour storage; until then a table has no capacity and
 * allocation returns 0. Callers then allocate a board, write colours or text into it, and let
 * hud_update_board_tables recount its lit LEDs. A stale or foreign handle makes a call do nothing,
 * or return 0 or null.
 */
#include "frontend/hud_boards.h"

#include <cstring>

#include "frontend/hud_state.h"

// The boards keep their LED colours here until the HUD's screens draw
// through the LED board tables of the interface layer; the handles behave
// as theirs do (generation in the high bits, 0 never a board).

namespace {

constexpr uint32_t kMaxBoardsPerTable = 2;
constexpr uint32_t kMaxBoardLeds = 88 * 10;
constexpr uint32_t kUnlitColour = 0xff000000u;

struct HudBoard {
  bool live;
  // Survives freeing, so the slot's next board gets a different handle.
  uint32_t generation;
  uint32_t colours[kMaxBoardLeds];
  // A cached count: filling a rectangle or writing through the colours pointer leaves it as it was
  // until the next hud_update_board_tables.
  uint32_t lit;
  Mat34 matrix;
  char text[kHudTickerCapacity];
  int32_t text_x, text_y;
};

struct HudBoardTable {
  uint16_t width, height;
  uint32_t capacity;
  HudBoard boards[kMaxBoardsPerTable];
};

HudBoardTable g_hud_tables[2];

HudBoard* find_board(uint32_t handle, int32_t config) {
  if (config < 0 || config > 1 || handle == 0) return nullptr;
  HudBoardTable& table = g_hud_tables[config];
  // The low byte holds the slot plus one. A low byte of 0 wraps to a huge index, which the
  // capacity check rejects.
  const uint32_t index = (handle & 0xff) - 1;
  if (index >= table.capacity) return nullptr;
  HudBoard& board = table.boards[index];
  return board.live && board.generation == (handle >> 8) ? &board : nullptr;
}

uint32_t led_count(int32_t config) { return uint32_t(g_hud_tables[config].width) * g_hud_tables[config].height; }

uint32_t count_lit(const HudBoard& board, uint32_t count) {
  uint32_t lit = 0;
  // Alpha is masked off, so opaque black, the unlit colour, does not count as lit.
  for (uint32_t i = 0; i < count; ++i) lit += (board.colours[i] & 0x00ffffffu) != 0;
  return lit;
}

}  // namespace

void hud_compute_led_sizes() {
  for (int32_t c = 0; c < 2; ++c) {
    const HudElementConfig& config = kHudConfigs[c];
    g_hud_tables[c].width = uint16_t(2 * config.margin_x + config.inner_width);
    g_hud_tables[c].height = uint16_t(2 * config.margin_y + config.inner_height);
  }
}

void hud_create_led_tables() {
  for (int32_t c = 0; c < 2; ++c) {
    HudBoardTable& table = g_hud_tables[c];
    table.capacity = kHudConfigs[c].board_count < kMaxBoardsPerTable ? kHudConfigs[c].board_count : kMaxBoardsPerTable;
    // A board larger than the colour storage of 880 LEDs leaves the table without capacity, which
    // keeps the loops over led_count inside the array.
    if (uint32_t(table.width) * table.height > kMaxBoardLeds) table.capacity = 0;
    for (HudBoard& board : table.boards) board.live = false;
  }
}

uint16_t hud_board_width(int32_t config) { return config < 0 || config > 1 ? 0 : g_hud_tables[config].width; }
uint16_t hud_board_height(int32_t config) { return config < 0 || config > 1 ? 0 : g_hud_tables[config].height; }

uint32_t hud_alloc_board(int32_t config, uint32_t) {
  if (config < 0 || config > 1) return 0;
  HudBoardTable& table = g_hud_tables[config];
  for (uint32_t i = 0; i < table.capacity; ++i) {
    HudBoard& board = table.boards[i];
    if (board.live) continue;
    board.live = true;
    // The generation has 24 bits, as the handle's low byte is taken by the slot, and skips 0 when
    // it wraps. Slot 0's first board gets 0x101; once freed and allocated again it gets 0x201, and
    // 0x101 no longer resolves.
    board.generation = (board.generation + 1) & 0xffffff;
    if (board.generation == 0) board.generation = 1;
    for (uint32_t k = 0; k < led_count(config); ++k) board.colours[k] = kUnlitColour;
    board.lit = 0;
    board.text[0] = 0;
    board.text_x = board.text_y = 0;
    mat34_identity(&board.matrix);
    return (board.generation << 8) | (i + 1);
  }
  return 0;
}

void hud_free_board(uint32_t handle, int32_t config) {
  if (HudBoard* board = find_board(handle, config)) board->live = false;
}

uint32_t hud_board_lit_count(uint32_t handle, int32_t config) {
  const HudBoard* board = find_board(handle, config);
  return board ? board->lit : 0;
}

uint32_t* hud_board_colours(uint32_t handle, int32_t config) {
  HudBoard* board = find_board(handle, config);
  return board ? board->colours : nullptr;
}

void hud_place_board(uint32_t handle, int32_t config, const Mat34& matrix) {
  if (HudBoard* board = find_board(handle, config)) board->matrix = matrix;
}

// Scatters white LEDs over the rectangle by a seeded generator, so the same seed picks the same
// spots. The count is of tries: repeated spots and those off the board light nothing new. An empty
// rectangle returns early, which also keeps the modulo from dividing by zero.
void hud_fill_board_rect(uint32_t handle, int32_t config, uint32_t seed, uint32_t count, const int16_t rect[4]) {
  HudBoard* board = find_board(handle, config);
  if (!board || rect[2] <= 0 || rect[3] <= 0) return;
  const int32_t w = g_hud_tables[config].width, h = g_hud_tables[config].height;
  uint32_t x = seed | 1u;
  for (uint32_t n = 0; n < count; ++n) {
    x = x * 1664525u + 1013904223u;
    // A rectangle at x 10 with width 4 gives columns 10 to 13.
    const int32_t cx = rect[0] + int32_t((x >> 8) % uint32_t(rect[2]));
    const int32_t cy = rect[1] + int32_t((x >> 20) % uint32_t(rect[3]));
    if (cx >= 0 && cx < w && cy >= 0 && cy < h) board->colours[cy * w + cx] = 0xffffffffu;
  }
}

void hud_light_board(uint32_t handle, int32_t config) {
  HudBoard* board = find_board(handle, config);
  if (!board) return;
  for (uint32_t k = 0; k < led_count(config); ++k) board->colours[k] = 0xffffffffu;
  board->lit = led_count(config);
}

void hud_draw_board_string(uint32_t handle, int32_t config, const char* text, uint32_t length, int32_t x, int32_t y) {
  HudBoard* board = find_board(handle, config);
  if (!board || !text) return;
  // Cuts the text to 127 characters, leaving room for the terminator.
  if (length >= sizeof board->text) length = sizeof board->text - 1;
  std::memcpy(board->text, text, length);
  board->text[length] = 0;
  board->text_x = x;
  board->text_y = y;
}

// The returned text lives in the board itself, so a later string or a reallocation of the slot
// overwrites it.
const char* hud_board_last_string(uint32_t handle, int32_t config, int32_t* x, int32_t* y) {
  const HudBoard* board = find_board(handle, config);
  if (!board) return nullptr;
  if (x) *x = board->text_x;
  if (y) *y = board->text_y;
  return board->text;
}

void hud_update_board_tables() {
  for (int32_t c = 0; c < 2; ++c)
    for (HudBoard& board : g_hud_tables[c].boards)
      if (board.live) board.lit = count_lit(board, led_count(c));
}

void hud_empty_board_tables() {
  for (HudBoardTable& table : g_hud_tables)
    for (HudBoard& board : table.boards) board.live = false;
}

uint32_t hud_board_count(int32_t config) {
  if (config < 0 || config > 1) return 0;
  uint32_t n = 0;
  for (const HudBoard& board : g_hud_tables[config].boards) n += board.live;
  return n;
}
