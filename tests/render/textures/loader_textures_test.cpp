// The loader's texture rows decoded by the "CrnDec" worker: crunched rows
// streamed through the staging ring come out as their DDS header and blocks.
#include "render/stepped_texture_ops.h"

#include <gtest/gtest.h>

#include "data/loader_fixture.h"
#include "render/textures/dds_header.h"
#include "support/crn_builder.h"

namespace {

bool holds_decoded(AdbSpan memory, const CrnFixture& fixture) {
  uint8_t header[kDdsHeaderSize];
  // The size test comes before the compares so that they cannot read past the row's memory. Memory
  // larger than header and blocks is accepted.
  if (!tex_build_dds_header(fixture.desc, header) || memory.size < kDdsHeaderSize + fixture.blocks.size()) return false;
  return std::memcmp(memory.data, header, kDdsHeaderSize) == 0 &&
         std::memcmp(memory.data + kDdsHeaderSize, fixture.blocks.data(), fixture.blocks.size()) == 0;
}

TEST(LoaderTextures, CrunchedRowsArriveAsTheirDdsHeaderAndBlocks) {
  LoaderWorld world;
  const LoaderTextureOps ops = test_stepped_texture_ops();
  adb_loader_set_texture_ops(&ops);
  const CrnFixture dxt5 = crn_make_fixture(kCrnFormatDxt5, 256, 128, crn_max_levels(256, 128), 1, 11);
  const CrnFixture cube = crn_make_fixture(kCrnFormatDxt1, 32, 32, crn_max_levels(32, 32), 6, 12);
  ASSERT_FALSE(dxt5.file.empty());
  ASSERT_FALSE(cube.file.empty());
  // A file whose size word is short of its levels: the decoder refuses it.
  Bytes broken = cube.file;
  // The size word sits at byte 6, most significant byte first, hence the shifts 24, 16, 8 and 0.
  // It claims 16 bytes fewer than the file has.
  const uint32_t short_size = static_cast<uint32_t>(broken.size()) - 16;
  for (int i = 0; i < 4; ++i) broken[6 + i] = uint8_t(short_size >> (24 - 8 * i));

  LoaderContent content;
  content.texture_override = {dxt5.file, cube.file, broken};
  content.texture_masks = {kMaskStart, kMaskStart, kMaskStart};
  content.texture_level_bytes = {0, 0, 0};
  // The size words count the blocks alone, yet the DDS header has to fit in front of them, as
  // holds_decoded checks.
  content.texture_size_words = {uint32_t(dxt5.blocks.size()), uint32_t(cube.blocks.size()),
                                uint32_t(cube.blocks.size())};
  world.load(content.image());
  ASSERT_TRUE(world.run_startup());
  // Startup completes although the third row is refused: a bad texture ends without data and not
  // resident, and does not hold up the package.
  ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
  EXPECT_TRUE(holds_decoded(world.data(content.texture_key(0)), dxt5));
  EXPECT_TRUE(holds_decoded(world.data(content.texture_key(1)), cube));
  EXPECT_TRUE(world.resident(content.texture_key(1)));
  EXPECT_FALSE(world.resident(content.texture_key(2)));
  EXPECT_FALSE(world.data(content.texture_key(2)));
}

}  // namespace
