// libFuzzer target: the KELVO_INPUT script, read from its file as the game
// reads it and run over its first frames (keys pushed as events, virtual pads
// attached, moved and detached under SDL's dummy drivers).
#include <SDL.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/pad/pad.h"

namespace {

constexpr uint32_t kFramesRun = 12;  // the seeds' commands lie in these frames
std::string g_script_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  SDL_Init(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  const char* base = std::getenv("TMPDIR");
  g_script_path = std::string(base && base[0] == '/' ? base : "/tmp") + "/kelvo_input_fuzz_" +
                  std::to_string(getpid()) + ".txt";
  setenv("KELVO_INPUT", g_script_path.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_script_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  pad_script_reset();
  for (uint32_t frame = 0; frame < kFramesRun; ++frame) pad_script_frame(frame, 1);
  // Each input starts without the pads and events of the one before.
  for (int n = 0; n < 16; ++n) pad_virtual_detach(n);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::remove(g_script_path.c_str());
  return 0;
}
