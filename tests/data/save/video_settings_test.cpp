// The display settings line: reading, the ranges it accepts, writing; the
// file in the save folder of a local file system mounted as "/host" in a
// fresh temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/system/main_window.h"
#include "data/save/video_settings.h"
#include "platform/os/os_file.h"
#include "support/file_size_limit.h"
#include "support/finishes_in_time.h"
#include "support/local_fs_fixture.h"

namespace {

// Exercises the one-line text form of the display settings, first as strings in memory and then as
// save/video.set on disk. The line holds x, y, width, height, full screen and flags as numbers,
// followed by a mode name that may be empty. Parsing and reading either fill the whole output or
// leave it untouched, so callers can set defaults beforehand. Writing updates the window record as
// well as the file, and the record takes the new values even when the file can't be written.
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
  // Numbers may be decimal or hexadecimal (0x500 is 1280, 0X2d0 is 720), and spaces, tabs and line
  // ends all separate them. INT32_MIN is accepted as a position although it lies outside -9999 to
  // 9999.
  const Case cases[] = {
      {"0 0 1280 720 0 2 1280x720, Monitor 1", 0, 0, 1280, 720, 0, 2, "1280x720, Monitor 1"},
      {"-2147483648 -2147483648 800 600 1 3 ", INT32_MIN, INT32_MIN, 800, 600, 1, 3, ""},
      {"-9999 9999 0 9999 0 0", -9999, 9999, 0, 9999, 0, 0, ""},
      {"10 20 0x500 0X2d0 0 0 m", 10, 20, 1280, 720, 0, 0, "m"},
      {"1 2 3 4 1 255 name", 1, 2, 3, 4, 1, 0xff, "name"},  // the largest flags byte
      {"1 2 3 4 1 0 name\n", 1, 2, 3, 4, 1, 0, "name"},        // the name ends at the line end
      {"1 2 3 4 1 0 name\r\n", 1, 2, 3, 4, 1, 0, "name"},
      {"1 2 3 4 1 0 \r\n", 1, 2, 3, 4, 1, 0, ""},
      {" \t\r\n5\t6\r7\n8 0 1 \t a b ", 5, 6, 7, 8, 0, 1, "a b "},
  };
  for (const Case& c : cases) {
    VideoSettings v;
    // The fill holds no zero byte, so the cases with an empty name pass only if the parser writes
    // the terminator itself.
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
  // Only INT32_MIN itself escapes the position range: -2147483647, one above it, is refused. The
  // line with 4294968096 would read as 800 if cut to 32 bits, as that number is 2^32 + 800.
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
      "0 0 4294968096 4294967896 0 0 name",  // past 32 bits: no wrapping to 800 x 600
      "2147483648 0 1280 720 0 0 name",       // past the signed range: not the unplaced value
      "0 0 1280 720 0 99999 name",            // flags outside one byte
      "0 0 1280 720 0 -1 name",
      "0 0 1280 720 0 0x1ff name",
      "",
      "0 0 1280 720 0 2 " + name64 + "x",  // 65-character name
  };
  for (const std::string& text : cases) {
    VideoSettings v;
    std::memset(&v, 0x77, sizeof v);
    VideoSettings before = v;
    // Some lines fail late, such as the one with 0x as its flags after five good numbers, so
    // nothing may be stored until the whole line has passed.
    EXPECT_FALSE(parse(text, &v)) << text;
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0) << text;
  }
  VideoSettings v;
  ASSERT_TRUE(parse("0 0 1280 720 0 2 " + name64, &v));
  EXPECT_EQ(std::string(v.mode_name), name64);
}

TEST(VideoSettingsLine, WrittenLinesReadBack) {
  char line[kVideoLineCapacity];
  // The flags are the last argument but stand before the name in the line, in decimal: 0x13
  // becomes 19. The returned length leaves out the terminator.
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
  n = settings_format_video(line, 0, 0, 1, 1, 0, long_name.c_str(), 0);
  EXPECT_EQ(std::string(line), "0 0 1 1 0 0 " + std::string(64, 'q'));
  EXPECT_TRUE(settings_parse_video(line, n, &v));
  // A null name is written as an empty one; the space after the flags stays.
  settings_format_video(line, 0, 0, 1, 1, 0, nullptr, 0);
  EXPECT_STREQ(line, "0 0 1 1 0 0 ");
}

TEST(VideoSettingsLine, SkipSpacesStopsAtTheEnd) {
  const char text[] = " \t\r\nx";
  EXPECT_EQ(settings_skip_spaces(text, text + 5), text + 4);
  // The end is exclusive: text + 3 is returned although the character there is a line feed, which
  // would otherwise be skipped.
  EXPECT_EQ(settings_skip_spaces(text, text + 3), text + 3);
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

struct VideoSettingsFile : ::testing::Test {
  LocalFsFixture t{false, true};
  // Starts zeroed, so the values the tests find in it were put there by the settings calls.
  MainWindow record{};
  std::string text() const {
    const std::vector<uint8_t> b = t.dir.read("save/video.set");
    return std::string(b.begin(), b.end());
  }
  void put(const std::string& text) const {
    // The folder has to exist before the file is written into it. Some tests call put repeatedly,
    // so making a folder that is already there must count as success.
    ASSERT_TRUE(os_make_dir(t.dir.file("save").c_str()));
    t.dir.write("save/video.set", bytes_of(text));
  }
};

TEST_F(VideoSettingsFile, WrittenSettingsReadBackAndTheSaveFolderIsMade) {
  ASSERT_FALSE(t.dir.exists("save"));
  settings_write_video(&record, -20, 40, 1280, 720, 1, "1280x720, Monitor 1", 0x1B);
  EXPECT_EQ(text(), "-20 40 1280 720 1 27 1280x720, Monitor 1");
  EXPECT_FALSE(t.dir.exists("save/video.set._tmp"));
  EXPECT_EQ(record.x, -20);
  EXPECT_EQ(record.y, 40);
  EXPECT_EQ(record.width, 1280);
  EXPECT_EQ(record.height, 720);
  EXPECT_EQ(record.full_screen, 1);
  EXPECT_EQ(record.video_flags, 0x1B);
  EXPECT_STREQ(record.mode_name, "1280x720, Monitor 1");

  VideoSettings v;
  ASSERT_TRUE(settings_read_video(&v));
  EXPECT_EQ(v.x, -20);
  EXPECT_EQ(v.y, 40);
  EXPECT_EQ(v.width, 1280);
  EXPECT_EQ(v.height, 720);
  EXPECT_EQ(v.full_screen, 1);
  EXPECT_EQ(v.video_flags, 0x1B);
  EXPECT_STREQ(v.mode_name, "1280x720, Monitor 1");

  // The record's own values, after a change of placement.
  record.x = kVideoPosUnset;
  record.full_screen = 0;
  // Takes its values from the record, so y, size, name and flags come out as the earlier write
  // left them.
  settings_save_video(&record);
  EXPECT_EQ(text(), "-2147483648 40 1280 720 0 27 1280x720, Monitor 1");
}

TEST_F(VideoSettingsFile, RefusedFilesLeaveTheCallersDefaults) {
  const std::string line = "0 0 1280 720 0 2 mode";
  // Leading spaces are skipped, so this still parses: 234 spaces and 21 characters make 255 bytes,
  // the longest file accepted. One more byte must be refused outright, since reading just the
  // first 255 would yield a valid line with a wrong or shortened name.
  const std::string padded = std::string(255 - line.size(), ' ') + line;  // 255 bytes
  const std::string cases[] = {
      "0 0 1280 720 2 2 mode",
      padded + std::string(45, 'x'),  // 300 bytes whose first 255 parse
      " " + padded,
      "",
  };
  for (const std::string& c : cases) {
    put(c);
    VideoSettings v;
    std::memset(&v, 0x5A, sizeof v);
    const VideoSettings before = v;
    EXPECT_FALSE(settings_read_video(&v)) << c.size() << " bytes";
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
  }
  put(padded);
  VideoSettings v;
  EXPECT_TRUE(settings_read_video(&v)) << "255 bytes are read whole";
  EXPECT_STREQ(v.mode_name, "mode");
}

TEST_F(VideoSettingsFile, ALineEndIsNeverWrittenBackIntoTheName) {
  put("0 0 800 600 0 1 800x600, Monitor 1\r\n");
  VideoSettings v;
  ASSERT_TRUE(settings_read_video(&v));
  EXPECT_STREQ(v.mode_name, "800x600, Monitor 1");
  // Feeds the values just read straight back, so a line end kept in the name would end up in the
  // new file.
  settings_write_video(&record, v.x, v.y, v.width, v.height, v.full_screen, v.mode_name, v.video_flags);
  EXPECT_EQ(text(), "0 0 800 600 0 1 800x600, Monitor 1");
}

// A pipe or another special file in the settings' place is refused at once
// instead of blocking the start-up on a read that never ends.
TEST_F(VideoSettingsFile, ASpecialFileIsRefusedWithoutWaiting) {
  ASSERT_TRUE(os_make_dir(t.dir.file("save").c_str()));
  // Opening a pipe for reading normally blocks until a writer opens it, and nothing here does.
  ASSERT_EQ(mkfifo(t.dir.file("save/video.set").c_str(), 0600), 0);
  EXPECT_TRUE(finishes_in_time(5000, [] {
    VideoSettings v;
    return !settings_read_video(&v);
  }));
}

TEST_F(VideoSettingsFile, MissingFileOrMountReadsNothing) {
  VideoSettings v;
  EXPECT_FALSE(settings_read_video(&v));
  fs_remove_mount(t.fs);
  t.mounted = false;
  settings_write_video(&record, 1, 2, 3, 4, 0, "m", 0);
  EXPECT_FALSE(t.dir.exists("save"));
  EXPECT_EQ(record.width, 3) << "the record keeps the values all the same";
  EXPECT_FALSE(settings_read_video(&v));
}

TEST_F(VideoSettingsFile, AFailedWriteLeavesThePreviousSettings) {
  put("10 10 800 600 0 0 old");
  {
    // The new line is 22 bytes long, so the write fails after it has begun; the old file survives
    // only if it isn't overwritten in place.
    FileSizeLimit limit(8);  // the line stops part-way
    settings_write_video(&record, 20, 20, 1024, 768, 0, "new", 1);
  }
  EXPECT_EQ(text(), "10 10 800 600 0 0 old");
  // After a failed write the record and the file disagree: the record has the new size, the file
  // still the old one.
  EXPECT_EQ(record.width, 1024);
  VideoSettings v;
  ASSERT_TRUE(settings_read_video(&v));
  EXPECT_STREQ(v.mode_name, "old");
}

TEST(VideoSettingsFlags, AntialiasingIsDroppedWithoutSupport) {
  MainWindow record{};
  settings_set_video_flags(&record, 0x1F, true);
  EXPECT_EQ(record.video_flags, 0x1F);
  // Without support only bit 0 is cleared, 0x1F becoming 0x1E; the other flags pass through.
  settings_set_video_flags(&record, 0x1F, false);
  EXPECT_EQ(record.video_flags, 0x1E);
}

}  // namespace
