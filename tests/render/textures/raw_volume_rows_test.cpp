// Uncompressed volume rows of the texture-data table: which heads the
// loader's texture ops take, the copying job, and such rows streamed by the
// loader beside crunched ones.
#include "render/textures/raw_volume_rows.h"

#include <gtest/gtest.h>

#include <cstring>

#include "data/loader_fixture.h"
#include "render/textures/crn_worker.h"
#include "render/textures/loader.h"
#include "support/image_builder.h"

namespace {

// DDS header fields are little-endian, so the lowest byte goes first.
void put_le32(Bytes* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = uint8_t(value >> (8 * i));
}

// A 32-bit volume DDS file as the texture tool writes it: pitch and depth
// flags, one level.
Bytes volume_file(uint32_t edge, uint32_t depth) {
  DdsLayout layout;
  layout.width = layout.height = edge;
  layout.depth = depth;
  layout.volume = true;
  Bytes b = make_dds(layout);
  // 0x1007 marks caps, height, width and pixel format as present, 0x8 the pitch and 0x800000 the
  // depth. The cases below drop the last two in turn.
  put_le32(&b, 8, 0x1007u | 0x8u | 0x800000u);
  // The pitch is the bytes of one texel row: 16 texels of 4 bytes give 64.
  put_le32(&b, 20, edge * 4);
  return b;
}

TEST(RawVolumeRows, HeadsTakenOnlyWhenEverySizeFits) {
  struct Case {
    const char* name;
    size_t at;  // 0: the file as it is
    uint32_t value;
    uint32_t bytes;  // 0: refused
  } cases[] = {
      {"16 cubed", 0, 0, 128 + 16 * 16 * 16 * 4},
      {"another magic", 0, 0x20534443u, 0},
      {"header size other than 124", 4, 128, 0},
      {"no depth flag", 8, 0x1007u | 0x8u, 0},
      {"no pitch flag", 8, 0x1007u | 0x800000u, 0},
      {"height 0", 12, 0, 0},
      {"width past the largest edge", 16, kRawVolumeMaxEdge + 1, 0},
      {"pitch of another texel size", 20, 16 * 3, 0},
      {"depth 0", 24, 0, 0},
      {"depth past the largest edge", 24, 0x40000000u, 0},
      {"two levels", 28, 2, 0},
      {"largest volume", 24, kRawVolumeMaxEdge, 128 + 16 * 16 * kRawVolumeMaxEdge * 4},
  };
  for (const Case& c : cases) {
    Bytes file = volume_file(16, 16);
    // A case with offset 0 and a value overwrites the magic; with both 0 the file stays as built.
    if (c.at || c.value) put_le32(&file, c.at, c.value);
    LoaderTextureHead head{};
    const bool taken = tex_read_raw_volume_head(file.data(), kLoaderTextureHeadBytes, &head);
    EXPECT_EQ(taken, c.bytes != 0) << c.name;
    if (taken) {
      // Input and output sizes are equal because the row is copied as it is, header included: 128
      // + 16 * 16 * 16 * 4 = 16512 bytes.
      EXPECT_EQ(head.input_bytes, c.bytes) << c.name;
      EXPECT_EQ(head.output_bytes, c.bytes) << c.name;
    }
    // The loader's ops read the same head.
    LoaderTextureHead ops_head{};
    if (taken) {
      EXPECT_TRUE(gfx_loader_texture_ops()->read_head(file.data(), kLoaderTextureHeadBytes, &ops_head));
    }
  }
  LoaderTextureHead head{};
  // The level count takes bytes 28 to 31, so 31 bytes end one short of it.
  EXPECT_FALSE(tex_read_raw_volume_head(volume_file(16, 16).data(), 31, &head)) << "a head cut short";
  EXPECT_FALSE(tex_read_raw_volume_head(nullptr, 74, &head));
}

TEST(RawVolumeRows, TheJobCopiesInOrderAndTakesNothingPastTheRow) {
  const Bytes file = volume_file(4, 2);
  LoaderTextureHead head{};
  // An edge of 4 and a depth of 2 give 128 + 4 * 4 * 2 * 4 = 256 bytes.
  ASSERT_TRUE(tex_read_raw_volume_head(file.data(), uint32_t(file.size()), &head));
  ASSERT_EQ(head.input_bytes, file.size());
  Bytes memory(file.size(), 0);
  LoaderTextureJob* job = tex_start_raw_volume_job(head, memory.data());
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(tex_is_raw_volume_job(job));
  EXPECT_TRUE(tex_raw_volume_submit(job, file.data(), 100));
  EXPECT_EQ(tex_raw_volume_status(job), kTextureJobRunning);
  // The bytes count as consumed as soon as the submit returns, with no polling in between.
  EXPECT_EQ(tex_raw_volume_consumed(job), 100u);
  // 100 + 256 bytes would pass the row's 256. The segment is refused whole and the job stays
  // usable: the next submit carries on from byte 100 with the remaining 156.
  EXPECT_FALSE(tex_raw_volume_submit(job, file.data() + 100, uint32_t(file.size())))
      << "more than the row's bytes";
  EXPECT_TRUE(tex_raw_volume_submit(job, file.data() + 100, uint32_t(file.size()) - 100));
  EXPECT_EQ(tex_raw_volume_status(job), kTextureJobDone);
  EXPECT_EQ(memory, file);
  // A finished job is full, so even one more byte is refused.
  EXPECT_FALSE(tex_raw_volume_submit(job, file.data(), 1));
  tex_raw_volume_release(job);

  // Every job taken: none until one is given back.
  std::vector<LoaderTextureJob*> jobs;
  while (LoaderTextureJob* j = tex_start_raw_volume_job(head, memory.data())) jobs.push_back(j);
  EXPECT_FALSE(jobs.empty());
  EXPECT_EQ(tex_start_raw_volume_job(head, memory.data()), nullptr);
  for (LoaderTextureJob* j : jobs) tex_raw_volume_release(j);
  LoaderTextureJob* again = tex_start_raw_volume_job(head, memory.data());
  EXPECT_NE(again, nullptr) << "released jobs are free again";
  if (again) tex_raw_volume_release(again);
}

TEST(RawVolumeRows, StreamedBesideCrunchedRowsAndCheckedAgainstTheRow) {
  LoaderWorld world;
  LoaderTextureOps ops = *gfx_loader_texture_ops();
  // Replaces just the init step of the copied table, so that the decoder starts without its
  // thread.
  ops.init = [](uint8_t* block) { tex_crn_init(block, false); };
  adb_loader_set_texture_ops(&ops);
  const Bytes volume = volume_file(16, 16);
  const uint32_t texels = 16 * 16 * 16 * 4;
  // A row whose head claims a deeper volume than the row holds.
  Bytes deeper = volume;
  // At depth 17 the head asks for 128 + 16 * 16 * 17 * 4 = 17536 bytes, while the row still holds
  // 16512.
  put_le32(&deeper, 24, 17);
  LoaderContent content;
  content.texture_level_bytes = {0, 0, 0};
  content.texture_override = {volume, deeper, volume};
  content.texture_masks = {kMaskStart, kMaskStart, kMaskStart};
  // The third row's size word leaves less memory than its head needs.
  content.texture_size_words = {texels, texels, texels - 64};
  world.load(content.image());
  ASSERT_TRUE(world.run_startup());
  ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
  const AdbSpan arrived = world.data(content.texture_key(0));
  ASSERT_GE(arrived.size, volume.size());
  EXPECT_EQ(std::memcmp(arrived.data, volume.data(), volume.size()), 0);
  EXPECT_FALSE(world.data(content.texture_key(1))) << "more bytes than the row holds";
  EXPECT_FALSE(world.data(content.texture_key(2))) << "more bytes than the row's memory";
}

}  // namespace
