/*
 * Checks the list of score pop-ups: where a new one is inserted, what values it starts with, which
 * ones going back in time removes, and how a full list makes room. Each test pushes pop-ups
 * through the fixture and reads the list's count and entries directly. Times are in rows, and a
 * pop-up's value serves as its label.
 */
#include "play/score_popups.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr float kRps = 8.0f;  // lifetime 4 rows

struct PopupListTest : ::testing::Test {
  std::unique_ptr<ScorePopupList> list = std::make_unique<ScorePopupList>();
  void SetUp() override { list->count = 0; }
  // With `now` left at 0, no pop-up with a time of 0 or later has run out, so a push does not make
  // room by accident.
  ScorePopup* push(float time, int32_t value, float now = 0.0f) {
    return play_insert_score_popup(list.get(), kRps, now, 0, 0, 0, value, 0, 1, time, 1);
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
  EXPECT_FLOAT_EQ(p->lifetime, kRps * 0.5f);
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
  // Rows 1 and 2 are past their four-row lifetime at 9.5, yet the forward case keeps all six: this
  // update does not drop pop-ups for age.
  const Case cases[] = {
      {"forward play drops nothing", 9.5f, false, 6},
      {"back by one row drops that row's pop-ups", 9.5f, true, 4},
      {"back to an equal time keeps those at it", 9.0f, true, 4},
      {"back before everything empties the list", 0.5f, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list->count = 0;
    for (float t : {1.0f, 2.0f, 8.0f, 9.0f, 10.0f, 10.0f}) push(t, int32_t(t));
    play_update_score_popup_list(list.get(), kRps, c.now, c.went_back);
    EXPECT_EQ(list->count, c.left);
  }
}

TEST_F(PopupListTest, AFullListDropsRunOutPopupsElseShowsNoNewOne) {
  for (int32_t i = 0; i < kScorePopupCapacity; ++i) ASSERT_NE(push(float(i) / 16.0f, i), nullptr);
  // At time 0 none has run out: the new pop-up is refused and nothing moves.
  EXPECT_EQ(push(30.0f, 9999, 0.0f), nullptr);
  EXPECT_EQ(list->count, kScorePopupCapacity);
  EXPECT_EQ(list->entries[0].value, 0);
  // At 7.125 rows those up to 3.125 have run out (lifetime 4): they make room.
  ASSERT_NE(push(200.0f, 9999, 7.125f), nullptr);
  // Times are sixteenths of a row, exact in a float. Entry 50 is at 3.125 and ends at exactly
  // 7.125, which counts as run out, so entries 0 to 50 go: 51 in all, and one comes in.
  EXPECT_EQ(list->count, kScorePopupCapacity - 51 + 1);
  EXPECT_EQ(list->entries[0].value, 51);
  EXPECT_EQ(list->entries[list->count - 1].value, 9999);
}

}  // namespace
