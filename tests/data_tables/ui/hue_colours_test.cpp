// The hue colour table against the hue circle it stands for, and its blend
// towards grey.
#include "data_tables/ui/hue_colours.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(HueColours, EveryEntryIsItsDegreeOnTheFullyColouredCircle) {
  for (int h = 0; h < 360; ++h) {
    const uint32_t c = kHueColours[h];
    const int ch[3] = {int(c >> 16 & 0xff), int(c >> 8 & 0xff), int(c & 0xff)};
    // Which channel is full, which is off and whether the third rises.
    static constexpr int kFull[6] = {0, 1, 1, 2, 2, 0}, kOff[6] = {2, 2, 0, 0, 1, 1}, kMid[6] = {1, 0, 2, 1, 0, 2};
    static constexpr bool kRising[6] = {true, false, true, false, true, false};
    const int sector = h / 60;
    const double share = double(h % 60) / 60.0;
    // At 30 degrees the sector is 0 and red is full while green has risen to 127.5; at 90 the
    // sector is 1 and red has fallen to 127.5.
    const double mid = 255.0 * (kRising[sector] ? share : 1.0 - share);
    EXPECT_EQ(c >> 24, 0xffu) << h;
    EXPECT_EQ(ch[kFull[sector]], 255) << h;
    EXPECT_EQ(ch[kOff[sector]], 0) << h;
    // The tolerance takes either rounding of an exact half, 127 or 128 for 127.5, and leaves a
    // little room for error in the double.
    EXPECT_LE(std::fabs(ch[kMid[sector]] - mid), 0.5001) << h;
  }
  EXPECT_EQ(kHueColours[0], 0xffff0000u);
  EXPECT_EQ(kHueColours[120], 0xff00ff00u);
  EXPECT_EQ(kHueColours[240], 0xff0000ffu);
}

TEST(HueColours, SaturationBlendsTowardsGreyAndDegreesWrap) {
  struct Case {
    const char* name;
    int32_t hue;
    uint8_t alpha;
    float saturation;
    uint32_t colour;
  } cases[] = {
      {"no saturation is grey", 0, 0x40, 0.0f, 0x40808080u},
      {"full saturation is the entry", 240, 0xff, 1.0f, 0xff0000ffu},
      {"past a turn wraps", 600, 0xff, 1.0f, 0xff0000ffu},
      {"negative degrees wrap", -120, 0xff, 1.0f, 0xff0000ffu},
      {"half saturation", 0, 0, 0.5f, 0x00c04040u},
  };
  // 600 - 360 and -120 + 360 both give 240, the blue entry. Half saturation of red goes halfway to
  // 0x80: 255 gives 191.5, rounded up to 0xc0, and 0 gives 0x40.
  for (const Case& c : cases) EXPECT_EQ(play_hue_table_colour(c.hue, c.alpha, c.saturation), c.colour) << c.name;
}

}  // namespace
