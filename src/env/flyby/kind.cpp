/*
 * Runs the environment kind that puts a fading cut-mesh sky, a glow and a point field behind a
 * stream of passing models. The ops table at the end hands the callbacks to the environment
 * system, and all of them work on one FlybySky allocated by create. Start places the camera first
 * and builds the point field and the flyby field from it; update then moves the camera before it
 * steps the sky, the flyby field and the point field, and draw reads the state they leave. The
 * fade level scales what is drawn, and the flyby_ready flag keeps update, reset and draw off a
 * flyby field whose arrays did not fit.
 */
#include "env/flyby/kind.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "audio/music/onsets.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "env/flyby/clock.h"
#include "env/flyby/model_light.h"
#include "env/scene/light_glow.h"
#include "env/scene/play_view.h"
#include "env/sky/spinning.h"
#include "fx/effects/power_tint.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/view/cameras.h"

const CutMeshConfig kFlybySkyConfig = {1500.0f, 0.00872665f, -kMathPi, kMathPi, 1};
// Each row holds one component of the three axes and then of the position. The third column is the
// forward axis, here mostly along -z.
const Mat34 kFlybySkyCamera = {{{-0.990992f, -0.00373239f, 0.133869f, 33.4282f},
                                {0.0f, 0.999612f, 0.02787f, 20.4386f},
                                {-0.133921f, 0.0276189f, -0.990607f, 62.2623f}}};

const TrackCameraConfig kFlybySkyTrack = {kSkyCameraTrackKey, {}, {}, {}, {}, {}, 0.0f, 0.0f, nullptr};

namespace {

constexpr float kFlybySkyMinVisibility = 1.0f / 65536.0f;
// The views' depth record while the kind draws: linear fog from 20 to 350.
const ViewFog kFlybySkyDepth = {GFX_FOG_LINEAR, Vec4{0.094f, 0.071f, 0.035f, 0.0f}, 20.0f, 350.0f};

FlybySky* flyby_sky_of(void* environment) { return static_cast<FlybySky*>(environment); }

// The field's view of the camera: the tangent of half the horizontal field
// of view from the main view's shape, and the depth along its forward axis.
FlybyView flyby_sky_view(const Mat34& camera, const FieldViewShape& shape) {
  // A vertical scale of 0 or less would divide by zero or flip the sign, so the tangent falls back
  // to 1. An aspect of 1.6 with a scale of 2 gives 0.8.
  const float k = shape.vertical_scale > 0.0f ? shape.aspect / shape.vertical_scale : 1.0f;
  const Vec4 forward{camera.r[0].z, camera.r[1].z, camera.r[2].z, 0.0f};
  // d is the camera's own depth along forward, so the w row ending in -d gives 0 at the camera and
  // grows ahead of it. For kFlybySkyCamera d is about 4.48 + 0.57 - 61.68 = -56.63, so the row
  // ends in +56.63.
  const float d = forward.x * camera.r[0].w + forward.y * camera.r[1].w + forward.z * camera.r[2].w;
  return env_flyby_view_from_camera(camera, k, Vec4{forward.x, forward.y, forward.z, -d});
}

void* flyby_sky_create(AssetRowHandle) {
  // The 64 spare bytes leave room for aligning the block to 16. With too little space the kind
  // gets no state at all.
  if (sizeof(FlybySky) + 64 >= arena_free_bytes()) return nullptr;
  auto* s = static_cast<FlybySky*>(arena_alloc(sizeof(FlybySky), 16));
  // Zeroing leaves the ready flags and the saved checkpoint counts at 0 until start and save set
  // them.
  std::memset(static_cast<void*>(s), 0, sizeof(FlybySky));
  return s;
}

void flyby_sky_mark_preloads(void*, LoadMaskArrays* masks, int32_t level) {
  env_cut_mesh_mark_preloads(kFlybySkySet, masks, level);
  env_flyby_mark_model_textures(masks, level);
  env_mark_track_asset(masks, level, kFlybySkyTrack.track);
}

// Decodes the track for the song (once a start) and clears the onset cursor.
void flyby_sky_begin_track(FlybySky* s) {
  // Start clears track_ready, so a reset after it reuses the decoded keys and only puts the onset
  // cursor back.
  if (!s->track_ready) {
    s->camera = TrackCamera{};
    s->camera.config = &kFlybySkyTrack;
    s->camera.shake = &kOnsetShake;
    env_decode_keyframe_track(&s->camera.track, kFlybySkyTrack.track);
    s->track_ready = 1;
  }
  s->camera.onset_cursor = 0;
}

// The camera on the track at the camera time; the track's reference camera
// becomes the main camera's.
Mat34 flyby_sky_track_camera(FlybySky* s) {
  const float rows_per_second = env_song_rows_per_second();
  // A row rate of 0 or less is replaced by 1 before the track is evaluated.
  const Mat34 camera = env_eval_track_camera(&s->camera, env_camera_track_seconds(), g_onset_rows,
                                             rows_per_second > 0.0f ? rows_per_second : 1.0f);
  env_apply_track_camera(s->camera);
  return camera;
}

void flyby_sky_start(void* environment, float time, float span, const PlayView& play) {
  const EnvPlayViewScope scope(play);
  FlybySky* s = flyby_sky_of(environment);
  s->started = 1;
  env_cut_mesh_create(&kFlybySkyConfig, &s->sky, env_cut_mesh_set(kFlybySkySet));
  // During a song the camera follows the track; behind the menus it stays.
  s->track_ready = 0;
  Mat34 camera = kFlybySkyCamera;
  if (env_song_active()) {
    flyby_sky_begin_track(s);
    camera = flyby_sky_track_camera(s);
  }
  cam_set_transform(camera, nullptr, true);
  env_start_field(&s->field, 0, &kScrollFieldDescs[kFieldFlyby], camera, env_main_view_shape(), double(time));
  env_flyby_resolve_models(kFlybyParams, s->models);
  const FlybyView view = flyby_sky_view(camera, env_main_view_shape());
  // On failure only the stream of models is missing; the sky, glow and point field still run.
  s->flyby_ready = env_flyby_start(&s->flyby, &kFlybyParams, s->models, span, view) ? 1 : 0;
  gfx_reset_scene_lighting();
}

void flyby_sky_stop(void* environment) {
  FlybySky* s = flyby_sky_of(environment);
  s->started = 0;
  env_cut_mesh_stop(&s->sky);
}

void flyby_sky_reset(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  FlybySky* s = flyby_sky_of(environment);
  if (env_song_active()) {
    flyby_sky_begin_track(s);
    cam_set_transform(flyby_sky_track_camera(s), nullptr, true);
  }
  // The sky's seed, the point field's seed and then the flyby spawns all draw from g_rand_state,
  // so changing the order of these steps changes what each of them gets.
  env_cut_mesh_reset(&s->sky, 0.0f, rand_next(&g_rand_state));
  s->field.seed = rand_next(&g_rand_state);
  env_reset_field(&s->field);
  if (s->flyby_ready) env_flyby_reset(&s->flyby);
  s->fade = EnvFade{kEnvVisible, kEnvFadeFull};
}

void flyby_sky_update(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  FlybySky* s = flyby_sky_of(environment);
  env_step_fade(&s->fade);
  // While the camera is held the track is not evaluated, and the main camera keeps its last
  // transform.
  if (s->track_ready && !env_camera_held()) cam_set_transform(flyby_sky_track_camera(s), nullptr, false);
  env_cut_mesh_update(&s->sky, g_env_time);
  if (s->flyby_ready) env_flyby_step(&s->flyby, env_flyby_read_clock());
  // A field without a descriptor takes its material from the same table entry that start uses.
  const EnvMaterial& m = s->field.desc ? s->field.desc->material : kScrollFieldDescs[kFieldFlyby].material;
  float values[kFieldClasses] = {};
  // The count is capped at the array's size so that the values fit, and classes that get no value
  // stay at 0.
  env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
  env_field_music_multipliers(s->field.multipliers, m.music_gain, m.class_count, values, fx_power_tint_amount());
  s->field.time = double(g_env_time);
  env_update_field(&s->field);
}

void flyby_sky_draw(void* environment, uint32_t layer_index, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  FlybySky* s = flyby_sky_of(environment);
  gfx_set_view_depth_params(kFlybySkyDepth, 3);
  DrawLayer* layer = g_gfx_layers && layer_index < kDrawLayers ? &g_gfx_layers[layer_index] : nullptr;
  if (!layer) return;
  const float v = float(s->fade.level) / float(kEnvFadeFull);
  const Mat34& cam = g_cam_main_view.camera;
  // The mesh is placed at the camera's position without its rotation, so it travels with the
  // camera but does not turn with it.
  env_cut_mesh_draw(&s->sky, layer, 255, mat34_from_position(Vec4{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f}), v);
  // Called before the visibility test so that the models' light also gets the last values of a
  // fade, down to 0. The model draw below takes no visibility of its own.
  env_flyby_light_models(v);
  if (v < kFlybySkyMinVisibility) return;
  env_draw_glow_and_field(env_translucent_layer(layer_index), &s->field, v);
  if (s->flyby_ready) env_flyby_draw(s->flyby, env_flyby_read_clock().field_time, g_gfx_layers, env_flyby_effects());
}

int32_t flyby_sky_status(void* environment) { return flyby_sky_of(environment)->fade.state; }

void flyby_sky_event(void* environment, int32_t event) { env_apply_fade_event(event, &flyby_sky_of(environment)->fade); }

}  // namespace

// Two counts are enough because spawned objects never change and new ones are added after them.
void env_flyby_sky_save_checkpoint(void* environment) {
  FlybyField& f = flyby_sky_of(environment)->flyby;
  f.saved_count = f.count;
  f.saved_trail_used = f.trail_used;
}

void env_flyby_sky_restore_checkpoint(void* environment) {
  // With 40 objects saved and 55 now, the count returns to 40 and the 15 newer ones drop out. A
  // saved count above the capacity leaves the current one in place.
  FlybyField& f = flyby_sky_of(environment)->flyby;
  // A checkpoint from before the last start would reach past the arrays.
  if (f.saved_count <= f.capacity) f.count = f.saved_count;
  // The draw sizes its record runs by these counts.
  env_flyby_recount_groups(&f);
  // Checked against its own capacity, apart from the object count, since the trail pool is sized
  // separately.
  if (f.saved_trail_used <= f.trail_capacity) f.trail_used = f.saved_trail_used;
}

// The entries are matched by position, so their order must follow EnvKindOps; the null is a
// callback this kind does not supply.
const EnvKindOps kFlybySkyOps = {
    kRecordFlyby,   flyby_sky_create,  flyby_sky_mark_preloads, flyby_sky_start,
    flyby_sky_stop, flyby_sky_reset,   flyby_sky_update,        nullptr,
    flyby_sky_draw, flyby_sky_status,  flyby_sky_event,         env_flyby_sky_save_checkpoint,
    env_flyby_sky_restore_checkpoint,
};

void env_begin_flyby_sky(uint32_t argument) {
  // When the kind is not taken up, neither the draw type nor the slot's geometry is registered.
  if (!env_begin_kind(argument, kRecordFlyby, &kFlybySkyOps)) return;
  env_register_draw_type_once();
  env_set_slot_geometry(kEnvSlotField, env_field_pass_geometry());
}
