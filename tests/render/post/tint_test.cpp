// The tint pass: frame tint and post mask controls, the Morton cell mask,
// rectangle merging and the cell draws.
#include "render/post/tint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/frame/params.h"
#include "render/shaders/families.h"
#include "../render_fixture.h"

namespace {

// A mask with the given cells set.
std::vector<uint8_t> mask_of(uint32_t columns, uint32_t rows, const std::vector<std::pair<int, int>>& cells) {
  std::vector<uint8_t> m(gfx_post_mask_bytes(columns, rows), 0);
  for (auto [c, r] : cells) {
    // A block covers 8 by 4 cells in four bytes, and a partly filled last column of blocks still
    // takes a whole one, hence the rounding up.
    const uint32_t block = c / 8 + ((columns + 7) / 8) * (r / 4);
    const uint32_t cc = c % 8, rr = r % 4;
    // Column bits go to positions 0, 2 and 4 and row bits to 1 and 3. Cell (5, 0) has column bits
    // 0 and 2 set, giving 1 + 16 = bit 17, which is bit 1 of the block's byte 2.
    const uint32_t bit = (cc & 1) | (rr & 1) << 1 | (cc >> 1 & 1) << 2 | (rr >> 1 & 1) << 3 | (cc >> 2 & 1) << 4;
    m[block * 4 + bit / 8] |= uint8_t(1u << (bit % 8));
  }
  return m;
}

TEST(TintMask, MortonBitsInsideBlocks) {
  // Column 1 is bit 0, row 1 bit 1, column 2 bit 2, row 2 bit 3, column 4 bit 4.
  const struct {
    int c, r;
    uint32_t word_bit;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {2, 0, 2}, {0, 2, 3}, {4, 0, 4}, {7, 3, 31}};
  for (const auto& k : cases) {
    std::vector<uint8_t> m(4, 0);
    uint32_t word = 1u << ((k.c & 1) | (k.r & 1) << 1 | (k.c >> 1 & 1) << 2 | (k.r >> 1 & 1) << 3 | (k.c >> 2 & 1) << 4);
    // On a little-endian machine this matches the byte order of mask_of, where bit n sits in byte
    // n / 8.
    std::memcpy(m.data(), &word, 4);
    EXPECT_TRUE(gfx_mask_cell(m.data(), 8, k.c, k.r)) << k.c << " " << k.r;
  }
  // Blocks run along the columns first: 20 columns give three per block row.
  const std::vector<uint8_t> m = mask_of(20, 12, {{17, 5}});
  // Three blocks across and three down at four bytes each make 36.
  EXPECT_EQ(m.size(), 36u);
  EXPECT_TRUE(gfx_mask_cell(m.data(), 20, 17, 5));
  EXPECT_FALSE(gfx_mask_cell(m.data(), 20, 16, 5));
  uint32_t word;
  std::memcpy(&word, m.data() + (2 + 3) * 4, 4);
  EXPECT_EQ(word, 1u << 3) << "block 5: column 17 % 8 = 1, row 5 % 4 = 1";
}

TEST(TintMask, RectanglesMergeAlongRowsThenDownAndMirror) {
  // A 2x2 square at (1, 1) and a lone cell at (5, 0).
  const std::vector<uint8_t> m = mask_of(8, 4, {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {5, 0}});
  std::vector<CellRect> r;
  // The mirror flag is global and changes the x coordinates, so it is set explicitly before each
  // group of checks.
  g_gfx_mirror_flag = 0;
  ASSERT_EQ(gfx_mask_to_rects(&r, m.data(), 8, 4, false), 2u);
  // Rectangles come in row order, so the lone cell in row 0 is first. The x1 and y1 ends are
  // exclusive: a single cell at (5, 0) ends at (6, 1).
  EXPECT_EQ((std::vector<uint8_t>{r[0].x0, r[0].y0, r[0].x1, r[0].y1}), (std::vector<uint8_t>{5, 0, 6, 1}));
  EXPECT_EQ((std::vector<uint8_t>{r[1].x0, r[1].y0, r[1].x1, r[1].y1}), (std::vector<uint8_t>{1, 1, 3, 3}));
  // Every cell: one rectangle; the inverse of every cell: none.
  std::vector<std::pair<int, int>> all;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) all.push_back({x, y});
  const std::vector<uint8_t> full = mask_of(8, 4, all);
  EXPECT_EQ(gfx_mask_to_rects(&r, full.data(), 8, 4, false), 1u);
  // The vector is reused, and its first entry now being the full-width rectangle shows that each
  // call replaces the old list.
  EXPECT_EQ(r[0].x1, 8);
  EXPECT_EQ(gfx_mask_to_rects(&r, full.data(), 8, 4, true), 0u);
  g_gfx_mirror_flag = 1;
  ASSERT_EQ(gfx_mask_to_rects(&r, m.data(), 8, 4, false), 2u);
  // Mirroring maps x0 to columns - x1 and x1 to columns - x0, so the cell from 5 to 6 becomes 8 -
  // 6 = 2 to 8 - 5 = 3.
  EXPECT_EQ(r[0].x0, 2);
  EXPECT_EQ(r[0].x1, 3);
  g_gfx_mirror_flag = 0;
}

TEST(TintControls, FrameTintAndEmptyMasks) {
  // The video flags are shared, so the old value is kept and restored at the end.
  const uint8_t saved = g_gfx_video_flags;
  g_gfx_video_flags |= GFX_VIDEO_TINT;
  const struct {
    Vec4 c;
    // The tint is on only if both x and w are large enough: 0.003 in either one turns it off, and
    // the stored amount is then 0.
    bool on;
  } cases[] = {{{0.5f, 1, 1, 1}, true}, {{1, 1, 1, 0.003f}, false}, {{0.003f, 1, 1, 1}, false}, {{1, 1, 1, 1}, true}};
  for (const auto& k : cases) {
    gfx_set_frame_tint(k.c);
    EXPECT_EQ(!(g_gfx_post_control & GFX_POST_NO_TINT), k.on) << k.c.w;
    EXPECT_EQ(g_gfx_tint_amount, k.on ? k.c.x : 0.0f);
  }
  g_gfx_video_flags &= uint8_t(~GFX_VIDEO_TINT);
  gfx_set_frame_tint({1, 1, 1, 1});
  EXPECT_TRUE(g_gfx_post_control & GFX_POST_NO_TINT) << "the video flag is off";
  const uint8_t zeros[8] = {};
  gfx_set_post_mask(zeros, 8, 1.0f, 8, 8);
  EXPECT_TRUE(g_gfx_post_control & GFX_POST_EMPTY_MASK);
  // The set bit lies in the second block, so a scan that stopped after the first four bytes would
  // wrongly report an empty mask.
  const uint8_t one[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  gfx_set_post_mask(one, 8, 1.0f, 8, 8);
  EXPECT_FALSE(g_gfx_post_control & GFX_POST_EMPTY_MASK);
  // The masks are local arrays, so the global pointer is cleared before they go out of scope.
  g_gfx_post_mask = nullptr;
  g_gfx_video_flags = saved;
}

class CellDraws : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    // The dynamic buffers are global and may already exist from an earlier test, in which case
    // they are reused.
    if (!g_gfx_dynamic.vertices) {
      ASSERT_TRUE(gfx_create_dynamic_buffers());
    }
    gfx_create_builtin_vertex_formats();
    gfx_register_resample_pack();
    const ShaderPair* pair = &gfx_shader_pack(kResamplePackSlot)->pairs[gfx_resample_shader_index(0xc)];
    // The cell draws rely on the vertex declaration and shader pair bound here, and the
    // declaration is looked up from the same pair so that the two match.
    gfx_set_vertex_decl(*gfx_decl_slot_for_pair(pair, 1));
    gfx_bind_shader_pair(pair);
    gpu_begin_scene(dev());
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    RenderFixture::TearDown();
  }
  static std::vector<uint32_t> triangles_per_draw() {
    std::vector<uint32_t> out;
    const GpuCall* calls = gpu_rec_calls(dev());
    // The third argument of a recorded draw is its triangle count.
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      if (calls[i].op == GPU_OP_DRAW) out.push_back(calls[i].a[2]);
    return out;
  }
};

TEST_F(CellDraws, ManyRectanglesAreDrawnInParts) {
  CellGrid grid;
  gfx_cell_mapping(&grid, 1.0f, 16.0f / 9.0f, 200, 200);
  EXPECT_FLOAT_EQ(grid.k, -2.0f);
  EXPECT_FLOAT_EQ(grid.oy, 200.0f);
  std::vector<CellRect> rects;
  // The cells fill 50 rows of 200, so the largest coordinate is 200 and fits in a uint8_t.
  for (int i = 0; i < 10000; i++) rects.push_back({uint8_t(i % 200), uint8_t(i / 200), uint8_t(i % 200 + 1), uint8_t(i / 200 + 1)});
  gfx_draw_cell_rects(grid, uint32_t(rects.size()), rects.data());
  const std::vector<uint32_t> draws = triangles_per_draw();
  // The number of parts is left open; what matters is that one draw was not enough and that the
  // parts add up to 10000 * 2 triangles.
  ASSERT_GE(draws.size(), 2u);
  uint32_t total = 0;
  for (uint32_t t : draws) total += t;
  EXPECT_EQ(total, 20000u) << "every rectangle, two triangles each";
}

}  // namespace
