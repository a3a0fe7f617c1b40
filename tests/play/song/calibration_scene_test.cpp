// The video latency run's scene: the marks a frame queues from the run's
// clock alone, the ship's sway and the first song's scene on that clock, and
// the play's state and the scene clock given back when the scene is left.
#include "play/song/calibration_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/system/frame_state.h"

#include "data_tables/play/calibration_level.h"
#include "data_tables/play/song_tables.h"
#include "play/notes/timeline.h"
#include "env/scene/layers.h"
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
  play_enter_calibration_scene(false);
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

// The ship's pose at a clock reached in steps of `step` seconds from `from`.
Mat34 calib_pose_at(float from, float to, float step) {
  float t = from;
  play_update_calibration_scene(t, 0.0f);
  while (t < to) {
    const float next = std::fmin(to, t + step);
    play_update_calibration_scene(next, next - t);
    t = next;
  }
  return play_calibration_ship_pose();
}

float calib_largest_difference(const Mat34& a, const Mat34& b) {
  float d = 0.0f;
  for (int r = 0; r < 3; ++r) {
    const Vec4 x = a.r[r], y = b.r[r];
    for (const float e : {x.x - y.x, x.y - y.y, x.z - y.z, x.w - y.w}) d = std::fmax(d, std::fabs(e));
  }
  return d;
}

TEST(CalibrationSceneShip, TheShipSwaysAsOnASongsLevelWithTheRunsClockAlone) {
  g_play = PlayGlobals{};
  play_enter_calibration_scene(false);
  // However the frames came, the same clock gives the same pose.
  const Mat34 stepped = calib_pose_at(12.0f, 12.5f, 1.0f / 60.0f);
  const Mat34 jumped = calib_pose_at(0.0f, 12.5f, 12.5f);
  const Mat34 late = calib_pose_at(10.0f, 12.5f, 0.25f);
  EXPECT_LT(calib_largest_difference(stepped, jumped), 1e-5f);
  EXPECT_LT(calib_largest_difference(stepped, late), 1e-5f);
  // It sways: a quarter beat on, the pose has moved though the lane has not.
  const Mat34 later = calib_pose_at(12.5f, 12.75f, 1.0f / 60.0f);
  EXPECT_GT(calib_largest_difference(stepped, later), 1e-3f) << "the ship stands still";
  play_leave_calibration_scene();
  g_play = PlayGlobals{};
}

// An environment that writes down what the scene asks of it.
struct SceneEnvLog {
  std::string calls;
  float start_time = -1.0f, start_second = -1.0f;
  float time_at_update = -1.0f;
  uint32_t draw_layer = 99;
};
SceneEnvLog g_scene_log;
int g_scene_env_object;

void scene_log_start(void*, float time, float second, const PlayView&) {
  g_scene_log.calls += "start ";
  g_scene_log.start_time = time;
  g_scene_log.start_second = second;
}
void scene_log_stop(void*) { g_scene_log.calls += "stop "; }
void scene_log_reset(void*, const PlayView&) { g_scene_log.calls += "reset "; }
void scene_log_update(void*, const PlayView&) {
  g_scene_log.calls += "update ";
  g_scene_log.time_at_update = g_env_time;
}
void scene_log_draw(void*, uint32_t layer, const PlayView&) {
  g_scene_log.calls += "draw ";
  g_scene_log.draw_layer = layer;
}
void scene_log_event(void*, int32_t event) { g_scene_log.calls += "event" + std::to_string(event) + " "; }
const EnvKindOps kSceneLoggingEnv = {0,       nullptr,   nullptr,  scene_log_start, scene_log_stop, scene_log_reset, scene_log_update,
                                nullptr, scene_log_draw,  nullptr,  scene_log_event, nullptr,  nullptr};

TEST(CalibrationSceneEnvironment, TheFirstSongsSceneRunsOnTheRunsClockAndTheMenusGetTheirsBack) {
  const int32_t level = play_calibration_scene_level();
  ASSERT_GE(level, 0) << "the first song has a level package";
  ASSERT_EQ(level, kSongRecords[0]->song_index);
  g_env_songs[level] = EnvInstance{&kSceneLoggingEnv, &g_scene_env_object};
  g_play = PlayGlobals{};
  g_scene_log = SceneEnvLog{};
  env_set_time(1234.0f);  // the menus' sky clock
  core_set_game_time(56.0f);

  // Without the song's package there is no scene to run.
  play_enter_calibration_scene(false);
  play_update_calibration_scene(3.0f, 1.0f / 60.0f);
  EXPECT_FALSE(play_calibration_scene_shown());
  play_leave_calibration_scene();
  EXPECT_EQ(g_scene_log.calls, "");

  play_enter_calibration_scene(true);
  EXPECT_TRUE(play_calibration_scene_shown());
  EXPECT_EQ(g_play.env.environment, &g_scene_env_object);
  // Started as the song starts: at the time left, hidden, fading in.
  EXPECT_EQ(g_scene_log.calls, "start reset event1 event2 update ");
  EXPECT_FLOAT_EQ(g_scene_log.start_time, kCalibSceneLength);
  EXPECT_FLOAT_EQ(g_scene_log.start_second, kCalibSceneLength);
  struct Step {
    float seconds;
    float scene_time;  // the time left of the run
  };
  for (const Step& k : {Step{0.5f, 29.5f}, Step{12.5f, 17.5f}, Step{31.0f, 0.0f}}) {
    play_update_calibration_scene(k.seconds, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(g_scene_log.time_at_update, k.scene_time) << k.seconds;
    EXPECT_FLOAT_EQ(g_env_time, k.scene_time) << k.seconds;
  }
  g_scene_log.calls.clear();
  play_draw_calibration_scene(12.5f, kBeats, true);
  EXPECT_EQ(g_scene_log.calls.rfind("draw ", 0), 0u) << "the scene draws first: " << g_scene_log.calls;
  EXPECT_EQ(g_scene_log.draw_layer, kEnvSceneLayer);

  g_scene_log.calls.clear();
  play_leave_calibration_scene();
  EXPECT_EQ(g_scene_log.calls, "stop ");
  EXPECT_FALSE(play_calibration_scene_shown());
  EXPECT_EQ(g_play.env.ops, nullptr);
  EXPECT_FLOAT_EQ(g_env_time, 1234.0f);
  EXPECT_FLOAT_EQ(g_frame_state.game_time, 56.0f);
  g_env_songs[level] = EnvInstance{nullptr, nullptr};
  g_play = PlayGlobals{};
}

}  // namespace
