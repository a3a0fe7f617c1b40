// One frame of the picture viewer's gallery with its turn queue kept full
// (three turns fading, sliding and folding), updated and queued (the draw of
// the queued items is the renderer's). Prints the frame's share of a 60 Hz
// frame (the target is 0.5% at most).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/viewer.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"

namespace {

bool viewer_no_press(int, int) { return false; }
bool viewer_no_back() { return false; }
int viewer_no_controller(int) { return 8; }
int viewer_no_remembered() { return 8; }
NavActions viewer_no_nav(int, int) { return NavActions{}; }
void viewer_no_sound(uint32_t) {}
void viewer_no_reader() {}
const FeMenuInputOps kViewerInput{viewer_no_press,      viewer_no_back, viewer_no_controller, viewer_no_controller,
                                  viewer_no_remembered, viewer_no_nav,  viewer_no_sound,      viewer_no_reader};

TextureRef g_viewer_pictures[kFeGalleryPageCount + 1];

void viewer_release_frame() {
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
}

bool make_viewer() {
  gfx_init_frame_regions();
  gfx_init_frame_layers(gfx_get_frame_block());
  g_gfx_layers = gfx_get_frame_block()->layers;
  gfx_clear_draw_classes();
  gfx_register_builtin_classes();
  g_fe_menu_input = &kViewerInput;
  g_frame_state.dt = 1.0f / 60.0f;
  tex_table_init(kTexFirstDynamicId);
  // Every page's picture, 640 x 360 as the gallery's, and the locked one.
  for (uint32_t i = 0; i <= kFeGalleryPageCount; ++i) {
    TextureRef& r = g_viewer_pictures[i];
    r.width = 640;
    r.height = 360;
    r.depth = 1;
    tex_set_slot_key(i < kFeGalleryPageCount ? kFeGalleryPages[i].texture : 1u, &r, 0);
  }
  fe_viewer_reset();
  fe_viewer_open_gallery(9, 9, 0);
  fe_update_viewer();
  return g_viewer.current == &kFeGalleryContent;
}

bool viewer_ready() {
  static const bool ok = make_viewer();
  return ok;
}

void BM_GalleryFrame(benchmark::State& state) {
  if (!viewer_ready()) return state.SkipWithError("the gallery did not open");
  for (auto _ : state) {
    // Keep the queue full: a manual turn, then automatic ones, as far as
    // the queue takes them.
    fe_viewer_turn(1, kFeGalleryPageCount, kFeGalleryPageCount, (g_viewer.count & 1) != 0);
    fe_update_viewer();
    fe_draw_viewer();
    viewer_release_frame();
  }
}
BENCHMARK(BM_GalleryFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  arena_create();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&times);
  bench_print_frame_shares(times, {"BM_GalleryFrame/real_time"}, 0.5);
  benchmark::Shutdown();
  return 0;
}
