#include "stage/row_casts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/math/shape_check.h"
#include "play/draw/layout.h"
#include "tools/model_builder/shape_lists.h"

namespace {

struct RowCastFixture : ::testing::Test {
  void SetUp() override {
    play_layout_set_display_size(1280, 720);
    play_layout_set_view_edges(nullptr);
    play_layout_viewports();
  }
  // The row that screen x gives for player 0.
  static float row_at(float x_value) {
    const float xs[4] = {x_value, x_value, x_value, x_value};
    float rows[4];
    play_screen_x_to_row(0, xs, rows);
    return rows[0];
  }
};

// A frame that scales world by 2 about the origin (screen = 2 world) and moves it.
Mat34 row_frame() { return Mat34{{{2, 0, 0, 1}, {0, 2, 0, 0}, {0, 0, 2, 0}}}; }

TEST_F(RowCastFixture, ShapeHitBecomesTheRowOfItsScreenX) {
  model_builder::ShapeListSource src;
  model_builder::ShapeRecordSource sphere;
  sphere.sphere = {10, 0, 0, 1};  // world: enters at x = 9
  src.records = {sphere};
  Bytes bytes;
  std::string error;
  ASSERT_TRUE(model_builder::shape_block_write(src, &bytes, &error)) << error;
  std::unique_ptr<Vec4[]> block(new Vec4[bytes.size() / 16 + 1]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  CollisionShapeList list;
  ASSERT_EQ(core_check_shape_block(reinterpret_cast<uint8_t*>(block.get()), bytes.size(), &list), kShapeBlockOk);

  struct Case {
    const char* name;
    Vec4 point;  // screen space
    bool hit;
    float screen_x;
  };
  const Case cases[] = {
      {"ahead of the sphere", {1, 0, 0, 0}, true, 19},     // world 0 -> 9 world = 19 screen
      {"beside it", {1, 4, 0, 0}, false, 0},               // world y 2
      {"beyond 100 units", {-300, 0, 0, 0}, false, 0},     // world -150.5
      {"inside it", {21, 0, 0, 0}, true, 21},
  };
  for (const Case& c : cases) {
    float row = -99;
    EXPECT_EQ(stage_raycast_to_row(row_frame(), c.point, &row, 0, list), c.hit) << c.name;
    if (c.hit) {
      EXPECT_NEAR(row, row_at(c.screen_x), 1e-3f) << c.name;
    } else {
      EXPECT_EQ(row, -99) << c.name;
    }
  }
}

TEST_F(RowCastFixture, BoxHitEntersAtItsNearFace) {
  struct Case {
    const char* name;
    Vec4 point;
    bool hit;
    float screen_x;
  };
  const Case cases[] = {
      {"box ahead", {1, 0, 0, 0}, true, 1 + 8},  // world box from x 4: 4 frame units from world 0
      {"box beside", {1, 6, 0, 0}, false, 0},
      {"box behind", {31, 0, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    float row = -99;
    EXPECT_EQ(stage_raycast_box_to_row(row_frame(), Vec4{1, 1, 1, 0}, Vec4{5, 0, 0, 0}, c.point, &row, 0), c.hit)
        << c.name;
    if (c.hit) {
      EXPECT_NEAR(row, row_at(c.screen_x), 1e-3f) << c.name;
    } else {
      EXPECT_EQ(row, -99) << c.name;
    }
  }
}

}  // namespace
