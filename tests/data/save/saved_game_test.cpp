// The saved game's load at start-up, its writes and their failures, against
// a local file system mounted as "/host" in a fresh temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/archive/local_file_system.h"
#include "data/save/saved_game.h"
#include "platform/os/os_file.h"
#include "support/file_size_limit.h"
#include "support/local_fs_fixture.h"
#include "support/save_builder.h"

namespace {

constexpr const char* kSaveFile = "save/SAVE01.SAV";

// What the layers above were handed through the save's hooks.
struct Handed {
  std::vector<std::pair<uint8_t, uint8_t>> volumes;
  std::vector<SaveRecord> loaded;
};
Handed g_handed;
const SaveHooks kRecordingHooks = {
    [](const uint8_t data[2]) { g_handed.volumes.emplace_back(data[0], data[1]); },
    [](const SaveRecord& live) { g_handed.loaded.push_back(live); },
};

// The worker is stepped on the test's thread between the frame's calls.
struct SaveTest : ::testing::Test {
  LocalFsFixture t{false, true};
  void SetUp() override {
    g_handed = Handed{};
    save_set_hooks(&kRecordingHooks);
  }
  void TearDown() override { save_set_hooks(nullptr); }


  void frame() {
    save_io_frame();
    t.run_until_idle();
    save_update();
  }
  // Frames until the operation is idle with nothing pending.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      frame();
      if (g_save.op->kind == kSaveOpIdle && !g_save.pending && g_save.state == kSaveStateIdle) return;
    }
    FAIL() << "the save operation did not settle";
  }
  // A new run of the program: the file system's start-up, then the game
  // module's.
  void start() {
    save_init_file_op();
    save_startup();
  }
  void start_and_load() {
    start();
    settle();
  }
  std::vector<uint8_t> file() const { return t.dir.read(kSaveFile); }
  void put_file(const std::vector<uint8_t>& bytes) const {
    ASSERT_TRUE(os_make_dir(t.dir.file("save").c_str()));
    t.dir.write(kSaveFile, bytes);
  }
};

TEST_F(SaveTest, WithoutAFileTheDefaultsAreUsedAndTheFirstSaveWritesThem) {
  start_and_load();
  EXPECT_EQ(g_save.load_mode, kSaveLoadDefaults);
  EXPECT_EQ(g_save.op->error, kSaveErrorRead);
  EXPECT_EQ(g_save.live.version, kSaveVersion);
  EXPECT_EQ(g_save.live.controls.keys[0], 38);
  EXPECT_EQ(g_save.live.option_bits, kSaveDefaultOptionBits | kSaveOptionLoaded);
  // The volumes at start-up and again after the load.
  EXPECT_EQ(g_handed.volumes, (std::vector<std::pair<uint8_t, uint8_t>>{{10, 10}, {10, 10}}));
  ASSERT_EQ(g_handed.loaded.size(), 1u);
  EXPECT_TRUE(g_handed.loaded[0].option_bits & kSaveOptionLoaded) << "marked loaded before it is handed on";
  EXPECT_FALSE(t.dir.exists("save")) << "a load creates nothing";

  // The save folder is made when it is missing.
  save_write_now();
  settle();
  const std::vector<uint8_t> bytes = file();
  ASSERT_EQ(bytes.size(), kSaveMinSize);
  EXPECT_TRUE(save_validate(bytes.data(), kSaveMinSize, nullptr));
  EXPECT_EQ(std::memcmp(bytes.data(), &g_save.live, kSaveMainBlockSize), 0);
  EXPECT_FALSE(t.dir.exists("save/SAVE01.SAV._tmp"));
}

TEST_F(SaveTest, ASavedRecordLoadsBackWhole) {
  start_and_load();
  g_save.live.option_value = 0xC0FFEE;
  g_save.live.volumes[1] = 3;
  g_save.live.session_word = 41;
  g_save.live.skills[2][3].value = 0.75f;
  g_save.live.controls = make_save_record(3).controls;
  save_write_now();
  settle();
  const SaveRecord written = g_save.live;
  ASSERT_EQ(file().size(), kSaveMinSize + 3 * sizeof(ControllerProfile));

  g_handed = Handed{};
  start_and_load();
  EXPECT_EQ(g_save.load_mode, kSaveLoadFromFile);
  EXPECT_EQ(g_save.op->error, kSaveErrorNone);
  SaveRecord expected = written;
  expected.crc = g_save.live.crc;
  EXPECT_EQ(std::memcmp(&g_save.live, &expected, sizeof expected), 0);
  // What the layers above were given: the loaded record, whole.
  ASSERT_EQ(g_handed.volumes.size(), 2u);
  EXPECT_EQ(g_handed.volumes[1], std::make_pair(uint8_t(10), uint8_t(3)));
  ASSERT_EQ(g_handed.loaded.size(), 1u);
  EXPECT_EQ(std::memcmp(&g_handed.loaded[0], &g_save.live, sizeof(SaveRecord)), 0);
  EXPECT_STREQ(g_handed.loaded[0].controls.profiles[2].device_name, "pad 2");
}

// A load into a buffer that last held a longer record: the slots the file
// does not hold come back empty.
TEST_F(SaveTest, AShorterFileLeavesTheSlotsItLacksEmpty) {
  start_and_load();
  g_save.live.controls = make_save_record(3).controls;
  save_write_now();
  settle();
  ASSERT_EQ(file().size(), kSaveMinSize + 3 * sizeof(ControllerProfile));
  put_file(seal_save(make_save_record(1, 7)));
  save_begin_load();
  settle();
  ASSERT_EQ(g_save.load_mode, kSaveLoadFromFile);
  EXPECT_EQ(g_save.live.option_value, 7u);
  EXPECT_EQ(g_save.live.controls.profile_count, 1u);
  EXPECT_STREQ(g_save.live.controls.profiles[0].device_name, "pad 0");
  const std::vector<uint8_t> empty(sizeof(ControllerProfile), 0);
  for (int slot : {1, 2})
    EXPECT_EQ(std::memcmp(&g_save.live.controls.profiles[slot], empty.data(), empty.size()), 0) << "slot " << slot;
}

// Without a previous save, a file that fails its check is kept aside under
// its name plus ".damaged" (never written over), a new game starts and says
// so, and the next save writes a good file in its place.
TEST_F(SaveTest, DamagedFilesAreKeptAsideAndANewGameStarts) {
  const std::vector<uint8_t> good = seal_save(make_save_record(1, 99));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"a bad checksum", good});
  cases.back().bytes[100] ^= 0x40;
  cases.push_back({"a short file", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  cases.push_back({"shorter than any record", std::vector<uint8_t>(good.begin(), good.begin() + 2000)});
  cases.push_back({"an empty file", {}});
  std::vector<uint8_t> too_long = seal_save(make_save_record(8, 99));
  too_long.push_back(0);
  cases.push_back({"one byte longer than the largest record", too_long});
  SaveRecord wrapped = make_save_record(0, 99);
  wrapped.controls.profile_count = 0x20000000u;  // 2,128 + 216 x count wraps to 2,128
  std::vector<uint8_t> wrapped_bytes(kSaveMinSize);
  std::memcpy(wrapped_bytes.data(), &wrapped, kSaveMinSize);
  const uint32_t crc = save_checksum(wrapped_bytes.data(), kSaveMinSize);
  std::memcpy(wrapped_bytes.data() + kSaveMainBlockSize, &crc, sizeof crc);
  cases.push_back({"an impossible profile count", wrapped_bytes});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file(c.bytes);
    testing::internal::CaptureStderr();
    start_and_load();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_save.load_mode, kSaveLoadDefaults);
    EXPECT_EQ(g_save.op->error, kSaveErrorRead) << "no previous save to read";
    EXPECT_EQ(g_save.live.option_value, 0u);
    EXPECT_EQ(g_save.live.controls.profile_count, 0u);
    EXPECT_EQ(said, "save: the saved game " + t.dir.file(kSaveFile) + " is damaged and kept as " +
                        t.dir.file(kSaveFile) + ".damaged, and no previous save could be read; a new game starts\n");
    EXPECT_FALSE(t.dir.exists(kSaveFile));
    EXPECT_EQ(t.dir.read("save/SAVE01.SAV.damaged"), c.bytes);
    save_write_now();
    settle();
    const std::vector<uint8_t> now = file();
    EXPECT_EQ(now.size(), kSaveMinSize);
    EXPECT_TRUE(save_validate(now.data(), static_cast<uint32_t>(now.size()), nullptr));
    EXPECT_EQ(t.dir.read("save/SAVE01.SAV.damaged"), c.bytes);
    ASSERT_TRUE(os_file_remove(t.dir.file(kSaveFile).c_str()));
  }
}

// Each save puts the one before it beside the file; a save that fails its
// check then gives way to that one, which is loaded, said and written back
// in its place.
TEST_F(SaveTest, ADamagedSaveGivesWayToThePreviousOne) {
  start_and_load();
  g_save.live.option_value = 1;
  save_write_now();
  settle();
  EXPECT_FALSE(t.dir.exists("save/SAVE01.BAK")) << "no save before the first";
  const std::vector<uint8_t> first = file();
  g_save.live.option_value = 2;
  save_write_now();
  settle();
  EXPECT_EQ(t.dir.read("save/SAVE01.BAK"), first);
  EXPECT_FALSE(t.dir.exists("save/SAVE01.BAK._tmp"));

  struct Case {
    const char* what;
    size_t byte;  // flipped in the save
    uint8_t bit;
  };
  const Case cases[] = {{"the first byte", 0, 0x01}, {"a result", 736, 0x01}, {"the checksum", 1952, 0x80},
                        {"the last byte", kSaveMinSize - 1, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> damaged = first;
    damaged[c.byte] ^= c.bit;
    put_file(damaged);
    testing::internal::CaptureStderr();
    start_and_load();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_save.load_mode, kSaveLoadFromFile);
    EXPECT_EQ(g_save.live.option_value, 1u) << "the previous save's progress";
    EXPECT_EQ(said, "save: the saved game " + t.dir.file(kSaveFile) + " is damaged and kept as " +
                        t.dir.file(kSaveFile) + ".damaged; the previous save " + t.dir.file("save/SAVE01.BAK") +
                        " was loaded in its place\n");
    EXPECT_EQ(t.dir.read("save/SAVE01.SAV.damaged"), damaged);
    EXPECT_EQ(file(), first) << "the save is put back in place from the previous one";
    EXPECT_EQ(t.dir.read("save/SAVE01.BAK"), first);
  }

  // Both damaged: both kept aside, a new game, and the next save is good.
  std::vector<uint8_t> damaged = first;
  damaged[800] ^= 0x04;
  put_file(damaged);
  t.dir.write("save/SAVE01.BAK", damaged);
  testing::internal::CaptureStderr();
  start_and_load();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_save.load_mode, kSaveLoadDefaults);
  EXPECT_NE(said.find("and no previous save could be read; a new game starts\n"), std::string::npos) << said;
  EXPECT_EQ(t.dir.read("save/SAVE01.BAK.damaged"), damaged);
  EXPECT_FALSE(t.dir.exists("save/SAVE01.BAK"));
}

TEST_F(SaveTest, AFailedWriteLeavesTheOldSaveAndTheNextSaveTriesAgain) {
  const std::vector<uint8_t> old_bytes = seal_save(make_save_record(2, 1));
  put_file(old_bytes);
  start_and_load();
  ASSERT_EQ(g_save.load_mode, kSaveLoadFromFile);
  g_save.live.option_value = 2;
  {
    FileSizeLimit limit(1000);  // the write stops part-way through the record
    save_write_now();
    settle();
  }
  EXPECT_EQ(g_save.op->result, kSaveResultFailed);
  EXPECT_EQ(g_save.op->error, kSaveErrorWrite);
  EXPECT_EQ(g_save.live.option_value, 2u) << "the live record is unchanged";
  EXPECT_EQ(file(), old_bytes);

  const SaveRecord live = g_save.live;
  start_and_load();
  EXPECT_EQ(g_save.load_mode, kSaveLoadFromFile);
  EXPECT_EQ(g_save.live.option_value, 1u) << "the old save still loads";

  g_save.live = live;
  save_write_now();
  settle();
  EXPECT_EQ(g_save.op->result, kSaveResultSucceeded);
  const std::vector<uint8_t> now = file();
  ASSERT_TRUE(save_validate(now.data(), static_cast<uint32_t>(now.size()), nullptr));
  SaveRecord loaded;
  std::memcpy(&loaded, now.data(), now.size());
  EXPECT_EQ(loaded.option_value, 2u);
}

TEST_F(SaveTest, SavesAskedForWhileAnOperationRunsAreWrittenAfterIt) {
  // During the load: written at the first update after it.
  start();
  save_write_now();
  EXPECT_EQ(g_save.pending, 1);
  for (int i = 0; i < 5 && g_save.load_mode == kSaveLoadRunning; ++i) frame();
  EXPECT_EQ(g_save.load_mode, kSaveLoadDefaults);
  EXPECT_EQ(g_save.pending, 1);
  EXPECT_FALSE(t.dir.exists(kSaveFile));
  save_update();
  EXPECT_EQ(g_save.pending, 0);
  EXPECT_EQ(g_save.state, kSaveStateWriting);
  settle();
  EXPECT_TRUE(t.dir.exists(kSaveFile));

  // During a write: the later record follows the earlier one.
  g_save.live.option_value = 5;
  save_write_now();
  g_save.live.option_value = 6;
  save_write_now();
  EXPECT_EQ(g_save.pending, 1);
  settle();
  SaveRecord loaded;
  const std::vector<uint8_t> now = file();
  std::memcpy(&loaded, now.data(), now.size());
  EXPECT_EQ(loaded.option_value, 6u);
}

TEST_F(SaveTest, ALoadedFileOutranksASaveAskedForDuringTheLoad) {
  put_file(seal_save(make_save_record(0, 7)));
  start();
  save_write_now();
  settle();
  EXPECT_EQ(g_save.load_mode, kSaveLoadFromFile);
  EXPECT_EQ(g_save.live.option_value, 7u);
  EXPECT_EQ(g_save.state, kSaveStateIdle);
}

TEST_F(SaveTest, DisabledSavingWritesNothing) {
  start_and_load();
  g_save.disabled = 1;
  save_write_now();
  settle();
  EXPECT_FALSE(t.dir.exists(kSaveFile));
  EXPECT_EQ(g_save.pending, 0);
}

TEST_F(SaveTest, AnOutOfRangeProfileCountStillWritesALoadableFile) {
  start_and_load();
  g_save.live.controls = make_save_record(8).controls;
  g_save.live.controls.profile_count = 200;
  save_write_now();
  settle();
  const std::vector<uint8_t> now = file();
  EXPECT_EQ(now.size(), kSaveMaxSize);
  EXPECT_TRUE(save_validate(now.data(), static_cast<uint32_t>(now.size()), nullptr));
}

TEST_F(SaveTest, AnOperationWithoutAMountFailsInsteadOfWaiting) {
  fs_remove_mount(t.fs);
  t.mounted = false;
  start_and_load();
  EXPECT_EQ(g_save.load_mode, kSaveLoadDefaults);
  save_write_now();
  settle();
  EXPECT_EQ(g_save.op->error, kSaveErrorWrite);
}

// At shutdown a running write and a save asked for during it both reach the
// disk, with the worker on its own thread.
TEST(SaveShutdown, PendingSavesCompleteAtShutdown) {
  LocalFsFixture t{true, true};
  save_init_file_op();
  save_startup();
  save_complete_pending();
  ASSERT_EQ(g_save.load_mode, kSaveLoadDefaults);
  g_save.live.option_value = 1;
  save_write_now();
  g_save.live.option_value = 2;
  save_write_now();
  save_complete_pending();
  EXPECT_EQ(g_save.state, kSaveStateIdle);
  EXPECT_EQ(g_save.pending, 0);
  const std::vector<uint8_t> now = t.dir.read(kSaveFile);
  ASSERT_TRUE(save_validate(now.data(), static_cast<uint32_t>(now.size()), nullptr));
  SaveRecord loaded;
  std::memcpy(&loaded, now.data(), now.size());
  EXPECT_EQ(loaded.option_value, 2u);
}

}  // namespace
