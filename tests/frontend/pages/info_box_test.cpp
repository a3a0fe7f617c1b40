/*
 * Checks how the info box picks its strings, fades its separator, shrinks its text and moves its
 * rect, mostly by calling the small functions that decide these. They read global state, so each
 * test sets the ranks, load mode or controller state it needs before it asks. The fixture empties
 * the live save record and resets the box, then restores the record and load mode afterwards.
 * Controller globals are outside the fixture, so the hint test puts them back itself. The opening
 * test runs open, show, close and draw in that order on the shared box.
 */
#include "frontend/pages/info_box.h"

#include <gtest/gtest.h>

#include "core/system/frame_state.h"
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "input/controller_types.h"
#include "play/song/challenges.h"

namespace {

struct InfoBoxTest : ::testing::Test {
  void SetUp() override {
    saved_ = g_save.live;
    // SetUp saves the load mode without changing it; the restore is needed because the rating test
    // leaves a running load behind.
    load_mode_ = g_save.load_mode;
    g_save.live = SaveRecord{};
    play_create_challenges();
    fe_info_reset();
  }
  void TearDown() override {
    g_save.live = saved_;
    g_save.load_mode = load_mode_;
    fe_info_reset();
  }
  SaveRecord saved_;
  decltype(g_save.load_mode) load_mode_;
};

// The rating line reads the saved ranks as file data.
TEST_F(InfoBoxTest, RatingStringsTable) {
  // A rank byte holds two families, one per nibble. The larger nibble is taken, capped at 12 and
  // added to 473: 0x93 gives 9 and string 482, 0xFE gives 12 and 485. Zero in both means never
  // rated, string 405.
  struct Case {
    const char* what;
    uint8_t ranks;
    uint32_t string;
  };
  const Case cases[] = {
      {"never rated", 0x00, 405},
      {"the lowest rank", 0x01, 474},
      {"the lowest rank in the second family", 0x10, 474},
      {"family 0", 0x07, 480},
      {"the better family", 0x93, 482},
      {"a nibble above 12 counts as 12", 0x0F, 485},
      {"both above 12", 0xFE, 485},
  };
  for (const Case& c : cases) {
    g_save.live.challenge_ranks[5] = c.ranks;
    EXPECT_EQ(fe_info_rating_string(5), c.string) << c.what;
  }
  EXPECT_EQ(fe_info_rating_string(-1), 405u);
  EXPECT_EQ(fe_info_rating_string(130), 405u);
  // The rank byte is still 0xFE from the last case, so 405 can come only from the load mode.
  g_save.load_mode = kSaveLoadRunning;
  EXPECT_EQ(fe_info_rating_string(5), 405u) << "no live record while a load runs";
}

// Kind 0 tells how to move over the map, or asks for a controller while none
// is in use; other hint kinds show the pointing hint.
TEST_F(InfoBoxTest, HintStringsFollowTheControllerInUse) {
  const uint8_t used = g_controller_used, remembered = g_remembered_slot;
  const ControllerList list = g_controller_lists[2];
  const int player = g_current_player;
  // The list edited below belongs to player 2, so the current player must be 2 for the lookup to
  // reach it.
  g_current_player = 2;
  g_controller_lists[2] = ControllerList{0, 1, {3, kNoSlot}};
  g_remembered_slot = 3;
  struct Case {
    const char* what;
    uint8_t used;
    uint8_t list_slot;
    uint8_t remembered;
    int32_t kind;
    uint32_t string;
  };
  const Case cases[] = {
      {"a controller in use", 1, 3, 3, kFeInfoHint, 486},
      {"no controller used yet", 0, 3, 3, kFeInfoHint, 59},
      {"the current controller is none", 1, kNoSlot, kNoSlot, kFeInfoHint, 59},
      {"another kind", 0, kNoSlot, kNoSlot, 7, 487},
      {"another kind with a controller", 1, 3, 3, 3, 487},
  };
  // String 486 needs both a set used flag and a real slot; losing either gives 59. Other kinds
  // give 487 whatever the controller state.
  for (const Case& c : cases) {
    g_controller_used = c.used;
    g_controller_lists[2].slots[0] = c.list_slot;
    g_remembered_slot = c.remembered;
    EXPECT_EQ(fe_info_hint_string(c.kind), c.string) << c.what;
  }
  g_controller_used = used;
  g_remembered_slot = remembered;
  g_controller_lists[2] = list;
  g_current_player = player;
}

// The line under a challenge's table is full colour 20 units or more above
// the content's bottom, fades toward it and is not drawn at or below it.
TEST_F(InfoBoxTest, SeparatorFadesTowardTheBottom) {
  EXPECT_EQ(fe_info_separator_fade(300.0f, 250.0f), 1.0f);
  EXPECT_EQ(fe_info_separator_fade(300.0f, 280.0f), 1.0f);
  // The fade is the distance to the bottom over 20, held between 0 and 1: (300 - 290) / 20 = 0.5.
  EXPECT_FLOAT_EQ(fe_info_separator_fade(300.0f, 290.0f), 0.5f);
  EXPECT_EQ(fe_info_separator_fade(300.0f, 300.0f), 0.0f);
  EXPECT_EQ(fe_info_separator_fade(300.0f, 320.0f), 0.0f);
  EXPECT_EQ(fe_info_separator_colour(1.0f), 0xFFFFB063u) << "(0.39, 0.69, 1, 1), red in the low byte";
  // At half fade, alpha and blue are 127.5 and round to 0x80, green is 0.345 * 255 = 87.98 or
  // 0x58, and red is 0.195 * 255 = 49.7 or 0x32.
  EXPECT_EQ(fe_info_separator_colour(0.5f), 0x80805832u) << "every channel fades, alpha too";
}

TEST_F(InfoBoxTest, TextShrinksInQuarterStepsDownToTheSmallestSize) {
  float size = kFeInfoTextSize;
  int steps = 0;
  while (size > kFeInfoSmallestSize) {
    const float next = fe_info_shrink(size);
    EXPECT_LT(next, size);
    size = next;
    ++steps;
  }
  EXPECT_EQ(size, kFeInfoSmallestSize);
  EXPECT_EQ(steps, 7);
  // At the smallest size the input comes back unchanged, so a loop that shrinks until text fits
  // must also stop there.
  EXPECT_EQ(fe_info_shrink(kFeInfoSmallestSize), kFeInfoSmallestSize);
}

TEST_F(InfoBoxTest, OpeningStartsLowAndTheRectRisesWithThePosition) {
  fe_info_open(kFeInfoChallenge, 3);
  EXPECT_EQ(g_fe_info.page.want_shown, 1);
  EXPECT_EQ(g_fe_info.position, 0.0f);
  // Showing another subject replaces the kind and number given at opening.
  fe_info_show(kFeInfoLevel, 7, 1.0f);
  EXPECT_EQ(g_fe_info.kind, kFeInfoLevel);
  EXPECT_EQ(g_fe_info.number, 7);
  AnchoredRect low, high;
  fe_info_rect(&low, 0.0f);
  fe_info_rect(&high, 1.0f);
  EXPECT_EQ(low.bottom, 700.0f);
  EXPECT_EQ(high.top, 410.0f);
  // Screen y grows downward, so the smaller top at position 1 is the higher box.
  EXPECT_GT(low.top, high.top);
  EXPECT_GE(low.right - low.left, 920.0f);
  // A closed box starts its next showing at the full size.
  g_fe_info.fit = 0.3f;
  fe_info_close();
  // Forcing shown to 0 skips the close animation, so the draw call finds a hidden box and restores
  // the fit.
  g_fe_info.page.shown = 0;
  fe_info_draw();
  EXPECT_EQ(g_fe_info.fit, 1.0f);
}

}  // namespace
