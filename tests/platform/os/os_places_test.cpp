// The machine value "Installed" and the user's folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/finishes_in_time.h"
#include "support/installed_file.h"
#include "support/odd_files.h"
#include "support/temp_folder.h"
#include "platform/os/os_places.h"

namespace {


// One file content and the whole answer expected for it. size is the length the call reports,
// which for more_data is the length needed, not the length copied.
struct ValueCase {
  const char* name;
  std::string file;
  OsValueResult result;
  uint32_t kind;
  uint32_t size;
  std::string data;  // the value's bytes when read whole
};

TEST(OsInstalled, FileLineBecomesAStringOrANumber) {
  // The strings are built with an explicit length because they hold null bytes, at which the plain
  // constructor would stop. A text value counts its terminator, so "17" has size 3. A number is
  // four bytes with the lowest first, so 1 is 01 00 00 00.
  const ValueCase cases[] = {
      {"string_with_line_feed", "1\n", OsValueResult::ok, OS_VALUE_STRING, 2, std::string("1\0", 2)},
      {"string_without_line_end", "1", OsValueResult::ok, OS_VALUE_STRING, 2, std::string("1\0", 2)},
      {"carriage_return_dropped", "17\r\nrest", OsValueResult::ok, OS_VALUE_STRING, 3, std::string("17\0", 3)},
      {"number_eight_digits", "dword:00000001\n", OsValueResult::ok, OS_VALUE_NUMBER, 4, std::string("\1\0\0\0", 4)},
      {"number_short_form", "DWORD:a", OsValueResult::ok, OS_VALUE_NUMBER, 4, std::string("\x0a\0\0\0", 4)},
      {"number_nine_digits_is_text", "dword:000000001", OsValueResult::ok, OS_VALUE_STRING, 16,
       std::string("dword:000000001\0", 16)},
      {"number_bad_digit_is_text", "dword:1g", OsValueResult::ok, OS_VALUE_STRING, 9, std::string("dword:1g\0", 9)},
      {"empty_file", "", OsValueResult::ok, OS_VALUE_STRING, 1, std::string("\0", 1)},
      {"longer_than_the_buffer", std::string(16, '7'), OsValueResult::more_data, OS_VALUE_STRING, 17, ""},
  };
  InstalledFile file;
  for (const ValueCase& c : cases) {
    file.write(c.file);
    uint8_t buf[16] = {};
    // size goes in as the buffer's capacity and comes back as the value's length, so it has to be
    // set again for each case. Sixteen sevens need 17 bytes with the terminator, one more than buf
    // holds.
    uint32_t kind = 0, size = sizeof(buf);
    EXPECT_EQ(os_read_installed(&kind, buf, &size), c.result) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    // With more_data, size is 17 while buf has 16 bytes, so building the string then would read
    // past the end of the buffer.
    if (c.result == OsValueResult::ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.data) << c.name;
    }
  }
}

TEST(OsInstalled, MissingFileIsAMissingValue) {
  os_set_installed_path("/nonexistent/kelvostrun/installed");
  uint8_t buf[16];
  uint32_t kind = 0, size = sizeof(buf);
  EXPECT_EQ(os_read_installed(&kind, buf, &size), OsValueResult::missing);
  // The path is shared by the whole process, so the override must not outlive the test.
  os_set_installed_path(nullptr);
}

// Whatever else is in the file's place is no value, and says so at once.
TEST(OsInstalled, ASpecialFileIsAMissingValue) {
  TempFolder dir;
  for (const SpecialFile& f : special_files_make(dir, "installed")) {
    // A process with enough rights, such as root, can read a file whatever its mode bits say, so
    // this case counts only where the file really is unreadable.
    if (std::string(f.name) == "a file without permissions" && !f.unreadable_for_us) continue;
    os_set_installed_path(f.path.c_str());
    // Opening a FIFO that has no writer can block for good. The time limit turns such a hang into
    // a failure that names the case.
    EXPECT_TRUE(finishes_in_time(1000, [] {
      uint8_t buf[16];
      uint32_t kind = 0, size = sizeof(buf);
      return os_read_installed(&kind, buf, &size) == OsValueResult::missing;
    })) << f.name;
  }
  os_set_installed_path(nullptr);
}

TEST(OsFolders, DataHomeFromTheEnvironment) {
  char out[260];
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  // The result is the path's length without its terminator: "/srv/data" has 9 characters.
  EXPECT_EQ(os_known_folder_path(OS_FOLDER_SAVED_GAMES, out, sizeof(out)), 9u);
  EXPECT_STREQ(out, "/srv/data");
  EXPECT_EQ(os_numbered_folder_path(OS_NUMBERED_FOLDER_LOCAL_APP_DATA, out, sizeof(out)), 9u);
  // An unknown folder number gives 0 and also empties out, which still held the path from the call
  // before.
  EXPECT_EQ(os_numbered_folder_path(5, out, sizeof(out)), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(os_known_folder_path(7, out, sizeof(out)), 0u);
  // Exactly cap - 1 bytes fit; one more does not.
  EXPECT_EQ(os_known_folder_path(OS_FOLDER_LOCAL_APP_DATA, out, 10), 9u);
  // Nine characters and the terminator need 10 bytes. With 9 the call gives an empty string rather
  // than a shortened path, which could name another folder.
  EXPECT_EQ(os_known_folder_path(OS_FOLDER_LOCAL_APP_DATA, out, 9), 0u);
  EXPECT_STREQ(out, "");

  // A relative data home is not valid; the home folder's default serves.
  setenv("XDG_DATA_HOME", "relative/path", 1);
  // The slash at the end checks the joining: the default must come out with a single slash before
  // .local.
  setenv("HOME", "/home/player/", 1);
  EXPECT_GT(os_known_folder_path(OS_FOLDER_LOCAL_APP_DATA, out, sizeof(out)), 0u);
  EXPECT_STREQ(out, "/home/player/.local/share");
  // An unset variable must lead to the same default as the relative one above.
  unsetenv("XDG_DATA_HOME");
  EXPECT_GT(os_known_folder_path(OS_FOLDER_LOCAL_APP_DATA, out, sizeof(out)), 0u);
  EXPECT_STREQ(out, "/home/player/.local/share");
}

}  // namespace
