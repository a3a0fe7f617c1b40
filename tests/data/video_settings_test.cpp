// The display settings line: reading, the ranges it accepts, writing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/video_settings.h"

namespace {

// Tests the display settings line purely in memory: what the parser accepts and refuses, what the
// formatter writes, and that the two agree. A line is six numbers (x, y, width, height, full
// screen, flags) and then an optional name. The parser gets the text's length separately and
// reports a refusal by returning false with the output unchanged.
bool parse(const std::string& text, VideoSettings* out) {
  return settings_parse_video(text.data(), static_cast<uint32_t>(text.size()), out);
}

TEST(VideoSettingsLine, AcceptedLines) {
  struct Case {
    const char* text;
    int32_t x, y;
    uint16_t width, height;
    uint8_t full_screen, flags;
    const char* name;
  };
  // Flags aren't range-checked like the other numbers: 0x1ff and -1 both end up as 0xff. Positions
  // run from -9999 to 9999, with INT32_MIN accepted besides. White space before the name is
  // dropped, but a space at its end is kept.
  const Case cases[] = {
      {"0 0 1280 720 0 2 1280x720, Monitor 1", 0, 0, 1280, 720, 0, 2, "1280x720, Monitor 1"},
      {"-2147483648 -2147483648 800 600 1 3 ", INT32_MIN, INT32_MIN, 800, 600, 1, 3, ""},
      {"-9999 9999 0 9999 0 0", -9999, 9999, 0, 9999, 0, 0, ""},
      {"10 20 0x500 0X2d0 0 0 m", 10, 20, 1280, 720, 0, 0, "m"},
      {"1 2 3 4 1 0x1ff name", 1, 2, 3, 4, 1, 0xff, "name"},  // flags keep their low byte
      {"1 2 3 4 1 -1 name", 1, 2, 3, 4, 1, 0xff, "name"},
      {" \t\r\n5\t6\r7\n8 0 1 \t a b ", 5, 6, 7, 8, 0, 1, "a b "},
  };
  for (const Case& c : cases) {
    VideoSettings v;
    // Any field the parser fails to set keeps its 0x77 bytes and shows up in the comparisons
    // below.
    std::memset(&v, 0x77, sizeof v);
    ASSERT_TRUE(parse(c.text, &v)) << c.text;
    EXPECT_EQ(v.x, c.x) << c.text;
    EXPECT_EQ(v.y, c.y) << c.text;
    EXPECT_EQ(v.width, c.width) << c.text;
    EXPECT_EQ(v.height, c.height) << c.text;
    EXPECT_EQ(v.full_screen, c.full_screen) << c.text;
    EXPECT_EQ(v.video_flags, c.flags) << c.text;
    EXPECT_STREQ(v.mode_name, c.name) << c.text;
  }
}

TEST(VideoSettingsLine, RefusedLinesLeaveTheOutputAlone) {
  const std::string name64(64, 'n');
  const std::string cases[] = {
      "0 0 1280 720 2 2 name",       // full screen must be 0 or 1
      "0 0 1280 720 -1 2 name",
      "-10000 0 1280 720 0 2 name",  // position out of range
      "0 10000 1280 720 0 2 name",
      "-2147483647 0 1280 720 0 2",
      "0 0 10000 720 0 2 name",  // size out of range
      "0 0 1280 -1 0 2 name",
      "0 0 1280 720 0",  // a number missing
      "0 0 1280 x 0 2 name",
      "0 0 1280 720 0 0x name",
      "",
      "0 0 1280 720 0 2 " + name64 + "x",  // 65-character name
  };
  for (const std::string& text : cases) {
    VideoSettings v;
    std::memset(&v, 0x77, sizeof v);
    // Kept for comparing after the call: a bad sixth number must not leave the first five behind
    // in the output.
    VideoSettings before = v;
    EXPECT_FALSE(parse(text, &v)) << text;
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0) << text;
  }
  VideoSettings v;
  // 64 characters is the longest name accepted; the last refused line above has one more.
  ASSERT_TRUE(parse("0 0 1280 720 0 2 " + name64, &v));
  EXPECT_EQ(std::string(v.mode_name), name64);
}

TEST(VideoSettingsLine, WrittenLinesReadBack) {
  char line[kVideoLineCapacity];
  // Flags are passed after the name but written before it, in decimal, so 0x13 appears as 19.
  uint32_t n = settings_format_video(line, INT32_MIN, -35, 1920, 1080, 1, "1920x1080, Monitor 2", 0x13);
  EXPECT_STREQ(line, "-2147483648 -35 1920 1080 1 19 1920x1080, Monitor 2");
  EXPECT_EQ(n, std::strlen(line));
  VideoSettings v;
  ASSERT_TRUE(settings_parse_video(line, n, &v));
  EXPECT_EQ(v.x, INT32_MIN);
  EXPECT_EQ(v.y, -35);
  EXPECT_EQ(v.width, 1920);
  EXPECT_EQ(v.height, 1080);
  EXPECT_EQ(v.full_screen, 1);
  EXPECT_EQ(v.video_flags, 0x13);
  EXPECT_STREQ(v.mode_name, "1920x1080, Monitor 2");

  // Names are cut to what a reader accepts.
  const std::string long_name(100, 'q');
  // Without the cut to 64 characters the parser would refuse the line just written.
  n = settings_format_video(line, 0, 0, 1, 1, 0, long_name.c_str(), 0);
  EXPECT_EQ(std::string(line), "0 0 1 1 0 0 " + std::string(64, 'q'));
  EXPECT_TRUE(settings_parse_video(line, n, &v));
  settings_format_video(line, 0, 0, 1, 1, 0, nullptr, 0);
  EXPECT_STREQ(line, "0 0 1 1 0 0 ");
}

TEST(VideoSettingsLine, SkipSpacesStopsAtTheEnd) {
  const char text[] = " \t\r\nx";
  EXPECT_EQ(settings_skip_spaces(text, text + 5), text + 4);
  // With the end at text + 3 the scan stops there, even though the next character is also white
  // space.
  EXPECT_EQ(settings_skip_spaces(text, text + 3), text + 3);
}

}  // namespace
