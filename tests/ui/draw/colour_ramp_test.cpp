/*
 * Bakes short colour ramps from hand-made keys, checks the packed words one by one, and checks
 * that the baker stays inside its count. Each bake goes through ramp_bake, which returns a buffer
 * with marker words behind the requested ones. The tests read colours from the front and markers
 * from just after them.
 */
#include "ui/draw/colour_ramp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Red goes in the low byte and the fourth argument in the top one: rgba(10, 20, 30, 40) is
// 0x281E140A.
constexpr uint32_t rgba(uint32_t red, uint32_t green, uint32_t second, uint32_t first) { return red | green << 8 | second << 16 | first << 24; }

std::vector<uint32_t> ramp_bake(const std::vector<ColourRampKey>& keys, float start, float step, int count) {
  // A negative count sizes the buffer as 0 but reaches the baker unchanged, so the markers are
  // then the first words it could overwrite.
  std::vector<uint32_t> out(size_t(count > 0 ? count : 0) + 2, 0xDEADBEEFu);  // two guard words
  ui_bake_colour_ramp(out.data(), ColourRamp{keys.data(), uint16_t(keys.size())}, start, step, count);
  return out;
}

TEST(ColourRamp, SamplesTheCurve) {
  const std::vector<ColourRampKey> two = {{0.0f, {0, 0, 0, 255}}, {1.0f, {200, 100, 50, 255}}};
  // The fourth sample is at 0.75, a quarter of the way from 0.5 to 1.5, so red is 10 + 0.25 * 100
  // = 35.
  const std::vector<ColourRampKey> late = {{0.5f, {10, 20, 30, 40}}, {1.5f, {110, 20, 30, 40}}};
  const std::vector<ColourRampKey> jump = {{0.0f, {0, 0, 0, 0}}, {0.5f, {100, 0, 0, 0}}, {0.5f, {0, 0, 200, 0}},
                                           {1.0f, {0, 0, 200, 0}}};
  // At 0.5 the channels are 0.5, 1.5, 2.5 and 3.5, which become 0, 2, 2 and 4.
  const std::vector<ColourRampKey> halves = {{0.0f, {0, 0, 0, 0}}, {1.0f, {1, 3, 5, 7}}};
  const struct {
    const char* name;
    const std::vector<ColourRampKey>& keys;
    float start, step;
    std::vector<uint32_t> want;
  } cases[] = {
      {"linear between two keys, then the last colour", two, 0.0f, 0.5f,
       {rgba(0, 0, 0, 255), rgba(100, 50, 25, 255), rgba(200, 100, 50, 255), rgba(200, 100, 50, 255)}},
      {"key 0's colour until the first key is reached", late, 0.0f, 0.25f,
       {rgba(10, 20, 30, 40), rgba(10, 20, 30, 40), rgba(10, 20, 30, 40), rgba(35, 20, 30, 40)}},
      {"keys at one position make a step", jump, 0.25f, 0.25f,
       {rgba(50, 0, 0, 0), rgba(0, 0, 200, 0), rgba(0, 0, 200, 0), rgba(0, 0, 200, 0)}},
      {"halves round to even", halves, 0.0f, 0.5f, {rgba(0, 0, 0, 0), rgba(0, 2, 2, 4), rgba(1, 3, 5, 7)}},
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> got = ramp_bake(c.keys, c.start, c.step, int(c.want.size()));
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << c.name << " word " << i;
    EXPECT_EQ(got[c.want.size()], 0xDEADBEEFu) << c.name;
  }
}

TEST(ColourRamp, NeverWritesPastCount) {
  // From 0, a step of 0 or -1 never reaches the first key at 1, so only the count can end the
  // bake.
  const std::vector<ColourRampKey> keys = {{1.0f, {9, 9, 9, 9}}, {2.0f, {0, 0, 0, 0}}};
  const struct {
    const char* name;
    float start, step;
    int count;
  } cases[] = {
      {"a zero step before the first key", 0.0f, 0.0f, 5},
      {"a negative step before the first key", 0.0f, -1.0f, 5},
      {"a zero step inside a segment", 1.5f, 0.0f, 5},
      {"no words", 0.0f, 0.1f, 0},
      {"a negative count", 0.0f, 0.1f, -3},
  };
  for (const auto& c : cases) {
    const std::vector<uint32_t> got = ramp_bake(keys, c.start, c.step, c.count);
    const size_t n = c.count > 0 ? size_t(c.count) : 0;
    EXPECT_EQ(got[n], 0xDEADBEEFu) << c.name;
    EXPECT_EQ(got[n + 1], 0xDEADBEEFu) << c.name;
  }
  const std::vector<uint32_t> empty = ramp_bake({}, 0.0f, 0.1f, 2);
  EXPECT_EQ(empty[0], 0u);
  EXPECT_EQ(empty[2], 0xDEADBEEFu);
}

}  // namespace
