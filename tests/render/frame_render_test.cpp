// The renderer's start-up creates the main window and the device; its frame
// begin pumps the window and reports quit when the window asks; a frame
// ends with the present.
#include <gtest/gtest.h>
#include <SDL.h>

#include <vector>

#include "core/frame_state.h"
#include "input/input.h"
#include "render/frame_render.h"
#include "started_renderer.h"

namespace {

struct WindowFrameTest : StartedRenderer {
  void SetUp() override {
    g_frame_state = FrameState{};
    StartedRenderer::SetUp();
  }
  // Runs frame begins until quit, at most `limit` of them; the count run.
  static uint32_t frames_until_quit(uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && !g_frame_state.quit) {
      gfx_begin_frame();
      ++n;
    }
    return n;
  }
};

TEST_F(WindowFrameTest, WindowOpensHiddenShowsAndQuitsOnACloseRequest) {
  EXPECT_EQ(inp_main_window, g_main_window.window);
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
  e.window.windowID = SDL_GetWindowID(sdl);
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  gfx_begin_frame();
  EXPECT_EQ(g_frame_state.quit, 1);
  EXPECT_EQ(g_main_window.window, nullptr);
  EXPECT_EQ(inp_main_window, nullptr);
}

TEST_F(WindowFrameTest, UnattendedFrameLimitQuitsInTheFrameThatReachesIt) {
  os_harness_set_frame_limit(5);
  EXPECT_EQ(frames_until_quit(100), 5u);
  EXPECT_EQ(g_main_window.window, nullptr);
}

TEST_F(WindowFrameTest, AFrameClearsInsideItsSceneAndEndsWithThePresent) {
  gfx_begin_frame();
  gfx_render_frame();
  std::vector<GpuOp> frame;
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
    GpuOp op = gpu_rec_calls(dev())[i].op;
    if (op == GPU_OP_BEGIN_SCENE || op == GPU_OP_CLEAR || op == GPU_OP_END_SCENE || op == GPU_OP_PRESENT)
      frame.push_back(op);
  }
  EXPECT_EQ(frame, (std::vector<GpuOp>{GPU_OP_BEGIN_SCENE, GPU_OP_CLEAR, GPU_OP_END_SCENE, GPU_OP_PRESENT}));
  EXPECT_EQ(gpu_rec_calls(dev())[gpu_rec_call_count(dev()) - 1].op, GPU_OP_PRESENT);
  // A present that finds the device lost is recovered by the next frame begin.
  gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET);
  gfx_render_frame();
  EXPECT_TRUE(g_gfx_device.lost);
  gfx_begin_frame();
  EXPECT_FALSE(g_gfx_device.lost);
  EXPECT_EQ(g_frame_state.quit, 0);
}

}  // namespace
