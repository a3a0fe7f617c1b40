#include "audio/music/onsets.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/music/files.h"
#include "core/memory/arena.h"
#include "support/music_file_builder.h"

namespace {

// Runs detection over one band of levels at R frames per second.
std::vector<int16_t> onsets_of(const std::vector<uint8_t>& levels, uint8_t fps, float rows_per_second, int32_t slot,
                               float start = 0.0f) {
  const std::vector<uint8_t> f = music_fixture::row_mix(start, fps, levels);
  SpectrumView s;
  EXPECT_TRUE(music_read_spectrum_file(f.data(), f.size(), &s));
  ArenaScope scope;
  music_detect_onsets(&s, rows_per_second, slot);
  return std::vector<int16_t>(g_onset_rows.rows, g_onset_rows.rows + g_onset_rows.count);
}

// At R = 30 and 30 rows per second a frame is a row, moved back 0.6 of a
// row; starting 0.6 of a frame late puts frame j exactly on row j.
constexpr float kOnRow = 0.6f / 30.0f;

TEST(Onsets, AttacksNeedARiseAndALevel) {
  const struct {
    const char* name;
    std::vector<uint8_t> levels;
    size_t count;
  } cases[] = {
      {"rise 40 to level 120", {80, 120}, 1},
      {"rise 40 to level 90 (below 102)", {50, 90}, 0},
      {"rise 80 from silence at any level", {0, 80}, 1},
      {"first frame at 102 against 0", {102}, 1},
      {"first frame at 75 (rise below 76, level below 102)", {75}, 0},
      {"silence", std::vector<uint8_t>(50, 0), 0},
      {"steady loud", std::vector<uint8_t>(50, 200), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(onsets_of(c.levels, 30, 30.0f, 1, kOnRow).size(), c.count) << c.name;
}

TEST(Onsets, AfterAnOnsetTheLevelMustFallByTheReleaseBeforeTheNextAttack) {
  // 200, 180, 190, 140 falls 70 in all; a rise to 250 is not looked at yet.
  EXPECT_EQ(onsets_of({200, 180, 190, 140, 250}, 30, 30.0f, 1, kOnRow).size(), 1u);
  // A further fall of 6 ends the hold in its own frame; the next rise counts.
  EXPECT_EQ(onsets_of({200, 180, 190, 140, 134, 250}, 30, 30.0f, 1, kOnRow),
            (std::vector<int16_t>{0, 5}));
  EXPECT_EQ(onsets_of({200, 180, 190, 140, 134}, 30, 30.0f, 1, kOnRow).size(), 1u);
}

TEST(Onsets, AnAttackLateInItsRowIsKeptOnlyWhenLoud) {
  // Frame 1 lies at row 12.4 with 10 rows per second at R = 30 (start chosen).
  const float start_for = 12.4f / 10.0f + 0.6f / 30.0f - 1.0f / 30.0f;
  EXPECT_EQ(onsets_of({0, 229}, 30, 10.0f, 1, start_for).size(), 0u) << "0.4 late at 229";
  EXPECT_EQ(onsets_of({0, 230}, 30, 10.0f, 1, start_for), (std::vector<int16_t>{12})) << "0.4 late at 230";
  const float early = 11.6f / 10.0f + 0.6f / 30.0f - 1.0f / 30.0f;
  EXPECT_EQ(onsets_of({0, 255}, 30, 10.0f, 1, early).size(), 0u) << "0.4 early is dropped at any level";
}

TEST(Onsets, SlotZeroKeepsTwoRowsBetweenOnsets) {
  // Attacks on rows 0, 1 and 3 (each released in between).
  std::vector<uint8_t> levels = {255, 0, 255, 0, 0, 0, 255, 0};
  // R = 60 with 30 rows per second: two frames a row.
  const float start = 0.6f / 60.0f;
  EXPECT_EQ(onsets_of(levels, 60, 30.0f, 0, start), (std::vector<int16_t>{0, 3})) << "row 1 is too close in slot 0";
  EXPECT_EQ(onsets_of(levels, 60, 30.0f, 1, start), (std::vector<int16_t>{0, 1, 3}));
}

TEST(Onsets, BadInputsGiveAnEmptyList) {
  ArenaScope scope;
  const std::vector<uint8_t> f = music_fixture::row_mix(0.0f, 30, {0, 255});
  SpectrumView s;
  ASSERT_TRUE(music_read_spectrum_file(f.data(), f.size(), &s));
  const struct {
    const char* name;
    const SpectrumView* view;
    float rows_per_second;
  } cases[] = {{"no row mix", nullptr, 30.0f}, {"zero rows per second", &s, 0.0f}, {"NaN rows per second", &s, NAN}};
  for (auto c : cases) {
    music_detect_onsets(c.view, c.rows_per_second, 0);
    EXPECT_EQ(g_onset_rows.count, 0) << c.name;
  }
  SpectrumView zero_rate = s;
  zero_rate.frames_per_second = 0;  // R = 0 would divide by zero
  music_detect_onsets(&zero_rate, 30.0f, 0);
  EXPECT_EQ(g_onset_rows.count, 0);
}

TEST(Onsets, TheListStopsAtSixteenBitsOfRowsAndCount) {
  // An onset every other frame at one row a frame: rows 0, 2, 4 ... The rows
  // pass 32,767 before the count reaches its limit.
  std::vector<uint8_t> levels(70000 * 2);
  for (size_t i = 0; i < levels.size(); i += 2) levels[i] = 255;
  const std::vector<int16_t> rows = onsets_of(levels, 30, 30.0f, 1, kOnRow);
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(rows.back(), 32767);
  EXPECT_EQ(rows.size(), 32768u / 2);
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_GT(rows[i], rows[i - 1]);
  // At two frames a row an onset falls on every row: from row -32,768 the
  // count stops at 65,535.
  std::vector<uint8_t> dense(65536 * 2 + 8);
  for (size_t i = 0; i < dense.size(); i += 2) dense[i] = 255;
  const std::vector<int16_t> many = onsets_of(dense, 60, 30.0f, 1, (-32768.0f + 0.3f) / 30.0f);
  ASSERT_EQ(many.size(), 65535u);
  EXPECT_EQ(many.front(), -32768);
  EXPECT_EQ(many.back(), 32766);
}

}  // namespace
