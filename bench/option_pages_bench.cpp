// One frame of two option pages, updated and queued (the draw of the
// queued items is the renderer's): the keyboard's binding page with the
// guitar list of a controller (17 rows, their binding names built again
// every frame) and the guitar layout with its labels fitted. Prints each
// frame's share of a 60 Hz frame (the target is 0.5% at most).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_font.h"
#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "frontend/pages/binding_page.h"
#include "frontend/pages/controller_layout.h"
#include "frontend/pages/menu_input.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/saved_controls.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "ui/draw/calls.h"
#include "ui/nav/pointer.h"
#include "ui/text/draw.h"
#include "ui/text/fonts.h"

namespace {

std::vector<uint8_t> g_pages_font;

bool pages_no_press(int, int) { return false; }
bool pages_no_back() { return false; }
int pages_no_controller(int) { return 8; }
int pages_no_remembered() { return 8; }
NavActions pages_no_nav(int, int) { return NavActions{}; }
void pages_no_sound(uint32_t) {}
void pages_no_reader() {}
const FeMenuInputOps kPagesInput{pages_no_press,      pages_no_back, pages_no_controller, pages_no_controller,
                                 pages_no_remembered, pages_no_nav,  pages_no_sound,      pages_no_reader};

void release_frame() {
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
}

bool make_pages() {
  gfx_init_frame_regions();
  gfx_init_frame_layers(gfx_get_frame_block());
  g_gfx_layers = gfx_get_frame_block()->layers;
  gfx_clear_draw_classes();
  gfx_register_builtin_classes();
  text_register_text_class();
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  text_clear_font_slots();
  g_pages_font = bench_ascii_font();
  text_bind_font(kFontKeys[2].key, g_pages_font.data(), g_pages_font.size(), 0, nullptr);
  if (!ui_create_hotspot_pools()) return false;
  g_fe_menu_input = &kPagesInput;
  g_frame_state.dt = 1.0f / 60.0f;
  // A guitar in slot 0 with a profile binding every slot to a button.
  g_inp_saved_controls.profile_count = 1;
  for (uint32_t a = 0; a < kGameActions; ++a) g_inp_saved_controls.profiles[0].binding_masks[a] = 1u << (a % 24);
  g_slot_profile[0] = 0;
  g_controller_slots[0].connected = 1;
  g_slot_type_bytes[0][0] = 6;
  // The guitar's picture: its size is what the layout reads of it.
  static TextureRef picture{};
  picture.width = 512;
  picture.height = 440;
  picture.depth = 1;
  tex_table_init(kTexFirstDynamicId);
  tex_set_slot_key(13, &picture, 0);
  if (!fe_binding_open(0, 1)) return false;
  const FeControllerInfoMemory info{0, 6, 0};
  fe_controller_page_request(&info);
  for (int i = 0; i < 40; ++i) {
    g_ui_pointer.hotspot_count = 0;
    fe_binding_update();
    fe_update_controller_page();
    release_frame();
  }
  return true;
}

bool pages_ready() {
  static const bool ok = make_pages();
  return ok;
}

void BM_BindingPageFrame(benchmark::State& state) {
  if (!pages_ready()) return state.SkipWithError("the pages did not open");
  for (auto _ : state) {
    g_ui_pointer.hotspot_count = 0;
    fe_binding_update();
    fe_binding_draw();
    release_frame();
  }
}
BENCHMARK(BM_BindingPageFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GuitarLayoutFrame(benchmark::State& state) {
  if (!pages_ready()) return state.SkipWithError("the pages did not open");
  for (auto _ : state) {
    fe_update_controller_page();
    fe_draw_controller_page();
    release_frame();
  }
}
BENCHMARK(BM_GuitarLayoutFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  arena_create();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&times);
  bench_print_frame_shares(times, {"BM_BindingPageFrame/real_time", "BM_GuitarLayoutFrame/real_time"}, 0.5);
  benchmark::Shutdown();
  return 0;
}
