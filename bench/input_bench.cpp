// The input poll of one frame with eight devices (four XInput-style pads,
// three joysticks and a Wii remote), the 35 actions read through the menu
// and the play reader, and the readers released: its share of a 60 Hz frame.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_times.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/input.h"
#include "input/readers.h"
#include "input/saved_controls.h"
#include "platform/pad/pad.h"

namespace {

bool wii_connect() { return true; }
bool wii_connected() { return true; }
bool wii_refresh(PadWiiState* out) {
  *out = PadWiiState{};
  out->core_buttons = 1u << 11;
  out->tilt_degrees = 30.0f;
  return true;
}
void wii_mode(uint8_t) {}
uint8_t wii_current_mode() { return 0x31; }
void wii_leds(uint8_t) {}
const PadWiiOps kWii = {wii_connect, wii_connected, wii_refresh, wii_mode, wii_current_mode, wii_leds};

void BM_InputFrame(benchmark::State& state) {
  // The last argument, 0, keeps a video driver already set in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  pad_wii_set_ops(&kWii);
  // Seven virtual devices; the eighth of the count checked after the loop comes through kWii.
  int pads[7];
  for (int i = 0; i < 4; ++i) pads[i] = pad_virtual_attach(PAD_VIRTUAL_XBOX, 0x045E, 0x028E, "Xbox-style pad");
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "Stick %d", i);
    pads[4 + i] = pad_virtual_attach(PAD_VIRTUAL_JOYSTICK, 0x1234, static_cast<uint16_t>(i + 1), name);
  }
  inp_init();
  inp_post_load();
  inp_register_actions();
  g_inp_saved_controls.profile_count = 0;
  for (int slot = 0; slot < 8; ++slot) {
    inp_make_profile(&g_inp_saved_controls.profiles[slot], "bench", slot < 4 ? 4 : 0);
    g_slot_profile[slot] = static_cast<int8_t>(slot);
  }
  g_inp_saved_controls.profile_count = 8;
  uint32_t menu_press = 0, play_press = 0;
  int frame = 0;
  for (auto _ : state) {
    // One pad's button is set per frame, and its state flips every four frames: frames 0 to 3
    // release pads 0 to 3, frames 4 to 7 press them, so frame 6 presses pad 2.
    pad_virtual_button(pads[frame & 3], SDL_CONTROLLER_BUTTON_A, (frame >> 2) & 1);
    inp_sort_listeners();
    inp_frame_begin();
    uint32_t presses = 0;
    float axes = 0.0f;
    for (int action = 1; action <= 35; ++action) {
      presses += inp_action_press_count(&menu_press, g_menu_reader, action, 2);
      presses += inp_action_down(action, &play_press, g_play_reader, 2);
      axes += inp_action_axis(&play_press, g_play_reader, action, 2);
    }
    benchmark::DoNotOptimize(presses);
    benchmark::DoNotOptimize(axes);
    inp_release_readers();
    ++frame;
  }
  // Read before the pads are detached. The library may call this function several times with
  // growing iteration counts, so each call must undo its own set-up.
  if (g_connected_count != 8) state.SkipWithError("not every device connected");
  for (int p : pads) pad_virtual_detach(p);
  inp_teardown(nullptr);
}
BENCHMARK(BM_InputFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double us = times.of("BM_InputFrame");
  // The time is taken in microseconds, matching the benchmark's unit: a frame is about 16667, so
  // 166.7 would print as 1%.
  if (us > 0) std::printf("input frame: %.3f%% of a 60 Hz frame (target <= 1%%)\n", us / (1e6 / 60.0) * 100.0);
  benchmark::Shutdown();
  return 0;
}
