// The splash screen: its minimum time on screen against a fake clock, its
// window made before start-up goes on, and the picture compiled in.
#include <gtest/gtest.h>

#include <vector>

#include "core/system/splash.h"
#include "platform/img/img.h"
#include "platform/wnd/wnd.h"
#include "platform/wnd/wnd_splash.h"
#include "support/fake_clock.h"

namespace {

// Tests the splash screen without real waiting: FakeClock supplies the elapsed time, and a
// replacement sleep writes the requested milliseconds into g_sleeps. The fixture installs that
// sleep before core_splash_start and removes it afterwards, so core_splash_stop returns at once
// and the list shows what it asked for.
std::vector<uint32_t> g_sleeps;
void record_sleep(uint32_t ms) { g_sleeps.push_back(ms); }

struct SplashTest : ::testing::Test {
  FakeClock clock;
  void SetUp() override {
    g_sleeps.clear();
    core_splash_set_sleep(record_sleep);
  }
  void TearDown() override {
    core_splash_set_sleep(nullptr);
    wnd_set_test_monitors(nullptr, nullptr, -1);
  }
};

// The rest is rounded up: 0.9995 s leaves half a millisecond and gives 1. A slightly negative time
// lengthens the wait, so -0.03 gives 1030, but from -0.03125 downwards there is no wait at all.
TEST(SplashWait, SleepsForTheRestOfTheFirstSecondInWholeMilliseconds) {
  struct Case {
    const char* name;
    double elapsed;
    uint32_t ms;
  };
  const Case cases[] = {
      {"at_once", 0.0, 1000},
      {"a_fifth", 0.2, 800},
      {"a_microsecond_more_rounds_up", 0.2000005, 800},
      {"last_millisecond", 0.9995, 1},
      {"a_second", 1.0, 0},
      {"longer", 1.5, 0},
      {"counter_a_little_behind", -0.03, 1030},
      {"counter_at_the_bound", -0.03125, 0},
      {"counter_far_behind", -2.0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(core_splash_wait_ms(c.elapsed), c.ms) << c.name;
}

TEST_F(SplashTest, StopKeepsItUpForAtLeastASecondFromStart) {
  struct Case {
    const char* name;
    double shown;
    std::vector<uint32_t> sleeps;
  };
  // An empty list means that sleep is not called, not even with 0. The time of -0.05 lies beyond
  // the bound for small backward steps.
  const Case cases[] = {
      {"shown_a_fifth", 0.2, {800}},
      {"shown_three_tenths", 0.3, {700}},
      {"shown_a_second", 1.0, {}},
      {"shown_longer", 1.5, {}},
      {"counter_ran_backwards", -0.05, {}},
  };
  for (const Case& c : cases) {
    g_sleeps.clear();
    core_splash_start();
    clock.advance_seconds(c.shown);
    core_splash_stop();
    EXPECT_EQ(g_sleeps, c.sleeps) << c.name;
  }
}

TEST_F(SplashTest, WindowIsShownCentredBeforeStartUpGoesOnAndClosedByStop) {
  const WndRect bounds[] = {{0, 0, 1920, 1080}};
  const WndRect work[] = {{0, 0, 1920, 1040}};
  wnd_set_test_monitors(bounds, work, 1);
  core_splash_start();
  WndSplash* window = core_splash_window();
  ASSERT_NE(window, nullptr) << "start returns only once the window exists";
  EXPECT_TRUE(wnd_splash_visible(window));
  WndRect r{};
  ASSERT_TRUE(wnd_splash_rect(window, &r));
  EXPECT_EQ(r.right - r.left, 640);
  EXPECT_EQ(r.bottom - r.top, 480);
  EXPECT_EQ(r.left, 960 - 320);
  // Centred in the work area, whose middle row is 520; the full monitor would give 540.
  EXPECT_EQ(r.top, 520 - 240);
  core_splash_stop();
  EXPECT_EQ(core_splash_window(), nullptr);
}

TEST(SplashImage, IsAJpegOf640By480) {
  ASSERT_GT(kSplashJpegSize, 2u);
  // A JPEG stream begins with the two bytes FF D8.
  EXPECT_EQ(kSplashJpeg[0], 0xFF);
  EXPECT_EQ(kSplashJpeg[1], 0xD8);
  DecodedImage image{};
  ASSERT_TRUE(img_decode(kSplashJpeg, kSplashJpegSize, &image));
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 480u);
  img_release(&image);
}

}  // namespace
