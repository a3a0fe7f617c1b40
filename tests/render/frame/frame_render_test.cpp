// The renderer's start-up creates the main window and the device; its frame
// begin pumps the window and reports quit when the window asks; a frame
// ends with the present.
#include <gtest/gtest.h>
#include <SDL.h>

#include <vector>

#include "core/system/frame_state.h"
#include "render/frame/path.h"
#include "../fake_input_hooks.h"
#include "../started_renderer.h"

namespace {

// The fixture for the window's life: SetUp gives each test a fresh frame state and a started
// renderer, and the tests then drive frame begins by hand and read the quit flag and the window
// pointers.
struct WindowFrameTest : StartedRenderer {
  void SetUp() override {
    // The frame state is a global that outlives a test, so a quit left at 1 by the test before
    // would make frames_until_quit return 0 at once. It is cleared ahead of the base start-up so
    // that anything start-up writes there stays.
    g_frame_state = FrameState{};
    StartedRenderer::SetUp();
  }
  // Runs frame begins until quit, at most `limit` of them; the count run.
  static uint32_t frames_until_quit(uint32_t limit) {
    uint32_t n = 0;
    // Quit is tested before a frame and not after it, so the frame that raises quit is still
    // counted. The limit ends the loop when nothing asks to quit.
    while (n < limit && !g_frame_state.quit) {
      gfx_begin_frame();
      ++n;
    }
    return n;
  }
};

TEST_F(WindowFrameTest, WindowOpensHiddenShowsAndQuitsOnACloseRequest) {
  EXPECT_EQ(g_fake_input.main_window, g_main_window.window);
  SDL_Window* sdl = static_cast<SDL_Window*>(wnd_sdl_window(g_main_window.window));
  ASSERT_NE(sdl, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN);
  EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL) << "the recording backend draws nowhere";
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Kelvo/Strun");
  core_show_main_window();
  EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN);

  EXPECT_EQ(frames_until_quit(3), 3u) << "nothing asks to quit";
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  // SDL window events name their window by ID, so the event has to carry the ID of the main
  // window.
  e.window.windowID = SDL_GetWindowID(sdl);
  // SDL_PushEvent returns 1 when the event was queued and 0 when a filter dropped it. Without a
  // queued event the checks below would say nothing about closing.
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  // One frame begin takes the event, raises quit and clears both window pointers, so `sdl` must
  // not be used from here on.
  gfx_begin_frame();
  EXPECT_EQ(g_frame_state.quit, 1);
  EXPECT_EQ(g_main_window.window, nullptr);
  EXPECT_EQ(g_fake_input.main_window, nullptr);
}

TEST_F(WindowFrameTest, UnattendedFrameLimitQuitsInTheFrameThatReachesIt) {
  os_harness_set_frame_limit(5);
  // The cap of 100 is far above the limit of 5, so a result of 5 can only come from quit being
  // raised inside the fifth frame begin. Raised one frame later, the count would be 6.
  EXPECT_EQ(frames_until_quit(100), 5u);
  EXPECT_EQ(g_main_window.window, nullptr);
}

TEST_F(WindowFrameTest, AFrameClearsInsideItsSceneAndEndsWithThePresent) {
  gfx_begin_frame();
  gfx_render_frame();
  std::vector<GpuOp> frame;
  // The log is not cleared first, so scene, clear or present calls it already holds would show up
  // in the sequence as well.
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
    GpuOp op = gpu_rec_calls(dev())[i].op;
    if (op == GPU_OP_BEGIN_SCENE || op == GPU_OP_CLEAR || op == GPU_OP_END_SCENE || op == GPU_OP_PRESENT)
      frame.push_back(op);
  }
  EXPECT_EQ(frame, (std::vector<GpuOp>{GPU_OP_BEGIN_SCENE, GPU_OP_CLEAR, GPU_OP_END_SCENE, GPU_OP_PRESENT}));
  // This looks at the unfiltered log: no device call of any kind may follow the present.
  EXPECT_EQ(gpu_rec_calls(dev())[gpu_rec_call_count(dev()) - 1].op, GPU_OP_PRESENT);
  // A present that finds the device lost is recovered by the next frame begin.
  gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET);
  // The loss is noticed during this frame and only flagged. The flag stays up until the next frame
  // begin, and recovering must not raise quit.
  gfx_render_frame();
  EXPECT_TRUE(g_gfx_device.lost);
  gfx_begin_frame();
  EXPECT_FALSE(g_gfx_device.lost);
  EXPECT_EQ(g_frame_state.quit, 0);
}

}  // namespace

// ---- The frame's pass order ----------------------------------------------------------

#include <map>
#include <string>

#include "core/memory/arena.h"
#include "../draw_fixture.h"
#include "render/view/cameras.h"
#include "render/draw/items.h"
#include "render/frame/params.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"

namespace {

// What a frame does, in order: device calls of interest and, for each draw
// routine call, the layer its records came from ("L7"), with the
// mirrored-view flag while it drew ("L7m").
struct FrameLog {
  // A draw routine gets no pointer to the fixture, so the log lives in function statics. The key
  // is the address of a record's header, and SetUp empties the map because those addresses mean
  // nothing to a later test.
  static std::map<const DrawRecord*, int>& layers() {
    static std::map<const DrawRecord*, int> m;
    return m;
  }
  // Each draw is stored with the number of device calls recorded before it, which render() uses to
  // merge the two logs.
  static std::vector<std::pair<size_t, std::string>>& draws() {
    static std::vector<std::pair<size_t, std::string>> d;
    return d;
  }
  static int routine(DrawClassRecord*, uint32_t, DrawItem* first, uint32_t) {
    // The first record names the layer for the whole call, which works because fill_layers puts
    // one record in each layer. A record missing from the map would be inserted with 0 and read as
    // L0.
    std::string s = "L" + std::to_string(layers()[first->record()]);
    if (g_gfx_mirrored_view) s += "m";
    draws().push_back({gpu_rec_call_count(g_gfx_device.device), s});
    return 0;
  }
};

struct FrameOrder : StartedRenderer {
  void SetUp() override {
    g_frame_state = FrameState{};
    StartedRenderer::SetUp();
    // Other draw classes are removed first so that the test's class takes index 0, the list that
    // fill_layers appends to.
    gfx_clear_draw_classes();
    for (auto& r : routines) r = FrameLog::routine;
    // The class record points at the fixture's own array, so TearDown clears the classes before
    // the fixture is gone.
    cls = DrawClassRecord{nullptr, 0, 1, routines};
    gfx_register_draw_class(&cls);
    FrameLog::layers().clear();
    FrameLog::draws().clear();
    saved_post = g_gfx_post_control;
    saved_flags = g_gfx_video_flags;
    // Antialiasing changes which targets a frame uses, so it is off unless a test turns it on
    // after SetUp.
    g_gfx_video_flags = uint8_t(g_gfx_video_flags & ~GFX_VIDEO_ANTIALIAS);
    // The first frame is already begun here, so a test may fill the layers and render at once. A
    // second frame needs its own gfx_begin_frame before its layers are filled.
    gfx_begin_frame();
  }
  void TearDown() override {
    g_gfx_post_control = saved_post;
    g_gfx_video_flags = saved_flags;
    g_gfx_mirror_flag = 0;
    gfx_clear_draw_classes();
    StartedRenderer::TearDown();
  }
  // One fixed-depth colour record in each of the layers.
  void fill_layers() {
    for (int k = 0; k < int(kDrawLayers); k++) {
      BoundedDrawRecord* r = arena_record(GFX_RECORD_NO_CULL | GFX_RECORD_COLOUR, 0, {0, 0, 0, 1}, 1);
      core_slist_append(g_gfx_layers[k].lists, 0, &r->header);
      FrameLog::layers()[&r->header] = k;
    }
  }
  // Draws and device calls of the frame, merged in order.
  std::vector<std::string> render() {
    // Call indices must start at 0 for this frame to match the counts stored with the draws. The
    // draw log is not cleared here, so a test that renders twice clears it in between.
    gpu_rec_clear_log(dev());
    gfx_render_frame();
    std::vector<std::pair<size_t, std::string>> events = FrameLog::draws();
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const char* name = nullptr;
      switch (calls[i].op) {
        case GPU_OP_BEGIN_SCENE: name = "Begin"; break;
        case GPU_OP_END_SCENE: name = "End"; break;
        // A clear that includes depth is named ClearDepth even if it clears colour too;
        // ClearColour means that depth was left alone.
        case GPU_OP_CLEAR: name = calls[i].a[1] & GPU_CLEAR_ZBUFFER ? "ClearDepth" : "ClearColour"; break;
        case GPU_OP_STRETCH_RECT: name = "Copy"; break;
        case GPU_OP_PRESENT: name = "Present"; break;
        default: break;
      }
      // A device call at index i happened before a draw logged at count i + 1.
      if (name) events.push_back({i + 1, name});
    }
    // A draw logged at count 3 came after calls 0 to 2. Call 2 has key 3 and wins the tie, while
    // call 3 has key 4 and follows the draw. Draws with equal keys keep their order because the
    // sort is stable. The tie rule tells draws by their leading L, so no device call name may
    // begin with that letter.
    std::stable_sort(events.begin(), events.end(), [](const auto& value, const auto& item) {
      return value.first < item.first || (value.first == item.first && value.second[0] != 'L' && item.second[0] == 'L');
    });
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.second);
    return out;
  }
  static std::vector<std::string> seq(std::initializer_list<const char*> names) {
    return std::vector<std::string>(names.begin(), names.end());
  }
  DrawRoutineFn routines[1];
  DrawClassRecord cls;
  uint8_t saved_post = 0, saved_flags = 0;
};

TEST_F(FrameOrder, TheLayersOfAFrameInTheirPasses) {
  fill_layers();
  // The mark is taken after the records are allocated, so the later comparison covers just what
  // rendering itself takes from the arena.
  const ArenaMark mark = arena_mark();
  EXPECT_EQ(render(), seq({"Begin", "ClearDepth", "L0", "L1", "L2", "L3", "L4", "Copy", "L5", "L6", "L7", "L8", "L9",
                           "ClearColour", "L10", "L11", "L12", "L13", "L14", "L15", "L16", "L17", "L18", "L19", "L20",
                           "L21", "L22", "L23", "Copy", "End", "Present"}))
      << "layers 10 and 11 draw into the distortion buffer, cleared to neutral before its first use";
  EXPECT_EQ(arena_mark(), mark);
  // Depth 1 is the base entry alone: each target pushed during the frame has been popped.
  EXPECT_EQ(g_gfx_targets.depth, 1);
  EXPECT_EQ(g_gfx_state.current, 0u);
  EXPECT_EQ(g_gfx_scene.lighting_set, kNoLightingSet);
  EXPECT_EQ(g_gfx_frame.main_depth, nullptr) << "the frame's targets are given back";
  EXPECT_EQ(g_gfx_frame.scene, nullptr);
  EXPECT_EQ(g_gfx_layers[5].lists[0].first, nullptr) << "the frame's records are spent";
  EXPECT_EQ(g_gfx_published_point_lights, nullptr);
  // Layers with nothing in them cost nothing: the frame only clears and copies.
  FrameLog::draws().clear();
  gfx_begin_frame();
  EXPECT_EQ(render(), seq({"Begin", "ClearDepth", "Copy", "Copy", "End", "Present"}));
}

TEST_F(FrameOrder, WithTheTintPassLayersTwoAndSixAreDrawnAfterIt) {
  // An empty post mask keeps the tint pass off for its frame only.
  fill_layers();
  g_gfx_post_control = GFX_POST_EMPTY_MASK;
  const std::vector<std::string> plain = render();
  // The first five events are enough to tell the two orders apart, since with the tint pass L3
  // follows L0 directly.
  EXPECT_EQ(std::vector<std::string>(plain.begin(), plain.begin() + 5), seq({"Begin", "ClearDepth", "L0", "L1", "L2"}));
  // Rendering uses up the mask, so the next frame gets the tint pass without further setting.
  EXPECT_EQ(g_gfx_post_control, 0);
  FrameLog::draws().clear();
  gfx_begin_frame();
  // The first frame spent its records, so the layers need new ones.
  fill_layers();
  g_gfx_frame_params.clear_flag = 1;
  // The pre-pass clears its depth texture (with the depth) and its mask.
  EXPECT_EQ(render(), seq({"Begin", "ClearDepth", "ClearColour", "ClearColour", "L0", "L3", "L4", "Copy", "L5", "Copy",
                           "L1", "L2", "L6", "Copy", "L7", "L8", "L9", "L10", "L11", "L12", "L13", "L14", "L15", "L16",
                           "L17", "L18", "L19", "L20", "L21", "L22", "L23", "Copy", "End", "Present"}))
      << "without antialiasing the pre-pass's depth is kept: only the colour is cleared; the distortion buffer "
         "kept from the frame before holds its content and is not cleared again";
  // TearDown does not restore this parameter, so the test puts it back itself.
  g_gfx_frame_params.clear_flag = 0;
}

TEST_F(FrameOrder, AMirroredFrameMirrorsTheMainViewButNotTheNearView) {
  fill_layers();
  g_gfx_mirror_flag = 1;
  const std::vector<std::string> events = render();
  std::vector<std::string> draws;
  for (const std::string& e : events)
    if (e[0] == 'L') draws.push_back(e);
  // Layer 1 and layers 18 to 23 carry no m, so the flag has to change several times within one
  // frame.
  EXPECT_EQ(draws, seq({"L0m", "L1", "L2m", "L3m", "L4m", "L5m", "L6m", "L7m", "L8m", "L9m", "L10m", "L11m", "L12m", "L13m", "L14m",
                        "L15m", "L16m", "L17m", "L18", "L19", "L20", "L21", "L22", "L23"}));
  EXPECT_EQ(g_gfx_mirrored_view, 0);
  EXPECT_FALSE(gfx_view_is_mirrored(g_cam_main_view)) << "mirrored back after the frame";
}

TEST_F(FrameOrder, PointLightsAreKeptWhenVisibleLitAndThereIsRoom) {
  ViewRecord view = test_view(1, 100);
  std::vector<PointLightEntry> nodes(8, PointLightEntry{{0, 0, 50, 2}, {1, 0.5f, 0.25f}, 1, 0, 0});
  // The far plane is at 100: 101.5 - 2 = 99.5 still reaches inside, while 103 - 2 = 101 for the
  // next node does not.
  nodes[0].sphere = Vec4{0, 0, 101.5f, 2};  // beyond the far plane by less than its radius
  nodes[1].sphere = Vec4{0, 0, 103, 2};     // by more
  nodes[2].light_class = 4;                 // neither bit 0 nor bit 1
  nodes[3].light_class = 2;
  nodes[4].sphere = Vec4{0, 0, 10, 2};
  gfx_clear_point_light_frame(&g_gfx_point_lights);
  gfx_collect_point_lights(uint32_t(nodes.size()), view, nodes.data());
  // Nodes 1 and 2 drop out of the eight. The rest keep their order as nodes 0, 3, 4, 5, 6 and 7,
  // so lights[2] below is node 4 at depth 10.
  ASSERT_EQ(g_gfx_point_lights.count, 6);
  const PointLight& first = g_gfx_point_lights.lights[0];
  EXPECT_NEAR(first.position.z, 101.5f, 1e-4f) << "in the view's space";
  EXPECT_NEAR(first.position.w, 0.5f, 1e-6f) << "the reciprocal of the radius";
  EXPECT_EQ(first.colour.w, 4.0f) << "the squared radius";
  EXPECT_NEAR(g_gfx_point_lights.lights[2].position.z, 10.0f, 1e-4f)
      << "the light behind the far plane and the unlit one are left out";
  // With the count set to 510 there is room for two of the six lights that qualify.
  g_gfx_point_lights.count = 510;
  gfx_collect_point_lights(uint32_t(nodes.size()), view, nodes.data());
  EXPECT_EQ(g_gfx_point_lights.count, 512) << "lights past the 512th are dropped";
  gfx_clear_point_light_frame(&g_gfx_point_lights);
}

TEST_F(FrameOrder, TheFrameBeginEmptiesTheListsAndTheViewsFillTheirPlanes) {
  // Counts are set by hand so that the zeros below can only come from the frame begin.
  g_gfx_visibility.node_count = 7;
  g_gfx_visibility.colour_entry_count = 3;
  gfx_begin_frame();
  EXPECT_EQ(g_gfx_visibility.node_count, 0);
  EXPECT_EQ(g_gfx_visibility.colour_entry_count, 0);
  // The camera moves along z so that the planes differ from those of the reset view. The view must
  // be built before gfx_reset_frame_views, which takes over its planes and depth row.
  g_cam_main_view.camera.r[2].w = 4.0f;
  gfx_build_view(&g_cam_main_view);
  gfx_reset_frame_views();
  EXPECT_EQ(std::memcmp(&g_gfx_visibility.planes, &g_cam_main_view.planes, sizeof(ViewPlanes)), 0);
  EXPECT_EQ(g_gfx_visibility.depth_row.w, g_cam_main_view.view_projection.r[3].w);
  // The main view is a global, so its moved camera is reset for later tests.
  cam_reset_main_view(true);
}

}  // namespace

namespace {

// A device that can multisample, asked for antialiasing.
struct AntialiasedFrame : FrameOrder {
  // The recording adapter has to report a quality level for multisampling before four samples can
  // be granted.
  void configure(GpuRecordingConfig* config) override { config->adapters[0].multisample_quality_levels = 1; }
};

TEST_F(AntialiasedFrame, PassesAfterTheFirstCopyUseTheResolvedDepth) {
  g_gfx_video_flags |= GFX_VIDEO_ANTIALIAS;
  gfx_render_frame();  // asks the device for four samples
  // The first frame only makes the request; the new sample count is in the device parameters after
  // this frame begin.
  gfx_begin_frame();
  ASSERT_EQ(g_gfx_device.params.multisample_type, 4u);
  fill_layers();
  gpu_rec_clear_log(dev());
  gfx_render_frame();
  std::vector<uint32_t> depth_samples;
  std::vector<uint32_t> depth_binds;
  bool cleared_depth = false;
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
    const GpuCall& c = gpu_rec_calls(dev())[i];
    if (c.op == GPU_OP_CREATE_DEPTH_STENCIL) depth_samples.push_back(c.a[4]);
    // Binds of a null surface are skipped, so the first two entries are real depth surfaces.
    if (c.op == GPU_OP_SET_DEPTH_STENCIL && c.a[0]) depth_binds.push_back(c.a[0]);
    if (c.op == GPU_OP_CLEAR && (c.a[1] & GPU_CLEAR_ZBUFFER)) cleared_depth = true;
  }
  EXPECT_EQ(depth_samples, (std::vector<uint32_t>{4, 0})) << "a multisampled main depth and a resolved one";
  ASSERT_GE(depth_binds.size(), 2u);
  EXPECT_NE(depth_binds[0], depth_binds[1]) << "the scene copy is pushed with the resolved depth";
  EXPECT_TRUE(cleared_depth) << "the multisampled main depth is cleared";
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_MULTISAMPLEANTIALIAS), 0u) << "off again after the scene";
}

}  // namespace
