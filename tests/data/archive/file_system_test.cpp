// The mount table, the "/save" alias, path resolution, opening by virtual
// path, the choice of the save folder and the file-system start-up.
#include "data/archive/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/system/platform_services.h"
#include "data/archive/local_file_system.h"
#include "platform/os/os_file.h"
#include "platform/os/os_places.h"
#include "support/local_fs_fixture.h"

namespace {

// Keeps the mount table as the test found it.
struct SavedMounts {
  // Copied before the constructor body empties the table. The tests declare this object ahead of
  // the ones that mount, so it is destroyed after them and puts the old entries back last.
  MountTable saved = g_mount_table;
  SavedMounts() { g_mount_table.count = 0; }
  ~SavedMounts() { g_mount_table = saved; }
};

TEST(Mounts, FoundByExactPrefixAndRemovedByFileSystem) {
  SavedMounts keep;
  LocalFileSystem a, b, c;
  EXPECT_TRUE(fs_add_mount("/host", 5, &a));
  EXPECT_TRUE(fs_add_mount("/adb", 4, &b));
  EXPECT_TRUE(fs_add_mount("/hostx", 6, &c));
  EXPECT_EQ(fs_find_mount("/host", 5), &a);
  EXPECT_EQ(fs_find_mount("/hostx/y", 6), &c);
  EXPECT_EQ(fs_find_mount("/HOST", 5), nullptr) << "case matters";
  EXPECT_EQ(fs_find_mount("/hos", 4), nullptr);
  fs_remove_mount(&a);
  EXPECT_EQ(g_mount_table.count, 2u);
  EXPECT_EQ(g_mount_table.entries[0].fs, &c) << "the last entry took its place";
  EXPECT_EQ(fs_find_mount("/host", 5), nullptr);
  // Six more bring the count from two to eight; a prefix already present is accepted again.
  for (int i = 2; i < kMaxMounts; ++i) EXPECT_TRUE(fs_add_mount("/m", 2, &b));
  EXPECT_FALSE(fs_add_mount("/full", 5, &b)) << "eight at most";
}

struct Resolved {
  int32_t length;
  std::string text;
};
// Passes the size rather than relying on a terminator, so a path with a zero byte inside reaches
// the resolver whole.
Resolved resolve(const LocalFileSystem* fs, const std::string& path, uint32_t capacity = 260) {
  // Not initialised: the empty text expected after a refusal has to be written by the resolver.
  char out[600];
  const int32_t n = fs_resolve_path(fs, out, capacity, path.data(), static_cast<uint32_t>(path.size()));
  return {n, out};
}

TEST(PathResolution, SaveAliasAndRoot) {
  LocalFsFixture t(false);
  ASSERT_TRUE(os_make_dir(t.dir.file("saves").c_str()));
  ASSERT_TRUE(fs_add_alias(t.fs, (t.dir.path + "/saves/").c_str()));
  EXPECT_FALSE(fs_add_alias(t.fs, "/elsewhere")) << "room for one alias";
  const std::string root = t.dir.path;
  const std::string saves = t.dir.path + "/saves";
  EXPECT_EQ(std::string(t.fs->aliases[0].target), saves) << "normalised, no trailing slash";
  struct Case {
    const char* name;
    std::string path;
    std::string out;
  };
  // The alias replaces the five characters "/save" and keeps the rest: "/save/SAVE01.SAV" becomes
  // the target followed by "/SAVE01.SAV". Without a match the path is appended to the root.
  const Case cases[] = {
      {"alias", "/save/SAVE01.SAV", saves + "/SAVE01.SAV"},
      {"alias_letters_without_case", "/SAVE/x", saves + "/x"},
      {"alias_needs_a_slash_after_it", "/saved/x", root + "/saved/x"},
      {"alias_alone_is_not_matched", "/save", root + "/save"},
      {"root", "/kelvo.wad", root + "/kelvo.wad"},
  };
  for (const Case& c : cases) {
    const Resolved r = resolve(t.fs, c.path);
    EXPECT_EQ(r.text, c.out) << c.name;
    EXPECT_EQ(r.length, static_cast<int32_t>(c.out.size())) << c.name;
  }
}

TEST(PathResolution, ResultsThatDoNotFitAreRefusedNotCut) {
  LocalFsFixture t(false);
  const std::string root = t.dir.path;
  // Room for the path after the root and with a terminator: a root of 20 characters leaves 239, so
  // "/" and 238 letters give a result of 259, the longest that fits.
  const uint32_t room = 260 - 1 - static_cast<uint32_t>(root.size());
  const std::string fits = "/" + std::string(room - 1, 'a');
  EXPECT_EQ(resolve(t.fs, fits).length, 259);
  const Resolved over = resolve(t.fs, fits + "a");
  EXPECT_EQ(over.length, -1);
  EXPECT_EQ(over.text, "");
  EXPECT_EQ(resolve(t.fs, "/x", static_cast<uint32_t>(root.size()) + 2).length, -1) << "no room for the terminator";
  EXPECT_EQ(resolve(t.fs, std::string("/a\0b", 4)).length, -1) << "a zero byte inside";
}

TEST(PathResolution, RootThatDoesNotFitOpensNothing) {
  ArenaScope arena;
  LocalFileSystem* fs = new LocalFileSystem();
  const std::string deep = "/" + std::string(300, 'r');
  lfs_create(fs, deep.c_str());
  // A root of 301 characters leaves the length at -1, and resolving against it fails for a path
  // that would otherwise fit.
  EXPECT_EQ(fs->root_length, -1);
  EXPECT_EQ(resolve(fs, "/kelvo.wad").length, -1);
  fs->ops->shutdown(fs);
  fs->ops->destroy(fs, 1);
}

TEST(OpenPath, NeedsAMountedPrefixAndAClientOnTheThread) {
  SavedMounts keep;
  LocalFsFixture t(true, true);
  t.dir.write("kelvo.wad", {1, 2, 3, 4});
  struct Case {
    const char* name;
    std::string path;
  };
  // The length case counts the slash: the rest after "/host" is 1 + 255 = 256 characters.
  const Case refused[] = {
      {"no_leading_slash", "host/kelvo.wad"},
      {"no_second_slash", "/host"},
      {"prefix_in_capitals", "/HOST/kelvo.wad"},
      {"unknown_prefix", "/adb/global.adb"},
      {"empty_prefix", "//kelvo.wad"},
      {"rest_longer_than_255", "/host/" + std::string(255, 'n')},
  };
  for (const Case& c : refused) EXPECT_EQ(fs_open_path(c.path.c_str()), nullptr) << c.name;

  FileRequest* r = fs_open_path("/host/kelvo.wad");
  ASSERT_NE(r, nullptr);
  // The open is finished asynchronously, so the size is read after this wait and not straight
  // after the call.
  fs_request_wait(r, 1);
  EXPECT_EQ(r->size.load(), 4);
  fs_request_close(r, nullptr);

  // Another thread has no client of its own.
  FileRequest* other = reinterpret_cast<FileRequest*>(1);
  std::thread([&] { other = fs_open_path("/host/kelvo.wad"); }).join();
  EXPECT_EQ(other, nullptr);
}

TEST(OpenPath, CreatedFilesArePutInPlaceOnlyAtTheCommit) {
  SavedMounts keep;
  LocalFsFixture t(true, true);
  t.dir.write("video.set", {'o', 'l', 'd'});
  FileRequest* r = fs_create_path("/host/video.set", 3);
  ASSERT_NE(r, nullptr);
  const uint8_t bytes[3] = {'n', 'e', 'w'};
  // The write returns a sequence number to wait for; once it is reached the new bytes are written,
  // yet the named file still holds the old ones.
  fs_request_wait(r, fs_request_write(r, 0, bytes, 3, nullptr));
  EXPECT_EQ(t.dir.read("video.set"), std::vector<uint8_t>({'o', 'l', 'd'}));
  fs_request_wait(r, fs_request_commit(r));
  EXPECT_EQ(fs_request_release(r), kFsWorkerCommitted);
  EXPECT_EQ(t.dir.read("video.set"), std::vector<uint8_t>({'n', 'e', 'w'}));

  // Closed without a commit: the named file keeps its bytes.
  r = fs_create_path("/host/video.set", 3);
  const uint8_t other[3] = {'x', 'y', 'z'};
  // The comma operator queues the write, then the close, and keeps the close's number. The loop
  // below waits until the completed count reaches it, so the file is read after the close has been
  // dealt with.
  const int32_t close_seq = (fs_request_write(r, 0, other, 3, nullptr), fs_request_close(r, nullptr));
  while (static_cast<int32_t>(fs_request_completed(r)) < close_seq) fs_request_wait(r, close_seq);
  EXPECT_EQ(t.dir.read("video.set"), std::vector<uint8_t>({'n', 'e', 'w'}));
}

// A working folder, an "Installed" value and a user data folder of the test's own.
struct SaveEnvironment {
  TempFolder dir;
  std::string previous_cwd;
  std::string previous_data_home;
  bool had_data_home = false;
  explicit SaveEnvironment(const char* installed) {
    char buf[4096];
    previous_cwd = getcwd(buf, sizeof(buf)) ? buf : "/";
    const char* home = std::getenv("XDG_DATA_HOME");
    // Tells an unset variable from an empty one, so that the destructor can unset it again. The
    // value is copied because setenv may invalidate the pointer from getenv.
    had_data_home = home != nullptr;
    if (home) previous_data_home = home;
    EXPECT_TRUE(os_make_dir(dir.file("program").c_str()));
    EXPECT_TRUE(os_make_dir(dir.file("data").c_str()));
    EXPECT_EQ(chdir(dir.file("program").c_str()), 0);
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    if (installed) dir.write("installed", std::vector<uint8_t>(installed, installed + std::strlen(installed)));
    os_set_installed_path(dir.file("installed").c_str());
    g_known_folder_path = os_known_folder_path;
  }
  ~SaveEnvironment() {
    // Leaves the temporary folder before dir is destroyed, which happens after this body.
    EXPECT_EQ(chdir(previous_cwd.c_str()), 0);
    if (had_data_home) {
      setenv("XDG_DATA_HOME", previous_data_home.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    os_set_installed_path(nullptr);
    g_known_folder_path = nullptr;
  }
};

TEST(SaveFolder, InstalledUsesTheUsersFolderOtherwiseTheProgramsOwn) {
  struct Case {
    const char* name;
    const char* installed;  // null: no value
    bool expect_installed;
  };
  // Of these values only 1 counts as installed, plain or as a dword, with or without a line end;
  // 0, 2 and a missing value do not.
  const Case cases[] = {
      {"installed_1", "1\n", true},
      {"installed_as_number", "dword:00000001", true},
      {"absent", nullptr, false},
      {"zero", "0", false},
      {"two", "2", false},
  };
  for (const Case& c : cases) {
    SaveEnvironment env(c.installed);
    char out[260];
    EXPECT_EQ(fs_find_save_folder(out), c.expect_installed) << c.name;
    const std::string expected =
        c.expect_installed ? env.dir.file("data") + "/KelvoStrun/" : env.dir.file("program") + "/save/";
    char real[4096];
    // realpath fails on a missing folder, which proves the creation, and resolves links so that
    // the two texts can be compared. It drops the trailing slash, hence the one added below.
    ASSERT_TRUE(realpath(expected.c_str(), real)) << c.name << ": the folder was created";
    EXPECT_EQ(std::string(out), std::string(real) + "/") << c.name;
  }
}

TEST(SaveFolder, WithoutTheSavedGamesLookupTheLocalDataFolderServes) {
  SaveEnvironment env("1");
  // Has to follow the constructor of env, which sets the pointer.
  g_known_folder_path = nullptr;  // only the older numbered lookup
  char out[260];
  EXPECT_TRUE(fs_find_save_folder(out));
  EXPECT_TRUE(os_dir_exists(env.dir.file("data/KelvoStrun").c_str()));
}

TEST(FileSystemStartUp, MountsHostAndMapsSaveThenTearsDown) {
  struct Case {
    const char* name;
    const char* installed;
    const char* save_folder;  // where "/host/save/" lands, under the test folder
  };
  const Case cases[] = {
      {"installed", "1", "data/KelvoStrun"},
      {"not_installed", nullptr, "program/save"},
  };
  for (const Case& c : cases) {
    // Set up before fs_init, which picks the save folder from it. The destructors run in reverse:
    // arena, mounts, then environment.
    SaveEnvironment env(c.installed);
    SavedMounts keep;
    ArenaScope arena;
    fs_init();
    ASSERT_EQ(g_mount_table.count, 1u) << c.name;
    EXPECT_EQ(fs_find_mount("/host", 5), &g_local_fs) << c.name;
    // Without the installed value no alias is needed: the root is the working folder, program, so
    // "/save/SAVE01.SAV" lands in program/save by itself. With it the alias sends the same path to
    // the user's data folder.
    EXPECT_EQ(g_local_fs.alias_count, c.installed ? 1 : 0) << c.name;
    EXPECT_STREQ(g_local_fs.worker_name, "lfs.") << c.name;

    FileRequest* w = fs_create_path("/host/save/SAVE01.SAV", 4);
    ASSERT_NE(w, nullptr) << c.name;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    fs_request_write(w, 0, bytes, 4, nullptr);
    fs_request_wait(w, fs_request_commit(w));
    EXPECT_EQ(fs_request_release(w), kFsWorkerCommitted) << c.name;
    EXPECT_EQ(env.dir.read(std::string(c.save_folder) + "/SAVE01.SAV"), std::vector<uint8_t>({1, 2, 3, 4})) << c.name;

    fs_teardown(nullptr);
    EXPECT_EQ(g_mount_table.count, 0u) << c.name;
    EXPECT_EQ(g_local_fs.running.load(), 0) << c.name;
  }
}

}  // namespace
