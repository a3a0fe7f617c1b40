#include "data/loading/loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../loader_fixture.h"

namespace {

using Trace = std::vector<std::string>;

// The texture's memory as the decoder leaves it: its DDS header, then the
// levels that follow the row's head.
bool holds_texture(AdbSpan memory, const Bytes& row) {
  const uint32_t levels = static_cast<uint32_t>(row.size()) - kLoaderTextureHeadBytes;
  if (!memory || memory.size < kDdsHeaderBytes + levels) return false;
  for (uint32_t i = 0; i < kDdsHeaderBytes; ++i)
    if (memory.data[i] != 0xDD) return false;
  return std::memcmp(memory.data + kDdsHeaderBytes, row.data() + kLoaderTextureHeadBytes, levels) == 0;
}

bool holds(AdbSpan memory, const Bytes& row) {
  return memory && memory.size >= row.size() && std::memcmp(memory.data, row.data(), row.size()) == 0;
}

struct LoaderTest : ::testing::Test {
  LoaderWorld world;
  LoaderContent content;

  void SetUp() override {}
  void load_and_start() {
    world.load(content.image());
    ASSERT_EQ(g_archive_mode, kArchiveMounted);
    ASSERT_TRUE(world.run_startup());
    ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
    loader_trace().clear();
  }
  // Streams a mask's package into its own plan and attaches it.
  PackagePlan* stream(uint32_t mask) {
    plans.emplace_back(new PackagePlan(mask));
    PackagePlan* plan = plans.back().get();
    adb_loader_begin(kArchivePath, plan->records, plan->count);
    EXPECT_EQ(world.run_package(), kLoaderDone);
    adb_loader_set_idle();
    return plan;
  }
  void attach(PackagePlan* plan) {
    sets.emplace_back(new PackageSet(plan->records, plan->count));
    adb_attach_chunk_set(sets.back()->set);
    adb_create_table_objects(1);
  }
  void truncate_archive(uint32_t size) { ASSERT_EQ(truncate(world.fs.dir.file("kelvo.wad").c_str(), size), 0); }
  uint32_t chunk_offset(uint16_t chunk) const { return content.layout.chunk_file_offsets[chunk]; }

  std::vector<std::unique_ptr<PackagePlan>> plans;
  std::vector<std::unique_ptr<PackageSet>> sets;
};

TEST_F(LoaderTest, StartupPackageStreamsUnderItsMaskAndCompletesWhenTheHoldIsLifted) {
  world.game.on_chunks_planned = [] {
    loader_trace().push_back("hook5");
    g_loader_flags |= kLoaderHoldFlag;
  };
  world.load(content.image());
  ASSERT_EQ(g_archive_mode, kArchiveMounted);
  EXPECT_EQ(loader_trace(), (Trace{"create:14:0+1*", "hook5"}));  // the first pass: m0 is in memory
  loader_trace().clear();

  // Read and attached at once (attach per table with the whole table and
  // the set, refresh per table over the supplied rows, the loader idle), but
  // held back from the game module by the front end.
  ASSERT_TRUE(world.run_startup());
  EXPECT_EQ(adb_startup_package_state(), kStartupStreamed);
  world.frame();
  EXPECT_EQ(g_archive_mode, kArchiveMounted);
  EXPECT_EQ(adb_loader_state(), kLoaderIdle);
  EXPECT_EQ(loader_trace(), (Trace{"attach:14:0+4*", "refresh:28:0+1*", "refresh:8:0+1*"}));
  EXPECT_TRUE(holds_texture(world.data(content.texture_key(0)), content.texture_rows[0]));
  loader_trace().clear();

  // Released: hook 6, the create pass, hook 7, hook 8, in the next frame.
  g_loader_flags &= ~kLoaderHoldFlag;
  world.frame();
  EXPECT_EQ(adb_startup_package_state(), kStartupComplete);
  EXPECT_EQ(g_archive_mode, kArchiveComplete);
  EXPECT_EQ(loader_trace(), (Trace{"hook6", "create:14:1+1*", "create:28:0+1*", "hook7", "hook8"}));

  EXPECT_TRUE(holds(world.data(content.mesh_key(1)), content.mesh_rows[1]));
  EXPECT_TRUE(holds(world.data(content.sample_key(0)), content.sample_rows[0]));
  EXPECT_TRUE(holds_texture(world.data(content.texture_key(0)), content.texture_rows[0]));
  EXPECT_TRUE(holds(world.data(content.mesh_key(0)), content.mesh_rows[0]));
  for (AssetKey key : {content.mesh_key(1), content.sample_key(0), content.texture_key(0)})
    EXPECT_TRUE(world.resident(key));
  for (AssetKey key : {content.mesh_key(2), content.mesh_key(3), content.sample_key(1), content.sample_key(2),
                       content.texture_key(1)}) {
    EXPECT_FALSE(world.resident(key));
    EXPECT_FALSE(world.data(key));
  }
  const AdbSpan start = adb_resident_file(adb_find_archive_file("pkg", "start", ".txt"));
  ASSERT_TRUE(start);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.data), 5), "START");
  EXPECT_FALSE(adb_resident_file(adb_find_archive_file("pkg", "level0", ".txt")));
}

TEST_F(LoaderTest, LevelAndShipPackagesStreamUnderTheirBitsAndReplaceEachOther) {
  load_and_start();

  // Level 0: bit 1.
  PackagePlan* level0 = stream(kMaskLevel0);
  attach(level0);
  EXPECT_EQ(loader_trace(), (Trace{"attach:14:0+4*", "refresh:28:1+1*", "refresh:8:1+1*", "create:14:2+1*",
                                   "create:28:1+1*"}));
  EXPECT_TRUE(holds(world.data(content.mesh_key(2)), content.mesh_rows[2]));
  EXPECT_TRUE(holds_texture(world.data(content.texture_key(1)), content.texture_rows[1]));
  EXPECT_TRUE(adb_resident_file(adb_find_archive_file("pkg", "level0", ".txt")));

  // Ship 0: bit 11. Its sample needs the mesh of level 1, which is absent.
  loader_trace().clear();
  attach(stream(kMaskShip0));
  EXPECT_EQ(loader_trace(), (Trace{"refresh:28:2+1*"}));
  EXPECT_TRUE(world.resident(content.sample_key(2)));

  // Level 1 replaces level 0 in its place: level 0 detached and its rows
  // re-created as unready; level 1 moved into the active area and attached.
  loader_trace().clear();
  PackagePlan* level1 = stream(kMaskLevel1);
  adb_detach_chunk_set(sets[0]->set);
  adb_recreate_table_objects();
  EXPECT_EQ(loader_trace(), (Trace{"detach:8:1+1*", "recreate:14:2+1*", "recreate:28:1+1*"}));
  EXPECT_FALSE(world.data(content.mesh_key(2)));
  EXPECT_FALSE(world.resident(content.texture_key(1)));
  EXPECT_FALSE(adb_resident_file(adb_find_archive_file("pkg", "level0", ".txt")));

  loader_trace().clear();
  uint8_t* active = level0->base;
  adb_copy_chunk_records(&active, level1->count, level1->records);
  attach(level1);
  // The ship's sample becomes ready with level 1's mesh.
  EXPECT_EQ(loader_trace(), (Trace{"attach:14:0+4*", "create:14:3+1*", "create:28:2+1*"}));
  const AdbSpan m3 = world.data(content.mesh_key(3));
  EXPECT_TRUE(holds(m3, content.mesh_rows[3]));
  EXPECT_GE(m3.data, level0->base);
  EXPECT_LT(m3.data, level0->base + level0->size.total_bytes);
}

TEST_F(LoaderTest, AFailedReadMidPackageLeavesTheStartupPackageNotLoaded) {
  world.load(content.image());
  loader_trace().clear();
  // The start-up rows' chunk reads whole; the texture chunk after it fails.
  truncate_archive(chunk_offset(kTex) + 40);
  ASSERT_TRUE(world.run_startup());
  EXPECT_EQ(adb_startup_package_state(), kStartupFailed);
  EXPECT_EQ(adb_loader_state(), kLoaderIdle);
  EXPECT_EQ(g_archive_mode, kArchiveMounted);
  EXPECT_TRUE(loader_trace().empty());  // nothing attached, no hooks
  EXPECT_FALSE(world.resident(content.mesh_key(1)));
  EXPECT_FALSE(world.data(content.mesh_key(1)));
  EXPECT_FALSE(adb_resident_file(adb_find_archive_file("pkg", "start", ".txt")));
}

TEST_F(LoaderTest, AFailedReadOfALevelPackageIsReportedToItsCaller) {
  load_and_start();
  truncate_archive(chunk_offset(kLevel0) + 8);
  PackagePlan level0(kMaskLevel0);
  adb_loader_begin(kArchivePath, level0.records, level0.count);
  EXPECT_EQ(world.run_package(), kLoaderFailed);
  // The loader is free for the next package.
  adb_loader_set_idle();
  PackagePlan ship(kMaskShip0);
  truncate_archive(0);
  world.fs.dir.write("kelvo.wad", content.image());
  adb_loader_begin(kArchivePath, ship.records, ship.count);
  EXPECT_EQ(world.run_package(), kLoaderDone);
}

TEST_F(LoaderTest, APackageWithoutRecordsCommitsAtOnceAndAMaskWithoutGroupsLaysOutNothing) {
  load_and_start();
  PackagePlan nothing(1u << 30);
  EXPECT_EQ(nothing.count, 0u);
  EXPECT_EQ(nothing.size.total_bytes, 0u);
  adb_loader_begin(kArchivePath, nothing.records, nothing.count);
  EXPECT_EQ(adb_loader_state(), kLoaderStreaming);
  adb_loader_step();
  EXPECT_EQ(adb_loader_state(), kLoaderAllRequested);
  EXPECT_EQ(world.run_package(), kLoaderDone);
}

TEST_F(LoaderTest, WaitingStepsToTheEndWithTheWorkerRunning) {
  load_and_start();
  world.fs.start();
  PackagePlan level0(kMaskLevel0);
  adb_loader_begin(kArchivePath, level0.records, level0.count);
  EXPECT_EQ(adb_loader_wait(), kLoaderDone);
  // A stop after the end only marks it stopped.
  adb_loader_request_stop();
  EXPECT_EQ(adb_loader_state(), kLoaderStopped);
}

TEST_F(LoaderTest, AWaitOnAWorkerThatNeverAnswersEndsWithAMessage) {
  load_and_start();
  PackagePlan level0(kMaskLevel0);
  adb_loader_set_wait_limit(20);
  adb_loader_begin(kArchivePath, level0.records, level0.count);
  // The file worker is stopped: nothing ever arrives.
  EXPECT_DEATH(adb_loader_wait(), "stopped waiting for its data");
  adb_loader_set_wait_limit(30000);
}

// ---- Textures ----------------------------------------------------------------------

struct TextureCase {
  const char* name;
  uint32_t size_word;    // reserved levels of t1
  uint32_t input_extra;  // added to t1's head's input size
  bool decoder_fails;
  bool no_decoder;
};

class LoaderTextureTest : public LoaderTest, public ::testing::WithParamInterface<TextureCase> {};

// t1 of level 0 cannot be made; everything else of the package arrives.
TEST_P(LoaderTextureTest, ATextureThatCannotBeMadeIsLeftOutOfItsPackage) {
  const TextureCase& c = GetParam();
  content.texture_size_words = {200, c.size_word};
  content.texture_input_extra = {0, c.input_extra};
  load_and_start();
  world.decoder.fail_all = c.decoder_fails;
  if (c.no_decoder) adb_loader_set_texture_ops(nullptr);
  const uint32_t started = world.decoder.started;
  attach(stream(kMaskLevel0));
  EXPECT_EQ(loader_trace(), (Trace{"attach:14:0+4*", "refresh:28:1+1*", "create:14:2+1*", "create:28:1+1*"}));
  EXPECT_FALSE(world.resident(content.texture_key(1)));
  EXPECT_FALSE(world.data(content.texture_key(1)));
  EXPECT_TRUE(holds(world.data(content.mesh_key(2)), content.mesh_rows[2]));
  // Sizes that do not fit are refused before the decoder writes anything.
  if (!c.decoder_fails && !c.no_decoder) {
    EXPECT_EQ(world.decoder.started, started);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderTextureTest,
                         ::testing::Values(TextureCase{"MemorySmallerThanItsLevels", 296, 0, false, false},
                                           TextureCase{"InputLongerThanItsStoredBytes", 300, 1000, false, false},
                                           TextureCase{"DecoderFails", 300, 0, true, false},
                                           TextureCase{"NoDecoder", 300, 0, false, true}),
                         [](const ::testing::TestParamInfo<TextureCase>& info) { return info.param.name; });

TEST_F(LoaderTest, TexturesLargerThanTheStagingRingStreamThroughIt) {
  content.texture_level_bytes = {700000, 900000, 1100000};
  content.texture_masks = {kMaskLevel0, kMaskLevel0, kMaskLevel0};
  load_and_start();
  // The decoder reads slowly: the ring may not be reused before it has.
  world.decoder.consume_per_poll = 100000;
  attach(stream(kMaskLevel0));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(holds_texture(world.data(content.texture_key(i)), content.texture_rows[i])) << i;
    EXPECT_TRUE(world.resident(content.texture_key(i)));
  }
  EXPECT_EQ(world.decoder.started, 3u);
  EXPECT_LE(world.decoder.max_running, kLoaderDecodeJobs);
}

TEST_F(LoaderTest, AStopWhileTexturesAreFedEndsStoppedAndStartsNoNewRow) {
  // The third row's head lies beyond the ring's first fill.
  content.texture_level_bytes = {1200000, 1100000, 900000};
  content.texture_masks = {kMaskLevel0, kMaskLevel0, kMaskLevel0};
  load_and_start();
  world.decoder.consume_per_poll = 50000;
  PackagePlan level0(kMaskLevel0);
  adb_loader_begin(kArchivePath, level0.records, level0.count);
  for (int i = 0; i < 1000 && world.decoder.started == 0; ++i) {
    adb_loader_step();
    world.fs.pass();
  }
  const uint32_t started = world.decoder.started;
  ASSERT_GE(started, 1u);
  ASSERT_LT(started, 3u);
  adb_loader_request_stop();
  EXPECT_EQ(world.run_package(), kLoaderStopped);
  EXPECT_EQ(world.decoder.started, started);
  // The rows that were being fed were finished.
  const ChunkPlanRecord* textures = nullptr;
  for (uint32_t i = 0; i < level0.count; ++i)
    if (level0.records[i].flags & kSegmentTexture) textures = &level0.records[i];
  ASSERT_NE(textures, nullptr);
  const PlanRelocation* rows = textures->relocations;
  for (uint32_t i = 0; i < started; ++i)
    EXPECT_TRUE(holds_texture(AdbSpan{rows[i].address, uint32_t(rows[i + 1].address - rows[i].address)},
                              content.texture_rows[i]));
}

}  // namespace
