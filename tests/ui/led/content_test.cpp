// Content written into LED boards: fills, byte layers, sparkles, 1-bit
// blits and the meter, each kept inside the board.
#include "ui/led/content.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../led_fixture.h"
#include "ui/text/font_record.h"
#include "ui/text/measure.h"

namespace {

using ledtest::BoardTable;

// A delay of 0 marks an LED as expired. led_clear_expired darkens those LEDs and returns how many
// it found; their delays are put back by the separate led_hold_board_delays call.
TEST(LedContent, FillsAndCountdownResets) {
  BoardTable t(1, 1, {4, 3});
  const GenHandle h = t.placed();
  led_fill_board_colour(&t.table, h, 0xFF112233u);
  t.cell(h, 1, 1).delay = 0;
  t.cell(h, 2, 2).delay = 0;
  EXPECT_EQ(led_clear_expired(&t.table, h), 2u);
  EXPECT_EQ(t.cell(h, 1, 1).colour, kLedUnlit);
  EXPECT_EQ(t.cell(h, 0, 0).colour, 0xFF112233u);
  led_hold_board_delays(&t.table, h);
  EXPECT_EQ(t.cell(h, 1, 1).delay, kLedForever);
  // Imitates a board that has partly gone dark. Relighting must restore the bytes and also the
  // count, to 4 * 3 = 12.
  t.cell(h, 0, 0).life = 0;
  t.cell(h, 0, 0).level = 3;
  t.board(h)->lit_count = 1;
  led_relight_board(&t.table, h);
  EXPECT_EQ(t.cell(h, 0, 0).life, kLedHeld);
  EXPECT_EQ(t.cell(h, 0, 0).level, kLedForever);
  EXPECT_EQ(t.board(h)->lit_count, 12u);
  // The hold variant resets the delays too, so a countdown already running is dropped.
  t.cell(h, 3, 0).delay = 4;
  led_relight_board_hold(&t.table, h);
  EXPECT_EQ(t.cell(h, 3, 0).delay, kLedForever);
}

// The delay limit grows from 8 in the top row to 17 in the bottom row, which is what makes the
// upper LEDs go out first.
TEST(LedContent, ChangeDelayLayerGoesDarkFromTheTop) {
  BoardTable t(1, 1, {20, 5});
  const GenHandle h = t.placed();
  // Delays are random within their row's range, so 20 seeds over 20 columns are tried against the
  // limits.
  for (uint32_t seed = 0; seed < 20; ++seed) {
    led_fill_board_layer(seed, h, &t.table, kLedByteDelay, kLedByteNone, kLedChangeDelayLayer);
    for (uint32_t c = 0; c < 20; ++c) {
      EXPECT_LE(t.cell(h, c, 0).delay, 8) << "top row";
      EXPECT_LE(t.cell(h, c, 4).delay, 17) << "bottom row";
      EXPECT_EQ(t.cell(h, c, 0).life, kLedHeld) << "one byte only";
    }
  }
}

// A layer gives lit and dark LEDs different ranges. The threshold lies between low bytes 10 and
// 11: 10 still counts as dark, although the colour is not kLedUnlit.
TEST(LedContent, LayerWritesBothBytesAndSeparatesLitLeds) {
  BoardTable t(1, 1, {9, 3});
  const GenHandle h = t.placed();
  for (uint32_t c = 0; c < 9; ++c) t.cell(h, c, 1).colour = 0xFF00000Bu;  // just above the threshold
  t.cell(h, 0, 2).colour = 0xFF00000Au;                                   // at it: dark
  led_fill_board_layer(7, h, &t.table, kLedByteNone, kLedByteLevel, kLedCloseEffectDescs[0].layers[0].record[0]);
  for (uint32_t c = 0; c < 9; ++c) {
    EXPECT_GE(t.cell(h, c, 1).level, 30);
    EXPECT_LE(t.cell(h, c, 0).level, 60);
  }
  EXPECT_LE(t.cell(h, 0, 2).level, 60);
  led_fill_board_layer(7, h, &t.table, kLedByteLife, kLedByteDelay, kLedCloseEffectDescs[0].layers[1].record[0]);
  // One value is drawn per LED and written to both bytes; two separate draws would let life and
  // delay drift apart.
  for (uint32_t i = 0; i < t.cell_count(); ++i) EXPECT_EQ(t.board(h)->cells[i].life, t.board(h)->cells[i].delay);
  EXPECT_LE(t.cell(h, 4, 1).life, 13) << "centre columns held shortest";
  EXPECT_GE(t.cell(h, 0, 1).life, 18) << "edge columns longest";
  // A value of 1000 doesn't fit in a byte. It has to stop at 254 and not wrap round to 1000 - 3 *
  // 256 = 232.
  LedLayerRecord big{};
  big.f[0] = big.f[1] = 1;
  big.f[22] = big.f[23] = 1000;
  led_fill_board_layer(1, h, &t.table, kLedByteGlow, kLedByteNone, big);
  EXPECT_EQ(t.cell(h, 2, 2).glow, 254) << "clamped";
}

// Counts the LEDs with a non-zero glow. The handle must belong to a live, placed board, as the
// result of board() is used unchecked. The const_cast only gives access to board(); nothing is
// written.
uint32_t glowing(const BoardTable& time, GenHandle handle) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < time.cell_count(); ++i) n += const_cast<BoardTable&>(time).board(handle)->cells[i].glow != 0;
  return n;
}

TEST(LedContent, SparklesStayInTheirClippedRect) {
  const struct {
    const char* name;
    bool whole;
    LedRect rect;
    uint32_t count;
    // This is the size of the rectangle's overlap with the 10 x 4 board. For {-2, -3, 4, 5}
    // columns 0 to 1 and rows 0 to 1 remain, so 4; for {8, 3, 9, 9} columns 8 to 9 of row 3, so 2.
    // It is an upper limit, since several sparkles can hit the same LED.
    uint32_t most;  // LEDs that may glow
  } cases[] = {
      {"whole board", true, {}, 500, 40},
      {"inside", false, {2, 1, 3, 2}, 100, 6},
      {"overhanging the top-left", false, {-2, -3, 4, 5}, 100, 4},
      {"overhanging the bottom-right", false, {8, 3, 9, 9}, 100, 2},
      {"fully outside", false, {20, 0, 3, 3}, 100, 0},
      {"empty", false, {1, 1, 0, 3}, 100, 0},
  };
  for (const auto& c : cases) {
    BoardTable t(1, 1, {10, 4});
    const GenHandle h = t.placed();
    // Dark LEDs would get a glow of 0, and the limits below would then hold without testing the
    // clipping.
    led_fill_board_colour(&t.table, h, 0xFFFFFFFFu);
    // A null rectangle means the whole board.
    led_fill_board_rect(3, h, &t.table, kLedPanelSparkle, c.count, c.whole ? nullptr : &c.rect);
    EXPECT_LE(glowing(t, h), c.most) << c.name;
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t col = 0; col < 10; ++col) {
        const uint8_t g = t.cell(h, col, r).glow;
        if (g == 0) continue;
        EXPECT_GE(g, 15) << c.name;
        EXPECT_LT(g, 30) << c.name;
        if (!c.whole) {
          EXPECT_GE(int(col), int(c.rect.x)) << c.name;
          EXPECT_LT(int(col), c.rect.x + c.rect.width) << c.name;
          EXPECT_GE(int(r), int(c.rect.y)) << c.name;
        }
      }
  }
  BoardTable dark(1, 1, {4, 4});
  const GenHandle h = dark.placed();
  led_fill_board_rect(3, h, &dark.table, kLedPanelSparkle, 50, nullptr);
  EXPECT_EQ(glowing(dark, h), 0u) << "a dark LED's sparkle glow is 0";
}

// A 1-bit image descriptor and bitmap in the stored form.
struct BitImageBytes {
  uint8_t descriptor[kBitImageBytes] = {};
  std::vector<uint8_t> bitmap;
  // Fields are copied in with memcpy because the descriptor is a plain byte array with no
  // alignment promised for wider types. The bitmap starts with every pixel off.
  BitImageBytes(uint16_t width, uint16_t height, uint8_t flags, uint8_t palettes, uint32_t pal0, uint32_t pal1) {
    std::memcpy(descriptor + kBitImageWidth, &width, 2);
    std::memcpy(descriptor + kBitImageHeight, &height, 2);
    descriptor[kBitImageFormat] = kBitImageFormat1;
    descriptor[kBitImageBits] = 1;
    descriptor[kBitImageFlags] = flags;
    descriptor[kBitImagePalCount] = palettes;
    std::memcpy(descriptor + kBitImagePalette, &pal0, 4);
    std::memcpy(descriptor + kBitImagePalette + 4, &pal1, 4);
    // Rows are padded: 12 pixels need 2 bytes but take a pitch of 4, so a 12 x 3 image has 12
    // bytes.
    bitmap.assign(size_t(bit_image_pitch(1, width)) * height, 0);
  }
  // The leftmost pixel is the lowest bit of its byte: x = 10 sets bit 2 of byte 1. Both
  // coordinates must be inside the image, as the vector index is not checked.
  void set(uint32_t x_value, uint32_t y_value) { bitmap[y_value * bit_image_pitch(1, 0xFFFF & width()) + x_value / 8] |= uint8_t(1u << (x_value % 8)); }
  uint16_t width() const {
    uint16_t w;
    std::memcpy(&w, descriptor, 2);
    return w;
  }
  // A failed read is recorded but doesn't stop the test; the caller still gets the image struct,
  // which started zeroed.
  LedBitImage read() const {
    LedBitImage img{};
    EXPECT_TRUE(led_read_bit_image(descriptor, kBitImageBytes, bitmap.data(), uint32_t(bitmap.size()), &img));
    return img;
  }
};

TEST(LedContent, BitImagesAreCheckedAgainstTheirRows) {
  BitImageBytes ok(12, 3, 0, 1, 0xFFFFFFFFu, 0);
  LedBitImage img;
  EXPECT_TRUE(led_read_bit_image(ok.descriptor, kBitImageBytes, ok.bitmap.data(), uint32_t(ok.bitmap.size()), &img));
  EXPECT_EQ(img.pitch, 4u);
  EXPECT_FALSE(led_read_bit_image(ok.descriptor, kBitImageBytes, ok.bitmap.data(), uint32_t(ok.bitmap.size()) - 1, &img))
      << "a bitmap shorter than its rows";
  // The bitmap size passed here is more than enough, so only the descriptor's length can cause the
  // refusal.
  EXPECT_FALSE(led_read_bit_image(ok.descriptor, kBitImageBytes - 1, ok.bitmap.data(), 64, &img)) << "short descriptor";
  BitImageBytes eight = ok;
  eight.descriptor[kBitImageBits] = 8;
  EXPECT_FALSE(led_read_bit_image(eight.descriptor, kBitImageBytes, eight.bitmap.data(), 4096, &img)) << "8 bits";
}

// A box gives its place on the board, its start in the image and its size, and all of these can
// reach past an edge. With x = -3, board column 0 shows image column 3; with an image start of 5,
// only columns 5 to 7 are left to draw.
TEST(LedContent, BlitsClipOnEverySide) {
  BitImageBytes src(8, 8, 0, 2, 0xFF0000FFu, 0xFF00FF00u);
  for (uint32_t i = 0; i < 8; ++i) src.set(i, i);  // a diagonal
  const LedBitImage img = src.read();
  const struct {
    const char* name;
    GlyphBox box;
  } cases[] = {
      {"left and top", {-3, -2, 0, 0, 8, 8}},
      {"right and bottom", {3, 2, 0, 0, 8, 8}},
      {"source past the image", {0, 0, 5, 5, 8, 8}},
      {"far outside", {300, -300, 0, 0, 8, 8}},
  };
  for (const auto& c : cases) {
    BoardTable t(1, 1, {6, 4});
    const GenHandle h = t.placed();
    led_blit_boxes(&t.table, h, img, &c.box, 1, Vec4{1, 1, 1, 1}, -1);
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 6; ++col) {
        // Maps each board cell back to its image pixel, so the expected result is found
        // independently of how the blit walks the box.
        const int sx = col - c.box.x + c.box.atlas_x, sy = r - c.box.y + c.box.atlas_y;
        const bool inside = col >= c.box.x && r >= c.box.y && sx < 8 && sy < 8 && sx >= c.box.atlas_x &&
                            sy >= c.box.atlas_y && col - c.box.x < c.box.width && r - c.box.y < c.box.height;
        // Set pixels take palette entry 0 and clear ones entry 1, so the diagonal and its
        // surroundings both show up as drawn.
        const uint32_t want = !inside ? kLedUnlit : (sx == sy ? 0xFF0000FFu : 0xFF00FF00u);
        EXPECT_EQ(t.cell(h, uint32_t(col), uint32_t(r)).colour, want) << c.name << " " << col << "," << r;
      }
  }
}

TEST(LedContent, ImageColoursFollowTheFlagsAndAlpha) {
  BitImageBytes tinted(2, 2, kBitImageTinted, 0, 0, 0);
  tinted.set(0, 0);
  BoardTable t(1, 1, {2, 2});
  const GenHandle h = t.placed();
  // Red is the lowest byte of a packed colour, so factors of (1, 0, 0, 1) give 0xFF0000FF.
  led_draw_board_image(&t.table, h, tinted.read(), 0, 0, Vec4{1, 0, 0, 1});
  EXPECT_EQ(t.cell(h, 0, 0).colour, 0xFF0000FFu) << "the factors as a colour";
  EXPECT_EQ(t.cell(h, 1, 0).colour, 0xFF000000u) << "off is 0, alpha 255";
  BitImageBytes one_pal(2, 2, 0, 1, 0x80FF8040u, 0x12345678u);
  one_pal.set(1, 1);
  const GlyphBox box{0, 0, 0, 0, 2, 2};
  // The red factor halves 0x40 to 0x20, and the last argument, 40 or 0x28, replaces the alpha. The
  // blits above pass -1, which keeps it.
  led_blit_boxes(&t.table, h, one_pal.read(), &box, 1, Vec4{0.5f, 1, 1, 1}, 40);
  EXPECT_EQ(t.cell(h, 1, 1).colour, 0x28FF8020u) << "palette 0 scaled, alpha replaced";
  EXPECT_EQ(t.cell(h, 0, 0).colour, 0x28000000u) << "one palette entry: off is 0";
}

// Centring also works when the image is wider than the board: (5 - 9) / 2 = -2 cuts two columns
// off each side, and (3 - 1) / 2 = 1 selects the middle row.
TEST(LedContent, ImagesAreCentred) {
  BitImageBytes wide(9, 1, 0, 1, 0xFFFFFFFFu, 0);
  for (uint32_t x = 0; x < 9; ++x)
    if (x % 2 == 0) wide.set(x, 0);
  BoardTable t(1, 1, {5, 3});
  const GenHandle h = t.placed();
  led_draw_board_image(&t.table, h, wide.read(), 0, 0, Vec4{1, 1, 1, 1});
  // Columns 2..6 of the image fill the board's middle row.
  const uint32_t want[5] = {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
  for (uint32_t c = 0; c < 5; ++c) {
    // A 0 in the list stands for a clear pixel, which is still drawn, with colour 0 and alpha 255.
    EXPECT_EQ(t.cell(h, c, 1).colour, want[c] ? want[c] : 0xFF000000u) << c;
    EXPECT_EQ(t.cell(h, c, 0).colour, kLedUnlit) << c;
  }
}

// The meter has ten bars of three columns with a dark column between them, 10 * 4 - 1 = 39 in all.
// Bars grow from the bottom row up to their height; the first bars, as many as the value, take the
// ramp's colours and the others are dim.
TEST(LedContent, MeterLightsItsBarsAndClips) {
  const uint8_t heights[10] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 8};
  uint32_t ramp[8];
  // Each entry differs, so a bar drawn with the ramp shifted or upside down would fail.
  for (uint32_t i = 0; i < 8; ++i) ramp[i] = 0xFF000000u | (i + 1);
  const struct {
    const char* name;
    int32_t value, x;
    uint16_t columns;
  } cases[] = {
      {"value 0: every bar dim", 0, 0, 40},
      {"value 5", 5, 0, 40},
      {"value 10", 10, 0, 40},
      {"negative x on a narrow board", 5, -13, 13},
  };
  for (const auto& c : cases) {
    BoardTable t(1, 1, {c.columns, 8});
    const GenHandle h = t.placed();
    // A colour the meter never draws shows which cells it left alone, such as column 39 of the
    // wide board.
    led_fill_board_colour(&t.table, h, 0xFFABCDEFu);
    led_draw_board_meter(h, &t.table, c.x, 0, heights, ramp, c.value);
    for (uint32_t col = 0; col < c.columns; ++col)
      for (uint32_t j = 0; j < 8; ++j) {
        // Column within the meter. With x = -13, board column 0 is meter column 13, the middle of
        // bar 3.
        const int32_t m = int32_t(col) - c.x;
        uint32_t want = 0xFFABCDEFu;
        if (m >= 0 && m < 39) {
          want = kLedUnlit;
          // A height of 1 lights only row 7, which takes ramp[0]. With a value of 5, meter columns
          // up to 19 are bright, so bars 0 to 4; with 0 the limit is -1 and every bar is dim.
          if (m % 4 != 3 && int32_t(j) >= 8 - heights[m / 4]) want = m > 4 * c.value - 1 ? kLedMeterDim : ramp[7 - j];
        }
        EXPECT_EQ(t.cell(h, col, j).colour, want) << c.name << " " << col << "," << j;
      }
  }
}

}  // namespace
