// The shadow pass on the gl device: two casters drawn into their slices of
// the R32F atlas, read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "draw_fixture.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/device/render_targets.h"
#include "render/lighting/shadow_maps.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "tools/shader_pack/shader_pack_writer.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

namespace {

// Matches the single FLOAT4 position element declared in SetUp: 16 bytes, starting at offset 0.
struct Vertex {
  float x, y, z, w;
};

// Each caster's box seen by the light: its outline in the slice's
// clip space, at the depth of its centre; the pixel shader writes the depth.
struct CasterDrawer {
  GpuVertexShader vs = {};
  GpuPixelShader ps = {};
  GpuVertexDecl decl = {};
  GpuVertexBuffer vb = {};
};
CasterDrawer g_drawer;

// Draws a run of caster records as one triangle list. Its transform comes from the current view,
// so the same routine serves each slice, as long as the shadow pass has made that slice's view
// current.
int draw_casters(DrawClassRecord*, uint32_t, DrawItem* first, uint32_t count) {
  GpuDevice* dev = gfx_dev();
  const ViewRecord* view = gfx_current_view();
  std::vector<Vertex> v;
  for (uint32_t i = 0; i < count; i++) {
    const BoundedDrawRecord* r = gfx_record_bounds(first[i].record());
    // Takes the box as an axis-aligned cube: one half size from the first row's x, and the centre
    // from the w column.
    const float h = r->box.r[0].x;
    const Vec4 c = {r->box.r[0].w, r->box.r[1].w, r->box.r[2].w, 1};
    Vertex q[4];
    const float dx[4] = {-h, h, -h, h}, dz[4] = {-h, -h, h, h};
    for (int k = 0; k < 4; k++) {
      // Projects the face at c.y + h, the one that light travelling down the y axis meets first.
      const Vec4 p = mat44_transform_point(view->view_projection, Vec4{c.x + dx[k], c.y + h, c.z + dz[k], 1});
      // The divide by w is done here and w is set to 1, because the vertex shader passes the
      // position on unchanged.
      q[k] = Vertex{p.x / p.w, p.y / p.w, p.z / p.w, 1};
    }
    // Both triangles share the edge between corners 1 and 2, as the corners are numbered row by
    // row, not round the square.
    v.insert(v.end(), {q[0], q[1], q[2], q[1], q[3], q[2]});
  }
  void* p = nullptr;
  // A caster takes 6 vertices of 16 bytes, 96 in all, so the 4096-byte buffer holds at most 42
  // casters a call. Discarding lets a later slice refill the buffer without disturbing earlier
  // draws.
  gpu_lock_vertex_buffer(dev, g_drawer.vb, 0, uint32_t(v.size() * sizeof(Vertex)), GPU_LOCK_DISCARD, &p);
  std::memcpy(p, v.data(), v.size() * sizeof(Vertex));
  gpu_unlock_vertex_buffer(dev, g_drawer.vb);
  gpu_set_vertex_shader(dev, g_drawer.vs);
  gpu_set_pixel_shader(dev, g_drawer.ps);
  gpu_set_vertex_decl(dev, g_drawer.decl);
  gpu_set_stream_source(dev, 0, g_drawer.vb, 0, sizeof(Vertex));
  // The quads' winding is whatever the light's frame makes it.
  gpu_set_render_state(dev, GPU_RS_CULLMODE, GPU_CULL_NONE);
  gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, uint32_t(v.size() / 3));
  // Puts culling back for whatever draws after this routine.
  gpu_set_render_state(dev, GPU_RS_CULLMODE, GPU_CULL_CW);
  return 0;
}

// Starts the renderer's own device and target pools instead of using the shared device fixture,
// and opens a back-buffer scene that TearDown ends.
class GlShadowAtlas : public ::testing::Test {
 protected:
  void SetUp() override {
    GpuPresentParams params = gpu_test_params(64, 64);
    params.enable_auto_depth_stencil = 0;
    const RenderGlStart gl = render_start_gl(params);
    // A machine without OpenGL skips the test; any other failure to start fails it.
    if (gl == RenderGlStart::kNoOpenGl) GTEST_SKIP() << "no usable OpenGL";
    ASSERT_EQ(gl, RenderGlStart::kStarted);
    gfx_init_state_context();
    gfx_apply_default_states();
    gfx_create_target_pools();
    gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
    gfx_begin_scene(&g_gfx_back_buffer);
    GpuDevice* dev = gfx_dev();
    const std::string vs = "#version 330 core\nin vec4 a_position0;\nvoid main() { gl_Position = a_position0; }\n";
    // Writes window depth, 0 near to 1 far, to all channels, so the red-only atlas receives it.
    const std::string ps = "#version 330 core\nout vec4 o_color0;\nvoid main() { o_color0 = vec4(gl_FragCoord.z); }\n";
    std::vector<uint8_t> a = shader_pack_make_payload(0, vs), b = shader_pack_make_payload(1, ps);
    ASSERT_EQ(gpu_create_vertex_shader(dev, a.data(), a.size(), &g_drawer.vs), GPU_OK);
    ASSERT_EQ(gpu_create_pixel_shader(dev, b.data(), b.size(), &g_drawer.ps), GPU_OK) << gpu_gl_last_error(dev);
    const GpuVertexElement elements[] = {{0, 0, GPU_DECLTYPE_FLOAT4, 0, GPU_DECLUSAGE_POSITION, 0}, GPU_DECL_END};
    ASSERT_EQ(gpu_create_vertex_decl(dev, elements, &g_drawer.decl), GPU_OK);
    ASSERT_EQ(gpu_create_vertex_buffer(dev, 4096, GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT,
                                       &g_drawer.vb),
              GPU_OK);
    // Set last, so a skip or a failed assertion above leaves it false, and both the test body and
    // the device part of TearDown are passed over.
    started = true;
  }
  void TearDown() override {
    gfx_reset_view_stack(nullptr);  // the test's camera ends with it
    if (!started) return;
    gfx_release_shadow_atlas();
    // The registered class is a local of the test body, so the table must not go on referring to
    // it.
    gfx_clear_draw_classes();
    GpuDevice* dev = gfx_dev();
    gpu_release_vertex_buffer(dev, g_drawer.vb);
    gpu_release_vertex_decl(dev, g_drawer.decl);
    gpu_release_vertex_shader(dev, g_drawer.vs);
    gpu_release_pixel_shader(dev, g_drawer.ps);
    render_end_back_buffer_scene(dev);
    gfx_release_dynamic_buffers();
    gfx_resources_destroy();
    gfx_device_shutdown();
  }
  bool started = false;
  ArenaScope arena_;
};

TEST_F(GlShadowAtlas, TwoSlicesOfCastersReadBack) {
  if (!started) return;
  DrawRoutineFn routines[1] = {draw_casters};
  DrawClassRecord cls = {gfx_keys_in_submit_order, 0, 1, routines};
  // Registration comes before the casters are appended, because cls.index picks the list they go
  // into.
  gfx_clear_draw_classes();
  ASSERT_TRUE(gfx_register_draw_class(&cls));
  DrawLayer layers[kDrawLayers] = {};
  // One caster close to the camera and one far along z, so that each of the two slices has
  // something to draw.
  for (const Vec4& c : {Vec4{0, 0, 6, 0}, Vec4{0, 0, 40, 0}}) {
    BoundedDrawRecord* r = arena_record(GFX_RECORD_UNCULLED | GFX_RECORD_CASTER | GFX_RECORD_COLOUR, 1, c, 1.0f);
    core_slist_append(layers[2].lists, cls.index, &r->header);
    // The layer's count is kept in step with its lists by hand.
    layers[2].record_count++;
  }
  gfx_set_shadow_defaults();
  g_gfx_shadow.flags |= GFX_SHADOW_ON;
  // Sets the side of a slice in texels; the 32 by 128 read below is four such slices stacked
  // downwards.
  g_gfx_shadow.atlas_size = 32;
  g_gfx_video_flags = GFX_VIDEO_SHADOWS;
  mat34_from_direction_up(Vec4{0, -1, 0, 0}, Vec4{0, 0, 1, 0}, &g_gfx_scene.sets[0].light_matrix);
  ViewRecord camera = test_view(1.0f, 4096.0f);
  gfx_reset_view_stack(&camera);
  ShadowSliceSet set;
  const float none[3] = {0, 0, 0};
  gfx_split_shadow_slices(2, &set, camera, 1.0f, 64.0f, 4096.0f, 0.75f, none);
  ShadowData data = {};
  gfx_render_shadow_casters(camera, &set, &data, layers);
  g_gfx_video_flags = 0;
  RenderTargetHandle* atlas = gfx_shadow_atlas();
  ASSERT_NE(atlas, nullptr);
  ASSERT_EQ(data.count, 3);
  std::vector<uint8_t> rgba(32 * 128 * 4);
  ASSERT_TRUE(gpu_gl_read_surface(gfx_dev(), atlas->entry->surface, rgba.data(), rgba.size())) << gpu_gl_last_error(gfx_dev());
  // Each slice's caster is a patch nearer than the cleared white, in that
  // slice's rows only; the rows past slice 1 are not drawn.
  for (uint32_t slice = 0; slice < 2; slice++) {
    // The cleared depth 1.0 reads back as 255, so a value under 250 means a depth below about
    // 0.98. Slice 1 starts at row 32, byte 32 * 32 * 4 = 4096.
    uint32_t darker = 0;
    for (uint32_t y = slice * 32; y < slice * 32 + 32; y++)
      for (uint32_t x = 0; x < 32; x++) darker += rgba[(y * 32 + x) * 4] < 250;
    EXPECT_GT(darker, 0u) << slice;
    // At least one texel must stay at the cleared value, so a slice filled edge to edge fails too.
    EXPECT_LT(darker, 32u * 32u) << slice;
  }
  // The light matrix is global state, so it is zeroed for the tests that follow.
  g_gfx_scene.sets[0].light_matrix = Mat34{};
}

}  // namespace
