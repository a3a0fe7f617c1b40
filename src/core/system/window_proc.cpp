// The main window's procedure and its once-per-frame message pump.
#include "core/system/main_window.h"

namespace {

// One notch of the wheel is 120; the sink gets notches.
constexpr float kWheelNotchesPerUnit = 0.008333334f;

// Holds the capture while a button is down or in full screen, so that the
// window keeps the mouse's messages.
void apply_capture_rule(MainWindow* main_window) {
  // Full screen is asked of the sink anew on each call, and a missing sink or operation counts as
  // windowed. A switch of mode therefore takes or drops the capture at the next mouse move or
  // button event, not at once.
  const bool full_screen = main_window->events && main_window->events->is_fullscreen && main_window->events->is_fullscreen();
  if (full_screen || main_window->buttons != 0) {
    // The captured flag makes repeated calls cheap: the system is called only when the wanted
    // state differs from the held one.
    if (!main_window->captured) {
      wnd_set_capture(main_window->window);
      main_window->captured = 1;
    }
  } else if (main_window->captured) {
    wnd_release_capture();
    main_window->captured = 0;
  }
}

void handle_size(MainWindow* window, uintptr_t kind, intptr_t lparam) {
  // The high half of lparam is the client height. A maximise or restore that reports height 0
  // changes no flag and tells the sink nothing.
  const uint32_t height = (static_cast<uint32_t>(lparam) >> 16) & 0xFFFFu;
  if (kind == WND_SIZE_MINIMIZED) {
    // Minimising neither saves the placement nor reports a size, so the sink keeps working with
    // the last real one.
    window->flags |= kWindowMinimised;
    window->flags &= ~kWindowMaximised;
  } else if (kind == WND_SIZE_MAXIMIZED && height != 0) {
    window->flags |= kWindowMaximised;
    window->flags &= ~kWindowMinimised;
    core_window_save_placement(window);
    core_window_notify_resized(window);
  } else if (kind == WND_SIZE_RESTORED && height != 0) {
    // The minimised and maximised bits are tested before they are cleared below. A restore from
    // either state is thus reported even inside a drag loop, while plain size steps of the loop
    // are held back.
    if (!(window->flags & kWindowRestoreSeen)) {
      // The size the window was created with; nothing changed yet.
      window->flags |= kWindowRestoreSeen;
    } else if ((window->flags & (kWindowMinimised | kWindowMaximised)) || !(window->flags & kWindowSizeMove)) {
      // Inside a drag loop the loop's end reports the size once.
      core_window_notify_resized(window);
    }
    window->flags &= ~(kWindowMinimised | kWindowMaximised);
  }
}

// The user drags an edge or corner: the sink may change the client size, and
// the dragged edges move by its change. True when the rectangle was adjusted.
bool handle_sizing(MainWindow* window, uintptr_t edge, WndRect* rect) {
  // The client size before the drag, as noted when the loop began; 800 by 600 stands in when a
  // sizing message comes outside a loop.
  int32_t previous_width = 800, previous_height = 600;
  if (window->flags & kWindowSizeMove) {
    previous_width = window->loop_width;
    previous_height = window->loop_height;
  }
  // A side leaves one dimension free, a corner both.
  int32_t width_edge = 1, height_edge = 1;
  if (edge == WND_EDGE_LEFT || edge == WND_EDGE_RIGHT) height_edge = 0;
  if (edge == WND_EDGE_TOP || edge == WND_EDGE_BOTTOM) width_edge = 0;
  // Adjusting an empty rectangle yields just the borders and caption. With a frame of 16 by 39, a
  // dragged window of 816 by 639 has a client area of 800 by 600.
  WndRect frame{0, 0, 0, 0};
  wnd_adjust_window_rect(&frame, WND_STYLE_OVERLAPPED_WINDOW);
  const int32_t frame_width = frame.right - frame.left, frame_height = frame.bottom - frame.top;
  int32_t width = rect->right - rect->left - frame_width;
  int32_t height = rect->bottom - rect->top - frame_height;
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (width == previous_width && height == previous_height) return false;
  const int32_t proposed_width = width, proposed_height = height;
  // The caller has checked that the sink and on_sizing exist; no check is made here.
  window->events->on_sizing(&width, &height, previous_width, previous_height, width_edge, height_edge);
  // Only the dragged edge moves, so the opposite one stays put. If the left edge proposes 790 and
  // the sink answers 800, the growth is 10 and left moves 10 further left. A change of a dimension
  // whose edge is not dragged is dropped.
  const int32_t grow_width = width - proposed_width, grow_height = height - proposed_height;
  switch (edge) {
    case WND_EDGE_LEFT:
    case WND_EDGE_TOPLEFT:
    case WND_EDGE_BOTTOMLEFT:
      rect->left -= grow_width;
      break;
    case WND_EDGE_RIGHT:
    case WND_EDGE_TOPRIGHT:
    case WND_EDGE_BOTTOMRIGHT:
      rect->right += grow_width;
      break;
    default:
      break;
  }
  switch (edge) {
    case WND_EDGE_TOP:
    case WND_EDGE_TOPLEFT:
    case WND_EDGE_TOPRIGHT:
      rect->top -= grow_height;
      break;
    case WND_EDGE_BOTTOM:
    case WND_EDGE_BOTTOMLEFT:
    case WND_EDGE_BOTTOMRIGHT:
      rect->bottom += grow_height;
      break;
    default:
      break;
  }
  return true;
}

// True when the sink handled the key.
bool handle_key(MainWindow* window, bool down, uintptr_t wparam, intptr_t lparam) {
  uint32_t key = static_cast<uint32_t>(wparam) & 0xFFu;
  // The keypad's Enter is the same key with the extended bit.
  if (key == WND_VK_RETURN && (static_cast<uint32_t>(lparam) & WND_KEY_EXTENDED)) key = WND_VK_SEPARATOR;
  // Read after the keypad's Enter has been renamed, so key_to_char and the sink both see the
  // separator key for it.
  const uint32_t modifiers = core_key_modifiers();
  if (!window->events || !window->events->key_to_char) return false;
  const uint32_t character = window->events->key_to_char(key, modifiers);
  if (!character) return false;
  auto op = down ? window->events->on_key_down : window->events->on_key_up;
  return op && op(character, key, modifiers) != 0;
}

// True when the sink handled the buttons.
bool handle_buttons(MainWindow* window, bool down, uint32_t mask) {
  // The held mask is updated before the capture rule reads it: the first press takes the capture,
  // and the release of the last button gives it up unless full screen holds it. This happens even
  // when no sink handles the event.
  if (down) {
    window->buttons |= mask;
  } else {
    window->buttons &= ~mask;
  }
  apply_capture_rule(window);
  if (!window->events) return false;
  auto op = down ? window->events->on_buttons_down : window->events->on_buttons_up;
  return op && op(mask) != 0;
}

// For a press the held set is the mask itself. For a release the caller flips it with 24: if the
// second button (16) is still held, 16 ^ 24 gives 8, the first button.
uint32_t extra_buttons_held(uintptr_t wparam) {
  return ((wparam & WND_MK_XBUTTON1) ? kButtonExtra1 : 0u) | ((wparam & WND_MK_XBUTTON2) ? kButtonExtra2 : 0u);
}

}  // namespace

// The lock keys are tested with the same held bit as Shift, so they count while pressed down, not
// while switched on.
uint32_t core_key_modifiers() {
  uint32_t m = 0;
  if (wnd_key_state(WND_VK_SHIFT) & 0x80) m |= kModShift;
  if (wnd_key_state(WND_VK_CONTROL) & 0x80) m |= kModCtrl;
  if (wnd_key_state(WND_VK_MENU) & 0x80) m |= kModAlt;
  if (wnd_key_state(WND_VK_CAPITAL) & 0x80) m |= kModCapsLock;
  if (wnd_key_state(WND_VK_NUMLOCK) & 0x80) m |= kModNumLock;
  return m;
}

// A case that returns has settled the message; one that breaks still passes it to the default
// procedure at the end, so state kept here does not replace the system's own handling.
intptr_t core_window_proc(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  MainWindow* w = static_cast<MainWindow*>(wnd_user_data(window));
  // Without a record attached to the window there is no state to update, so the default procedure
  // takes the message.
  if (!w) return wnd_default_proc(window, message, wparam, lparam);
  switch (message) {
    // The quit message posted here is what core_pump_messages turns into kWindowQuit.
    case WND_MSG_DESTROY:
      wnd_post_quit_message(0);
      break;
    case WND_MSG_CLOSE:
      // The window goes before the class it was made from, and the record's pointer is cleared
      // last. Returning 0 keeps the default procedure from closing the window a second time.
      wnd_destroy_window(window);
      wnd_unregister_class(kMainWindowClass);
      w->window = nullptr;
      return 0;
    case WND_MSG_ACTIVATEAPP:
      if (wparam) {
        w->flags |= kWindowActive;
      } else {
        w->flags &= ~kWindowActive;
      }
      break;
    case WND_MSG_SIZE:
      handle_size(w, wparam, lparam);
      break;
    // Notes the size that handle_sizing gives the sink as the previous one for the whole loop.
    case WND_MSG_ENTERSIZEMOVE: {
      w->flags |= kWindowSizeMove;
      WndRect r{0, 0, 0, 0};
      wnd_get_client_rect(window, &r);
      w->loop_width = static_cast<uint16_t>(r.right);
      w->loop_height = static_cast<uint16_t>(r.bottom);
      break;
    }
    // Makes up for the size reports held back during the loop; it is sent after a plain move too.
    // The placement is kept only for a normal window, as handle_size saves on maximising.
    case WND_MSG_EXITSIZEMOVE:
      core_window_notify_resized(w);
      w->flags &= ~kWindowSizeMove;
      if (!wnd_is_minimised(window) && !wnd_is_maximised(window)) core_window_save_placement(w);
      break;
    case WND_MSG_SIZING:
      if (w->events && w->events->on_sizing && lparam &&
          handle_sizing(w, wparam, reinterpret_cast<WndRect*>(lparam)))
        return 1;
      break;
    // The sink's operation returns nothing, so the default procedure gets the report as well.
    case WND_MSG_INPUT:
      if (w->events && w->events->on_raw_input) w->events->on_raw_input(lparam);
      break;
    case WND_MSG_KEYDOWN:
    case WND_MSG_SYSKEYDOWN:
      if (handle_key(w, true, wparam, lparam)) return 0;
      break;
    case WND_MSG_KEYUP:
    case WND_MSG_SYSKEYUP:
      if (handle_key(w, false, wparam, lparam)) return 0;
      break;
    // The system uses the low four bits of the command itself, so they are masked off before the
    // comparison.
    case WND_MSG_SYSCOMMAND:
      // Alt alone opens no window menu.
      if ((wparam & 0xFFF0u) == WND_SC_KEYMENU) return 0;
      break;
    case WND_MSG_MOUSEMOVE: {
      apply_capture_rule(w);
      // The halves are signed, since a captured mouse can be left of or above the client area:
      // 0xFFFB is -5.
      const int16_t x = static_cast<int16_t>(static_cast<uint32_t>(lparam) & 0xFFFFu);
      const int16_t y = static_cast<int16_t>((static_cast<uint32_t>(lparam) >> 16) & 0xFFFFu);
      if (w->events && w->events->on_mouse_move && w->events->on_mouse_move(x, y)) return 0;
      break;
    }
    case WND_MSG_LBUTTONDOWN:
    case WND_MSG_LBUTTONUP:
      if (handle_buttons(w, message == WND_MSG_LBUTTONDOWN, kButtonLeft)) return 0;
      break;
    case WND_MSG_MBUTTONDOWN:
    case WND_MSG_MBUTTONUP:
      if (handle_buttons(w, message == WND_MSG_MBUTTONDOWN, kButtonMiddle)) return 0;
      break;
    case WND_MSG_RBUTTONDOWN:
    case WND_MSG_RBUTTONUP:
      if (handle_buttons(w, message == WND_MSG_RBUTTONDOWN, kButtonRight)) return 0;
      break;
    case WND_MSG_XBUTTONDOWN:
      // The extra buttons held after the press.
      if (handle_buttons(w, true, extra_buttons_held(wparam))) return 0;
      break;
    case WND_MSG_XBUTTONUP:
      // The extra buttons no longer held.
      if (handle_buttons(w, false, extra_buttons_held(wparam) ^ (kButtonExtra1 | kButtonExtra2))) return 0;
      break;
    case WND_MSG_MOUSEWHEEL: {
      // The high half of wparam is the signed turn: -120 becomes about -1.0 and 60 about 0.5.
      const int16_t delta = static_cast<int16_t>((static_cast<uint32_t>(wparam) >> 16) & 0xFFFFu);
      if (w->events && w->events->on_wheel &&
          w->events->on_wheel(static_cast<float>(delta) * kWheelNotchesPerUnit))
        return 0;
      break;
    }
    default:
      break;
  }
  return wnd_default_proc(window, message, wparam, lparam);
}

void core_pump_messages(MainWindow* main_window) {
  for (;;) {
    // The focus is worked out again on each pass because the message just dispatched may have
    // changed the flags or cleared the window. The sink hears it before the queue is looked at, so
    // at least once per call even with nothing waiting.
    const uint32_t f = main_window->flags;
    const uint8_t focused = (f & kWindowActive) && !(f & (kWindowMinimised | kWindowQuit)) && main_window->window &&
                                    wnd_focus_window() == main_window->window
                                ? 1
                                : 0;
    if (main_window->events && main_window->events->on_focus) main_window->events->on_focus(focused);
    WndMessage m;
    if (!wnd_peek_message(&m, main_window->window)) break;
    wnd_translate_message(&m);
    wnd_dispatch_message(&m);
    // Checked after the dispatch, and it ends the pump at once; messages still waiting stay in the
    // queue. The sink learns of the lost focus on the next call.
    if (m.message == WND_MSG_QUIT) {
      main_window->flags |= kWindowQuit;
      break;
    }
  }
}
