// Panels on the gl device through their own ProShade programs, compared with
// golden images at two resolutions: both styles opening and closing, a
// decorated panel with boxes, glow, shadows, a pulse, shapes and a cut
// shape, panel texts, and the edge backdrop at a fixed seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "fx/particles/emitter_desc.h"
#include "fx/preset_names.h"
#include "fx/particles/system.h"
#include "fx/particles/presets.h"
#include "render/mesh/draw_loop.h"
#include "render/textures/resource.h"
#include "render/view/records.h"
#include "render/draw/layer_passes.h"
#include "text_gl_fixture.h"
#include "ui/text/cells.h"
#include "ui/text/variables.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"

namespace ui_panels_gl_test {

// Each test queues panels, boxes, shapes or texts, then calls draw_queued once, which renders
// layer 22 onto a flat background, empties the layer lists and reads the pixels back. frame_at
// turns a style, a place and a time into the frame that the ui_draw calls take. The fixture puts
// its own layer array into g_gfx_layers for the length of a test and fixes the random seed, so the
// result can match a golden image. If no device starts, SetUp stops early and the tests and
// TearDown return at once.
constexpr uint32_t kBackground = 0xff283848;
constexpr uint32_t kPanelAtlasId = 612, kPictureId = 613;
// An infinite close start lies after any finite time, so a panel with this value never begins to
// close.
constexpr double kNeverClosed = std::numeric_limits<double>::infinity();
constexpr uint8_t kCentred = kAnchorScreen | kAnchorHCentre | kAnchorVCentre;

class GlUiPanels : public TextGlFixture, public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {
 protected:
  void SetUp() override {
    // The two parameters are the image width and height; start leaves dev_ null when there is no
    // device to draw with.
    start(GetParam().first, GetParam().second, 1 << 20);
    if (!dev_) return;
    tex_make_default_texture();
    layers_.assign(kDrawLayers, DrawLayer{});
    // The old pointer is kept before the swap so that TearDown can put it back; layers_ must not
    // be resized while g_gfx_layers points into it.
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    rand_seed_taus88(0x5eed, &g_rand_state);
    fx_link_catalogue_presets();
    ASSERT_TRUE(fx_init_particle_system());
    // The UI camera: at the origin, 45 degrees high.
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(0.78539816f, g_ui_screen.aspect, 0.5f, 200.0f));
    gfx_reset_view_stack(&view_);
    make_picture();
  }
  void TearDown() override {
    if (!dev_) return;
    // Textures are unbound before the picture is destroyed, so no binding refers to it. The null
    // check matters because TearDown also runs after a failed ASSERT in SetUp, when make_picture
    // may not have been reached.
    gfx_unbind_all_textures();
    if (picture_) tex_destroy(picture_);
    fx_release_particle_system();
    // The view stack was reset to view_, a member of this fixture, so it has to let go of that
    // pointer before the fixture dies.
    gfx_reset_view_stack(nullptr);
    g_gfx_layers = saved_layers_;
    stop();
  }
  // A checker of warm and cool squares with a soft round alpha, 32 x 32.
  void make_picture() {
    pixels_.resize(32 * 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Squares are 8 pixels wide and alternate by the parity of column plus row: pixel (0, 0)
        // is cool, (8, 0) is warm and (8, 8) is cool again.
        const bool warm = ((x / 8) + (y / 8)) & 1;
        const float dx = (x + 0.5f - 16) / 16, dy = (y + 0.5f - 16) / 16;
        // Alpha falls with the distance from the centre, measured in half widths, and is clamped
        // to 0 to 1. It is full up to about 0.42, near a third at the middle of a side (1.5 - 1.2
        // * 0.97) and zero in the corners, where the distance is about 1.37.
        const float a = std::fmin(1.0f, std::fmax(0.0f, 1.5f - 1.2f * std::sqrt(dx * dx + dy * dy)));
        // Big-endian A8R8G8B8 as the texture's source.
        const uint8_t bytes[4] = {uint8_t(a * 255.0f + 0.5f), uint8_t(warm ? 0xf0 : 0x40), uint8_t(warm ? 0x90 : 0xa0),
                                  uint8_t(warm ? 0x30 : 0xf0)};
        // Copying the bytes keeps their order A, R, G, B in memory on any host; building the
        // uint32_t by shifts would depend on the host's byte order.
        std::memcpy(&pixels_[size_t(y) * 32 + x], bytes, 4);
      }
    const TextureRawDesc desc = {32, 32, 1, 128, GPU_FMT_A8R8G8B8};
    picture_ = tex_create_from_pixels(desc, pixels_.data());
    ASSERT_TRUE(picture_);
    picture_ref_ = {};
    picture_ref_.spare = 0xffff;
    picture_ref_.table_index = kTexNoIndex;
    picture_ref_.object = &picture_->object;
    picture_ref_.width = picture_ref_.height = 32;
    picture_ref_.depth = 1;
    // The reference is handed over by address here and again in the backdrop test, so it is a
    // member that lasts as long as the fixture.
    tex_set_slot_key(kPictureId, &picture_ref_, 0);
  }
  // The frame of a panel of `width` x `height` units centred at (x, y).
  UiPanelFrame frame_at(const UiPanelStyle& style, float x_value, float y_value, float width, float height, double open_time,
                        double close_start = kNeverClosed, uint32_t seed = 7) {
    // The panel is started at time 0, so open_time is both the current time and the panel's age.
    // With a finite close_start the panel is open_time - close_start seconds into its close:
    // 100.25 and 100.0 give 0.25 s. The bounce is kicked and the clock updated before the frame is
    // filled from them.
    UiPanel p;
    ui_init_panel(&p, seed, 0.0);
    const AnchoredRect rect{x_value - width / 2, y_value - height / 2, x_value + width / 2, y_value + height / 2, kCentred, kCentred};
    ui_kick_panel_bounce(&p, style, open_time, rect);
    ui_update_panel_clock(open_time, close_start, &p, style);
    AnchoredRect out;
    UiPanelFrame f{};
    ui_fill_panel_frame(&f, rect, &out, p, style, false, 0);
    return f;
  }
  GlImage draw_queued() {
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    gfx_push_translucent_state();
    // A result of zero fails here, so an empty queue is reported as such and not only as a wrong
    // image.
    EXPECT_GT(ui_draw_layer_items(22), 0u);
    gfx_pop_state();
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    // The lists are emptied after the draw, so whatever a test counts or draws from them itself
    // must come before draw_queued.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return read_back();
  }
  std::string size_name() const { return std::to_string(image_width_) + "x" + std::to_string(image_height_); }
  // Pixels that differ clearly from the background in a box of the image.
  uint32_t changed(const GlImage& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
    uint32_t n = 0;
    for (uint32_t y = y0; y < y1 && y < image.height; ++y)
      for (uint32_t x = x0; x < x1 && x < image.width; ++x) {
        const uint8_t* p = image.at(x, y);
        n += std::abs(p[0] - 0x28) + std::abs(p[1] - 0x38) + std::abs(p[2] - 0x48) > 24;
      }
    return n;
  }

  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord view_ = {};
  std::vector<uint32_t> pixels_;
  TextureResource* picture_ = nullptr;
  TextureRef picture_ref_ = {};
};

// The menus' styles without their backdrop, for pictures of the panels alone.
UiPanelStyle without_backdrop(const UiPanelStyle& style) {
  // The change is made on a copy, so the shared style keeps its emitters for the backdrop test.
  UiPanelStyle out = style;
  out.emitters[0] = out.emitters[1] = out.emitters[2] = nullptr;
  return out;
}

TEST_P(GlUiPanels, BothStylesOpeningAndClosing) {
  if (!dev_) return;
  const UiPanelStyle styles[2] = {without_backdrop(kFeStyleFront), without_backdrop(kFeStyleOverlay)};
  // Opening at 0.02, 0.05, 0.09 s, open, then 0.1 and 0.25 s into the close.
  const struct {
    double open_time, close_start;
  } stages[] = {{0.02, kNeverClosed}, {0.05, kNeverClosed}, {0.09, kNeverClosed},
                {100.0, kNeverClosed}, {100.1, 100.0}, {100.25, 100.0}};
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 6; ++i) {
      // Columns are 200 units apart and panels 180 wide, which leaves 20 units between neighbours.
      // The front style takes the upper row and the overlay style the lower one, and both use the
      // same seed at the same stage.
      const UiPanelFrame f =
          frame_at(styles[s], -500.0f + 200.0f * float(i), s ? 160.0f : -160.0f, 180.0f, 240.0f, stages[i].open_time,
                   stages[i].close_start, 11u + uint32_t(i));
      ui_draw_panel(f, 0, nullptr, false);
    }
  const GlImage image = draw_queued();
  const uint32_t w = image_width_, h = image_height_;
  // The rows scale with the image height: 160 to 300 at height 720, 171 to 320 at height 768. The
  // columns are a fixed 80 pixels around the middle.
  EXPECT_GT(changed(image, w / 2 - 40, h / 2 - 200 * h / 720, w / 2 + 40, h / 2 - 60 * h / 720), 100u)
      << "the open front panel darkens its place";
  gl_expect_golden(image, "ui_panels_styles_" + size_name());
}

TEST_P(GlUiPanels, DecoratedPanelWithBoxesShapesAndAPulse) {
  if (!dev_) return;
  // Above: a decorated panel with three boxes and a picture box; below: a
  // plain overlay panel with a glowing box, a pulse band, shapes, a span and
  // a shape cut by the panel's right edge.
  const UiPanelStyle style = without_backdrop(kFeStyleOverlay);
  UiPanelFrame top = frame_at(style, 0, -120, 900, 300, 100.0);
  // This replaces the value frame_at computed, so the picture holds a known bounce; it must be set
  // before the frame is drawn.
  top.bounce_offset = 0.2f;
  UiPanelDecoration deco{};
  deco.enabled = 1;
  deco.hue_angle = 0.6f;
  deco.saturation = 0.8f;
  deco.scale = 1.1f;
  deco.colour[0] = 0.9f, deco.colour[1] = 1.0f, deco.colour[2] = 1.0f, deco.colour[3] = 0.35f;
  deco.texture_id = kPictureId;
  ui_draw_panel(top, 0, &deco, true);
  const UiPanelFrame low = frame_at(style, 0, 190, 900, 200, 100.0);
  ui_draw_panel(low, 0, nullptr, false);

  // One set of parameters gives the same shadow to the boxes, the quad, the shapes and the span
  // below.
  TextParams shadow{};
  shadow.style.flags = kStyleShadow;
  shadow.style.shadow_colour = 0xa0000000u;
  shadow.style.shadow_offset_x = 0.15f;
  shadow.style.shadow_offset_y = 0.15f;
  shadow.size = AnchoredSpan{36, 0, 0};
  const float uv[4] = {0, 0, 1, 1};
  const uint32_t box_colours[3] = {0xffffffffu, 0xff60c0ffu, 0xc0ff8040u};
  // The picture's id, 613 or 0x265, fits in the low 11 bits, which are zero in the flag word, so
  // the OR gives 0x4787a65 and disturbs no flag.
  for (int i = 0; i < 3; ++i)
    ui_draw_box(top, 0, &shadow, 0x914, 0x4787800 | kPictureId, -0.55f + 0.3f * float(i), 0.25f, 0.22f, 0.3f, 0, uv,
                box_colours[i]);
  // Corners and texture coordinates pair up in the order top left, bottom left, bottom right, top
  // right, with y growing upwards.
  const float quad[8] = {0.42f, 0.6f, 0.36f, 0.3f, 0.58f, 0.26f, 0.64f, 0.56f};
  const float quad_uv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  ui_draw_text_widget(top, 0, &shadow, 0x914, 0x4782800 | kPictureId, quad, quad_uv, 0xffffffffu);

  ui_draw_box(low, 0, &shadow, 0x914, 0x4787800 | kPictureId, 0.15f, -0.7f, 0.2f, 0.25f, 0, uv, 0xff40ffffu);
  UiPulseStyle pulse{2.0f, 0.8f, {0.1f, 0.1f, 0.1f, 0.1f}, {0.6f, 0.6f, 0.6f, 0.6f}};
  const float band[4] = {-0.6f, -0.29f, 0.6f, -0.38f};
  ui_draw_pulse_box(low, pulse, band, 0);
  const float orange[4] = {1.0f, 0.55f, 0.1f, 1.0f}, teal[4] = {0.1f, 0.8f, 0.7f, 1.0f};
  const UiShapeStyle rounded{{0.06f, 0.3f, 1.0f, 1, 1, 1, 1, 0, 0, 0, 0}};
  const UiShapeStyle square{{0.03f, 0.3f, 0.0f, 1, 1, 1, 1, 0, 0, 0, 0}};
  const float shape_a[4] = {-0.6f, -0.45f, -0.3f, -0.7f}, shape_b[4] = {-0.2f, -0.45f, 0.1f, -0.7f};
  // The right edge is taken from the frame, so the cut shape straddles it at both resolutions:
  // 0.12 lies inside the panel and 0.2 outside.
  const float edge = low.ndc[2];
  const float cut[4] = {edge - 0.12f, -0.45f, edge + 0.2f, -0.7f};
  ui_draw_shape(shadow, low, 0, rounded, 0x984, 0x4000800, orange, shape_a);
  ui_draw_shape(shadow, low, 0, square, 0x984, 0x4000800, teal, shape_b);
  ui_draw_shape(shadow, low, 0, rounded, 0x984, 0x4000800, teal, cut);
  const float span[4] = {0.4f, -0.55f, 0.55f, -0.59f};
  ui_draw_rotated_span(shadow, span, low, 0, orange);
  const GlImage image = draw_queued();
  const uint32_t w = image_width_, h = image_height_;
  // Maps -1 to 1 onto the image width: an edge of 0.75 at width 1280 gives 1.75 * 0.5 * 1280 =
  // 1120.
  const uint32_t edge_px = uint32_t((edge + 1.0f) * 0.5f * float(w));
  // The shape's y from -0.45 to -0.7 covers 0.725 to 0.85 of the height from the top, so rows 0.74
  // to 0.84 lie within it. Two pixels are left for the edge itself; beyond them nothing else may
  // be drawn in these rows.
  EXPECT_EQ(changed(image, edge_px + 2, uint32_t(float(h) * 0.74f), w, uint32_t(float(h) * 0.84f)), 0u)
      << "the cut shape stops at the panel's right edge";
  EXPECT_GT(changed(image, edge_px - 40, uint32_t(float(h) * 0.74f), edge_px - 10, uint32_t(float(h) * 0.84f)), 100u)
      << "inside the panel it shows";
  gl_expect_golden(image, "ui_panel_decorated_" + size_name());
}

TEST_P(GlUiPanels, TextsInARectAtAPointAndAScrolledGrid) {
  if (!dev_) return;
  bind_two_glyph_font(kRowDistanceField, kPanelAtlasId);
  const UiPanelStyle style = without_backdrop(kFeStyleFront);
  const UiPanelFrame f = frame_at(style, 0, 0, 1000, 560, 100.0);
  ui_draw_panel(f, 0, nullptr, false);
  TextParams params{};
  params.font = 3;
  params.size = AnchoredSpan{28, 0, 0};
  params.tab_width = 4;
  params.blend = 0x098;
  text_init_style(&params.style);
  // The colour is set after text_init_style so that initialising the style cannot overwrite it.
  params.style.colour = 0xff40ffffu;
  const AnchoredRect screen{-640, -360, 640, 360, kCentred, kCentred};
  const std::string para = "ab ba aab bba ab ba aab bba ab ba aab bba ab ba";
  params.placement = 2 << 4;  // word wrap
  ui_draw_text_in_rect(uint32_t(para.size()), para.c_str(), AnchoredRect{-460, -240, -60, 0, kCentred, kCentred}, f,
                       0, params, screen);
  // Wrapping is switched off for the single line and also for the grid, whose column parameters
  // are copied from params below.
  params.placement = 0;
  ui_draw_text_args(5, "ba ab", f, 0, params, AnchoredPoint{80, -200, kCentred}, 300.0f, screen);
  // A grid of 3 x 4 cells scrolled by half a row, seen through a window.
  const char* strings[12] = {"a", "ab", "b", "ba", "aab", "bb", "a", "b", "ab", "ba", "bba", "aa"};
  const TextParams columns[3] = {params, params, params};
  LaidOutCell cells[12] = {};
  UiGridCell rows[4], cols[3];
  for (int i = 0; i < 4; ++i) rows[i] = UiGridCell{float(i) * 50.0f, 50.0f};
  for (int i = 0; i < 3; ++i) cols[i] = UiGridCell{float(i) * 110.0f, 110.0f};
  UiGrid grid{4, 3, rows, cols, 50, 110, 330, 200};
  const ArenaMark mark = arena_mark();
  text_layout_cells(cells, &grid, strings, columns, 1000.0f);
  // Layout receives the grid through a non-const pointer and can change its rows and columns. They
  // are written again because the counts below rely on rows of 50 and columns of 110 units.
  for (int i = 0; i < 4; ++i) rows[i] = UiGridCell{float(i) * 50.0f, 50.0f};
  for (int i = 0; i < 3; ++i) cols[i] = UiGridCell{float(i) * 110.0f, 110.0f};
  const AnchoredRect window{60, 0, 390, 150, kCentred, kCentred};
  // With an offset of -25 the rows cover -25 to 25, 25 to 75, 75 to 125 and 125 to 175, so all
  // four touch the window's 0 to 150 and all 12 cells count. An offset of 400 puts the first row
  // below the window.
  EXPECT_EQ(ui_draw_text_clipped(grid, f, 0, cells, params, window, 60, -25), 12u) << "the top row half seen";
  EXPECT_EQ(ui_draw_text_clipped(grid, f, 0, cells, params, window, 60, 400), 0u) << "scrolled out: nothing";
  // The laid-out cells are read by both clipped draws, so the arena goes back to its mark only
  // after the second.
  arena_restore(mark);
  const GlImage image = draw_queued();
  gl_expect_golden(image, "ui_panel_texts_" + size_name());
}

TEST_P(GlUiPanels, EdgeBackdropAtAFixedSeed) {
  if (!dev_) return;
  // The backdrop's sprite under its presets' texture id.
  for (const EmitterDesc* d : kFeStyleFront.emitters)
    if (d) tex_set_slot_key(d->draw_texture & 0x7ff, &picture_ref_, 0);
  const UiPanelFrame f = frame_at(kFeStyleFront, 0, 0, 700, 360, 1.5, kNeverClosed, 0x1234);
  ui_draw_panel(f, 0, nullptr, false);
  uint32_t particles = 0;
  for (DrawRecord* r = g_gfx_layers[22].lists[fx_particle_class_index()].first; r; r = r->next) ++particles;
  EXPECT_EQ(particles, 12u) << "three emitters on each of four edges";
  // Every instance has a routine for its slot: the backdrop's presets sit at
  // the end of the particle pack.
  const uint32_t layers[1] = {22};
  uint32_t failed = 0;
  EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
  // This pass only checks the records: draw_queued clears the target and draws the same lists
  // again for the golden image.
  EXPECT_EQ(gfx_draw_queued_records(fx_particle_class_index(), layers, 1, &failed), 12u);
  EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
  EXPECT_EQ(failed, 0u);
  const GlImage image = draw_queued();
  gl_expect_golden(image, "ui_panel_backdrop_" + size_name());
  // The slots must not keep a reference to this fixture's picture once the test is over.
  for (const EmitterDesc* d : kFeStyleFront.emitters)
    if (d) tex_clear_slot_key(d->draw_texture & 0x7ff);
}

// One wide and one 4:3 size. The size is part of each golden image's name, so a new pair here
// needs its own set of images.
INSTANTIATE_TEST_SUITE_P(Resolutions, GlUiPanels,
                         ::testing::Values(std::make_pair(1280u, 720u), std::make_pair(1024u, 768u)));

}  // namespace ui_panels_gl_test
