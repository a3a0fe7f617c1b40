// Creating, fitting, measuring and placing the main window.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/system/main_window.h"
#include "core/system/platform_services.h"
#include "core/test_window_sink.h"
#include "platform/os/os_file.h"
#include "platform/wnd/wnd.h"
#include "support/local_fs_fixture.h"

namespace {

// Puts the core_window_ functions to work on a window with a fixed frame and two set monitors,
// then compares the window's rectangles, the MainWindow record and the calls noted by
// TestWindowSink. Each test gets its own zeroed record, which core_window_create or the test
// itself fills. The sink's record is shared by the tests, so SetUp clears it, and tests clear it
// again after preparatory steps that may add calls of their own. Window, class, queued messages
// and fake monitors are cleared away in TearDown because they outlive the fixture object.
constexpr WndRect kFrame{8, 31, 8, 8};  // outer = client + (16, 39)
// The monitors lie side by side, the second being 1280 by 1024. Their work areas lose 40 rows at
// different ends, the first at the top and the second at the bottom, so a result taken from the
// wrong monitor or from the bounds gives different numbers.
const WndRect kBounds[2] = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
const WndRect kWork[2] = {{0, 40, 1920, 1080}, {1920, 0, 3200, 984}};

struct MainWindowTest : ::testing::Test {
  MainWindow mw{};
  void SetUp() override {
    TestWindowSink::reset();
    wnd_set_overlapped_frame(&kFrame);
    wnd_set_test_monitors(kBounds, kWork, 2);
    g_get_monitor_info = wnd_monitor_info;
  }
  void TearDown() override {
    // The window is null in tests that make none, such as the one for saved placements.
    if (mw.window) wnd_destroy_window(mw.window);
    wnd_unregister_class(kMainWindowClass);
    WndMessage m;
    // Takes out whatever is still queued, so that a quit posted by a closing window cannot reach
    // the pump of the next test.
    while (wnd_peek_message(&m, nullptr)) {
    }
    wnd_set_overlapped_frame(nullptr);
    wnd_set_test_monitors(nullptr, nullptr, -1);
  }
  // Leaves a shown window and an empty sink record. The show has to come before the reset and
  // before any step that counts resizes, since the first restore after creation is not reported.
  void create() {
    ASSERT_TRUE(core_window_create(&TestWindowSink::sink, &mw, nullptr));
    wnd_show_window(mw.window, WND_SW_SHOW);  // the first restore passes
    TestWindowSink::reset();
  }
};

TEST_F(MainWindowTest, WithoutSettingsTheWindowIs800By600AtTheSystemsPositionAndHidden) {
  ASSERT_TRUE(core_window_create(&TestWindowSink::sink, &mw, nullptr));
  EXPECT_EQ(mw.events, &TestWindowSink::sink);
  EXPECT_EQ(mw.flags, kWindowActive);
  EXPECT_EQ(mw.settings_loaded, 0);
  EXPECT_EQ(mw.x, kWindowPosUnset);
  EXPECT_EQ(mw.y, kWindowPosUnset);
  EXPECT_EQ(mw.full_screen, 0);
  EXPECT_EQ(mw.video_flags, 0);
  EXPECT_STREQ(mw.mode_name, "");
  EXPECT_EQ(wnd_user_data(mw.window), &mw);
  EXPECT_EQ(wnd_style(mw.window), WND_STYLE_OVERLAPPED_WINDOW);
  WndRect r;
  ASSERT_TRUE(wnd_get_client_rect(mw.window, &r));
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
  // The outer size is the client size plus the frame: 800 + 16 and 600 + 39.
  ASSERT_TRUE(wnd_get_window_rect(mw.window, &r));
  EXPECT_EQ(r.right - r.left, 816);
  EXPECT_EQ(r.bottom - r.top, 639);
  // The call returns whether the window was visible before, so false proves that creation left it
  // hidden.
  EXPECT_FALSE(wnd_show_window(mw.window, WND_SW_SHOW)) << "created hidden";
  EXPECT_TRUE(TestWindowSink::calls.empty());
}

// Position is that of the outer rectangle and size that of the client area, both before and after
// fitting.
struct FitCase {
  const char* name;
  int32_t x, y;
  uint16_t width, height;
  int32_t fitted_x, fitted_y;
  uint16_t fitted_width, fitted_height;
};

// A placement is kept when its outer rectangle lies within the work area. Otherwise it is centred:
// 800 by 600 is 816 by 639 outside, so x = (1920 - 816) / 2 = 552 and y = 40 + (1040 - 639) / 2 =
// 240, halves dropped. On the second monitor 1600 by 1200 is first cut to 1280 - 16 = 1264 and 984
// - 39 = 945.
TEST_F(MainWindowTest, SavedPlacementOffTheMonitorsIsCentredOnTheNearestAndShrunk) {
  const FitCase cases[] = {
      {"wholly_on_the_first", 100, 100, 800, 600, 100, 100, 800, 600},
      {"partly_off_to_the_left", -300, 100, 800, 600, 552, 240, 800, 600},
      {"across_both_and_too_big_for_the_second", 1900, 0, 1600, 1200, 1920, 0, 1264, 945},
      {"below_everything", 100, 5000, 400, 300, 752, 390, 400, 300},
  };
  for (const FitCase& c : cases) {
    TestWindowSink::reset();
    // Fitting needs no window, only the record with its sink, position and size.
    mw = MainWindow{};
    mw.events = &TestWindowSink::sink;
    mw.x = c.x;
    mw.y = c.y;
    mw.width = c.width;
    mw.height = c.height;
    core_window_fit_saved_placement(&mw);
    EXPECT_EQ(mw.x, c.fitted_x) << c.name;
    EXPECT_EQ(mw.y, c.fitted_y) << c.name;
    EXPECT_EQ(mw.width, c.fitted_width) << c.name;
    EXPECT_EQ(mw.height, c.fitted_height) << c.name;
    // Then the sink sees the size as both the new and the previous one.
    ASSERT_EQ(TestWindowSink::calls.size(), 1u) << c.name;
    const SinkCall& s = TestWindowSink::calls[0];
    EXPECT_EQ(s.op, SinkCall::sizing);
    EXPECT_EQ(s.a, c.fitted_width) << c.name;
    EXPECT_EQ(s.c, c.fitted_width) << c.name;
    EXPECT_EQ(s.b, c.fitted_height) << c.name;
    EXPECT_EQ(s.d, c.fitted_height) << c.name;
    // Both flags are set, as when a corner is dragged, so the sink may limit width and height
    // alike.
    EXPECT_EQ(s.e, 1);
    EXPECT_EQ(s.f, 1);
  }
  mw = MainWindow{};
}

// The return value names the state: 0 normal, 1 minimised, 2 maximised. The size comes back in all
// three.
TEST_F(MainWindowTest, ClientSizeInEveryState) {
  create();
  int32_t w = 0, h = 0;
  EXPECT_EQ(core_window_client_size(&mw, &w, &h), 0);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);

  wnd_show_window(mw.window, WND_SW_MAXIMIZE);  // the first monitor's work area less the frame
  EXPECT_EQ(core_window_client_size(&mw, &w, &h), 2);
  // 1920 - 16 wide and 1080 - 40 - 39 high.
  EXPECT_EQ(w, 1904);
  EXPECT_EQ(h, 1001);

  // Minimised from maximised: the size it will have when restored, and it
  // stays minimised.
  wnd_show_window(mw.window, WND_SW_MINIMIZE);
  EXPECT_EQ(core_window_client_size(&mw, &w, &h), 1);
  EXPECT_EQ(w, 1904);
  EXPECT_EQ(h, 1001);
  EXPECT_TRUE(wnd_is_minimised(mw.window));
  bool to_max = false;
  wnd_get_placement(mw.window, nullptr, &to_max);
  EXPECT_TRUE(to_max);

  // Minimised from normal: the normal rectangle less the frame.
  wnd_show_window(mw.window, WND_SW_RESTORE);
  // The first restore only goes back to maximised, as the placement said. This second one brings
  // back the normal rectangle, from which the next minimise has to start.
  wnd_show_window(mw.window, WND_SW_RESTORE);
  wnd_show_window(mw.window, WND_SW_MINIMIZE);
  EXPECT_EQ(core_window_client_size(&mw, &w, &h), 1);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
}

TEST_F(MainWindowTest, OwnResizesNeverReachOnResized) {
  create();
  core_window_set_client_size(640, 480, &mw);
  WndRect r;
  wnd_get_client_rect(mw.window, &r);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);

  // Moved as little as needed to lie inside the area.
  wnd_set_window_pos(mw.window, 1500, 900, 0, 0, WND_SWP_NOSIZE);
  // The area is given as origin and size, so it ends at 1920 and 1040. The window at (1500, 900)
  // would end at 2316 and 1539, and is therefore pulled back until its far edges touch those
  // limits.
  core_window_place_in_area(&mw, 800, 600, 0, 40, 1920, 1000);
  wnd_get_window_rect(mw.window, &r);
  EXPECT_EQ(r.left, 1920 - 816);
  EXPECT_EQ(r.top, 1040 - 639);
  EXPECT_EQ(r.right - r.left, 816);

  // Larger than the area: clipped to it, at its origin.
  core_window_place_in_area(&mw, 2000, 1200, 0, 40, 1920, 1000);
  wnd_get_window_rect(mw.window, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right, 1920);
  EXPECT_EQ(r.bottom, 1040);

  // From maximised, on the second monitor.
  wnd_show_window(mw.window, WND_SW_MAXIMIZE);
  // Maximising by the system does reach on_resized, so that call has to be dropped before the
  // count at the end.
  TestWindowSink::reset();
  core_window_place(&mw, 1024, 768, 2);
  EXPECT_FALSE(wnd_is_maximised(mw.window));
  wnd_get_window_rect(mw.window, &r);
  EXPECT_GE(r.left, 1920);
  wnd_get_client_rect(mw.window, &r);
  EXPECT_EQ(r.right, 1024);
  EXPECT_EQ(r.bottom, 768);
  // From minimised, without a monitor.
  wnd_show_window(mw.window, WND_SW_MINIMIZE);
  core_window_place(&mw, 700, 500, 0);
  EXPECT_FALSE(wnd_is_minimised(mw.window));
  wnd_get_client_rect(mw.window, &r);
  EXPECT_EQ(r.right, 700);
  EXPECT_EQ(TestWindowSink::count(SinkCall::resized), 0);
  EXPECT_FALSE(mw.flags & kWindowResizing);
}

// There must be a matching call, because the result of the search is dereferenced without a check;
// callers assert the count first. The reference holds only until the record is cleared.
const SinkCall& first_call(SinkCall::Op op) {
  return *std::find_if(TestWindowSink::calls.begin(), TestWindowSink::calls.end(),
                       [op](const SinkCall& call) { return call.op == op; });
}

TEST_F(MainWindowTest, EndOfAMoveLoopHandsThePlacementToTheSink) {
  create();
  wnd_set_window_pos(mw.window, 300, 200, 0, 0, WND_SWP_NOSIZE);
  wnd_send_message(mw.window, WND_MSG_ENTERSIZEMOVE, 0, 0);
  wnd_send_message(mw.window, WND_MSG_EXITSIZEMOVE, 0, 0);
  ASSERT_EQ(TestWindowSink::count(SinkCall::placement), 1);
  const SinkCall& p = first_call(SinkCall::placement);
  // Position of the outer rectangle, followed by the size of the client area.
  EXPECT_EQ(p.a, 300);
  EXPECT_EQ(p.b, 200);
  EXPECT_EQ(p.c, 800);
  EXPECT_EQ(p.d, 600);
  // The end of the loop reports a resize even though the window was only moved.
  EXPECT_EQ(TestWindowSink::count(SinkCall::resized), 1);
}

TEST_F(MainWindowTest, SavedSettingsPlaceTheWindowAndPlacementsGoToTheSink) {
  // The outer rectangle runs from (100, 120) to (1140, 927), inside the first work area, so
  // fitting leaves these values as they are.
  WindowSettings saved{100, 120, 1024, 768, "1024x768, Monitor 1", 0, 2};
  ASSERT_TRUE(core_window_create(&TestWindowSink::sink, &mw, &saved));
  EXPECT_EQ(mw.settings_loaded, 1);
  EXPECT_EQ(mw.x, 100);
  EXPECT_EQ(mw.y, 120);
  EXPECT_EQ(mw.width, 1024);
  EXPECT_EQ(mw.height, 768);
  EXPECT_EQ(mw.full_screen, 0);
  EXPECT_EQ(mw.video_flags, 2);
  EXPECT_STREQ(mw.mode_name, "1024x768, Monitor 1");
  WndRect r;
  ASSERT_TRUE(wnd_get_client_rect(mw.window, &r));
  EXPECT_EQ(r.right, 1024);
  EXPECT_EQ(r.bottom, 768);

  wnd_show_window(mw.window, WND_SW_SHOW);
  wnd_set_window_pos(mw.window, 300, 200, 0, 0, WND_SWP_NOSIZE);
  // Dropped here so that the count below covers the move loop alone.
  TestWindowSink::reset();
  wnd_send_message(mw.window, WND_MSG_ENTERSIZEMOVE, 0, 0);
  wnd_send_message(mw.window, WND_MSG_EXITSIZEMOVE, 0, 0);
  ASSERT_EQ(TestWindowSink::count(SinkCall::placement), 1);
  const SinkCall& p = first_call(SinkCall::placement);
  EXPECT_EQ(p.a, 300);
  EXPECT_EQ(p.b, 200);
  EXPECT_EQ(p.c, 1024);
  EXPECT_EQ(p.d, 768);
}

}  // namespace
