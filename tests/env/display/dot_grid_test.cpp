/*
 * Checks a dot-matrix display held as one bit a cell, from setting bits up to the draw command
 * that shows them. Text goes through an installed layout function that yields glyph boxes, the
 * boxes are blitted into the grid's words, and lit cells become two triangles each in a vertex
 * buffer. The bit, quad and blit tests work on local arrays alone. The text tests share the
 * installed layout and a string recording what it was asked, both reset after each test. The draw
 * tests need the layer fixture's record region and layers set up before their material can point
 * at a list.
 */
#include "env/display/dot_grid.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "env/env_layer_fixture.h"
#include "platform/gpu/gpu_recording.h"

namespace {

// With the default size and gap, cells repeat every 1.25 units; the expected positions in the quad
// and draw tests follow from that.
DotGrid grid_of(uint32_t rows, uint32_t columns, float size = 1.0f, float gap = 0.25f) {
  DotGrid g{};
  g.words = DrawStateWords{0x24114, 0x41c8000};
  g.order = 40;
  g.rows = rows, g.columns = columns;
  g.cell_size = size, g.gap = gap, g.cell_value = 0.5f;
  return g;
}

// Lit cells of the grid as a picture, one string a row.
std::vector<std::string> picture(const std::vector<uint32_t>& bits, const DotGrid& g) {
  std::vector<std::string> rows;
  for (uint32_t r = 0; r < g.rows; ++r) {
    std::string line;
    for (uint32_t c = 0; c < g.columns; ++c) line += env_dot_cell(bits.data(), g, r, c) ? '#' : '.';
    rows.push_back(line);
  }
  return rows;
}

// An 8 x 4 font bitmap: glyph A at x 0-3 (a frame), glyph B at x 4-7
// (rows 1001, 1010, 1001, 1010), rows 4 bytes apart as the stored pages are.
struct TinyFont {
  // The least significant bit is the leftmost pixel, so the low nibble is glyph A and the high one
  // glyph B: 0x59 gives A 1001 and B 1010.
  uint8_t rows[4][4] = {{0x9F}, {0x59}, {0x99}, {0x5F}};
  DotFontBitmap bitmap() const { return DotFontBitmap{&rows[0][0], 8, 4, 4}; }
};

}  // namespace

TEST(DotGridBits, CellsCountFromTheTopBitOfTheFirstWord) {
  const DotGrid g = grid_of(2, 20);
  std::vector<uint32_t> bits(env_dot_grid_words(2, 20), 0);
  env_set_dot_cell(bits.data(), g, 0, 0, true);
  // Row 1, column 13 is 1 x 20 + 13 = 33: rows follow each other without padding to a word, so
  // this is the second bit from the top of word 1.
  env_set_dot_cell(bits.data(), g, 1, 13, true);  // cell 33
  EXPECT_EQ(bits[0], 0x80000000u);
  EXPECT_EQ(bits[1], 0x40000000u);
  env_set_dot_cell(bits.data(), g, 0, 0, false);
  EXPECT_EQ(bits[0], 0u);
}

TEST(DotGridBits, StrayBitsPastTheLastCellAreNotLit) {
  const DotGrid g = grid_of(1, 33);
  std::vector<uint32_t> bits{0xFFFFFFFFu, 0xFFFFFFFFu};
  // Only the top bit of the second word belongs to the grid; its other 31 set bits must not be
  // counted.
  EXPECT_EQ(env_count_lit_dots(g, bits.data(), 2), 33u);
  EXPECT_EQ(env_count_lit_dots(g, bits.data(), 1), 0u) << "too few words for the grid";
}

TEST(DotGridQuads, FiveByFortyGridIsCentredWithTheFirstRowOnTop) {
  const DotGrid g = grid_of(5, 40);
  std::vector<uint32_t> bits(env_dot_grid_words(5, 40), 0);
  env_set_dot_cell(bits.data(), g, 0, 0, true);
  env_set_dot_cell(bits.data(), g, 4, 39, true);
  std::vector<DotGridVertex> v(12);
  ASSERT_EQ(env_write_dot_quads(v.data(), 12, g, bits.data()), 12u);
  // Width 40 x 1.25 - 0.25 = 49.75, height 6: cell (0, 0) starts at (-24.875, 3).
  const struct {
    float x, y;
    // The low 16 bits run left to right and the high 16 top to bottom, 32767 being the far edge.
    uint32_t uv;
  } first[6] = {{-24.875f, 3, 0},          {-24.875f, 2, 32767u << 16}, {-23.875f, 2, 32767u << 16 | 32767u},
                {-23.875f, 2, 32767u << 16 | 32767u}, {-23.875f, 3, 32767u}, {-24.875f, 3, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, first[i].x) << i;
    EXPECT_FLOAT_EQ(v[i].y, first[i].y) << i;
    EXPECT_EQ(v[i].uv, first[i].uv) << i;
    EXPECT_EQ(v[i].z, 0.0f);
    EXPECT_EQ(v[i].value, 0.5f);
  }
  // The last cell's bottom-right corner is the grid's.
  EXPECT_FLOAT_EQ(v[8].x, 24.875f);
  // Cell (4, 39) has its top at 3 - 4 x 1.25 = -2 and is one unit high. Its quad starts at vertex
  // 6, and the third vertex is the bottom-right corner.
  EXPECT_FLOAT_EQ(v[8].y, -3.0f);
  EXPECT_EQ(env_write_dot_quads(v.data(), 11, g, bits.data()), 6u) << "a quad that does not fit is left out";
}

TEST(DotGridBlit, GlyphBoxesOverwriteOnlyCellsInsideTheGridAndTheBitmap) {
  const TinyFont font;
  const DotGrid g = grid_of(3, 6);
  // Each glyph lists its grid x and y, its source x and y in the bitmap, then width and height. In
  // the last case the source starts at (6, 2), so only two columns and two rows of the 8 x 4
  // bitmap remain to copy.
  const struct {
    const char* name;
    std::vector<DotGlyph> glyphs;
    std::vector<std::string> expected;
  } cases[] = {
      {"glyph inside", {{1, 0, 0, 0, 4, 3}}, {".####.", ".#..#.", ".#..#."}},
      {"partly off the top left", {{-1, -1, 0, 0, 4, 4}}, {"..#...", "..#...", "###..."}},
      {"partly off the bottom right", {{4, 1, 4, 0, 4, 4}}, {"......", "....#.", "....#."}},
      {"second glyph's dark pixels win", {{0, 0, 0, 0, 4, 3}, {0, 0, 4, 0, 4, 3}},
       {"#..#..", "#.#...", "#..#.."}},
      {"source box past the bitmap", {{0, 0, 6, 2, 4, 4}}, {".#....", "#.....", "......"}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> bits(env_dot_grid_words(3, 6), 0);
    env_blit_glyph_bits(c.glyphs.data(), bits.data(), uint32_t(bits.size()), g, c.glyphs.data() + c.glyphs.size(),
                        font.bitmap());
    EXPECT_EQ(picture(bits, g), c.expected) << c.name;
  }
}

TEST(DotGridBlit, TooFewWordsForTheGridWriteNothing) {
  const TinyFont font;
  const DotGrid g = grid_of(8, 8);
  // The grid's 64 cells need both words but only one is offered below; the second holds a pattern
  // that would reveal a write past the count.
  uint32_t bits[2] = {0, 0x12345678u};
  const DotGlyph glyph{0, 0, 0, 0, 4, 4};
  env_blit_glyph_bits(&glyph, bits, 1, g, &glyph + 1, font.bitmap());
  EXPECT_EQ(bits[0], 0u);
  EXPECT_EQ(bits[1], 0x12345678u);
}

namespace {

// A layout that puts one glyph per character, four cells apart, on the
// line `offset` down; records what it was asked.
std::string g_laid_out;
uint32_t fake_layout(const char* text, uint32_t length, int32_t offset, uint32_t columns, uint32_t, DotGlyph* out,
                     uint32_t capacity, DotFontBitmap* font) {
  // Static because the returned bitmap points into the font's rows, which the caller reads after
  // this function returns.
  static const TinyFont kFont;
  g_laid_out.assign(text, length);
  uint32_t n = 0;
  for (uint32_t i = 0; i < length && n < capacity && 4 * i < columns; ++i)
    out[n++] = DotGlyph{int16_t(4 * i), int16_t(offset), uint16_t(text[i] == 'B' ? 4 : 0), 0, 4, 4};
  *font = kFont.bitmap();
  return n;
}

}  // namespace

struct DotTextTest : ::testing::Test {
  void SetUp() override { env_set_dot_text_layout(fake_layout); }
  void TearDown() override {
    env_set_dot_text_layout(nullptr);
    // A later test takes an empty string as proof that the layout was not called.
    g_laid_out.clear();
  }
};

TEST_F(DotTextTest, PrintLaysOutTheStringAndBlitsItsGlyphs) {
  const DotGrid g = grid_of(4, 8);
  // Starting with every cell lit shows that dark glyph pixels clear cells, while row 0, above the
  // offset of 1, stays untouched. The glyphs' fourth row falls below the grid and is dropped.
  std::vector<uint32_t> bits(env_dot_grid_words(4, 8), 0xFFFFFFFFu);
  env_print_dot_text("AB", g, bits.data(), uint32_t(bits.size()), 1);
  EXPECT_EQ(g_laid_out, "AB");
  EXPECT_EQ(picture(bits, g), (std::vector<std::string>{"########", "#####..#", "#..##.#.", "#..##..#"}));
}

TEST_F(DotTextTest, NothingIsPrintedWithoutALayoutOrRoomForTheGrid) {
  const DotGrid g = grid_of(4, 8);
  std::vector<uint32_t> bits(1, 0);
  // The grid needs one word and is given none, so printing stops before the layout is asked.
  env_print_dot_text("A", g, bits.data(), 0, 0);
  EXPECT_TRUE(g_laid_out.empty());
  env_set_dot_text_layout(nullptr);
  env_print_dot_text("A", g, bits.data(), 1, 0);
  EXPECT_EQ(bits[0], 0u);
}

struct DotGridDrawTest : EnvLayerFixture {
  void SetUp() override {
    EnvLayerFixture::SetUp();
    if (!g_gfx_dynamic.vertices) {
      ASSERT_TRUE(gfx_create_dynamic_buffers());
    }
    material = DotGridMaterial{&layers[3].lists[GFX_CLASS_MESH_COMMANDS], DrawCallTriples{}};
    owner = DotGridOwner{&material, 1};
  }
  DotGridMaterial material{};
  DotGridOwner owner{};
};

TEST_F(DotGridDrawTest, LitCellsGoOutAsOneCommandWithTheGridBounds) {
  const DotGrid g = grid_of(5, 40);
  std::vector<uint32_t> bits(env_dot_grid_words(5, 40), 0);
  // Columns 0, 3, up to 39 make 14 lit cells, hence 14 x 6 = 84 vertices of 20 bytes.
  for (uint32_t c = 0; c < 40; c += 3) env_set_dot_cell(bits.data(), g, 2, c, true);
  Mat34 t = kIdentityMat34;
  t.r[0].w = 10, t.r[1].w = 2, t.r[2].w = -5;
  const MeshCommandRecord* r = env_draw_dot_grid(owner, g, t, bits.data(), uint32_t(bits.size()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(material.list->first, &r->record.header);
  EXPECT_EQ(r->record.header.order, 40);
  EXPECT_EQ(r->command.element_count, 14u * 6u);
  EXPECT_EQ(r->command.vertex_bytes, 14u * 6u * 20u);
  EXPECT_EQ(r->command.words.lo, g.words.lo);
  EXPECT_EQ(r->command.words.hi, g.words.hi);
  EXPECT_FLOAT_EQ(r->record.sphere.x, 10);
  EXPECT_FLOAT_EQ(r->record.sphere.z, -5);
  // The bounds cover the whole grid, not just the lit row: half extents 24.875 and 3, centred on
  // the transform's translation.
  EXPECT_FLOAT_EQ(r->record.sphere.w, std::sqrt(24.875f * 24.875f + 9.0f));
  EXPECT_FLOAT_EQ(r->record.box.r[0].x, 24.875f);
  EXPECT_FLOAT_EQ(r->record.box.r[1].y, 3.0f);
  EXPECT_EQ(r->record.box.r[2].z, 0.0f);
  EXPECT_FLOAT_EQ(r->record.box.r[1].w, 2.0f);
  uint32_t size = 0;
  const uint8_t* bytes = gpu_rec_buffer_bytes(dev(), GPU_RTYPE_VERTEXBUFFER, g_gfx_dynamic.vertices.id, &size);
  ASSERT_LE(r->command.vertices.offset + r->command.vertex_bytes, size);
  const auto* v = reinterpret_cast<const DotGridVertex*>(bytes + r->command.vertices.offset);
  EXPECT_FLOAT_EQ(v[0].x, -24.875f);
  // The first lit cell is in row 2, so its top is at 0.5. Vertices stay in the grid's own space;
  // the translation is not added to them.
  EXPECT_FLOAT_EQ(v[0].y, 3.0f - 2 * 1.25f);
}

TEST_F(DotGridDrawTest, DarkGridsAndForeignMaterialsQueueAndReserveNothing) {
  DotGrid g = grid_of(5, 40);
  std::vector<uint32_t> bits(env_dot_grid_words(5, 40), 0);
  const uint32_t cursor = g_gfx_dynamic.vertex_cursor;
  EXPECT_EQ(env_draw_dot_grid(owner, g, kIdentityMat34, bits.data(), uint32_t(bits.size())), nullptr);
  // One lit cell makes the grid drawable, so the next refusal can only come from the material
  // index.
  bits[0] = 1u << 31;
  g.material = 1;
  EXPECT_EQ(env_draw_dot_grid(owner, g, kIdentityMat34, bits.data(), uint32_t(bits.size())), nullptr);
  g.material = 0;
  // 200 cells take seven words, the last only partly used.
  EXPECT_EQ(env_draw_dot_grid(owner, g, kIdentityMat34, bits.data(), 6), nullptr) << "words too few for the grid";
  // An unchanged cursor shows that the refused draws took no space in the shared vertex buffer.
  EXPECT_EQ(g_gfx_dynamic.vertex_cursor, cursor);
  EXPECT_EQ(material.list->first, nullptr);
}
