// One frame of the front end's widgets (both message boxes, both caption
// bars and a 200-row scrolling list, updated and queued) against the same
// panels and texts queued by direct UI calls with frames and rects worked
// out beforehand. Prints the ratio after the usual table. Queueing only:
// the draw of the queued items is the same for both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_font.h"
#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "frontend/pages/caption.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "frontend/pages/selector.h"
#include "frontend/pages/text_style.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "ui/text/fonts.h"
#include "ui/nav/pointer.h"
#include "ui/text/draw.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"

namespace {

// One lazily built Scene serves both benchmarks: make() prepares the renderer's lists, the font
// and the hot-spot pools, posts the texts, runs 40 updates, and capture() then keeps the resulting
// frames and rects. BM_WidgetFrame updates and queues through the widgets, while BM_DirectCalls
// queues from the captured values with direct_draw(). Both read the list's offset and selection
// from the same selector, and both end each iteration with release() so that queued records don't
// pile up. The arena has to exist before the Scene is built, so main() creates it first.
constexpr uint32_t kRows = 200;
constexpr uint8_t kMid = kAnchorScreen | kAnchorHCentre | kAnchorVCentre;
// Measured from the screen's centre: under kMid the 1280x720 screen runs from -640 to 640 and -360
// to 360, so this list is 1000 wide and 600 high.
const AnchoredRect kListRect{-500, -300, 500, 300, kMid, kMid};
const char kBody[] = "ab ba ab ba ab";
const char kRow[] = "ab ba";

// At file scope because text_bind_font is given a pointer into it; refilling it after the binding
// could move the bytes.
std::vector<uint8_t> g_bench_font;

// Idle input: no press, no back and no navigation, so the menu state gets the same input on every
// frame.
bool bench_no_press(int, int) { return false; }
bool bench_no_back() { return false; }
int bench_no_controller(int) { return 8; }
int bench_no_remembered() { return 8; }
NavActions bench_no_nav(int, int) { return NavActions{}; }
void bench_no_sound(uint32_t) {}
void bench_no_reader() {}
// Filled by position, so the entries must follow the member order of FeMenuInputOps.
// bench_no_controller serves two members.
const FeMenuInputOps kBenchInput{bench_no_press,  bench_no_back, bench_no_controller, bench_no_controller,
                                 bench_no_remembered, bench_no_nav, bench_no_sound,   bench_no_reader};

// The length leaves out the terminator: kRow takes 6 bytes, so 5 is reported.
const char* bench_row_text(uint32_t* length) {
  *length = uint32_t(sizeof kRow - 1);
  return kRow;
}

struct Scene {
  FeScrollSelector list{};
  UiPanel list_panel{};
  // The direct way's frames and rects, taken from the widgets once.
  UiPanelFrame frames[5];
  // Entries 0 and 1 are the caption bars, 2 and 3 the message boxes. The list has only a frame and
  // a layer, at index 4, since its rows are queued one by one. The texts are borrowed pointers, so
  // posting new text after capture() could leave them stale.
  AnchoredRect text_rects[4];
  const char* texts[4];
  uint32_t lengths[4];
  int32_t layers[5];
  TextParams params[4];
  FeScrollLayout layout{};
  bool ok = false;

  bool make() {
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    gfx_register_builtin_classes();
    text_register_text_class();
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
    g_bench_font = bench_ascii_font();
    text_bind_font(kFontKeys[2].key, g_bench_font.data(), g_bench_font.size(), 0, nullptr);
    if (!ui_create_hotspot_pools()) return false;
    g_fe_menu_input = &kBenchInput;
    g_frame_state.dt = 1.0f / 60.0f;
    fe_reset_message_boxes();
    fe_reset_caption_bars();
    fe_post_button_text(0, kBody, uint32_t(sizeof kBody - 1), 0);
    hud_set_message_text(kBody, 0, uint32_t(sizeof kBody - 1));
    fe_post_caption_text(0, kBody, uint32_t(sizeof kBody - 1), false);
    // The length is counted by hand: three pairs of letters and two line breaks make 8. Change it
    // along with the text.
    fe_post_caption_text(1, "ab\nba\nab", 8, true);
    list.base.ops = &kFeSelectorBaseOps;
    fe_selector_open(&list.base, kRows, 100);
    ui_init_panel(&list_panel, 3, 100.0);
    // 40 steps of 1/60 s give the widgets about 0.67 s of frame time before capture() reads their
    // state.
    for (int i = 0; i < 40; ++i) {
      widgets_update();
      release();
    }
    capture();
    return true;
  }

  void widgets_update() {
    // Each frame starts from an empty count instead of carrying on from the last frame's hot
    // spots.
    g_ui_pointer.hotspot_count = 0;
    fe_update_caption_bar(0);
    fe_update_caption_bar(1);
    fe_update_message_boxes(0);
    fe_update_message_boxes(1);
    fe_scroll_list_update(&list, kListRect, 27.0f, 0.0f, nullptr, 0);
  }
  void widgets_draw() {
    fe_draw_caption_bar(0);
    fe_draw_caption_bar(1);
    fe_draw_message_box(0);
    fe_draw_message_box(1);
    // On false the whole list is left out of the frame, its rows and bar included.
    if (!fe_scroll_list_begin(list_panel, &layout, kListRect, 0, 27.0f)) return;
    for (uint32_t i = 0; i < list.base.count; ++i) {
      // Row 0 starts 10 below the content's top when the offset is 0. With a pitch of 30 and an
      // offset of 300, row 10 would take that place.
      const float top = layout.content.top + 10.0f - list.offset + float(i) * layout.pitch;
      // Skips a row only when it lies wholly above or below the content; one that crosses an edge
      // is still queued.
      if (top + layout.pitch < layout.content.top || top > layout.content.bottom) continue;
      if (i == list.base.selected) fe_scroll_list_highlight(layout, *layout.frame, top);
      uint32_t length = 0;
      const char* text = bench_row_text(&length);
      ui_draw_text_args(length, text, *layout.frame, 0, layout.params, AnchoredPoint{layout.row_left, top + 27.0f, 0},
                        layout.row_right - layout.row_left, layout.content);
    }
    fe_draw_scroll_list_bar(layout, list);
  }

  // The frames and rects the widgets ended with, for the direct way.
  void capture() {
    // ui_fill_panel_frame needs somewhere to put this rect; nothing here reads it.
    AnchoredRect grown;
    for (int b = 0; b < 2; ++b) {
      const FeCaptionBar& bar = g_fe_caption_bars[b];
      ui_fill_panel_frame(&frames[b], bar.rect, &grown, bar.panel, b ? kFeStyleOverlay : kFeStyleFront, false, 0);
      // The text area is the bar less 25 on each side, so a bar 400 wide leaves 350 for text.
      text_rects[b] = AnchoredRect{bar.rect.left + 25, bar.rect.top + 25, bar.rect.right - 25, bar.rect.bottom - 25,
                                   bar.rect.anchor0, bar.rect.anchor1};
      texts[b] = bar.current.text, lengths[b] = bar.current.length;
      layers[b] = b ? 1 : -1;
      params[b] = fe_ui_text_params(27.0f, 2 << 4);
    }
    for (int b = 0; b < 2; ++b) {
      const FeMessageBox& box = g_fe_message_boxes[b];
      ui_fill_panel_frame(&frames[2 + b], g_fe_message_rect, &grown, box.panel, b ? kFeStyleOverlay : kFeStyleFront,
                          false, 0);
      const AnchoredRect& r = g_fe_message_rect;
      text_rects[2 + b] = AnchoredRect{r.left + 25, r.top + 25, r.right - 25, r.bottom - 25, r.anchor0, r.anchor1};
      // Takes the line the box is showing after the last update, not simply the first one posted.
      texts[2 + b] = box.lines[box.shown].current.text, lengths[2 + b] = box.lines[box.shown].current.text_length;
      layers[2 + b] = b ? 2 : -1;
      params[2 + b] = fe_ui_text_params(27.0f * box.text_scale, kFePlaceTopCentre);
    }
    ui_fill_panel_frame(&frames[4], kListRect, &grown, list_panel, kFeStyleOverlay, false, 0);
    fe_scroll_list_layout(&layout, kListRect, 0, 27.0f);
    // Points into this Scene's own array, so a copy of the Scene would still refer to the
    // original's frame.
    layout.frame = &frames[4];
    layers[4] = 0;
  }

  void direct_draw() {
    const AnchoredRect screen{-640, -360, 640, 360, kMid, kMid};
    for (int i = 0; i < 4; ++i) {
      ui_draw_panel(frames[i], layers[i], nullptr, false);
      ui_draw_text_in_rect(lengths[i], texts[i], text_rects[i], frames[i], layers[i], params[i], screen);
    }
    ui_draw_panel(frames[4], 0, nullptr, false);
    // The row positions and the visibility test must stay in step with widgets_draw(), or the two
    // ways would queue different numbers of rows and the ratio would mean nothing.
    for (uint32_t i = 0; i < kRows; ++i) {
      const float top = layout.content.top + 10.0f - list.offset + float(i) * layout.pitch;
      if (top + layout.pitch < layout.content.top || top > layout.content.bottom) continue;
      if (i == list.base.selected) fe_scroll_list_highlight(layout, frames[4], top);
      ui_draw_text_args(uint32_t(sizeof kRow - 1), kRow, frames[4], 0, layout.params,
                        AnchoredPoint{layout.row_left, top + 27.0f, 0}, layout.row_right - layout.row_left,
                        layout.content);
    }
    fe_draw_scroll_list_bar(layout, list);
  }

  void release() {
    // The lists link records held in the region that is rewound next, so they are emptied before
    // that memory is used again.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
  }
};

// Tried once only: a failed make() still sets made, and both benchmarks then skip on ok being
// false.
Scene& scene() {
  static Scene s;
  static bool made = false;
  if (!made) s.ok = s.make(), made = true;
  return s;
}

void BM_WidgetFrame(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) return state.SkipWithError("no hot-spot pool");
  for (auto _ : state) {
    s.widgets_update();
    s.widgets_draw();
    s.release();
  }
}
BENCHMARK(BM_WidgetFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DirectCalls(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) return state.SkipWithError("no hot-spot pool");
  // No update runs here, so the offset and selection stay as they were and each iteration queues
  // the same rows.
  for (auto _ : state) {
    s.direct_draw();
    s.release();
  }
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  arena_create();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&times);
  // UseRealTime() adds "/real_time" to the reported names, so the lookups need that suffix.
  const double widgets = times.of("BM_WidgetFrame/real_time"), direct = times.of("BM_DirectCalls/real_time");
  // Without two times above zero there is no ratio to print, and the division is not reached.
  if (widgets > 0 && direct > 0)
    std::printf("two boxes, two bars and a %u-row list: %.1f us a frame through the widgets, %.1f by direct calls: "
                "%.2fx the time\n",
                kRows, widgets, direct, widgets / direct);
  benchmark::Shutdown();
  return 0;
}
