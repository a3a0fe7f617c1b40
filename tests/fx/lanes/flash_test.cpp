// The lane flash: its transform from the position, the modifier stack and
// the size (the alternate one under the play-modifier nibble), its reset,
// and the sequences' growth factor.
#include "fx/lanes/flash.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lane_flash_test {

bool flash_scale_twice(const TransformModifier*, float, float, Mat34* out) {
  mat34_identity(out);
  // Steps along the diagonal: x of row 0, y of row 1, z of row 2. The w column stays 0, so the
  // modifier scales without moving anything.
  for (int i = 0; i < 3; ++i) (&out->r[i].x)[i] = 2;
  return true;
}
const TransformModifier kTwice = {flash_scale_twice};

TEST(LaneFlash, TheTransformTurnsPlacesAndSizes) {
  const FlashSizes sizes = {1.5f, 3.0f, 0.5f};
  LaneFlash flash = {};
  fx_init_flash(&flash, &sizes, 16, 8);
  EXPECT_FLOAT_EQ(flash.modifiers.fade_start, 16);
  EXPECT_FLOAT_EQ(flash.modifiers.fade_duration, 4);
  EXPECT_FLOAT_EQ(flash.start_seconds, 2);
  EXPECT_EQ(flash.modifiers.count, 0);
  // Nibble 12 is bits 48 to 51. The third case fills its neighbours, 11 and 13, so a mask one
  // nibble off or too wide would pick the wrong size. With the stack, 1.5 x 2 = 3.
  struct Case {
    const char* name;
    uint64_t word;
    bool stacked;
    float scale;
  } cases[] = {
      {"size", 0, false, 1.5f},
      {"alternate size under nibble 12", uint64_t(3) << 48, false, 3.0f},
      {"other nibbles keep the size", uint64_t(0xF) << 44 | uint64_t(0xF) << 52, false, 1.5f},
      {"the stack comes between", 0, true, 3.0f},
  };
  for (const Case& c : cases) {
    flash.modifiers.count = c.stacked ? 1 : 0;
    flash.modifiers.items[0] = c.stacked ? &kTwice : nullptr;
    Mat34 m;
    fx_make_lane_flash(Vec4{1, 2, 3, 0}, 20, flash, c.word, &m);
    // world x = -local z, world z = local x.
    EXPECT_FLOAT_EQ(m.r[0].z, -c.scale) << c.name;
    EXPECT_FLOAT_EQ(m.r[2].x, c.scale) << c.name;
    EXPECT_FLOAT_EQ(m.r[1].y, c.scale) << c.name;
    EXPECT_FLOAT_EQ(m.r[0].x, 0) << c.name;
    // The position stays 1, 2, 3 even when the stack doubles the size, so it must not be scaled
    // along with the flash.
    EXPECT_FLOAT_EQ(m.r[0].w, 1) << c.name;
    EXPECT_FLOAT_EQ(m.r[1].w, 2) << c.name;
    EXPECT_FLOAT_EQ(m.r[2].w, 3) << c.name;
  }
}

TEST(LaneFlash, AResetPlacesTheFlashAndClearsItsState) {
  LaneFlash flash = {};
  // The state is made non-zero first, or a reset that did nothing would pass.
  flash.reset_words[0] = 5, flash.reset_words[1] = 6, flash.flags = 9, flash.user = 4;
  flash.batch.live_count = 1;
  Mat34 at;
  mat34_identity(&at);
  at.r[1].w = 7;
  fx_reset_batch_at(&flash, at);
  EXPECT_EQ(flash.reset_words[0] + flash.reset_words[1], 0u);
  EXPECT_EQ(flash.flags, 0u);
  EXPECT_EQ(flash.user, 4u) << "the stage kind's byte stays";
  EXPECT_EQ(flash.batch.live_count, 0u);
  EXPECT_FLOAT_EQ(flash.transform.r[1].w, 7);
}

TEST(LaneFlash, TheGrowthFactorIsTenToTheFifth) {
  fx_store_sequence_growth();
  // The value is the fifth root of ten, 10^0.2: multiplied by itself five times it gives 10. The
  // store call must come before the global is read.
  EXPECT_NEAR(g_fx_sequence_growth, 1.5848932f, 1e-6f);
}

}  // namespace lane_flash_test
