// The input script's pointer lines: moves and button presses become SDL
// mouse events for the window, in order, at their frame; lines that name no
// button or leave the window's coordinate range are ignored. Key taps press
// and let go one round apart.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/os_frame_clock.h"
#include "platform/os/os_harness_notes.h"
#include "platform/pad/pad.h"
#include "support/temp_folder.h"

namespace {

struct PadScriptTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    unsetenv("KELVO_INPUT");
    pad_script_reset();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
  void script(const char* text) {
    const std::string path = dir_.file("input.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
    setenv("KELVO_INPUT", path.c_str(), 1);
    pad_script_reset();
  }
  // The mouse events a frame of the script pushes, as short texts.
  std::vector<std::string> frame(uint32_t count) {
    pad_script_frame(count, 7);
    std::vector<std::string> out;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      char text[64];
      if (ev.type == SDL_MOUSEMOTION) {
        std::snprintf(text, sizeof text, "move %d %d held %u window %u", ev.motion.x, ev.motion.y,
                      unsigned(ev.motion.state), unsigned(ev.motion.windowID));
      } else if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) {
        std::snprintf(text, sizeof text, "%s %d at %d %d", ev.type == SDL_MOUSEBUTTONDOWN ? "down" : "up",
                      ev.button.button, ev.button.x, ev.button.y);
      } else if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
        std::snprintf(text, sizeof text, "key %s %s", ev.type == SDL_KEYDOWN ? "down" : "up",
                      SDL_GetKeyName(ev.key.keysym.sym));
      } else {
        continue;
      }
      out.push_back(text);
    }
    return out;
  }
  TempFolder dir_;
};

TEST_F(PadScriptTest, PointerLinesBecomeMouseEventsAtTheirFrame) {
  script(
      "3 pointer move 640 360\n"
      "4 pointer down left\n"
      "5 pointer move 10 20\n"
      "5 pointer up left\n"
      "6 pointer down extra1\n"
      "7 pointer down thumb   # no such button\n"
      "7 pointer sideways left\n"
      "7 pointer move 40000 5\n"
      "7 pointer move 1\n");
  EXPECT_TRUE(frame(2).empty());
  EXPECT_EQ(frame(3), (std::vector<std::string>{"move 640 360 held 0 window 7"}));
  EXPECT_EQ(frame(4), (std::vector<std::string>{"down 1 at 640 360"}));
  EXPECT_EQ(frame(5), (std::vector<std::string>{"move 10 20 held 1 window 7", "up 1 at 10 20"}));
  EXPECT_EQ(frame(6), (std::vector<std::string>{"down " + std::to_string(SDL_BUTTON_X1) + " at 10 20"}));
  EXPECT_TRUE(frame(7).empty());
}

// Lines that wait on the game's notes run their rounds after the round of
// the k-th note that contains their text, once, late rather than never.
TEST_F(PadScriptTest, LinesAfterANoteRunTheirRoundsAfterItsKthOccurrence) {
  script(
      "2 after 1 \"song ended\" pointer move 1 1\n"
      "0 after 2 \"failed\" pointer move 2 2\n"
      "1 after 1 \"failed\" pointer move 3 3\n"
      "1 after 0 \"failed\" pointer move 4 4   # no 0th note\n"
      "1 after 1 \"unclosed pointer move 5 5\n");
  EXPECT_TRUE(frame(1).empty());
  os_harness_note("the song failed");  // during round 1
  os_harness_note("a note of nothing");
  EXPECT_EQ(frame(2), (std::vector<std::string>{"move 3 3 held 0 window 7"}));
  EXPECT_TRUE(frame(3).empty());
  os_harness_note("failed again");  // during round 3
  os_harness_note("song ended");
  EXPECT_EQ(frame(3), (std::vector<std::string>{"move 2 2 held 0 window 7"}));
  EXPECT_TRUE(frame(4).empty());
  // Round 5 was skipped by the pump: the line runs at the next one.
  EXPECT_EQ(frame(6), (std::vector<std::string>{"move 1 1 held 0 window 7"}));
  os_harness_note("song ended");
  os_harness_note("failed");
  for (uint32_t n = 7; n < 12; ++n) EXPECT_TRUE(frame(n).empty()) << n;
}

// Lines by the clock run in the first round whose frame lies their seconds
// after the moment their note stands for: the same moment at 30 and at 144
// frames a second, to within a frame. A line by the clock needs a note.
TEST_F(PadScriptTest, LinesByTheClockRunTheirSecondsAfterTheMomentOfTheirNote) {
  struct Rate {
    double step;
    uint32_t round;  // the round whose frame is the first at or past 0.25 s after the bar began
  };
  for (const Rate rate : {Rate{1.0 / 30.0, 8}, Rate{1.0 / 144.0, 36}}) {
    SCOPED_TRACE(rate.step);
    script(
        "0.25s after 1 \"bar 3 starts\" pointer move 1 1\n"
        "0.5s pointer move 9 9   # by the clock without a note: nothing\n");
    os_harness_set_frame_seconds(rate.step);
    pad_script_frame(1, 7);
    // The bar began a third of a frame before the round that notes it.
    os_harness_note_past("bar 3 starts", rate.step / 3.0);
    std::vector<std::string> seen;
    uint32_t ran_at = 0;
    for (uint32_t n = 2; n < 80 && !ran_at; ++n) {
      os_harness_step_frame_clock();
      if (!frame(n).empty()) ran_at = n;
    }
    os_harness_set_frame_seconds(0.0);
    EXPECT_EQ(ran_at, rate.round);
  }
}

// A tap is one line: the key goes down at its round and up at the next (or
// the next the pump runs), by frame or after a note; a tap of no key is
// nothing.
TEST_F(PadScriptTest, AKeyTapPressesAndLetsGoOneRoundApart) {
  script(
      "2 key tap Space\n"
      "3 key tap 1\n"
      "3 key down Return\n"
      "1 after 1 \"song started\" key tap N\n"
      "4 key tap NoSuchKey\n");
  EXPECT_TRUE(frame(1).empty());
  EXPECT_EQ(frame(2), (std::vector<std::string>{"key down Space"}));
  EXPECT_EQ(frame(3), (std::vector<std::string>{"key up Space", "key down 1", "key down Return"}));
  os_harness_note("the song started");
  EXPECT_EQ(frame(4), (std::vector<std::string>{"key up 1", "key down N"}));
  // Round 5 was skipped by the pump: the release comes at the next one.
  EXPECT_EQ(frame(6), (std::vector<std::string>{"key up N"}));
  for (uint32_t n = 7; n < 10; ++n) EXPECT_TRUE(frame(n).empty()) << n;
}

}  // namespace
