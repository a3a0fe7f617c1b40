// Text panels' LED lines drawn on the gl device, compared with golden images:
// the title sign opening and glinting, a menu line and the two-line read-out
// standing, a change sliding in, and the five close effects. The first set
// shows meters (no fonts bound); the second draws the same with text in the
// LED fonts as the build bakes them, seen from close by. The models are not
// drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "fx/effects/led_pack.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/disc_texture.h"
#include "support/tool_paths.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "ui/font_archive.h"
#include "ui/led/board.h"
#include "ui/text/font_component.h"
#include "ui/text/fonts.h"
#include "ui/led/draw.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/boards.h"
#include "ui/text/variables.h"

namespace text_panel_gl_test {

// A descriptor holds a pointer to its kind, not the number itself, so the kinds live at namespace
// scope where the address outlasts the local descriptor in show().
const uint32_t kKindRecords[4] = {0, 1, 2, 3};
constexpr uint32_t kBackground = 0xff101820u;

// Each test shows panels, steps them by a fixed number of updates or until a state is reached, and
// hands the result to expect_picture. Without a device, SetUp and TearDown skip their own work and
// the tests return at once, so such a run compares nothing.
class GlTextPanels : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    // The panels queue through the global layer pointer, so it has to point at this frame block's
    // layers before anything is drawn.
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    ASSERT_TRUE(fx_register_fsfg_shader_pack());
    led_forget_draw_class();
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 200.0f));
    gfx_reset_view_stack(&view);
    text_panels_follow_view(view);
    // The seed and the fixed time step below make the motion and sparkles repeat from run to run;
    // a golden image could not match otherwise.
    rand_seed_taus88(2026, &g_rand_state);
    g_frame_state.dt = 1.0f / 60.0f;
    text_panels_create_pool();
    // The pool comes first and the boards second, the order the other drawing fixture uses as
    // well, where creating the pool registers the boards' draw class.
    ASSERT_TRUE(text_panels_create_boards());
    disc_texture();
  }
  void TearDown() override {
    if (dev) {
      arena_scratch_restore(scratch);
      // The slots were given the address of disc.ref, so they are cleared before the disc is
      // destroyed.
      for (uint32_t id : bound_ids) tex_clear_slot_key(id);
      disc.destroy();
      gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
      text_panels_set_board_ops(TextPanelBoardOps{});
      g_text_panels = nullptr;
      led_forget_draw_class();
      gfx_clear_draw_classes();
      gfx_reset_view_stack(nullptr);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }

  // The boards' sprite and pattern textures: one soft disc.
  void disc_texture() {
    ASSERT_TRUE(disc.create());
    // The ids are remembered so that TearDown clears just the slots that were really set, even
    // when SetUp stopped early.
    for (uint32_t id : {207u, 216u, 220u, 221u}) {
      tex_set_slot_key(id, &disc.ref, 0);
      bound_ids.push_back(id);
    }
  }

  // Returns the handle written into the descriptor by the show call. The descriptor itself is
  // dropped here, so the tests reach the panel through the handle alone.
  GenHandle show(uint32_t kind, float y_value, float z_value, int32_t side = TEXT_PANEL_FROM_ABOVE) {
    TextPanelDesc d{};
    d.kind = &kKindRecords[kind];
    d.entry_side = side;
    d.y = y_value;
    d.z = z_value;
    text_show_panel(&d, true);
    return d.handle;
  }
  static void run(int updates) {
    for (int i = 0; i < updates; ++i) text_panels_update();
  }

  // Queues every panel's boards and draws them, passes in their order.
  GlImage draw_panels() {
    // A test may take several pictures; without this the records queued for the previous one would
    // be drawn again.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    text_panels_draw();
    const int index = led_draw_class_index();
    std::vector<DrawItem> items;
    for (DrawRecord* r = g_gfx_layers[20].lists[index].first; r; r = r->next) {
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    EXPECT_FALSE(items.empty());
    // Sorting by order gives the pass sequence, and the stable sort keeps boards with equal order
    // as they were queued, so overlapping dots blend the same way on each run.
    std::stable_sort(items.begin(), items.end(), [](const DrawItem& first, const DrawItem& second) {
      return first.record()->order < second.record()->order;
    });
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    DrawClassRecord* cls = g_gfx_draw_classes[index];
    // The class sees the whole batch once before any routine runs; the loop below then draws the
    // items one at a time through the routine of each record's own slot.
    cls->submit(cls, items.data(), uint32_t(items.size()));
    for (DrawItem& it : items) {
      const uint32_t slot = reinterpret_cast<const LedDrawRecord*>(it.record())->slot;
      cls->routines[slot](cls, slot, &it, 1);
    }
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }
  // Counts the pixels that differ from the clear colour before comparing, so an empty picture
  // fails here even if the stored golden image were empty too.
  void expect_picture(const std::string& name) {
    const GlImage image = draw_panels();
    int drawn = 0;
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) drawn += image.argb(x, y) != kBackground;
    EXPECT_GT(drawn, 0) << name;
    expect_golden(image, name);
  }

  ArenaScope arena;
  // Members are initialised in declaration order, so the mark is taken after the arena scope
  // exists and before SetUp allocates anything. TearDown rewinds to it.
  uint8_t* scratch = arena_scratch_mark();
  ViewRecord view = {};
  DiscTexture disc;
  std::vector<uint32_t> bound_ids;
};

// The first picture is taken as soon as the reveal reaches step 3, with flaps still to come. The
// loops wait on state rather than a fixed count, and their limits of 400 and 800 updates turn a
// panel that never gets there into a failed assertion instead of a hang.
TEST_F(GlTextPanels, SignOpensThenGlints) {
  if (!dev) return;
  const GenHandle sign = show(0, 0.0f, 10.0f);
  text_set_panel_style(0, sign, kTextPanelMeterStyle, true, 7);
  const TextPanel* p = text_panel_resolve(sign);
  for (int i = 0; i < 400 && p->reveal_step < 3; ++i) run(1);
  ASSERT_EQ(p->reveal_step, 3);
  expect_picture("text_panel_sign_reveal");
  // Waiting for half of the glint's duration puts the sweep in the middle of its run, where it is
  // visible on the board.
  for (int i = 0; i < 800 && !(p->glint.active && p->glint.counter >= p->glint.duration / 2); ++i) run(1);
  ASSERT_TRUE(p->glint.active);
  expect_picture("text_panel_sign_glint");
  expect_clean();
}

// The menu line is closed and given 60 updates, the full length of a close, before the read-out is
// shown; otherwise both would be in the second picture.
TEST_F(GlTextPanels, MenuLineAndReadOutStanding) {
  if (!dev) return;
  const GenHandle line = show(1, 0.5f, 12.0f, TEXT_PANEL_FROM_LEFT);
  text_set_panel_style(0, line, kTextPanelMeterStyle, true, 10);
  run(300);
  expect_picture("text_panel_kind1");
  text_close_panel_by_handle(line, 0);
  run(60);
  const GenHandle read_out = show(3, -0.2f, 9.0f, TEXT_PANEL_FROM_BELOW);
  text_set_panel_style(0, read_out, kTextPanelMeterStyle, true, 4);
  text_set_panel_style(1, read_out, kTextPanelMeterStyle, true, 9);
  run(300);
  expect_picture("text_panel_kind3");
  expect_clean();
}

TEST_F(GlTextPanels, ChangeMidSlide) {
  if (!dev) return;
  const GenHandle sign = show(0, 0.0f, 10.0f);
  text_set_panel_style(0, sign, kTextPanelMeterStyle, true, 2);
  run(400);
  // Passing false for the immediate flag makes the new level wait for the old LEDs to go out and
  // then slide in; with true there would be no slide to photograph.
  text_set_panel_style(0, sign, kTextPanelMeterStyle, false, 10);
  const TextPanel* p = text_panel_resolve(sign);
  for (int i = 0; i < 60 && p->lines[0].redraw != TEXT_LINE_CHANGE_RUNNING; ++i) run(1);
  ASSERT_EQ(p->lines[0].redraw, TEXT_LINE_CHANGE_RUNNING);
  // Two updates into the slide, the new content has moved but not yet arrived.
  run(2);
  expect_picture("text_panel_change_slide");
  expect_clean();
}

// The first two cases are picked by reason and activation, the last three by close_variant 2, 3
// and 4. The picture's number is the case's index, so reordering the table would pair cases with
// the wrong golden images.
TEST_F(GlTextPanels, FiveCloseEffects) {
  if (!dev) return;
  const struct {
    int32_t reason;
    bool activated;
    uint8_t variant;
  } cases[5] = {{0, false, 2}, {1, true, 2}, {3, false, 2}, {3, false, 3}, {3, false, 4}};
  for (int e = 0; e < 5; ++e) {
    // Reseeding for each case keeps its picture independent of how many random numbers the earlier
    // cases used up.
    rand_seed_taus88(500 + e, &g_rand_state);
    const GenHandle line = show(1, 0.0f, 12.0f);
    text_set_panel_style(0, line, kTextPanelMeterStyle, true, 10);
    run(300);
    if (cases[e].activated) text_panel_mark_activated(line);
    // Written just before the close, with no update in between, so the close reads this value and
    // not one chosen along the way.
    g_text_panels->close_variant = cases[e].variant;
    text_close_panel_by_handle(line, cases[e].reason);
    // A close lasts 60 updates: the picture shows it 12 updates in, and the 60 that follow carry
    // it past its end, so the next case starts without this panel.
    run(12);
    expect_picture("text_panel_close_" + std::to_string(e));
    run(60);
    ASSERT_FALSE(text_panel_is_active(line));
  }
  expect_clean();
}

// The panels' strings by id.
const char* panel_gl_strings(uint32_t* length, uint32_t id, void*) {
  // An id outside 1 to 4 yields the empty string with length 0. The literals have static storage,
  // so the returned pointer stays valid after the call.
  const char* s = "";
  switch (id) {
    case 1: s = "KELVO"; break;
    case 2: s = "STRUN"; break;
    case 3: s = "PLAY"; break;
    case 4: s = "SOUND"; break;
  }
  *length = uint32_t(std::strlen(s));
  return s;
}

// The same panels with text: the baked LED fonts bound from a database of
// the build's font tables, the panels near the camera so that each LED is a
// few pixels across.
class GlTextPanelsWithText : public GlTextPanels {
 protected:
  void SetUp() override {
    GlTextPanels::SetUp();
    if (!dev) return;
    world = std::make_unique<LoaderWorld>();
    font_bind_baked_fonts(world.get());
    // A fatal assertion inside a called function returns only from that function, so a failure in
    // the base SetUp or in the font binding has to be looked for here before the slots are read.
    if (HasFatalFailure()) return;
    for (const TextPanelFontRow& f : kTextPanelFonts) ASSERT_EQ(g_font_slots[f.font_slot].page_kind, 1);
    text_set_string_lookup(panel_gl_strings, nullptr);
    text_use_string_lookup(true);
  }
  void TearDown() override {
    if (dev) {
      // Undoes SetUp from the strings back to the fonts: the lookup is switched off, then textures
      // and slots are let go while the world they were bound from still exists, and only then is
      // the world destroyed.
      text_use_string_lookup(false);
      text_set_string_lookup(nullptr, nullptr);
      text_release_font_textures();
      text_clear_font_slots();
      adb_set_record_type_owner(kFontRecordType, nullptr);
      world.reset();
    }
    GlTextPanels::TearDown();
  }
  GenHandle show_text(uint32_t kind, uint16_t string_id, float y_value, float z_value, int32_t side = TEXT_PANEL_FROM_ABOVE) {
    TextPanelDesc d{};
    d.kind = &kKindRecords[kind];
    d.entry_side = side;
    d.y = y_value;
    d.z = z_value;
    // The string is set before the show, so the panel has its text from the start and no change
    // has to slide in.
    d.string_id = string_id;
    text_show_panel(&d, true);
    return d.handle;
  }
  // Lit LEDs of line 0 (more than a meter-free dark board has).
  static uint32_t lit_leds(const TextPanel* panel) {
    const LedBoard* b = led_find_board(text_panels_board_table(text_panel_board_table(panel->kind, 0)), panel->lines[0].board);
    // A panel whose line has no board or no cells counts as 0 lit LEDs, which fails the callers'
    // checks for more than 20 instead of reading through null.
    if (!b || !b->cells) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < uint32_t(b->size->columns) * b->size->rows; ++i) n += led_is_lit(b->cells[i].colour, 10);
    return n;
  }

  std::unique_ptr<LoaderWorld> world;
};

TEST_F(GlTextPanelsWithText, SignOpensThenGlints) {
  if (!dev) return;
  const GenHandle sign = show_text(0, 1, 0.0f, 8.0f);
  const TextPanel* p = text_panel_resolve(sign);
  for (int i = 0; i < 400 && p->reveal_step < 3; ++i) run(1);
  ASSERT_EQ(p->reveal_step, 3);
  // Checked apart from the picture, so missing glyphs are reported as such and not merely as an
  // image difference.
  EXPECT_GT(lit_leds(p), 20u) << "the title's letters light LEDs";
  expect_picture("text_panel_text_sign_reveal");
  for (int i = 0; i < 800 && !(p->glint.active && p->glint.counter >= p->glint.duration / 2); ++i) run(1);
  ASSERT_TRUE(p->glint.active);
  expect_picture("text_panel_text_sign_glint");
  expect_clean();
}

TEST_F(GlTextPanelsWithText, MenuLineAndReadOutStanding) {
  if (!dev) return;
  const GenHandle line = show_text(1, 3, 0.3f, 6.0f, TEXT_PANEL_FROM_LEFT);
  run(300);
  EXPECT_GT(lit_leds(text_panel_resolve(line)), 20u);
  expect_picture("text_panel_text_kind1");
  text_close_panel_by_handle(line, 0);
  run(60);
  const GenHandle read_out = show_text(3, 4, -0.1f, 6.0f, TEXT_PANEL_FROM_BELOW);
  text_set_panel_style(1, read_out, kTextPanelMeterStyle, true, 6);
  run(300);
  EXPECT_GT(lit_leds(text_panel_resolve(read_out)), 20u);
  expect_picture("text_panel_text_kind3");
  expect_clean();
}

TEST_F(GlTextPanelsWithText, ChangeMidSlide) {
  if (!dev) return;
  const GenHandle sign = show_text(0, 1, 0.0f, 8.0f);
  run(400);
  // Replaces string 1 by string 2 without the immediate flag, so the old letters go out first and
  // the new ones slide in.
  text_set_panel_string(sign, 2, 0, false, false);
  const TextPanel* p = text_panel_resolve(sign);
  for (int i = 0; i < 60 && p->lines[0].redraw != TEXT_LINE_CHANGE_RUNNING; ++i) run(1);
  ASSERT_EQ(p->lines[0].redraw, TEXT_LINE_CHANGE_RUNNING);
  run(4);
  expect_picture("text_panel_text_change_slide");
  expect_clean();
}

TEST_F(GlTextPanelsWithText, FiveCloseEffects) {
  if (!dev) return;
  const struct {
    int32_t reason;
    bool activated;
    uint8_t variant;
  } cases[5] = {{0, false, 2}, {1, true, 2}, {3, false, 2}, {3, false, 3}, {3, false, 4}};
  for (int e = 0; e < 5; ++e) {
    // Starts from 700 where the meter version starts from 500, so the two sets of close pictures
    // use different random sequences.
    rand_seed_taus88(700 + e, &g_rand_state);
    const GenHandle line = show_text(1, 3, 0.0f, 6.0f);
    run(300);
    if (cases[e].activated) text_panel_mark_activated(line);
    g_text_panels->close_variant = cases[e].variant;
    text_close_panel_by_handle(line, cases[e].reason);
    run(12);
    expect_picture("text_panel_text_close_" + std::to_string(e));
    run(60);
    ASSERT_FALSE(text_panel_is_active(line));
  }
  expect_clean();
}

}  // namespace text_panel_gl_test
