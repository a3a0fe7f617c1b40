// The panel lines' LED boards: one shared pool of 26 cell blocks (each holds
// the largest kind's board), a board table per kind and line, and the
// operations the lines call, written on the LED board module.
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "ui/draw/colour_ramp.h"
#include "ui/led/board.h"
#include "ui/led/content.h"
#include "ui/led/draw.h"
#include "ui/led/update.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/boards.h"

namespace {
// Everything the board operations share. Each kind owns two consecutive tables, one per line,
// while the cells of all tables come from the one pool. `ready` is set only once all of it has
// been built.
struct PanelBoards {
  LedCellPool cells;
  LedBoardTable tables[kTextPanelBoardTables];
  LedBoardSize sizes[kTextPanelKindCount];
  uint32_t meter_ramp[kTextPanelMeterRampSize];
  uint8_t ready;
};
PanelBoards g_panel_boards{};
// The lines' icons 1 to 3 (entry 0 stays empty); bound by their owner.
LedBitImage g_panel_icons[kTextPanelIconCount];

// The gate for the operations that take a table: null before the boards are built, for an index
// out of range and for a line its kind does not have. Callers treat null as nothing to do, so the
// panels can run without boards.
LedBoardTable* panel_table(uint32_t table) {
  return g_panel_boards.ready && table < kTextPanelBoardTables && g_panel_boards.tables[table].boards
             ? &g_panel_boards.tables[table]
             : nullptr;
}

// Tables 0 and 1 belong to kind 0, tables 2 and 3 to kind 1, and so on.
uint32_t panel_table_kind(uint32_t table) { return table / 2; }

Vec4 panel_factors(const float factors[4]) { return Vec4{factors[0], factors[1], factors[2], factors[3]}; }

// The two unnamed sizes are ignored; the board's size comes from its kind, as computed by
// text_panels_create_boards. A handle value of 0 means that no board was available.
bool panel_board_alloc(uint32_t table, uint32_t seed, float scale, uint16_t, uint16_t, GenHandle* out) {
  LedBoardTable* t = panel_table(table);
  if (!t) return false;
  *out = led_alloc_board(t, &g_panel_boards.cells, seed, scale, &g_panel_boards.sizes[panel_table_kind(table)]);
  return out->value != 0;
}

void panel_board_release(uint32_t table, GenHandle board) {
  if (LedBoardTable* t = panel_table(table)) led_free_board(t, board);
}

// Besides placing the board, shifts its colour pattern by the line's coordinates: with a pattern
// scale of 2 and an offset of 0.25, a coordinate of 0.5 gives 1.25. A material without a colour
// record leaves the pattern offset as it was.
void panel_board_place(uint32_t table, GenHandle board, const Mat34& plane, float u_coord, float value, float dot_scale) {
  LedBoardTable* t = panel_table(table);
  if (!t) return;
  led_place_board(t, board, plane);
  LedBoard* b = led_find_board(t, board);
  if (!b) return;
  mat34_identity(&b->local_matrix);
  const LedColourRecord* colour = t->desc->material ? t->desc->material->colour : nullptr;
  if (colour) {
    b->pattern_offset.x = u_coord * colour->pattern_scale[0] + colour->pattern_offset[0];
    b->pattern_offset.y = value * colour->pattern_scale[1] + colour->pattern_offset[1];
  }
  b->dot_size = dot_scale;
}

// The coordinate step that moves the pattern offset by exactly 1, the inverse of the scaling in
// panel_board_place: a scale of 4 gives 0.25. Scales of 1/1024 or less, zero included, keep the
// period 1 rather than divide.
void panel_board_pattern_period(uint32_t table, float out[2]) {
  out[0] = out[1] = 1.0f;
  const LedBoardTable* t = panel_table(table);
  const LedColourRecord* colour = t && t->desc->material ? t->desc->material->colour : nullptr;
  if (!colour) return;
  for (int i = 0; i < 2; ++i)
    if (colour->pattern_scale[i] > 1.0f / 1024.0f) out[i] = 1.0f / colour->pattern_scale[i];
}

// Redraws the whole line from its description. `draw.kind` must be a valid row of kTextPanelKinds,
// as it is used as an index directly.
void panel_board_render(uint32_t table, GenHandle board, const TextPanelLineDraw& draw) {
  LedBoardTable* t = panel_table(table);
  if (!t) return;
  const TextPanelKindRow& kind = kTextPanelKinds[draw.kind];
  const TextPanelFontRow& font = kTextPanelFonts[kind.font];
  // Clears what was drawn before, since the new content may cover fewer cells; an unknown content
  // value therefore leaves the board unlit.
  led_fill_board_colour(t, board, kLedUnlit);
  const Vec4 factors = panel_factors(draw.dim ? font.dim : font.normal);
  switch (draw.content) {
    case TEXT_LINE_TEXT: {
      const int32_t y = draw.dy + font.y_offset;
      // strnlen stops at the buffer's size, so text that fills it without a terminator is not read
      // past the end.
      led_draw_board_string(board, font.font_slot, font.size_row, t, draw.text,
                            static_cast<uint32_t>(strnlen(draw.text, kTextPanelTextBytes)), draw.dx, y, kind.margin_x,
                            font.align, factors, 255);
      // The arrows ignore the font's alignment: they pass 0 and 1 in its place, but share the
      // text's offset, margin and factors.
      if (draw.arrows) {
        led_draw_board_string(board, font.font_slot, font.size_row, t, "<", 1, draw.dx, y, kind.margin_x, 0, factors, 255);
        led_draw_board_string(board, font.font_slot, font.size_row, t, ">", 1, draw.dx, y, kind.margin_x, 1, factors, 255);
      }
      break;
    }
    case TEXT_LINE_METER:
      led_draw_board_meter(board, t, draw.meter_x, draw.meter_y, kTextPanelMeterBarHeights, g_panel_boards.meter_ramp,
                           draw.meter_value);
      break;
    case TEXT_LINE_ICON:
      // Icon 0 means none, and an icon whose owner has not bound a bitmap is skipped, leaving the
      // board unlit.
      if (draw.icon != 0 && draw.icon < kTextPanelIconCount && g_panel_icons[draw.icon].bitmap)
        led_draw_board_image(t, board, g_panel_icons[draw.icon], draw.dx, draw.dy, factors);
      break;
    default: break;
  }
}

void panel_board_give_delays(uint32_t table, GenHandle board, uint32_t seed) {
  if (LedBoardTable* t = panel_table(table))
    led_fill_board_layer(seed, board, t, kLedByteDelay, kLedByteNone, kLedChangeDelayLayer);
}

// Returns how many cells are not dark yet, so that 0 tells the caller the board has finished: of
// 540 cells with 500 dark, 40 remain. A missing board also gives 0, which keeps a caller from
// waiting on it forever.
uint32_t panel_board_clear_expired(uint32_t table, GenHandle board) {
  LedBoardTable* t = panel_table(table);
  const LedBoard* b = t ? led_find_board(t, board) : nullptr;
  if (!b || !b->has_cells) return 0;  // nothing lit to wait for
  const uint32_t total = uint32_t(b->size->columns) * b->size->rows;
  const uint32_t dark = led_clear_expired(t, board);
  return dark < total ? total - dark : 0;
}

void panel_board_hold(uint32_t table, GenHandle board) {
  if (LedBoardTable* t = panel_table(table)) led_hold_board_delays(t, board);
}

void panel_board_sparkle(uint32_t table, GenHandle board, int32_t x_value, int32_t y_value, int32_t width, int32_t height, uint32_t count,
                         uint32_t seed) {
  LedBoardTable* t = panel_table(table);
  // A negative size must stop here, because the casts below would wrap it: -1 would become 65535.
  if (!t || width <= 0 || height <= 0) return;
  const LedRect rect{static_cast<int16_t>(x_value), static_cast<int16_t>(y_value), static_cast<uint16_t>(width),
                     static_cast<uint16_t>(height)};
  led_fill_board_rect(seed, board, t, kLedPanelSparkle, count, &rect);
}

// The board's orientation without its size: the line plane's axes are as
// long as its half width and half height, and a kick of LEDs is a velocity
// in the panel's own units (an LED pitch is 0.2), turned to face as it faces.
Mat34 board_kick_frame(const Mat34& plane) {
  Mat34 frame = plane;
  float* axes[3] = {&frame.r[0].x, &frame.r[1].x, &frame.r[2].x};
  for (int axis = 0; axis < 3; ++axis) {
    float length2 = 0.0f;
    // The axes are the matrix columns, so the sum runs down the rows. A column (3, 0, 4) has
    // squared length 25 and is scaled by 0.2 to (0.6, 0, 0.8). The fourth column, the position, is
    // not touched.
    for (int row = 0; row < 3; ++row) length2 += axes[row][axis] * axes[row][axis];
    // An axis of almost no length becomes zero instead of dividing by zero, so a collapsed plane
    // yields no NaN.
    const float scale = length2 > 1e-12f ? 1.0f / std::sqrt(length2) : 0.0f;
    for (int row = 0; row < 3; ++row) axes[row][axis] *= scale;
  }
  return frame;
}

// Layout values other than focus lost and reveal count as focus gained.
void panel_board_kick(uint32_t table, GenHandle board, uint8_t layout, uint32_t seed) {
  LedBoardTable* t = panel_table(table);
  const LedBoard* b = t ? led_find_board(t, board) : nullptr;
  if (!b) return;
  LedLayoutId id = kLedLayoutFocusGained;
  if (layout == TEXT_BOARD_LAYOUT_FOCUS_LOST) id = kLedLayoutFocusLost;
  // Kind 0 has its own reveal, in line with the sign description its tables receive in
  // text_panels_create_boards.
  if (layout == TEXT_BOARD_LAYOUT_REVEAL) id = panel_table_kind(table) == 0 ? kLedLayoutRevealSign : kLedLayoutRevealPlain;
  led_kick_board_cells(board_kick_frame(b->board_matrix), board, t, kLedLayouts[id], seed);
}

void panel_board_close(uint32_t table, GenHandle board, uint8_t record) {
  LedBoardTable* t = panel_table(table);
  const LedBoard* b = t ? led_find_board(t, board) : nullptr;
  if (!b || record >= kLedCloseEffects) return;
  // Taken as a copy because `b` points into the same table that the next call is given to work on.
  const Mat34 frame = b->board_matrix;
  led_create_board(t, kLedCloseEffectDescs[record], board, frame);
}

void panel_board_relight(uint32_t table, GenHandle board, bool hold_delays) {
  LedBoardTable* t = panel_table(table);
  if (!t) return;
  if (hold_delays)
    led_relight_board_hold(t, board);
  else
    led_relight_board(t, board);
}

void panel_board_warp(uint32_t table, GenHandle board, const Vec4& point, const Vec4& scale) {
  if (LedBoardTable* t = panel_table(table)) led_warp_board(t, board, point, scale);
}

// Before the boards exist this reports the full pool, so a caller that checks for room is not held
// back.
uint32_t panel_board_free_blocks() {
  return g_panel_boards.ready ? led_cell_pool_free_count(g_panel_boards.cells) : kTextPanelCellBlocks;
}

void panel_board_update_tables() {
  if (!g_panel_boards.ready) return;
  // Tables without boards belong to lines their kind does not have; the draw loop skips them in
  // the same way.
  for (LedBoardTable& t : g_panel_boards.tables)
    if (t.boards) led_update_board_table(&t);
}

void panel_board_queue_draws(const Mat34& camera) {
  if (!g_panel_boards.ready) return;
  for (const LedBoardTable& t : g_panel_boards.tables)
    if (t.boards) led_queue_board_draws(t, kLedPanelDrawLayers, camera);
}

// The entries are matched by position, so their order must follow the members of
// TextPanelBoardOps. The compiler will not catch every swap: release and hold, for example, have
// the same signature.
const TextPanelBoardOps kPanelBoardOps = {
    panel_board_alloc,       panel_board_release,       panel_board_place,   panel_board_pattern_period,
    panel_board_render,      panel_board_give_delays,   panel_board_clear_expired,
    panel_board_hold,        panel_board_sparkle,       panel_board_kick,    panel_board_close,
    panel_board_relight,     panel_board_warp,          panel_board_free_blocks,
    panel_board_update_tables, panel_board_queue_draws,
};
}  // namespace

// Sizes the boards, allocates the shared cells and then each line's boards and handle slots, and
// bakes the meter colours. When the arena is short it returns false with `ready` still 0, so the
// operations go on doing nothing.
bool text_panels_create_boards() {
  PanelBoards& pb = g_panel_boards;
  pb.ready = 0;
  // The largest board sets the size of every block, so a block can serve any kind. Starting at 1
  // keeps the block from being zero bytes.
  uint32_t largest = 1;
  for (uint32_t k = 0; k < kTextPanelKindCount; ++k) {
    const TextPanelKindRow& kind = kTextPanelKinds[k];
    // The margin counts on both sides: a margin of 2 and 60 text columns make 64 columns.
    pb.sizes[k] = LedBoardSize{static_cast<uint16_t>(2 * kind.margin_x + kind.text_columns),
                               static_cast<uint16_t>(2 * kind.margin_y + kind.text_rows)};
    const uint32_t cells = uint32_t(pb.sizes[k].columns) * pb.sizes[k].rows;
    if (cells > largest) largest = cells;
  }
  const uint32_t block_bytes = largest * static_cast<uint32_t>(sizeof(LedCell));
  void* cells = arena_alloc(led_cell_pool_bytes(block_bytes, kTextPanelCellBlocks), 16);
  if (!cells) return false;
  led_init_cell_pool(&pb.cells, cells, block_bytes, kTextPanelCellBlocks);
  // Resets all tables first, so that those of lines not created below have null boards and are
  // skipped.
  for (LedBoardTable& t : pb.tables) t = LedBoardTable{};
  for (uint32_t k = 0; k < kTextPanelKindCount; ++k) {
    const TextPanelKindRow& kind = kTextPanelKinds[k];
    for (uint32_t line = 0; line < kind.lines; ++line) {
      const uint8_t capacity = kind.boards_per_line;
      auto* boards = static_cast<LedBoard*>(arena_alloc(sizeof(LedBoard) * capacity, 16));
      auto* slots = static_cast<HandleSlot*>(arena_alloc(sizeof(HandleSlot) * capacity, 4));
      if (!boards || !slots) return false;
      led_init_board_table(&pb.tables[text_panel_board_table(k, line)], k == 0 ? &kLedBoardPanelSign : &kLedBoardPanelPlain,
                           boards, slots, capacity);
    }
  }
  // The meter's eight colours, from its keys (word bytes lowest first).
  ColourRampKey keys[3];
  for (uint32_t i = 0; i < 3; ++i) {
    keys[i].position = kTextPanelMeterRamp[i].position;
    // The lowest byte comes first: 0x11223344 yields 0x44, 0x33, 0x22, 0x11.
    for (uint32_t c = 0; c < 4; ++c) keys[i].colour[c] = static_cast<uint8_t>(kTextPanelMeterRamp[i].colour >> (8 * c));
  }
  // Eight entries have seven gaps, hence the step of 1/7: the first entry lies at 0 and the last
  // at 1.
  ui_bake_colour_ramp(pb.meter_ramp, ColourRamp{keys, 3}, 0.0f, 1.0f / 7.0f, kTextPanelMeterRampSize);
  // Set only after every allocation has succeeded, and before the operations are handed out, since
  // they do nothing without it.
  pb.ready = 1;
  text_panels_set_board_ops(kPanelBoardOps);
  return true;
}

LedBoardTable* text_panels_board_table(uint32_t table) { return panel_table(table); }

// Points at static storage, so the address stays valid; the colours are all zero until
// text_panels_create_boards has baked them.
const uint32_t* text_panels_meter_ramp() { return g_panel_boards.meter_ramp; }

// Works before the boards are created too, as the icons are kept apart from them. The image record
// is copied, a null image clears the entry, and index 0 is refused because it stands for no icon.
bool text_panels_set_icon(uint32_t icon, const LedBitImage* image) {
  if (icon == 0 || icon >= kTextPanelIconCount) return false;
  g_panel_icons[icon] = image ? *image : LedBitImage{};
  return true;
}
