// Platform services of the core: start-up, cursor counter, monitors, the
// value "Installed" and the user's folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/installed_file.h"
#include "core/system/platform_services.h"
#include "core/threads/thread.h"
#include "platform/os/os_places.h"
#include "platform/os/os_thread.h"

namespace {

// Checks the core's platform services against state that a test can set: the thread's affinity
// mask, the cursor counter, the file behind the installed value, XDG_DATA_HOME and two fake
// monitors. Optional system functions are reached through global pointers, which
// core_platform_init fills in. Later tests replace these pointers or set them to null to reach the
// fallbacks, so the folder test puts its pointer back and MonitorTest sets its own anew before
// each test.
TEST(PlatformServices, InitAppliesTheAffinityRuleAndFindsTheOptionalFunctions) {
  uint32_t process = 0;
  ASSERT_TRUE(os_process_affinity(&process));
  uint32_t main = 0, workers = 0;
  // The expected masks come from the same rule that start-up uses, so this test covers their being
  // applied and not the split itself.
  core_affinity_split(process, &main, &workers);
  uint32_t saved = 0;
  os_current_thread_affinity(&saved);
  core_platform_init();
  EXPECT_EQ(g_worker_affinity, workers);
  EXPECT_EQ(g_main_affinity, main);
  // The main thread keeps its mask, so library threads it starts keep theirs.
  uint32_t now = 0;
  ASSERT_TRUE(os_current_thread_affinity(&now));
  EXPECT_EQ(now, saved);
  EXPECT_NE(g_get_monitor_info, nullptr);
  EXPECT_NE(g_enum_display_monitors, nullptr);
  EXPECT_NE(g_monitor_from_window, nullptr);
  EXPECT_NE(g_known_folder_path, nullptr);
  os_set_current_thread_affinity(saved);
}

// Showing ends at 0 and hiding at -1, the two values on either side of the point where the cursor
// appears. From -3, for example, a hide has to count up to -1, and from 2 a show has to count down
// to 0.
TEST(PlatformServices, CursorCounterEndsExactlyAtTheTarget) {
  struct Case {
    const char* name;
    int start;
    bool show;
    int end;
  };
  const Case cases[] = {
      {"shown_twice_then_show", 2, true, 0},
      {"hidden_thrice_then_hide", -3, false, -1},
      {"shown_then_hide", 0, false, -1},
      {"hidden_then_show", -1, true, 0},
      {"hidden_twice_then_show", -2, true, 0},
  };
  for (const Case& c : cases) {
    core_show_cursor(true);  // counter 0
    // At most one of the two loops runs, depending on the sign of the start value.
    for (int i = 0; i < c.start; ++i) wnd_show_cursor(true);
    for (int i = 0; i > c.start; --i) wnd_show_cursor(false);
    core_show_cursor(c.show);
    // One more step shows where the counter stood.
    EXPECT_EQ(wnd_show_cursor(true) - 1, c.end) << c.name;
    // Takes back the step that was used for reading the counter.
    wnd_show_cursor(false);
  }
  // Leaves the counter at 0 for the tests that follow.
  core_show_cursor(true);
}


// Text after "dword:" is read as a number, anything else as a string of decimal digits. A string
// may take 15 bytes with its zero byte, so 14 digits pass and 15 do not. Larger values keep their
// low 32 bits: 4294967296 is 2^32 and gives 0.
TEST(PlatformServices, InstalledValueAsStringOrNumber) {
  struct Case {
    const char* name;
    std::string line;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"string_one", "1\n", true, 1},
      {"four_byte_number", "dword:00000001", true, 1},
      {"number_zero", "dword:0", true, 0},
      {"fourteen_digits_wrap", "99999999999999", true, static_cast<uint32_t>(99999999999999ull)},
      {"sixteen_byte_string", "123456789012345", false, 0},  // 15 characters and the zero byte
      {"past_32_bits_wraps", "4294967296", true, 0},
      {"not_a_number", "yes", false, 0},
      {"sign_is_not_a_digit", "-1", false, 0},
      {"empty_string", "\n", false, 0},
  };
  InstalledFile file;
  for (const Case& c : cases) {
    file.write(c.line);
    // None of the cases expects 12345, so a success that wrote nothing would show.
    uint32_t v = 12345;
    EXPECT_EQ(core_read_installed(&v), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.name;
    }
  }
  os_set_installed_path("/nonexistent/installed");
  uint32_t v = 0;
  EXPECT_FALSE(core_read_installed(&v)) << "missing";
}

// The result is the length of the path, 16 for "/srv/player/data", or 0 when there is none.
TEST(PlatformServices, KnownFoldersAndTheirFallback) {
  setenv("XDG_DATA_HOME", "/srv/player/data", 1);
  // Kept because the test sets the pointer several times; it may be null if start-up has not run.
  const KnownFolderPathFn saved = g_known_folder_path;
  char out[kKnownFolderPathSize];

  g_known_folder_path = os_known_folder_path;
  EXPECT_EQ(core_known_folder_path(kFolderSavedGames, out), 16);
  EXPECT_STREQ(out, "/srv/player/data");
  EXPECT_EQ(core_known_folder_path(kFolderLocalAppData, out), 16);
  // Numbers outside the known folders are refused on both sides.
  EXPECT_EQ(core_known_folder_path(2, out), 0);
  EXPECT_EQ(core_known_folder_path(-1, out), 0);

  // Without the current lookup, only folders the older one numbers exist.
  g_known_folder_path = nullptr;
  EXPECT_EQ(core_known_folder_path(kFolderSavedGames, out), 0);
  // A failed lookup leaves an empty string rather than an earlier path.
  EXPECT_STREQ(out, "");
  EXPECT_EQ(core_known_folder_path(kFolderLocalAppData, out), 16);
  EXPECT_STREQ(out, "/srv/player/data");

  // 259 bytes fit, 260 do not.
  for (int len : {259, 260}) {
    // The slash counts as one of the bytes, hence len - 1 letters.
    const std::string deep = "/" + std::string(static_cast<size_t>(len - 1), 'd');
    setenv("XDG_DATA_HOME", deep.c_str(), 1);
    // The limit has to hold for the current lookup and for the fallback chosen by a null pointer.
    for (KnownFolderPathFn fn : {saved ? saved : os_known_folder_path, static_cast<KnownFolderPathFn>(nullptr)}) {
      g_known_folder_path = fn;
      // A path that is too long gives 0, not a shortened path.
      EXPECT_EQ(core_known_folder_path(kFolderLocalAppData, out), len == 259 ? 259 : 0) << len;
    }
  }
  g_known_folder_path = saved;
  unsetenv("XDG_DATA_HOME");
}

// The pointers are set before each test because one of the tests sets them to null.
struct MonitorTest : ::testing::Test {
  const WndRect bounds[2] = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
  const WndRect work[2] = {{0, 40, 1920, 1080}, {1920, 0, 3200, 984}};
  void SetUp() override {
    wnd_set_test_monitors(bounds, work, 2);
    g_get_monitor_info = wnd_monitor_info;
    g_enum_display_monitors = wnd_enum_monitors;
  }
  void TearDown() override { wnd_set_test_monitors(nullptr, nullptr, -1); }
};

// The far corner is taken as left + width and top + height, while a monitor's right and bottom
// edges no longer belong to it. So 1119 + 800 = 1919 is still on the first monitor, but 1120 + 800
// = 1920 is on the second and the result is 0, meaning no single monitor. For the same reason a
// rectangle that covers a whole monitor gives 0.
TEST_F(MonitorTest, RectangleLiesOnOneMonitorOnlyWithAllFourCorners) {
  struct Case {
    const char* name;
    int32_t l, t, w, h;
    WndMonitor expected;
  };
  const Case cases[] = {
      {"inside_first", 100, 100, 800, 600, 1},
      {"inside_second", 2000, 10, 800, 600, 2},
      {"ends_one_short_of_the_edge", 1119, 479, 800, 600, 1},
      {"ends_at_the_right_edge", 1120, 100, 800, 600, 0},  // the far corner lies on the next monitor
      {"ends_at_the_bottom_edge", 100, 480, 800, 600, 0},
      {"spans_both", 1500, 100, 800, 600, 0},
      {"partly_off_every_monitor", -10, 100, 800, 600, 0},
      {"whole_monitor", 1920, 0, 1280, 1024, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(core_monitor_of_rect(c.l, c.t, c.w, c.h), c.expected) << c.name;
}

TEST_F(MonitorTest, WorkAreasIndexesAndFallbacks) {
  WndRect r;
  core_monitor_work_area(2, &r);
  EXPECT_EQ(r.bottom, 984);
  // An unknown monitor gives a plain 640 by 480 area.
  core_monitor_work_area(7, &r);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);
  // Indexes count from 0 while the fake monitors are numbered from 1; an unknown one gives -1.
  EXPECT_EQ(core_monitor_index(1), 0);
  EXPECT_EQ(core_monitor_index(2), 1);
  EXPECT_EQ(core_monitor_index(9), -1);

  int32_t l, t, rr, b;
  EXPECT_EQ(core_monitor_at_point(5000, 100, &l, &t, &rr, &b), 2u) << "the nearest monitor";
  EXPECT_EQ(l, 1920);
  // The rectangle is the work area, so the bottom is 984 and not 1024.
  EXPECT_EQ(b, 984);

  // Without the monitor-information function: the primary work area.
  g_get_monitor_info = nullptr;
  // The monitor is still found; only its rectangle falls back.
  EXPECT_EQ(core_monitor_at_point(5000, 100, &l, &t, &rr, &b), 2u);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 40);
  core_monitor_work_area(2, &r);
  EXPECT_EQ(r.right, 640);
  g_enum_display_monitors = nullptr;
  // Without enumeration even a monitor that exists has no index.
  EXPECT_EQ(core_monitor_index(1), -1);
}

}  // namespace
