// Path text of the file systems: full paths, folder parts, making folders.
#include "data/archive/fs_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/os/os_file.h"
#include "support/temp_folder.h"

namespace {

// An empty result stands for a failed getcwd; the relative cases would then expect paths such as
// "/save/" and fail by comparison instead of crashing.
std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

TEST(FsPaths, FullPathsUseForwardSlashes) {
  const std::string here = cwd();
  struct Case {
    const char* name;
    const char* in;
    std::string out;
  };
  // Relative inputs are joined to the current folder, so their expected text starts with it. Two
  // leading separators are kept as two, while "a/b/../c" loses both "b" and "..".
  const Case cases[] = {
      {"dot_save_keeps_its_slash", "./save/", here + "/save/"},
      {"backslashes_are_separators", "data\\KelvoStrun\\", here + "/data/KelvoStrun/"},
      {"parent_by_name", "a/b/../c", here + "/a/c"},
      {"absolute_stays", "/srv/games", "/srv/games"},
      {"two_leading_slashes_copied", "//server/share/x", "//server/share/x"},
      {"two_leading_backslashes_copied", "\\\\server\\share", "//server/share"},
  };
  for (const Case& c : cases) {
    char out[260];
    // The result is the length without the terminator: "/srv/games" gives 10.
    EXPECT_EQ(fs_full_path(c.in, out, sizeof(out)), static_cast<int32_t>(c.out.size())) << c.name;
    EXPECT_EQ(std::string(out), c.out) << c.name;
  }
}

TEST(FsPaths, FullPathThatDoesNotFitIsRefused) {
  // Sixteen bytes hold 15 characters and the terminator. The first input has 17 characters and is
  // refused, the last has 15 and fits; the one with two leading slashes must obey the same limit.
  char out[16];
  EXPECT_EQ(fs_full_path("/0123456789abcdef", out, sizeof(out)), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(fs_full_path("//0123456789abcdef", out, sizeof(out)), -1);
  EXPECT_EQ(fs_full_path("/0123456789abcd", out, sizeof(out)), 15) << "exactly fits";
}

TEST(FsPaths, FolderPartDropsTheFileName) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The call takes no buffer size, so callers must bring 260 bytes: 259 characters and the
  // terminator. One character more gives an empty string and 0, not a cut folder.
  const std::string deep = "/" + std::string(257, 'd') + "/";  // 259 characters
  const Case cases[] = {
      {"program_path", "/opt/kelvo/kelvostrun", "/opt/kelvo/"},
      {"drive_and_backslashes", "C:\\Games\\Kelvo\\kelvo.exe", "C:/Games/Kelvo/"},
      {"no_folder", "kelvostrun", ""},
      {"folder_only", "/opt/kelvo/", "/opt/kelvo/"},
      {"exactly_259", deep + "f", deep},
      {"over_259", "/" + deep + "f", ""},
  };
  for (const Case& c : cases) {
    char out[260];
    EXPECT_EQ(fs_dir_of_path(out, c.in.c_str()), static_cast<int32_t>(c.out.size())) << c.name;
    EXPECT_EQ(std::string(out), c.out) << c.name;
  }
}

TEST(FsPaths, MakeDirsCreatesTheFoldersButNotTheFile) {
  TempFolder dir;
  EXPECT_TRUE(fs_make_dirs((dir.path + "/x/y/f").c_str()));
  EXPECT_TRUE(os_dir_exists(dir.file("x").c_str()));
  EXPECT_TRUE(os_dir_exists(dir.file("x/y").c_str()));
  EXPECT_FALSE(dir.exists("x/y/f"));
  // The closing slash makes "z" a folder too; without it, "z" would count as the file name and not
  // be made.
  EXPECT_TRUE(fs_make_dirs((dir.path + "//x\\z/").c_str())) << "doubled and back slashes";
  EXPECT_TRUE(os_dir_exists(dir.file("x/z").c_str()));
  EXPECT_TRUE(fs_make_dirs((dir.path + "/x/y/f").c_str())) << "all there already";
  dir.write("plain", {1});
  EXPECT_FALSE(fs_make_dirs((dir.path + "/plain/sub/f").c_str())) << "a file is in the way";
}

}  // namespace
