#include "env/sequence/timed_lists.h"

#include <cmath>
#include <cstring>

#include "audio/sounds/cue_set.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "data/database/asset_database.h"
#include "env/props/stage_props.h"
#include "generated/content_ids.h"
#include "render/draw/model_submit.h"
#include "render/view/cameras.h"

namespace {

constexpr uint32_t kAllItems = 0xFFFFFFFFu;
constexpr uint8_t kCueSequence = 255;
constexpr float kTimedModelCueGain = 0.35f;

// The item set stored in column 0 of a particle-batch row; false when the
// row is missing or does not hold one.
bool timed_read_items(AssetKey key, BatchItemSet* out) {
  if (key.is_null()) return false;
  const AssetRowHandle row = adb_find_typed(&g_global_db, key, kRecordParticleBatch);
  if (!row) return false;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  return span && fx_read_item_set(span.data, span.size, out);
}


}  // namespace

void env_timed_rotation(const float angles[3], Mat34* out) {
  env_euler_to_mat34(Vec4{angles[0], angles[1], angles[2], 0.0f}, out);
}

namespace {

// Entries whose times never fall (a time that is not a number fails too).
template <typename Entry>
bool timed_entries_in_order(const Entry* entries, uint32_t count) {
  if (count && !entries) return false;
  for (uint32_t i = 1; i < count; ++i)
    if (!(entries[i - 1].time <= entries[i].time)) return false;
  return true;
}

// Appends one pair per entry at `lead` + its time when the id is listed and
// the pairs fit; the new count.
template <typename Pair, typename Entry>
uint32_t timed_collect(const Entry* entries, uint32_t entry_count, uint32_t id, Pair* pairs, uint32_t count,
                       uint32_t capacity, float lead) {
  if (id == 0 || count > capacity || capacity - count < entry_count) return count;
  for (uint32_t i = 0; i < entry_count; ++i) {
    Pair& p = pairs[count++];
    p.id = id;
    p.time = lead + entries[i].time;
  }
  return count;
}

}  // namespace

bool env_timed_effects_in_order(const TimedEffectDesc& desc) { return timed_entries_in_order(desc.entries, desc.count); }
bool env_timed_models_in_order(const TimedModelDesc& desc) { return timed_entries_in_order(desc.entries, desc.count); }

// ---- Effect lists -------------------------------------------------------------

void env_init_timed_effect_list(const TimedEffectDesc* desc, TimedEffectList* list) {
  std::memset(static_cast<void*>(list), 0, sizeof *list);
  const uint32_t w = rand_next(&g_rand_state);
  list->desc = desc;
  list->seed = env_timed_seed_step(w);
  const bool usable = desc && env_timed_effects_in_order(*desc);
  const uint32_t count = usable ? desc->count : 0;
  const bool items = usable && timed_read_items(desc->item_key, &list->items);
  fx_init_batch(items ? &list->items : nullptr, count, &list->batch, usable ? desc->effect : nullptr, w);
  if (count) list->states = static_cast<TimedEffectState*>(arena_alloc(sizeof(TimedEffectState) * count, 16));
  if (!list->states) return;
  for (uint32_t i = 0; i < count; ++i) {
    list->states[i].factor1 = list->states[i].factor2 = kIdentityMat34;
    list->states[i].handle = GenHandle{};
  }
  list->count = count;
}

namespace {

void env_start_timed_effect(const TimedEffectEntry& entry, TimedEffectList* list, TimedEffectState* state,
                            const Mat34& parent, float age, uint32_t seed) {
  Mat34 local;
  env_timed_rotation(entry.angles, &local);
  local.r[0].w = entry.position[0], local.r[1].w = entry.position[1], local.r[2].w = entry.position[2];
  Mat34 world;
  mat34_mul(parent, local, &world);
  state->factor1 = world;
  state->factor2 = kIdentityMat34;
  if (list->desc->orient) {
    // Keep the parent's orientation: divide the entry's rotation back out
    // and leave the scale with the carrier.
    const float m = std::sqrt(world.r[0].x * world.r[0].x + world.r[1].x * world.r[1].x + world.r[2].x * world.r[2].x);
    if (m > 0.0f) {
      for (Vec4& row : state->factor1.r) row.x /= m, row.y /= m, row.z /= m;
      for (int r = 0; r < 3; ++r)
        state->factor2.r[r] = Vec4{(&local.r[0].x)[r] * m, (&local.r[1].x)[r] * m, (&local.r[2].x)[r] * m, 0.0f};
    }
  }
  state->handle = fx_emit_into_batch(state->factor2, Vec4{0, 0, 0, 0}, &list->batch, cam_world_to_camera(state->factor1),
                                     age, age, seed, kAllItems);
}

}  // namespace

void env_update_timed_effects_window(TimedEffectList* list, const Mat34& parent, float origin, float previous,
                                     float current) {
  uint32_t s = list->seed;
  for (uint32_t i = 0; i < list->count; ++i) {
    const TimedEffectEntry& entry = list->desc->entries[i];
    const float age = (current - origin) - entry.time;
    if (age < 0.0f) break;
    s = env_timed_seed_step(s);
    if (previous - origin < entry.time)
      env_start_timed_effect(entry, list, &list->states[i], parent, age, s);
    else
      fx_refresh_batch_slot(&list->batch, list->states[i].handle, age, (previous - origin) - entry.time);
  }
}

GenHandle env_emit_timed_burst(uint32_t seed, TimedEffectList* list, const TimedEffectState* state) {
  return fx_emit_into_batch(state->factor2, Vec4{0, 0, 0, 0}, &list->batch, cam_world_to_camera(state->factor1),
                            kTimedBurstAge, kTimedBurstAge, seed, kAllItems);
}

void env_push_timed_effect_cues(CueSet* cues, const TimedEffectList* list, float x) {
  for (uint32_t i = 0; i < list->count; ++i) {
    const TimedEffectEntry& e = list->desc->entries[i];
    snd_cue_push_flags(cues, list->desc->cue, CuePoint{e.position[0], e.position[1], e.position[2]}, x + e.time, 1.0f,
                       kCueSequence);
  }
}

uint32_t env_collect_effect_id_times(const TimedEffectList* list, TimedIdTime* pairs, uint32_t count,
                                     uint32_t capacity, float x) {
  if (!list->desc) return count;
  return timed_collect(list->desc->entries, list->count, list->desc->list_id1, pairs, count, capacity, x);
}

uint32_t env_collect_effect_time_ids(const TimedEffectList* list, TimedTimeId* pairs, uint32_t count,
                                     uint32_t capacity, float x) {
  if (!list->desc) return count;
  return timed_collect(list->desc->entries, list->count, list->desc->list_id2, pairs, count, capacity, x);
}

// ---- Model groups ----------------------------------------------------------------

void env_init_timed_model_list(const TimedModelDesc* desc, TimedModelGroup* list) {
  std::memset(static_cast<void*>(list), 0, sizeof *list);
  const uint32_t w = rand_next(&g_rand_state);
  list->desc = desc;
  list->seed = env_timed_seed_step(w);
  const bool usable = desc && env_timed_models_in_order(*desc);
  const uint32_t count = usable ? desc->count : 0;
  if (usable && !desc->model_key.is_null()) {
    const AssetRowHandle row = adb_find_linked_model(desc->model_key.ns, desc->model_key.name);
    list->model = row ? adb_row_column(row, 0, &g_global_db) : nullptr;
  }
  const bool items = usable && timed_read_items(desc->model_key, &list->items);
  fx_init_batch(items ? &list->items : nullptr, count, &list->batch, usable ? desc->effect : nullptr, w);
  if (count) list->bursts = static_cast<GenHandle*>(arena_alloc(sizeof(GenHandle) * count, 4));
  if (!list->bursts) return;
  for (uint32_t i = 0; i < count; ++i) list->bursts[i] = GenHandle{};
  list->count = count;
}

void env_timed_model_pose(uint32_t seed, const TimedModelGroup* list, Mat34* pose, Vec4* velocity,
                          const TimedModelEntry& entry, float time) {
  const float age = time - entry.show_time;
  RandState state{seed * 1664525u + 1285438434u, seed * 389569705u + 1634122615u, seed * uint32_t(-1354167659) - 82961939u};
  uint32_t words[3];
  rand_fill(words, &state, 3);
  RandWordStream stream{words};
  const Vec4 axis2 = rand_stream_dir2(&stream);
  const float rate = list->desc->min_spin + (list->desc->max_spin - list->desc->min_spin) * float(words[2]) * 0x1p-32f;
  Mat34 r;
  env_timed_rotation(entry.angles, &r);
  // A quarter turn about y: the models fly along the table's z axis.
  Mat34 m = kIdentityMat34;
  m.r[0] = Vec4{r.r[2].x, r.r[2].y, r.r[2].z, 0.0f};
  m.r[1] = Vec4{r.r[1].x, r.r[1].y, r.r[1].z, 0.0f};
  m.r[2] = Vec4{-r.r[0].x, -r.r[0].y, -r.r[0].z, 0.0f};
  Mat34 spin;
  mat34_from_axis_angle(&spin, Vec4{axis2.x, axis2.y, 0.0f, 0.0f}, rate * age);
  const Vec4 v{m.r[0].z * entry.speed, m.r[1].z * entry.speed, m.r[2].z * entry.speed, 0.0f};
  *velocity = v;
  mat34_premul_rot(m, spin, pose);
  pose->r[0].w = entry.position[0] + v.x * age;
  pose->r[1].w = entry.position[1] + v.y * age;
  pose->r[2].w = entry.position[2] + v.z * age;
}

namespace {

GenHandle env_start_timed_model(const TimedModelEntry& entry, TimedModelGroup* list, float age, uint32_t seed) {
  Mat34 pose;
  Vec4 v;
  env_timed_model_pose(seed, list, &pose, &v, entry, entry.time);
  // Carriers sit relative to the main camera, their velocity too.
  const Mat34 first = cam_world_to_camera(pose);
  Mat34 k;
  mat34_inverse_rigid(&k, g_game_camera.cur.transform);
  return fx_emit_into_batch(kIdentityMat34, mat34_rotate_vector(k, v), &list->batch, first, age, age, seed, kAllItems);
}

}  // namespace

void env_update_timed_models_window(TimedModelGroup* list, float previous, float current) {
  list->list_time = current - kTimedModelLead;
  uint32_t s = list->seed;
  for (uint32_t i = 0; i < list->count; ++i) {
    const TimedModelEntry& entry = list->desc->entries[i];
    const float age = (current - kTimedModelLead) - entry.time;
    if (age < 0.0f) break;
    s = env_timed_seed_step(s);
    if (previous - kTimedModelLead < entry.time)
      list->bursts[i] = env_start_timed_model(entry, list, age, s);
    else
      fx_refresh_batch_slot(&list->batch, list->bursts[i], age, (previous - kTimedModelLead) - entry.time);
  }
}

void env_spawn_timed_models(TimedModelGroup* list) {
  uint32_t s = list->seed;
  for (uint32_t i = 0; i < list->count; ++i) {
    s = env_timed_seed_step(s);
    list->bursts[i] = env_start_timed_model(list->desc->entries[i], list, kTimedBurstAge, s);
  }
}

void env_push_timed_model_cues(CueSet* cues, const TimedModelGroup* list) {
  uint32_t s = list->seed;
  for (uint32_t i = 0; i < list->count; ++i) {
    s = env_timed_seed_step(s);
    const TimedModelEntry& e = list->desc->entries[i];
    Mat34 pose;
    Vec4 v;
    env_timed_model_pose(s, list, &pose, &v, e, e.time);
    snd_cue_push_flags(cues, list->desc->burst_cue, CuePoint{pose.r[0].w, pose.r[1].w, pose.r[2].w},
                       e.time + kTimedModelLead, kTimedModelCueGain, kCueSequence);
  }
}

bool env_timed_model_instance(const TimedModelEntry& entry, const TimedModelGroup* list, ModelInstanceRecord* out,
                              uint32_t seed) {
  const float x = list->list_time;
  if (x < entry.show_time || x >= entry.time) return false;
  Mat34 pose;
  Vec4 v;
  env_timed_model_pose(seed, list, &pose, &v, entry, x);
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  out->world = out->previous_world = pose;
  return true;
}

uint32_t env_draw_timed_models(TimedModelGroup* list, DrawLayer* layers) {
  if (list->model && list->count) {
    ArenaScope scope;
    auto* instances = static_cast<ModelInstanceRecord*>(arena_alloc(sizeof(ModelInstanceRecord) * list->count, 16));
    uint32_t n = 0, s = list->seed;
    for (uint32_t i = 0; instances && i < list->count; ++i) {
      s = env_timed_seed_step(s);
      if (env_timed_model_instance(list->desc->entries[i], list, &instances[n], s)) ++n;
    }
    if (n) gfx_submit_model_instances(0, layers, list->model, instances, n, 255);
  }
  fx_update_batch(&list->batch, layers);
  return list->batch.live_count;
}

uint32_t env_collect_model_id_times(const TimedModelGroup* list, TimedIdTime* pairs, uint32_t count,
                                    uint32_t capacity) {
  if (!list->desc) return count;
  return timed_collect(list->desc->entries, list->count, list->desc->list_id1, pairs, count, capacity, kTimedModelLead);
}

uint32_t env_collect_model_time_ids(const TimedModelGroup* list, TimedTimeId* pairs, uint32_t count,
                                    uint32_t capacity) {
  if (!list->desc) return count;
  return timed_collect(list->desc->entries, list->count, list->desc->list_id2, pairs, count, capacity, kTimedModelLead);
}
