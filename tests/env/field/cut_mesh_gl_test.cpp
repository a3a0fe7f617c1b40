// The cut-mesh sky of set 1 on the gl device, compared with golden images:
// the panels and the background drawn through their ProShade pairs at full
// and at half visibility, each picture a small pattern of its own.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "env/field/cut_mesh.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

namespace cut_mesh_gl_test {

// Draws a whole cut-mesh sky through a real OpenGL device and checks the pixels it reads back.
// Setup starts the device, gives each picture slot a small texture and points the frame's draw
// records at test memory. A render clears the layer, rewinds that memory, queues the sky, replays
// the queued records by hand and reads the back buffer. Since records and layer are shared by all
// renders, one has to finish before the next begins. Teardown puts the global state back before it
// shuts the device down.
constexpr uint32_t kSize = 96;
constexpr uint32_t kPictureSize = 8;
// The pictures take the texture ids 319 to 336.
constexpr uint32_t kFirstPicture = 319, kPictures = 18;

class GlCutMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    const RenderGlStart started = render_start_gl(gpu_test_params(kSize, kSize));
    if (started == RenderGlStart::kNoOpenGl) GTEST_SKIP() << "no usable OpenGL";
    ASSERT_EQ(started, RenderGlStart::kStarted);
    // Teardown also runs after a skipped setup, so this flag tells it whether there is a device to
    // take down.
    started_ = true;
    render_prepare_drawing();
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    env_cut_prepare_declarations();
    tex_table_init(kTexFirstDynamicId);
    // Each picture: stripes of two colours of its own on a dark ground.
    pixels_.resize(kPictures * kPictureSize * kPictureSize);
    for (uint32_t p = 0; p < kPictures; ++p) {
      for (uint32_t y = 0; y < kPictureSize; ++y)
        for (uint32_t x = 0; x < kPictureSize; ++x) {
          // Red climbs from 60 to 230 and blue falls from 250 to 46 over the 18 pictures, so
          // neither leaves the range of a byte. Green gives diagonal stripes two pixels wide.
          const uint8_t r = uint8_t(60 + 10 * p), g = uint8_t((x + y) % 4 < 2 ? 220 : 40), b = uint8_t(250 - 12 * p);
          const uint8_t bytes[4] = {255, r, g, b};  // A, R, G, B
          // The pictures lie below one another in one array, eight rows each, so the upload can
          // point straight at a picture's first row.
          std::memcpy(&pixels_[(p * kPictureSize + y) * kPictureSize + x], bytes, 4);
        }
      textures_[p] = tex_create_from_pixels({kPictureSize, kPictureSize, 1, kPictureSize * 4, GPU_FMT_A8R8G8B8},
                                           &pixels_[p * kPictureSize * kPictureSize]);
      ASSERT_NE(textures_[p], nullptr);
      tex_fill_ref(&refs_[p], textures_[p], 0);
      tex_set_slot_key(kFirstPicture + p, &refs_[p], 0);
    }
    region_ = static_cast<uint8_t*>(arena_alloc(kRegionBytes, 16));
    // The frame regions are global, so the old ones are kept for teardown.
    saved_regions_ = g_gfx_frame_regions;
    g_gfx_frame_regions.draw_records_base = region_;
    g_gfx_frame_regions.draw_records = {region_, region_ + kRegionBytes};
    layer_ = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer), 16));
    sky_ = static_cast<CutMesh*>(arena_alloc(sizeof(CutMesh), 16));
    // Teardown stops the sky even when a test never created it, so it has to start out zeroed.
    std::memset(sky_, 0, sizeof(CutMesh));
  }
  void TearDown() override {
    if (!started_) return;
    // The sky goes first, while the device that holds its buffers still exists.
    env_cut_mesh_stop(sky_);
    g_gfx_frame_regions = saved_regions_;
    // The view on the stack is a local of the test body and is already gone by now, so the stack
    // must not keep pointing at it.
    gfx_reset_view_stack(nullptr);
    for (TextureResource* t : textures_)
      if (t) tex_destroy(t);
    tex_table_init(kTexFirstDynamicId);
    gfx_release_vertex_formats();
    gfx_device_shutdown();
  }

  // The layer's records drawn as their classes would: the panels' function
  // commands, then the background's mesh record.
  void draw_layer() {
    WordsState state;
    for (const DrawRecord* r = layer_->lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
      const ShaderPair* pair;
      GpuVertexDecl* decl;
      ASSERT_TRUE(gfx_resolve_words(c->words, &pair, &decl));
      state.enter(c->words, pair, decl);
      c->draw(pair, decl, c->words.lo, c->words.hi, c->user_data);
    }
    for (const DrawRecord* r = layer_->lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
      // The list links the record member inside the command, not its start, so the member's offset
      // is taken off to get back to the whole command.
      const auto* m = reinterpret_cast<const MeshCommandRecord*>(reinterpret_cast<const uint8_t*>(r) -
                                                                 offsetof(MeshCommandRecord, record));
      const ShaderPair* pair;
      GpuVertexDecl* decl;
      ASSERT_TRUE(gfx_resolve_words(m->command.words, &pair, &decl));
      state.enter(m->command.words, pair, decl);
      m->command.item(pair, &m->world, m->command.words.lo, m->command.words.hi, m->command.item_user_data);
      const GpuBuffer* vb = m->command.vertices.object;
      gpu_set_stream_source(gfx_dev(), 0, vb->vertices, 0, kCutBackgroundVertexBytes);
      // Three indices make a triangle, and the buffer's size over the stride gives the number of
      // vertices.
      env_draw_indexed(m->command.indices.object, m->command.element_count / 3, vb->size / kCutBackgroundVertexBytes);
    }
    state.leave();
  }

  GlImage render(float visibility) {
    std::memset(layer_, 0, sizeof(DrawLayer));
    // Rewinding reuses the memory of the last render's records, whose links the cleared layer no
    // longer holds.
    g_gfx_frame_regions.draw_records.current = region_;
    const Mat34 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    env_cut_mesh_draw(sky_, layer_, 0, identity, visibility);
    EXPECT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    // The clear colour is opaque magenta, which the test searches for to find gaps in the sky.
    EXPECT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xffff00ff, 1.0f, 0), GPU_OK);
    draw_layer();
    gpu_end_scene(gfx_dev());
    GlImage image;
    image.width = image.height = kSize;
    image.rgba.resize(kSize * kSize * 4);
    GpuSurface bb = {};
    EXPECT_EQ(gpu_back_buffer(gfx_dev(), &bb), GPU_OK);
    EXPECT_TRUE(gpu_gl_read_surface(gfx_dev(), bb, image.rgba.data(), image.rgba.size()));
    return image;
  }

  static constexpr uint32_t kRegionBytes = 1 << 17;
  bool started_ = false;
  std::vector<uint32_t> pixels_;
  TextureResource* textures_[kPictures] = {};
  TextureRef refs_[kPictures] = {};
  uint8_t* region_ = nullptr;
  FrameRegions saved_regions_ = {};
  DrawLayer* layer_ = nullptr;
  CutMesh* sky_ = nullptr;
};

TEST_F(GlCutMesh, SetOnePanelsAtFullAndHalfVisibility) {
  // No spin and a fixed start angle; panels drawn still.
  static const CutMeshConfig kStill = {1500.0f, 0.0f, 0.0f, 0.0f, 0};
  env_cut_mesh_create(&kStill, sky_, &kCutMeshSets[1]);
  env_cut_mesh_reset(sky_, 0.0f, 20261214u);
  // The camera is aimed with panels[0] below, so this has to stop the test when there are none.
  ASSERT_GT(sky_->panel_count, 8u);
  // Looking from the centre at the first large panel.
  ViewRecord camera = {};
  Vec4 dir = sky_->panels[0].sphere;
  // The centre of a panel's bounding sphere serves as a direction and is scaled to length 1 first.
  const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  dir = Vec4{dir.x / len, dir.y / len, dir.z / len, 0};
  mat34_from_direction(dir, &camera.camera);
  // The sky's scale of 1500 lies between the near distance of 10 and the far distance of 4000, so
  // neither clips it.
  gfx_init_view(&camera, gfx_persp_params(1.6f, 1.0f, 10.0f, 4000.0f));
  gfx_reset_view_stack(&camera);

  // Both images come from the same sky and camera; only the visibility differs, so the centre
  // pixels can be compared directly.
  const GlImage full = render(1.0f);
  const GlImage half = render(0.5f);
  // Nothing of the clear colour shows: the sky closes around the camera.
  uint32_t magenta = 0;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) magenta += full.argb(x, y) == 0xffff00ffu;
  EXPECT_EQ(magenta, 0u);
  // Half visibility halves the colours (within rounding).
  const uint8_t* a = full.at(kSize / 2, kSize / 2);
  const uint8_t* b = half.at(kSize / 2, kSize / 2);
  // Only the three colours are compared, not alpha. A value of 221 halves to 110 and may come out
  // between 108 and 112.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c] / 2, 2) << c;
  gl_expect_golden(full, "cut_mesh_set1_fade_1", 3);
  gl_expect_golden(half, "cut_mesh_set1_fade_half", 3);
  // Driver errors need not show in the image, so they are asked for separately.
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
  EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
}

}  // namespace cut_mesh_gl_test
