// The sky elements on the gl device, compared with golden images: a sky
// mesh's hills and cloud strip in their colours, and the scattering sky
// ring with the sun low ahead.
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "env/env_gl_fixture.h"
#include "env/sky/element_draw.h"
#include "env/sky/elements.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/gpu_buffer.h"
#include "render/device/state_shadow.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"
#include "support/gpu_gl_fixture.h"

// Its own namespace: the folder's tests compile in batches.
namespace env_gl_sky_elements_test {

class GlSkyElements : public EnvGlFixture {
 protected:
  void SetUp() override { start(0, nullptr); }
  void TearDown() override {
    if (buffer_) gfx_release_buffer(buffer_);
    EnvGlFixture::TearDown();
  }
  // The camera at the sky centre looking along +z, tipped up by `pitch`.
  void look(float pitch) {
    const float c = std::cos(pitch), s = std::sin(pitch);
    view_ = ViewRecord{};
    view_.camera = Mat34{{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}}};
    gfx_init_view(&view_, gfx_persp_params(kMathHalfPi, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view_);
  }
  // Runs each queued command the way the renderer does and compares.
  void draw_and_compare(DrawLayer* layer, const char* golden) {
    ASSERT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    ASSERT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xFF081020u, 1.0f, 0), GPU_OK);
    // In the order they were queued, as the sort keeps equal orders.
    uint32_t n = 0;
    for (const DrawRecord* r = layer->lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next, n++) {
      const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
      const ShaderPair* pair;
      GpuVertexDecl* decl;
      ASSERT_TRUE(gfx_resolve_words(c->words, &pair, &decl));
      gfx_set_vertex_decl(*decl);
      gfx_bind_shader_pair(pair);
      EXPECT_EQ(c->draw(pair, decl, c->words.lo, c->words.hi, c->user_data), 1);
    }
    ASSERT_GT(n, 0u);
    ASSERT_EQ(gpu_end_scene(gfx_dev()), GPU_OK);
    gl_expect_golden(read_back_buffer(), golden, 3);
    EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
    EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
  }
  ViewRecord view_ = {};
  GpuBuffer* buffer_ = nullptr;
};

// A ridge of hills as a triangle list of float3 positions: columns from x0
// to x1 filled from y = -1 up to a jagged top, at depth z.
uint32_t sky_hills(float* out, uint32_t columns, float x0, float x1, float base, float z_value, float rise) {
  uint32_t n = 0;
  auto top = [&](uint32_t index) {
    const float t = float(index) / float(columns);
    return base + rise * (0.5f + 0.3f * std::sin(t * 11.0f) + 0.2f * std::sin(t * 29.0f + 1.0f));
  };
  auto put = [&](float x_value, float y_value) {
    out[n * 3] = x_value, out[n * 3 + 1] = y_value, out[n * 3 + 2] = z_value;
    n++;
  };
  for (uint32_t i = 0; i < columns; i++) {
    const float xa = x0 + (x1 - x0) * float(i) / float(columns), xb = x0 + (x1 - x0) * float(i + 1) / float(columns);
    put(xa, -1), put(xa, top(i)), put(xb, top(i + 1));
    put(xa, -1), put(xb, top(i + 1)), put(xb, -1);
  }
  return n;
}

TEST_F(GlSkyElements, SkyMeshPartsInTheirColours) {
  if (!started_) return;
  look(0.1f);
  constexpr uint32_t kColumns = 24, kVertices = kColumns * 6;
  static float positions[kVertices * 3];
  // The element flips z: the hills at local z = -1 stand ahead of the camera.
  sky_hills(positions, kColumns, -1.2f, 1.2f, -0.25f, -1.0f, 0.3f);
  buffer_ = gfx_create_vertex_buffer(sizeof positions, nullptr, nullptr);
  ASSERT_NE(buffer_, nullptr);
  void* p = gfx_lock_buffer(buffer_, 0, sizeof positions);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, positions, sizeof positions);
  gfx_unlock_buffer(buffer_);
  VertexBufferSet streams{};
  streams.count = 1;
  streams.streams[0] = VertexStream{buffer_, 0, 12};
  MeshDrawData mesh{};
  mesh.primitive_count = kVertices / 3;
  mesh.primitive_type = GPU_PT_TRIANGLELIST;
  mesh.vertex_format = 8;
  mesh.streams = &streams;
  mesh.decode_scale = Vec4{1, 1, 1, 0};
  mesh.sphere = Vec4{0, 0, -1, 1.5f};
  // The far range dark blue, a nearer one lower and darker, lifted and moved.
  const SkyMeshPart far_part{nullptr, &mesh, Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, {}};
  const SkyMeshPart near_part{nullptr, &mesh, Mat34{{{1.3f, 0, 0, 0.1f}, {0, 0.8f, 0, -0.15f}, {0, 0, 0.8f, 0}}}, {}};
  Mat34 sky;
  mat34_identity(&sky);
  SkyElement element{0.0f, 0.0f, nullptr, {0, 0}};
  const SkyElementSettings settings{50.0f, 0.0f, -kMathPi, kMathPi, 0};
  DrawLayer layer = {};
  ASSERT_EQ(env_draw_sky_mesh_parts(sky, element, settings, &far_part, 1, &layer, 248, 0, kSkyMeshPairWords,
                                    Vec4{0.25f, 0.32f, 0.55f, 1}),
            1u);
  ASSERT_EQ(env_draw_sky_mesh_parts(sky, element, settings, &near_part, 1, &layer, 248, 0, kSkyMeshPairWords,
                                    Vec4{0.1f, 0.14f, 0.22f, 1}),
            1u);
  draw_and_compare(&layer, "env_sky_mesh");
}

TEST_F(GlSkyElements, SkyRingScattersTheLowSun) {
  if (!started_) return;
  look(0.35f);
  // The ring's pole (its z, flipped by the element) turned to the zenith.
  const Mat34 sky{{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}}};
  SkyElement element{0.0f, 0.0f, nullptr, {0, 0}};
  const SkyElementSettings settings{500.0f, 0.0f, -kMathPi, kMathPi, 48u | 16u << 16};
  StarLayerSettings stars{};
  stars.first_angle = 0.0f;
  stars.last_angle = 1.75f;
  const AtmosphereParams air{0.0025f, 0.0015f, 15.0f, -0.9f, 40.0f, 0, 0.25f, {0.65f, 0.57f, 0.475f}};
  SkyBody& body = stars.body;
  gfx_atmosphere_coeffs(&body.coeffs, air, 1.0f);
  body.camera = Vec4{0, 0, 1.0001f, 0};
  body.radius = 1.0f;
  body.outer_radius = 1.025f;
  body.density = 0.5f;
  body.share = 0.5f;
  body.exposure = 1.5f;
  body.mie_share = 1.0f;
  body.g = -0.9f;
  const DrawStateWords w{0, kProShadePackSlot << 26 | 10u << 18 | 10u << 11};
  stars.low_word = w.lo;
  stars.high_word = w.hi;
  // The light's way: from the sun low ahead and to the right, down to the camera.
  const float sx = 0.35f, sy = 0.12f, sz = 1.0f, len = std::sqrt(sx * sx + sy * sy + sz * sz);
  const Vec4 sun{-sx / len, -sy / len, -sz / len, 0};
  // The body's own sample, then a day's light handed over (a sky seen
  // from the ground).
  const struct {
    const char* name;
    Vec4 sky_light;
  } cases[] = {{"env_sky_ring", {0, 0, 0, 0}}, {"env_sky_ring_daylight", {1.0f, 0.96f, 0.88f, 1.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stars.sky_light = c.sky_light;
    DrawLayer layer = {};
    ASSERT_TRUE(env_draw_star_layer(sky, element, settings, sun, &layer, 249, &stars, 1.0f));
    draw_and_compare(&layer, c.name);
  }
}

}  // namespace env_gl_sky_elements_test
