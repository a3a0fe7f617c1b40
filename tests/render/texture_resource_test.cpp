/*
 * Checks texture resources by giving pixels, file bytes or cache keys to the tex_ calls and then
 * reading what reached the recording device through the gpu_rec_ calls. Resources pass from
 * creation to tex_destroy, and the live-texture count can confirm that the device side went too.
 * The cache test follows one reference count per 64-bit key, and the reset test takes resources
 * through lose and restore. The alpha table at the end needs no device.
 */
#include <cstring>

#include "render/textures/resource.h"
#include "render_fixture.h"
#include "support/image_builder.h"

namespace {

class TextureResources : public RenderFixture {};

TEST_F(TextureResources, BigEndianA8R8G8B8PixelsAreSwappedPerTexel) {
  // Two texels a row, rows 12 bytes apart in the source.
  const uint8_t pixels[24] = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99};
  // The 12 is the source row pitch. A row uses 2 x 4 = 8 bytes and the 99s are padding, so a copy
  // that ignored the pitch would bring 99s into the second row.
  TextureResource* t = tex_create_from_pixels({2, 2, 1, 12, GPU_FMT_A8R8G8B8}, pixels);
  ASSERT_NE(t, nullptr);
  uint32_t size = 0;
  const uint8_t* texels = gpu_rec_texture_bytes(dev(), t->object.texture, 0, 0, &size);
  ASSERT_NE(texels, nullptr);
  // The second source row starts at byte 12 with 9, 10, 11, 12; it lands reversed at byte 8,
  // because the rows read back have no padding.
  const uint8_t expected[16] = {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13};
  // Must hold before the compare, which reads 16 bytes.
  ASSERT_EQ(size, 16u);
  EXPECT_EQ(std::memcmp(texels, expected, 16), 0);
  // Other formats are copied as they are.
  const uint8_t luminance[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TextureResource* l = tex_create_from_pixels({4, 2, 1, 4, GPU_FMT_L8}, luminance);
  EXPECT_EQ(std::memcmp(gpu_rec_texture_bytes(dev(), l->object.texture, 0, 0, nullptr), luminance, 8), 0);
  uint32_t w = 0, h = 0;
  EXPECT_TRUE(tex_query_size(l, &w, &h));
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(tex_query_format(l), GPU_FMT_L8);
  tex_destroy(t);
  tex_destroy(l);
  // tex_destroy has to release the device texture along with the object, or the count stays above
  // zero.
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u);
}

TEST_F(TextureResources, FileDataMakesTexturesOfTheKindItsHeaderNames) {
  DdsLayout cube;
  cube.width = cube.height = 4;
  cube.cube = true;
  std::vector<uint8_t> cube_file = make_dds(cube);
  DdsLayout volume;
  volume.volume = true;
  volume.depth = 2;
  std::vector<uint8_t> volume_file = make_dds(volume);
  std::vector<uint8_t> bmp = make_bmp(2, 2, 32);
  TextureResource* c = tex_create_from_file_data(cube_file.data(), uint32_t(cube_file.size()));
  TextureResource* v = tex_create_from_file_data(volume_file.data(), uint32_t(volume_file.size()));
  TextureResource* b = tex_create_from_file_data(bmp.data(), uint32_t(bmp.size()));
  EXPECT_EQ(c->kind, TEX_KIND_CUBE);
  EXPECT_EQ(v->kind, TEX_KIND_VOLUME);
  EXPECT_EQ(b->kind, TEX_KIND_2D);
  // The object's kind and the device's own description are checked separately, since an object
  // could name one type and hold another.
  GpuResourceDesc desc;
  ASSERT_EQ(gpu_texture_desc(dev(), c->object.texture, 0, &desc), GPU_OK);
  EXPECT_EQ(desc.type, GPU_RTYPE_CUBETEXTURE);
  ASSERT_EQ(gpu_texture_desc(dev(), v->object.texture, 0, &desc), GPU_OK);
  EXPECT_EQ(desc.type, GPU_RTYPE_VOLUMETEXTURE);
  EXPECT_EQ(desc.depth, 2u);
  // A damaged file leaves the object without a device texture.
  std::vector<uint8_t> damaged(cube_file.begin(), cube_file.begin() + 100);
  // 100 bytes is less than the 128 of the DDS magic and header, so the cut falls inside the
  // header.
  TextureResource* d = tex_create_from_file_data(damaged.data(), uint32_t(damaged.size()));
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->object.texture);
  // Without a device texture the query returns false, and null outputs are accepted on this path.
  EXPECT_FALSE(tex_query_size(d, nullptr, nullptr));
  // The damaged one is destroyed as well, because its object was still handed out.
  for (TextureResource* t : {c, v, b, d}) tex_destroy(t);
}

TEST_F(TextureResources, TheCacheSharesTexturesByKey) {
  std::vector<uint8_t> file = make_dds(DdsLayout());
  const uint64_t key = 0xabcdef0000001111ull;
  TextureResource* a = tex_acquire_by_key(key, file.data(), uint32_t(file.size()));
  // Clearing the log keeps the first acquire out of the count below, so zero creations speaks for
  // the second acquire alone.
  gpu_rec_clear_log(dev());
  TextureResource* b = tex_acquire_by_key(key, file.data(), uint32_t(file.size()));
  EXPECT_EQ(a, b);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_CREATE_TEXTURE), 0u);
  EXPECT_EQ(tex_cache_references(key), 2u);
  // A key of the same bucket is another texture.
  TextureResource* c = tex_acquire_by_key(key + kTextureCacheBuckets, file.data(), uint32_t(file.size()));
  EXPECT_NE(c, a);
  EXPECT_EQ(tex_cache_references(key + kTextureCacheBuckets), 1u);
  EXPECT_EQ(tex_acquire_by_key(key, file.data(), uint32_t(file.size())), a);
  // Three acquires of this key give three references; the other key in the bucket added none.
  EXPECT_EQ(tex_cache_references(key), 3u);
  EXPECT_EQ(tex_cache_references(key + 1), 0u);
  // Found by both words of the key.
  EXPECT_EQ(tex_cache_find(key), a);
  EXPECT_EQ(tex_cache_find(key + kTextureCacheBuckets), c);
  // Flipping bit 32 keeps the low word 0x00001111 and changes only the high word, so a lookup
  // comparing low words alone would return a here.
  EXPECT_EQ(tex_cache_find(key ^ (1ull << 32)), nullptr);
}

TEST_F(TextureResources, DestroyUnbindsAndReturnsTheObject) {
  const uint8_t pixels[4] = {};
  TextureResource* t = tex_create_from_pixels({2, 2, 1, 2, GPU_FMT_L8}, pixels);
  gfx_bind_texture(&t->object, 6);
  tex_destroy(t);
  EXPECT_FALSE(gpu_rec_texture(dev(), 6));
  // The pool can hand out the same address again, as below, so an owner entry left behind would
  // make a new texture look already bound to stage 6.
  EXPECT_EQ(g_gfx_state.owners[6], nullptr);
  EXPECT_EQ(tex_create_from_pixels({2, 2, 1, 2, GPU_FMT_L8}, pixels), t);  // the pool hands it out again
  tex_destroy(t);
}

TEST_F(TextureResources, SystemCopiesAndVolumesAreMadeAgainAfterAReset) {
  GpuTexture sys;
  ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_L8, GPU_POOL_SYSTEMMEM, &sys), GPU_OK);
  TextureResource* copy = tex_create_from_system_texture({4, 4, 1, 4, GPU_FMT_L8}, sys);
  TextureResource* vol = tex_create_volume({4, 4, 4, 4, GPU_FMT_L8}, TEX_VOLUME_DEFAULT);
  ASSERT_TRUE(copy->object.texture);
  ASSERT_TRUE(vol->object.texture);
  // Losing empties the device handle but keeps the object, so the pointers stay usable and
  // restoring fills the handles in again.
  gfx_resources_lose();
  EXPECT_FALSE(copy->object.texture);
  gfx_resources_restore();
  // The device is asked about the ids, because a non-empty handle could still name a released
  // texture.
  EXPECT_TRUE(gpu_rec_alive(dev(), copy->object.texture.id));
  EXPECT_TRUE(gpu_rec_alive(dev(), vol->object.texture.id));
  tex_destroy(copy);
  tex_destroy(vol);
  gpu_release_texture(dev(), sys);
}

// Bits that are present but not alpha count as 0, such as the unused 8 of X8R8G8B8 and the stencil
// of D24S8.
TEST(TextureFormats, AlphaBitsOfEachFormat) {
  const struct {
    GpuFormat format;
    uint32_t bits;
  } cases[] = {
      {GPU_FMT_DXT1, 1},           {GPU_FMT_DXT2, 8},          {GPU_FMT_DXT3, 8},
      {GPU_FMT_DXT5, 8},           {GPU_FMT_G8R8_G8B8, 0},     {GPU_FMT_YUY2, 0},
      {GPU_FMT_UYVY, 0},           {GPU_FMT_R8G8_B8G8, 0},     {GPU_FMT_A8R8G8B8, 8},
      {GPU_FMT_X8R8G8B8, 0},       {GPU_FMT_R5G6B5, 0},        {GPU_FMT_A1R5G5B5, 1},
      {GPU_FMT_A4R4G4B4, 4},       {GPU_FMT_A8, 8},            {GPU_FMT_A2B10G10R10, 2},
      {GPU_FMT_A8B8G8R8, 8},       {GPU_FMT_A2R10G10B10, 2},   {GPU_FMT_A16B16G16R16, 16},
      {GPU_FMT_L8, 0},             {GPU_FMT_A8L8, 8},          {GPU_FMT_A2W10V10U10, 2},
      {GPU_FMT_D24S8, 0},          {GPU_FMT_A16B16G16R16F, 16}, {GPU_FMT_R32F, 0},
      {GPU_FMT_A32B32G32R32F, 32},
  };
  for (const auto& c : cases) EXPECT_EQ(tex_format_alpha_bits(c.format), c.bits) << c.format;
}

}  // namespace
