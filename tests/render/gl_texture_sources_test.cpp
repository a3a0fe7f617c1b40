// The renderer's texture sources on the gl device, drawn and read back: a
// block texture made from a built DDS header and its levels, a luminance
// DDS of the default texture's form, a BMP, and a picture written into a
// system-memory texture through the streamer's BMP write stream.
#include <vector>

#include "support/gpu_gl_fixture.h"
#include "render/textures/dds_header.h"
#include "render/textures/image_decode.h"
#include "render/textures/image_streams.h"
#include "render/textures/table.h"
#include "support/image_builder.h"

namespace {

class GlTextureSources : public GlDeviceTest {
 protected:
  GpuTexture from_file(const std::vector<uint8_t>& file) {
    GpuTexture tex = {};
    EXPECT_EQ(gpu_create_texture_from_file(dev, file.data(), file.size(), GPU_FILE_TEXTURE_2D, GPU_POOL_DEFAULT, &tex),
              GPU_OK);
    return tex;
  }

  // Draws the texture into the 32x32 quadrant q (0-3, row by row).
  void draw_quadrant(GpuTexture tex, uint32_t quadrant) {
    ASSERT_EQ(gpu_set_texture(dev, 0, tex), GPU_OK);
    const float x0 = float(quadrant % 2) * 32, y0 = float(quadrant / 2) * 32;
    draw_rect(x0, y0, x0 + 32, y0 + 32, 0xffffffff);
    gpu_set_texture(dev, 0, {});
  }
};

void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

// Texel (x, y) of the BMP pictures: B = 0x20, G = 60 x, R = 100 y.
BmpSpec picture_spec() {
  BmpSpec s;
  s.width = 4;
  s.height = 2;
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t x = 0; x < 4; x++) s.texels.insert(s.texels.end(), {0x20, uint8_t(60 * x), uint8_t(100 * y)});
  return s;
}
uint32_t picture_texel(uint32_t x_value, uint32_t y_value) { return 0xff000000u | (100 * y_value) << 16 | (60 * x_value) << 8 | 0x20; }

TEST_F(GlTextureSources, BuiltDdsLuminanceBmpAndStreamedPicturesDrawTheirTexels) {
  if (!dev) return;
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff404040, 1.0f, 0), GPU_OK);
  use_shaders(ps_texture);

  // An 8x8 DXT1 texture of four solid blocks: red, green, blue, white.
  const TextureDesc desc = {TEX_BLOCK_DXT1, 1, 1, TEX_FOURCC_DXT1, 8, 8};
  std::vector<uint8_t> dds(kDdsHeaderSize);
  ASSERT_TRUE(tex_build_dds_header(desc, dds.data()));
  for (uint16_t colour : {uint16_t(0xF800), uint16_t(0x07E0), uint16_t(0x001F), uint16_t(0xFFFF)}) {
    put16(dds, colour);
    put16(dds, 0);
    dds.insert(dds.end(), 4, 0);  // every texel colour 0
  }
  ASSERT_EQ(dds.size(), kDdsHeaderSize + tex_dxt_total_bytes(desc));
  GpuTexture blocks = from_file(dds);

  // The default texture's form with a grey pixel.
  std::vector<uint8_t> luminance(kTexDefaultImage, kTexDefaultImage + sizeof kTexDefaultImage);
  luminance[128] = 0x80;
  GpuTexture grey = from_file(luminance);

  const std::vector<uint8_t> bmp = make_bmp_file(picture_spec());
  GpuTexture bmp_texture = from_file(bmp);

  // The streamer's path: decoded, re-encoded into a locked system-memory
  // texture, copied into the default pool.
  GpuTexture system = {}, streamed = {};
  ASSERT_EQ(gpu_create_texture(dev, 4, 2, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &system), GPU_OK);
  GpuMappedBox box;
  ASSERT_EQ(gpu_lock_texture(dev, system, 0, 0, nullptr, 0, &box), GPU_OK);
  tex_find_bmp_encoder();
  ImageInfo info;
  TexImageRecord record;
  DecodedImage* image = tex_decode_image_from_memory(&info, bmp.data(), uint32_t(bmp.size()), &record);
  ASSERT_NE(image, nullptr);
  MemWriteStream stream;
  tex_begin_texture_write(&stream, static_cast<uint8_t*>(box.data), box.row_pitch, 0xFF, info);
  EXPECT_EQ(img_save(image, g_tex_bmp_encoder, &stream), IMG_OK);
  tex_dispose_image(&record);
  gpu_unlock_texture(dev, system, 0, 0);
  ASSERT_EQ(gpu_create_texture(dev, 4, 2, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &streamed), GPU_OK);
  ASSERT_EQ(gpu_update_texture(dev, system, streamed), GPU_OK);

  draw_quadrant(blocks, 0);
  draw_quadrant(grey, 1);
  draw_quadrant(bmp_texture, 2);
  draw_quadrant(streamed, 3);
  const GlImage out = read_back_buffer();
  const uint32_t block_colours[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
  for (uint32_t b = 0; b < 4; b++)
    EXPECT_EQ(out.argb(b % 2 * 16 + 8, b / 2 * 16 + 8), block_colours[b]) << "block " << b;
  EXPECT_EQ(out.argb(48, 16), 0xff808080u) << "luminance";
  for (uint32_t q : {2u, 3u})
    for (uint32_t y = 0; y < 2; y++)
      for (uint32_t x = 0; x < 4; x++)
        EXPECT_EQ(out.argb(q % 2 * 32 + x * 8 + 4, q / 2 * 32 + y * 16 + 8), picture_texel(x, y))
            << "quadrant " << q << " texel " << x << "," << y;
  for (GpuTexture t : {blocks, grey, bmp_texture, system, streamed}) gpu_release_texture(dev, t);
  expect_clean();
}

}  // namespace
