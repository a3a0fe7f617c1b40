// Files and folders of the platform layer.
#include "platform/os/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/finishes_in_time.h"
#include "support/odd_files.h"
#include "support/temp_folder.h"

namespace {

TEST(OsFile, PositionedTransfersReportTheBytesMoved) {
  TempFolder dir;
  const std::string path = dir.file("data.bin");
  OsFile f = os_file_open(path.c_str(), OS_FILE_READ | OS_FILE_WRITE);
  ASSERT_NE(f, OS_FILE_INVALID);
  const std::vector<uint8_t> bytes = pattern_bytes(1000, 1);
  size_t done = 0;
  EXPECT_EQ(os_file_write_at(f, 24, bytes.data(), bytes.size(), &done), 0);
  EXPECT_EQ(done, 1000u);
  int64_t size = 0;
  ASSERT_TRUE(os_file_size(f, &size));
  // The write began 24 bytes into an empty file, so the file ends at 24 + 1000 = 1024: the skipped
  // bytes count towards its size.
  EXPECT_EQ(size, 1024);
  EXPECT_TRUE(os_file_flush(f));

  std::vector<uint8_t> back(1000);
  EXPECT_EQ(os_file_read_at(f, 24, back.data(), back.size(), &done), 0);
  EXPECT_EQ(done, 1000u);
  EXPECT_EQ(back, bytes);
  // Across the end of the file: no error, fewer bytes than asked.
  EXPECT_EQ(os_file_read_at(f, 1000, back.data(), 100, &done), 0);
  // The read starts at 1000 in a file of 1024 bytes, so 24 of the 100 are there to take.
  EXPECT_EQ(done, 24u);
  // An offset wholly past the end is no error either. A caller has to look at the count, not at
  // the return value, to notice the end of the file.
  EXPECT_EQ(os_file_read_at(f, 5000, back.data(), 100, &done), 0);
  EXPECT_EQ(done, 0u);
  os_file_close(f);

  // Opening for writing truncates.
  f = os_file_open(path.c_str(), OS_FILE_WRITE);
  ASSERT_NE(f, OS_FILE_INVALID);
  ASSERT_TRUE(os_file_size(f, &size));
  // The path held 1024 bytes until this open, so the 0 comes from opening it with write access
  // alone.
  EXPECT_EQ(size, 0);
  // A write-only file refuses reads with the system's error code.
  EXPECT_NE(os_file_read_at(f, 0, back.data(), 10, &done), 0);
  EXPECT_EQ(done, 0u);
  os_file_close(f);
}

TEST(OsFile, OpeningWhatIsNotAFileFails) {
  TempFolder dir;
  EXPECT_EQ(os_file_open(dir.file("missing").c_str(), OS_FILE_READ), OS_FILE_INVALID);
  // The system's own open accepts a folder for reading, so the refusal has to come from a check of
  // what was opened.
  EXPECT_EQ(os_file_open(dir.path.c_str(), OS_FILE_READ), OS_FILE_INVALID) << "a folder";
  // Write access creates a missing file, as the first open of the test above relies on, but not
  // the folders on the way to it.
  EXPECT_EQ(os_file_open(dir.file("no/such/folder/f").c_str(), OS_FILE_WRITE), OS_FILE_INVALID);
  EXPECT_EQ(os_file_open(dir.file("f").c_str(), 0), OS_FILE_INVALID) << "no access asked";
}

// A pipe in a file's place is refused at once, for reading and for writing,
// where an ordinary open would wait for ever for its other end.
TEST(OsFile, ASpecialFileIsRefusedWithoutWaiting) {
  TempFolder dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The casts give the three values one type, which a braced list in a range-based for needs.
  for (uint32_t access : {uint32_t(OS_FILE_READ), uint32_t(OS_FILE_WRITE), uint32_t(OS_FILE_READ | OS_FILE_WRITE)})
    EXPECT_TRUE(finishes_in_time(5000, [&] { return os_file_open(pipe.c_str(), access) == OS_FILE_INVALID; }))
        << "access " << access;
  // Opening this device would not wait, so it is refused for its kind alone.
  EXPECT_EQ(os_file_open("/dev/null", OS_FILE_READ), OS_FILE_INVALID) << "a device";
  struct Case {
    std::string path;
    OsPathKind kind;
  } cases[] = {
      {pipe, OS_PATH_SPECIAL},
      {dir.path, OS_PATH_FOLDER},
      {dir.file("missing"), OS_PATH_MISSING},
      {dir.file("missing/below"), OS_PATH_MISSING},
  };
  for (const Case& c : cases) EXPECT_EQ(os_path_kind(c.path.c_str()), c.kind) << c.path;
  // A regular file still reads and writes as before, blocking as usual.
  const std::string file = dir.file("f");
  OsFile f = os_file_open(file.c_str(), OS_FILE_WRITE);
  ASSERT_NE(f, OS_FILE_INVALID);
  // A pipe can be opened without waiting by way of O_NONBLOCK. That flag must not stay on the
  // descriptor a caller gets for a regular file.
  EXPECT_EQ(fcntl(f, F_GETFL) & O_NONBLOCK, 0);
  os_file_close(f);
  EXPECT_EQ(os_path_kind(file.c_str()), OS_PATH_FILE);
}

TEST(OsFile, WriteReplacePutsTheWholeFileInPlaceOrNothing) {
  TempFolder dir;
  dir.write("settings", {1, 2, 3});
  const std::vector<uint8_t> bytes = pattern_bytes(300, 2);
  EXPECT_TRUE(os_file_write_replace(dir.file("settings").c_str(), bytes.data(), bytes.size()));
  EXPECT_EQ(dir.read("settings"), bytes);
  EXPECT_FALSE(dir.exists("settings._tmp"));

  // A folder in the way: the move fails and nothing is left behind.
  ASSERT_TRUE(os_make_dir(dir.file("busy").c_str()));
  dir.write("busy/inner", {9});
  EXPECT_FALSE(os_file_write_replace(dir.file("busy").c_str(), bytes.data(), bytes.size()));
  EXPECT_TRUE(os_dir_exists(dir.file("busy").c_str()));
  // The temporary name has to be cleared on the failing path too, or each failed save would leave
  // a stray file beside its target.
  EXPECT_FALSE(dir.exists("busy._tmp"));

  // A replace whose source is missing leaves the target alone.
  EXPECT_FALSE(os_file_replace(dir.file("nothing").c_str(), dir.file("settings").c_str()));
  // These are still the 300 bytes of the first replace: the missing source is noticed without the
  // target being removed first.
  EXPECT_EQ(dir.read("settings"), bytes);
}

// Making a folder succeeds when the folder is there afterwards, whoever made it, so callers need
// not check first. The system reports "exists" for a folder and for a plain file alike, and only
// the folder may count as success.
TEST(OsFolders, MakeDirAndExistence) {
  TempFolder dir;
  const std::string sub = dir.file("sub");
  EXPECT_FALSE(os_dir_exists(sub.c_str()));
  EXPECT_TRUE(os_make_dir(sub.c_str()));
  EXPECT_TRUE(os_make_dir(sub.c_str())) << "an existing folder is fine";
  EXPECT_TRUE(os_dir_exists(sub.c_str()));
  dir.write("plain", {1});
  EXPECT_FALSE(os_make_dir(dir.file("plain").c_str())) << "a file of that name is in the way";
  EXPECT_FALSE(os_make_dir(dir.file("a/b").c_str())) << "one level at a time";
}

TEST(OsFolders, FullPathsResolveDotsByName) {
  char cwd[4096];
  ASSERT_GT(os_current_dir(cwd, sizeof(cwd)), 0u);
  const std::string here = cwd;
  struct Case {
    const char* name;
    const char* in;
    std::string out;
  };
  // The paths are worked out as text, so nothing in them has to exist: "x/../y" drops x without
  // looking for it, even where x could be a link to another place. A slash at the end of the input
  // is kept.
  const Case cases[] = {
      {"relative", "a/b", here + "/a/b"},
      {"dot_and_trailing_slash", "./save/", here + "/save/"},
      {"parent_by_name", "x/../y", here + "/y"},
      {"absolute", "/srv//games/./k", "/srv/games/k"},
      {"above_the_root_stays_at_the_root", "/../../etc", "/etc"},
      {"root", "/", "/"},
      {"trailing_dot_keeps_a_slash", "/srv/.", "/srv/"},
  };
  for (const Case& c : cases) {
    char out[4096];
    // The result is the length without the terminator: "/srv//games/./k" becomes "/srv/games/k"
    // and gives 12.
    EXPECT_EQ(os_full_path(c.in, out, sizeof(out)), c.out.size()) << c.name;
    EXPECT_EQ(std::string(out), c.out) << c.name;
  }
  char small[8];
  // The path has 9 characters and needs 10 bytes with its terminator, but the buffer has 8. The
  // answer is 0 and an empty string, not a path cut short.
  EXPECT_EQ(os_full_path("/abcdefgh", small, sizeof(small)), 0u) << "does not fit";
  EXPECT_STREQ(small, "");
}

TEST(OsFolders, WorkingFolderChanges) {
  TempFolder dir;
  char before[4096];
  ASSERT_GT(os_current_dir(before, sizeof(before)), 0u);
  ASSERT_TRUE(os_set_current_dir(dir.path.c_str()));
  char now[4096];
  ASSERT_GT(os_current_dir(now, sizeof(now)), 0u);
  char real[4096];
  // The system reports the working folder with links resolved, and the temporary folder's path may
  // lead through one, so the comparison needs the resolved form.
  ASSERT_TRUE(realpath(dir.path.c_str(), real));
  EXPECT_STREQ(now, real);
  EXPECT_FALSE(os_set_current_dir(dir.file("missing").c_str()));
  // The working folder belongs to the whole process, so later tests would resolve relative paths
  // against the temporary folder if it were not put back.
  ASSERT_TRUE(os_set_current_dir(before));
}

}  // namespace

namespace {

// What a file named from outside turns out to be, for reading and writing;
// each answer comes at once, whatever is in the file's place.
TEST(OsFileFromOutside, EverySpecialFileIsRefusedAtOnceWithItsReason) {
  TempFolder dir;
  struct Expect {
    OsFileStatus read;
    OsFileStatus write;
  };
  const std::vector<SpecialFile> files = special_files_make(dir, "named");
  for (const SpecialFile& f : files) {
    Expect expect{OS_FILE_NOT_REGULAR, OS_FILE_NOT_REGULAR};
    // Reading follows the link and finds nothing, while a write may put a new file in the link's
    // place.
    if (std::string(f.name) == "a link to nothing") expect = {OS_FILE_MISSING, OS_FILE_USABLE};
    // Permissions do not stop every user, root for one, so the expected read depends on who runs
    // the test. Writing is usable either way, because a move over a file needs rights to its
    // folder, not to the file.
    if (std::string(f.name) == "a file without permissions")
      expect = {f.unreadable_for_us ? OS_FILE_FAILED : OS_FILE_USABLE, OS_FILE_USABLE};
    EXPECT_TRUE(finishes_in_time(1000, [&] {
      char buffer[64];
      size_t size = 0;
      return os_file_read_whole(f.path.c_str(), buffer, sizeof buffer, &size) == expect.read;
    })) << f.name;
    EXPECT_TRUE(finishes_in_time(1000, [&] { return os_file_check_target(f.path.c_str()) == expect.write; })) << f.name;
    // A replace never puts a file in place of a folder, a pipe or a device.
    if (expect.write == OS_FILE_NOT_REGULAR) {
      const uint8_t byte = 7;
      EXPECT_TRUE(finishes_in_time(1000, [&] { return !os_file_write_replace(f.path.c_str(), &byte, 1); })) << f.name;
      // The false result alone would not show that the thing in place survived; a regular file
      // here would mean the move went through all the same.
      EXPECT_NE(os_path_kind(f.path.c_str()), OS_PATH_FILE) << f.name;
    }
  }
}

TEST(OsFileFromOutside, AWholeReadTakesARegularFileUpToItsBound) {
  TempFolder dir;
  dir.write("small", {1, 2, 3});
  dir.write("empty", {});
  dir.write("large", std::vector<uint8_t>(65, 9));
  struct Case {
    const char* name;
    std::string path;
    OsFileStatus status;
    size_t size;
  } cases[] = {
      {"small", dir.file("small"), OS_FILE_USABLE, 3},
      {"empty", dir.file("empty"), OS_FILE_USABLE, 0},
      {"one byte past the bound", dir.file("large"), OS_FILE_TOO_LARGE, 0},
      {"missing", dir.file("missing"), OS_FILE_MISSING, 0},
      {"below a missing folder", dir.file("no/such"), OS_FILE_MISSING, 0},
  };
  for (const Case& c : cases) {
    uint8_t buffer[64] = {};
    // Starting from 99 shows that the call sets the size on failure too. An empty file and a
    // failure both give 0, so only the status tells them apart.
    size_t size = 99;
    EXPECT_EQ(os_file_read_whole(c.path.c_str(), buffer, sizeof buffer, &size), c.status) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
  }
  // A target in a missing folder, or with no name, cannot be written.
  EXPECT_EQ(os_file_check_target(dir.file("no/such").c_str()), OS_FILE_MISSING);
  EXPECT_EQ(os_file_check_target(""), OS_FILE_MISSING);
  // For a target, missing refers to the folder: a new name in an existing folder is usable, though
  // a read of it would report it missing.
  EXPECT_EQ(os_file_check_target(dir.file("new").c_str()), OS_FILE_USABLE);
}

}  // namespace
