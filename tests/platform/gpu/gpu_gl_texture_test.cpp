// Textures on the gl device: a quad of each format the renderer uses, drawn
// with point sampling at twice its size, with the block formats decoded by
// the driver and by the backend's own decoder; cube and volume textures;
// locked regions and copies from system memory.
#include <cstring>
#include <functional>
#include <string>

#include "support/gpu_gl_fixture.h"
#include "support/image_builder.h"
#include "platform/gpu/gpu_gl_dxt.h"

namespace {

// Fills small textures with known texels, draws them and compares the pixels with values worked
// out on the CPU. For the format test, format_cases pairs a generator of raw bytes with a function
// giving the expected colour, both built on the same four quadrants. Expected colours of block
// formats come from gl_dxt_decode_block, which GlDxtDecoder checks on its own against hand-worked
// blocks. The format test runs once with the driver's decoder and once with the backend's. The
// remaining tests cover cube faces, volume slices, partial locks, sRGB conversion and DDS files.
constexpr uint32_t kTex = 8;  // texels of a side; drawn into 16x16 pixels

// The texel (x, y) of a format's test image as 0xAARRGGBB, and the bytes of
// that image in the format's own layout.
struct FormatCase {
  // Shown in failure messages to tell the formats apart.
  const char* name;
  GpuFormat format;
  std::function<std::vector<uint8_t>()> bytes;
  // Takes texel coordinates, 0 to 7, not pixels; the caller halves its pixel position first.
  std::function<uint32_t(uint32_t x_value, uint32_t y_value)> expected;
};

// Numbers the 4 by 4 quarters of an 8 by 8 image from left to right, then down: (5, 2) gives 1 and
// (1, 6) gives 2. A quarter is also exactly one compressed block, so the result doubles as a block
// index.
uint32_t quadrant(uint32_t x_value, uint32_t y_value) { return (y_value / 4) * 2 + x_value / 4; }

// Builds a square image with no padding between rows, by asking the callback for each texel. T has
// to be named by the caller, as it cannot be deduced from a lambda through std::function.
template <typename T>
std::vector<uint8_t> texels(std::function<T(uint32_t, uint32_t)> callback, uint32_t side = kTex) {
  std::vector<uint8_t> out(side * side * sizeof(T));
  for (uint32_t y = 0; y < side; y++)
    for (uint32_t x = 0; x < side; x++) {
      T v = callback(x, y);
      std::memcpy(&out[(y * side + x) * sizeof(T)], &v, sizeof(T));
    }
  return out;
}

// The last colour has alpha 0x80, so formats that drop alpha can be told from those that keep it.
const uint32_t kArgb[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0x80ffffff};
// The same four colours in 5:6:5 bits and in the same order, which lets the R5G6B5 case take its
// expected values from kArgb.
const uint16_t k565[4] = {0xf800, 0x07e0, 0x001f, 0xffff};
const uint8_t kLum[4] = {0x00, 0x55, 0xaa, 0xff};
const float kRed[4] = {0.0f, 0.25f, 0.5f, 1.0f};

void put16(uint8_t* bytes, uint32_t value) {
  // Low byte first, the order in which blocks store their end colours: 0xf800 becomes 00 f8.
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
}

// Colour blocks of the four quadrants: a four-colour ramp along x, a flat
// green, a three-colour ramp ending in transparent black, flat white.
void colour_block(uint32_t quotient, uint8_t* block) {
  // In DXT1 the order of the ends picks the mode. Quadrant 0 has the larger value first and gets
  // four colours; quadrant 2 has the same two swapped and gets three plus transparent black.
  static const uint16_t ends[4][2] = {{0xf800, 0x001f}, {0x07e0, 0x0000}, {0x001f, 0xf800}, {0xffff, 0xffff}};
  put16(block, ends[quotient][0]);
  put16(block + 2, ends[quotient][1]);
  uint32_t bits = 0;
  // Two bits a texel, first texel lowest. The ramps use indices 0, 1, 2, 3 along a row, which
  // packs to the byte 0xe4; the flat blocks use index 0, the first end colour.
  for (uint32_t i = 0; i < 16; i++) bits |= ((quotient == 0 || quotient == 2) ? (i % 4) : 0) << (2 * i);
  std::memcpy(block + 4, &bits, 4);
}

// Interpolated alpha (or single-channel) blocks: eight values from 255 down
// to 0 in the first two quadrants, six values and the two fixed ones in the
// others.
void alpha_block(uint32_t quotient, uint8_t* block) {
  bool eight = quotient < 2;
  // The pairs of ends are 255 and 0, 255 and 100, 40 and 200, 0 and 255. A first value above the
  // second selects eight interpolated values; otherwise there are six, and indices 6 and 7 mean 0
  // and 255.
  block[0] = eight ? 255 : (quotient == 2 ? 40 : 0);
  block[1] = eight ? (quotient == 0 ? 0 : 100) : (quotient == 2 ? 200 : 255);
  uint64_t bits = 0;
  // Sixteen indices of three bits take 48 bits, hence the 64-bit accumulator. Adding the quadrant
  // shifts the sequence, so quadrant 1 starts at index 1.
  for (uint32_t i = 0; i < 16; i++) bits |= uint64_t((i + quotient) % 8) << (3 * i);
  for (int i = 0; i < 6; i++) block[2 + i] = uint8_t(bits >> (8 * i));
}

// Explicit alpha blocks: a ramp of the sixteen values.
void alpha4_block(uint32_t quotient, uint8_t* block) {
  // Each byte holds two texels, the earlier one in the low half. In quadrant 1 the first byte is 1
  // | 2 << 4, or 0x21; the mask wraps values past 15 back to 0.
  for (uint32_t i = 0; i < 8; i++) block[i] = uint8_t(((2 * i + quotient) & 15) | ((2 * i + 1 + quotient) & 15) << 4);
}

// Lays out the four blocks of an 8 by 8 image in the order quadrant counts them, which decoded and
// the ATI cases rely on to find a block.
std::vector<uint8_t> blocks(uint32_t block_bytes, std::function<void(uint32_t quotient, uint8_t* bytes)> fill) {
  std::vector<uint8_t> out(4 * block_bytes);
  for (uint32_t q = 0; q < 4; q++) fill(q, &out[q * block_bytes]);
  return out;
}

// The texel of a block image as the reference decoder gives it.
uint32_t decoded(GpuFormat format, const std::vector<uint8_t>& data, uint32_t x_value, uint32_t y_value,
                 std::function<uint32_t(const uint8_t (*)[4], uint32_t)> pick = nullptr) {
  uint32_t block_bytes = format == GPU_FMT_DXT1 ? 8 : 16;
  uint8_t t[16][4];
  gl_dxt_decode_block(format, &data[quadrant(x_value, y_value) * block_bytes], t);
  // Texels in a block run along rows: (5, 6) lies in block 3 at index 2 * 4 + 1 = 9.
  uint32_t i = (y_value % 4) * 4 + x_value % 4;
  if (pick) return pick(t, i);
  // The decoder writes red, green, blue, alpha bytes; they are packed here as 0xAARRGGBB to match
  // the other expectations.
  return uint32_t(t[i][3]) << 24 | uint32_t(t[i][0]) << 16 | uint32_t(t[i][1]) << 8 | t[i][2];
}

// A single-channel block read through the alpha half of a DXT5 block.
uint8_t channel(const uint8_t* alpha, uint32_t index) {
  // The colour half stays zero, since nothing but the alpha of the result is returned. The eight
  // bytes of a single-channel block have the same layout as DXT5 alpha.
  uint8_t block[16] = {};
  std::memcpy(block, alpha, 8);
  uint8_t t[16][4];
  gl_dxt_decode_block(GPU_FMT_DXT5, block, t);
  return t[index][3];
}

// The order matters to EveryFormatDrawsItsTexelsInPlace: the index picks the 16 by 16 cell, and
// with it the place in the golden image, and odd entries take the system-memory route. The back
// buffer has room for sixteen cells.
std::vector<FormatCase> format_cases() {
  std::vector<FormatCase> c;
  c.push_back({"A8R8G8B8", GPU_FMT_A8R8G8B8,
               [] { return texels<uint32_t>([](uint32_t x_value, uint32_t y_value) { return kArgb[quadrant(x_value, y_value)]; }); },
               [](uint32_t x_value, uint32_t y_value) { return kArgb[quadrant(x_value, y_value)]; }});
  // The spare byte is stored as 0 yet expected to read as 0xff, so a format that let the stored
  // value through would fail.
  c.push_back({"X8R8G8B8", GPU_FMT_X8R8G8B8,
               [] { return texels<uint32_t>([](uint32_t x_value, uint32_t y_value) { return kArgb[quadrant(x_value, y_value)] & 0x00ffffff; }); },
               [](uint32_t x_value, uint32_t y_value) { return kArgb[quadrant(x_value, y_value)] | 0xff000000; }});
  c.push_back({"R5G6B5", GPU_FMT_R5G6B5,
               [] { return texels<uint16_t>([](uint32_t x_value, uint32_t y_value) { return k565[quadrant(x_value, y_value)]; }); },
               [](uint32_t x_value, uint32_t y_value) { return kArgb[quadrant(x_value, y_value)] | 0xff000000; }});
  c.push_back({"L8", GPU_FMT_L8, [] { return texels<uint8_t>([](uint32_t x_value, uint32_t y_value) { return kLum[quadrant(x_value, y_value)]; }); },
               [](uint32_t x_value, uint32_t y_value) {
                 uint32_t l = kLum[quadrant(x_value, y_value)];
                 return 0xff000000u | l << 16 | l << 8 | l;
               }});
  c.push_back({"R32F", GPU_FMT_R32F, [] { return texels<float>([](uint32_t x_value, uint32_t y_value) { return kRed[quadrant(x_value, y_value)]; }); },
               [](uint32_t x_value, uint32_t y_value) {
                 // Rounds to the nearest byte: 0.25 gives 63.75 + 0.5, cut to 64.
                 uint32_t r = uint32_t(kRed[quadrant(x_value, y_value)] * 255.0f + 0.5f);
                 return 0xff00ffffu | r << 16;  // the missing channels read 1
               }});
  auto dxt1 = [] { return blocks(8, colour_block); };
  c.push_back({"DXT1", GPU_FMT_DXT1, dxt1, [dxt1](uint32_t x_value, uint32_t y_value) { return decoded(GPU_FMT_DXT1, dxt1(), x_value, y_value); }});
  auto dxt3 = [] {
    return blocks(16, [](uint32_t quotient, uint8_t* bytes) {
      alpha4_block(quotient, bytes);
      colour_block(quotient, bytes + 8);
    });
  };
  c.push_back({"DXT3", GPU_FMT_DXT3, dxt3, [dxt3](uint32_t x_value, uint32_t y_value) { return decoded(GPU_FMT_DXT3, dxt3(), x_value, y_value); }});
  auto dxt5 = [] {
    return blocks(16, [](uint32_t quotient, uint8_t* bytes) {
      alpha_block(quotient, bytes);
      colour_block(quotient, bytes + 8);
    });
  };
  c.push_back({"DXT5", GPU_FMT_DXT5, dxt5, [dxt5](uint32_t x_value, uint32_t y_value) { return decoded(GPU_FMT_DXT5, dxt5(), x_value, y_value); }});
  auto ati1 = [] { return blocks(8, alpha_block); };
  c.push_back({"ATI1", GPU_FMT_ATI1, ati1, [ati1](uint32_t x_value, uint32_t y_value) {
                 // The vector from ati1() is a temporary, but it lives until the end of this
                 // statement, so the pointer into it holds for the call.
                 uint32_t r = channel(&ati1()[quadrant(x_value, y_value) * 8], (y_value % 4) * 4 + x_value % 4);
                 return 0xff000000u | r << 16 | r << 8 | r;  // read as luminance
               }});
  auto ati2 = [] {
    return blocks(16, [](uint32_t quotient, uint8_t* bytes) {
      alpha_block(quotient, bytes);
      // Counting the quadrants backwards gives the two channels different data in every block, so
      // swapped channels show up.
      alpha_block(3 - quotient, bytes + 8);
    });
  };
  c.push_back({"ATI2", GPU_FMT_ATI2, ati2, [ati2](uint32_t x_value, uint32_t y_value) {
                 // Kept in a named vector because b points into it across the statements that
                 // follow.
                 const std::vector<uint8_t> data = ati2();
                 const uint8_t* b = &data[quadrant(x_value, y_value) * 16];
                 uint32_t i = (y_value % 4) * 4 + x_value % 4;
                 uint32_t r = channel(b, i), g = channel(b + 8, i);
                 return 0xff0000ffu | r << 16 | g << 8;  // x then y; blue reads 1
               }});
  return c;
}

// Fills level 0 of a lockable texture with bytes in the format's layout.
void fill_level(GpuDevice* dev, GpuTexture tex, uint32_t face, const std::vector<uint8_t>& bytes, uint32_t row_bytes,
                uint32_t rows, uint32_t slices = 1) {
  // The source is tightly packed, while locked memory has its own row and slice pitch, so rows are
  // copied one at a time. For block formats a row is a row of blocks: the 4 by 4 DXT1 volume below
  // passes 8 bytes and 1 row for each slice. A failed ASSERT here leaves this helper only; the
  // calling test carries on.
  GpuMappedBox box = {};
  ASSERT_EQ(gpu_lock_texture(dev, tex, face, 0, nullptr, 0, &box), GPU_OK);
  for (uint32_t s = 0; s < slices; s++)
    for (uint32_t r = 0; r < rows; r++)
      std::memcpy(static_cast<uint8_t*>(box.data) + s * box.slice_pitch + r * box.row_pitch,
                  &bytes[(s * rows + r) * row_bytes], row_bytes);
  ASSERT_EQ(gpu_unlock_texture(dev, tex, face, 0), GPU_OK);
}

class GlTextureFormats : public GlDeviceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Has to precede the base SetUp, which makes the device that takes up the choice. It is reset
    // straight afterwards so that devices of later tests are unaffected; this one keeps its
    // setting, as the test confirms first.
    gpu_gl_force_software_dxt(GetParam());
    GlDeviceTest::SetUp();
    gpu_gl_force_software_dxt(false);
  }
};

TEST_P(GlTextureFormats, EveryFormatDrawsItsTexelsInPlace) {
  if (!dev) return;
  EXPECT_EQ(gpu_gl_uses_software_dxt(dev), GetParam());
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff404040, 1.0f, 0), GPU_OK);
  use_shaders(ps_texture);
  std::vector<FormatCase> cases = format_cases();
  for (uint32_t i = 0; i < cases.size(); i++) {
    const FormatCase& c = cases[i];
    GpuTexture tex = {};
    // Half the formats come through a system-memory copy, as files do.
    bool staged = i & 1;
    ASSERT_EQ(gpu_create_texture(dev, kTex, kTex, 1, 0, c.format, staged ? GPU_POOL_SYSTEMMEM : GPU_POOL_MANAGED, &tex),
              GPU_OK)
        << c.name;
    std::vector<uint8_t> bytes = c.bytes();
    uint32_t rows = gpu_format_rows(c.format, kTex);
    fill_level(dev, tex, 0, bytes, gpu_format_row_bytes(c.format, kTex), rows);
    if (staged) {
      GpuTexture dest = {};
      ASSERT_EQ(gpu_create_texture(dev, kTex, kTex, 1, 0, c.format, GPU_POOL_DEFAULT, &dest), GPU_OK);
      ASSERT_EQ(gpu_update_texture(dev, tex, dest), GPU_OK) << c.name;
      // The source can go as soon as the copy is made; from here tex names the destination, so
      // drawing and release are the same for both routes.
      gpu_release_texture(dev, tex);
      tex = dest;
    }
    ASSERT_EQ(gpu_set_texture(dev, 0, tex), GPU_OK);
    // Cells run four to a row: case 5, DXT1, lands at (16, 16).
    float x0 = float(i % 4) * 16, y0 = float(i / 4) * 16;
    draw_rect(x0, y0, x0 + 16, y0 + 16, 0xffffffff);
    gpu_set_texture(dev, 0, {});
    gpu_release_texture(dev, tex);
  }
  // A single read serves all the cases, because no cell overlaps another.
  GlImage image = read_back_buffer();
  for (uint32_t i = 0; i < cases.size(); i++) {
    uint32_t bad = 0;
    for (uint32_t y = 0; y < 16; y++)
      for (uint32_t x = 0; x < 16; x++) {
        // Each texel covers 2 by 2 pixels, so halving the pixel position gives the texel.
        uint32_t want = cases[i].expected(x / 2, y / 2);
        uint8_t w[4] = {uint8_t(want >> 16), uint8_t(want >> 8), uint8_t(want), uint8_t(want >> 24)};
        const uint8_t* got = image.at(i % 4 * 16 + x, i / 4 * 16 + y);
        // A difference of up to 2 is let through, as decoders may round interpolated colours
        // differently. bad grows with each mismatch, but the message is written for the first one
        // of a format only.
        if (gl_pixel_distance(got, w) > 2 && bad++ == 0)
          ADD_FAILURE() << cases[i].name << " texel (" << x / 2 << ", " << y / 2 << ") is " << std::hex
                        << image.argb(i % 4 * 16 + x, i / 4 * 16 + y) << " instead of " << want;
      }
  }
  // Both runs compare with the same golden image, which ties the driver's decoding to the
  // backend's.
  expect_golden(image, "texture_formats");
  expect_clean();
}

INSTANTIATE_TEST_SUITE_P(DriverAndSoftwareBlocks, GlTextureFormats, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("SoftwareBlocks") : std::string("DriverBlocks");
                         });

using GlTexture = GlDeviceTest;

// Plain TEST without a fixture: the decoder works on memory and needs no device.
TEST(GlDxtDecoder, BlocksDecodeAsTheFormatsDescribe) {
  // DXT1, four colours: red and blue ends, thirds between.
  uint8_t b1[8] = {0x00, 0xf8, 0x1f, 0x00, 0xe4, 0xe4, 0xe4, 0xe4};  // indices 0,1,2,3 per row
  uint8_t t[16][4];
  gl_dxt_decode_block(GPU_FMT_DXT1, b1, t);
  const uint8_t four[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
  for (int i = 0; i < 4; i++) EXPECT_EQ(std::memcmp(t[i], four[i], 4), 0) << i;
  // The ends swapped: three colours and transparent black.
  uint8_t b2[8] = {0x1f, 0x00, 0x00, 0xf8, 0xe4, 0xe4, 0xe4, 0xe4};
  gl_dxt_decode_block(GPU_FMT_DXT1, b2, t);
  // The middle colour is the average of 255 and 0 cut down to 127, and index 3 is black with zero
  // alpha.
  const uint8_t three[4][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}};
  for (int i = 0; i < 4; i++) EXPECT_EQ(std::memcmp(t[i], three[i], 4), 0) << i;
  // DXT3: the low nibble is the first texel; DXT5: eight and six-value ramps.
  uint8_t b3[16] = {0x0f, 0x80};
  std::memcpy(b3 + 8, b1, 8);
  gl_dxt_decode_block(GPU_FMT_DXT3, b3, t);
  EXPECT_EQ(t[0][3], 255);
  EXPECT_EQ(t[1][3], 0);
  // Four-bit alpha 8 widens to eight bits by repeating the digit: 8 * 17 = 136, or 0x88.
  EXPECT_EQ(t[3][3], 0x88);
  EXPECT_EQ(t[2][0], 170);  // colour blocks of DXT3 always have four colours
  uint8_t b5[16] = {210, 0, 0xc8, 0x00};  // indices 0, 1, 3, 0 ...
  std::memcpy(b5 + 8, b2, 8);
  // The third index straddles two bytes: its low two bits are the top of 0xc8 and its high bit is
  // the lowest of the next byte, which makes 3.
  gl_dxt_decode_block(GPU_FMT_DXT5, b5, t);
  EXPECT_EQ(t[0][3], 210);
  EXPECT_EQ(t[1][3], 0);
  EXPECT_EQ(t[2][3], 150);  // (5 * 210 + 2 * 0) / 7
  EXPECT_EQ(t[3][0], 170);  // the swapped ends still give four colours in DXT5
  // Index 3 is one third of the first end, blue, and two thirds of the second, red: 85 and 170.
  EXPECT_EQ(t[3][2], 85);
  uint8_t b6[16] = {0, 100, 0xfe, 0x00};  // a0 <= a1: indices 6 and 7 are 0 and 255; then 3
  gl_dxt_decode_block(GPU_FMT_DXT5, b6, t);
  EXPECT_EQ(t[0][3], 0);
  EXPECT_EQ(t[1][3], 255);
  EXPECT_EQ(t[2][3], 40);  // (3 * 0 + 2 * 100) / 5
}

TEST_F(GlTexture, CubeFacesAndVolumeSlicesKeepTheirOrientation) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff404040, 1.0f, 0), GPU_OK);
  // The direction comes from a constant and not from the vertices, so a whole rectangle shows one
  // point of the cube.
  GpuPixelShader cube_ps = make_ps(
      "#version 330 core\nuniform samplerCube ps_s0;\nuniform vec4 ps_c[1];\nin vec2 v_uv;\nin vec4 v_colour;\n"
      "out vec4 o_color0;\nvoid main() { o_color0 = texture(ps_s0, ps_c[0].xyz); }\n");
  GpuPixelShader volume_ps = make_ps(
      "#version 330 core\nuniform sampler3D ps_s0;\nuniform vec4 ps_c[1];\nin vec2 v_uv;\nin vec4 v_colour;\n"
      "out vec4 o_color0;\nvoid main() { o_color0 = texture(ps_s0, vec3(v_uv, ps_c[0].x)); }\n");

  // Each face: its own colour in its top-left quadrant, grey elsewhere.
  const uint32_t face_colour[6] = {0xffff0000, 0xff00ffff, 0xff00ff00, 0xffff00ff, 0xff0000ff, 0xffffff00};
  GpuTexture cube = {};
  ASSERT_EQ(gpu_create_cube_texture(dev, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &cube), GPU_OK);
  // A face that is flipped or turned would bring grey to the sampled spot instead of its own
  // colour.
  for (uint32_t f = 0; f < 6; f++)
    fill_level(dev, cube, f,
               texels<uint32_t>([&](uint32_t x_value, uint32_t y_value) { return x_value < 2 && y_value < 2 ? face_colour[f] : 0xff808080; }, 4),
               16, 4);
  // Directions that land in the top-left quadrant of each face, in the
  // face order +x, -x, +y, -y, +z, -z.
  const float dirs[6][4] = {{1, 0.5f, 0.5f, 0}, {-1, 0.5f, -0.5f, 0}, {-0.5f, 1, -0.5f, 0},
                            {-0.5f, -1, 0.5f, 0}, {-0.5f, 0.5f, 1, 0}, {0.5f, 0.5f, -1, 0}};
  use_shaders(cube_ps);
  ASSERT_EQ(gpu_set_texture(dev, 0, cube), GPU_OK);
  // The first direction, (1, 0.5, 0.5), hits +x, where the coordinates are (1 - z) / 2 and (1 - y)
  // / 2. Both come to 0.25, inside the coloured two by two texels.
  for (uint32_t f = 0; f < 6; f++) {
    ASSERT_EQ(gpu_set_ps_constants(dev, 0, dirs[f], 1), GPU_OK);
    draw_rect(float(f) * 8, 0, float(f) * 8 + 8, 8, 0xffffffff);
  }
  // Four slices of flat colours, sampled at each slice's centre; one volume
  // of blocks, which the backend decodes.
  GpuTexture volume = {};
  ASSERT_EQ(gpu_create_volume_texture(dev, 4, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &volume), GPU_OK);
  const uint32_t slice_colour[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
  {
    std::vector<uint8_t> bytes(4 * 4 * 4 * 4);
    for (uint32_t s = 0; s < 4; s++)
      for (uint32_t i = 0; i < 16; i++) std::memcpy(&bytes[(s * 16 + i) * 4], &slice_colour[s], 4);
    fill_level(dev, volume, 0, bytes, 16, 4, 4);
  }
  GpuTexture dxt_volume = {};
  ASSERT_EQ(gpu_create_volume_texture(dev, 4, 4, 2, 1, 0, GPU_FMT_DXT1, GPU_POOL_MANAGED, &dxt_volume), GPU_OK);
  {
    uint8_t two[16] = {0x00, 0xf8, 0x00, 0x00, 0, 0, 0, 0, 0xe0, 0x07, 0x00, 0x00, 0, 0, 0, 0};  // red, then green
    // Each slice is a single 8-byte block, so there is one row of 8 bytes and two slices. The
    // indices are zero, which gives the first end colour throughout.
    fill_level(dev, dxt_volume, 0, std::vector<uint8_t>(two, two + 16), 8, 1, 2);
  }
  use_shaders(volume_ps);
  ASSERT_EQ(gpu_set_texture(dev, 0, volume), GPU_OK);
  for (uint32_t s = 0; s < 4; s++) {
    // Slice 2 is sampled at 2.5 / 4 = 0.625, its middle, as far as possible from the neighbouring
    // slices.
    const float w[4] = {(float(s) + 0.5f) / 4.0f, 0, 0, 0};
    ASSERT_EQ(gpu_set_ps_constants(dev, 0, w, 1), GPU_OK);
    draw_rect(float(s) * 8, 16, float(s) * 8 + 8, 24, 0xffffffff);
  }
  ASSERT_EQ(gpu_set_texture(dev, 0, dxt_volume), GPU_OK);
  for (uint32_t s = 0; s < 2; s++) {
    const float w[4] = {(float(s) + 0.5f) / 2.0f, 0, 0, 0};
    ASSERT_EQ(gpu_set_ps_constants(dev, 0, w, 1), GPU_OK);
    draw_rect(32 + float(s) * 8, 16, 40 + float(s) * 8, 24, 0xffffffff);
  }
  GlImage image = read_back_buffer();
  for (uint32_t f = 0; f < 6; f++) EXPECT_EQ(image.argb(f * 8 + 4, 4), face_colour[f]) << "face " << f;
  for (uint32_t s = 0; s < 4; s++) EXPECT_EQ(image.argb(s * 8 + 4, 20), slice_colour[s]) << "slice " << s;
  EXPECT_EQ(image.argb(36, 20), 0xffff0000u);
  EXPECT_EQ(image.argb(44, 20), 0xff00ff00u);
  expect_golden(image, "texture_cube_volume");
  gpu_set_texture(dev, 0, {});
  gpu_release_texture(dev, cube);
  gpu_release_texture(dev, volume);
  gpu_release_texture(dev, dxt_volume);
  expect_clean();
}

TEST_F(GlTexture, ALockedRegionReplacesOnlyItsTexels) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff404040, 1.0f, 0), GPU_OK);
  use_shaders(ps_texture);
  // The three cases cover a managed texture, a dynamic one in the default pool and a block format.
  struct Case {
    GpuFormat format;
    uint32_t usage;
    GpuPool pool;
  } cases[] = {{GPU_FMT_A8R8G8B8, 0, GPU_POOL_MANAGED},
               {GPU_FMT_A8R8G8B8, GPU_USAGE_DYNAMIC, GPU_POOL_DEFAULT},
               {GPU_FMT_DXT1, 0, GPU_POOL_MANAGED}};
  for (uint32_t i = 0; i < 3; i++) {
    const Case& c = cases[i];
    GpuTexture tex = {};
    ASSERT_EQ(gpu_create_texture(dev, 16, 16, 1, c.usage, c.format, c.pool, &tex), GPU_OK);
    bool dxt = c.format == GPU_FMT_DXT1;
    // Black everywhere, then white in texels 4..7 of rows 4..7 (one block).
    GpuMappedBox box = {};
    ASSERT_EQ(gpu_lock_texture(dev, tex, 0, 0, nullptr, 0, &box), GPU_OK);
    // Sixteen texels a side are four rows of four blocks for DXT1.
    for (uint32_t r = 0; r < (dxt ? 4u : 16u); r++) {
      uint8_t* row = static_cast<uint8_t*>(box.data) + r * box.row_pitch;
      if (dxt) {
        for (uint32_t b = 0; b < 4; b++) std::memcpy(row + b * 8, "\0\0\0\0\0\0\0\0", 8);
      } else {
        for (uint32_t x = 0; x < 16; x++) reinterpret_cast<uint32_t*>(row)[x] = 0xff000000;
      }
    }
    ASSERT_EQ(gpu_unlock_texture(dev, tex, 0, 0), GPU_OK);
    // Left, top, right, bottom, front, back, with the far edges excluded. Multiples of 4 keep the
    // region on block boundaries, so for DXT1 it is exactly one block.
    GpuBox region = {4, 4, 8, 8, 0, 1};
    ASSERT_EQ(gpu_lock_texture(dev, tex, 0, 0, &region, 0, &box), GPU_OK);
    if (dxt) {
      // The locked pointer starts at the region's own first block, not at the start of the
      // texture, so the write needs no offset.
      std::memcpy(box.data, "\xff\xff\xff\xff\0\0\0\0", 8);
    } else {
      for (uint32_t r = 0; r < 4; r++)
        for (uint32_t x = 0; x < 4; x++)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + r * box.row_pitch)[x] = 0xffffffff;
    }
    ASSERT_EQ(gpu_unlock_texture(dev, tex, 0, 0), GPU_OK);
    ASSERT_EQ(gpu_set_texture(dev, 0, tex), GPU_OK);
    // Drawn at one texel to a pixel, so the offsets checked below are texel coordinates. Steps of
    // 20 leave a gap of 4 between the squares.
    draw_rect(float(i) * 20, 0, float(i) * 20 + 16, 16, 0xffffffff);
    gpu_set_texture(dev, 0, {});
    gpu_release_texture(dev, tex);
    GlImage image = read_back_buffer();
    // Both corners of the region must be white, and its neighbours beyond the top-left corner, to
    // the right and below must still be black.
    EXPECT_EQ(image.argb(i * 20 + 3, 3), 0xff000000u) << i;
    EXPECT_EQ(image.argb(i * 20 + 4, 4), 0xffffffffu) << i;
    EXPECT_EQ(image.argb(i * 20 + 7, 7), 0xffffffffu) << i;
    EXPECT_EQ(image.argb(i * 20 + 8, 7), 0xff000000u) << i;
    EXPECT_EQ(image.argb(i * 20 + 7, 8), 0xff000000u) << i;
  }
  expect_clean();
}

TEST_F(GlTexture, SamplersDecodeAndTargetsEncodeSrgbOnlyWhenAsked) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  // Stored 0x80 is 0.2158 in linear light, 55 of 255; and back.
  struct Case {
    GpuFormat format;
    // decode applies when the texture is sampled and encode when the target is written. With both
    // on, the two conversions cancel and 0x80 comes back.
    bool decode, encode;
    uint8_t expected;
  } cases[] = {
      {GPU_FMT_A8R8G8B8, false, false, 0x80}, {GPU_FMT_A8R8G8B8, true, false, 55}, {GPU_FMT_A8R8G8B8, true, true, 0x80},
      {GPU_FMT_X8R8G8B8, true, false, 55},     {GPU_FMT_DXT1, true, false, 59},      {GPU_FMT_DXT1, false, false, 0x84},
  };
  use_shaders(ps_texture);
  for (uint32_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    GpuTexture tex = {};
    ASSERT_EQ(gpu_create_texture(dev, 4, 4, 1, 0, c.format, GPU_POOL_MANAGED, &tex), GPU_OK);
    GpuMappedBox box = {};
    ASSERT_EQ(gpu_lock_texture(dev, tex, 0, 0, nullptr, 0, &box), GPU_OK);
    if (c.format == GPU_FMT_DXT1) {
      // The ends are 0x8410, whose five red bits hold 16 and widen to 128 + 4 = 132, or 0x84. That
      // is about 0.231 in linear light, the 59 expected after decoding.
      std::memcpy(box.data, "\x10\x84\x10\x84\0\0\0\0", 8);  // 5:6:5 grey 0x84 throughout
    } else {
      for (uint32_t r = 0; r < 4; r++)
        for (uint32_t x = 0; x < 4; x++)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + r * box.row_pitch)[x] = 0xff808080;
    }
    ASSERT_EQ(gpu_unlock_texture(dev, tex, 0, 0), GPU_OK);
    ASSERT_EQ(gpu_set_texture(dev, 0, tex), GPU_OK);
    // Both states are set in every pass, so none inherits the setting of the case before it.
    ASSERT_EQ(gpu_set_sampler_state(dev, 0, GPU_SAMP_SRGBTEXTURE, c.decode), GPU_OK);
    ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_SRGBWRITEENABLE, c.encode), GPU_OK);
    draw_rect(float(i) * 8, 0, float(i) * 8 + 8, 8, 0xffffffff);
    gpu_set_texture(dev, 0, {});
    gpu_release_texture(dev, tex);
  }
  GlImage image = read_back_buffer();
  // Red alone is compared, with a step of 1 allowed for rounding in the conversions.
  for (uint32_t i = 0; i < std::size(cases); i++)
    EXPECT_NEAR(image.at(i * 8 + 4, 4)[0], cases[i].expected, 1) << i;
  expect_clean();
}

TEST_F(GlTexture, FilesOfEveryBlockFormatBecomeTextures) {
  for (GpuFormat f : {GPU_FMT_DXT1, GPU_FMT_DXT3, GPU_FMT_DXT5, GPU_FMT_ATI1, GPU_FMT_ATI2}) {
    DdsLayout layout;
    layout.width = 8;
    layout.height = 8;
    // Four levels take 8 texels down to 1, so the chain includes levels smaller than a 4 by 4
    // block.
    layout.levels = 4;
    layout.fourcc = f;
    layout.pf_flags = 0x4;
    std::vector<uint8_t> file = make_dds(layout);
    GpuTexture tex = {};
    ASSERT_EQ(gpu_create_texture_from_file(dev, file.data(), file.size(), GPU_FILE_TEXTURE_2D, GPU_POOL_DEFAULT, &tex),
              GPU_OK)
        << std::hex << f;
    GpuResourceDesc desc = {};
    // Level 3 is the last; its width of 1 shows that the whole chain from the file was taken.
    ASSERT_EQ(gpu_texture_desc(dev, tex, 3, &desc), GPU_OK);
    EXPECT_EQ(desc.format, f);
    EXPECT_EQ(desc.width, 1u);
    gpu_release_texture(dev, tex);
  }
  expect_clean();
}

}  // namespace
