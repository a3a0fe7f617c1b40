// The projection utilities the HUD places things with.
#include "frontend/pages/draw_routines.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A perspective matrix whose w is the point's z.
Mat44 fe_test_projection() {
  Mat44 m{};
  m.r[0] = Vec4{1, 0, 0, 0};
  m.r[1] = Vec4{0, 1, 0, 0};
  // This row gives z - 0.1 as depth, while the last row copies z into w; x and y pass through and
  // are then divided by z.
  m.r[2] = Vec4{0, 0, 1, -0.1f};
  m.r[3] = Vec4{0, 0, 1, 0};
  return m;
}

TEST(FeDrawRoutines, ProjectionTellsFrontFromBehind) {
  // The limit on w is 1/1024 and is exclusive: 1/512 passes and 1/1024 itself does not. For the
  // first point x is 2 / 4 = 0.5.
  const Mat44 m = fe_test_projection();
  const struct {
    const char* name;
    Vec4 point;
    bool in_front;
    float x;
  } cases[] = {
      {"in front", {2, 1, 4, 1}, true, 0.5f},
      {"just past the limit", {1, 0, 1.0f / 512.0f, 1}, true, 512.0f},
      {"at the limit", {1, 0, 1.0f / 1024.0f, 1}, false, 1024.0f},
      {"behind", {2, 1, -4, 1}, false, -0.5f},
  };
  for (const auto& c : cases) {
    // The 9s reveal outputs left unwritten, which matters for points behind the camera too.
    // Tolerances scale with the value because x runs up to 1024.
    Vec4 out{9, 9, 9, 9};
    float inv_w = 9;
    EXPECT_EQ(fe_project_point_with(m, c.point, &out, &inv_w), c.in_front) << c.name;
    EXPECT_NEAR(out.x, c.x, std::abs(c.x) * 1e-5f) << c.name << ": written either way";
    EXPECT_NEAR(inv_w, 1.0f / c.point.z, std::abs(1.0f / c.point.z) * 1e-5f) << c.name;
  }
}

TEST(FeDrawRoutines, AffineOfTwoPackedPoints) {
  // Columns come first, then the offset; xy and zw hold two separate transforms. The first gives 2
  // + 10 and 3 + 20, the second 2*2 + 30 and 3*2 + 40.
  const Vec4 r = fe_mat2x3_apply(Vec4{2, 3, 0, 0}, Vec4{1, 0, 2, 0}, Vec4{0, 1, 0, 2}, Vec4{10, 20, 30, 40});
  EXPECT_FLOAT_EQ(r.x, 12);
  EXPECT_FLOAT_EQ(r.y, 23);
  EXPECT_FLOAT_EQ(r.z, 34);
  EXPECT_FLOAT_EQ(r.w, 46);
}

TEST(FeDrawRoutines, UnpackedOffsetsReadSignedLowHalves) {
  // Each lane is scaled by 1 - 2f, with f the high half over 65536 plus the signed low half over
  // 2^32. 0x4000FFFF gives f just under 0.25, so y is about 4 * 0.5 = 2. Three words are read,
  // moving the cursor 12 bytes.
  const uint32_t words[4] = {0x80000000u, 0x4000FFFFu, 0x00000000u, 0xDEADBEEFu};
  uint8_t bytes[16];
  std::memcpy(bytes, words, sizeof words);
  const uint8_t* cursor = bytes;
  const Vec4 r = fe_unpack_offset(&cursor, Vec4{2, 4, 8, 16});
  EXPECT_EQ(cursor, bytes + 12);
  EXPECT_FLOAT_EQ(r.x, 0.0f) << "f = 1/2";
  EXPECT_NEAR(r.y, 4.0f * (1.0f - 2.0f * (0.25f - 1.0f / 4294967296.0f)), 1e-6f) << "low half -1";
  EXPECT_FLOAT_EQ(r.z, 8.0f);
  EXPECT_FLOAT_EQ(r.w, 16.0f) << "the fourth lane is left alone";
}

}  // namespace
