// The five fonts the build bakes from DejaVu: each passes the text engine's
// check, binds to its slot, maps the printable characters, and has one page
// per row: a crunched one-channel block texture for a distance-field row, a
// 1-bit image for a bitmap row. The font list's mistakes stop the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "crn_encoder/crn_writer.h"
#include "font_baker/font_tables.h"
#include "support/temp_folder.h"
#include "support/tool_paths.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/led/content.h"

namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers check
// for emptiness or for an exact size.
std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

TEST(FontBaker, TheFiveFontsBindAndTheirPagesCrunch) {
  const struct {
    const char* name;
    uint32_t rows;
    uint8_t kind;
  } fonts[] = {{"text", 2, kRowDistanceField}, {"title", 2, kRowDistanceField}, {"serif", 1, kRowDistanceField},
               {"led", 1, 0}, {"led_bold", 1, 0}};
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  // The slots are global state shared with whatever else runs in this program, so they are cleared
  // here before the binds and again at the end.
  text_clear_font_slots();
  // Keeps the bytes of all five fonts until the slots have been cleared. When this vector grows it
  // moves the inner ones, whose buffers stay at their addresses, so pointers into a font's bytes
  // remain good.
  std::vector<std::vector<uint8_t>> kept;
  for (uint32_t i = 0; i < 5; ++i) {
    const std::string base = std::string(KELVO_BAKED_FONTS_DIR) + "/" + fonts[i].name;
    kept.push_back(read_all(base + ".font"));
    const std::vector<uint8_t>& data = kept.back();
    ASSERT_FALSE(data.empty()) << base;
    EXPECT_TRUE(text_check_font(data.data(), data.size())) << fonts[i].name;
    // The list above must keep the order of kFontKeys: font i goes with key i, and its slot number
    // is one higher.
    EXPECT_EQ(text_bind_font(kFontKeys[i].key, data.data(), data.size(), 0, nullptr), i + 1) << fonts[i].name;
    ASSERT_EQ(data[kFontRowCount], fonts[i].rows) << fonts[i].name;
    uint16_t glyphs[95];
    char printable[95];
    // Codes 32 to 126, space to tilde. The array has no terminator, so its length is passed along,
    // and a full count of 95 must come back.
    for (int c = 0; c < 95; ++c) printable[c] = char(32 + c);
    EXPECT_EQ(text_string_to_glyphs(data.data(), printable, glyphs, 95), 95u) << fonts[i].name;
    // The multiplication sign of the pop-ups' multipliers has its glyph.
    uint16_t times = 0;
    EXPECT_EQ(text_string_to_glyphs(data.data(), "\xD7", &times, 1), 1u) << fonts[i].name;
    // Starts above any real ascent so that the first row passes. The comparison is strict: two
    // rows of equal ascent fail too.
    float previous = 1e9f;
    for (uint32_t r = 0; r < fonts[i].rows; ++r) {
      // The header's row references are 32-bit offsets from the start of the font, 4 bytes apart.
      const uint8_t* row = data.data() + font_u32(data.data() + kFontRowRefs + 4 * r);
      EXPECT_EQ(row[kRowKind], fonts[i].kind);
      EXPECT_LT(font_f32(row + kRowAscent), previous) << "largest row first";
      previous = font_f32(row + kRowAscent);
      const std::string page_name = base + "_" + std::to_string(r);
      const uint32_t aw = font_u16(row + kRowAtlasWidth), ah = font_u16(row + kRowAtlasHeight);
      if (fonts[i].kind != kRowDistanceField) {
        // A 1-bit image that covers the atlas, for the LED boards.
        const std::vector<uint8_t> image = read_all(page_name + ".image"), bits = read_all(page_name + ".bits");
        ASSERT_EQ(image.size(), kBitImageBytes) << page_name;
        EXPECT_EQ(font_u16(&image[kBitImageWidth]), aw);
        EXPECT_EQ(font_u16(&image[kBitImageHeight]), ah);
        EXPECT_EQ(image[kBitImageFormat], kBitImageFormat1);
        EXPECT_EQ(image[kBitImageBits], 1);
        // Each bitmap row is padded to the pitch, so the file's size is pitch times height, not
        // width times height divided by 8.
        EXPECT_EQ(bits.size(), size_t(bit_image_pitch(1, aw)) * ah) << page_name;
        // A blank page would have the right size and header, so at least one set bit is asked for.
        EXPECT_TRUE(std::any_of(bits.begin(), bits.end(), [](uint8_t byte) { return byte != 0; })) << page_name;
        continue;
      }
      const std::vector<uint8_t> page = read_all(page_name + ".dds");
      CrnWriterInput input;
      std::string error;
      ASSERT_TRUE(crn_input_from_dds(page.data(), page.size(), &input, &error)) << page_name << ": " << error;
      // The row record and its page are separate files; if their sizes disagreed, glyph positions
      // in the atlas would point at the wrong texels.
      EXPECT_EQ(input.width, aw);
      EXPECT_EQ(input.height, ah);
      EXPECT_FALSE(read_all(page_name + ".crn").empty()) << "the build crunches " << page_name;
    }
  }
  // The 'A' of the text font has ink and advances.
  const FontSlot& text = g_font_slots[1];
  uint16_t a = 0;
  ASSERT_EQ(text_string_to_glyphs(text.glyph_data, "A", &a, 1), 1u);
  const uint8_t* g = text_glyph_record(text, 0, a);
  ASSERT_NE(g, nullptr);
  EXPECT_GT(font_u16(g + kGlyphWidth), 30);
  // The advance's bound carries a factor of 16 that the width's does not: 480 against 30.
  EXPECT_GT(font_u16(g + kGlyphAdvance), 16 * 30);
  // Has to run before `kept` goes out of scope, so that no slot outlives the font bytes it was
  // bound to.
  text_clear_font_slots();
}

TEST(FontBaker, TheFontListRefusesWhatCannotBeBaked) {
  // Several cases sit right at a limit: sizes 4 to 19 make sixteen and pass, one more is refused,
  // and 0x1FFFFFFFF needs 33 bits. A name with slashes is refused because the name becomes part of
  // the baked files' paths.
  const struct {
    const char* what;
    const char* text;
    bool ok;
    // Refused lists leave this at 0, and it is not compared for them.
    size_t sizes = 0;  // of the first font, when accepted
  } cases[] = {
      {"two fonts, a colour", "# comment\na A.ttf sdf 64 32\nb B.ttf bitmap 16 colour=0xFF00FF00\n", true, 2},
      {"sixteen sizes, the most", "a A.ttf sdf 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n", true, 16},
      {"seventeen sizes", "a A.ttf sdf 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n", false},
      {"unknown kind", "a A.ttf vector 64\n", false},
      {"no sizes", "a A.ttf sdf\n", false},
      {"size too small", "a A.ttf sdf 2\n", false},
      {"size with letters", "a A.ttf sdf 32px\n", false},
      {"negative size", "a A.ttf sdf -32\n", false},
      {"colour past 32 bits", "a A.ttf sdf 32 colour=0x1FFFFFFFF\n", false},
      {"a name that is a path", "a/../../b A.ttf sdf 32\n", false},
      {"six fonts for five keys", "a A sdf 8\nb B sdf 8\nc C sdf 8\nd D sdf 8\ne E sdf 8\nf F sdf 8\n", false},
  };
  for (const auto& c : cases) {
    std::vector<FontListEntry> fonts;
    std::string error;
    EXPECT_EQ(font_parse_list(c.text, &fonts, &error), c.ok) << c.what;
    if (c.ok) {
      ASSERT_FALSE(fonts.empty()) << c.what;
      EXPECT_EQ(fonts[0].sizes.size(), c.sizes) << c.what;
    }
    // Only the first case has two sizes, so this block checks that case alone: the sizes keep the
    // order they were written in, and the second font has its colour and is not a distance field.
    if (c.ok && c.sizes == 2) {
      ASSERT_EQ(fonts.size(), 2u);
      EXPECT_EQ(fonts[1].colour, 0xFF00FF00u);
      EXPECT_FALSE(fonts[1].sdf);
      EXPECT_EQ(fonts[0].sizes, (std::vector<uint32_t>{64, 32}));
    }
  }
}

TEST(FontBaker, TheTablesRefuseABakedFontWhoseHeaderOrRowsLie) {
  const std::vector<uint8_t> good = read_all(std::string(KELVO_BAKED_FONTS_DIR) + "/serif.font");
  // The cases below cut the font inside its first row reference and overwrite that reference, so
  // these bytes have to exist.
  ASSERT_GT(good.size(), size_t(kFontRowRefs + 4));
  // Returns a changed copy with the value stored lowest byte first, as the font holds it; the good
  // font stays intact for the other cases.
  const auto with_u32 = [&](uint32_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
    return b;
  };
  const auto with_byte = [&](uint32_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    // A piece of text the error must contain, or null where the font is to be accepted. The offset
    // 0xFFFFFFE0 lies 32 below 2^32: adding 32 or more in 32-bit arithmetic wraps round to a small
    // number, which a careless bounds check would let through.
    const char* why;
  } cases[] = {
      {"the build's own", good, nullptr},
      {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + kFontRowRefs - 1), "header"},
      {"no rows", with_byte(kFontRowCount, 0), "header"},
      {"more rows than a font has", with_byte(kFontRowCount, kFontMaxRows + 1), "header"},
      {"row references past the end",
       std::vector<uint8_t>(good.begin(), good.begin() + kFontRowRefs + 2), "header"},
      {"a row offset that wraps 32 bits", with_u32(kFontRowRefs, 0xFFFFFFE0u), "cut short"},
      {"the largest row offset", with_u32(kFontRowRefs, 0xFFFFFFFFu), "cut short"},
      {"a row offset past the end", with_u32(kFontRowRefs, uint32_t(good.size())), "cut short"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    // The table writer gets the parent folder and looks for the font under fonts/ by its list
    // name, so the entry's name and the file's name must agree.
    std::filesystem::create_directory(dir.file("fonts"));
    dir.write("fonts/serif.font", c.bytes);
    std::vector<FontListEntry> fonts(1);
    fonts[0].name = "serif";
    fonts[0].sizes = {48};
    std::string tables, pages, error;
    EXPECT_EQ(font_write_tables(fonts, dir.path, 1, 2, &tables, &pages, &error), c.why == nullptr) << c.what;
    if (c.why) {
      EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST(FontBaker, TheLedIconsJoinTheBitPages) {
  TempFolder dir;
  std::filesystem::create_directory(dir.file("fonts"));
  dir.write("fonts/serif.font", read_all(std::string(KELVO_BAKED_FONTS_DIR) + "/serif.font"));
  std::vector<FontListEntry> fonts(1);
  fonts[0].name = "serif";
  fonts[0].sizes = {48};
  std::string tables, pages, error;
  ASSERT_TRUE(font_write_tables(fonts, dir.path, 1, 2, &tables, &pages, &error)) << error;
  // A distance-field font has no 1-bit pages: the table holds the icons alone,
  // their descriptors, then their bitmaps.
  EXPECT_NE(tables.find("  table " + std::to_string(kFontBitPageType) + "\n"), std::string::npos);
  // Values are gathered in the order the tables print them, and the lookups below rely on that
  // order.
  std::vector<std::vector<uint8_t>> values;
  std::istringstream lines(tables);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("value hex:");
    if (at == std::string::npos) continue;
    std::vector<uint8_t> bytes;
    // "value hex:" is 10 characters long; after it, two hex digits make one byte.
    for (size_t i = at + 10; i + 1 < line.size(); i += 2) bytes.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
    values.push_back(bytes);
  }
  ASSERT_EQ(values.size(), 2 * kLedIconCount);
  for (uint32_t n = 1; n <= kLedIconCount; ++n) {
    EXPECT_NE(tables.find("row " + std::to_string(kLedIconNamespace) + " " + std::to_string(n)), std::string::npos);
    // Icon n's descriptor is value n - 1 and its bitmap lies kLedIconCount places later.
    LedBitImage icon;
    ASSERT_TRUE(led_read_bit_image(values[n - 1].data(), uint32_t(values[n - 1].size()), values[kLedIconCount + n - 1].data(),
                                   uint32_t(values[kLedIconCount + n - 1].size()), &icon))
        << n;
    EXPECT_EQ(icon.width, 9);
    EXPECT_EQ(icon.height, 9);
  }
  // Icon 3, the back arrow: its tip on the left of the middle row, its shaft
  // across.
  LedBitImage back;
  // The fixed indices hold for three icons: the third descriptor is value 2 and the third bitmap 3
  // + 2 = 5. Another icon would shift the bitmaps and these numbers with them.
  ASSERT_TRUE(led_read_bit_image(values[2].data(), uint32_t(values[2].size()), values[5].data(),
                                 uint32_t(values[5].size()), &back));
  // The lowest bit of a byte is its leftmost pixel, so x = 8, the last column of a 9-wide icon, is
  // bit 0 of the row's second byte.
  const auto bit = [&](uint32_t x_value, uint32_t y_value) { return (back.bitmap[y_value * back.pitch + x_value / 8] >> (x_value % 8)) & 1; };
  for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(bit(x, 3), 1u) << x;
  // Off the shaft's row the ink starts further right: at column 1 one row up, and at column 3,
  // with column 4 already clear, in the top row. A mirrored or bit-reversed icon would fail here,
  // though it could pass the full row above.
  EXPECT_EQ(bit(0, 2), 0u);
  EXPECT_EQ(bit(1, 2), 1u);
  EXPECT_EQ(bit(3, 0), 1u);
  EXPECT_EQ(bit(4, 0), 0u);
}

}  // namespace
