// The window layer: key table, SDL's events as messages, the frame limit,
// placement, monitors and the default procedure.
#include <gtest/gtest.h>
#include <SDL.h>

#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/wnd/wnd.h"
#include "platform/wnd/wnd_internal.h"

namespace {

// One message as the window procedure received it. Tests compare these by position, since the
// order of messages is part of what they check.
struct Seen {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

// Filled by recording_proc for messages from the queue and for those sent directly. pump() empties
// it first; tests that call the layer directly clear it themselves.
std::vector<Seen> g_seen;
// When set, WND_MSG_SIZING answers by forcing this client width (outer
// rectangle's right edge moves).
int32_t g_sizing_force_width = 0;

// Records a message before passing it on, so whatever the default procedure sends in turn is
// listed after its cause: a close request comes before the destroy message it leads to.
intptr_t recording_proc(WndWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  g_seen.push_back(Seen{message, wparam, lparam});
  if (message == WND_MSG_SIZING && g_sizing_force_width) {
    // For this message lparam carries the address of the proposed rectangle. Changing it in place
    // and returning 1 is how a procedure answers with another size.
    WndRect* r = reinterpret_cast<WndRect*>(lparam);
    r->right = r->left + g_sizing_force_width;
    return 1;
  }
  return wnd_default_proc(window, message, wparam, lparam);
}

constexpr const char* kClass = "Layer Test Window";

// Builds the lparam that holds two 16-bit values. The masks keep a negative low half from spilling
// into the high one: packed(-4, 9) is 0x0009FFFC.
intptr_t packed(int32_t low, int32_t high) {
  return static_cast<intptr_t>((static_cast<uint32_t>(low) & 0xFFFFu) | ((static_cast<uint32_t>(high) & 0xFFFFu) << 16));
}

// Gives each test a fresh window whose procedure records its messages. Teardown undoes the
// settings that belong to the whole layer, the frame, monitors and frame limit, so that they don't
// reach the next test.
struct WndTest : ::testing::Test {
  WndWindow* w = nullptr;
  void SetUp() override {
    ASSERT_TRUE(wnd_init());
    ASSERT_TRUE(wnd_register_class(kClass, recording_proc));
    w = wnd_create_window(kClass, "test", WND_STYLE_OVERLAPPED_WINDOW, 100, 50, 400, 300);
    ASSERT_NE(w, nullptr);
    // Creating the window leaves messages behind. They are dispatched first and the record cleared
    // after, because the dispatch itself adds to the record.
    drain();
    g_seen.clear();
    g_sizing_force_width = 0;
  }
  void TearDown() override {
    // Several tests destroy the window themselves, so the handle is checked before it is used.
    if (wnd_is_window(w)) wnd_destroy_window(w);
    wnd_unregister_class(kClass);
    drain();
    wnd_set_overlapped_frame(nullptr);
    // A count of -1 goes back to SDL's own displays, while 0 would mean a machine without
    // monitors.
    wnd_set_test_monitors(nullptr, nullptr, -1);
    os_harness_set_frame_limit(0);
  }
  static void drain() {
    WndMessage m;
    while (wnd_peek_message(&m, nullptr)) wnd_dispatch_message(&m);
  }
  // One round of the pump for the window; the messages it dispatched.
  std::vector<Seen> pump() {
    g_seen.clear();
    WndMessage m;
    // The filter is worked out anew on each pass. Once a message has destroyed the window, the
    // loop takes messages without a window filter, so it no longer asks with a dead handle.
    while (wnd_peek_message(&m, wnd_is_window(w) ? w : nullptr)) {
      // A quit message is not dispatched and so never reaches recording_proc. It is noted by hand
      // and ends the round.
      if (m.message == WND_MSG_QUIT) {
        g_seen.push_back(Seen{m.message, m.wparam, m.lparam});
        break;
      }
      wnd_dispatch_message(&m);
    }
    return g_seen;
  }
  // Queues a window event as SDL would report it for this window. For a size change, d1 and d2 are
  // the new client width and height.
  void push_window_event(uint8_t event, int32_t d1 = 0, int32_t d2 = 0) const {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(wnd_sdl_window(w)));
    e.window.event = event;
    e.window.data1 = d1;
    e.window.data2 = d2;
    SDL_PushEvent(&e);
  }
  uint32_t sdl_id() const { return SDL_GetWindowID(static_cast<SDL_Window*>(wnd_sdl_window(w))); }
};

// vk is the general key and specific tells left from right: left shift is 0x10 in general and 0xA0
// in particular. A vk of 0 means that the key has no virtual key.
struct KeyCase {
  const char* name;
  SDL_Scancode scancode;
  SDL_Keycode sym;
  uint16_t mod;
  uint8_t vk;
  bool extended;
  uint8_t specific;
};

TEST(WndKeys, SdlKeysBecomeVirtualKeys) {
  // Letters follow the layout's symbol, so the Q position with symbol a gives 'A'. Digits follow
  // the position, so the 1 key gives '1' even where the layout puts an ampersand there. Without
  // Num Lock, keypad 4 shares 0x25 with the left arrow, and only the extended flag tells them
  // apart.
  const KeyCase cases[] = {
      {"letter_by_layout", SDL_SCANCODE_Q, SDLK_a, 0, 'A', false, 'A'},
      {"digit_by_position", SDL_SCANCODE_1, SDLK_AMPERSAND, 0, '1', false, '1'},
      {"main_enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 0x0D, false, 0x0D},
      {"keypad_enter_is_extended_enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, 0x0D, true, 0x0D},
      {"keypad_digit_with_num_lock", SDL_SCANCODE_KP_4, SDLK_KP_4, KMOD_NUM, 0x64, false, 0x64},
      {"keypad_digit_without_num_lock", SDL_SCANCODE_KP_4, SDLK_KP_4, 0, 0x25, false, 0x25},
      {"arrow_is_extended", SDL_SCANCODE_LEFT, SDLK_LEFT, 0, 0x25, true, 0x25},
      {"left_shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0, 0x10, false, 0xA0},
      {"right_ctrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0, 0x11, true, 0xA3},
      {"right_alt", SDL_SCANCODE_RALT, SDLK_RALT, 0, 0x12, true, 0xA5},
      {"f4", SDL_SCANCODE_F4, SDLK_F4, 0, 0x73, false, 0x73},
      {"oem_semicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0, 0xBA, false, 0xBA},
      {"no_key", SDL_SCANCODE_LANG1, SDLK_UNKNOWN, 0, 0, false, 0},
  };
  for (const KeyCase& c : cases) {
    // Both outputs start with a value the case does not expect, so a call that leaves one
    // unwritten fails.
    bool extended = !c.extended;
    uint8_t specific = 0xFF;
    EXPECT_EQ(wnd_virtual_key(c.scancode, c.sym, c.mod, &extended, &specific), c.vk) << c.name;
    // Where there is no virtual key, only the 0 is checked and the outputs are left open.
    if (!c.vk) continue;
    EXPECT_EQ(extended, c.extended) << c.name;
    EXPECT_EQ(specific, c.specific) << c.name;
  }
}

// All events are queued before a single pump, so the positions in seen follow the order of the
// pushes.
TEST_F(WndTest, SdlEventsArriveAsWindowMessages) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = sdl_id();
  e.key.keysym.scancode = SDL_SCANCODE_LALT;
  e.key.keysym.sym = SDLK_LALT;
  e.key.keysym.mod = KMOD_LALT;
  SDL_PushEvent(&e);
  e.key.keysym.scancode = SDL_SCANCODE_KP_ENTER;
  e.key.keysym.sym = SDLK_KP_ENTER;
  // Marks the press as a repeat, which must arrive as WND_KEY_WAS_DOWN. The Alt modifier is still
  // set from the event before, since e is reused.
  e.key.repeat = 1;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = sdl_id();
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = 5;
  e.button.y = 7;
  SDL_PushEvent(&e);
  // The left button has not been released, so this message must show both buttons as held.
  e.button.button = SDL_BUTTON_X2;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = sdl_id();
  // A pointer can be left of the client area, and the negative value must survive the packing into
  // 16 bits.
  e.motion.x = -4;
  e.motion.y = 9;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = sdl_id();
  e.wheel.y = -2;
  SDL_PushEvent(&e);
  // Pushed last because handling it destroys the window that the other events are meant for.
  push_window_event(SDL_WINDOWEVENT_CLOSE);

  const std::vector<Seen> seen = pump();
  // At least seven, not exactly: destroying the window sends messages of its own after the close
  // request. The check also guards the indexing below.
  ASSERT_GE(seen.size(), 7u);
  EXPECT_EQ(seen[0].message, WND_MSG_SYSKEYDOWN);
  EXPECT_EQ(seen[0].wparam, WND_VK_MENU);
  EXPECT_EQ(seen[1].message, WND_MSG_SYSKEYDOWN) << "a key with Alt held is a system key";
  EXPECT_EQ(seen[1].wparam, WND_VK_RETURN);
  // The 1 in the low bits is the repeat count. The flags say that this is the keypad's Enter, that
  // Alt is held and that the key was already down.
  EXPECT_EQ(static_cast<uint32_t>(seen[1].lparam), 1u | WND_KEY_EXTENDED | WND_KEY_ALT | WND_KEY_WAS_DOWN);
  EXPECT_EQ(wnd_key_state(WND_VK_MENU) & 0x80, 0x80);
  EXPECT_EQ(wnd_key_state(WND_VK_LMENU) & 0x80, 0x80);
  EXPECT_EQ(wnd_key_state(WND_VK_RMENU) & 0x80, 0);
  EXPECT_EQ(seen[2].message, WND_MSG_LBUTTONDOWN);
  EXPECT_EQ(seen[2].wparam & WND_MK_LBUTTON, WND_MK_LBUTTON);
  EXPECT_EQ(seen[2].lparam, packed(5, 7));
  EXPECT_EQ(seen[3].message, WND_MSG_XBUTTONDOWN);
  EXPECT_EQ(seen[3].wparam >> 16, WND_XBUTTON2);
  EXPECT_EQ(seen[3].wparam & (WND_MK_LBUTTON | WND_MK_XBUTTON2), WND_MK_LBUTTON | WND_MK_XBUTTON2);
  EXPECT_EQ(seen[4].message, WND_MSG_MOUSEMOVE);
  EXPECT_EQ(seen[4].lparam, packed(-4, 9));
  EXPECT_EQ(seen[5].message, WND_MSG_MOUSEWHEEL);
  // Two notches towards the user at 120 each make -240. It sits in the upper half of wparam and
  // needs the signed 16-bit cast to read as negative.
  EXPECT_EQ(static_cast<int16_t>(seen[5].wparam >> 16), -240);
  EXPECT_EQ(seen[6].message, WND_MSG_CLOSE);
  // The close request went to the default procedure, which destroyed the window.
  EXPECT_FALSE(wnd_is_window(w));

  // Releasing keeps the state in step.
  e = SDL_Event{};
  // Key state is kept for the whole layer and not per window, so Alt would still count as held in
  // later tests. The window is gone by now, hence the id 0.
  e.type = SDL_KEYUP;
  e.key.windowID = 0;
  e.key.keysym.scancode = SDL_SCANCODE_LALT;
  e.key.keysym.sym = SDLK_LALT;
  SDL_PushEvent(&e);
  drain();
}

constexpr int kVkSpace = 0x20;  // the space bar's virtual key

// A key that goes down and up between two pumps is not held after them,
// but its press is there to be taken, once.
TEST_F(WndTest, AKeyTappedBetweenTwoPumpsLeavesOnePressToTake) {
  // Takes any press that an earlier test left behind, so that the one counted below is this test's
  // own.
  while (wnd_key_take_press(kVkSpace)) {
  }
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = sdl_id();
  e.key.keysym.scancode = SDL_SCANCODE_SPACE;
  e.key.keysym.sym = SDLK_SPACE;
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  SDL_PushEvent(&e);
  pump();
  EXPECT_EQ(wnd_key_state(kVkSpace) & 0x80, 0);
  EXPECT_TRUE(wnd_key_take_press(kVkSpace));
  EXPECT_FALSE(wnd_key_take_press(kVkSpace)) << "taken once";
  // Virtual keys fit in a byte. The values just outside 0 to 255 must be refused, not used as an
  // index.
  EXPECT_FALSE(wnd_key_take_press(-1));
  EXPECT_FALSE(wnd_key_take_press(256));
}

TEST_F(WndTest, HeadlessWindowHasTheFocusAndIsActiveFromCreation) {
  // The driver can be null, so that is ruled out before a string is made of it. Only drivers
  // without a real screen are tested here.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || (std::string(driver) != "offscreen" && std::string(driver) != "dummy"))
    GTEST_SKIP() << "a driver that reports focus itself";
  // The fixture's window already has the focus, so it has to go before a first window can be seen
  // to take it.
  wnd_destroy_window(w);
  drain();
  ASSERT_EQ(wnd_focus_window(), nullptr);
  // Stored in w so that pump() filters for the new window and teardown destroys it.
  w = wnd_create_window(kClass, "again", WND_STYLE_OVERLAPPED_WINDOW, 0, 0, 200, 100);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(wnd_focus_window(), w);
  // pump() clears the record first, so the activation seen here was waiting in the queue and not
  // sent during creation.
  const std::vector<Seen> seen = pump();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].message, WND_MSG_ACTIVATEAPP);
  EXPECT_EQ(seen[0].wparam, 1u);
  // A second window leaves the focus where it is.
  WndWindow* other = wnd_create_window(kClass, "other", WND_STYLE_OVERLAPPED_WINDOW, 0, 0, 200, 100);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(wnd_focus_window(), w);
  // Teardown knows only w, so this window has to be destroyed here, before its class is
  // unregistered.
  wnd_destroy_window(other);
  drain();
}

TEST_F(WndTest, FrameLimitBringsACloseRequestInTheRoundThatReachesIt) {
  // Each pump() below is one round. With a limit of 3, the first two bring nothing and the third
  // brings the close request, which the default procedure answers by destroying the window.
  os_harness_set_frame_limit(3);
  EXPECT_TRUE(pump().empty());
  EXPECT_TRUE(pump().empty());
  const std::vector<Seen> third = pump();
  ASSERT_FALSE(third.empty());
  EXPECT_EQ(third[0].message, WND_MSG_CLOSE);
  EXPECT_EQ(third[1].message, WND_MSG_DESTROY);
  EXPECT_FALSE(wnd_is_window(w));
}

TEST_F(WndTest, PlacementSendsSizeOnlyWhenSizeOrStateChanges) {
  // Used here as four border widths, not as a rectangle. An outer size of 816 by 638 leaves 816 -
  // 8 - 8 = 800 by 638 - 30 - 8 = 600 for the client area.
  const WndRect frame{8, 30, 8, 8};
  wnd_set_overlapped_frame(&frame);
  const WndRect mon{0, 0, 1920, 1080}, work{0, 0, 1920, 1040};
  wnd_set_test_monitors(&mon, &work, 1);

  ASSERT_TRUE(wnd_set_window_pos(w, 0, 0, 816, 638, WND_SWP_NOMOVE | WND_SWP_NOZORDER));
  // Nothing has been pumped since the call, so the size message was sent from within it.
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, WND_MSG_SIZE);
  EXPECT_EQ(g_seen[0].wparam, WND_SIZE_RESTORED);
  EXPECT_EQ(g_seen[0].lparam, packed(800, 600));
  WndRect r;
  wnd_get_client_rect(w, &r);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
  wnd_get_window_rect(w, &r);
  // WND_SWP_NOMOVE makes the call ignore its 0, 0, so the window keeps the position it was created
  // with.
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right - r.left, 816);

  g_seen.clear();
  wnd_set_window_pos(w, 0, 0, 816, 638, WND_SWP_NOMOVE);
  wnd_show_window(w, WND_SW_SHOW);
  EXPECT_TRUE(g_seen.empty()) << "same size, and the first show has nothing new to say";
  // SDL's own report of our resize changes nothing.
  EXPECT_TRUE(pump().empty());

  struct Step {
    int command;
    uint32_t kind;
    int32_t width, height;
  };
  // Each step starts from the state the one before left, so their order matters. The maximised
  // client area is the work area less the borders: 1920 - 16 = 1904 by 1040 - 38 = 1002.
  const Step steps[] = {
      {WND_SW_MINIMIZE, WND_SIZE_MINIMIZED, 0, 0},
      {WND_SW_RESTORE, WND_SIZE_RESTORED, 800, 600},
      {WND_SW_MAXIMIZE, WND_SIZE_MAXIMIZED, 1904, 1002},
      {WND_SW_MINIMIZE, WND_SIZE_MINIMIZED, 0, 0},
      {WND_SW_RESTORE, WND_SIZE_MAXIMIZED, 1904, 1002},  // back to where it was minimised from
      {WND_SW_RESTORE, WND_SIZE_RESTORED, 800, 600},
  };
  for (const Step& s : steps) {
    g_seen.clear();
    wnd_show_window(w, s.command);
    ASSERT_EQ(g_seen.size(), 1u) << s.command;
    EXPECT_EQ(g_seen[0].wparam, s.kind) << s.command;
    EXPECT_EQ(g_seen[0].lparam, packed(s.width, s.height)) << s.command;
  }
  // Starts as true so that the false expected below must have been written by the call.
  bool to_max = true;
  ASSERT_TRUE(wnd_get_placement(w, &r, &to_max));
  EXPECT_FALSE(to_max);
  // The placement still holds the outer size from before the window was minimised and maximised.
  EXPECT_EQ(r.right - r.left, 816);
  EXPECT_EQ(r.bottom - r.top, 638);
}

TEST_F(WndTest, UserResizeArrivesAsASizingLoop) {
  // SDL reports a finished resize as one event. The layer turns it into the whole sequence of a
  // drag: enter, sizing question, new size, exit.
  push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
  std::vector<Seen> seen = pump();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].message, WND_MSG_ENTERSIZEMOVE);
  EXPECT_EQ(seen[1].message, WND_MSG_SIZING);
  EXPECT_EQ(seen[1].wparam, WND_EDGE_BOTTOMRIGHT);
  EXPECT_EQ(seen[2].message, WND_MSG_SIZE);
  EXPECT_EQ(seen[2].lparam, packed(640, 480));
  EXPECT_EQ(seen[3].message, WND_MSG_EXITSIZEMOVE);

  // The procedure's answer to the sizing question decides the size.
  g_sizing_force_width = 700;
  // The user asks for 900 by 480 and the procedure answers with 700. No borders are set here, so
  // the outer width of 700 is also the client width, and the height stays as asked.
  push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 900, 480);
  seen = pump();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].lparam, packed(700, 480));
}

TEST_F(WndTest, DefaultProcedureClosesOnAltF4AndTurnsAltIntoTheMenuCommand) {
  // Sent straight to the procedure without the queue. The second record is the command that the
  // default procedure sends while it handles the first.
  wnd_send_message(w, WND_MSG_SYSKEYUP, WND_VK_MENU, static_cast<intptr_t>(WND_KEY_RELEASE));
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].message, WND_MSG_SYSCOMMAND);
  EXPECT_EQ(g_seen[1].wparam, WND_SC_KEYMENU);
  EXPECT_TRUE(wnd_is_window(w));

  g_seen.clear();
  wnd_send_message(w, WND_MSG_SYSKEYDOWN, WND_VK_F4, 0);
  EXPECT_TRUE(wnd_is_window(w)) << "F4 without Alt";
  // Alt is never pressed in this test, so the flag in lparam alone decides whether F4 closes the
  // window.
  wnd_send_message(w, WND_MSG_SYSKEYDOWN, WND_VK_F4, static_cast<intptr_t>(WND_KEY_ALT));
  EXPECT_FALSE(wnd_is_window(w));
  EXPECT_EQ(g_seen.back().message, WND_MSG_DESTROY);
  EXPECT_EQ(wnd_send_message(w, WND_MSG_CLOSE, 0, 0), 0) << "a dead handle is refused";
}

// A monitor's handle is its index plus one, which leaves 0 for none. Right and bottom edges are
// exclusive, so x 1919 is on the first monitor and 1920 on the second.
TEST(WndMonitors, PointsRectanglesAndFallbacks) {
  const WndRect bounds[] = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
  const WndRect work[] = {{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}};
  wnd_set_test_monitors(bounds, work, 2);
  EXPECT_EQ(wnd_monitor_from_point(1919, 1079, WND_MONITOR_DEFAULT_NULL), 1u);
  EXPECT_EQ(wnd_monitor_from_point(1920, 0, WND_MONITOR_DEFAULT_NULL), 2u) << "a right edge belongs to the next";
  EXPECT_EQ(wnd_monitor_from_point(3200, 0, WND_MONITOR_DEFAULT_NULL), 0u);
  EXPECT_EQ(wnd_monitor_from_point(3200, 0, WND_MONITOR_DEFAULT_PRIMARY), 1u);
  // The point is 300 to the right of the second monitor but 1580 from the first. The next one lies
  // left of and below the first, far from the second.
  EXPECT_EQ(wnd_monitor_from_point(3500, 10, WND_MONITOR_DEFAULT_NEAREST), 2u);
  EXPECT_EQ(wnd_monitor_from_point(-50, 2000, WND_MONITOR_DEFAULT_NEAREST), 1u);
  WndRect r;
  bool primary = true;
  ASSERT_TRUE(wnd_monitor_info(2, &r, nullptr, &primary));
  EXPECT_FALSE(primary);
  EXPECT_EQ(r.left, 1920);
  EXPECT_FALSE(wnd_monitor_info(3, &r, nullptr, nullptr));
  ASSERT_TRUE(wnd_primary_work_area(&r));
  EXPECT_EQ(r.bottom, 1040);
  // With no monitors at all, even the nearest one is 0, and there is no work area to give.
  wnd_set_test_monitors(nullptr, nullptr, 0);
  EXPECT_EQ(wnd_monitor_from_point(0, 0, WND_MONITOR_DEFAULT_NEAREST), 0u);
  EXPECT_FALSE(wnd_primary_work_area(&r));
  wnd_set_test_monitors(nullptr, nullptr, -1);
  // SDL's own displays: the offscreen driver has one.
  EXPECT_EQ(wnd_monitor_from_point(0, 0, WND_MONITOR_DEFAULT_NEAREST), 1u);
}

TEST_F(WndTest, WindowOnTwoMonitorsBelongsToTheOneWithMoreOfIt) {
  const WndRect bounds[] = {{0, 0, 1000, 1000}, {1000, 0, 2000, 1000}};
  wnd_set_test_monitors(bounds, nullptr, 2);
  // The window spans x 900 to 1300. 100 by 300 of it lies on the first monitor and 300 by 300 on
  // the second, which wins although the left corner is on the first.
  wnd_set_window_pos(w, 900, 0, 400, 300, WND_SWP_NOZORDER);
  EXPECT_EQ(wnd_monitor_from_window(w, WND_MONITOR_DEFAULT_NULL), 2u);
  wnd_set_window_pos(w, 5000, 5000, 400, 300, WND_SWP_NOZORDER);
  EXPECT_EQ(wnd_monitor_from_window(w, WND_MONITOR_DEFAULT_NULL), 0u);
  // Both monitors end at the same height, so the horizontal distance decides: 3000 to the second
  // against 4000 to the first.
  EXPECT_EQ(wnd_monitor_from_window(w, WND_MONITOR_DEFAULT_NEAREST), 2u);
}

}  // namespace
