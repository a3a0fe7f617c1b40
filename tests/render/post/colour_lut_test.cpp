// Colour-correction layers and the frame's look-up table, through the
// recording device's copy of the uploaded volume.
#include "render/post/colour_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/device/target_stack.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "../render_fixture.h"
#include "support/image_builder.h"

namespace {

// Sets colour layers, builds the 16 x 16 x 16 table from them and compares its bytes with values
// worked out by hand. The tests share the global g_gfx_colour_lut, which holds the layer slots,
// the built bytes and the volume they are uploaded to, so the fixture wipes it before use. A
// texel's number is blue x 256 + green x 16 + red, and its four bytes are blue, green, red and 0.
// Layers come first, then gfx_build_colour_lut, and gfx_draw_colour_lut draws nothing until a
// table is built.
ColourMatrixPayload matrix(float in = 1.0f, float out = 1.0f) {
  ColourMatrixPayload p = {};
  for (int i = 0; i < 3; i++) p.rows[i][i] = 1.0f;
  p.input_exponent = in;
  p.output_exponent = out;
  return p;
}
// Red takes blue's value and blue red's.
ColourMatrixPayload swap_red_blue() {
  // Green keeps its diagonal 1 from the identity, so rows 0 and 2 alone change.
  ColourMatrixPayload p = matrix();
  p.rows[0][0] = p.rows[2][2] = 0.0f;
  p.rows[0][2] = p.rows[2][0] = 1.0f;
  return p;
}
// The value also decides whether a layer is held at all: the setter keeps 2^-16 and removes the
// layer at 2^-17.
ColourLayerParams weight(float value) { return {value, 1.0f, 1.0f, {}}; }

// Keeps the files, textures and refs behind the texture layers alive until TearDown. The refs sit
// behind unique_ptr so that their addresses stay the same when the vector grows.
class ColourLut : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    tex_table_init(kTexFirstDynamicId);
    // A table of this device's own: a renderer started earlier in this
    // process may have left its pointers behind.
    std::memset(&g_gfx_colour_lut, 0, sizeof g_gfx_colour_lut);
    // Must follow the wipe, which would otherwise lose the pointer to the new volume.
    gfx_create_colour_lut();
    // A countdown above 0 lets the table build without the video flag, so it is zeroed here and
    // the flag below alone decides.
    g_gfx_colour_lut.countdown = 0;
    saved_flags = g_gfx_video_flags;
    g_gfx_video_flags |= GFX_VIDEO_BLOOM;
  }
  // The textures are destroyed after the look-up table is released and while the base fixture's
  // device is still there.
  void TearDown() override {
    g_gfx_video_flags = saved_flags;
    gfx_release_colour_lut();
    for (TextureResource* t : made) tex_destroy(t);
    RenderFixture::TearDown();
  }
  void set_matrix(uint32_t id, const ColourMatrixPayload& payload, float value = 1.0f) {
    // The setter gives back the number of layers held, or kColourLayerSlots when it refuses. A
    // failed ASSERT leaves this helper only, and the test body runs on.
    ASSERT_LT(gfx_set_colour_layer(weight(value), id, GFX_COLOUR_LAYER_MATRIX, &payload, sizeof payload), kColourLayerSlots);
  }
  void set_texture(uint32_t id, uint16_t texture_id, float value = 1.0f) {
    // The payload is the two-byte id itself, not the texture, so an id with no texture behind it
    // is accepted too.
    ASSERT_LT(gfx_set_colour_layer(weight(value), id, GFX_COLOUR_LAYER_TEXTURE, &texture_id, 2), kColourLayerSlots);
  }
  // Texel t of the table as the device holds it.
  static std::vector<uint8_t> uploaded() {
    uint32_t size = 0;
    const uint8_t* b = gpu_rec_texture_bytes(dev(), g_gfx_colour_lut.volume->object.texture, 0, 0, &size);
    // Without bytes from the device this gives an empty vector, so a size check fails instead of a
    // null pointer being read.
    return b ? std::vector<uint8_t>(b, b + size) : std::vector<uint8_t>{};
  }
  // A texture file in the table under `id`.
  void place_texture(uint16_t id, const DdsLayout& layout) {
    // The file's bytes are kept so that a test can compare the built table with them later.
    files.push_back(make_dds(layout));
    TextureResource* t = tex_create_from_file_data(files.back().data(), uint32_t(files.back().size()));
    ASSERT_NE(t, nullptr);
    made.push_back(t);
    refs.push_back(std::make_unique<TextureRef>());
    tex_fill_ref(refs.back().get(), t, 0);
    // The key changes with the id, so two textures placed by one test do not share one.
    tex_set_slot_key(id, refs.back().get(), 0x5000 + id);
  }
  uint8_t saved_flags = 0;
  std::vector<TextureResource*> made;
  std::vector<std::vector<uint8_t>> files;
  std::vector<std::unique_ptr<TextureRef>> refs;
};

// Sixteen levels spread over a byte without rounding, since 15 x 17 = 255; level 8 gives 136.
uint8_t level_byte(uint32_t value) { return uint8_t(value * 17); }

TEST_F(ColourLut, AnIdentityLayerGivesLevelTimesSeventeenInBgrOrder) {
  set_matrix(4, matrix());
  ASSERT_TRUE(gfx_build_colour_lut());
  EXPECT_TRUE(gfx_colour_lut_enabled());
  const std::vector<uint8_t> up = uploaded();
  ASSERT_EQ(up.size(), kColourLutTexels * 4);
  for (uint32_t t = 0; t < kColourLutTexels; t++) {
    // Texel 0x123 has blue 1, green 2 and red 3, so the bytes wanted are 17, 34, 51 and 0.
    const uint8_t want[4] = {level_byte(t >> 8), level_byte(t >> 4 & 15), level_byte(t & 15), 0};
    ASSERT_EQ(std::memcmp(&g_gfx_colour_lut.bytes[t * 4], want, 4), 0) << t;
  }
  EXPECT_EQ(up, std::vector<uint8_t>(g_gfx_colour_lut.bytes, g_gfx_colour_lut.bytes + sizeof g_gfx_colour_lut.bytes));
  // The next frame with the same layers keeps the table: nothing is built
  // or uploaded, and the pass still runs.
  const uint8_t staging = g_gfx_colour_lut.staging_index;
  // A marker over the first four texels: a build would write 0 into byte 0, so 0xAB survives only
  // if none ran.
  std::memset(g_gfx_colour_lut.bytes, 0xAB, 16);
  EXPECT_TRUE(gfx_build_colour_lut());
  EXPECT_TRUE(gfx_colour_lut_enabled());
  EXPECT_EQ(g_gfx_colour_lut.staging_index, staging);
  EXPECT_EQ(g_gfx_colour_lut.bytes[0], 0xAB) << "not built again";
  // A layer that changes builds it again into the other staging volume.
  set_matrix(4, matrix(), 0.5f);
  EXPECT_TRUE(gfx_build_colour_lut());
  EXPECT_NE(g_gfx_colour_lut.staging_index, staging);
  // Black stays black at half weight, so a 0 here shows that the marker was overwritten.
  EXPECT_EQ(g_gfx_colour_lut.bytes[0], 0);
  // A new volume (the device made again) holds no table yet.
  gfx_release_colour_lut();
  gfx_create_colour_lut();
  // The same layer and weight as before the release, so comparing the layers alone would find
  // nothing to build.
  set_matrix(4, matrix(), 0.5f);
  std::memset(g_gfx_colour_lut.bytes, 0xAB, 16);
  EXPECT_TRUE(gfx_build_colour_lut());
  EXPECT_EQ(g_gfx_colour_lut.bytes[0], 0);
}

TEST_F(ColourLut, SlotsDirectoryAndRefusals) {
  const ColourMatrixPayload p = matrix();
  EXPECT_EQ(gfx_set_colour_layer(weight(1.0f / 65536.0f), 3, 1, &p, sizeof p), 1u) << "2^-16 keeps the layer";
  EXPECT_EQ(gfx_set_colour_layer(weight(1.0f / 131072.0f), 3, 1, &p, sizeof p), 0u) << "below removes it";
  // One byte over the largest payload taken.
  const uint8_t big[65] = {};
  EXPECT_EQ(gfx_set_colour_layer(weight(1), 32, 1, &p, sizeof p), kColourLayerSlots) << "id past 31";
  EXPECT_EQ(gfx_set_colour_layer(weight(1), 200, 1, &p, sizeof p), kColourLayerSlots);
  EXPECT_EQ(gfx_set_colour_layer(weight(1), 2, 1, big, sizeof big), kColourLayerSlots) << "payload over 64 bytes";
  // The refused calls must leave no slot taken.
  EXPECT_EQ(g_gfx_colour_lut.count, 0);
  // Ids 10 to 17 take slots 0 to 7 in turn, and the count returned runs from 1 to 8.
  for (uint32_t id = 10; id < 18; id++) EXPECT_EQ(gfx_set_colour_layer(weight(1), id, 1, &p, sizeof p), id - 9);
  EXPECT_EQ(gfx_set_colour_layer(weight(1), 20, 1, &p, sizeof p), kColourLayerSlots) << "a ninth layer";
  EXPECT_EQ(gfx_set_colour_layer(weight(0.5f), 12, 1, &p, sizeof p), 8u) << "an id with a slot updates it";
  // Id 11 sits in slot 1. Slot 7, which holds id 17, moves into the gap so that the used slots
  // stay packed, and both the directory and the slot must follow.
  EXPECT_EQ(gfx_release_colour_layer(11), 7u);
  EXPECT_EQ(g_gfx_colour_lut.directory[17], 1) << "the last slot moved into the freed one";
  EXPECT_EQ(g_gfx_colour_lut.slots[1].layer_id, 17);
  EXPECT_EQ(gfx_release_colour_layer(11), 0u) << "an id without a slot";
  EXPECT_EQ(gfx_release_colour_layer(99), 0u);
  gfx_reset_colour_layers();
  EXPECT_EQ(g_gfx_colour_lut.count, 0);
  EXPECT_FALSE(gfx_build_colour_lut());
}

TEST_F(ColourLut, CurvesThatCancelShareAGroup) {
  // Out 2 then in 0.5 cancel: one group from the first's input to the
  // last's output, the identity. Out 2 then in 2: two groups, c^4.
  set_matrix(1, matrix(1.0f, 2.0f));
  set_matrix(2, matrix(0.5f, 1.0f));
  gfx_build_colour_lut();
  // The grey texel 8 x 256 + 8 x 16 + 8 = 2184, whose blue byte is at 8736; the identity leaves it
  // at 136.
  EXPECT_EQ(g_gfx_colour_lut.bytes[(8 * 256 + 8 * 16 + 8) * 4], level_byte(8));
  set_matrix(2, matrix(2.0f, 1.0f));
  gfx_build_colour_lut();
  const float v = std::pow(8.0f / 15.0f, 4.0f);
  // (8 / 15)^4 is about 0.0809, and x 255 gives 20.63, which rounds to 21, far from the identity's
  // 136.
  EXPECT_EQ(g_gfx_colour_lut.bytes[(8 * 256 + 8 * 16 + 8) * 4], uint8_t(std::floor(v * 255.0f + 0.5f)));
}

TEST_F(ColourLut, BothPathsWriteTheSameByteOrder) {
  set_matrix(5, swap_red_blue());
  gfx_build_colour_lut();
  // A copy, because the next build writes over the same bytes.
  std::vector<uint8_t> direct(g_gfx_colour_lut.bytes, g_gfx_colour_lut.bytes + sizeof g_gfx_colour_lut.bytes);
  // Red level 15 only: the swap moves it to blue, byte 0.
  EXPECT_EQ(direct[15 * 4 + 0], 255);
  EXPECT_EQ(direct[15 * 4 + 2], 0);
  // A texture layer in front (not a volume: skipped as the identity) sends
  // the matrix through the float table.
  place_texture(300, DdsLayout{});
  set_texture(0, 300);
  gfx_build_colour_lut();
  EXPECT_EQ(std::vector<uint8_t>(g_gfx_colour_lut.bytes, g_gfx_colour_lut.bytes + sizeof g_gfx_colour_lut.bytes), direct);
}

TEST_F(ColourLut, ATextureLayerReadsOnlyAWholeVolume) {
  DdsLayout volume;
  volume.volume = true;
  volume.width = volume.height = volume.depth = 16;
  volume.pf_flags = 0x40;  // RGB without alpha
  volume.masks[3] = 0;
  place_texture(301, volume);
  set_texture(0, 301);
  ASSERT_TRUE(gfx_build_colour_lut());
  // The texels start after the DDS magic and header, 4 + 124 = 128 bytes. The pointer is used up
  // before the next place_texture call changes what files.back() means.
  const uint8_t* file = files.back().data() + 128;
  // The first texel, one step in x, one step in both x and y (17 = 16 + 1), and the last.
  for (uint32_t t : {0u, 1u, 17u, 4095u}) {
    EXPECT_EQ(g_gfx_colour_lut.bytes[t * 4 + 0], file[t * 4 + 0]) << t;
    EXPECT_EQ(g_gfx_colour_lut.bytes[t * 4 + 2], file[t * 4 + 2]) << t;
    EXPECT_EQ(g_gfx_colour_lut.bytes[t * 4 + 3], 0) << t;
  }
  // Smaller volumes, 2D textures, unknown ids: the identity.
  DdsLayout small = volume;
  small.depth = 8;
  place_texture(302, small);
  for (uint16_t id : {uint16_t(302), uint16_t(303), uint16_t(9999)}) {
    set_texture(0, id);
    gfx_build_colour_lut();
    // Texel 801 has blue 3, green 2 and red 1, so swapped channels would show: byte 0 must be 51
    // and byte 2 must be 17.
    EXPECT_EQ(g_gfx_colour_lut.bytes[(3 * 256 + 2 * 16 + 1) * 4 + 0], level_byte(3)) << id;
    EXPECT_EQ(g_gfx_colour_lut.bytes[(3 * 256 + 2 * 16 + 1) * 4 + 2], level_byte(1)) << id;
  }
}

TEST_F(ColourLut, BuiltOnlyWithTheFlagOrACountdown) {
  set_matrix(4, matrix());
  g_gfx_video_flags &= uint8_t(~GFX_VIDEO_BLOOM);
  EXPECT_FALSE(gfx_build_colour_lut());
  EXPECT_FALSE(gfx_colour_lut_enabled());
  EXPECT_EQ(g_gfx_colour_lut.count, 1) << "the layers stay set";
  // With the flag off, each build uses up one count, so two succeed and the third is refused.
  g_gfx_colour_lut.countdown = 2;
  EXPECT_TRUE(gfx_build_colour_lut());
  EXPECT_TRUE(gfx_build_colour_lut());
  EXPECT_FALSE(gfx_build_colour_lut());
}

TEST_F(ColourLut, ThePassDrawsThroughTheVolumeAndRestoresItsStates) {
  gfx_create_builtin_vertex_formats();
  gfx_register_resample_pack();
  gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
  gfx_begin_scene(&g_gfx_back_buffer);
  RenderTargetHandle* source = gfx_acquire_color_target(1, 320, 180, GPU_FMT_A8R8G8B8);
  RenderTargetHandle* target = gfx_acquire_color_target(1, 320, 180, GPU_FMT_A8R8G8B8);
  ASSERT_TRUE(gfx_push_targets(1, &target, nullptr, {0, 0, 320, 180}, {-1, -1, 0}, {1, 1, 1}));
  gfx_draw_colour_lut(source);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 0u) << "no table this frame";
  set_matrix(4, swap_red_blue());
  gfx_build_colour_lut();
  const uint32_t cull = gpu_rec_render_state(dev(), GPU_RS_CULLMODE);
  // Drops the setup calls from the log, so that the count below covers this one pass.
  gpu_rec_clear_log(dev());
  gfx_draw_colour_lut(source);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 1u);
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), cull);
  // W is the volume's third axis, here blue. Clamping keeps full blue from being filtered together
  // with level 0 at the far side.
  EXPECT_EQ(gpu_rec_sampler_state(dev(), 1, GPU_SAMP_ADDRESSW), uint32_t(GPU_TADDRESS_CLAMP));
  gfx_pop_targets();
  gfx_release_target(source);
  gfx_release_target(target);
  gpu_end_scene(dev());
  g_gfx_targets.depth = 1;
  // Empties the bottom of the target stack, so that it no longer names the back buffer being
  // unregistered.
  g_gfx_targets.entries[0] = TargetBinding{};
  gfx_unregister_back_buffer(&g_gfx_back_buffer);
}

}  // namespace
