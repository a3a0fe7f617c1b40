// The message queue: SDL's events become the messages a window procedure
// expects, and the unattended frame limit arrives as a close request.
#include <cstring>

#include "platform/os/os.h"
#include "platform/os/os_crash.h"
#include "platform/os/os_frame_clock.h"
#include "platform/pad/pad.h"
#include "platform/wnd/wnd_internal.h"

namespace {

// What taking an entry off the queue does besides returning its message.
enum class Effect : uint8_t {
  none,
  key,          // updates the keyboard state
  focus,        // a = 1 gained, 0 lost; then WM_ACTIVATEAPP
  state,        // a = the state SDL reports; sends WM_SIZE, returns nothing
  user_resize,  // a, b = client size SDL reports; the sizing messages, returns nothing
  user_move,    // a, b = outer position; the move loop's messages, returns nothing
};

// One queued item. For state, user_resize and user_move the message only names the window, and a
// and b carry the data.
struct Entry {
  WndMessage msg;
  Effect effect;
  uint8_t specific_vk;
  uint16_t sdl_mod;
  int32_t a, b;
};

constexpr int kQueueSize = 1024;
Entry g_queue[kQueueSize];
int g_count = 0;
// True between the call that gathered SDL's events and the call that finds nothing left, so a pump
// gathers once per round.
bool g_round_open = false;
// Kept outside the queue, so a full queue can't lose the quit request and wnd_queue_forget can't
// drop it.
bool g_quit_pending = false;
int g_quit_code = 0;
// Changed while events are gathered, so it can run ahead of the messages the program has taken.
uint32_t g_mouse_buttons = 0;  // WND_MK_* button bits as the events reported them

// When the queue is full the new entry is refused and the older ones stay. The event translators
// ignore the result, so such input is dropped.
bool push(const Entry& entry) {
  if (g_count == kQueueSize) return false;
  g_queue[g_count++] = entry;
  return true;
}

Entry message_entry(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Entry e{};
  e.msg = WndMessage{window, message, wparam, lparam};
  e.effect = Effect::none;
  return e;
}

intptr_t pack_point(int32_t x_value, int32_t y_value) {
  // Masking keeps a negative x from spilling into y's half: (-1, 5) packs to 0x0005FFFF.
  const uint32_t v = (static_cast<uint32_t>(x_value) & 0xFFFFu) | ((static_cast<uint32_t>(y_value) & 0xFFFFu) << 16);
  return static_cast<intptr_t>(v);
}

uint32_t modifier_mk() {
  const SDL_Keymod mod = SDL_GetModState();
  uint32_t mk = 0;
  if (mod & KMOD_SHIFT) mk |= WND_MK_SHIFT;
  if (mod & KMOD_CTRL) mk |= WND_MK_CONTROL;
  return mk;
}

void translate_window_event(const SDL_WindowEvent& ev) {
  WndWindow* w = wnd_find_by_sdl_id(ev.windowID);
  if (!w) return;
  // The message number stays 0 for the state, resize and move cases, because take returns no
  // message for them.
  Entry e = message_entry(w, 0, 0, 0);
  switch (ev.event) {
    case SDL_WINDOWEVENT_CLOSE:
      e.msg.message = WND_MSG_CLOSE;
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      e.effect = Effect::focus;
      e.a = ev.event == SDL_WINDOWEVENT_FOCUS_GAINED;
      e.msg.message = WND_MSG_ACTIVATEAPP;
      e.msg.wparam = static_cast<uintptr_t>(e.a);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      e.effect = Effect::state;
      e.a = WND_SIZE_MINIMIZED;
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      e.effect = Effect::state;
      e.a = WND_SIZE_MAXIMIZED;
      break;
    case SDL_WINDOWEVENT_RESTORED:
      e.effect = Effect::state;
      e.a = WND_SIZE_RESTORED;
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      e.effect = Effect::user_resize;
      e.a = ev.data1;
      e.b = ev.data2;
      break;
    case SDL_WINDOWEVENT_MOVED: {
      const WndRect f = wnd_frame_of(w->style);
      e.effect = Effect::user_move;
      // SDL reports where the client area is; taking off the frame gives the outer position that
      // WndWindow keeps. With a frame of 8 left and 31 top, (100, 100) becomes (92, 69).
      e.a = ev.data1 - f.left;
      e.b = ev.data2 - f.top;
      break;
    }
    default:
      return;
  }
  push(e);
}

void translate_key(const SDL_KeyboardEvent& ev) {
  WndWindow* w = wnd_find_by_sdl_id(ev.windowID);
  // A key event without a known window goes to the window that has the focus, and is dropped if
  // there is none.
  if (!w) w = wnd_focus_window();
  if (!w) return;
  bool extended = false;
  uint8_t specific = 0;
  const uint16_t mod = ev.keysym.mod;
  const uint8_t vk = wnd_virtual_key(ev.keysym.scancode, ev.keysym.sym, mod, &extended, &specific);
  if (!vk) return;
  const bool down = ev.type == SDL_KEYDOWN;
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  // Keys pressed with Alt (but not with AltGr's Ctrl+Alt), Alt itself and
  // F10 are the system's keys.
  const bool sys = (!ctrl && (alt || vk == WND_VK_MENU)) || vk == WND_VK_F10;
  // A repeated Left arrow gives 1 | 1 << 24 | 1 << 30 = 0x41000001, and its release adds bit 31
  // for 0xC1000001.
  uint32_t bits = 1;  // repeat count
  if (extended) bits |= WND_KEY_EXTENDED;
  if (alt) bits |= WND_KEY_ALT;
  if (down && ev.repeat) bits |= WND_KEY_WAS_DOWN;
  if (!down) bits |= WND_KEY_WAS_DOWN | WND_KEY_RELEASE;
  const uint32_t message =
      down ? (sys ? WND_MSG_SYSKEYDOWN : WND_MSG_KEYDOWN) : (sys ? WND_MSG_SYSKEYUP : WND_MSG_KEYUP);
  Entry e = message_entry(w, message, vk, static_cast<intptr_t>(bits));
  e.effect = Effect::key;
  e.specific_vk = specific;
  e.sdl_mod = mod;
  push(e);
}

void translate_button(const SDL_MouseButtonEvent& ev) {
  WndWindow* w = wnd_find_by_sdl_id(ev.windowID);
  if (!w) return;
  const bool down = ev.type == SDL_MOUSEBUTTONDOWN;
  uint32_t mk = 0, message = 0, xbutton = 0;
  switch (ev.button) {
    case SDL_BUTTON_LEFT:
      mk = WND_MK_LBUTTON;
      message = down ? WND_MSG_LBUTTONDOWN : WND_MSG_LBUTTONUP;
      break;
    case SDL_BUTTON_MIDDLE:
      mk = WND_MK_MBUTTON;
      message = down ? WND_MSG_MBUTTONDOWN : WND_MSG_MBUTTONUP;
      break;
    case SDL_BUTTON_RIGHT:
      mk = WND_MK_RBUTTON;
      message = down ? WND_MSG_RBUTTONDOWN : WND_MSG_RBUTTONUP;
      break;
    case SDL_BUTTON_X1:
      mk = WND_MK_XBUTTON1;
      xbutton = WND_XBUTTON1;
      message = down ? WND_MSG_XBUTTONDOWN : WND_MSG_XBUTTONUP;
      break;
    case SDL_BUTTON_X2:
      mk = WND_MK_XBUTTON2;
      xbutton = WND_XBUTTON2;
      message = down ? WND_MSG_XBUTTONDOWN : WND_MSG_XBUTTONUP;
      break;
    default:
      return;
  }
  // Updated before wparam is built, so a press message includes its own button and a release
  // message does not.
  if (down) {
    g_mouse_buttons |= mk;
  } else {
    g_mouse_buttons &= ~mk;
  }
  // Pressing the second extra button with the left one held gives 0x41 in the low half and 2 in
  // the high half: 0x20041.
  const uintptr_t wparam = (g_mouse_buttons | modifier_mk()) | (static_cast<uintptr_t>(xbutton) << 16);
  push(message_entry(w, message, wparam, pack_point(ev.x, ev.y)));
}

void translate_wheel(const SDL_MouseWheelEvent& ev) {
  WndWindow* w = wnd_find_by_sdl_id(ev.windowID);
  if (!w) w = wnd_focus_window();
  if (!w) return;
  int32_t delta = ev.y * 120;
  // Undoes a reversed scroll direction, so the sign means the same on every system.
  if (ev.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
  if (delta == 0) return;
  // The delta has to fit the signed 16 bits it gets in wparam; one notch down is -120, stored as
  // 0xFF88.
  if (delta > 32767) delta = 32767;
  if (delta < -32768) delta = -32768;
  int32_t x = 0, y = 0;
  // The wheel message carries the cursor in screen coordinates, while button and move messages use
  // the window's own.
  wnd_cursor_pos(&x, &y);
  const uintptr_t wparam = (g_mouse_buttons | modifier_mk()) | (static_cast<uintptr_t>(delta & 0xFFFF) << 16);
  push(message_entry(w, WND_MSG_MOUSEWHEEL, wparam, pack_point(x, y)));
}

void translate(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_WINDOWEVENT:
      translate_window_event(ev.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      translate_key(ev.key);
      break;
    case SDL_MOUSEMOTION: {
      WndWindow* w = wnd_find_by_sdl_id(ev.motion.windowID);
      if (w) push(message_entry(w, WND_MSG_MOUSEMOVE, g_mouse_buttons | modifier_mk(), pack_point(ev.motion.x, ev.motion.y)));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      translate_button(ev.button);
      break;
    case SDL_MOUSEWHEEL:
      translate_wheel(ev.wheel);
      break;
    case SDL_QUIT: {
      // An interrupt or the session ending: every window is asked to close.
      int count = 0;
      WndWindow* const* windows = wnd_live_windows(&count);
      // Queuing runs no window procedure, so the list of windows can't change during this loop.
      for (int i = 0; i < count; ++i) push(message_entry(windows[i], WND_MSG_CLOSE, 0, 0));
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYHATMOTION:
    case SDL_JOYDEVICEREMOVED:
      // The pads keep their presses for the next read (taps between reads).
      pad_take_event(ev);
      break;
    default:
      break;
  }
}

// Runs once at the start of a round. With no filter it gathers events but counts no round, since
// rounds belong to a window.
void begin_round(WndWindow* filter) {
  // Scripted keys and pads of the round about to start join SDL's events.
  if (filter && filter->sdl) pad_script_frame(filter->rounds + 1, filter->sdl_id);
  if (wnd_init()) {
    SDL_PumpEvents();
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) translate(ev);
  }
  if (!filter) return;
  ++filter->rounds;
  os_harness_frame_reached(filter->rounds);
  os_harness_step_frame_clock();
  const uint32_t limit = os_harness_frame_limit();
  // With a limit of 3 the third round queues the close request, behind the input gathered in that
  // round. The flag keeps later rounds from asking again.
  if (limit && filter->rounds >= limit && !filter->limit_close_sent) {
    filter->limit_close_sent = true;
    push(message_entry(filter, WND_MSG_CLOSE, 0, 0));
  }
}

// A user's resize as a sizing loop: enter, the sizing question, the new size,
// exit. Maximised windows only take the new size.
void user_resize(WndWindow* window, int32_t width, int32_t height) {
  if (window->state == WND_SIZE_MINIMIZED) return;
  if (window->state == WND_SIZE_MAXIMIZED) {
    window->max_width = width;
    window->max_height = height;
    wnd_report_size(window);
    return;
  }
  // Also ends the echo of sizes set by the layer itself: SDL reports them back, and by then they
  // match.
  if (width == window->width && height == window->height) return;
  wnd_send_message(window, WND_MSG_ENTERSIZEMOVE, 0, 0);
  // Any message sent here may make the procedure destroy the window, so its fields are touched
  // again only after this check.
  if (!wnd_is_window(window)) return;
  const WndRect f = wnd_frame_of(window->style);
  // The question is put in outer coordinates. At x = 100 with side frames of 8, a client width of
  // 640 gives right = 756.
  WndRect r{window->x, window->y, window->x + f.left + width + f.right, window->y + f.top + height + f.bottom};
  // The procedure may change the rectangle in place, and a non-zero answer means it should be
  // used. The rectangle lives on this stack, so the pointer is good only during the call.
  if (wnd_send_message(window, WND_MSG_SIZING, WND_EDGE_BOTTOMRIGHT, reinterpret_cast<intptr_t>(&r))) {
    width = r.right - r.left - f.left - f.right;
    height = r.bottom - r.top - f.top - f.bottom;
    // A frame wider than the answered rectangle would otherwise give a zero or negative client
    // size.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
  }
  if (!wnd_is_window(window)) return;
  window->width = width;
  window->height = height;
  int sw = 0, sh = 0;
  SDL_GetWindowSize(window->sdl, &sw, &sh);
  // SDL already has the size the user dragged to, so it is corrected only where the procedure
  // chose another.
  if (sw != width || sh != height) SDL_SetWindowSize(window->sdl, width, height);
  wnd_report_size(window);
  if (!wnd_is_window(window)) return;
  wnd_send_message(window, WND_MSG_EXITSIZEMOVE, 0, 0);
}

void user_move(WndWindow* window, int32_t x_value, int32_t y_value) {
  // Only the normal position is recorded, so moves that come with minimising or maximising don't
  // overwrite it.
  if (window->state != WND_SIZE_RESTORED || (x_value == window->x && y_value == window->y)) return;
  wnd_send_message(window, WND_MSG_ENTERSIZEMOVE, 0, 0);
  if (!wnd_is_window(window)) return;
  window->x = x_value;
  window->y = y_value;
  wnd_send_message(window, WND_MSG_EXITSIZEMOVE, 0, 0);
}

void change_state(WndWindow* window, uint32_t state) {
  // SDL says "restored" for a window leaving the minimised state; if it was maximised before, it
  // is taken back to maximised.
  if (state == WND_SIZE_RESTORED && window->state == WND_SIZE_MINIMIZED && window->restores_maximised)
    state = WND_SIZE_MAXIMIZED;
  if (state == window->state) return;
  // Has to read the old state, so it comes before the assignment below.
  if (state == WND_SIZE_MINIMIZED) window->restores_maximised = window->state == WND_SIZE_MAXIMIZED;
  if (state == WND_SIZE_MAXIMIZED) {
    int sw = 0, sh = 0;
    SDL_GetWindowSize(window->sdl, &sw, &sh);
    // Kept apart from width and height, which still hold the normal size to return to.
    window->max_width = sw;
    window->max_height = sh;
  }
  if (state != WND_SIZE_MINIMIZED) window->restores_maximised = false;
  window->state = state;
  wnd_report_size(window);
}

// Carries out what an entry does when taken; false when it yields no message.
bool take(const Entry& entry) {
  WndWindow* w = entry.msg.window;
  switch (entry.effect) {
    case Effect::none:
      return true;
    case Effect::key: {
      const bool down = entry.msg.message == WND_MSG_KEYDOWN || entry.msg.message == WND_MSG_SYSKEYDOWN;
      // Only entries made from SDL's keys get here. A key message queued with wnd_post_message has
      // no effect attached and leaves the keyboard state alone.
      wnd_key_state_apply(entry.specific_vk, static_cast<uint8_t>(entry.msg.wparam), down, entry.sdl_mod);
      return true;
    }
    case Effect::focus:
      wnd_focus_apply(w, entry.a != 0);
      return true;
    case Effect::state:
      change_state(w, static_cast<uint32_t>(entry.a));
      // The procedure hears of this through the messages sent meanwhile, so the pump gets nothing
      // and looks at the next entry.
      return false;
    case Effect::user_resize:
      user_resize(w, entry.a, entry.b);
      return false;
    case Effect::user_move:
      user_move(w, entry.a, entry.b);
      return false;
  }
  return false;
}

}  // namespace

bool wnd_post_message(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!wnd_is_window(window)) return false;
  return push(message_entry(window, message, wparam, lparam));
}

void wnd_post_quit_message(int exit_code) {
  // A second request before the first is taken just replaces the exit code.
  g_quit_pending = true;
  g_quit_code = exit_code;
}

// Closes the gaps in place and keeps the order of the remaining entries.
void wnd_queue_forget(const WndWindow* wnd_window) {
  int kept = 0;
  for (int i = 0; i < g_count; ++i)
    if (g_queue[i].msg.window != wnd_window) g_queue[kept++] = g_queue[i];
  g_count = kept;
}

bool wnd_peek_message(WndMessage* out, WndWindow* filter) {
  if (filter && !wnd_is_window(filter)) {
    // Ends the round, so the next call with a living window gathers events again.
    g_round_open = false;
    return false;
  }
  if (!g_round_open) {
    g_round_open = true;
    begin_round(filter);
  }
  for (;;) {
    int i = 0;
    while (i < g_count && filter && g_queue[i].msg.window != filter) ++i;
    if (i == g_count) break;
    // Copied and removed before take runs, because take can call window procedures that post
    // messages or destroy windows and so change the queue.
    const Entry e = g_queue[i];
    std::memmove(&g_queue[i], &g_queue[i + 1], sizeof(Entry) * static_cast<size_t>(g_count - i - 1));
    --g_count;
    if (!wnd_is_window(e.msg.window)) continue;
    if (take(e)) {
      *out = e.msg;
      return true;
    }
    // take may have destroyed the very window being asked for; a pending quit is still delivered
    // below.
    if (filter && !wnd_is_window(filter)) break;
  }
  // Reached only when nothing is left for this caller, so the messages it can take come before the
  // quit.
  if (g_quit_pending) {
    g_quit_pending = false;
    g_round_open = false;
    *out = WndMessage{nullptr, WND_MSG_QUIT, static_cast<uintptr_t>(g_quit_code), 0};
    return true;
  }
  g_round_open = false;
  return false;
}

void wnd_translate_message(const WndMessage*) {}

intptr_t wnd_dispatch_message(const WndMessage* wnd_message) {
  // The quit message has no window and ends here with 0.
  if (!wnd_message || !wnd_message->window) return 0;
  return wnd_send_message(wnd_message->window, wnd_message->message, wnd_message->wparam, wnd_message->lparam);
}
