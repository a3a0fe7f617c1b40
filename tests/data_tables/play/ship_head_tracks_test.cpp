#include "data_tables/play/ship_head_tracks.h"

#include <gtest/gtest.h>

namespace {

// Between keys the turn and lift run linearly; past the ends they follow the
// nearest segment; one key is a constant; a track without keys is at rest.
TEST(ShipHeadTracks, KeysSampleLinearlyAndReachPastTheEnds) {
  const ShipHeadKey keys[] = {{-0.2f, 0.0f, 0.0f}, {0.0f, 0.4f, 1.0f}, {0.5f, 0.4f, 0.0f}};
  const ShipHeadTrack three = {1, 3, keys};
  const ShipHeadTrack one = {1, 1, keys + 1};
  const ShipHeadTrack none = {1, 0, nullptr};
  struct Case {
    const char* what;
    const ShipHeadTrack* track;
    float swing, turn, lift;
  } cases[] = {
      {"on the first key", &three, -0.2f, 0.0f, 0.0f},
      {"half way up", &three, -0.1f, 0.2f, 0.5f},
      {"on the middle key", &three, 0.0f, 0.4f, 1.0f},
      {"in the last segment", &three, 0.25f, 0.4f, 0.5f},
      {"before the first key", &three, -0.4f, -0.4f, -1.0f},
      {"past the last key", &three, 1.0f, 0.4f, -1.0f},
      {"one key", &one, 3.0f, 0.4f, 1.0f},
      {"no keys", &none, 0.3f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    float turn = -9.0f, lift = -9.0f;
    ship_head_track_sample(*c.track, c.swing, &turn, &lift);
    EXPECT_NEAR(turn, c.turn, 1e-6f) << c.what;
    EXPECT_NEAR(lift, c.lift, 1e-6f) << c.what;
  }
}

// The game's head nods by the swing itself: its first node's track maps the
// swing onto the turn exactly, over the whole nod.
TEST(ShipHeadTracks, TheFirstNodeNodsByTheSwingExactly) {
  const ShipHeadTrack* first = nullptr;
  for (uint32_t i = 0; i < kShipHeadTrackCount; ++i)
    if (kShipHeadTracks[i].node_hash == kShipHeadFirstNode) first = &kShipHeadTracks[i];
  ASSERT_NE(first, nullptr);
  for (float swing : {-0.17453292f, 0.0f, 0.1f, 0.33f, 0.52359877f}) {
    float turn = 0.0f, lift = 1.0f;
    ship_head_track_sample(*first, swing, &turn, &lift);
    EXPECT_EQ(turn, swing);
    EXPECT_EQ(lift, 0.0f);
  }
}

}  // namespace
