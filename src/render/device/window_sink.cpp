// The renderer's side of the main window's events: client sizes kept within
// limits, size changes that call for new display settings, keys for the
// input layer, and the pointer.
#include "render/device/window_sink.h"

#include <cmath>

#include "core/system/main_window.h"
#include "data/save/video_settings.h"
#include "render/device/lifecycle.h"

namespace {

// Only the pointer is kept, so the hook table must outlive its use here. While it is null, or a
// single hook in it is null, the event concerned is dropped.
const GfxInputHooks* g_input_hooks = nullptr;

// The smallest size is itself 4:3, so the size and shape limits can be met together.
constexpr int32_t kMinWidth = 200;
constexpr int32_t kMinHeight = 150;
constexpr float kMinAspect = 1.3333334f;  // 4:3
constexpr float kMaxAspect = 1.7777778f;  // 16:9

int32_t round_to_int(float value) { return int32_t(std::lround(value)); }

// v moved from `from` toward `to`, but not past `limit`.
int32_t toward(int32_t from, int32_t to, int32_t limit) {
  // The ends are put in order first, so dragging either way works: from 1000 to 1500 with limit
  // 1200 gives 1200, while from 1000 to 900 with the same limit stays at 1000.
  int32_t low = from < to ? from : to, high = from < to ? to : from;
  return limit < low ? low : limit > high ? high : limit;
}

// Key 13 is the main Enter, key 108 the keypad's.
void note_enter(uint32_t key, uint8_t down) {
  const int pair = key == 13 ? 0 : key == 108 ? 1 : -1;
  if (pair < 0 || !g_input_hooks || !g_input_hooks->enter_key) return;
  g_input_hooks->enter_key(uint32_t(pair), down);
}

uint8_t sink_key_down(uint32_t character, uint32_t key, uint32_t modifiers) {
  // The Enter hook is told before the general key hook, which gets the same key as well.
  note_enter(key, 1);
  if (g_input_hooks && g_input_hooks->key_down) g_input_hooks->key_down(character, key, modifiers);
  return 1;
}

uint8_t sink_key_up(uint32_t character, uint32_t key, uint32_t modifiers) {
  note_enter(key, 0);
  if (g_input_hooks && g_input_hooks->key_up) g_input_hooks->key_up(character, key, modifiers);
  return 1;
}

uint8_t sink_mouse_move(int32_t x_value, int32_t y_value) {
  if (g_input_hooks && g_input_hooks->pointer_move)
    g_input_hooks->pointer_move(static_cast<int16_t>(x_value), static_cast<int16_t>(y_value));
  return 1;
}

uint8_t sink_buttons_down(uint32_t mask) {
  if (g_input_hooks && g_input_hooks->pointer_buttons) g_input_hooks->pointer_buttons(mask, 1);
  return 1;
}

uint8_t sink_buttons_up(uint32_t mask) {
  if (g_input_hooks && g_input_hooks->pointer_buttons) g_input_hooks->pointer_buttons(mask, 0);
  return 1;
}

uint8_t sink_wheel(float notches) {
  if (g_input_hooks && g_input_hooks->pointer_wheel) g_input_hooks->pointer_wheel(notches);
  return 1;
}

uint32_t sink_key_to_char(uint32_t key, uint32_t modifiers) {
  // 0 stands for no character when there is no hook to ask.
  return g_input_hooks && g_input_hooks->key_to_char ? g_input_hooks->key_to_char(key, modifiers) : 0;
}

void sink_raw_input(intptr_t handle) {
  if (g_input_hooks && g_input_hooks->raw_input) g_input_hooks->raw_input(handle);
}

void sink_focus(uint8_t focused) {
  if (g_input_hooks && g_input_hooks->focus) g_input_hooks->focus(focused);
}

// The window's placement becomes the display settings, kept in the record
// and written to the settings file.
void sink_placement(MainWindow* window, int32_t x_value, int32_t y_value, uint16_t width, uint16_t height) {
  settings_write_video(window, x_value, y_value, width, height, window->full_screen, window->mode_name, window->video_flags);
}

}  // namespace

// The entries are matched to the sink's fields by position, so their order must follow the
// struct's.
const WindowEventSink kGfxWindowSink = {
    gfx_on_sizing,    gfx_on_resized,   sink_key_down,      sink_key_up,    sink_mouse_move,
    sink_buttons_down, sink_buttons_up, sink_wheel,         gfx_is_fullscreen, sink_key_to_char,
    sink_raw_input,   sink_focus,       sink_placement,
};

void gfx_set_input_hooks(const GfxInputHooks* hooks) { g_input_hooks = hooks; }

// Does nothing before the hooks are set, so gfx_set_input_hooks has to come first for the window
// to be passed on.
void gfx_tell_input_main_window(WndWindow* window) {
  if (g_input_hooks && g_input_hooks->main_window) g_input_hooks->main_window(window);
}

bool gfx_is_fullscreen() { return g_gfx_device.fullscreen != 0; }

void gfx_on_sizing(int32_t* width, int32_t* height, int32_t previous_width, int32_t previous_height,
                   int32_t width_edge, int32_t height_edge) {
  // The minimums come first, which also keeps h from being 0 in the division below.
  int32_t w = *width < kMinWidth ? kMinWidth : *width;
  int32_t h = *height < kMinHeight ? kMinHeight : *height;
  const float aspect = float(w) / float(h);
  if (aspect > kMaxAspect || aspect < kMinAspect) {
    const float limit = aspect > kMaxAspect ? kMaxAspect : kMinAspect;
    if (width_edge && !height_edge) {
      // Only the dragged side gives way: at height 600 the widest width is 1067, so a drag from
      // 1000 to 1400 stops there.
      w = toward(previous_width, w, round_to_int(float(h) * limit));
    } else if (height_edge && !width_edge) {
      h = toward(previous_height, h, round_to_int(float(w) / limit));
    } else if (aspect > kMaxAspect) {
      // With both edges or neither moving, the side that is too long is cut: 1400 by 600 becomes
      // 1067 by 600, and 800 by 900 becomes 800 by 600. Neither cut can go below the minimum size.
      w = round_to_int(float(h) * kMaxAspect);
    } else {
      h = round_to_int(float(w) / kMinAspect);
    }
  }
  *width = w;
  *height = h;
}

void gfx_on_resized() {
  GfxDeviceRecord& g = g_gfx_device;
  gfx_read_client_size();
  const int32_t w = g.client_width, h = g.client_height;
  // The size alone is not enough: a window now on another monitor, or settings still full screen,
  // also call for a change.
  const bool unchanged = g.params.windowed && !g.fullscreen && uint32_t(w) == g.params.back_buffer_width &&
                         uint32_t(h) == g.params.back_buffer_height && g.window_monitor == g.monitor;
  // The device is not touched here, only the request is noted. An unchanged size leaves an earlier
  // request standing.
  if (!unchanged) g.mode_change = 1;
}
