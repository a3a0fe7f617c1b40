// The splash window on SDL: a plain window surface that the picture is
// copied into, so that nothing but the main thread ever touches SDL.
#include <cstring>
#include <string>

#include "platform/wnd/wnd_internal.h"
#include "platform/wnd/wnd_splash.h"

struct WndSplash {
  SDL_Window* window;
  SDL_Surface* picture;
  bool visible;
};

namespace {

// Sets a hint for the length of one call and puts the old value back.
struct ScopedHint {
  const char* name;
  std::string old;
  bool had;
  ScopedHint(const char* text, const char* value) : name(text) {
    const char* v = SDL_GetHint(text);
    had = v != nullptr;
    if (had) old = v;
    SDL_SetHint(text, value);
  }
  ~ScopedHint() {
    if (had)
      SDL_SetHint(name, old.c_str());
    else
      SDL_ResetHint(name);
  }
};

}  // namespace

WndSplash* wnd_splash_create(const char* title, int32_t x_value, int32_t y_value, const uint32_t* pixels, uint32_t width,
                             uint32_t height) {
  if (!pixels || width == 0 || height == 0 || width > 16384 || height > 16384 || !wnd_init()) return nullptr;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!picture) return nullptr;
  for (int row = 0; row < h; ++row)
    std::memcpy(static_cast<uint8_t*>(picture->pixels) + static_cast<size_t>(row) * picture->pitch,
                pixels + static_cast<size_t>(row) * width, width * sizeof(uint32_t));
  const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_UTILITY;
  SDL_Window* window = SDL_CreateWindow(title ? title : "", x_value, y_value, w, h, flags);
  if (!window) {
    SDL_FreeSurface(picture);
    return nullptr;
  }
  return new WndSplash{window, picture, false};
}

void wnd_splash_show(WndSplash* splash) {
  if (!splash) return;
  {
    ScopedHint no_focus(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_ShowWindow(splash->window);
  }
  splash->visible = true;
  wnd_splash_paint(splash);
}

void wnd_splash_paint(WndSplash* splash) {
  if (!splash || !splash->visible) return;
  // The window's own pixels, not a renderer: a splash needs no GPU context.
  ScopedHint plain(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* target = SDL_GetWindowSurface(splash->window);
  if (!target) return;
  SDL_BlitSurface(splash->picture, nullptr, target, nullptr);
  SDL_UpdateWindowSurface(splash->window);
}

bool wnd_splash_visible(const WndSplash* splash) { return splash && splash->visible; }

bool wnd_splash_rect(const WndSplash* splash, WndRect* out) {
  if (!splash || !out) return false;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(splash->window, &x, &y);
  SDL_GetWindowSize(splash->window, &w, &h);
  *out = WndRect{x, y, x + w, y + h};
  return true;
}

void wnd_splash_destroy(WndSplash* splash) {
  if (!splash) return;
  SDL_DestroyWindow(splash->window);
  SDL_FreeSurface(splash->picture);
  delete splash;
}
