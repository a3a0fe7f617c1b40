// The renderer's start-up creates the main window; its frame begin pumps it
// and reports quit when the window asks.
#include <gtest/gtest.h>
#include <SDL.h>

#include "core/frame_state.h"
#include "core/main_window.h"
#include "input/input.h"
#include "platform/os/os.h"
#include "render/frame_render.h"
#include "render/renderer.h"

namespace {

struct WindowFrameTest : ::testing::Test {
  void SetUp() override {
    g_frame_state = FrameState{};
    os_harness_set_frame_limit(0);
    gfx_init();
    ASSERT_NE(g_main_window.window, nullptr);
  }
  void TearDown() override {
    gfx_shutdown(nullptr);
    WndMessage m;
    while (wnd_peek_message(&m, nullptr)) {
    }
    os_harness_set_frame_limit(0);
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

}  // namespace
