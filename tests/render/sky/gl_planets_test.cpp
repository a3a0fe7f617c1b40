// Sky bodies on the gl device with the Planet family's own shaders,
// compared with golden images: a lit planet (surface and clouds) under its
// atmosphere shell, and a lens body drawn cell by cell.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/math/scalar.h"
#include "render/post/filter_chain.h"
#include "render/sky/planets.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

namespace {

// Draws sky bodies with the real shaders on a gl device and compares the pixels with golden
// images. Set-up attaches the device, paints one colour target as the bodies' texture and builds a
// sphere whose index buffer two meshes share. The test draws each case into a second target:
// use_pair binds shaders, transform rows and blend state, textures and constants follow, and then
// draw or the lens routine issues the indexed calls. Without a device, set-up, test and tear-down
// skip their own work.
constexpr uint32_t kRings = 17, kSegments = 32, kVertices = kRings * (kSegments + 1);

class GlPlanets : public GlDeviceTest {
 public:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    render_begin_post_scene();
    gfx_register_planet_pack();
    picture = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
    out = gfx_acquire_color_target(1, kSize, kSize, GPU_FMT_A8R8G8B8);
    ASSERT_TRUE(picture && out);
    // The bodies' surface: coloured bands and a bright patch.
    ASSERT_TRUE(gfx_push_whole_target(picture));
    // The full-size fill must come first, since the bands and the patch are painted over it.
    rect(0, 0, kSize, kSize, {0.2f, 0.35f, 0.7f, 1.0f});
    rect(0, 20, kSize, 10, {0.3f, 0.7f, 0.25f, 1.0f});
    rect(0, 44, kSize, 8, {0.8f, 0.6f, 0.3f, 1.0f});
    rect(10, 4, 12, 10, {1.0f, 1.0f, 1.0f, 1.0f});
    gfx_pop_targets();
    make_sphere();
  }
  // Buffers and targets are released while the device is still attached; then the scene ends, the
  // renderer detaches, and the base class tears down last. The null check is needed because gtest
  // calls TearDown even when SetUp returned early.
  void TearDown() override {
    if (dev) {
      gpu_release_vertex_buffer(dev, body_vb.vertices);
      gpu_release_vertex_buffer(dev, shell_vb.vertices);
      gpu_release_index_buffer(dev, index_buffer.indices);
      gfx_release_target_slot(&picture);
      gfx_release_target_slot(&out);
      render_end_back_buffer_scene(dev);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the caller
  // carries on.
  static void rect(float x_value, float y_value, float width, float height, const Vec4& colour) {
    ASSERT_TRUE(gfx_bind_flat_color(colour));
    gfx_draw_pixel_rect(x_value, y_value, width, height);
  }
  // The unit sphere as latitude rings: plain positions (format 10) for the
  // bodies, positions with two colours (format 24) for the shell.
  void make_sphere() {
    // Each vertex is four int16 values, 8 bytes, and there are 17 * 33 = 561 vertices.
    std::vector<int16_t> rings(size_t(kVertices) * 4);
    // Angles from 0 to pi run from pole to pole. The returned count must equal kVertices, or the
    // indices built below would reach vertices that were never written.
    ASSERT_EQ(gfx_build_ring_vertices(rings.data(), kRings, kVertices, kSegments, 0.0f, kMathPi), kVertices);
    void* p = nullptr;
    ASSERT_EQ(gpu_create_vertex_buffer(dev, kVertices * 8, GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &body_vb.vertices),
              GPU_OK);
    ASSERT_EQ(gpu_lock_vertex_buffer(dev, body_vb.vertices, 0, 0, 0, &p), GPU_OK);
    std::memcpy(p, rings.data(), kVertices * 8);
    gpu_unlock_vertex_buffer(dev, body_vb.vertices);
    ASSERT_EQ(gpu_create_vertex_buffer(dev, kVertices * 16, GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &shell_vb.vertices),
              GPU_OK);
    ASSERT_EQ(gpu_lock_vertex_buffer(dev, shell_vb.vertices, 0, 0, 0, &p), GPU_OK);
    auto* bytes = static_cast<uint8_t*>(p);
    for (uint32_t i = 0; i < kVertices; i++) {
      // The shell's 16-byte vertex is the body's 8 bytes followed by two 4-byte colours. The
      // vertex order stays the same, which is what lets both meshes use one index buffer.
      std::memcpy(bytes + i * 16, &rings[i * 4], 8);
      const uint32_t scatter = 0xff6b9cff, mie = 0xffffe0b0;  // ARGB: sky blue, warm sun
      std::memcpy(bytes + i * 16 + 8, &scatter, 4);
      std::memcpy(bytes + i * 16 + 12, &mie, 4);
    }
    gpu_unlock_vertex_buffer(dev, shell_vb.vertices);
    std::vector<uint16_t> idx;
    for (uint32_t r = 0; r + 1 < kRings; r++)
      for (uint32_t s = 0; s < kSegments; s++) {
        // a and b are the same segment on neighbouring rings, 33 vertices apart. For r = 0, s = 0
        // they are 0 and 33, giving triangles (0, 33, 1) and (1, 33, 34). The last segment needs
        // no wrap to the ring's start, because each ring repeats its first vertex at its end.
        const uint16_t a = uint16_t(r * (kSegments + 1) + s), b = uint16_t(a + kSegments + 1);
        for (uint16_t i : {a, b, uint16_t(a + 1), uint16_t(a + 1), b, uint16_t(b + 1)}) idx.push_back(i);
      }
    ASSERT_EQ(gpu_create_index_buffer(dev, uint32_t(idx.size() * 2), GPU_USAGE_WRITEONLY, GPU_FMT_INDEX16,
                                      GPU_POOL_DEFAULT, &index_buffer.indices),
              GPU_OK);
    ASSERT_EQ(gpu_lock_index_buffer(dev, index_buffer.indices, 0, 0, 0, &p), GPU_OK);
    std::memcpy(p, idx.data(), idx.size() * 2);
    gpu_unlock_index_buffer(dev, index_buffer.indices);
    index_buffer.is_index = 1;
    // The two meshes differ only in buffer and stride. 16 * 32 * 2 = 1024 triangles fit the
    // uint16_t primitive count.
    for (auto [mesh, buffer, stride] : {std::tuple{&body, &body_vb, 8u}, std::tuple{&shell, &shell_vb, 16u}}) {
      mesh->streams.count = 1;
      mesh->streams.streams[0] = {buffer, 0, uint8_t(stride)};
      mesh->indices = &index_buffer;
      mesh->primitive_type = GPU_PT_TRIANGLELIST;
      mesh->primitive_count = uint16_t(idx.size() / 3);
      mesh->vertex_count = kVertices;
    }
  }
  // Binds a Planet pair and its declaration, the object-to-clip rows
  // (sphere of radius `scale` at the middle, depth inside 0..1), no depth
  // test, no culling, and alpha blending when asked.
  void use_pair(uint32_t index, int format, float scale, bool blend) {
    const ShaderPackRecord* pack = gfx_shader_pack(kPlanetPackSlot);
    ASSERT_TRUE(pack && pack->pairs && index < pack->pair_count);
    // The declaration depends on both pair and format, so the format must suit the mesh drawn
    // next: 10 for the body's 8-byte vertices, 24 for the shell's 16-byte ones.
    GpuVertexDecl* decl = gfx_decl_slot_for_pair(&pack->pairs[index], format);
    ASSERT_TRUE(decl && *decl);
    gfx_apply_targets();
    gfx_set_vertex_decl(*decl);
    gfx_bind_shader_pair(&pack->pairs[index]);
    // Each row yields one clip component: x from object x, y from object z, depth from object y.
    // With y in -1..1, depth is 0.25 * y + 0.5, so 0.25 to 0.75, and the last row keeps w at the
    // vertex's own w.
    const float rows[4][4] = {{scale, 0, 0, 0}, {0, 0, scale, 0}, {0, 0.25f, 0, 0.5f}, {0, 0, 0, 1}};
    for (uint32_t r = 0; r < 4; r++) gfx_set_vs_constant(r, rows[r]);
    const float none[4] = {0, 0, 0, 0};
    // Constants stay on the device until overwritten, so this register is cleared rather than left
    // with an earlier draw's values.
    gfx_set_vs_constant(36, none);
    gpu_set_render_state(dev, GPU_RS_ZENABLE, 0);
    gpu_set_render_state(dev, GPU_RS_CULLMODE, GPU_CULL_NONE);
    gpu_set_render_state(dev, GPU_RS_ALPHABLENDENABLE, blend ? 1 : 0);
    gpu_set_render_state(dev, GPU_RS_SRCBLEND, GPU_BLEND_SRCALPHA);
    gpu_set_render_state(dev, GPU_RS_DESTBLEND, GPU_BLEND_INVSRCALPHA);
  }
  void bind_surface(uint32_t stage) { gfx_bind_texture(&picture->entry->object, stage); }
  // Sets only streams and indices; shaders, declaration, textures and constants must already be
  // bound through use_pair and the calls after it.
  void draw(const SkyMesh& mesh) {
    gfx_bind_vertex_streams(&mesh.streams);
    gpu_set_indices(dev, mesh.indices->indices);
    gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 0, mesh.vertex_count, 0, mesh.primitive_count);
  }

  // A lit planet: the surface with clouds, then its atmosphere shell over
  // it from the scattering model's coefficients and sample.
  void draw_lit_planet() {
    use_pair(3, 10, 0.6f, false);
    bind_surface(0);
    // The clouds sample the same picture as the surface, so no second texture is needed.
    bind_surface(1);
    PlanetSurface s = {};
    s.width = s.height = float(kSize);
    s.surface = {64.0f, 64.0f, 0.0f, 0.0f, 0.0f};  // scales in texels: one wrap of the texture
    // The horizontal scale is twice the surface's, so the clouds repeat twice where the surface
    // repeats once.
    s.clouds = {128.0f, 64.0f, 0.3f, 0.5f, 0.1f};
    s.colour = {1.0f, 0.9f, 0.8f, 1.0f};
    s.intensity = 1.0f;
    // A fixed time keeps the animated texture rows the same in each run, which a golden image
    // depends on.
    s.time = 2.0f;
    gfx_set_planet_light_constants(s);
    draw(body);
    // The shell has the same clip-space size as the body and there is no depth test, so it shows
    // on top only because it is drawn second, blended.
    use_pair(1, 24, 0.6f, true);
    const AtmosphereParams a = {0.0025f, 0.001f, 20.0f, -0.95f, 40.0f, 0.0f, 0.25f, {0.65f, 0.57f, 0.475f}};
    SkyBody sky = {};
    gfx_atmosphere_coeffs(&sky.coeffs, a, 1.0f);
    sky.direction = {0.6f, -0.5f, 0.6f, 0.0f};
    // The camera lies 3 units from the centre, outside the outer radius of 1.1, on the negative y
    // side that the depth row maps nearest.
    sky.camera = {0, -3, 0, 1};
    sky.radius = 1.0f;
    sky.height_scale = 0.001f;
    sky.outer_radius = 1.1f;
    sky.density = -0.4f;
    sky.share = 0.5f;
    sky.exposure = 1.5f;
    sky.mie_share = 0.02f;
    sky.g = a.g;
    Mat34 sun_frame;
    mat34_identity(&sun_frame);
    gfx_set_atmosphere_constants(sun_frame, sky);
    draw(shell);
  }
  // A lens body: the surface seen through a lens of index 1.25, drawn once
  // for each lens cell it covers.
  uint32_t draw_lens_body() {
    use_pair(0, 10, 0.3f, false);
    bind_surface(0);
    const float tint[4] = {1.0f, 0.9f, 0.9f, 1.0f};
    gpu_set_ps_constants(dev, 17, tint, 1);
    ViewRecord view = {};
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(kMathHalfPi, 1.0f, 0.5f, 1000.0f));
    gfx_reset_view_stack(&view);
    LensTerms l = {};
    l.index = 1.25f;
    l.extent_x = l.extent_y = 1.0f;
    l.far_plane = 1.0f;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(gfx_prepare_lens_terms(&l));
    Mat34 ahead;
    mat34_identity(&ahead);
    // The view's third axis is its forward direction; the body is put 50 units along it, between
    // the near distance of 0.5 and the far distance of 1000.
    const Vec4 forward = {view.camera.r[0].z, view.camera.r[1].z, view.camera.r[2].z, 0};
    ahead.r[0].w = forward.x * 50.0f;
    ahead.r[1].w = forward.y * 50.0f;
    ahead.r[2].w = forward.z * 50.0f;
    const float offset[2] = {0.2f, 0.1f};
    const uint32_t cells = gfx_draw_planet_body(body, l, ahead, {0, 0, 0, 0}, {0.4f, 0.4f, 0, 0}, offset, 0.5f);
    // The view is a local variable, so the stack is reset before it goes out of scope.
    gfx_reset_view_stack(nullptr);
    return cells;
  }

  // As a member, the scope lasts from before SetUp until after TearDown.
  ArenaScope arena;
  RenderTargetHandle* picture = nullptr;
  RenderTargetHandle* out = nullptr;
  GpuBuffer body_vb = {}, shell_vb = {}, index_buffer = {};
  SkyMesh body = {}, shell = {};
};

TEST_F(GlPlanets, SkyBodiesDrawAsTheirGoldens) {
  if (!dev) return;
  struct Case {
    const char* golden;
    void (*draw)(GlPlanets*);
  } cases[] = {
      {"planet_lit_atmosphere", [](GlPlanets* planets) { planets->draw_lit_planet(); }},
      {"planet_lens_body", [](GlPlanets* planets) { EXPECT_GE(planets->draw_lens_body(), 1u) << "cells drawn"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    ASSERT_TRUE(gfx_push_whole_target(out));
    // The target is filled again for each case, so nothing of the previous body remains in the
    // next image.
    rect(0, 0, kSize, kSize, {0.02f, 0.02f, 0.05f, 1.0f});
    c.draw(this);
    // The lit planet leaves blending on; switching it off keeps that state out of the next case.
    gpu_set_render_state(dev, GPU_RS_ALPHABLENDENABLE, 0);
    gfx_pop_targets();
    // The pixels are read only after the target is popped, when drawing into it has ended.
    const GlImage image = read(out->entry->surface);
    expect_golden(image, c.golden);
    // The body covers the middle and leaves the corners dark.
    EXPECT_GT(image.at(kSize / 2, kSize / 2)[0] + image.at(kSize / 2, kSize / 2)[2], image.at(0, 0)[0] + image.at(0, 0)[2]);
  }
  expect_clean();
}

}  // namespace
