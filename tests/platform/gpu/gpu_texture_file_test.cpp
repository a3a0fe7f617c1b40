/*
 * Builds DDS and BMP files in memory, loads them through gpu_create_texture_from_file and checks
 * either the texture that results or the refusal. The recording backend is used because it lets a
 * test read back the stored bytes and count live textures. Each test gets a fresh device, and
 * teardown checks that no misuse was counted on it, so a bad file must be turned down without
 * breaking a device rule on the way. Textures are released before live objects are counted, so
 * that a leftover staging copy would show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_recording.h"
#include "support/image_builder.h"

namespace {

// Four-character codes as little-endian words: the low byte 0x44 is the D that comes first in the
// file.
constexpr uint32_t kDxt1 = 0x31545844, kDxt5 = 0x35545844;

class TextureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    rt = gpu_runtime_create(GPU_BACKEND_RECORDING);
    GpuPresentParams params = {};
    params.windowed = 1;
    // A fatal failure here keeps the test body from running without a device.
    ASSERT_EQ(gpu_create_device(rt, 0, nullptr, &params, nullptr, &dev), GPU_OK);
  }
  void TearDown() override {
    // Has to come before the release, because the count and the message are read from the device.
    EXPECT_EQ(gpu_rec_misuse_count(dev), 0u) << gpu_rec_last_misuse(dev);
    gpu_release_device(dev);
    gpu_runtime_release(rt);
  }
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
};

TEST_F(TextureFiles, DdsFilesGiveTexturesOfTheirKindSizeLevelsAndFormat) {
  // Each layout comes from a lambda called on the spot, which starts from the builder's defaults
  // and changes only what the case is about. The checks read the size and level count back from
  // the layout, so defaults are covered too.
  const struct {
    const char* name;
    DdsLayout layout;
    GpuFileTextureKind kind;
    GpuFormat format;
  } cases[] = {
      {"2D DXT1 with levels", [] { DdsLayout s; s.width = 8; s.height = 4; s.levels = 3; s.fourcc = kDxt1; return s; }(),
       GPU_FILE_TEXTURE_2D, GPU_FMT_DXT1},
      {"cube DXT5", [] { DdsLayout s; s.width = s.height = 8; s.levels = 2; s.fourcc = kDxt5; s.cube = true; return s; }(),
       GPU_FILE_TEXTURE_CUBE, GPU_FMT_DXT5},
      {"volume A8R8G8B8", [] { DdsLayout s; s.width = 4; s.height = 2; s.depth = 3; s.volume = true; return s; }(),
       GPU_FILE_TEXTURE_VOLUME, GPU_FMT_A8R8G8B8},
      {"2D X8R8G8B8", [] { DdsLayout s; s.masks[3] = 0; s.pf_flags = 0x40; return s; }(), GPU_FILE_TEXTURE_2D,
       GPU_FMT_X8R8G8B8},
      {"2D L8", [] { DdsLayout s; s.bits = 8; s.masks[0] = 0xff; s.masks[1] = s.masks[2] = s.masks[3] = 0; s.pf_flags = 0x20000; return s; }(),
       GPU_FILE_TEXTURE_2D, GPU_FMT_L8},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> file = make_dds(c.layout);
    GpuTexture tex;
    ASSERT_EQ(gpu_create_texture_from_file(dev, file.data(), file.size(), c.kind, GPU_POOL_DEFAULT, &tex), GPU_OK)
        << c.name;
    GpuResourceDesc desc;
    ASSERT_EQ(gpu_texture_desc(dev, tex, 0, &desc), GPU_OK);
    EXPECT_EQ(desc.format, c.format) << c.name;
    EXPECT_EQ(desc.width, c.layout.width) << c.name;
    EXPECT_EQ(desc.height, c.layout.height) << c.name;
    EXPECT_EQ(desc.levels, c.layout.levels) << c.name;
    EXPECT_EQ(desc.pool, GPU_POOL_DEFAULT) << c.name;
    // The data of the file arrives in the texture: the last face's last level
    // ends with the file's last byte.
    uint32_t faces = c.layout.cube ? 6 : 1, size = 0;
    // Faces and levels count from 0: the 2D file with three levels is read at face 0, level 2, and
    // the cube with two levels at face 5, level 1. A wrong size for any earlier level would shift
    // this one and change its last byte.
    const uint8_t* last = gpu_rec_texture_bytes(dev, tex, faces - 1, c.layout.levels - 1, &size);
    ASSERT_NE(last, nullptr) << c.name;
    EXPECT_EQ(last[size - 1], file.back()) << c.name;
    // Pixel data starts at byte 128, after the 4-byte magic and the 124-byte header. The call
    // overwrites size with the byte count of level 0, which then limits the comparison.
    const uint8_t* first = gpu_rec_texture_bytes(dev, tex, 0, 0, &size);
    EXPECT_EQ(std::memcmp(first, file.data() + 128, size), 0) << c.name;
    gpu_release_texture(dev, tex);
  }
  // Only the staging copy was made besides each texture, and it is gone.
  EXPECT_EQ(gpu_rec_live(dev, GPU_REC_TEXTURE), 0u);
}

TEST_F(TextureFiles, BmpFilesBecomeX8R8G8B8Textures) {
  // Three 24-bit texels take 9 bytes, and BMP pads rows to a multiple of four, so each row has 3
  // bytes that the loader must step over.
  std::vector<uint8_t> file = make_bmp(3, 2, 24);
  GpuTexture tex;
  ASSERT_EQ(gpu_create_texture_from_file(dev, file.data(), file.size(), GPU_FILE_TEXTURE_2D, GPU_POOL_DEFAULT, &tex),
            GPU_OK);
  GpuResourceDesc desc;
  gpu_texture_desc(dev, tex, 0, &desc);
  EXPECT_EQ(desc.format, GPU_FMT_X8R8G8B8);
  const uint8_t* t = gpu_rec_texture_bytes(dev, tex, 0, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // Texel (2, 1) of a bottom-up file: blue 2, green 1, red 3, alpha opaque.
  const uint8_t* texel = t + (1 * 3 + 2) * 4;
  // Rows are read as packed, so texel (2, 1) starts at byte (3 + 2) * 4 = 20. The bytes follow in
  // the order blue, green, red, alpha.
  EXPECT_EQ(texel[0], 2);
  EXPECT_EQ(texel[1], 1);
  EXPECT_EQ(texel[2], 3);
  EXPECT_EQ(texel[3], 0xff);
  gpu_release_texture(dev, tex);
}

TEST_F(TextureFiles, DamagedOrMismatchedFilesAreRefusedWithoutReadingPastThem) {
  DdsLayout dxt;
  dxt.width = dxt.height = 8;
  dxt.levels = 2;
  dxt.fourcc = kDxt1;
  std::vector<uint8_t> good = make_dds(dxt);
  GpuTexture tex;
  // Every truncation of the file is refused (the sanitizer build checks the reads).
  for (size_t cut = 0; cut < good.size(); cut++) {
    // Copying the kept bytes, and not just passing a smaller size over the whole file, puts
    // everything after the cut outside the buffer, where a sanitizer can notice a read.
    std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
    EXPECT_EQ(gpu_create_texture_from_file(dev, part.data(), part.size(), GPU_FILE_TEXTURE_2D, GPU_POOL_DEFAULT, &tex),
              GPU_INVALID_CALL)
        << cut;
  }
  DdsLayout cube = dxt;
  cube.cube = true;
  cube.cube_faces = 0x7c00;  // a face missing
  std::vector<uint8_t> partial_cube = make_dds(cube);
  DdsLayout huge = dxt;
  huge.width = 1u << 20;
  std::vector<uint8_t> too_large = make_dds(dxt);
  // The width field is at byte 16. Patching it in a small file gives the huge size without having
  // to build that much pixel data.
  std::memcpy(too_large.data() + 16, &huge.width, 4);
  std::vector<uint8_t> unknown = make_dds(dxt);
  // Byte 84 holds the four-character code of the pixel format, and the rest of the file stays
  // valid.
  std::memcpy(unknown.data() + 84, "ABCD", 4);
  std::vector<uint8_t> bmp = make_bmp(4, 4, 24);
  std::vector<uint8_t> bmp_rle = bmp;
  // Byte 30 is the low byte of the compression field, after the 14-byte file header and 16 bytes
  // of the info header. Any value but 0 means the rows are not plain pixels.
  bmp_rle[30] = 1;
  const struct {
    const char* name;
    const std::vector<uint8_t>* file;
    GpuFileTextureKind kind;
  } refused[] = {
      {"a 2D file asked for as a cube", &good, GPU_FILE_TEXTURE_CUBE},
      {"a cube without all faces", &partial_cube, GPU_FILE_TEXTURE_CUBE},
      {"a size past the limit", &too_large, GPU_FILE_TEXTURE_2D},
      {"an unknown four-character code", &unknown, GPU_FILE_TEXTURE_2D},
      {"a compressed BMP", &bmp_rle, GPU_FILE_TEXTURE_2D},
  };
  for (const auto& r : refused)
    EXPECT_EQ(gpu_create_texture_from_file(dev, r.file->data(), r.file->size(), r.kind, GPU_POOL_DEFAULT, &tex),
              GPU_INVALID_CALL)
        << r.name;
  // Refusals must also clean up, so no texture begun for a bad file may remain.
  EXPECT_EQ(gpu_rec_live(dev, GPU_REC_TEXTURE), 0u);
}

}  // namespace
