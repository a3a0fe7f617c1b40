// The video latency run's scene: the marks a frame queues from the run's
// clock alone, and the play's state given back when the scene is left.
#include "play/song/calibration_scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "data_tables/play/calibration_level.h"
#include "play/notes/timeline.h"
#include "play/song/play.h"

namespace {

constexpr CalibSceneBeats kBeats{4, 34};

TEST(CalibrationSceneMarks, TheHitLineAndTheBeatsInViewAtTheirRowsFromTheClock) {
  struct Case {
    const char* name;
    float seconds;
    std::vector<float> offsets;  // after the hit line's mark at 0
    std::vector<uint32_t> colours;
  };
  const uint32_t c = kCalibCountMark, b = kCalibBeatMark;
  const Case cases[] = {
      {"before the first beat: beats 1 to 6, the count-in dimmer", 0.0f, {4, 8, 12, 16, 20, 24}, {c, c, c, c, b, b}},
      {"a sixteenth past beat 12: it just behind, 13 to 18 coming", 12.0625f,
       {-0.25f, 3.75f, 7.75f, 11.75f, 15.75f, 19.75f, 23.75f}, {b, b, b, b, b, b, b}},
      {"on beat 32: nothing past the last beat", 32.0f, {0, 4, 8}, {b, b, b}},
  };
  auto set = std::make_unique<TimelineMarkSet>();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    play_build_calibration_marks(k.seconds, kBeats, set.get());
    ASSERT_EQ(set->count, k.offsets.size() + 1);
    EXPECT_EQ(set->marks[0].offset, 0.0f);
    EXPECT_EQ(set->marks[0].colour, kCalibHitMark);
    for (size_t i = 0; i < k.offsets.size(); ++i) {
      EXPECT_FLOAT_EQ(set->marks[i + 1].offset, k.offsets[i]) << i;
      // Within 20 rows of the line a mark is at full strength, then fades.
      const uint32_t expected = play_fade_colour_by_distance(k.colours[i], k.offsets[i], 1.0f);
      EXPECT_EQ(set->marks[i + 1].colour, expected) << i;
    }
  }
}

TEST(CalibrationSceneState, TheSceneClearsThePlayForItsLevelAndGivesItBack) {
  g_play = PlayGlobals{};
  g_play.play_mode = 2;
  g_play.song_slot = 7;
  play_enter_calibration_scene();
  EXPECT_TRUE(play_in_calibration_scene());
  EXPECT_EQ(g_play.level_desc, &kCalibrationLevel);
  EXPECT_EQ(g_play.play_mode, 0);
  EXPECT_EQ(g_play.layout.lane_count, kCalibSceneLanes);
  play_update_calibration_scene(12.5f, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(g_play.clock.now.rows, 50.0f) << "four rows a beat, a beat a second";
  EXPECT_FLOAT_EQ(g_play.clock.now.seconds, 12.5f);
  EXPECT_DOUBLE_EQ(g_play.clock.remaining, 17.5);
  play_leave_calibration_scene();
  EXPECT_FALSE(play_in_calibration_scene());
  EXPECT_EQ(g_play.play_mode, 2);
  EXPECT_EQ(g_play.song_slot, 7);
  EXPECT_EQ(g_play.level_desc, nullptr);
  g_play = PlayGlobals{};
}

}  // namespace
