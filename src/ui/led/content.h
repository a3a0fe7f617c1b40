// Content written into the LEDs of a board: colour fills, the countdown
// bytes, byte layers and sparkles from profile records, 1-bit images and
// bitmap-font text, and the ten-bar meter. Every write stays inside the
// board; a stale handle writes nothing. Main thread only.
#pragma once
#include <cstdint>

#include "core/memory/handle_pool.h"
#include "core/math/vec4.h"
#include "data_tables/ui/led_tables.h"

struct LedBoardTable;
struct FontBitPage;
struct GlyphBox;

// Every LED's colour word.
void led_fill_board_colour(LedBoardTable* table, GenHandle handle, uint32_t colour);
// LEDs whose delay ran out go dark; returns how many.
uint32_t led_clear_expired(LedBoardTable* table, GenHandle handle);
// Every delay held (255).
void led_hold_board_delays(LedBoardTable* table, GenHandle handle);
// Every LED held and shown: life and level 255, lit count all LEDs.
void led_relight_board(LedBoardTable* table, GenHandle handle);
// As led_relight_board, the delays held too.
void led_relight_board_hold(LedBoardTable* table, GenHandle handle);

// Writes one or two countdown bytes (kLedByteLife ..., -1 for the other) of
// every LED from the layer profile.
void led_fill_board_layer(uint32_t seed, GenHandle handle, LedBoardTable* table, int32_t first, int32_t second,
                          const LedLayerRecord& record);

struct LedRect {
  int16_t x, y;
  uint16_t width, height;
};
// Gives count random LEDs of the rect (clipped to the board; null: the whole
// board; picks may repeat, at most the rect's area) a glow from the sparkle
// profile.
void led_fill_board_rect(uint32_t seed, GenHandle handle, LedBoardTable* table, const LedSparkleRecord& record,
                         uint32_t count, const LedRect* rect);

// A checked 1-bit image: height rows of pitch bytes, bits least significant
// first.
struct LedBitImage {
  uint16_t width, height;
  uint8_t flags;  // kBitImageTinted: colours from the caller's factors
  uint8_t palette_count;
  uint32_t palette[2];
  uint32_t pitch;
  const uint8_t* bitmap;
};
// From an image descriptor and its bitmap as stored (type-20 layout). False
// for a format that is not 1 bit per pixel, a pitch other than the stored
// form's or a bitmap shorter than its rows.
bool led_read_bit_image(const uint8_t* descriptor, uint32_t descriptor_bytes, const uint8_t* bitmap,
                        uint32_t bitmap_bytes, LedBitImage* out);
// LED icon n (1 to kLedIconCount: 3 is the back arrow) from the global
// database; false when its row is missing or does not check.
bool led_find_icon(uint32_t count, LedBitImage* out);
// A font slot's checked 1-bit page as an image.
bool led_bit_image_from_page(const FontBitPage& page, LedBitImage* out);

// Copies the boxes' pixels (source boxes clipped to the image, destinations
// to the board): set bits take the on colour, clear bits the off colour.
// alpha >= 0 replaces both colours' top byte.
void led_blit_boxes(LedBoardTable* table, GenHandle handle, const LedBitImage& image, const GlyphBox* boxes,
                    uint32_t count, const Vec4& factors, int32_t alpha);
// The image centred on the board, shifted by (x, y).
void led_draw_board_image(LedBoardTable* table, GenHandle handle, const LedBitImage& image, int32_t x_value, int32_t y_value,
                          const Vec4& factors);
// Text in a bitmap font slot's size row from its 1-bit page: centred
// vertically, aligned 0 left (margin in), 1 right (margin in) or 2 centre.
void led_draw_board_string(GenHandle handle, uint32_t font_slot, uint32_t row, LedBoardTable* table, const char* text,
                           uint32_t length, int32_t x_value, int32_t y_value, int32_t margin, uint8_t alignment,
                           const Vec4& factors, int32_t alpha);

// Ten bars of three columns (39 columns, 8 rows from (x, y), clipped on all
// sides): bar heights in rows, the ramp's eight colours bottom row first,
// value 0-10 bars lit, the rest dim grey.
void led_draw_board_meter(GenHandle handle, LedBoardTable* table, int32_t x_value, int32_t y_value, const uint8_t heights[10],
                          const uint32_t ramp[8], int32_t value);
constexpr uint32_t kLedMeterDim = 0xFF323232u;
