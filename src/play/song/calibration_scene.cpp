#include "play/song/calibration_scene.h"

#include <cmath>

#include "core/system/frame_state.h"
#include "data_tables/play/calibration_level.h"
#include "data_tables/play/song_tables.h"
#include "env/scene/layers.h"
#include "materials/scroll_layers.h"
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
#include "render/frame/params.h"
#include "render/lighting/level_lights.h"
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
  float saved_env_time, saved_game_time;
  FrameParams saved_frame;  // the view's planes and clear, which a scene sets for itself
  ShipDisplay ship;
  PlayerLevel level;  // the ship's level record: its sway, drawn at the scene's rows
};
CalibScene g_calib_scene;

int32_t scene_beat(float seconds) { return int32_t(std::floor(seconds)); }

// The play's view as the scene takes it: the run holds the camera, which a
// scene would otherwise fly along its own path.
PlayView scene_view() {
  PlayView view = play_view();
  view.camera_held = true;
  return view;
}

}  // namespace

int32_t play_calibration_scene_level() {
  const SongRecord* first = kSongRecords[0];
  return first && first->song_index >= 0 && first->song_index < kEnvSongs ? first->song_index : -1;
}

void play_enter_calibration_scene(bool scene_loaded) {
  CalibScene& s = g_calib_scene;
  if (!s.active) {
    s.saved_play = g_play;
    s.saved_camera = g_game_camera.cur.transform;
    s.saved_rig = g_game_camera.cur.rig;
    s.saved_env_time = g_env_time;
    s.saved_game_time = g_frame_state.game_time;
    s.saved_frame = g_gfx_frame_params;
  } else if (g_play.env.ops && g_play.env.ops->stop) {
    g_play.env.ops->stop(g_play.env.environment);
  }
  s.active = true;
  g_play = PlayGlobals{};
  g_play.level_desc = &kCalibrationLevel;
  g_play.clock.seconds_per_row = 1.0f / kCalibrationSong.rows_per_second;
  g_play.clock.speed = 1.0f;
  g_play.zoom = 1.0f;
  play_set_driver_layout(kCalibSceneLanes, kRowsAhead, kRowsBehind);
  // The first song's scene, started as that song starts: its clock at the
  // time left, hidden, then fading in. Before the camera: a scene's start
  // puts the camera at its own first pose.
  const int32_t level = play_calibration_scene_level();
  g_play.env = scene_loaded && level >= 0 ? g_env_songs[level] : EnvInstance{nullptr, nullptr};
  g_play.clock.remaining = double(kCalibSceneLength);
  if (const EnvKindOps* ops = g_play.env.ops) {
    const PlayView view = scene_view();
    if (ops->start) ops->start(g_play.env.environment, kCalibSceneLength, kCalibSceneLength, view);
    env_set_time(kCalibSceneLength);
    if (ops->reset) ops->reset(g_play.env.environment, view);
    if (ops->event) {
      ops->event(g_play.env.environment, kEnvHide);
      ops->event(g_play.env.environment, kEnvFadeIn);
    }
  }
  Mat34 rig;
  cam_build_projection(kCameraAngles, kCameraPlace, &rig);
  cam_set_view_matrix(rig, true);
  play_frame_track_camera();
  // The ship sways as on a song's level, its motion drawn from the global
  // generator like the song's.
  s.level = PlayerLevel{};
  play_init_level_modifiers(&s.level, 1);
  play_init_ship_motion(&s.level.sway);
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
  play_update_level_sway(&s.level.sway, g_play.clock.now, false);
  play_ship_display_set_target(&s.ship, s.ship.steer.position, s.ship.steer.velocity, float(kCalibSceneShipLane), dt,
                               kSteerKeyFirstTime);
  // The scene at the run's time, as during the song.
  if (g_play.env.ops) play_update_environment_time(scene_view());
}

Mat34 play_calibration_ship_pose() {
  const CalibScene& s = g_calib_scene;
  const float rps = g_play.clock.seconds_per_row > 0.0f ? 1.0f / g_play.clock.seconds_per_row : 1.0f;
  return s.level.transform_at(g_play.clock.now.rows + rps * g_play.options.display_offset, s.ship.transform);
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
  // The scene first, behind everything, as the song draws it.
  if (g_play.env.ops && g_play.env.ops->draw) g_play.env.ops->draw(g_play.env.environment, kEnvSceneLayer, scene_view());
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
  if (const EnvKindOps* ops = g_play.env.ops) {
    // The scene's stop leaves the renderer at its defaults: the view's
    // planes and the lighting go back to what the menus' scenery set.
    if (ops->stop) ops->stop(g_play.env.environment);
    gfx_set_frame_params(s.saved_frame);
    cam_reset_main_view(false);
    gfx_reset_scene_lighting();
  }
  g_play = s.saved_play;
  env_set_time(s.saved_env_time);
  core_set_game_time(s.saved_game_time);
  mat_update_scroll_layers(s.saved_game_time);
  cam_set_view_matrix(s.saved_rig, true);
  cam_set_transform(s.saved_camera, nullptr, true);
  s.active = false;
}

bool play_in_calibration_scene() { return g_calib_scene.active; }
bool play_calibration_scene_shown() { return g_calib_scene.active && g_play.env.ops != nullptr; }
