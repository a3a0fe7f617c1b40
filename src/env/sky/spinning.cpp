/*
 * Runs a mesh sky with a scrolling field and its glow as one environment kind. The table of
 * operations leads to thin wrappers that cast the environment, put a given view in scope and call
 * the env_sky functions, which work on an EnvCutSky. Start replaces the main far distance and
 * bloom mode, and stop puts them back. Reset seeds the field and mesh and opens the fade fully,
 * update advances all three, and draw scales the result by the fade.
 */
#include "env/sky/spinning.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "env/scene/light_glow.h"
#include "env/scene/play_view.h"
#include "fx/effects/power_tint.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/post/bloom.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/view/cameras.h"

const CutMeshConfig kSpinningSkyConfig = {1500.0f, 0.0034906585f, -kMathPi, kMathPi, 1};
// The camera stands at (0, 15, 50), its second and third axes tilted 15 degrees: 0.96593 and
// 0.25882 are that angle's cosine and sine.
const Mat34 kSpinningSkyCamera = {{{-1, 0, 0, 0}, {0, 0.96593f, -0.25882f, 15}, {0, -0.25882f, -0.96593f, 50}}};

namespace {

constexpr float kSpinningSkyMinVisibility = 1.0f / 65536.0f;

SpinningSky* spinning_sky_of(void* environment) { return static_cast<SpinningSky*>(environment); }

void* spinning_sky_create(AssetRowHandle) {
  // The 64 spare bytes more than cover the padding for 16-byte alignment. The record is zeroed
  // below, so a stop before any start finds started at 0 and restores no settings.
  if (sizeof(SpinningSky) + 64 >= arena_free_bytes()) return nullptr;
  auto* s = static_cast<SpinningSky*>(arena_alloc(sizeof(SpinningSky), 16));
  std::memset(static_cast<void*>(s), 0, sizeof(SpinningSky));
  return s;
}

void spinning_sky_mark_preloads(void*, LoadMaskArrays* masks, int32_t level) {
  env_cut_mesh_mark_preloads(kEnvSkySet, masks, level);
}

void spinning_sky_start(void* environment, float time, float, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  SpinningSky* s = spinning_sky_of(environment);
  env_sky_start(s);
  Mat34 rig;
  cam_build_projection(Vec4{0, 0, 2.7f, -20.0f}, Vec4{-20.0f, 1.0f, 30.0f, 0.8f}, &rig);
  cam_set_view_matrix(rig, true);
  cam_set_transform(kSpinningSkyCamera, nullptr, true);
  env_start_field(&s->field, 0, &kScrollFieldDescs[kFieldSpinningSky], kSpinningSkyCamera, env_main_view_shape(),
                  double(time));
  gfx_reset_scene_lighting();
}

void spinning_sky_stop(void* environment) { env_sky_stop(spinning_sky_of(environment)); }
void spinning_sky_reset(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  env_sky_reset(spinning_sky_of(environment));
}
void spinning_sky_update(void* environment, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  env_sky_update(spinning_sky_of(environment), kFieldSpinningSky, g_env_time);
}

// Draws into the layer its caller names: the menus give the scene layer,
// which the main view draws depth-tested; the field and glow follow in the
// translucent layer beside it.
void spinning_sky_draw(void* environment, uint32_t layer_index, const PlayView& view) {
  const EnvPlayViewScope scope(view);
  // No fog on a sky that reaches far past any level's fog range.
  ViewFog depth{};
  depth.zfar = 1e30f;
  depth.znear = 1e30f;
  gfx_set_view_depth_params(depth, 3);
  env_sky_draw(spinning_sky_of(environment), layer_index);
}

int32_t spinning_sky_status(void* environment) { return spinning_sky_of(environment)->fade.state; }

void spinning_sky_event(void* environment, int32_t event) {
  env_apply_fade_event(event, &spinning_sky_of(environment)->fade);
}

}  // namespace

// Entries are matched by position, so their order must follow EnvKindOps; a null marks an
// operation this kind does not supply.
const EnvKindOps kSpinningSkyOps = {
    kRecordSpinningSky, spinning_sky_create, spinning_sky_mark_preloads, spinning_sky_start, spinning_sky_stop,
    spinning_sky_reset, spinning_sky_update, nullptr, spinning_sky_draw, spinning_sky_status, spinning_sky_event,
    nullptr, nullptr,
};

void env_sky_start(EnvCutSky* env_cut_sky) {
  env_cut_sky->started = 1;
  // The setters hand back the old values for stop to restore. A second start without a stop would
  // save this sky's own settings in their place.
  env_cut_sky->saved_far = gfx_set_main_far(kSpinningSkyFar);
  env_cut_sky->saved_bloom = gfx_set_bloom_mode(GFX_BLOOM_THRESHOLD);
  env_cut_mesh_create(&kSpinningSkyConfig, &env_cut_sky->sky, env_cut_mesh_set(kEnvSkySet));
}

void env_sky_stop(EnvCutSky* env_cut_sky) {
  if (env_cut_sky->started) {
    gfx_set_main_far(env_cut_sky->saved_far);
    gfx_set_bloom_mode(env_cut_sky->saved_bloom);
  }
  env_cut_sky->started = 0;
  env_cut_mesh_stop(&env_cut_sky->sky);
}

void env_sky_reset(EnvCutSky* env_cut_sky) {
  // The seed is set before the field's reset. Field and mesh draw from the shared generator in
  // this order, so swapping them changes both.
  env_cut_sky->field.seed = rand_next(&g_rand_state);
  env_reset_field(&env_cut_sky->field);
  env_cut_mesh_reset(&env_cut_sky->sky, 0.0f, rand_next(&g_rand_state));
  env_cut_sky->fade = EnvFade{kEnvVisible, kEnvFadeFull};
}

void env_sky_update(EnvCutSky* env_cut_sky, FieldKind kind, float panel_seconds) {
  const EnvMaterial& m = env_cut_sky->field.desc ? env_cut_sky->field.desc->material : kScrollFieldDescs[kind].material;
  float values[kFieldClasses] = {};
  // The count is capped at the array's length, so a material with more classes cannot write past
  // its end.
  env_music_values(values, m.class_count < kFieldClasses ? m.class_count : kFieldClasses);
  env_field_music_multipliers(env_cut_sky->field.multipliers, m.music_gain, m.class_count, values, fx_power_tint_amount());
  env_cut_sky->field.time = double(g_env_time);
  env_update_field(&env_cut_sky->field);
  env_cut_mesh_update(&env_cut_sky->sky, panel_seconds);
  env_step_fade(&env_cut_sky->fade);
}

void env_sky_draw(EnvCutSky* env_cut_sky, uint32_t layer_index) {
  const float v = float(env_cut_sky->fade.level) / float(kEnvFadeFull);
  const Mat34& cam = g_cam_main_view.camera;
  // Position without rotation: the mesh stays centred on the camera, so moving never brings it
  // nearer, while turning the camera still sweeps across it.
  const Mat34 world = mat34_from_position(Vec4{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f});
  DrawLayer* layer = g_gfx_layers && layer_index < kDrawLayers ? &g_gfx_layers[layer_index] : nullptr;
  if (!layer) return;
  env_cut_mesh_draw(&env_cut_sky->sky, layer, 255, world, v);
  // The mesh is passed on at any fade level, even 0; the field and glow are left out once the
  // share falls under 2^-16.
  if (v >= kSpinningSkyMinVisibility) env_draw_glow_and_field(env_translucent_layer(layer_index), &env_cut_sky->field, v);
}

Mat34 mat34_from_position(const Vec4& position) {
  return Mat34{{{1, 0, 0, position.x}, {0, 1, 0, position.y}, {0, 0, 1, position.z}}};
}

void env_begin_spinning_sky(uint32_t argument) {
  // When the kind does not begin, the draw type and the field slot are left untouched.
  if (!env_begin_kind(argument, kRecordSpinningSky, &kSpinningSkyOps)) return;
  env_register_draw_type_once();
  env_set_slot_geometry(kEnvSlotField, env_field_pass_geometry());
}
