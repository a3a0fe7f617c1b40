// One frame of the front end at the song select: the front-end flow's
// update of its top state (the menus' machine, the idle clock, the loader's
// step), the song-select page's update and its queued draw, against 1% of
// a 60 Hz frame. Queueing only, on the recording device's records: the
// draw of the queued items belongs to the renderer's benchmarks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_font.h"
#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/system/main_window.h"
#include "frontend/flows/front.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/menu_background.h"
#include "frontend/pages/message.h"
#include "frontend/pages/song.h"
#include "frontend/flows/stack.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "ui/text/fonts.h"
#include "ui/nav/pointer.h"
#include "ui/text/draw.h"

namespace {

// front_bench_make() sets up the draw lists, the font and the hot-spot pools, then pushes flow
// states until the song select is on top. front_bench_frame() updates the flow and the page,
// queues their draws and throws the queued records away. BM_FrontEndFrame runs that function 60
// times untimed before measuring it, and main() sets the result against its share of a frame.
std::vector<uint8_t> g_front_bench_font;

// Idle input, so no press, back or navigation reaches the flow to move it off the song select.
bool front_bench_no_press(int, int) { return false; }
bool front_bench_no_back() { return false; }
int front_bench_no_controller(int) { return 8; }
int front_bench_no_remembered() { return 8; }
NavActions front_bench_no_nav(int, int) { return NavActions{}; }
void front_bench_no_sound(uint32_t) {}
void front_bench_no_reader() {}
// Filled by position, so the order must match the members of FeMenuInputOps.
const FeMenuInputOps kFrontBenchInput{front_bench_no_press,      front_bench_no_back, front_bench_no_controller,
                                      front_bench_no_controller, front_bench_no_remembered, front_bench_no_nav,
                                      front_bench_no_sound,      front_bench_no_reader};

bool front_bench_make() {
  gfx_init_frame_regions();
  gfx_init_frame_layers(gfx_get_frame_block());
  g_gfx_layers = gfx_get_frame_block()->layers;
  gfx_clear_draw_classes();
  gfx_register_builtin_classes();
  text_register_text_class();
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  text_clear_font_slots();
  g_front_bench_font = bench_ascii_font();
  text_bind_font(kFontKeys[2].key, g_front_bench_font.data(), g_front_bench_font.size(), 0, nullptr);
  if (!ui_create_hotspot_pools()) return false;
  g_fe_menu_input = &kFrontBenchInput;
  g_fe_menu_panels = &kFeMenuPanelsNone;
  g_frame_state.dt = 1.0f / 60.0f;
  g_main_window.settings_loaded = 1;
  fe_reset_message_boxes();
  fe_menubg_init(4096);
  // Two stacks are involved: kFlowFrontEnd goes on the top flow, then the three menu states go on
  // the front end's own stack. The last one pushed is the top, so the song select must come last.
  fe_build_flow_top();
  fe_stack_prepare(&g_flow_top);
  fe_stack_push(&g_flow_top, kFlowFrontEnd);
  fe_stack_push(fe_front_stack(), kFrontPlayMenu);
  fe_stack_push(fe_front_stack(), kFrontDifficulty);
  fe_stack_push(fe_front_stack(), kFrontSongSelect);
  return true;
}

void front_bench_release() {
  // The lists are emptied before the record region is rewound, because they link records stored
  // there. The hot-spot count is cleared too, so nothing adds up over many frames.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
  g_ui_pointer.hotspot_count = 0;
}

void front_bench_frame() {
  // Updates come before the draws, so the queued items show this frame's state; the release comes
  // last.
  fe_menubg_step();
  fe_stack_update_top(&g_flow_top);
  fe_update_song_page();
  fe_stack_draw_top(&g_flow_top, nullptr);
  fe_draw_song_page();
  front_bench_release();
}

void BM_FrontEndFrame(benchmark::State& state) {
  // The static makes the set-up happen once even if the library calls this function repeatedly.
  // The 60 frames below, one second at the fixed step, run again on each call.
  static const bool made = front_bench_make();
  if (!made) return state.SkipWithError("no hot-spot pool");
  for (int i = 0; i < 60; ++i) front_bench_frame();  // the page opened and settled
  for (auto _ : state) front_bench_frame();
}
BENCHMARK(BM_FrontEndFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  // The arena must exist before the benchmark runs, since front_bench_make() is first called from
  // there.
  arena_create();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&times);
  const double frame = times.of("BM_FrontEndFrame/real_time");
  // 1e6 / 60 is 16666.7 us a frame, so 1% is about 166.7 us. A measured 50 us would print as
  // 0.300.
  constexpr double kOnePercentOfAFrameUs = 1e6 / 60.0 / 100.0;
  if (frame > 0)
    std::printf("front-end frame: %.2f us, %.3f of 1%% of a 60 Hz frame (target <= 1)\n", frame,
                frame / kOnePercentOfAFrameUs);
  return 0;
}
