// The main window's procedure and pump, with messages injected into a real
// (offscreen) window.
#include <gtest/gtest.h>
#include <SDL.h>

#include "core/system/main_window.h"
#include "core/test_window_sink.h"
#include "platform/wnd/wnd.h"

namespace {

// Sends messages straight to the main window's procedure, or queues SDL events for the pump, and
// checks three results: the returned value, the MainWindow record and the calls noted by
// TestWindowSink. The procedure finds its record through the window's user data and keeps state in
// it between messages, such as flags, held buttons and the size at the start of a drag loop.
// Tables of steps therefore depend on their order, while the sink's record is cleared before each
// step so that its calls can be counted singly.
constexpr WndRect kFrame{8, 31, 8, 8};  // outer = client + (16, 39)

// Builds an lparam with two 16-bit halves, used for sizes and for mouse positions. The masks keep
// a negative low value out of the high half: -5 becomes 0xFFFB.
intptr_t packed(int32_t low, int32_t high) {
  return static_cast<intptr_t>((static_cast<uint32_t>(low) & 0xFFFFu) | ((static_cast<uint32_t>(high) & 0xFFFFu) << 16));
}

// The window is created but not shown, so the first restore is still to come when a test begins.
struct WindowProcTest : ::testing::Test {
  MainWindow mw{};
  void SetUp() override {
    TestWindowSink::reset();
    wnd_set_overlapped_frame(&kFrame);
    ASSERT_TRUE(core_window_create(&TestWindowSink::sink, &mw, nullptr));
  }
  void TearDown() override {
    // Tests that close the window leave a null pointer here.
    if (mw.window) wnd_destroy_window(mw.window);
    wnd_unregister_class(kMainWindowClass);
    WndMessage m;
    // Takes out messages left in the queue, a quit among them, before the next test pumps.
    while (wnd_peek_message(&m, nullptr)) {
    }
    wnd_set_overlapped_frame(nullptr);
  }
  intptr_t send(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return wnd_send_message(mw.window, message, wparam, lparam);
  }
  // Only queues the event; nothing reaches the procedure until core_pump_messages runs. The window
  // ID ties the event to the window under test.
  void push_key(SDL_EventType type, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod) const {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(wnd_sdl_window(mw.window)));
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
};

// In asked, a and b are the dragged client size, c and d the previous one, and e and f tell
// whether width and height are being changed.
struct SizingCase {
  const char* name;
  uint32_t edge;
  int32_t width, height;  // client size of the dragged rectangle
  intptr_t result;
  SinkCall asked;  // what the sink was asked (sizing)
  WndRect after;   // the rectangle as returned
};

// The sink's answer moves only the dragged edges, by the difference between the allowed and the
// asked size. Dragging the left edge to a width of 100 gives an allowed 200, so left goes from 0
// to -100 and right stays at 116. In the last case the rectangle is 6 by 9, smaller than its
// frame; the asked size is held at 0 by 0, and the answer of 200 by 150 gives 6 + 200 = 206 and 9
// + 150 = 159.
TEST_F(WindowProcTest, SizingLetsTheSinkLimitSizeAndAspectAndMovesTheDraggedEdges) {
  const SizingCase cases[] = {
      {"right_edge_below_minimum", WND_EDGE_RIGHT, 100, 600, 1,
       {SinkCall::sizing, 100, 600, 800, 600, 1, 0, 0}, {0, 0, 216, 639}},
      {"left_edge_below_minimum", WND_EDGE_LEFT, 100, 600, 1,
       {SinkCall::sizing, 100, 600, 800, 600, 1, 0, 0}, {-100, 0, 116, 639}},
      {"bottom_edge_below_minimum", WND_EDGE_BOTTOM, 800, 100, 1,
       {SinkCall::sizing, 800, 100, 800, 600, 0, 1, 0}, {0, 0, 816, 189}},
      {"top_edge_below_minimum", WND_EDGE_TOP, 800, 100, 1,
       {SinkCall::sizing, 800, 100, 800, 600, 0, 1, 0}, {0, -50, 816, 139}},
      {"top_left_too_wide", WND_EDGE_TOPLEFT, 1400, 600, 1,
       {SinkCall::sizing, 1400, 600, 800, 600, 1, 1, 0}, {200, 0, 1416, 639}},
      {"bottom_right_too_wide", WND_EDGE_BOTTOMRIGHT, 1400, 600, 1,
       {SinkCall::sizing, 1400, 600, 800, 600, 1, 1, 0}, {0, 0, 1216, 639}},
      {"bottom_left_too_small", WND_EDGE_BOTTOMLEFT, 150, 100, 1,
       {SinkCall::sizing, 150, 100, 800, 600, 1, 1, 0}, {-50, 0, 166, 189}},
      {"inside_limits", WND_EDGE_RIGHT, 1000, 600, 1,
       {SinkCall::sizing, 1000, 600, 800, 600, 1, 0, 0}, {0, 0, 1016, 639}},
      {"rectangle_smaller_than_its_frame", WND_EDGE_BOTTOMRIGHT, -10, -30, 1,
       {SinkCall::sizing, 0, 0, 800, 600, 1, 1, 0}, {0, 0, 206, 159}},
  };
  for (const SizingCase& c : cases) {
    TestWindowSink::reset();
    WndRect r{0, 0, c.width + 16, c.height + 39};
    // The procedure gets a pointer to the rectangle and changes it in place; returning 1 tells the
    // system to use it.
    EXPECT_EQ(send(WND_MSG_SIZING, c.edge, reinterpret_cast<intptr_t>(&r)), c.result) << c.name;
    ASSERT_EQ(TestWindowSink::calls.size(), 1u) << c.name;
    const SinkCall& s = TestWindowSink::calls[0];
    EXPECT_EQ(s.a, c.asked.a) << c.name;
    EXPECT_EQ(s.b, c.asked.b) << c.name;
    EXPECT_EQ(s.c, c.asked.c) << c.name;
    EXPECT_EQ(s.d, c.asked.d) << c.name;
    EXPECT_EQ(s.e, c.asked.e) << c.name;
    EXPECT_EQ(s.f, c.asked.f) << c.name;
    EXPECT_EQ(r.left, c.after.left) << c.name;
    EXPECT_EQ(r.top, c.after.top) << c.name;
    EXPECT_EQ(r.right, c.after.right) << c.name;
    EXPECT_EQ(r.bottom, c.after.bottom) << c.name;
  }
}

TEST_F(WindowProcTest, SizingToThePreviousSizeGoesToTheDefaultAndTheLoopSizeCountsInsideALoop) {
  WndRect r{0, 0, 816, 639};
  // 816 by 639 less the frame is 800 by 600, the size the window already has, so there is nothing
  // to ask.
  EXPECT_EQ(send(WND_MSG_SIZING, WND_EDGE_RIGHT, reinterpret_cast<intptr_t>(&r)), 0);
  EXPECT_TRUE(TestWindowSink::calls.empty());

  core_window_set_client_size(640, 480, &mw);
  send(WND_MSG_ENTERSIZEMOVE, 0, 0);
  // Entering the loop notes the client size, which then serves as the previous size for the sink.
  EXPECT_EQ(mw.loop_width, 640);
  EXPECT_EQ(mw.loop_height, 480);
  // The same rectangle now differs from the previous size of 640 by 480, so the sink is asked.
  EXPECT_EQ(send(WND_MSG_SIZING, WND_EDGE_RIGHT, reinterpret_cast<intptr_t>(&r)), 1);
  ASSERT_EQ(TestWindowSink::calls.size(), 1u);
  EXPECT_EQ(TestWindowSink::calls[0].c, 640);
  EXPECT_EQ(TestWindowSink::calls[0].d, 480);
}

// Each step starts from the flags left by the one before it, so steps cannot be reordered or taken
// out singly.
struct SizeStep {
  const char* name;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  int resized;     // on_resized calls made by this step
  uint32_t flags;  // flags afterwards (bits 1 to 3 and 6)
};

// The first restore after creation is only noted, and a minimise or a size without height is not
// reported. Inside a drag loop, plain restores stay silent and the end of the loop reports once
// for all of them. Leaving the maximised state is reported at once even in a loop, because it is
// more than a step of the drag. Flags follow the message even where no resize is reported.
TEST_F(WindowProcTest, MinimiseRestoreMaximiseAndDragLoopsReportResizesOnlyWhenTheyShould) {
  constexpr uint32_t kMin = kWindowMinimised, kMax = kWindowMaximised, kLoop = kWindowSizeMove,
                     kSeen = kWindowRestoreSeen;
  const SizeStep steps[] = {
      {"first_restore_after_creation", WND_MSG_SIZE, WND_SIZE_RESTORED, packed(800, 600), 0, kSeen},
      {"later_restore", WND_MSG_SIZE, WND_SIZE_RESTORED, packed(640, 480), 1, kSeen},
      {"minimise", WND_MSG_SIZE, WND_SIZE_MINIMIZED, 0, 0, kSeen | kMin},
      {"restore_from_minimised", WND_MSG_SIZE, WND_SIZE_RESTORED, packed(640, 480), 1, kSeen},
      {"maximise", WND_MSG_SIZE, WND_SIZE_MAXIMIZED, packed(1904, 1002), 1, kSeen | kMax},
      {"maximise_to_nothing", WND_MSG_SIZE, WND_SIZE_MAXIMIZED, packed(1904, 0), 0, kSeen | kMax},
      {"loop_begins", WND_MSG_ENTERSIZEMOVE, 0, 0, 0, kSeen | kMax | kLoop},
      {"restore_from_maximised_in_loop", WND_MSG_SIZE, WND_SIZE_RESTORED, packed(700, 500), 1, kSeen | kLoop},
      {"restore_during_drag", WND_MSG_SIZE, WND_SIZE_RESTORED, packed(710, 500), 0, kSeen | kLoop},
      {"restore_to_zero_height", WND_MSG_SIZE, WND_SIZE_RESTORED, packed(710, 0), 0, kSeen | kLoop},
      {"loop_ends", WND_MSG_EXITSIZEMOVE, 0, 0, 1, kSeen},
  };
  for (const SizeStep& s : steps) {
    TestWindowSink::reset();
    send(s.message, s.wparam, s.lparam);
    EXPECT_EQ(TestWindowSink::count(SinkCall::resized), s.resized) << s.name;
    // The mask leaves out other flags, such as kWindowActive, which is set from creation on.
    EXPECT_EQ(mw.flags & (kMin | kMax | kLoop | kSeen), s.flags) << s.name;
  }
}

// Goes through wnd_show_window instead of injected messages, which proves that real state changes
// arrive as the same size messages.
TEST_F(WindowProcTest, TheSystemsOwnMinimiseAndRestoreReachTheProcedure) {
  wnd_show_window(mw.window, WND_SW_SHOW);  // the first restore
  TestWindowSink::reset();
  wnd_show_window(mw.window, WND_SW_MINIMIZE);
  EXPECT_TRUE(mw.flags & kWindowMinimised);
  wnd_show_window(mw.window, WND_SW_RESTORE);
  EXPECT_FALSE(mw.flags & kWindowMinimised);
  EXPECT_EQ(TestWindowSink::count(SinkCall::resized), 1);
}

// When passed_on is false, the fields after it are not looked at.
struct KeyCase {
  const char* name;
  uint32_t message;
  uintptr_t vk;
  uint32_t lparam;
  bool passed_on;  // reaches the sink
  SinkCall::Op op;
  int32_t character, key;
};

// The character and the key code are separate: 'A' without Shift gives the character 'a' and the
// key 'A'. Both Enter keys give the character 10, and only the extended bit tells them apart,
// turning key 13 into 108. A key with no character does not reach the sink.
TEST_F(WindowProcTest, KeysWithACharacterGoToTheSinkWithTheirCodes) {
  const KeyCase cases[] = {
      {"letter", WND_MSG_KEYDOWN, 'A', 1, true, SinkCall::key_down, 'a', 'A'},
      {"letter_released", WND_MSG_KEYUP, 'A', 1u | WND_KEY_WAS_DOWN | WND_KEY_RELEASE, true, SinkCall::key_up, 'a', 'A'},
      {"main_enter", WND_MSG_KEYDOWN, WND_VK_RETURN, 1, true, SinkCall::key_down, 10, 13},
      {"keypad_enter", WND_MSG_KEYDOWN, WND_VK_RETURN, 1u | WND_KEY_EXTENDED, true, SinkCall::key_down, 10, 108},
      {"keypad_enter_released", WND_MSG_KEYUP, WND_VK_RETURN, 1u | WND_KEY_EXTENDED | WND_KEY_RELEASE, true,
       SinkCall::key_up, 10, 108},
      {"system_key", WND_MSG_SYSKEYDOWN, '1', 1u | WND_KEY_ALT, true, SinkCall::key_down, '1', '1'},
      {"arrow_gives_its_character", WND_MSG_KEYDOWN, WND_VK_LEFT, 1u | WND_KEY_EXTENDED, true, SinkCall::key_down, 21,
       WND_VK_LEFT},
      {"key_without_character", WND_MSG_KEYDOWN, 0x0A, 1, false, SinkCall::key_down, 0, 0},
  };
  for (const KeyCase& c : cases) {
    TestWindowSink::reset();
    EXPECT_EQ(send(c.message, c.vk, static_cast<intptr_t>(c.lparam)), 0) << c.name;
    if (!c.passed_on) {
      EXPECT_TRUE(TestWindowSink::calls.empty()) << c.name;
      // Such a key is still answered with 0, as checked above, but leaves no call to compare.
      continue;
    }
    ASSERT_EQ(TestWindowSink::calls.size(), 1u) << c.name;
    EXPECT_EQ(TestWindowSink::calls[0].op, c.op) << c.name;
    EXPECT_EQ(TestWindowSink::calls[0].a, c.character) << c.name;
    EXPECT_EQ(TestWindowSink::calls[0].b, c.key) << c.name;
  }
}

TEST_F(WindowProcTest, AKeyTheSinkLeavesGoesToTheDefaultProcedure) {
  // Alt+F4 handled by the sink keeps the window; left alone, the system closes it.
  send(WND_MSG_SYSKEYDOWN, WND_VK_F4, static_cast<intptr_t>(1u | WND_KEY_ALT));
  ASSERT_NE(mw.window, nullptr);
  // From here on the sink reports keys as not handled, which passes them on to the default
  // procedure.
  TestWindowSink::handled = 0;
  send(WND_MSG_SYSKEYDOWN, WND_VK_F4, static_cast<intptr_t>(1u | WND_KEY_ALT));
  // Closing by the default path also clears the pointer in the record.
  EXPECT_EQ(mw.window, nullptr);
  EXPECT_EQ(TestWindowSink::count(SinkCall::key_down), 2) << "the sink was asked both times";
}

// Five events give three calls, because Shift has no character of its own. The letter goes down as
// 'A' with kModShift and comes up as 'a' without it, since Shift is released first. The key code
// does not depend on Shift.
TEST_F(WindowProcTest, RealKeyEventsCarryTheModifiersHeld) {
  push_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_LSHIFT);
  push_key(SDL_KEYUP, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0);
  push_key(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a, 0);
  core_pump_messages(&mw);
  ASSERT_EQ(TestWindowSink::calls.size(), 3u);
  const SinkCall& down = TestWindowSink::calls[0];
  EXPECT_EQ(down.op, SinkCall::key_down);
  EXPECT_EQ(down.a, 'A');
  EXPECT_EQ(down.b, 'A');
  EXPECT_EQ(down.c, static_cast<int32_t>(kModShift));
  EXPECT_EQ(TestWindowSink::calls[1].b, 108);
  const SinkCall& up = TestWindowSink::calls[2];
  EXPECT_EQ(up.op, SinkCall::key_up);
  EXPECT_EQ(up.a, 'a');
  EXPECT_EQ(up.c, 0);
  // No modifier may stay held once its release has been pumped.
  EXPECT_EQ(core_key_modifiers(), 0u);
}

TEST_F(WindowProcTest, WheelReportsNotchesOf120) {
  const struct {
    int16_t delta;
    float notches;
  } cases[] = {{120, 1.0f}, {-240, -2.0f}, {240, 2.0f}, {60, 0.5f}};
  for (const auto& c : cases) {
    TestWindowSink::reset();
    // The distance travels in the high half of wparam. Going through uint16_t keeps the sign from
    // spreading into higher bits: -240 becomes 0xFF10 before the shift.
    const uintptr_t wparam = static_cast<uintptr_t>(static_cast<uint16_t>(c.delta)) << 16;
    EXPECT_EQ(send(WND_MSG_MOUSEWHEEL, wparam, 0), 0);
    ASSERT_EQ(TestWindowSink::calls.size(), 1u);
    // Exact comparison works because halves and whole numbers are exact in a float.
    EXPECT_EQ(TestWindowSink::calls[0].notches, c.notches) << c.delta;
  }
}

// Bits are 1 left, 2 middle, 4 right, 8 first extra and 16 second extra. For the extra buttons the
// mask follows the held bits in wparam: a press reports each extra held, so 8 + 16 = 24, and a
// release each extra not held, so the last one gives 24 although only 8 was still set. The record
// adds or removes the mask from its own buttons: 5 becomes 13, then 29, then 13 and 5 again.
TEST_F(WindowProcTest, ButtonsHoldTheCaptureUntilTheLastIsReleased) {
  struct Step {
    const char* name;
    uint32_t message;
    uintptr_t wparam;
    SinkCall::Op op;
    int32_t mask;
    uint32_t buttons;
    bool captured;
  };
  const Step steps[] = {
      {"left_down", WND_MSG_LBUTTONDOWN, WND_MK_LBUTTON, SinkCall::buttons_down, 1, 1, true},
      {"right_down", WND_MSG_RBUTTONDOWN, WND_MK_LBUTTON | WND_MK_RBUTTON, SinkCall::buttons_down, 4, 5, true},
      {"first_extra_down", WND_MSG_XBUTTONDOWN, WND_MK_XBUTTON1 | (WND_XBUTTON1 << 16), SinkCall::buttons_down, 8, 13,
       true},
      {"second_extra_down_first_held", WND_MSG_XBUTTONDOWN, WND_MK_XBUTTON1 | WND_MK_XBUTTON2 | (WND_XBUTTON2 << 16),
       SinkCall::buttons_down, 24, 29, true},
      {"second_extra_up_first_held", WND_MSG_XBUTTONUP, WND_MK_XBUTTON1 | (WND_XBUTTON2 << 16), SinkCall::buttons_up,
       16, 13, true},
      {"first_extra_up", WND_MSG_XBUTTONUP, WND_XBUTTON1 << 16, SinkCall::buttons_up, 24, 5, true},
      {"right_up", WND_MSG_RBUTTONUP, WND_MK_LBUTTON, SinkCall::buttons_up, 4, 1, true},
      {"middle_down", WND_MSG_MBUTTONDOWN, WND_MK_LBUTTON | WND_MK_MBUTTON, SinkCall::buttons_down, 2, 3, true},
      {"middle_up", WND_MSG_MBUTTONUP, WND_MK_LBUTTON, SinkCall::buttons_up, 2, 1, true},
      {"left_up_releases", WND_MSG_LBUTTONUP, 0, SinkCall::buttons_up, 1, 0, false},
  };
  for (const Step& s : steps) {
    TestWindowSink::reset();
    EXPECT_EQ(send(s.message, s.wparam, packed(10, 20)), 0) << s.name;
    ASSERT_EQ(TestWindowSink::calls.size(), 1u) << s.name;
    EXPECT_EQ(TestWindowSink::calls[0].op, s.op) << s.name;
    EXPECT_EQ(TestWindowSink::calls[0].a, s.mask) << s.name;
    EXPECT_EQ(mw.buttons, s.buttons) << s.name;
    EXPECT_EQ(mw.captured != 0, s.captured) << s.name;
    // The record's captured field and the system's capture have to agree after each step; both end
    // when buttons reaches 0.
    EXPECT_EQ(wnd_capture() == mw.window, s.captured) << s.name;
  }
  TestWindowSink::reset();
  send(WND_MSG_MOUSEMOVE, 0, packed(-5, 300));
  ASSERT_EQ(TestWindowSink::calls.size(), 1u);
  // The halves are read as signed numbers, so a position left of the client area stays negative.
  EXPECT_EQ(TestWindowSink::calls[0].a, -5);
  EXPECT_EQ(TestWindowSink::calls[0].b, 300);
}

TEST_F(WindowProcTest, CloseDestroysTheWindowAndThePumpSeesTheQuit) {
  send(WND_MSG_ACTIVATEAPP, 0, 0);
  EXPECT_FALSE(mw.flags & kWindowActive);
  send(WND_MSG_ACTIVATEAPP, 1, 0);
  EXPECT_TRUE(mw.flags & kWindowActive);
  // The key menu command is answered here with 0.
  EXPECT_EQ(send(WND_MSG_SYSCOMMAND, WND_SC_KEYMENU, 0), 0);

  // Kept separately because closing sets the pointer in the record to null.
  WndWindow* window = mw.window;
  EXPECT_EQ(send(WND_MSG_CLOSE, 0, 0), 0);
  EXPECT_EQ(mw.window, nullptr);
  EXPECT_FALSE(wnd_is_window(window));
  // Closing only posts the quit; the flag is set when the pump takes that message from the queue.
  EXPECT_FALSE(mw.flags & kWindowQuit);
  core_pump_messages(&mw);
  EXPECT_TRUE(mw.flags & kWindowQuit);
  // The class went with the window and can be registered again.
  EXPECT_TRUE(wnd_register_class(kMainWindowClass, core_window_proc));
}

// The pump tells the sink about focus on each call. All three conditions are met first, then one
// at a time is taken away and put back before the next, so each 0 has a single cause.
TEST_F(WindowProcTest, FocusIsToldOnlyWhileActiveFocusedAndNotMinimised) {
  wnd_set_focus(mw.window);
  core_pump_messages(&mw);
  EXPECT_EQ(TestWindowSink::focus, 1);
  // The flag is set by hand, without a size message, so that the window itself keeps its focus.
  mw.flags |= kWindowMinimised;
  core_pump_messages(&mw);
  EXPECT_EQ(TestWindowSink::focus, 0);
  mw.flags &= ~kWindowMinimised;
  mw.flags &= ~kWindowActive;
  core_pump_messages(&mw);
  EXPECT_EQ(TestWindowSink::focus, 0);
  mw.flags |= kWindowActive;
  wnd_set_focus(nullptr);
  core_pump_messages(&mw);
  EXPECT_EQ(TestWindowSink::focus, 0);
}

// With no user data the procedure cannot reach the record, so the minimise leaves its flags
// untouched.
TEST_F(WindowProcTest, WithoutTheRecordEverythingGoesToTheDefault) {
  wnd_set_user_data(mw.window, nullptr);
  send(WND_MSG_SIZE, WND_SIZE_MINIMIZED, 0);
  EXPECT_FALSE(mw.flags & kWindowMinimised);
  send(WND_MSG_CLOSE, 0, 0);
  EXPECT_FALSE(wnd_is_window(mw.window));
  // The record was not updated when the window closed, so its pointer is cleared by hand;
  // otherwise TearDown would destroy the window a second time.
  mw.window = nullptr;
}

}  // namespace
