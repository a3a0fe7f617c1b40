// Default settings by graphics processor.
#include "data_tables/render/adapters.h"
#include "../mode_table_fixture.h"
#include "render/device/adapter_defaults.h"

namespace {

// The first case can only match by its id, as its description names no known processor; the cases
// with id 0 depend on the text alone. "HD Graphics 5500" falls back to the general "HD Graphics"
// row, so the longer "HD Graphics 4000" has to be tried before it.
TEST_F(ModeTable, ProcessorsAreKnownByPciIdThenByTheFirstNameTheirDescriptionContains) {
  const struct {
    uint32_t pci_id;
    const char* description;
    const char* row;  // null: unknown
  } cases[] = {
      {0x80860166, "Some Display Adapter", "HD Graphics 4000"},
      {0, "Intel(R) HD Graphics 4000", "HD Graphics 4000"},
      {0, "Intel(R) HD Graphics 5500", "HD Graphics"},
      {0, "AMD Radeon HD 7660D", "Radeon HD 7660D"},
      {0, "AMD Radeon HD 7660G", "Radeon HD 7660"},
      {0x10de1180, "nvidia geforce gtx 680", "NVIDIA GeForce GTX 680"},
      {0, "Recording Adapter", nullptr},
  };
  for (const auto& c : cases) {
    const AdapterRow* row = gfx_match_adapter(c.pci_id, c.description);
    EXPECT_STREQ(row ? row->name : nullptr, c.row) << c.description;
    // The last case follows a successful match, so an unknown processor must also clear the
    // remembered row to null.
    EXPECT_EQ(g_gfx_device.adapter_row, row) << "remembered";
  }
}

TEST_F(ModeTable, TheLevelGivesTheFlagsAndTheModeOfAFirstRun) {
  adapter(0, 1, {{640, 480, 60}, {800, 600, 60}, {1280, 720, 60}, {1920, 1080, 60}});
  ASSERT_EQ(enumerate(), 4);
  const struct {
    const char* description;
    uint8_t flags;
    const char* mode;
  } cases[] = {
      {"Unknown Graphics", 0x18, "1280x720"},
      {"Accelerator HD", 0x00, "640x480"},
      {"AMD Radeon HD 7660D", 0x1c, "1280x720"},
      {"NVIDIA GeForce 9800 GT", 0x1c, "1920x1080"},
      {"NVIDIA GeForce GTX 680", 0x1f, "1920x1080"},
  };
  for (const auto& c : cases) {
    AdapterDefaults d = gfx_adapter_defaults(c.description, 0);
    EXPECT_EQ(d.video_flags, c.flags) << c.description;
    ASSERT_GE(d.mode_index, 0);
    EXPECT_STREQ(entry(d.mode_index).name, c.mode) << c.description;
  }
}

TEST_F(ModeTable, ALargeDisplayLowersTheQualityOfLevelsThatHaveALargeSize) {
  // Without multisampling support gfx_set_video_flags drops bit 0, and the 0xff that each case
  // starts from could not be kept.
  g_gfx_device.msaa_supported = 1;
  // The sizes are 921600 and 2073600 pixels, so a tenth of the way is 115200 and the quality drops
  // from 1036800 pixels on; 1036799 leaves the flags alone.
  const uint32_t hd = 1280 * 720, full_hd = 1920 * 1080, tenth = (full_hd - hd) / 10;
  const struct {
    const char* description;
    uint32_t pixels;
    uint8_t flags;  // from 0xff
  } cases[] = {
      {"HD Graphics 4000", full_hd, 0x00},           // level 2: reduced quality 0
      {"AMD Radeon HD 7660D", full_hd, 0x18},        // level 3: reduced quality 1
      {"HD Graphics 4000", hd + tenth, 0x00},        // a tenth of the way is enough
      {"HD Graphics 4000", hd + tenth - 1, 0xff},
      {"HD Graphics 4000", hd, 0xff},
      {"NVIDIA GeForce GTX 680", 2560 * 1440, 0xff},  // level 5 has no large size
      {"Unknown Graphics", 2560 * 1440, 0xff},
  };
  for (const auto& c : cases) {
    // The match comes first because gfx_apply_adapter_defaults is given only the pixel count and
    // works from the remembered row. Setting 0xff again keeps one case's lowered flags out of the
    // next.
    gfx_match_adapter(0, c.description);
    gfx_set_video_flags(0xff);
    gfx_apply_adapter_defaults(c.pixels);
    EXPECT_EQ(g_gfx_device.video_flags, c.flags) << c.description << " " << c.pixels;
    EXPECT_EQ(g_gfx_video_flags, c.flags) << c.description << " " << c.pixels;
  }
  gfx_match_adapter(0, "Unknown Graphics");
  // Width is in the low 16 bits and height in the high 16: 1280x720 packs to 0x02D00500.
  EXPECT_EQ(gfx_default_resolution(), 1280u | 720u << 16);
  gfx_match_adapter(0, "Accelerator HD");
  EXPECT_EQ(gfx_default_resolution(), 640u | 480u << 16);

  g_gfx_device.msaa_supported = 0;
  gfx_set_video_flags(0x1f);
  EXPECT_EQ(g_gfx_device.video_flags, 0x1e) << "no antialiasing without multisampling";
}

}  // namespace
