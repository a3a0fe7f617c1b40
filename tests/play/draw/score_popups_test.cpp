/*
 * Checks a time-ordered list of pop-ups and how one pop-up looks at a given moment. The list tests
 * share a fixture whose helper inserts through the real insert call, so ordering, rewinding and
 * the full-list rule are seen through the list's count and entries. The look tests need no list:
 * they fill a single pop-up by hand and compare its text, size, fade, lift and angles with worked
 * values.
 */
#include "play/draw/score_popups.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr float kPopupRps = 8.0f;  // lifetime 4 rows

struct PopupListTest : ::testing::Test {
  std::unique_ptr<ScorePopupList> list = std::make_unique<ScorePopupList>();
  void SetUp() override { list->count = 0; }
  // Returns what the insert returns, which is null when a full list refuses the pop-up. With the
  // default `now` of 0, a pop-up timed at 0 or later cannot have run out yet.
  ScorePopup* push(float time, int32_t value, float now = 0.0f) {
    return play_insert_score_popup(list.get(), kPopupRps, now, 0, 0, 0, value, 0, 1, time, 1);
  }
  std::vector<int32_t> values() const {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < list->count; ++i) v.push_back(list->entries[i].value);
    return v;
  }
};

TEST_F(PopupListTest, InsertsSortedAndEqualTimesKeepTheirOrder) {
  for (auto [time, value] : {std::pair{5.0f, 1}, {3.0f, 2}, {5.0f, 3}, {4.0f, 4}, {3.0f, 5}}) push(time, value);
  EXPECT_EQ(values(), (std::vector<int32_t>{2, 5, 4, 1, 3}));
}

TEST_F(PopupListTest, NewPopupsTakeTheirRangesAndLifetime) {
  const ScorePopup* p = push(2.0f, 300);
  ASSERT_NE(p, nullptr);
  EXPECT_FLOAT_EQ(p->lifetime, kPopupRps * 0.5f);
  EXPECT_GE(p->rise_base, 0.5f);
  EXPECT_LT(p->rise_base, 1.0f + 1e-6f);
  EXPECT_GE(p->rise, 1.0f);
  EXPECT_LE(p->rise, 1.5f);
  for (float s : {p->spin_a, p->spin_b}) {
    EXPECT_GE(s, 0.5f);
    EXPECT_LE(s, 2.0f);
  }
  EXPECT_FLOAT_EQ(g_popup_ranges.base_size, 12.0f);
}

TEST_F(PopupListTest, GoingBackDropsExactlyThePopupsAfterTheNewTime) {
  struct Case {
    const char* what;
    float now;
    bool went_back;
    int32_t left;
  };
  const Case cases[] = {
      {"forward play drops nothing", 9.5f, false, 6},
      {"back by one row drops that row's pop-ups", 9.5f, true, 4},
      {"back to an equal time keeps those at it", 9.0f, true, 4},
      {"back before everything empties the list", 0.5f, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test, not per case, so each case must empty the list itself.
    list->count = 0;
    for (float t : {1.0f, 2.0f, 8.0f, 9.0f, 10.0f, 10.0f}) push(t, int32_t(t));
    // At 9.5 the pop-ups at 1 and 2 are past their 4 rows, yet the forward case still expects all
    // 6: running out alone removes nothing here.
    play_update_score_popup_list(list.get(), kPopupRps, c.now, c.went_back);
    EXPECT_EQ(list->count, c.left);
  }
}

TEST_F(PopupListTest, AFullListDropsRunOutPopupsElseShowsNoNewOne) {
  // Steps of 1/16 are exact in a float, so the run-out limit 7.125 - 4 = 3.125 falls exactly on
  // entry 50; entries 0 to 50 go, 51 in all.
  for (int32_t i = 0; i < kScorePopupCapacity; ++i) ASSERT_NE(push(float(i) / 16.0f, i), nullptr);
  // At time 0 none has run out: the new pop-up is refused and nothing moves.
  EXPECT_EQ(push(30.0f, 9999, 0.0f), nullptr);
  EXPECT_EQ(list->count, kScorePopupCapacity);
  EXPECT_EQ(list->entries[0].value, 0);
  // At 7.125 rows those up to 3.125 have run out (lifetime 4): they make room.
  ASSERT_NE(push(200.0f, 9999, 7.125f), nullptr);
  EXPECT_EQ(list->count, kScorePopupCapacity - 51 + 1);
  EXPECT_EQ(list->entries[0].value, 51);
  EXPECT_EQ(list->entries[list->count - 1].value, 9999);
}

}  // namespace

namespace {

TEST(PopupLookTest, TextShowsTheMultiplierOnlyAboveOne) {
  struct Case {
    const char* what;
    int16_t value;
    uint8_t multiplier;
    bool prefix;
    const char* text;
  };
  // The literals are split after \xD7 because a hex escape would otherwise take the following
  // digit as its own.
  const Case cases[] = {
      {"multiplier 1: the number alone", 250, 1, false, "250"},
      {"multiplier 0 counts as 1", 75, 0, false, "75"},
      {"multiplier 4: number, sign and 4", 250, 4, false, "250\xD7" "4"},
      {"with the prefix option", 90, 2, true, "Le 90\xD7" "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScorePopup p = {};
    p.value = c.value;
    p.multiplier = c.multiplier;
    char text[32];
    const int32_t n = play_format_popup_text(p, c.prefix, text, sizeof text);
    EXPECT_EQ(std::string(text, size_t(n)), c.text);
  }
}

TEST(PopupLookTest, RisesGrowsFadesAndSpinsOverItsLifetime) {
  ScorePopup p = {};
  p.time = 10.0f;
  p.lifetime = 4.0f;
  p.rise = 1.2f;
  p.rise_base = 0.6f;
  p.spin_a = 1.0f;
  p.spin_b = 2.0f;
  struct Case {
    float d;
    bool shown;
    float u, size;
    uint8_t alpha;
  };
  // Two of four rows in, u is 0.5 and alpha 255 x 0.5 = 127.5, cut to 127. The end is exclusive:
  // at 10 + 4 = 14 nothing shows.
  const Case cases[] = {{9.9f, false, 0, 0, 0}, {10.0f, true, 0.0f, 36.0f, 255}, {12.0f, true, 0.5f, 42.0f, 127},
                        {14.0f, false, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    PopupLook look = {};
    ASSERT_EQ(play_popup_look(p, c.d, &look), c.shown);
    if (!c.shown) continue;
    EXPECT_FLOAT_EQ(look.u, c.u);
    EXPECT_FLOAT_EQ(look.text_size, c.size);
    EXPECT_EQ(look.alpha, c.alpha);
    EXPECT_FLOAT_EQ(look.lift, c.u * 1.2f + 0.6f);
    EXPECT_GE(look.angle_b, -3.1415927f);
    EXPECT_LT(look.angle_b, 3.1415927f);
  }
  PopupLook look = {};
  ASSERT_TRUE(play_popup_look(p, 12.0f, &look));
  // Angles are spin times rows elapsed: 2 x 1 = 2 stays, while 2 x 2 = 4 exceeds pi and loses a
  // full turn, giving about -2.283.
  EXPECT_NEAR(look.angle_a, 2.0f, 1e-5f);
  EXPECT_NEAR(look.angle_b, 4.0f - 6.2831855f, 1e-5f) << "wrapped into one turn";
}

}  // namespace
