/*
 * Keeps two LED board tables in static storage, indexed by config 0 or 1, and turns a config plus
 * a raw handle value into calls on the LED library. hud_compute_led_sizes has to run before
 * hud_create_led_tables, because creation multiplies columns by rows to size the cell memory. Most
 * operations then look the handle up through hud_find_board_in, so an unknown config, an unbuilt
 * table or a stale handle ends in a no-op, zero or null. Each table also remembers the handles it
 * gave out, for emptying, and the last string written to one of its boards.
 */
#include "frontend/hud/boards.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data_tables/ui/hud_tables.h"
#include "data_tables/ui/led_tables.h"
#include "frontend/hud/state.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/led/board.h"
#include "ui/led/content.h"
#include "ui/led/draw.h"
#include "ui/led/update.h"

namespace {

// The capacity of the arrays below: a config asking for more boards is cut to this number when the
// tables are created.
constexpr uint32_t kHudBoardsPerTable = 2;
// The largest board of the two configs (the score bar's 88 x 10).
constexpr uint32_t kHudMaxBoardLeds = 88 * 10;
// The LED font slot the score is written with.
constexpr uint32_t kHudLedFontSlot = 4;
constexpr uint8_t kHudTextCentred = 2;

// One config's complete storage. Creation passes the addresses of desc, boards, slots and
// cell_memory to the LED library, so they sit together in static memory and nothing is allocated
// at run time.
struct HudBoardTable {
  LedBoardDesc desc;
  LedBoardSize size;
  LedBoard boards[kHudBoardsPerTable];
  HandleSlot slots[kHudBoardsPerTable];
  // Room for two boards of 880 cells whatever the config; a smaller board, such as 10 x 35 with
  // its 350 cells, uses only part of it.
  alignas(16) uint8_t cell_memory[led_cell_pool_bytes(kHudMaxBoardLeds * sizeof(LedCell), kHudBoardsPerTable)];
  LedCellPool pool;
  LedBoardTable table;
  // 0 marks an unused entry. An entry may outlive its board, so look it up before using it.
  uint32_t handed_out[kHudBoardsPerTable];  // handles given to the parts, for emptying
  // Kept once per table, not per board: writing to the second board replaces the first one's
  // string, and text_board tells whose it is.
  char text[kHudTickerCapacity];  // the last string written, and where
  int32_t text_x, text_y;
  uint32_t text_board;
  bool built;
};

HudBoardTable g_hud_tables[2];

HudBoardTable* hud_table_of(int32_t config) { return config < 0 || config > 1 ? nullptr : &g_hud_tables[config]; }

// Zero is refused before the lookup because it is what hud_alloc_board returns on failure.
LedBoard* hud_find_board_in(uint32_t handle, int32_t config) {
  HudBoardTable* t = hud_table_of(config);
  return t && t->built && handle ? led_find_board(&t->table, GenHandle{handle}) : nullptr;
}

}  // namespace

void hud_compute_led_sizes() {
  for (int32_t c = 0; c < 2; ++c) {
    const HudElementConfig& config = kHudConfigs[c];
    // The margin counts on both sides: a margin of 1 around an inner width of 8 gives 10 columns.
    g_hud_tables[c].size.columns = uint16_t(2 * config.margin_x + config.inner_width);
    g_hud_tables[c].size.rows = uint16_t(2 * config.margin_y + config.inner_height);
  }
}

void hud_create_led_tables() {
  for (int32_t c = 0; c < 2; ++c) {
    HudBoardTable& t = g_hud_tables[c];
    const HudElementConfig& config = kHudConfigs[c];
    // The panels' motion, passes and material, with the HUD's own dot size and
    // run key.
    t.desc = kLedBoardPanelSign;
    // Set after the whole description is copied, since the copy would overwrite it. The tables get
    // numbers 10 and 11.
    t.desc.number = uint16_t(10 + c);
    t.desc.dot_size = config.dot_size;
    // Reads the sizes from hud_compute_led_sizes; were they still zero, the pool would be given
    // cell blocks of zero bytes.
    const uint32_t leds = uint32_t(t.size.columns) * t.size.rows;
    const uint32_t count = config.board_count < kHudBoardsPerTable ? config.board_count : kHudBoardsPerTable;
    // A size past the room kept for it gets no boards at all.
    const uint32_t usable = leds <= kHudMaxBoardLeds ? count : 0;
    led_init_cell_pool(&t.pool, t.cell_memory, leds * uint32_t(sizeof(LedCell)), usable);
    led_init_board_table(&t.table, &t.desc, t.boards, t.slots, uint8_t(usable));
    std::memset(t.handed_out, 0, sizeof t.handed_out);
    t.text[0] = 0;
    t.text_board = 0;
    t.built = true;
  }
}

uint16_t hud_board_width(int32_t config) { return hud_table_of(config) ? hud_table_of(config)->size.columns : 0; }
uint16_t hud_board_height(int32_t config) { return hud_table_of(config) ? hud_table_of(config)->size.rows : 0; }

uint32_t hud_alloc_board(int32_t config, uint32_t seed) {
  HudBoardTable* t = hud_table_of(config);
  if (!t || !t->built) return 0;
  const GenHandle h = led_alloc_board(&t->table, &t->pool, seed, kHudConfigs[config].board_scale, &t->size);
  // An entry is reused when it is empty or its board is gone. The table holds at most two boards,
  // the new one included, so at most one entry can still be live and a place is found.
  if (h.value)
    for (uint32_t& slot : t->handed_out)
      if (!slot || !led_find_board(&t->table, GenHandle{slot})) {
        slot = h.value;
        break;
      }
  return h.value;
}

void hud_free_board(uint32_t handle, int32_t config) {
  // The lookup also proves that the config is valid, so the table pointer needs no second check.
  // The entry in handed_out stays until a later allocation replaces it or the tables are emptied.
  if (hud_find_board_in(handle, config)) led_free_board(&hud_table_of(config)->table, GenHandle{handle});
}

bool hud_board_live(uint32_t handle, int32_t config) { return hud_find_board_in(handle, config) != nullptr; }

uint32_t hud_board_lit_count(uint32_t handle, int32_t config) {
  const HudBoardTable* t = hud_table_of(config);
  return t && t->built ? led_board_cell_count(GenHandle{handle}, t->table) : 0;
}

LedCell* hud_board_cells(uint32_t handle, int32_t config) {
  LedBoard* board = hud_find_board_in(handle, config);
  // A live board can still lack cells until it is placed, hence the separate test.
  return board && board->has_cells ? board->cells : nullptr;
}

LedBoard* hud_find_board(uint32_t handle, int32_t config) { return hud_find_board_in(handle, config); }

bool hud_place_board(uint32_t handle, int32_t config, const Mat34& matrix) {
  return hud_find_board_in(handle, config) && led_place_board(&hud_table_of(config)->table, GenHandle{handle}, matrix);
}

void hud_fill_board_rect(uint32_t handle, int32_t config, uint32_t seed, uint32_t count, const int16_t rect[4]) {
  // Width and height must be positive before the casts below: -1 would become 65535 as uint16_t.
  if (!hud_find_board_in(handle, config) || rect[2] <= 0 || rect[3] <= 0 || count == 0) return;
  const LedRect r = {rect[0], rect[1], uint16_t(rect[2]), uint16_t(rect[3])};
  led_fill_board_rect(seed, GenHandle{handle}, &hud_table_of(config)->table, kLedPanelSparkle, count, &r);
}

void hud_light_board(uint32_t handle, int32_t config) {
  LedBoard* board = hud_find_board_in(handle, config);
  if (!board || !board->has_cells) return;
  const uint32_t leds = uint32_t(hud_table_of(config)->size.columns) * hud_table_of(config)->size.rows;
  // Cells are one contiguous run of columns times rows, 880 for an 88 x 10 board. The lit count is
  // set by hand afterwards, so it is right before the next table update.
  for (uint32_t i = 0; i < leds; ++i) board->cells[i].life = board->cells[i].delay = board->cells[i].level = 255;
  board->lit_count = leds;
}

void hud_kick_board(uint32_t handle, int32_t config, uint32_t seed) {
  if (!hud_find_board_in(handle, config)) return;
  const LedBoard* board = hud_find_board_in(handle, config);
  // The board's own matrix is handed back, so the effect starts from where the board now stands.
  led_kick_board_cells(board->board_matrix, GenHandle{handle}, &hud_table_of(config)->table,
                       kLedLayouts[config == 0 ? kLedLayoutRevealPlain : kLedLayoutRevealSign], seed);
}

void hud_close_board(uint32_t handle, int32_t config) {
  if (!hud_find_board_in(handle, config)) return;
  const LedBoard* board = hud_find_board_in(handle, config);
  // Starts the effect at the board's present place; the handle is not freed here.
  led_create_board(&hud_table_of(config)->table, kLedCloseEffectDescs[0], GenHandle{handle}, board->board_matrix);
}

void hud_draw_board_string(uint32_t handle, int32_t config, const char* text, uint32_t length, int32_t x_value, int32_t y_value) {
  HudBoardTable* t = hud_table_of(config);
  if (!hud_find_board_in(handle, config) || !text) return;
  // Leaves one byte for the terminator. The shortened length is also the one drawn, so the kept
  // string and the screen agree.
  if (length >= sizeof t->text) length = sizeof t->text - 1;
  // The source must not be the pointer hud_board_last_string returned for this config, as memcpy
  // needs ranges that do not overlap.
  std::memcpy(t->text, text, length);
  t->text[length] = 0;
  t->text_x = x_value;
  t->text_y = y_value;
  t->text_board = handle;
  const float* f = kHudScoreTextRecord;
  // Measured against the height inside the margins, not the board's full row count.
  const uint32_t row = hud_board_font_row(kHudConfigs[config].inner_height);
  led_draw_board_string(GenHandle{handle}, kHudLedFontSlot, row, &t->table, text, length, x_value, y_value, 1, kHudTextCentred,
                        Vec4{f[0], f[1], f[2], f[3]}, -1);
}

// Takes the first row that fits, in the font's own order. With heights 12, 9 and 7, an inner
// height of 8 gives row 2; an inner height of 5 fits none, so the smallest, again row 2, is
// returned.
uint32_t hud_board_font_row(uint32_t inner_height) {
  const FontSlot& slot = g_font_slots[kHudLedFontSlot];
  if (!slot.glyph_data) return 0;
  const uint32_t rows = std::min<uint32_t>(slot.glyph_data[kFontRowCount], 16);
  uint32_t smallest = 0;
  float smallest_height = INFINITY;
  for (uint32_t r = 0; r < rows; ++r) {
    // Rows without a descriptor have no height to read; if every row lacks one, the answer stays
    // 0.
    if (!slot.rows[r].descriptor) continue;
    const float height = font_f32(slot.rows[r].descriptor + kRowAscent);
    if (height <= float(inner_height)) return r;
    if (height < smallest_height) smallest_height = height, smallest = r;
  }
  return smallest;
}

// Answers only for the board written last in this table. The pointer is the table's own buffer, so
// the next string drawn with this config overwrites it.
const char* hud_board_last_string(uint32_t handle, int32_t config, int32_t* x_values, int32_t* y_values) {
  const HudBoardTable* t = hud_table_of(config);
  if (!t || !hud_find_board_in(handle, config) || t->text_board != handle) return nullptr;
  if (x_values) *x_values = t->text_x;
  if (y_values) *y_values = t->text_y;
  return t->text;
}

void hud_update_board_tables() {
  for (HudBoardTable& t : g_hud_tables)
    if (t.built) led_update_board_table(&t.table);
}

void hud_empty_board_tables() {
  // Freed one by one, so that every handle given out fails afterwards.
  for (int32_t c = 0; c < 2; ++c) {
    HudBoardTable& t = g_hud_tables[c];
    if (!t.built) continue;
    for (uint32_t& handle : t.handed_out) {
      if (handle && led_find_board(&t.table, GenHandle{handle})) led_free_board(&t.table, GenHandle{handle});
      handle = 0;
    }
    // Frees boards that are not in the list, rebuilding each handle from its slot and current
    // generation. The loop ends because freeing lowers the live count, and it relies on live
    // boards staying packed from index 0.
    while (t.table.live > 0) {
      const uint16_t slot = t.table.boards[0].handle_slot;
      led_free_board(&t.table, GenHandle::make(slot, t.table.slots[slot].generation));
    }
  }
}

uint32_t hud_board_count(int32_t config) {
  const HudBoardTable* t = hud_table_of(config);
  return t && t->built ? t->table.live : 0;
}

void hud_queue_board_draws(const Mat34& camera) {
  static constexpr uint8_t L = kHudBoardLayer, O = kHudBoardFirstOrder;
  // With a first order of 123 the passes draw at 123, 125, 128 and 128, and the separate last
  // entry at 127, all on layer 20.
  static constexpr LedDrawLayers kHudLedLayers = {{{L, O}, {L, O + 2}, {L, O + 5}, {L, O + 5}}, {L, O + 4}};
  for (const HudBoardTable& t : g_hud_tables)
    if (t.built) led_queue_board_draws(t.table, kHudLedLayers, camera);
}
