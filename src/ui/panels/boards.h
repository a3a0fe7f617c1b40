// What the panel lines ask of their LED boards. Each kind's line owns one
// board table; table numbers are kind x 2 + line. Until the boards are
// created the operations are empty: a line then gets no board and stays
// dark, and its text and effects still run (tests put their own in).
// Main thread only.
#pragma once
#include <cstdint>

#include "core/memory/handle_pool.h"
#include "core/math/mat34.h"
#include "core/math/vec4.h"

constexpr uint32_t kTextPanelBoardTables = 8;
constexpr uint32_t kTextPanelCellBlocks = 26;

inline uint32_t text_panel_board_table(uint32_t kind, uint32_t line) { return kind * 2 + line; }

// The layouts a board's LEDs are kicked into.
enum TextPanelBoardLayout : uint8_t {
  TEXT_BOARD_LAYOUT_FOCUS_GAINED = 0,
  TEXT_BOARD_LAYOUT_FOCUS_LOST = 1,
  TEXT_BOARD_LAYOUT_REVEAL = 2,  // the kind's own layout
};

// One rendering of a line's content onto its board at an offset.
struct TextPanelLineDraw {
  uint32_t kind;
  uint8_t content;  // TextPanelContent
  uint8_t dim;
  uint8_t arrows;
  const char* text;  // content 2
  uint8_t icon;      // content 1
  int32_t dx, dy;    // slide offset
  // Meter: value (0..10, bars lit) and its place in LEDs.
  uint8_t meter_value;
  int32_t meter_x, meter_y;
};

struct TextPanelBoardOps {
  bool (*alloc)(uint32_t table, uint32_t seed, float scale, uint16_t columns, uint16_t rows, GenHandle* out);
  void (*release)(uint32_t table, GenHandle board);
  // Hangs the board on its plane with its pattern offsets and dot scale.
  void (*place)(uint32_t table, GenHandle board, const Mat34& plane, float scroll_u, float scroll_v, float dot_scale);
  // Periods of the background pattern's two scroll phases.
  void (*pattern_period)(uint32_t table, float out[2]);
  void (*render)(uint32_t table, GenHandle board, const TextPanelLineDraw& draw);
  // Gives every LED its switch-off delay from the kind's change layer.
  void (*give_change_delays)(uint32_t table, GenHandle board, uint32_t seed);
  // Switches off the LEDs whose delay ran out; returns the LEDs still lit.
  uint32_t (*clear_expired)(uint32_t table, GenHandle board);
  void (*hold_delays)(uint32_t table, GenHandle board);
  // n random LEDs of the rectangle get the kind's sparkle fill.
  void (*sparkle)(uint32_t table, GenHandle board, int32_t x_value, int32_t y_value, int32_t width, int32_t height, uint32_t count, uint32_t seed);
  void (*kick)(uint32_t table, GenHandle board, uint8_t layout, uint32_t seed);
  // Starts the close effect with content record 0..4.
  void (*close)(uint32_t table, GenHandle board, uint8_t record);
  // Full brightness at once; the delays held too when asked.
  void (*relight)(uint32_t table, GenHandle board, bool hold_delays);
  // Pushes the LEDs away from a point in the camera's frame.
  void (*warp)(uint32_t table, GenHandle board, const Vec4& point, const Vec4& scale);
  uint32_t (*free_cell_blocks)();
  void (*update_tables)();
  void (*queue_draws)(const Mat34& camera);
};

// Creates the shared cell blocks and the board tables from the bump arena and
// makes the LED boards the lines' operations. False when the arena is short.
bool text_panels_create_boards();
struct LedBoardTable;
struct LedBitImage;
// The lines' LED icons: entries 1 to 3, bound by the song play with its
// records (null clears one). False for entry 0 or past the table; the image's
// bitmap must outlive its use.
constexpr uint32_t kTextPanelIconCount = 4;
bool text_panels_set_icon(uint32_t icon, const LedBitImage* image);
// A line board table by number; null before text_panels_create_boards.
LedBoardTable* text_panels_board_table(uint32_t table);
// The meter's eight colours (after text_panels_create_boards).
const uint32_t* text_panels_meter_ramp();
// The operations the panel lines use; every entry may be null (skipped).
void text_panels_set_board_ops(const TextPanelBoardOps& ops);
const TextPanelBoardOps& text_panels_board_ops();
