// Display modes from SDL's displays, for backends that present through SDL
// and for tests that want the machine's own modes.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_recording.h"

bool gpu_rec_config_from_displays(GpuRecordingConfig* out) {
  gpu_rec_default_config(out);
  // The video subsystem is counted: this start pairs with the quit below and
  // leaves any other user's start alone.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  GpuRecAdapterConfig model = out->adapters[0];
  int displays = SDL_GetNumVideoDisplays();
  uint32_t count = 0;
  for (int i = 0; i < displays && count < kGpuRecMaxAdapters; i++) {
    GpuRecAdapterConfig& a = out->adapters[count];
    a = model;
    a.monitor = uint32_t(i + 1);
    a.mode_count = 0;
    const char* name = SDL_GetDisplayName(i);
    std::snprintf(a.identifier.description, sizeof a.identifier.description, "%s", name ? name : "Display");
    a.identifier.device_identifier[15] = uint8_t(i);
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(i, &mode) != 0) continue;
    a.current_mode = {uint32_t(mode.w), uint32_t(mode.h), uint32_t(mode.refresh_rate), GPU_FMT_X8R8G8B8,
                      GPU_SCANLINE_PROGRESSIVE};
    int modes = SDL_GetNumDisplayModes(i);
    for (int m = 0; m < modes && a.mode_count < kGpuRecMaxModes; m++) {
      if (SDL_GetDisplayMode(i, m, &mode) != 0 || mode.w <= 0 || mode.h <= 0) continue;
      GpuDisplayMode entry = {uint32_t(mode.w), uint32_t(mode.h), uint32_t(mode.refresh_rate), GPU_FMT_X8R8G8B8,
                              GPU_SCANLINE_PROGRESSIVE};
      bool seen = false;
      for (uint32_t k = 0; k < a.mode_count; k++)
        seen |= a.modes[k].width == entry.width && a.modes[k].height == entry.height &&
                a.modes[k].refresh_rate == entry.refresh_rate;
      if (!seen) a.modes[a.mode_count++] = entry;
    }
    if (a.mode_count == 0) a.modes[a.mode_count++] = a.current_mode;
    count++;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (count == 0) {
    gpu_rec_default_config(out);
    return false;
  }
  out->adapter_count = count;
  return true;
}
