// The spinning sky on the gl device, compared with golden images: its
// panels, background and point field from the kind's own camera at a fixed
// seed and time, fully shown and half faded.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "env/field/cut_mesh.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "env/scene/play_view.h"
#include "support/sky_flight_path.h"
#include "env/sky/flight.h"
#include "fx/play_view.h"
#include "env/sky/spinning.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/device/render_targets.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "env/env_gl_fixture.h"

// Its own namespace: the folder's tests compile in batches.
namespace spinning_sky_gl_test {

// Drives the spinning sky and the sky flight through their op tables and compares 128 x 128
// renders with golden images. SetUp starts a GL device, makes the textures, registers the
// environment draw type and swaps the global record region, layers and main view for the fixture's
// own; TearDown puts them back. For each frame a case zeroes the layers, rewinds the record
// region, then calls update and draw to fill the first layer. render plays that layer back:
// function commands, then mesh records, then the field's class. The random generator is seeded
// before a kind is built, so its layout repeats.
constexpr uint32_t kSize = 128;
constexpr uint32_t kFirstPicture = 319, kPictures = 18;

// Turns a hue in degrees into ARGB. Each 60 degree sector has one full channel, one empty and one
// ramping by x, and saturation blends the result with white. Hue 90 at saturation 1 gives h = 1.5,
// x = 0.5 and sector 1, so the bytes are 127, 255, 0. The hue must not be negative, since % keeps
// the sign and the sector indexes c.
uint32_t sky_test_hue(int32_t hue, uint8_t alpha, float saturation) {
  const float h = float(hue % 360) / 60.0f;
  const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
  const float c[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  const int sector = int(h) % 6;
  float rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = 1.0f - saturation + saturation * c[sector][i];
  return uint32_t(alpha) << 24 | uint32_t(rgb[0] * 255.0f) << 16 | uint32_t(rgb[1] * 255.0f) << 8 |
         uint32_t(rgb[2] * 255.0f);
}

class GlSpinningSky : public ::testing::Test {
 protected:
  // The object and ref sit beside their GPU texture because bind links them by address. The
  // entries live in a fixed array, so those addresses hold for the whole test.
  struct Texture {
    uint32_t id = 0;
    GpuTexture texture = {};
    TextureObject object = {};
    TextureRef ref = {};
  };
  void SetUp() override {
    const RenderGlStart started = render_start_gl(gpu_test_params(kSize, kSize));
    if (started == RenderGlStart::kNoOpenGl) GTEST_SKIP() << "no usable OpenGL";
    ASSERT_EQ(started, RenderGlStart::kStarted);
    // Set only once the device is up. TearDown runs even after a skip and uses this flag to leave
    // device work alone.
    started_ = true;
    render_prepare_drawing();
    // Vertex formats and shader packs have to be registered before draw_layer can resolve a
    // command's words into a pair and a declaration.
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    env_cut_prepare_declarations();
    tex_table_init(kTexFirstDynamicId);
    // Pictures: soft-edged blobs of a colour each; the point sprites: soft discs.
    for (uint32_t p = 0; p < kPictures; ++p) add_picture(kFirstPicture + p, p);
    // Softness rises by a quarter per pass: 0.25 for the first, 0.5 for the second.
    for (uint32_t p = 0; p < kEnvPointPasses; ++p) add_texture(kEnvPassTextures[p], 16, float(p + 1) / 4.0f);
    add_texture(213, 4, -1.0f);
    gfx_clear_draw_classes();
    // Forgetting the type first lets the once-only registration take effect again, now that the
    // class table has been emptied.
    env_forget_draw_type();
    ASSERT_TRUE(env_register_draw_type_once());
    env_set_slot_geometry(kEnvSlotField, env_field_pass_geometry());
    play_.hue_colour = sky_test_hue;
    play_scope_ = std::make_unique<EnvPlayViewScope>(play_);
    auto* region = static_cast<uint8_t*>(arena_alloc(kRegionBytes, 16));
    // The old regions are kept for TearDown. The new one is 256 KiB, and its base is stored
    // separately so that every frame can rewind the cursor to it.
    saved_regions_ = g_gfx_frame_regions;
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + kRegionBytes};
    // This memory is not cleared here. The cases zero it before each frame, otherwise stale list
    // heads would be followed as records.
    layers_ = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_;
    saved_main_view_ = g_cam_main_view;
  }
  void TearDown() override {
    env_set_slot_geometry(kEnvSlotField, nullptr);
    play_scope_.reset();
    env_forget_draw_type();
    if (!started_) return;
    // The kinds are stopped while the device, the layers and the textures still exist; the device
    // itself is shut down last because every release above it needs gfx_dev().
    if (sky_) kSpinningSkyOps.stop(sky_);
    if (flight_) kSkyFlightOps.stop(flight_);
    g_cam_main_view = saved_main_view_;
    g_gfx_layers = saved_layers_;
    g_gfx_frame_regions = saved_regions_;
    gfx_clear_draw_classes();
    gfx_reset_view_stack(nullptr);
    gfx_unbind_all_textures();
    for (Texture& t : textures_) {
      // An id of zero marks an entry that was not filled, such as the cube's place in cases that
      // add none.
      if (!t.id) continue;
      tex_clear_slot_key(t.id);
      gpu_release_texture(gfx_dev(), t.texture);
    }
    gfx_release_vertex_formats();
    gfx_device_shutdown();
  }

  void add_picture(uint32_t id, uint32_t picture) {
    Texture& t = textures_[texture_count_++];
    t.id = id;
    const uint32_t size = 16;
    ASSERT_EQ(gpu_create_texture(gfx_dev(), size, size, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &t.texture), GPU_OK);
    GpuMappedBox box = {};
    ASSERT_EQ(gpu_lock_texture(gfx_dev(), t.texture, 0, 0, nullptr, 0, &box), GPU_OK);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const float dx = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f, dy = (float(y) + 0.5f) / float(size) * 2.0f - 1.0f;
        // Coverage falls in a straight line from the centre to zero at radius 1. Texel (8, 8) lies
        // 0.088 from the centre and gets alpha 232, while the corners, about 1.33 away, are held
        // at 0.
        const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        const uint32_t alpha = uint32_t(a * 255.0f);
        // With 18 pictures red ends at 230 and blue at 46, so both stay inside a byte; more
        // pictures would push them towards its limits. The channels are then multiplied by alpha:
        // picture 0 at alpha 232 stores red 54.
        const uint32_t r = 60 + 10 * picture, g = 40 + 8 * ((x + y) % 4), b = 250 - 12 * picture;
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
            alpha << 24 | (r * alpha / 255) << 16 | (g * alpha / 255) << 8 | (b * alpha / 255);
      }
    ASSERT_EQ(gpu_unlock_texture(gfx_dev(), t.texture, 0, 0), GPU_OK);
    bind(t);
  }
  // Makes the texture available by its id: slot key to ref, ref to object. It selects no texture
  // stage itself.
  void bind(Texture& time) {
    time.object = TextureObject{{}, time.texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    time.ref = TextureRef{};
    time.ref.object = &time.object;
    time.ref.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(time.id, &time.ref, 0);
  }
  // A texture of `size` texels under `id`: a disc whose edge softens with
  // `softness` (white premultiplied by an alpha falling outwards), or white throughout when
  // softness is negative.
  void add_texture(uint32_t id, uint32_t size, float softness) {
    Texture& t = textures_[texture_count_++];
    t.id = id;
    ASSERT_EQ(gpu_create_texture(gfx_dev(), size, size, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &t.texture),
              GPU_OK);
    GpuMappedBox box = {};
    ASSERT_EQ(gpu_lock_texture(gfx_dev(), t.texture, 0, 0, nullptr, 0, &box), GPU_OK);
    env_gl_soft_disc(box, size, softness);
    ASSERT_EQ(gpu_unlock_texture(gfx_dev(), t.texture, 0, 0), GPU_OK);
    bind(t);
  }

  // A cube under `id` whose faces run from a warm horizon up to a blue
  // zenith and down to a dark green ground, by each texel's direction.
  void add_cube(uint32_t id) {
    Texture& t = textures_[texture_count_++];
    t.id = id;
    const uint32_t edge = 8;
    ASSERT_EQ(gpu_create_cube_texture(gfx_dev(), edge, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &t.texture), GPU_OK);
    // Each of the six faces is a separate surface, with its own lock, pitch and unlock.
    for (uint32_t face = 0; face < 6; ++face) {
      GpuMappedBox box = {};
      ASSERT_EQ(gpu_lock_texture(gfx_dev(), t.texture, face, 0, nullptr, 0, &box), GPU_OK);
      for (uint32_t y = 0; y < edge; ++y)
        for (uint32_t x = 0; x < edge; ++x) {
          const float a = (float(x) + 0.5f) / float(edge) * 2.0f - 1.0f, b = (float(y) + 0.5f) / float(edge) * 2.0f - 1.0f;
          // One direction per face in the order +x, -x, +y, -y, +z, -z, with the face's own axis
          // at length 1. The vector is longer than 1 away from the face centre, hence the division
          // that makes up a true sine of elevation.
          const float dir[6][3] = {{1, -b, -a}, {-1, -b, a}, {a, 1, b}, {a, -1, -b}, {a, -b, 1}, {-a, -b, -1}};
          const float* d = dir[face];
          const float up = d[1] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          float r = 0.9f - 0.8f * up, g = 0.35f - 0.15f * up, bl = 0.5f + 0.5f * up;
          // The sky ramp above is replaced below the horizon. Green then runs from 0.4 at the
          // horizon to 0 straight down, so no channel goes negative before the conversion to
          // unsigned.
          if (up < 0.0f) r = 0.1f, g = 0.4f + 0.4f * up, bl = 0.1f;
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
              0xff000000u | uint32_t(r * 255.0f) << 16 | uint32_t(g * 255.0f) << 8 | uint32_t(bl * 255.0f);
        }
      ASSERT_EQ(gpu_unlock_texture(gfx_dev(), t.texture, face, 0), GPU_OK);
    }
    bind(t);
  }

  // The kind started and reset at a fixed seed, seen from its own camera.
  void start_sky() {
    ViewRecord& view = sky_view_;  // the view stack keeps a pointer to it
    view = {};
    view.camera = kSpinningSkyCamera;
    gfx_init_view(&view, gfx_persp_params(0.8f, 1.0f, 1.0f, 4096.0f));
    gfx_reset_view_stack(&view);
    g_cam_main_view = view;
    // Seeded right before create, so whatever create, start and reset draw from this generator is
    // the same on every run.
    rand_seed_taus88(20261214u, &g_rand_state);
    sky_ = static_cast<SpinningSky*>(kSpinningSkyOps.create(AssetRowHandle{}));
    // Leaves sky_ null without failing here; the cases assert on it straight after the call.
    if (!sky_) return;
    kSpinningSkyOps.start(sky_, 600.0f, 0.0f, play_);
    g_cam_main_view = view;  // the start took the camera; the test's view stays
    kSpinningSkyOps.reset(sky_, play_);
  }

  // The layer's records drawn as their classes would: the panels' function
  // commands, then the background's mesh record.
  void draw_layer() {
    // One state spans both loops: each command enters with its own words, and leave is called once
    // after the last.
    WordsState state;
    for (const DrawRecord* r = layers_[0].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      // The list node is at the start of a function command, so the pointer can be cast directly.
      // A mesh command holds its node further in, which is why the second loop subtracts the
      // member's offset.
      const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
      const ShaderPair* pair;
      GpuVertexDecl* decl;
      ASSERT_TRUE(gfx_resolve_words(c->words, &pair, &decl));
      state.enter(c->words, pair, decl);
      c->draw(pair, decl, c->words.lo, c->words.hi, c->user_data);
    }
    for (const DrawRecord* r = layers_[0].lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
      const auto* m = reinterpret_cast<const MeshCommandRecord*>(reinterpret_cast<const uint8_t*>(r) -
                                                                 offsetof(MeshCommandRecord, record));
      const ShaderPair* pair;
      GpuVertexDecl* decl;
      ASSERT_TRUE(gfx_resolve_words(m->command.words, &pair, &decl));
      state.enter(m->command.words, pair, decl);
      m->command.item(pair, &m->world, m->command.words.lo, m->command.words.hi, m->command.item_user_data);
      // The item routine has dealt with the world matrix; the vertices and the draw itself are
      // supplied here. Indices are counted as a triangle list, so 36 elements are 12 triangles,
      // and the vertex count is the buffer's size over the stride.
      const GpuBuffer* vb = m->command.vertices.object;
      gpu_set_stream_source(gfx_dev(), 0, vb->vertices, 0, kCutBackgroundVertexBytes);
      env_draw_indexed(m->command.indices.object, m->command.element_count / 3, vb->size / kCutBackgroundVertexBytes);
    }
    state.leave();
  }

  GlImage render() {
    GlImage image;
    image.width = image.height = kSize;
    image.rgba.resize(kSize * kSize * 4);
    EXPECT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    EXPECT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
    draw_layer();
    // The field's commands through the environment class, over the sky.
    DrawClassRecord* cls = &g_env_draw_type.record;
    for (DrawRecord* r = layers_[0].lists[cls->index].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      // Submit must accept the single item before its routine runs, and the routine is chosen by
      // the slot in the item's key. Items go through one at a time, in list order.
      EXPECT_EQ(cls->submit(cls, &item, 1), 1u);
      cls->routines[item.key.slot()](cls, item.key.slot(), &item, 1);
    }
    gpu_end_scene(gfx_dev());
    GpuSurface bb = {};
    EXPECT_EQ(gpu_back_buffer(gfx_dev(), &bb), GPU_OK);
    EXPECT_TRUE(gpu_gl_read_surface(gfx_dev(), bb, image.rgba.data(), image.rgba.size()));
    return image;
  }

  static constexpr uint32_t kRegionBytes = 1 << 18;
  // One entry per picture and point pass, plus one for the plain white texture and one for the
  // optional cube. A further texture needs a larger array, as texture_count_ is not checked.
  Texture textures_[kPictures + kEnvPointPasses + 2];
  uint32_t texture_count_ = 0;
  bool started_ = false;
  FrameRegions saved_regions_ = {};
  DrawLayer* layers_ = nullptr;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord saved_main_view_ = {};
  SpinningSky* sky_ = nullptr;
  ViewRecord sky_view_ = {};
  SkyFlight* flight_ = nullptr;
  // Constructed before SetUp and destroyed after TearDown, so it spans the record region and
  // layers allocated in between.
  ArenaScope arena_;
  // The play's view the sky reads: the test's hues (and the flight's song).
  PlayView play_;
  std::unique_ptr<EnvPlayViewScope> play_scope_;
};

TEST_F(GlSpinningSky, KindFromItsCameraFullAndHalfFaded) {
  if (!started_) return;
  start_sky();
  ASSERT_NE(sky_, nullptr);
  ASSERT_GT(sky_->sky.panel_count, 0u);
  ASSERT_NE(sky_->field.cells, nullptr);
  struct Case {
    const char* golden;
    uint16_t level;
  } cases[] = {{"spinning_sky_fade_1", kEnvFadeFull}, {"spinning_sky_fade_half", kEnvFadeFull / 2}};
  for (const Case& c : cases) {
    std::memset(static_cast<void*>(layers_), 0, sizeof(DrawLayer) * kDrawLayers);
    // Rewinding reuses the region for this frame. It goes together with zeroing the layers, whose
    // lists point into the records about to be overwritten.
    g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
    sky_->fade = EnvFade{kEnvVisible, c.level};
    // The clock is the same for both frames, which leaves the fade level as the input that
    // changes.
    g_env_time = 640.0f;
    kSpinningSkyOps.update(sky_, play_);
    // Set again so that draw sees exactly the level under test, whatever update did to the fade.
    sky_->fade = EnvFade{kEnvVisible, c.level};
    kSpinningSkyOps.draw(sky_, 0, play_);
    const GlImage image = render();
    gl_expect_golden(image, c.golden, 3);
  }
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
}

// With its background cube the sky is the cube's gradient behind the
// panels (times the set's tint), and the dark parts of keyed pictures melt
// into it.
TEST_F(GlSpinningSky, BackgroundCubeBehindThePanels) {
  if (!started_) return;
  // The cube's texture id is the part of the set's draw word above bit 21. The cast to unsigned
  // keeps a set top bit from being smeared down by the shift. The cube is in place before the kind
  // is created.
  add_cube(uint32_t(kCutMeshSets[1].draw_word) >> 21);
  start_sky();
  ASSERT_NE(sky_, nullptr);
  std::memset(static_cast<void*>(layers_), 0, sizeof(DrawLayer) * kDrawLayers);
  g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
  g_env_time = 640.0f;
  kSpinningSkyOps.update(sky_, play_);
  sky_->fade = EnvFade{kEnvVisible, kEnvFadeFull};
  kSpinningSkyOps.draw(sky_, 0, play_);
  gl_expect_golden(render(), "spinning_sky_cube", 3);
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
}

// The sky flight at two song positions of a hand-written path: the camera
// moved along it, the panels and field drawn from where it stands.
TEST_F(GlSpinningSky, FlightAtTwoSongPositions) {
  if (!started_) return;
  play_.song_end_seconds = 20.0f;
  rand_seed_taus88(20261215u, &g_rand_state);
  Mat34 placement;
  mat34_identity(&placement);
  const std::vector<float> path = sky_flight_path_words();
  // The path is handed over as raw bytes, so its length is the number of floats times 4.
  flight_ = env_make_sky_flight(placement, reinterpret_cast<const uint8_t*>(path.data()), path.size() * 4);
  ASSERT_NE(flight_, nullptr);
  play_.song_seconds = 0.0f;
  kSkyFlightOps.start(flight_, 20.0f, 20.0f, play_);
  kSkyFlightOps.reset(flight_, play_);
  ASSERT_NE(flight_->parts.field.cells, nullptr);
  struct Case {
    const char* golden;
    float song;
  } cases[] = {{"sky_flight_2s", 2.0f}, {"sky_flight_9s", 9.0f}};
  for (const Case& c : cases) {
    std::memset(static_cast<void*>(layers_), 0, sizeof(DrawLayer) * kDrawLayers);
    g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
    play_.song_seconds = c.song;
    // The environment clock runs down while the song runs up: 18 at 2 seconds and 11 at 9 seconds,
    // matching the 20 second end.
    g_env_time = 20.0f - c.song;
    kSkyFlightOps.update(flight_, play_);
    ViewRecord view = {};
    // Asked for after update and installed before draw, so that the draw and the later playback
    // use the camera of this song position.
    view.camera = env_sky_flight_camera(flight_, c.song);
    gfx_init_view(&view, gfx_persp_params(0.8f, 1.0f, 1.0f, 4096.0f));
    gfx_reset_view_stack(&view);
    g_cam_main_view = view;
    kSkyFlightOps.draw(flight_, 0, play_);
    const GlImage image = render();
    gl_expect_golden(image, c.golden, 3);
  }
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
}

}  // namespace spinning_sky_gl_test
