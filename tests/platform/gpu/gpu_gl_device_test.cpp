// The gl device's conventions (Direct3D's origin, pixel centres, depth range,
// colour byte order and winding), clears, resets, the screenshot harness, the
// late display that test watchers look at and the failure path of shaders.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gpu_gl_fixture.h"
#include "platform/gpu/gpu_gl_funcs.h"
#include "platform/os/os_screenshot.h"
#include "platform/wnd/wnd.h"

namespace {

// Drives the gl device through its public calls and reads single pixels back to pin down where and
// how it draws. Most tests clear the fixture's dev, draw, read the back buffer and end in
// expect_clean; those that provoke errors on dev clear them first. Tests about windows,
// screenshots and released libraries make a further device with its own size or window. The order
// in which they release device, window and runtime is part of what they check.
constexpr uint32_t kBackground = 0xff204080;

using GlDevice = GlDeviceTest;

TEST_F(GlDevice, TheRuntimeOffersAShaderModel3AdapterAndItsFormats) {
  ASSERT_GE(gpu_adapter_count(rt), 1u);
  GpuCaps caps = {};
  ASSERT_EQ(gpu_adapter_caps(rt, 0, &caps), GPU_OK);
  EXPECT_EQ(caps.vertex_shader_version, gpu_vs_version(3, 0));
  EXPECT_EQ(caps.pixel_shader_version, gpu_ps_version(3, 0));
  EXPECT_GE(caps.max_texture_width, 2048u);
  EXPECT_EQ(gpu_runtime_kind(rt), GPU_BACKEND_GL);
  // The table pairs formats with usages, since support hangs on both: DXT1 is fine as a plain
  // texture but refused as a render target, and A8R8G8B8 is refused as a depth surface.
  struct Case {
    uint32_t usage;
    GpuResourceType type;
    GpuFormat format;
    GpuResult expected;
  } cases[] = {
      {0, GPU_RTYPE_TEXTURE, GPU_FMT_DXT1, GPU_OK},
      {0, GPU_RTYPE_TEXTURE, GPU_FMT_ATI2, GPU_OK},
      {0, GPU_RTYPE_VOLUMETEXTURE, GPU_FMT_DXT5, GPU_OK},
      {0, GPU_RTYPE_VOLUMETEXTURE, GPU_FMT_ATI1, GPU_NOT_AVAILABLE},
      {GPU_USAGE_RENDERTARGET, GPU_RTYPE_TEXTURE, GPU_FMT_R32F, GPU_OK},
      {GPU_USAGE_RENDERTARGET, GPU_RTYPE_TEXTURE, GPU_FMT_DXT1, GPU_NOT_AVAILABLE},
      {GPU_USAGE_DEPTHSTENCIL, GPU_RTYPE_SURFACE, GPU_FMT_D24S8, GPU_OK},
      {GPU_USAGE_DEPTHSTENCIL, GPU_RTYPE_SURFACE, GPU_FMT_A8R8G8B8, GPU_NOT_AVAILABLE},
      {0, GPU_RTYPE_TEXTURE, GPU_FMT_UYVY, GPU_NOT_AVAILABLE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gpu_check_device_format(rt, 0, GPU_FMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
        << std::hex << c.format << " usage " << c.usage;
  expect_clean();
}

TEST_F(GlDevice, AClearFillsTheViewportWithinTheScissorAndTheRectangles) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  // Starts at 8 and is 48 wide and high, so it covers pixels 8 to 55.
  GpuViewport vp = {8, 8, 48, 48, 0.0f, 1.0f};
  ASSERT_EQ(gpu_set_viewport(dev, &vp), GPU_OK);
  GpuRect rect = {0, 0, 32, 32};  // only its part inside the viewport
  ASSERT_EQ(gpu_clear(dev, 1, &rect, GPU_CLEAR_TARGET, 0xffff0000, 1.0f, 0), GPU_OK);
  // Cut by the viewport, this leaves pixels 40 to 55. It is set and enabled only after the red
  // clear, which is therefore bounded by its rectangle and the viewport alone.
  GpuRect scissor = {40, 40, 64, 64};
  ASSERT_EQ(gpu_set_scissor_rect(dev, &scissor), GPU_OK);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_SCISSORTESTENABLE, 1), GPU_OK);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff00ff00, 1.0f, 0), GPU_OK);
  GlImage image = read_back_buffer();
  // Edges are checked from both sides: red starts at 8 and not 7, and ends at 31 and not 32.
  EXPECT_EQ(image.argb(7, 7), kBackground);
  EXPECT_EQ(image.argb(8, 8), 0xffff0000u);
  EXPECT_EQ(image.argb(31, 31), 0xffff0000u);
  EXPECT_EQ(image.argb(32, 31), kBackground);
  EXPECT_EQ(image.argb(40, 40), 0xff00ff00u);
  EXPECT_EQ(image.argb(55, 55), 0xff00ff00u);
  EXPECT_EQ(image.argb(56, 56), kBackground);  // outside the viewport
  expect_golden(image, "clear");
  expect_clean();
}

// The late display for watchers: each present hands over the frame presented
// that many presents before, as it was drawn; the first presents hand over
// nothing, and setting the watcher again starts afresh.
TEST_F(GlDevice, APresentWatcherSeesEachFrameTheGivenNumberOfPresentsLate) {
  // Collects the first byte of each frame handed over. The clear colour carries the frame's number
  // in red, so the list shows which frames came and in what order.
  struct Seen {
    std::vector<uint8_t> reds;
    // Static, so it can serve as a plain callback; the context pointer brings back the Seen object
    // it belongs to.
    static void look(void* context, const uint8_t* rgba, uint32_t width, uint32_t height) {
      EXPECT_EQ(width, uint32_t(kSize));
      EXPECT_EQ(height, uint32_t(kSize));
      static_cast<Seen*>(context)->reds.push_back(rgba[0]);
    }
  };
  for (const uint32_t late : {0u, 3u}) {
    Seen seen;
    gpu_gl_set_present_watcher(dev, Seen::look, &seen, late);
    for (uint32_t n = 0; n < 6; ++n) {
      ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff000000u | (10u + n) << 16, 1.0f, 0), GPU_OK);
      ASSERT_EQ(gpu_present(dev), GPU_OK);
    }
    std::vector<uint8_t> expected;
    // Frame n has red 10 + n. With no delay all six arrive, 10 to 15; three presents late, only
    // 10, 11 and 12 come out before the loop ends.
    for (uint32_t n = 0; n + late < 6; ++n) expected.push_back(uint8_t(10 + n));
    EXPECT_EQ(seen.reds, expected) << late;
  }
  // The watcher still points at a Seen that ended with the loop, so it has to be removed before
  // the next present.
  gpu_gl_set_present_watcher(dev, nullptr, nullptr, 0);
  ASSERT_EQ(gpu_present(dev), GPU_OK);
  expect_clean();
}

TEST_F(GlDevice, RowZeroIsTheTopAndPackedColoursAreArgbWords) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  // Clip-space y = 1 is the top of the target.
  draw_rect(0, 0, 64, 16, 0x80ff8040);
  GlImage image = read_back_buffer();
  // Red 0xff and blue 0x40 differ, so swapped colour bytes would fail here; an image upside down
  // would have the colour in rows 48 to 63 instead.
  EXPECT_EQ(image.argb(5, 0), 0x80ff8040u);
  EXPECT_EQ(image.argb(5, 15), 0x80ff8040u);
  EXPECT_EQ(image.argb(5, 16), kBackground);
  EXPECT_EQ(image.argb(5, 63), kBackground);
  expect_clean();
}

TEST_F(GlDevice, PixelCentresLieOnIntegerCoordinates) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  // Has to fill exactly columns 10 to 19 and rows 20 to 29. The loop walks the top row and the
  // left column, and the four checks after it look one pixel outside each side.
  draw_rect(10, 20, 20, 30, 0xffffffff);
  GlImage image = read_back_buffer();
  for (uint32_t i = 0; i < 10; i++) {
    EXPECT_EQ(image.argb(10 + i, 20), 0xffffffffu);
    EXPECT_EQ(image.argb(10, 20 + i), 0xffffffffu);
  }
  EXPECT_EQ(image.argb(9, 25), kBackground);
  EXPECT_EQ(image.argb(20, 25), kBackground);
  EXPECT_EQ(image.argb(15, 19), kBackground);
  EXPECT_EQ(image.argb(15, 30), kBackground);

  // A texture drawn texel for pixel with linear filtering shows each texel
  // unmixed: texel centres meet pixel centres.
  GpuTexture tex = {};
  ASSERT_EQ(gpu_create_texture(dev, 16, 16, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &tex), GPU_OK);
  GpuMappedBox box = {};
  ASSERT_EQ(gpu_lock_texture(dev, tex, 0, 0, nullptr, 0, &box), GPU_OK);
  // Neighbouring texels are black and white, so a shift of half a texel under linear filtering
  // would average them to grey and miss both expected values. Rows are stepped by row_pitch, which
  // may be larger than 16 * 4 bytes.
  for (uint32_t y = 0; y < 16; y++)
    for (uint32_t x = 0; x < 16; x++)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
          ((x + y) & 1) ? 0xffffffff : 0xff000000;
  ASSERT_EQ(gpu_unlock_texture(dev, tex, 0, 0), GPU_OK);
  ASSERT_EQ(gpu_set_texture(dev, 0, tex), GPU_OK);
  ASSERT_EQ(gpu_set_sampler_state(dev, 0, GPU_SAMP_MINFILTER, GPU_TEXF_LINEAR), GPU_OK);
  ASSERT_EQ(gpu_set_sampler_state(dev, 0, GPU_SAMP_MAGFILTER, GPU_TEXF_LINEAR), GPU_OK);
  use_shaders(ps_texture);
  // As large as the texture, so that one texel falls on one pixel.
  draw_rect(32, 32, 48, 48, 0xffffffff);
  image = read_back_buffer();
  for (uint32_t y = 0; y < 16; y++)
    for (uint32_t x = 0; x < 16; x++) {
      uint8_t want = ((x + y) & 1) ? 255 : 0;
      ASSERT_NEAR(image.at(32 + x, 32 + y)[0], want, 1) << x << "," << y;
    }
  gpu_release_texture(dev, tex);
  expect_clean();
}

// Runs its tests once with the depth range left to the driver and once with it forced into the
// shaders.
class GlDepthRange : public GlDeviceTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The switch takes no device and so acts on the whole process. It is on only while the base
  // class sets up and is turned off straight after, or later tests would inherit it.
  void SetUp() override {
    gpu_gl_force_shader_depth(GetParam());
    GlDeviceTest::SetUp();
    gpu_gl_force_shader_depth(false);
  }
};

TEST_P(GlDepthRange, ClipSpaceDepthRunsFromZeroToOne) {
  if (!dev) return;
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  // Both ends of the range and a step beyond each. OpenGL's usual range starts at -1, where z
  // -0.01 would still be drawn. The case z 1.0 equals the cleared depth, so it also needs a depth
  // test that lets equal values pass.
  struct Case {
    float z;
    bool drawn;
  } cases[] = {{-0.01f, false}, {0.0f, true}, {0.5f, true}, {1.0f, true}, {1.01f, false}};
  for (uint32_t i = 0; i < 5; i++) draw_rect(float(i * 8), 0, float(i * 8 + 8), 8, 0xffffffff, cases[i].z);
  GlImage image = read_back_buffer();
  for (uint32_t i = 0; i < 5; i++)
    EXPECT_EQ(image.argb(i * 8 + 4, 4), cases[i].drawn ? 0xffffffffu : kBackground) << "z " << cases[i].z;

  // The nearer surface stays, whatever the order: depth is tested and written.
  draw_rect(0, 16, 32, 32, 0xffff0000, 0.3f);
  // Green at 0.6 loses to red at 0.3 in columns 16 to 31 and shows from 32 on, until blue at 0.2
  // covers it from column 40. The checks at 20, 36 and 44 take one pixel from each part.
  draw_rect(16, 16, 48, 32, 0xff00ff00, 0.6f);
  draw_rect(40, 16, 64, 32, 0xff0000ff, 0.2f);
  image = read_back_buffer();
  EXPECT_EQ(image.argb(20, 20), 0xffff0000u);
  EXPECT_EQ(image.argb(36, 20), 0xff00ff00u);
  EXPECT_EQ(image.argb(44, 20), 0xff0000ffu);
  expect_clean();
}

// Bool gives false and true; the lambda turns them into readable test names, so a failure tells
// which of the two depth paths broke.
INSTANTIATE_TEST_SUITE_P(DriverAndShaderDepth, GlDepthRange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("InTheShaders") : std::string("ByTheDriver");
                         });

TEST_F(GlDevice, CullingTakesClockwiseOnTheScreenAsFront) {
  struct Case {
    GpuCull cull;
    bool clockwise;
    bool drawn;
  } cases[] = {
      {GPU_CULL_CCW, true, true},  {GPU_CULL_CCW, false, false}, {GPU_CULL_CW, true, false},
      {GPU_CULL_CW, false, true},  {GPU_CULL_NONE, true, true},  {GPU_CULL_NONE, false, true},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a triangle drawn by an earlier one cannot pass for this one.
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_CULLMODE, c.cull), GPU_OK);
    // Top left, top right, bottom left: clockwise as seen on the screen.
    GlTestVertex a = {-1, 1, 0.5f, 1, 0, 0, 0xffffffff}, b = {1, 1, 0.5f, 1, 0, 0, 0xffffffff},
                 d = {-1, -1, 0.5f, 1, 0, 0, 0xffffffff};
    // The same three corners either way. Taking the bottom left before the top right walks the
    // triangle counter-clockwise.
    if (c.clockwise) draw(GPU_PT_TRIANGLELIST, {a, b, d}, 1);
    else draw(GPU_PT_TRIANGLELIST, {a, d, b}, 1);
    // The triangle covers the upper left half of the target, and (4, 4) lies well inside it.
    EXPECT_EQ(read_back_buffer().argb(4, 4), c.drawn ? 0xffffffffu : kBackground)
        << "cull " << c.cull << (c.clockwise ? " clockwise" : " counter-clockwise");
  }
  expect_clean();
}

TEST_F(GlDevice, AShaderThatDoesNotBuildFailsItsDrawWithTheCompilersWords) {
  // Fails in the compiler, because the name nothing is not declared.
  GpuPixelShader broken = make_ps("#version 330 core\nout vec4 o_color0;\nvoid main() { o_color0 = nothing; }\n");
  // Valid GLSL, but it has no output called o_color0, the name the device asks for.
  GpuPixelShader no_output = make_ps("#version 330 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n");
  // Valid GLSL too, but its input lacks the usage and index form, such as a_position0, that ties
  // an input to a vertex element.
  GpuVertexShader odd_input =
      make_vs("#version 330 core\nin vec4 position;\nvoid main() { gl_Position = position; }\n");
  struct Case {
    GpuVertexShader vs;
    GpuPixelShader ps;
    const char* words;
  } cases[] = {
      {vs, broken, "does not compile"},
      {vs, no_output, "o_color0"},
      {odd_input, ps_colour, "names no vertex element"},
  };
  for (const Case& c : cases) {
    gpu_set_vertex_shader(dev, c.vs);
    gpu_set_pixel_shader(dev, c.ps);
    // Emptied first, so that the words found below come from this case and not from the one
    // before.
    gpu_gl_clear_error(dev);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    // Asked twice: the message stays the same, the failure is remembered.
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 1), GPU_INVALID_CALL);
      EXPECT_NE(std::strstr(gpu_gl_last_error(dev), c.words), nullptr) << gpu_gl_last_error(dev);
    }
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  }
  // The device draws on with shaders that build.
  gpu_gl_clear_error(dev);
  // Goes back to the fixture's pair, since the loop left a failing combination bound.
  use_shaders(ps_colour);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  draw_rect(0, 0, 8, 8, 0xff00ff00);
  EXPECT_EQ(read_back_buffer().argb(2, 2), 0xff00ff00u);
  expect_clean();
}

TEST_F(GlDevice, MisusedCallsFailWithAMessage) {
  void* p = nullptr;
  // The lock stays open until the unlock further down; the second lock and the first draw are
  // refused because of it.
  ASSERT_EQ(gpu_lock_vertex_buffer(dev, vb, 0, 0, GPU_LOCK_DISCARD, &p), GPU_OK);
  EXPECT_EQ(gpu_lock_vertex_buffer(dev, vb, 0, 0, 0, &p), GPU_INVALID_CALL);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 1), GPU_INVALID_CALL);
  EXPECT_NE(std::strstr(gpu_gl_last_error(dev), "locked"), nullptr);
  ASSERT_EQ(gpu_unlock_vertex_buffer(dev, vb), GPU_OK);
  // Reading past the end of the buffer is refused, not sent to the driver.
  EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLELIST, 4000, 1), GPU_INVALID_CALL);
  EXPECT_NE(std::strstr(gpu_gl_last_error(dev), "past"), nullptr);
  // Still inside the scene here, and a present is only taken outside one.
  EXPECT_EQ(gpu_present(dev), GPU_INVALID_CALL);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  // The scene is over and the buffer unlocked, so being outside a scene is now the reason for the
  // refusal, as the message confirms.
  EXPECT_EQ(gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 1), GPU_INVALID_CALL);
  EXPECT_NE(std::strstr(gpu_gl_last_error(dev), "outside a scene"), nullptr);
  const float c[4] = {};
  // Eight registers from 220 would end at 227, but pixel shader model 3 has 224 float registers, 0
  // to 223.
  EXPECT_EQ(gpu_set_ps_constants(dev, 220, c, 8), GPU_INVALID_CALL);
  gpu_gl_clear_error(dev);
  expect_clean();
}

TEST_F(GlDevice, AResetWaitsForTheDefaultPoolAndBringsANewBackBuffer) {
  GpuTexture tex = {};
  // A texture in the default pool does not survive a reset, so while it exists the device refuses
  // to reset and reports that it still needs one.
  ASSERT_EQ(gpu_create_texture(dev, 8, 8, 1, GPU_USAGE_RENDERTARGET, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &tex),
            GPU_OK);
  GpuPresentParams p = params;
  p.back_buffer_width = 32;
  p.back_buffer_height = 16;
  EXPECT_EQ(gpu_reset(dev, &p, nullptr), GPU_INVALID_CALL);
  EXPECT_EQ(gpu_device_state(dev), GPU_DEVICE_NOT_RESET);
  gpu_release_texture(dev, tex);
  gpu_release_vertex_buffer(dev, vb);
  // The handle is emptied after the release, so the fixture is not left holding a buffer that is
  // gone.
  vb = {};
  ASSERT_EQ(gpu_reset(dev, &p, nullptr), GPU_OK);
  EXPECT_EQ(gpu_device_state(dev), GPU_OK);
  GpuSurface bb = {};
  GpuResourceDesc desc = {};
  ASSERT_EQ(gpu_back_buffer(dev, &bb), GPU_OK);
  ASSERT_EQ(gpu_surface_desc(dev, bb, &desc), GPU_OK);
  // The refused attempt must not have counted: the size comes from the reset that succeeded.
  EXPECT_EQ(desc.width, 32u);
  EXPECT_EQ(desc.height, 16u);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff112233, 1.0f, 0), GPU_OK);
  GlImage image = read_back_buffer();
  EXPECT_EQ(image.argb(31, 15), 0xff112233u);
  // The refused reset left its message behind, which expect_clean should not meet.
  gpu_gl_clear_error(dev);
  expect_clean();
}

TEST_F(GlDevice, FramesArePresentedIntoAWindowMadeWithAGlSurface) {
  const char* kClass = "gpu gl test";
  ASSERT_TRUE(wnd_register_class(kClass, wnd_default_proc));
  // The flag affects windows made while it is on, so only the first window gets a GL surface and
  // the second is made without.
  wnd_set_gl_surface(true);
  WndWindow* window = wnd_create_window(kClass, "gl", WND_STYLE_POPUP, 0, 0, 80, 60);
  wnd_set_gl_surface(false);
  WndWindow* plain = wnd_create_window(kClass, "plain", WND_STYLE_POPUP, 0, 0, 80, 60);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(plain, nullptr);
  GpuPresentParams p = params;
  p.back_buffer_width = p.back_buffer_height = 0;  // the window's size
  GpuDevice* windowed = nullptr;
  // A window without a GL surface cannot be presented into, so the device is refused and not made
  // with some other surface.
  EXPECT_EQ(gpu_create_device(rt, 0, plain, &p, nullptr, &windowed), GPU_NOT_AVAILABLE);
  ASSERT_EQ(gpu_create_device(rt, 0, window, &p, nullptr, &windowed), GPU_OK);
  // The sizes went in as zero; the device writes the ones it took from the window back into p.
  EXPECT_EQ(p.back_buffer_width, 80u);
  EXPECT_EQ(p.back_buffer_height, 60u);
  for (int frame = 0; frame < 3; frame++) {
    ASSERT_EQ(gpu_clear(windowed, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff00ff00, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_present(windowed), GPU_OK);
  }
  EXPECT_EQ(gpu_gl_poll_driver_errors(windowed), 0u);
  gpu_release_device(windowed);
  wnd_destroy_window(window);
  wnd_destroy_window(plain);
  wnd_unregister_class(kClass);
  expect_clean();
}

// A close request destroys the main window before the device is released;
// the release must still run with a usable context.
TEST_F(GlDevice, TheDeviceOutlivesItsWindow) {
  const char* kClass = "gpu gl outlive";
  ASSERT_TRUE(wnd_register_class(kClass, wnd_default_proc));
  wnd_set_gl_surface(true);
  WndWindow* window = wnd_create_window(kClass, "gl", WND_STYLE_POPUP, 0, 0, 64, 48);
  wnd_set_gl_surface(false);
  ASSERT_NE(window, nullptr);
  GpuPresentParams p = params;
  p.back_buffer_width = p.back_buffer_height = 0;
  GpuDevice* windowed = nullptr;
  ASSERT_EQ(gpu_create_device(rt, 0, window, &p, nullptr, &windowed), GPU_OK);
  // Belongs to the windowed device and hides the fixture's member of the same name within this
  // test.
  GpuVertexBuffer vb{};
  ASSERT_EQ(gpu_create_vertex_buffer(windowed, 256, GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &vb),
            GPU_OK);
  ASSERT_EQ(gpu_present(windowed), GPU_OK);
  // The window goes first. Both releases after it still make GL calls, although the window the
  // device presented into no longer exists.
  wnd_destroy_window(window);
  gpu_release_vertex_buffer(windowed, vb);
  gpu_release_device(windowed);
  wnd_unregister_class(kClass);
  expect_clean();
}

// The same with the device's window as the process's last GL window, as in
// the game at quit: SDL would unload the GL libraries with it, and the
// release would call into unmapped code. The libraries stay while the
// device lives, and the function table is cleared once nothing holds them.
TEST(GlDeviceAlone, TheLastWindowGoingLeavesTheDeviceItsLibraries) {
  // A plain TEST with its own runtime: the fixture's rt would be a second holder of the GL
  // libraries, and the final check could not see the table cleared.
  GpuRuntime* rt = gpu_runtime_create(GPU_BACKEND_GL);
  if (!rt) GTEST_SKIP() << "no usable OpenGL: " << gpu_gl_unavailable_reason();
  const char* kClass = "gpu gl last window";
  ASSERT_TRUE(wnd_register_class(kClass, wnd_default_proc));
  wnd_set_gl_surface(true);
  WndWindow* window = wnd_create_window(kClass, "gl", WND_STYLE_POPUP, 0, 0, 64, 48);
  wnd_set_gl_surface(false);
  ASSERT_NE(window, nullptr);
  GpuPresentParams p = gpu_test_params(0, 0);
  GpuDevice* dev = nullptr;
  ASSERT_EQ(gpu_create_device(rt, 0, window, &p, nullptr, &dev), GPU_OK);
  GpuVertexBuffer vb{};
  ASSERT_EQ(gpu_create_vertex_buffer(dev, 256, GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &vb), GPU_OK);
  ASSERT_EQ(gpu_present(dev), GPU_OK);
  wnd_destroy_window(window);
  // The code the table points at is still mapped.
  Dl_info info{};
  // dladdr gives 0 for an address that lies in no loaded library, so this detects unmapped code
  // without calling into it.
  EXPECT_NE(dladdr(reinterpret_cast<void*>(g_gl.DeleteBuffers), &info), 0) << "the GL library was unloaded";
  gpu_release_vertex_buffer(dev, vb);
  gpu_release_device(dev);
  // The holders let go one at a time: with the device released the runtime alone keeps the table
  // filled, and releasing the runtime empties it.
  EXPECT_NE(g_gl.DeleteBuffers, nullptr) << "the runtime still holds the library";
  gpu_runtime_release(rt);
  EXPECT_EQ(g_gl.DeleteBuffers, nullptr) << "a table into unloaded libraries is cleared";
  wnd_unregister_class(kClass);
}

TEST_F(GlDevice, TheHarnessWritesTheLastPresentedFrame) {
  char path[] = "/tmp/kelvo_gl_shotXXXXXX";
  // Creates the file and so reserves a unique name; only the name is needed, hence the close right
  // after.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  os_harness_set_screenshot_path(path);
  GpuDevice* second = nullptr;
  GpuPresentParams p = params;
  p.back_buffer_width = 16;
  p.back_buffer_height = 8;
  ASSERT_EQ(gpu_create_device(rt, 0, nullptr, &p, nullptr, &second), GPU_OK);
  // Taken away again once the device exists. The picture is still written below, so the device
  // must have picked up the path when it was made.
  os_harness_set_screenshot_path(nullptr);
  ASSERT_EQ(gpu_clear(second, 0, nullptr, GPU_CLEAR_TARGET, 0xff00ff00, 1.0f, 0), GPU_OK);
  ASSERT_EQ(gpu_present(second), GPU_OK);
  // Drawn after the last present: not part of the picture.
  ASSERT_EQ(gpu_clear(second, 0, nullptr, GPU_CLEAR_TARGET, 0xffff0000, 1.0f, 0), GPU_OK);
  // The file is read only after the release, when no further present can change which frame was
  // the last.
  gpu_release_device(second);
  GlImage shot;
  ASSERT_TRUE(gl_read_png(path, &shot));
  std::remove(path);
  ASSERT_EQ(shot.width, 16u);
  ASSERT_EQ(shot.height, 8u);
  EXPECT_EQ(shot.argb(0, 0), 0xff00ff00u);
  EXPECT_EQ(shot.argb(15, 7), 0xff00ff00u);
  expect_clean();
}

// A script's shot is the frame presented in the round it asks, written
// beside the screenshot under a plain name; names that would leave the
// folder are refused, as is a shot with no screenshot to sit beside.
TEST_F(GlDevice, AScriptsShotIsTheFramePresentedInItsRound) {
  char folder[] = "/tmp/kelvo_gl_shotsXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string last = std::string(folder) + "/last.png", mid = std::string(folder) + "/mid.png";
  // Asked before any screenshot path is set, so there is no folder the shot could go to.
  EXPECT_FALSE(os_harness_request_shot("mid.png")) << "no screenshot named";
  os_harness_set_screenshot_path(last.c_str());
  // In order: an empty name, a step up, a subfolder, a leading dot, a space and an absolute path.
  for (const char* refused : {"", "../mid.png", "sub/mid.png", ".mid.png", "mid png", "/tmp/mid.png"})
    EXPECT_FALSE(os_harness_request_shot(refused)) << refused;
  GpuDevice* second = nullptr;
  GpuPresentParams p = params;
  p.back_buffer_width = 16;
  p.back_buffer_height = 8;
  ASSERT_EQ(gpu_create_device(rt, 0, nullptr, &p, nullptr, &second), GPU_OK);
  const uint32_t colours[3] = {0xff00ff00u, 0xffff0000u, 0xff0000ffu};
  // Three frames, with the shot asked for in the second round between clear and present. The mid
  // picture must then be red, while the screenshot holds the last frame, blue.
  for (uint32_t colour : colours) {
    ASSERT_EQ(gpu_clear(second, 0, nullptr, GPU_CLEAR_TARGET, colour, 1.0f, 0), GPU_OK);
    if (colour == colours[1]) {
      ASSERT_TRUE(os_harness_request_shot("mid.png"));
    }
    ASSERT_EQ(gpu_present(second), GPU_OK);
  }
  gpu_release_device(second);
  // The path stays set throughout the loop, because a shot is refused without one.
  os_harness_set_screenshot_path(nullptr);
  GlImage shot;
  ASSERT_TRUE(gl_read_png(mid, &shot));
  EXPECT_EQ(shot.argb(3, 3), colours[1]);
  ASSERT_TRUE(gl_read_png(last, &shot));
  EXPECT_EQ(shot.argb(3, 3), colours[2]);
  std::filesystem::remove_all(folder);
  expect_clean();
}

}  // namespace
