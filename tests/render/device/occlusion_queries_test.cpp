// The occlusion query pool: handles, polling, recycling and device loss.
#include "render/device/occlusion_queries.h"

#include "../render_fixture.h"

namespace {

class Queries : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_query_pool(kQueryCapacity);
  }
  void TearDown() override {
    gfx_release_query_pool();
    RenderFixture::TearDown();
  }
  static uint32_t issue() {
    const uint32_t h = gfx_issue_query();
    if (h) gfx_end_query(h);
    return h;
  }
};

TEST_F(Queries, AnEleventhLiveQueryIsRefused) {
  for (uint32_t i = 0; i < kQueryCapacity; i++) ASSERT_NE(issue(), 0u) << i;
  EXPECT_EQ(issue(), 0u);
}

TEST_F(Queries, AnUnpolledQueryIsRecycledAtTheEndOfTheNextFrame) {
  const uint32_t h = issue();
  gfx_end_frame_queries();
  EXPECT_GE(gfx_query_result(h), 0);  // still live after the frame it was issued in
  gfx_end_frame_queries();
  gfx_end_frame_queries();
  EXPECT_EQ(gfx_query_result(h), GFX_QUERY_STALE);
  // Its place and handle serve again under a new generation.
  const uint32_t again = issue();
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, h);
}

TEST_F(Queries, ReadyAndStaleHandlesAreReleasedByThePoll) {
  uint32_t set[3] = {issue(), 0, issue()};
  const uint32_t first = set[0];
  gfx_release_query(first);  // stale now
  EXPECT_EQ(gfx_poll_query_set(set), 0);  // the second's count (no pixels drawn)
  EXPECT_EQ(set[0], 0u);
  EXPECT_EQ(set[2], 0u);
  EXPECT_EQ(gfx_poll_query_set(set), GFX_QUERY_NONE);
}

TEST_F(Queries, VisibilityIsTheScaledCountAndZeroWithoutQueries) {
  QueryVisibility v = {0.5f, 0, {issue(), 0, 0}};
  EXPECT_EQ(gfx_query_visibility(&v, 10.0f), 0.0f);  // a count of 0
  EXPECT_EQ(v.pending, 0);
  v.share = 0.7f;
  EXPECT_EQ(gfx_query_visibility(&v, 10.0f), 0.0f);  // nothing issued
  EXPECT_EQ(v.pending, 255);
}

TEST_F(Queries, AfterADeviceLossEveryHandleIsStale) {
  QueryVisibility v = {0.5f, 0, {issue(), issue(), 0}};
  gfx_resources_lose();
  EXPECT_EQ(gfx_query_result(v.handles[0]), GFX_QUERY_STALE);
  // A stale read counts as one frame of waiting, then the share drops to 0.
  EXPECT_EQ(gfx_query_visibility(&v, 1.0f), 0.5f);
  EXPECT_EQ(gfx_query_visibility(&v, 1.0f), 0.0f);
  gfx_resources_restore();
}

}  // namespace
