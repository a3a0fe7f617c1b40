/*
 * Drives the play's hit marker calls with the stage's sprite functions installed as hooks, then
 * reads the sprite instances straight out of the batch memory. Markers are added, updated or reset
 * through the play, while the sprites age only when a test asks for it. That lets a test empty the
 * sprite lists while the play still holds its markers, and see which ones an update brings back.
 */
#include "stage/hit_marker_sprites.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory/arena.h"
#include "play/notes/judgement.h"

namespace {

// The play's hit markers reach the stage's sprite lists through the marker
// hooks, as the game installs them.
class HitMarkerSpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = g_arena_top;
    gfx_create_instance_heap(kBatchRegionBytes);
    saved_ = g_play_marker_hooks;
    // The hook returns an untyped pointer, hence the lambda around the start function; SetUp casts
    // the result back to MarkerBatches.
    const PlayMarkerHooks hooks = {[](PlayerLevel* level) -> void* { return stage_start_hit_marker_sprites(level); },
                                   stage_add_hit_marker_sprites, stage_clear_hit_marker_sprites};
    play_set_marker_hooks(&hooks);
    play_start_hit_markers(&list_, nullptr, 8.0f);  // linger 8 rows
    ASSERT_NE(list_.sprites, nullptr);
    record_ = static_cast<MarkerBatches*>(list_.sprites);
  }
  void TearDown() override {
    // Stopped while the test's hooks are still in place; the saved hooks and the arena top go back
    // only afterwards, the reverse of SetUp.
    play_stop_hit_markers(&list_);
    play_set_marker_hooks(&saved_);
    g_arena_top = mark_;
  }
  // (life, tag) of every instance of a list; tag 255 for plain ones.
  static std::vector<std::pair<float, int>> instances(MarkerList* list) {
    std::vector<std::pair<float, int>> out;
    InstanceBatch& b = list->batch;
    // The blocks form a ring with the batch's own member as its head, so the walk ends on coming
    // back to it and an empty ring gives no entries.
    for (BatchBlock* k = b.blocks.next; k != &b.blocks; k = k->next)
      for (uint32_t at = k->start; at < k->used; at += b.type->element_size) {
        // Life is the float at the start of an element; only the 20-byte elements have a tag, in
        // byte 16.
        const uint8_t* e = k->address + at;
        out.push_back({reinterpret_cast<const float*>(e)[0], b.type->element_size == 20 ? int(e[16]) : 255});
      }
    return out;
  }
  void age_all(int frames) {
    for (int i = 0; i < frames; ++i) {
      stage_age_marker_instances(&record_->plain.batch);
      stage_age_tagged_instances(&record_->tagged.batch);
    }
  }
  HitMarkerList list_ = {};
  MarkerBatches* record_ = nullptr;
  PlayMarkerHooks saved_ = {};
  ArenaMark mark_ = nullptr;
};

TEST_F(HitMarkerSpriteTest, EachMarkerShowsAPlainAndALaneTaggedSprite) {
  play_add_hit_marker(&list_, ScreenPoint{1.0f, 2.0f}, 10.0f, 3, kMarkerMiss);
  play_add_hit_marker(&list_, ScreenPoint{4.0f, 5.0f}, 11.0f, 1, kMarkerBadShot);
  EXPECT_EQ(instances(&record_->plain), (std::vector<std::pair<float, int>>{{1.0f, 255}, {1.0f, 255}}));
  EXPECT_EQ(instances(&record_->tagged), (std::vector<std::pair<float, int>>{{1.0f, 3}, {1.0f, 1}}));
  // A second of frames later both have faded out.
  age_all(61);
  EXPECT_TRUE(instances(&record_->plain).empty());
  EXPECT_TRUE(instances(&record_->tagged).empty());
}

// A marker shows again when its row <= t < its row + 8 <= prev. From 30 to 25 the second's end,
// 28, is crossed but the first's, 18, is not; from 26 to 25 neither is.
TEST_F(HitMarkerSpriteTest, RunningBackShowsAgainOnlyMarkersThatHadFadedAndStillLinger) {
  struct Case {
    const char* what;
    float t, prev;
    size_t shown;  // sprites per list afterwards
  };
  // Markers at rows 10 and 20, linger 8: faded after 18 and 28.
  const Case cases[] = {
      {"back from 30 to 25: the second lingers again", 25.0f, 30.0f, 1},
      {"back from 30 to 15: the first lingers again, the second is undone", 15.0f, 30.0f, 1},
      {"back from 26 to 25: nothing had faded", 25.0f, 26.0f, 0},
      {"back from 40 to 29: nothing lingers at 29", 29.0f, 40.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    play_reset_hit_markers(&list_);
    play_add_hit_marker(&list_, ScreenPoint{0, 0}, 10.0f, 0, kMarkerMiss);
    play_add_hit_marker(&list_, ScreenPoint{0, 0}, 20.0f, 1, kMarkerMiss);
    // Empties both lists first, so that any sprite counted after the update was put there by it.
    age_all(61);
    ASSERT_TRUE(instances(&record_->plain).empty());
    play_update_hit_markers(&list_, c.t, c.prev, true);
    EXPECT_EQ(instances(&record_->plain).size(), c.shown);
    EXPECT_EQ(instances(&record_->tagged).size(), c.shown);
  }
}

TEST_F(HitMarkerSpriteTest, TheResetClearsEverySprite) {
  for (int i = 0; i < 300; ++i) play_add_hit_marker(&list_, ScreenPoint{0, 0}, float(i), i % 5, kMarkerMiss);
  EXPECT_EQ(instances(&record_->plain).size(), 300u);
  play_reset_hit_markers(&list_);
  EXPECT_TRUE(instances(&record_->plain).empty());
  EXPECT_TRUE(instances(&record_->tagged).empty());
  // Adding after the reset shows that the lists still take sprites and that none of the 300 comes
  // back.
  play_add_hit_marker(&list_, ScreenPoint{0, 0}, 1.0f, 2, kMarkerMiss);
  EXPECT_EQ(instances(&record_->tagged), (std::vector<std::pair<float, int>>{{1.0f, 2}}));
}

}  // namespace
