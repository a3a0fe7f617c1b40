// The scrolling field of the spinning sky on the gl device, compared with
// golden images: a fixed seed and time seen from the kind's own camera and
// from a shallower one (the layout stays the camera's at start; the view
// turns).
#include <cmath>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "env/env_draw.h"
#include "env/play_hooks.h"
#include "env/scroll_field.h"
#include "env/spinning_sky.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

// Its own namespace: the folder's tests compile in batches.
namespace scroll_field_gl_test {

// Draws the spinning sky's point field through the environment draw class and compares each
// picture with a stored image. The fixture starts the GL device, builds the sprite textures,
// registers the draw class and swaps in its own hues and draw-record memory, which the teardown
// then takes back out. The test starts one field and reuses it for two camera pitches: each pass
// sets the view, queues the field into a layer, submits the layer's record so that the item gets
// its key, and runs the routine picked by that key's slot inside a scene.
constexpr uint32_t kSize = 128;
constexpr uint32_t kGlintTexture = 213;

// Hues as a plain colour wheel: the play's table lives above the environments.
uint32_t field_test_hue(int32_t hue, uint8_t alpha, float saturation) {
  const float h = float(hue % 360) / 60.0f;
  const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
  float rgb[3] = {0, 0, 0};
  const int sector = int(h) % 6;
  const float c[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  for (int i = 0; i < 3; ++i) rgb[i] = 1.0f - saturation + saturation * c[sector][i];
  return uint32_t(alpha) << 24 | uint32_t(rgb[0] * 255.0f) << 16 | uint32_t(rgb[1] * 255.0f) << 8 |
         uint32_t(rgb[2] * 255.0f);
}
// Kept at namespace scope because the hooks are installed by address and must outlive the test
// body, until the teardown replaces them with null.
const EnvPlayHooks kFieldTestHues = {field_test_hue, nullptr};

class GlScrollField : public ::testing::Test {
 protected:
  void SetUp() override {
    const RenderGlStart started = render_start_gl(gpu_test_params(kSize, kSize));
    // The skip returns from here with started_ still false. GoogleTest runs TearDown even then, so
    // that flag is what keeps the device calls there from running without a device.
    if (started == RenderGlStart::kNoOpenGl) GTEST_SKIP() << "no usable OpenGL";
    ASSERT_EQ(started, RenderGlStart::kStarted);
    started_ = true;
    render_prepare_drawing();
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    tex_table_init(kTexFirstDynamicId);
    // Each pass's sprite: a soft disc; the glint texture: white.
    for (uint32_t p = 0; p < kEnvPointPasses; ++p) add_texture(kEnvPassTextures[p], 16, float(p + 1) / 4.0f);
    add_texture(kGlintTexture, 4, -1.0f);
    gfx_clear_draw_classes();
    env_forget_draw_type();
    ASSERT_TRUE(env_register_draw_type_once());
    env_set_slot_geometry(kEnvSlotField, env_field_pass_geometry());
    env_set_play_hooks(&kFieldTestHues);
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    saved_main_view_ = g_cam_main_view;
    // The globals are saved before being pointed at the 64 KiB block, since the teardown puts back
    // whatever was saved here.
    saved_regions_ = g_gfx_frame_regions;
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
  }
  void TearDown() override {
    env_set_slot_geometry(kEnvSlotField, nullptr);
    env_set_play_hooks(nullptr);
    g_cam_main_view = saved_main_view_;
    env_forget_draw_type();
    if (!started_) return;
    g_gfx_frame_regions = saved_regions_;
    gfx_clear_draw_classes();
    gfx_reset_view_stack(nullptr);
    // Textures are unbound and their table slots cleared before the release, so neither still
    // refers to a texture that is gone. The device goes last because the releases above need it.
    gfx_unbind_all_textures();
    for (Texture& t : textures_) {
      tex_clear_slot_key(t.id);
      gpu_release_texture(gfx_dev(), t.texture);
    }
    gfx_release_vertex_formats();
    gfx_device_shutdown();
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
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const float dx = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f;
        const float dy = (float(y) + 0.5f) / float(size) * 2.0f - 1.0f;
        float a = 1.0f;
        if (softness >= 0.0f) {
          const float r = std::sqrt(dx * dx + dy * dy);
          // The floor of 0.05 keeps a softness of zero from dividing by zero, and the clamp makes
          // texels beyond radius 1 transparent. With softness 0.5, a texel at r = 0.75 gets a =
          // 0.5, so alpha 128 and the texel 0x80808080.
          a = std::fmin(1.0f, std::fmax(0.0f, (1.0f - r) / std::fmax(softness, 0.05f)));
        }
        const uint32_t alpha = uint32_t(std::lround(a * 255.0f));
        // Premultiplied: the additive passes show the disc too.
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
            alpha << 24 | alpha * 0x010101u;
      }
    ASSERT_EQ(gpu_unlock_texture(gfx_dev(), t.texture, 0, 0), GPU_OK);
    t.object = TextureObject{{}, t.texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    t.ref = TextureRef{};
    // The ref points into this array element and the table is given the ref's address, so the
    // element has to stay in place until its slot is cleared.
    t.ref.object = &t.object;
    t.ref.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(id, &t.ref, 0);
  }

  // Uses EXPECT throughout, because ASSERT cannot be used in a function that returns a value.
  GlImage read_back_buffer() {
    GlImage image;
    image.width = image.height = kSize;
    image.rgba.resize(kSize * kSize * 4);
    GpuSurface bb = {};
    EXPECT_EQ(gpu_back_buffer(gfx_dev(), &bb), GPU_OK);
    EXPECT_TRUE(gpu_gl_read_surface(gfx_dev(), bb, image.rgba.data(), image.rgba.size()))
        << gpu_gl_last_error(gfx_dev());
    return image;
  }

  struct Texture {
    uint32_t id = 0;
    GpuTexture texture = {};
    TextureObject object = {};
    TextureRef ref = {};
  };
  // One entry for each point pass and one for the glint texture, filled in order by add_texture.
  Texture textures_[kEnvPointPasses + 1];
  uint32_t texture_count_ = 0;
  bool started_ = false;
  FrameRegions saved_regions_ = {};
  ViewRecord saved_main_view_ = {};
  ArenaScope arena_;
};

TEST_F(GlScrollField, SpinningSkyFieldFromTwoPitches) {
  if (!started_) return;
  struct Case {
    const char* golden;
    float pitch_down;  // radians below the horizon
  } cases[] = {{"scroll_field_steep", 1.309f}, {"scroll_field_shallow", 0.9f}};
  auto* field = static_cast<ScrollField*>(arena_alloc(sizeof(ScrollField), 16));
  *field = ScrollField{};
  // Takes the tangent of half the 0.8 radian angle that the projection below also uses, about
  // 0.423, so the field is laid out for the same opening as it is viewed through.
  const FieldViewShape shape{1.0f, std::tan(0.5f * 0.8f)};
  env_start_field(field, 0x5EEDu, &kScrollFieldDescs[kFieldSpinningSky], kSpinningSkyCamera, shape, 1000.0);
  ASSERT_NE(field->cells, nullptr);
  for (const Case& c : cases) {
    ViewRecord view = {};
    // Looking along -y and down by the pitch, from the kind's position.
    const float s = std::sin(c.pitch_down), co = std::cos(c.pitch_down);
    // The columns are right, up, forward and position, with z as height. The steep case has s of
    // about 0.966 and co of about 0.259, so forward is (0, -0.259, -0.966), nearly straight down
    // from (0, 15, 50).
    view.camera = Mat34{{{-1, 0, 0, 0}, {0, s, -co, 15}, {0, -co, -s, 50}}};
    gfx_init_view(&view, gfx_persp_params(0.8f, 1.0f, 1.0f, 2000.0f));
    gfx_reset_view_stack(&view);
    g_cam_main_view = view;

    DrawLayer layer = {};
    ASSERT_TRUE(env_queue_field(&layer, field, 1.0f)) << c.golden;
    DrawItem item = {};
    item.set_record(layer.lists[g_env_draw_type.record.index].first);
    DrawClassRecord* cls = &g_env_draw_type.record;
    ASSERT_EQ(cls->submit(cls, &item, 1), 1u);
    // The slot indexes the routine table below, so a wrong one has to stop the test before the
    // draw.
    ASSERT_EQ(item.key.slot(), kEnvSlotField);

    ASSERT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    ASSERT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xFF080A18u, 1.0f, 0), GPU_OK);
    EXPECT_GE(cls->routines[item.key.slot()](cls, item.key.slot(), &item, 1), 4) << c.golden;
    ASSERT_EQ(gpu_end_scene(gfx_dev()), GPU_OK);
    const GlImage image = read_back_buffer();
    uint32_t lit = 0;
    // Addition binds before the comparison, so each pixel adds 1 when its three channels sum to
    // more than 120. The clear colour sums to 8 + 10 + 24 = 42 and does not count.
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) lit += image.at(x, y)[0] + image.at(x, y)[1] + image.at(x, y)[2] > 120;
    // Points, not a wash: some pixels lit, most dark.
    EXPECT_GT(lit, 50u) << c.golden;
    EXPECT_LT(lit, kSize * kSize / 2) << c.golden;
    gl_expect_golden(image, c.golden, 3);
  }
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
}

}  // namespace scroll_field_gl_test
