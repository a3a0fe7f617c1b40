/*
 * Shows a message or asks a question, and yields an answer even where nobody can click. An answer
 * set beforehand wins, then one from the environment, then a real SDL box if a display seems
 * present. Failing all of these, the text goes to stderr and a default is returned. The fatal exit
 * takes the same path before it ends the process.
 */
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/os/os.h"

namespace {
// Zero means that no answer is set, so storing 0 hands the choice back to the environment.
std::atomic<int> g_fixed_answer{0};

int answer_from_environment() {
  const char* v = std::getenv("KELVO_MSGBOX_ANSWER");
  if (!v) return 0;
  if (strcasecmp(v, "yes") == 0) return OS_ID_YES;
  if (strcasecmp(v, "no") == 0) return OS_ID_NO;
  if (strcasecmp(v, "ok") == 0) return OS_ID_OK;
  return 0;
}
}  // namespace

void os_set_message_box_answer(int answer) { g_fixed_answer.store(answer); }

bool os_display_available() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // These SDL drivers show no window, so they count as no display even when DISPLAY is set.
  if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) return false;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

int os_message_box(const char* text, const char* caption, uint32_t flags) {
  const bool yes_no = (flags & OS_MB_YESNO) != 0;
  int fixed = g_fixed_answer.load();
  if (!fixed) fixed = answer_from_environment();
  if (fixed) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return fixed;
  }
  if (os_display_available()) {
    const SDL_MessageBoxButtonData yes_no_buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, OS_ID_YES, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, OS_ID_NO, "No"},
    };
    const SDL_MessageBoxButtonData ok_button[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, OS_ID_OK, "OK"},
    };
    SDL_MessageBoxData data{};
    data.flags = (flags & OS_MB_ICONERROR) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    data.title = caption;
    data.message = text;
    data.numbuttons = yes_no ? 2 : 1;
    data.buttons = yes_no ? yes_no_buttons : ok_button;
    int chosen = 0;
    // A box that fails, or ends without a positive button id, falls through to stderr and the
    // default: No for a yes/no question, otherwise OK.
    if (SDL_ShowMessageBox(&data, &chosen) == 0 && chosen > 0) return chosen;
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
  return yes_no ? OS_ID_NO : OS_ID_OK;
}

void os_fatal(const char* text, const char* caption, int exit_code) {
  os_message_box(text, caption, OS_MB_OK | OS_MB_ICONERROR);
  // _Exit runs no exit handlers or static destructors and may leave stdio buffers unwritten, so
  // they are flushed first.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}
