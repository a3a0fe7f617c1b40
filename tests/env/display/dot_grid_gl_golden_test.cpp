// A dot-matrix display on the gl device, compared with a golden image: a
// 5 x 40 grid with a line of text printed into it, every lit cell a soft
// amber dot through the effect ribbons' pair as the turntable's displays
// draw theirs. The text must read left to right, first row on top, with
// the unlit cells dark.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/math/mat44.h"
#include "core/memory/arena.h"
#include "env/display/dot_grid.h"
#include "fx/shapes/ribbons.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"

namespace {

// The turntable's dot words: additive triangle lists of the LED boards'
// disc (texture 207) through pack 1's ribbon pair, the colour in each
// vertex's cell value (bytes R, G, B, A).
constexpr uint32_t kDotState = 0x24114, kDotStyle = 0x4188000, kDotTexture = 207;
constexpr uint32_t kAmber = 0xff20a0ffu;

// A font of five-row glyphs three cells wide, side by side in one bitmap
// (least significant bit first, as the stored pages are).
constexpr const char* kGlyphChars = "KELVO42 ";
constexpr const char* kGlyphRows[5] = {
    "#.#|###|#..|#.#|###|#.#|##.|...",
    "##.|#..|#..|#.#|#.#|#.#|..#|...",
    "#..|##.|#..|#.#|#.#|###|.#.|...",
    "##.|#..|#..|#.#|#.#|..#|#..|...",
    "#.#|###|###|.#.|###|..#|###|...",
};
constexpr uint32_t kGlyphWidth = 3, kGlyphCount = 8, kFontStride = 4;

struct StripFont {
  uint8_t rows[5][kFontStride] = {};
  StripFont() {
    for (uint32_t r = 0; r < 5; ++r)
      for (uint32_t g = 0; g < kGlyphCount; ++g)
        for (uint32_t x = 0; x < kGlyphWidth; ++x) {
          if (kGlyphRows[r][g * (kGlyphWidth + 1) + x] != '#') continue;
          const uint32_t sx = g * kGlyphWidth + x;
          rows[r][sx >> 3] = uint8_t(rows[r][sx >> 3] | 1u << (sx & 7));
        }
  }
};

// The text layout: a glyph per character, a cell between glyphs.
uint32_t strip_layout(const char* text, uint32_t length, int32_t offset, uint32_t columns, uint32_t, DotGlyph* out,
                      uint32_t capacity, DotFontBitmap* font) {
  static const StripFont kFont;
  uint32_t n = 0;
  for (uint32_t i = 0; i < length && n < capacity && (kGlyphWidth + 1) * i < columns; ++i) {
    const char* at = std::strchr(kGlyphChars, text[i]);
    const uint32_t g = at && *at ? uint32_t(at - kGlyphChars) : kGlyphCount - 1;
    out[n++] = DotGlyph{int16_t((kGlyphWidth + 1) * i), int16_t(offset), uint16_t(g * kGlyphWidth), 0,
                        uint16_t(kGlyphWidth), 5};
  }
  *font = DotFontBitmap{&kFont.rows[0][0], kGlyphWidth * kGlyphCount, 5, kFontStride};
  return n;
}

// The renderer on a 320 x 64 gl device (a display's shape), the effect
// pairs of the general pack, a soft disc under the dots' texture id, and a
// layer and record region of the test's own.
class DotGridGlGolden : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 320, kHeight = 64, kDisc = 16;
  void SetUp() override {
    const RenderGlStart started = render_start_gl(gpu_test_params(kWidth, kHeight));
    if (started == RenderGlStart::kNoOpenGl) GTEST_SKIP() << "no usable OpenGL";
    ASSERT_EQ(started, RenderGlStart::kStarted);
    started_ = true;
    render_prepare_drawing();
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    tex_table_init(kTexFirstDynamicId);
    std::vector<uint32_t> pixels(kDisc * kDisc);
    for (uint32_t y = 0; y < kDisc; ++y)
      for (uint32_t x = 0; x < kDisc; ++x) {
        const float dx = (float(x) + 0.5f - 8.0f) / 8.0f, dy = (float(y) + 0.5f - 8.0f) / 8.0f;
        const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        const uint8_t bytes[4] = {uint8_t(a * 255.0f + 0.5f), 0xff, 0xff, 0xff};  // A, R, G, B
        std::memcpy(&pixels[y * kDisc + x], bytes, 4);
      }
    disc_ = tex_create_from_pixels({kDisc, kDisc, 1, kDisc * 4, GPU_FMT_A8R8G8B8}, pixels.data());
    ASSERT_NE(disc_, nullptr);
    tex_fill_ref(&disc_ref_, disc_, 0);
    tex_set_slot_key(kDotTexture, &disc_ref_, 0);
    region_ = static_cast<uint8_t*>(arena_alloc(kRegionBytes, 16));
    saved_regions_ = g_gfx_frame_regions;
    g_gfx_frame_regions.draw_records_base = region_;
    g_gfx_frame_regions.draw_records = {region_, region_ + kRegionBytes};
    layer_ = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer), 16));
    std::memset(static_cast<void*>(layer_), 0, sizeof(DrawLayer));
    material_.list = &layer_->lists[GFX_CLASS_MESH_COMMANDS];
    material_.calls.item = env_dot_grid_upload_constants;
    env_set_dot_text_layout(strip_layout);
    // From the origin along +z, the view the display's shape.
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(1.0f, float(kWidth) / float(kHeight), 0.5f, 200.0f));
    gfx_reset_view_stack(&view_);
  }
  void TearDown() override {
    if (!started_) return;
    env_set_dot_text_layout(nullptr);
    g_gfx_frame_regions = saved_regions_;
    gfx_reset_view_stack(nullptr);
    if (disc_) tex_destroy(disc_);
    tex_table_init(kTexFirstDynamicId);
    gfx_release_vertex_formats();
    gfx_device_shutdown();
  }
  // The layer's one command drawn as its class draws it, over a dark clear.
  GlImage render() {
    std::vector<DrawItem> items;
    for (const DrawRecord* r = material_.list->first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      items.push_back(item);
    }
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    EXPECT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff080808, 1.0f, 0), GPU_OK);
    gfx_build_view(&view_);
    gfx_draw_mesh_commands(nullptr, 0, items.data(), uint32_t(items.size()));
    gpu_end_scene(gfx_dev());
    GlImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgba.resize(size_t(kWidth) * kHeight * 4);
    GpuSurface bb = {};
    EXPECT_EQ(gpu_back_buffer(gfx_dev(), &bb), GPU_OK);
    EXPECT_TRUE(gpu_gl_read_surface(gfx_dev(), bb, image.rgba.data(), image.rgba.size()));
    return image;
  }

  static constexpr uint32_t kRegionBytes = 1 << 16;
  bool started_ = false;
  ArenaScope arena_;
  TextureResource* disc_ = nullptr;
  TextureRef disc_ref_ = {};
  uint8_t* region_ = nullptr;
  FrameRegions saved_regions_ = {};
  DrawLayer* layer_ = nullptr;
  DotGridMaterial material_{};
  ViewRecord view_ = {};
};

TEST_F(DotGridGlGolden, FiveByFortyGridWithALineOfText) {
  DotGrid grid{};
  grid.words = DrawStateWords{kDotState, kDotStyle | kDotTexture};
  grid.order = 40;
  grid.rows = 5, grid.columns = 40;
  grid.cell_size = 1.0f, grid.gap = 0.25f;
  std::memcpy(&grid.cell_value, &kAmber, sizeof grid.cell_value);
  std::vector<uint32_t> bits(env_dot_grid_words(5, 40), 0);
  env_print_dot_text("KELVO 42", grid, bits.data(), uint32_t(bits.size()), 0);
  // The first line of the text reads "#.# ### #.. #.#" across its cells.
  std::string top;
  for (uint32_t c = 0; c < 15; ++c) top += env_dot_cell(bits.data(), grid, 0, c) ? '#' : '.';
  EXPECT_EQ(top, "#.#.###.#...#.#");
  // The grid (49.75 x 6 units) ahead, filling most of the view's width.
  // Screen right is the view's -x here, so the grid's columns run along -x.
  Mat34 place = kIdentityMat34;
  place.r[0].x = -1.0f;
  place.r[2].w = 11.0f;
  const DotGridOwner owner{&material_, 1};
  ASSERT_NE(env_draw_dot_grid(owner, grid, place, bits.data(), uint32_t(bits.size())), nullptr);
  gl_expect_golden(render(), "dot_grid_five_by_forty_text", 3);
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
  EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
}

}  // namespace
