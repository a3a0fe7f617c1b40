// KELVO_INPUT=file: keys and virtual pads scripted by frame for unattended
// runs. One command a line, "#" starts a comment:
//   <frame> key down|up <SDL key name>        e.g. "50 key down Left Alt"
//   <frame> pad attach xbox|guitar|joystick [vvvv:pppp]
//   <frame> pad <n> button <b> 0|1
//   <frame> pad <n> axis <a> <value -32768..32767>
//   <frame> pad <n> hat <h> <SDL hat bits>
//   <frame> pad <n> detach
// Frames count the rounds of the window's message pump, from 1.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pad/pad.h"

namespace {

constexpr int kLines = 512;
struct Line {
  uint32_t frame;
  char text[96];
};
Line g_lines[kLines];
int g_line_count = 0;
bool g_loaded = false;
uint16_t g_held_mod = 0;

void load() {
  g_loaded = true;
  const char* path = std::getenv("KELVO_INPUT");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "r");
  if (!f) return;
  char buf[160];
  while (g_line_count < kLines && std::fgets(buf, sizeof(buf), f)) {
    char* hash = std::strchr(buf, '#');
    if (hash) *hash = 0;
    unsigned frame = 0;
    int used = 0;
    if (std::sscanf(buf, " %u %n", &frame, &used) != 1) continue;
    Line& l = g_lines[g_line_count++];
    l.frame = frame;
    std::snprintf(l.text, sizeof(l.text), "%s", buf + used);
    const size_t n = std::strlen(l.text);
    for (size_t i = n; i > 0 && (l.text[i - 1] == '\n' || l.text[i - 1] == '\r' || l.text[i - 1] == ' '); --i)
      l.text[i - 1] = 0;
  }
  std::fclose(f);
}

uint16_t mod_of(SDL_Keycode k) {
  switch (k) {
    case SDLK_LALT: return KMOD_LALT;
    case SDLK_RALT: return KMOD_RALT;
    case SDLK_LCTRL: return KMOD_LCTRL;
    case SDLK_RCTRL: return KMOD_RCTRL;
    case SDLK_LSHIFT: return KMOD_LSHIFT;
    case SDLK_RSHIFT: return KMOD_RSHIFT;
    default: return 0;
  }
}

void run_key(const char* text, uint32_t window_id) {
  char updown[8] = {};
  int used = 0;
  if (std::sscanf(text, "key %7s %n", updown, &used) != 1) return;
  const SDL_Keycode key = SDL_GetKeyFromName(text + used);
  if (key == SDLK_UNKNOWN) return;
  const bool down = std::strcmp(updown, "down") == 0;
  const uint16_t mod = mod_of(key);
  g_held_mod = static_cast<uint16_t>(down ? g_held_mod | mod : g_held_mod & ~mod);
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  ev.key.windowID = window_id;
  ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.key.keysym.sym = key;
  ev.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  ev.key.keysym.mod = g_held_mod;
  SDL_PushEvent(&ev);
}

void run_pad(const char* text) {
  char kind[16] = {};
  unsigned vendor = 0, product = 0;
  if (std::sscanf(text, "pad attach %15s %x:%x", kind, &vendor, &product) >= 1) {
    const PadVirtualKind k = std::strcmp(kind, "xbox") == 0     ? PAD_VIRTUAL_XBOX
                             : std::strcmp(kind, "guitar") == 0 ? PAD_VIRTUAL_GUITAR
                                                                : PAD_VIRTUAL_JOYSTICK;
    if (k == PAD_VIRTUAL_XBOX && !vendor) vendor = 0x045E, product = 0x028E;
    pad_virtual_attach(k, static_cast<uint16_t>(vendor), static_cast<uint16_t>(product), "Scripted pad");
    return;
  }
  int n = 0, index = 0, value = 0;
  char what[16] = {};
  const int got = std::sscanf(text, "pad %d %15s %d %d", &n, what, &index, &value);
  if (got == 2 && std::strcmp(what, "detach") == 0) pad_virtual_detach(n);
  if (got != 4) return;
  if (std::strcmp(what, "button") == 0) pad_virtual_button(n, index, value != 0);
  if (std::strcmp(what, "axis") == 0) pad_virtual_axis(n, index, static_cast<int16_t>(value));
  if (std::strcmp(what, "hat") == 0) pad_virtual_hat(n, index, static_cast<uint8_t>(value));
}

}  // namespace

void pad_script_frame(uint32_t frame, uint32_t sdl_window_id) {
  if (!g_loaded) load();
  for (int i = 0; i < g_line_count; ++i) {
    const Line& l = g_lines[i];
    if (l.frame != frame) continue;
    if (std::strncmp(l.text, "key ", 4) == 0) run_key(l.text, sdl_window_id);
    if (std::strncmp(l.text, "pad ", 4) == 0) run_pad(l.text);
  }
}

void pad_script_reset() {
  g_loaded = false;
  g_line_count = 0;
  g_held_mod = 0;
}
