#include "play/song/calibration_scene.h"

#include <cmath>

#include "data_tables/play/calibration_level.h"
#include "play/draw/camera.h"
#include "play/draw/lane_lights.h"
#include "play/draw/layout.h"
#include "play/draw/ship.h"
#include "play/level/player_level.h"
#include "play/notes/timeline.h"
#include "play/ship/shot_list.h"
#include "play/ship/steering.h"
#include "play/song/play.h"
#include "play/view.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

constexpr float kRowsAhead = 24.0f, kRowsBehind = 8.0f;
constexpr uint32_t kShipSeed = 0x0CA1B5EDu;
constexpr uint32_t kShotSeed = 0x5407CA1Bu;
// The camera behind the ship and beside the playfield, looking along the
// rows: the ship large in front, the marks coming at it from the right.
constexpr Vec4 kCameraAngles = {0.0f, 0.0f, 2.25f, 0.0f};
constexpr Vec4 kCameraPlace = {-16.0f, 0.0f, 5.0f, 1.0f};
constexpr int32_t kShotBeatsBehind = 2;  // a beat's shot is still in flight this many beats on

struct CalibScene {
  bool active;
  PlayGlobals saved_play;
  Mat34 saved_camera, saved_rig;
  ShipDisplay ship;
  PlayerLevel level;  // the ship's level record: no sway, so it stands still
};
CalibScene g_calib_scene;

int32_t scene_beat(float seconds) { return int32_t(std::floor(seconds)); }

}  // namespace

void play_enter_calibration_scene() {
  CalibScene& s = g_calib_scene;
  if (!s.active) {
    s.saved_play = g_play;
    s.saved_camera = g_game_camera.cur.transform;
    s.saved_rig = g_game_camera.cur.rig;
  }
  s.active = true;
  g_play = PlayGlobals{};
  g_play.level_desc = &kCalibrationLevel;
  g_play.clock.seconds_per_row = 1.0f / kCalibrationSong.rows_per_second;
  g_play.clock.speed = 1.0f;
  g_play.zoom = 1.0f;
  play_set_driver_layout(kCalibSceneLanes, kRowsAhead, kRowsBehind);
  Mat34 rig;
  cam_build_projection(kCameraAngles, kCameraPlace, &rig);
  cam_set_view_matrix(rig, true);
  play_frame_track_camera();
  s.level = PlayerLevel{};
  play_reset_calibration_ship();
  play_update_calibration_scene(0.0f, 0.0f);
}

void play_reset_calibration_ship() {
  CalibScene& s = g_calib_scene;
  s.ship = ShipDisplay{};
  s.ship.seed = kShipSeed;
  play_ship_display_init(&s.ship, kCalibSceneShipLane);
}

void play_update_calibration_scene(float seconds, float dt) {
  CalibScene& s = g_calib_scene;
  if (!s.active) return;
  const float rows = seconds * kCalibrationSong.rows_per_second;
  g_play.clock.prev_rows = g_play.clock.now.rows;
  g_play.clock.now = SongPosition{rows, seconds > 0.0f ? seconds : 0.0f};
  g_play.clock.song_seconds = g_play.clock.now.seconds;
  g_play.clock.remaining = double(kCalibSceneLength - seconds);
  play_ship_display_set_target(&s.ship, s.ship.steer.position, s.ship.steer.velocity, float(kCalibSceneShipLane), dt,
                               kSteerKeyFirstTime);
}

void play_build_calibration_marks(float seconds, const CalibSceneBeats& beats, TimelineMarkSet* set) {
  set->player = 0;
  set->count = 0;
  play_add_timeline_mark(set, kCalibHitMark, 0.0f, 1.0f);
  const int32_t current = scene_beat(seconds);
  const float rows = seconds * kCalibSceneRowsPerBeat;
  for (int32_t j = current < 1 ? 1 : current; j <= current + kCalibSceneBeatsAhead && j <= beats.last_beat; ++j) {
    const uint32_t colour = j > beats.count_beats ? kCalibBeatMark : kCalibCountMark;
    play_add_timeline_mark(set, colour, float(j) * kCalibSceneRowsPerBeat - rows, 1.0f);
  }
}

void play_draw_calibration_scene(float seconds, const CalibSceneBeats& beats, bool running) {
  CalibScene& s = g_calib_scene;
  if (!s.active) return;
  // The lane lights light the ship, on the beat, as in a song.
  play_set_lane_lights(g_play.clock.now.rows, kCalibrationSong.rows_per_beat);
  play_ship_display_draw(&s.ship, &s.level, g_play.clock.now);
  if (running) {
    TimelineMarkSet marks;
    play_build_calibration_marks(seconds, beats, &marks);
    play_queue_timeline_draw(marks, g_gfx_layers);
  }
  // Each beat fires a shot up the ship's lane, on the same rows as its mark.
  const PlayView view = play_view();
  const int32_t current = scene_beat(seconds);
  for (int32_t j = current - kShotBeatsBehind; j <= current && j <= beats.last_beat; ++j) {
    if (j < 1) continue;
    const float age_rows = (seconds - float(j)) * kCalibSceneRowsPerBeat;
    env_draw_ship_shot(kCalibSceneShipLane, kCalibSceneShotRows, age_rows, kShotSeed ^ (uint32_t(j) * 2654435761u),
                       view);
  }
}

void play_leave_calibration_scene() {
  CalibScene& s = g_calib_scene;
  if (!s.active) return;
  g_play = s.saved_play;
  cam_set_view_matrix(s.saved_rig, true);
  cam_set_transform(s.saved_camera, nullptr, true);
  s.active = false;
}

bool play_in_calibration_scene() { return g_calib_scene.active; }
