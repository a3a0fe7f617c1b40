#include "frontend/pages/info_box.h"

#include <gtest/gtest.h>

#include "core/system/frame_state.h"
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "play/song/challenges.h"

namespace {

struct InfoBoxTest : ::testing::Test {
  void SetUp() override {
    saved_ = g_save.live;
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
  struct Case {
    const char* what;
    uint8_t ranks;
    uint32_t string;
  };
  const Case cases[] = {
      {"never rated", 0x00, 405},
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
  g_save.load_mode = kSaveLoadRunning;
  EXPECT_EQ(fe_info_rating_string(5), 405u) << "no live record while a load runs";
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
  EXPECT_EQ(fe_info_shrink(kFeInfoSmallestSize), kFeInfoSmallestSize);
}

TEST_F(InfoBoxTest, OpeningStartsLowAndTheRectRisesWithThePosition) {
  fe_info_open(kFeInfoChallenge, 3);
  EXPECT_EQ(g_fe_info.page.want_shown, 1);
  EXPECT_EQ(g_fe_info.position, 0.0f);
  fe_info_show(kFeInfoLevel, 7, 1.0f);
  EXPECT_EQ(g_fe_info.kind, kFeInfoLevel);
  EXPECT_EQ(g_fe_info.number, 7);
  AnchoredRect low, high;
  fe_info_rect(&low, 0.0f);
  fe_info_rect(&high, 1.0f);
  EXPECT_EQ(low.bottom, 700.0f);
  EXPECT_EQ(high.top, 410.0f);
  EXPECT_GT(low.top, high.top);
  EXPECT_GE(low.right - low.left, 920.0f);
  // A closed box starts its next showing at the full size.
  g_fe_info.fit = 0.3f;
  fe_info_close();
  g_fe_info.page.shown = 0;
  fe_info_draw();
  EXPECT_EQ(g_fe_info.fit, 1.0f);
}

}  // namespace
