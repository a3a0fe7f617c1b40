// The gallery's pictures as the built archive carries them: a package of
// their own in a chunk that is never loaded, so neither the mount nor the
// start-up package brings them; each page's picture is found through the
// package's index and decodes from its byte range at its size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/archive/mount.h"
#include "data/loader_fixture.h"
#include "frontend/pages/gallery_pack.h"
#include "frontend/pages/viewer.h"
#include "render/textures/image_decode.h"
#include "support/test_paths.h"

namespace gallery_package {

TEST(GalleryPackage, EveryPictureStaysInTheArchiveUntilItIsAskedFor) {
  LoaderWorld world;
  const std::string wad = std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad";
  std::ifstream in(wad, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty()) << wad;
  world.load(Bytes(bytes.begin(), bytes.end()));
  const ArchiveDir& dir = g_archive.dir;
  ASSERT_TRUE(dir.valid());
  for (uint32_t page = 0; page < kFeGalleryPageCount; ++page) {
    const uint16_t id = kFeGalleryPages[page].texture;
    char path[64];
    uint64_t offset = 0;
    uint32_t size = 0;
    uint16_t width = 0, height = 0;
    ASSERT_TRUE(fe_gallery_picture_source(id, path, sizeof path, &offset, &size, &width, &height)) << id;
    EXPECT_STREQ(path, kArchivePath);
    // The chunk that holds it is read in place: not in memory after the
    // mount, and no package's plan takes it.
    uint32_t chunk = dir.chunk_count();
    for (uint32_t c = 0; c < dir.chunk_count(); ++c) {
      const ArchiveChunk k = dir.chunk(c);
      if (offset >= k.file_offset && offset + size <= uint64_t(k.file_offset) + k.stored_size) chunk = c;
    }
    ASSERT_LT(chunk, dir.chunk_count()) << id;
    EXPECT_TRUE(dir.chunk(chunk).flags & kChunkInArchive) << id;
    EXPECT_EQ(g_archive.chunk_addresses[chunk], nullptr) << id;
    ImageInfo info{};
    TexImageRecord record;
    EXPECT_NE(tex_decode_image_file_range(wad.c_str(), &info, offset, size, &record), nullptr) << id;
    EXPECT_TRUE(info.width == width && info.height == height) << id << ": " << info.width << "x" << info.height;
    tex_dispose_image(&record);
  }
}

}  // namespace gallery_package
