// The display-mode table: enumeration, order, names and keys, and finding
// modes by size and by key.
#include <string>
#include <vector>

#include "../mode_table_fixture.h"

namespace {

// Reads the table in its stored order, so one comparison with a literal list checks the count, the
// sorting and the text together.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (int i = 0; i < g_gfx_display_modes.count; i++) out.push_back(g_gfx_display_modes.entries[i].name);
  return out;
}

// Sixteen listed modes cover nine sizes. Entries must come out in rising pixel count, one for each
// size, and every rate that loses to a preferred one must be gone.
TEST_F(ModeTable, ModesAreSortedByPixelsAndEachSizeKeepsItsMostPreferredRate) {
  // The display runs at 59 Hz now.
  adapter(0, 1,
          {{1280, 720, 59}, {1920, 1080, 60}, {800, 600, 75}, {800, 600, 60}, {1024, 768, 0}, {1024, 768, 85},
           {1024, 768, 120}, {640, 480, 50}, {640, 480, 72}, {1280, 720, 60}, {1152, 800, 60}, {1280, 1024, 60},
           {1600, 900, 10001}, {1366, 768, 60}, {1366, 768, 120}, {1152, 800, 0}},
          59);
  // Eight rather than nine, because 1600x900 is listed only at 10001 Hz and gets no entry.
  ASSERT_EQ(enumerate(), 8);
  // 1280x720 and 1152x800 both have 921600 pixels, so this list also fixes the order of a tie.
  EXPECT_EQ(names(), (std::vector<std::string>{"640x480", "800x600", "1024x768", "1280x720", "1152x800", "1366x768",
                                               "1280x1024", "1920x1080"}));
  const struct {
    int entry;
    uint16_t refresh;
    // Position in the list given to adapter(), counted from 0: 8 is 640x480 at 72 Hz, so the entry
    // still leads back to the adapter's own mode.
    uint16_t mode_index;
    const char* why;
  } rates[] = {
      {0, 72, 8, "of two odd rates the higher"},
      {1, 60, 3, "60 Hz before another rate"},
      {2, 120, 6, "a multiple of 60 before an unknown rate and odd ones"},
      {3, 59, 0, "the display's current rate first"},
      {4, 60, 10, "60 Hz before an unknown rate"},
      {5, 60, 13, "60 Hz before its multiples"},
  };
  for (const auto& r : rates) {
    EXPECT_EQ(entry(r.entry).refresh, r.refresh) << r.why;
    EXPECT_EQ(entry(r.entry).mode_index, r.mode_index) << r.why;
  }
  EXPECT_EQ(entry(0).monitor, 0);
  EXPECT_EQ(entry(0).adapter, 0);
  EXPECT_EQ(entry(0).scanline_ordering, GPU_SCANLINE_PROGRESSIVE);
  // The key spells out the monitor even where the name leaves it out. Monitors count from 1 in the
  // text but from 0 in the field checked above.
  EXPECT_STREQ(entry(0).key, "640x480, Monitor 1 (Adapter A0A1A2A3A4A5A6A7A8A9AAABACADAEAF)");
  EXPECT_STREQ(entry(7).key, "1920x1080, Monitor 1 (Adapter A0A1A2A3A4A5A6A7A8A9AAABACADAEAF)");
}

TEST_F(ModeTable, NamesTellMonitorsApartAndASecondAdapterOnOneMonitorByItsDescription) {
  adapter(0, 1, {{800, 600, 60}});
  adapter(1, 2, {{800, 600, 60}});
  // adapter() returns the adapter's settings by reference, so they can still be changed until
  // enumerate() reads them.
  std::strcpy(adapter(2, 1, {{800, 600, 60}}).identifier.description, "Third Card");
  std::strcpy(adapter(3, 1, {{800, 600, 60}}).identifier.description,
              "A description far too long to stand in a name");
  ASSERT_EQ(enumerate(), 4);
  // At equal size the monitor decides before the adapter: adapter 1 is on monitor 2 and so sorts
  // after adapters 2 and 3. The overlong description gives way to the adapter's number counted
  // from 1, so index 3 reads "Adapter 4".
  EXPECT_EQ(names(), (std::vector<std::string>{"800x600, Monitor 1", "800x600, Monitor 1 (Third Card)",
                                               "800x600, Monitor 1 (Adapter 4)", "800x600, Monitor 2"}));
  EXPECT_EQ(entry(3).monitor, 1);
  EXPECT_EQ(entry(3).adapter, 1);
  EXPECT_STREQ(entry(3).key, "800x600, Monitor 2 (Adapter B0A1A2A3A4A5A6A7A8A9AAABACADAEAF)");
}

TEST_F(ModeTable, AdaptersThatCannotServeAMonitorOfTheDesktopOfferNothing) {
  adapter(0, 1, {{800, 600, 60}});
  adapter(1, 3, {{1024, 768, 60}});                         // no such monitor
  adapter(2, 2, {{1280, 720, 60}}).supports_device = 0;      // fails the check
  adapter(3, 2, {{1920, 1080, 60}}).mode_count = 0;          // no modes
  ASSERT_EQ(enumerate(), 1);
  EXPECT_STREQ(entry(0).name, "800x600") << "one monitor in use: no monitor in the name";
}

TEST_F(ModeTable, TheTableHoldsAtMost128Entries) {
  for (uint32_t a = 0; a < 3; a++) {
    GpuRecAdapterConfig& c = adapter(a, a == 2 ? 2 : 1, {});
    // Widths rise in steps of 8 (640, 648, 656), so no two modes of one adapter share a size and
    // merge into one entry.
    for (uint32_t i = 0; i < kGpuRecMaxModes; i++)
      c.modes[c.mode_count++] = {640 + 8 * i, 480, 60, GPU_FMT_X8R8G8B8, GPU_SCANLINE_PROGRESSIVE};
  }
  EXPECT_EQ(enumerate(), kDisplayModeCapacity);
}

TEST_F(ModeTable, ModesAreFoundBySizeAspectAndKey) {
  adapter(0, 1, {{640, 480, 60}, {800, 600, 60}, {1024, 768, 60}, {1280, 720, 60}, {1600, 900, 60}, {1920, 1080, 60}});
  adapter(1, 2, {{800, 600, 60}, {1280, 1024, 75}});
  ASSERT_EQ(enumerate(), 8);
  auto find = [](int32_t width, int32_t height, int32_t monitor) {
    // The lookup takes height before width; the lambda swaps them so that the cases below read as
    // width by height. A monitor of -1 means any monitor.
    const DisplayModeEntry* e = gfx_find_mode_by_size(height, width, monitor);
    return e ? std::string(e->name) : std::string("none");
  };
  EXPECT_EQ(find(800, 600, -1), "800x600, Monitor 1");
  EXPECT_EQ(find(800, 600, 1), "800x600, Monitor 2");
  EXPECT_EQ(find(1280, 1024, -1), "1280x1024, Monitor 2");
  // 888x486 has a ratio of about 1.83, close to 1.78 for 1280x720 but far from 1.33 for 800x600,
  // although 800x600 is nearer in pixels.
  EXPECT_EQ(find(888, 486, -1), "1280x720, Monitor 1") << "the nearest of about the same shape, not 800x600";
  // 2000x400 has 800000 pixels, and 1024x768 with 786432 comes closest.
  EXPECT_EQ(find(2000, 400, -1), "1024x768, Monitor 1") << "no similar shape: the nearest pixel count";

  int hd = index_of(gfx_find_mode_by_size(720, 1280, -1));
  EXPECT_EQ(gfx_find_mode_exact(720, 1280), hd);
  EXPECT_EQ(gfx_find_mode_exact(1024, 1280), -1) << "75 Hz on the second monitor";
  // gfx_choose_display_mode takes width first, unlike the two find functions.
  EXPECT_EQ(gfx_choose_display_mode(1280, 720), hd);
  // With no exact match the choice falls back to the first monitor, where 1600x900 (1440000
  // pixels) is nearest to 1280x1024 (1310720).
  EXPECT_EQ(gfx_choose_display_mode(1280, 1024), index_of(gfx_find_mode_by_size(900, 1600, 0)));

  EXPECT_EQ(gfx_find_display_mode(entry(5).key), 5);
  EXPECT_EQ(gfx_find_display_mode("1280x720, Monitor 9 (Adapter 00)"), -1);

  g_gfx_display_modes.count = 0;
  EXPECT_EQ(gfx_find_mode_by_size(600, 800, -1), nullptr);
  EXPECT_EQ(gfx_find_mode_exact(600, 800), -1);
  // An empty table still yields 0 here, not -1, so the result alone does not prove that an entry
  // exists.
  EXPECT_EQ(gfx_choose_display_mode(800, 600), 0);
}

}  // namespace
