// The sky elements' bodies on the gl device, compared with golden images:
// the lit mesh (a textured dome under drifting clouds, seen from inside)
// and the glow body seen through its lens, each through its element's draw
// command.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/scalar.h"
#include "env/env_gl_fixture.h"
#include "env/sky/element_draw.h"
#include "env/sky/elements.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/shaders/pack.h"

// Its own namespace: the folder's tests compile in batches.
namespace env_gl_sky_bodies_test {
// Draws two sky elements through their own draw calls, plays back the function commands those
// calls push into a layer, and compares the back buffer with a golden image. SetUp builds one
// sphere and two procedural textures. Each case then aims the camera with look, fills its settings
// records on the stack and passes the layer to draw_and_compare while those records are still
// alive. A case returns early when the fixture could not start a device.
constexpr uint32_t kRings = 17, kSegments = 32, kVertices = kRings * (kSegments + 1);
// Planet pack words: the lit mesh opaque (one, zero), the glow blended by
// its alpha (it draws once per lens cell); plain positions.
constexpr uint32_t kLitMeshLow = 0x010, kGlowLow = 0x980;
// The high word holds the pack slot from bit 26, the shader pair from bit 18 and the vertex format
// from bit 11. Format 10 has to agree with the 8-byte positions that make_sphere writes.
constexpr uint32_t kLitMeshHigh = kPlanetPackSlot << 26 | 3u << 18 | 10u << 11;
constexpr uint32_t kGlowHigh = kPlanetPackSlot << 26 | 2u << 18 | 10u << 11;
constexpr uint32_t kSurfaceTexture = 296, kCloudTexture = 297;

class GlSkyBodies : public EnvGlFixture {
 protected:
  void SetUp() override {
    start(0, nullptr);
    if (!started_) return;
    gfx_register_planet_pack();
    ASSERT_NE(gfx_shader_pack(kPlanetPackSlot), nullptr);
    make_sphere();
    // Three whole sine periods across u and one down v, so the picture repeats without a seam. At
    // u = 1/12, v = 1/4 both sines are 1, the product passes 0.25 and the texel is land.
    surface_ = art(kSurfaceTexture, [](float u_coord, float value) {
      const bool land = std::sin(u_coord * 2 * kMathPi * 3.0f) * std::sin(value * kMathPi * 2.0f) > 0.25f;
      return land ? 0xff5a8a3cu : 0xff2a5cb0u;
    });
    clouds_ = art(kCloudTexture, [](float u_coord, float value) {
      // c stays within 0 to 1, and squaring it thins the clouds. The multiplication copies one
      // grey byte into all three colour channels: c = 0.5 gives 63.75, rounded to 64, so
      // 0xff404040.
      const float c = 0.5f + 0.5f * std::sin(value * 2 * kMathPi * 4.0f + std::sin(u_coord * 2 * kMathPi * 3.0f) * 2.0f);
      return 0xff000000u | uint32_t(std::lround(c * c * 255.0f)) * 0x010101u;
    });
  }
  void TearDown() override {
    // Without a device SetUp made nothing, so there is nothing to release. The base TearDown comes
    // last because the releases here still need gfx_dev().
    if (started_) {
      gfx_unbind_all_textures();
      for (Texture* t : {&surface_, &clouds_}) {
        tex_clear_slot_key(t->id);
        gpu_release_texture(gfx_dev(), t->texture);
      }
      if (vertices_) gfx_release_buffer(vertices_);
      if (indices_) gfx_release_buffer(indices_);
    }
    EnvGlFixture::TearDown();
  }
  // The unit sphere as latitude rings of plain positions (format 10).
  void make_sphere() {
    // Four int16 values per vertex make the 8-byte stride. Each ring has 33 vertices for 32
    // segments, as the index loop reaches column 32, so 17 rings give 561 vertices.
    std::vector<int16_t> rings(size_t(kVertices) * 4);
    ASSERT_EQ(gfx_build_ring_vertices(rings.data(), kRings, kVertices, kSegments, 0.0f, kMathPi), kVertices);
    vertices_ = gfx_create_vertex_buffer(kVertices * 8, nullptr, nullptr);
    ASSERT_NE(vertices_, nullptr);
    std::memcpy(gfx_lock_buffer(vertices_, 0, kVertices * 8), rings.data(), kVertices * 8);
    gfx_unlock_buffer(vertices_);
    std::vector<uint16_t> idx;
    for (uint32_t r = 0; r + 1 < kRings; r++)
      for (uint32_t s = 0; s < kSegments; s++) {
        // a is on ring r and b straight below it on the next ring. The first cell has a = 0 and b
        // = 33, giving triangles 0, 33, 1 and 1, 33, 34. The highest index is 560, well within 16
        // bits.
        const uint16_t a = uint16_t(r * (kSegments + 1) + s), b = uint16_t(a + kSegments + 1);
        for (uint16_t i : {a, b, uint16_t(a + 1), uint16_t(a + 1), b, uint16_t(b + 1)}) idx.push_back(i);
      }
    // The index buffer is created by its count of indices, 16 * 32 * 6 = 3072, whereas the lock
    // below takes bytes, 6144.
    indices_ = gfx_create_index_buffer(uint32_t(idx.size()), nullptr, nullptr);
    ASSERT_NE(indices_, nullptr);
    std::memcpy(gfx_lock_buffer(indices_, 0, uint32_t(idx.size() * 2)), idx.data(), idx.size() * 2);
    gfx_unlock_buffer(indices_);
    sphere_.streams.count = 1;
    sphere_.streams.streams[0] = VertexStream{vertices_, 0, 8};
    sphere_.indices = indices_;
    sphere_.primitive_type = GPU_PT_TRIANGLELIST;
    sphere_.primitive_count = uint16_t(idx.size() / 3);
    sphere_.vertex_count = kVertices;
  }
  // A 64 x 32 texture under `id` from texel(u, v) -> ARGB.
  template <typename Texel>
  Texture art(uint32_t id, Texel texel) {
    Texture t;
    t.id = id;
    EXPECT_EQ(gpu_create_texture(gfx_dev(), 64, 32, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &t.texture), GPU_OK);
    GpuMappedBox box = {};
    EXPECT_EQ(gpu_lock_texture(gfx_dev(), t.texture, 0, 0, nullptr, 0, &box), GPU_OK);
    // Texels are sampled at their centres, so the first u is 0.5 / 64. Rows are stepped by
    // row_pitch, which may be wider than 64 * 4 bytes.
    for (uint32_t y = 0; y < 32; y++)
      for (uint32_t x = 0; x < 64; x++)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
            texel((float(x) + 0.5f) / 64.0f, (float(y) + 0.5f) / 32.0f);
    EXPECT_EQ(gpu_unlock_texture(gfx_dev(), t.texture, 0, 0), GPU_OK);
    return t;
  }
  void publish(Texture& time) {
    // The slot key points at the ref and the ref at the object beside it, so this must run on a
    // Texture that stays put until TearDown clears the key. That is why art, which returns its
    // Texture by value, does not publish.
    time.object = TextureObject{{}, time.texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    time.ref = TextureRef{};
    time.ref.object = &time.object;
    time.ref.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(time.id, &time.ref, 0);
  }
  // The camera at the sky centre looking along +z, tipped up by `pitch`.
  void look(float pitch) {
    const float c = std::cos(pitch), s = std::sin(pitch);
    view_ = ViewRecord{};
    // The third column is the viewing direction, (0, s, c): a pitch of 0.5 looks along about (0,
    // 0.48, 0.88). The zero last column keeps the camera at the origin.
    view_.camera = Mat34{{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}}};
    gfx_init_view(&view_, gfx_persp_params(kMathHalfPi, 1.0f, 0.5f, 1000.0f));
    gfx_reset_view_stack(&view_);
  }
  void draw_and_compare(DrawLayer* layer, const char* golden) {
    ASSERT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    ASSERT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xFF081020u, 1.0f, 0), GPU_OK);
    DrawItem items[4];
    uint32_t n = 0;
    // Takes at most four records in list order. The check that follows keeps an element that
    // pushed nothing from going on to the image comparison.
    for (const DrawRecord* r = layer->lists[GFX_CLASS_FUNCTION_COMMANDS].first; r && n < 4; r = r->next) {
      items[n] = DrawItem{};
      items[n++].set_record(r);
    }
    ASSERT_GT(n, 0u);
    EXPECT_EQ(gfx_draw_function_commands(nullptr, 0, items, n), int(n));
    ASSERT_EQ(gpu_end_scene(gfx_dev()), GPU_OK);
    gl_expect_golden(read_back_buffer(), golden, 3);
    EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
    EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
  }

  GpuBuffer* vertices_ = nullptr;
  GpuBuffer* indices_ = nullptr;
  SkyMesh sphere_ = {};
  Texture surface_, clouds_;
  ViewRecord view_ = {};
};

TEST_F(GlSkyBodies, LitMeshUnderDriftingClouds) {
  if (!started_) return;
  // Publishing fills in the texture objects and ties the ids to them, so it precedes both the bind
  // of surface_.object and the draw, where the record names its clouds by id.
  publish(surface_);
  publish(clouds_);
  look(0.5f);
  // The surface stands in for the mesh's own texture on stage 0; the
  // record's clouds go to stage 1.
  gfx_bind_texture(&surface_.object, 0);
  SkyLightRecord light{};
  light.surface.width = light.surface.height = 64.0f;
  light.surface.surface = {64.0f, 32.0f, 0.0f, 0.0f, 0.0f};
  light.surface.clouds = {96.0f, 48.0f, 0.3f, 0.5f, 0.1f};
  light.surface.colour = {1.0f, 0.9f, 0.8f, 1.0f};
  light.surface.intensity = 1.0f;
  light.surface.time = 2.0f;
  light.textures[0] = kCloudTexture;
  light.mesh = &sphere_;
  light.copies = 1.0f;
  light.second = 1.0f;
  light.angle_a = 0.0f;
  light.angle_b = kMathPi * 0.5f;
  Mat34 sky;
  mat34_identity(&sky);
  const SkyElement element{0.3f, 0.0f, nullptr, {0, 0}};
  const SkyElementSettings settings{40.0f, 0.0f, -kMathPi, kMathPi, 0};
  DrawLayer layer = {};
  ASSERT_TRUE(env_draw_lit_sky_mesh(sky, element, settings, &light, &layer, 1.0f, kLitMeshLow, kLitMeshHigh));
  draw_and_compare(&layer, "env_lit_sky_mesh");
}

TEST_F(GlSkyBodies, GlowBodyThroughItsLens) {
  if (!started_) return;
  look(0.0f);
  GlowBodyShape shape{};
  shape.mesh = &sphere_;
  shape.lens.index = 1.25f;
  shape.lens.extent_x = shape.lens.extent_y = 1.0f;
  shape.lens.far_plane = 1.0f;
  // The terms are worked out from the lens alone, so its index, extents and far plane must be set
  // before this call.
  ASSERT_TRUE(gfx_prepare_lens_terms(&shape.lens));
  shape.centre = Vec4{0, 0, 0, 0};
  shape.half_size = Vec4{0.4f, 0.4f, 0, 0};
  shape.offset[0] = 0.2f;
  shape.offset[1] = 0.1f;
  // The sky's centre 50 ahead: the body there, radius 12, its z turned
  // back to us.
  const Mat34 sky{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 50}}};
  const SkyElement element{0.0f, 0.0f, nullptr, {0, 0}};
  // With the centre 50 ahead, a radius of 12 puts the body between depths 38 and 62, within the
  // 0.5 to 1000 range that look gives the projection.
  const SkyElementSettings settings{12.0f, 0.0f, -kMathPi, kMathPi, 0};
  SkyBody body{};
  body.axis = Vec4{0, 0, 1, 0};
  body.radius = 1.0f;
  body.glow_inner = 0.2f;
  const GlowBodySettings glow{{1.0f, 0.5f, 0.25f}, 1.0472f, {1.0f, 0.85f, 0.5f}, {0.3f, 0.1f, 0.4f}, 0.9f};
  DrawLayer layer = {};
  ASSERT_TRUE(env_draw_glow_body(sky, element, settings, Vec4{0, 0, -1, 0}, &layer, &shape, body, glow, 0.8f,
                                 DrawStateWords{kGlowLow, kGlowHigh}));
  draw_and_compare(&layer, "env_glow_body");
}

}  // namespace env_gl_sky_bodies_test
