// The lane items' quads: how many each batch writes, how big and how faded,
// flashes for passed items only, and whole quads when room runs out.
#include "../playfield_layout.h"
#include "play/draw/lane_items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx/lanes/variants.h"
#include "play/draw/layout.h"
#include "play/song/play.h"
#include "render/draw/quads.h"
#include "support/vertex_bytes.h"

namespace {

// Two items that differ in what the batches look at: a pending one in lane 1 at full alpha, and a
// passed one in lane 3 at half alpha. The draws point into `items`, so both arrays live in the
// fixture.
struct LaneItemQuads : ::testing::Test {
  void SetUp() override {
    play_test::set_five_lane_playfield();
    for (int k = 0; k < kLaneCopies; ++k)
      for (int e = 0; e < kLaneColourEntries; ++e) g_lane_colour_records[k].entries[e].colour = 0xff804020u;
    items[0] = LaneItem{10.0f, 20.0f, 1, 7, 9, kLaneItemPending, 0, 0, 0, 0, ScoredEvent{}};
    items[1] = LaneItem{12.0f, 14.0f, 3, 8, 9, kLaneItemPassed, 0, 0, 0, 0, ScoredEvent{}};
    draws[0] = LaneItemDraw{&items[0], 4.0f, 1.0f, false};
    draws[1] = LaneItemDraw{&items[1], -2.0f, 0.5f, true};
    frame = LaneItemQuadFrame{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, 16.0f, 16.0f, 8.0f, 0};
  }
  // Each call starts from zeroed vertices, so nothing from an earlier batch can pass for output of
  // this one. The default room of 64 holds the largest batch here, 36 vertices.
  uint32_t write(int32_t batch, uint32_t room = 64) {
    out.assign(room, WorldQuadVertex{});
    return play_write_lane_item_quads(batch, draws, 2, frame, out.data(), room);
  }
  // Half the distance between a quad's first and third corner, along x and y.
  float half_diagonal(uint32_t quad) const {
    // A quad is six vertices, and its first and third are opposite corners. For a square of half
    // size s the result is s x sqrt(2) however it is turned, so size can be checked apart from
    // rotation.
    const WorldQuadVertex& a = out[quad * 6];
    const WorldQuadVertex& c = out[quad * 6 + 2];
    return 0.5f * std::hypot(c.x - a.x, c.y - a.y);
  }
  LaneItem items[2];
  LaneItemDraw draws[2];
  LaneItemQuadFrame frame;
  std::vector<WorldQuadVertex> out;
};

TEST_F(LaneItemQuads, EachBatchWritesItsQuadsPerItemAndFlashesOnlyForPassedItems) {
  // Vertices are items x quads x 6: bands give 2 x 3 x 6 = 36, flashes 1 x 1 x 6 = 6.
  const struct {
    const char* name;
    int32_t batch;
    uint32_t vertices;
  } cases[] = {
      {"core: one per item", kItemBatchCore, 12},
      {"spinners: two per item", kItemBatchSpinners, 24},
      {"bands: three per item", kItemBatchBands, 36},
      {"ring: one per item", kItemBatchRing, 12},
      {"flashes: the passed item alone", kItemBatchFlashes, 6},
      {"no such batch", kItemBatches, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.batch), c.vertices) << c.name;
}

TEST_F(LaneItemQuads, RoomForLessThanAnItemWritesOnlyWholeItems) {
  // Bands need 18 vertices an item, so 30 holds one item and the 12 left over stay unused.
  // Spinners need 12, so 11 holds none.
  EXPECT_EQ(write(kItemBatchBands, 30), 18u);
  EXPECT_EQ(write(kItemBatchSpinners, 11), 0u);
}

TEST_F(LaneItemQuads, SpinnersShrinkWithAlphaAndTurnWithTheTimeLeft) {
  ASSERT_EQ(write(kItemBatchSpinners), 24u);
  const float sqrt2 = std::sqrt(2.0f);
  // Quads go item by item: 0 and 1 are the first item's big and small spinner, 2 is the second
  // item's big one, halved by its alpha of 0.5.
  EXPECT_NEAR(half_diagonal(0), kLaneItemSpinnerSizes[0] * sqrt2, 1e-4f);
  EXPECT_NEAR(half_diagonal(1), kLaneItemSpinnerSizes[1] * sqrt2, 1e-4f);
  EXPECT_NEAR(half_diagonal(2), kLaneItemSpinnerSizes[0] * 0.5f * sqrt2, 1e-4f);
  // The first item has (20 - 16) / 8 = 0.5 s left: its big spinner turned
  // by half its rate; the passed item has none left and stands square.
  const WorldQuadVertex& a = out[0];
  const WorldQuadVertex& b = out[1];
  // The remainder brings the expected turn into -pi to pi, the range atan2 answers in.
  EXPECT_NEAR(std::atan2(b.y - a.y, b.x - a.x), std::remainder(kLaneItemSpinnerRates[0] * 0.5f, 6.2831855f), 1e-4f);
  // Vertices 12 and 13 are the first edge of quad 2. Its time would be (14 - 16) / 8, below zero,
  // and counts as none, so the edge stays level.
  EXPECT_NEAR(out[13].y - out[12].y, 0.0f, 1e-5f);
}

TEST_F(LaneItemQuads, FadedItemsScaleEveryColourChannel) {
  ASSERT_EQ(write(kItemBatchCore), 12u);
  // 0xff804020 and its half in vertex byte order.
  EXPECT_EQ(out[0].colour, 0xff204080u);
  // Alpha is scaled along with the colours, and halves round up: 0xff / 2 = 127.5 becomes 0x80.
  EXPECT_EQ(out[6].colour, 0x80102040u);
}

TEST_F(LaneItemQuads, AnArgbOrangeReachesTheVerticesAsBytesRedGreenBlueAlpha) {
  for (int k = 0; k < kLaneCopies; ++k)
    for (int e = 0; e < kLaneColourEntries; ++e) g_lane_colour_records[k].entries[e].colour = 0xFFFF8000u;
  ASSERT_EQ(write(kItemBatchCore), 12u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(vertex_bytes(out[i].colour), kOrangeVertexBytes) << i;
}

TEST_F(LaneItemQuads, BandsRunBackAlongTheLaneFromTheItem) {
  ASSERT_EQ(write(kItemBatchBands), 36u);
  // Two points one row apart in lane 1 give the lane's direction on screen, whatever slant the
  // playfield has.
  const Vec4 p = play_lane_item_point(0, 4.0f, 1);
  const Vec4 q = play_lane_item_point(0, 5.0f, 1);
  for (int k = 0; k < 3; ++k) {
    // The quad's far end lies `length` along the lane from the item.
    const WorldQuadVertex& far = out[k * 6 + 1];
    const WorldQuadVertex& near = out[k * 6 + 0];
    // The edge is projected on the lane's unit direction, so a band running the wrong way would
    // come out negative and fail.
    const float along = ((far.x - near.x) * (q.x - p.x) + (far.y - near.y) * (q.y - p.y)) /
                        std::hypot(q.x - p.x, q.y - p.y);
    EXPECT_NEAR(along, kLaneItemBands[k][1], 1e-3f) << k;
  }
}

TEST(LaneItemBatchTable, LargestBandExtentIsTheBandBatchScale) {
  float largest = 0.0f;
  // The batch scale is a constant kept beside the band table; this ties the two together, so a
  // band made wider or longer needs the scale changed as well.
  for (const auto& b : kLaneItemBands) largest = std::fmax(largest, b[0] + b[1]);
  EXPECT_NEAR(kLaneItemBatches[kItemBatchBands].scale, largest, 1e-5f);
  EXPECT_NEAR(kLaneItemBatches[kItemBatchSpinners].scale,
              std::fmax(kLaneItemSpinnerSizes[0], kLaneItemSpinnerSizes[1]), 1e-6f);
}

}  // namespace
