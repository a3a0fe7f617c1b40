// The HUD's LED boards: two tables, one per config (two pod boards of
// 10 x 35 LEDs, one score board of 88 x 10), and the few board operations
// the HUD's screens use. Every call takes the part's config and a board
// handle; a stale or empty handle is ignored (0 answers, null grids).
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct LedBoard;
struct LedCell;

// Board sizes from the configs' margins and inner sizes (schema bound).
void hud_compute_led_sizes();
// Builds both board tables (schema bound; the LED draw layer is registered
// with the game module's).
void hud_create_led_tables();
uint16_t hud_board_width(int32_t config);
uint16_t hud_board_height(int32_t config);

// A new board of the config's table; 0 when the table has no board left.
uint32_t hud_alloc_board(int32_t config, uint32_t seed);
void hud_free_board(uint32_t handle, int32_t config);
// LEDs lit on the board (0 for a stale handle).
uint32_t hud_board_lit_count(uint32_t handle, int32_t config);
// The handle still names a board (the table frees a board nobody placed).
bool hud_board_live(uint32_t handle, int32_t config);
// The board's LEDs row by row from the top-left, or null for a stale handle
// or a board without its cells yet.
LedCell* hud_board_cells(uint32_t handle, int32_t config);
LedBoard* hud_find_board(uint32_t handle, int32_t config);
// The board's placement for this update (and its cells when it has none);
// false when it still has no cells.
bool hud_place_board(uint32_t handle, int32_t config, const Mat34& matrix);
// The screen's LEDs fly in from the reveal layout (power-up, flash restarts).
void hud_kick_board(uint32_t handle, int32_t config, uint32_t seed);
// The close effect as the part starts hiding.
void hud_close_board(uint32_t handle, int32_t config);
// Lights `count` LEDs of the rectangle (x, y, width, height), chosen by seed.
void hud_fill_board_rect(uint32_t handle, int32_t config, uint32_t seed, uint32_t count, const int16_t rect[4]);
// Every LED lit again (a hide that was called off).
void hud_light_board(uint32_t handle, int32_t config);
// The text in LED font slot 4, size row 0, centred, with the score text's
// colour factors.
void hud_draw_board_string(uint32_t handle, int32_t config, const char* text, uint32_t length, int32_t x_value, int32_t y_value);
// The size row of the LED font whose nominal size fits a screen `inner_height`
// LEDs high (the first such row), so that whole characters show: else the
// smallest row; 0 while the font is not bound.
uint32_t hud_board_font_row(uint32_t inner_height);
// The text and place the last string was drawn with (tests, the recording).
const char* hud_board_last_string(uint32_t handle, int32_t config, int32_t* x_values, int32_t* y_values);
// The boards' per-update step (lit counts).
void hud_update_board_tables();
// Both tables emptied: every old handle fails afterwards.
void hud_empty_board_tables();
// Boards live in a table now.
uint32_t hud_board_count(int32_t config);
// Both tables' boards queued on the HUD's LED layers, seen from the camera.
void hud_queue_board_draws(const Mat34& camera);
// The layer the boards draw on and the order of their first pass: the HUD's
// models draw there just before it, so that the screens show on their faces.
constexpr uint8_t kHudBoardLayer = 20, kHudBoardFirstOrder = 123;
