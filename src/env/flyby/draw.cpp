// The flyby field's draw: the live objects in view, batched by model and
// level of detail, and the particle bursts and trails some of them carry.
#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/math/trig.h"
#include "core/anim/model_instances.h"
#include "core/math/rotation.h"
#include "data/database/asset_database.h"
#include "data_tables/render/model_row.h"
#include "env/flyby/field.h"
#include "env/flyby/lanes.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_instance.h"
#include "fx/preset_names.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/view/records.h"

namespace {

void flyby_emit_bursts(const FlybyObject& object, const FlybyModelEntry& entry, float age, const Mat34& pose,
                       const FlybyEffects& fx) {
  if (!fx.burst) return;
  for (uint32_t s = 0; s < kFlybyBurstSlots; s++) {
    float start, end;
    if (!env_flyby_burst_window(object, entry, s, age, fx.burst->max_life, &start, &end)) continue;
    const FlybyBurstSlot& slot = entry.bursts[s];
    Vec4 dir = mat34_rotate_vector(pose, Vec4{slot.direction[0], slot.direction[1], slot.direction[2], 0});
    Vec4 at = mat34_transform_point(pose, Vec4{slot.position[0], slot.position[1], slot.position[2], 1});
    Mat34 frame;
    mat34_from_direction(dir, &frame);
    for (int r = 0; r < 3; r++) frame.r[r].w = (&at.x)[r];
    uint32_t seed = object.bursts[s].seed ^ uint32_t(int32_t(std::floor(start)));
    if (EmitterInstance* i = fx_spawn_emitter(frame, fx.burst, seed, double(end - age))) {
      i->switch_time = 0.0;
      i->end_time = double(slot.duration_max);
      fx_submit_emitter(i, kFlybyBurstLayer);
    }
    if (fx.burst_tail && end - age < fx.burst_tail->max_life + slot.tail)
      if (EmitterInstance* i = fx_spawn_emitter(frame, fx.burst_tail, seed, double(end - age))) {
        i->switch_time = 0.0;
        i->end_time = double(slot.tail);
        fx_submit_emitter(i, kFlybyBurstLayer);
      }
  }
}

void flyby_emit_trail(const FlybyField& field, const FlybyObject& object, float age, const FlybyEffects& fx) {
  const FlybyParams& p = *field.params;
  if (!object.trail || !(p.lifetime - age > 1e-6f) || object.trail_pair >= p.trail_pair_count) return;
  const FlybyTrailPair& pair = p.trail_pairs[object.trail_pair];
  const EmitterDesc* const* descs = fx.trail[object.trail_pair % kFlybyTrailPairs];
  float d = p.lifetime / float(kFlybyTrailPoses - 1);
  float left = p.lifetime - age;
  uint32_t last = std::min(uint32_t(std::ceil(left / d)), kFlybyTrailPoses - 1);
  float longest = std::max(descs[0] ? descs[0]->max_life : 0.0f, descs[1] ? descs[1]->max_life : 0.0f);
  uint32_t first = std::min(uint32_t(std::floor(std::max(0.0f, (left - longest) / d))), last);
  Vec4 lo = {1e30f, 1e30f, 1e30f, 0}, hi = {-1e30f, -1e30f, -1e30f, 0};
  for (uint32_t i = first; i <= last; i++) {
    const Mat34& m = object.trail[i];
    lo = Vec4{std::min(lo.x, m.r[0].w), std::min(lo.y, m.r[1].w), std::min(lo.z, m.r[2].w), 0};
    hi = Vec4{std::max(hi.x, m.r[0].w), std::max(hi.y, m.r[1].w), std::max(hi.z, m.r[2].w), 0};
  }
  Vec4 position = env_flyby_position(field, object, age);
  Mat34 at{{{1, 0, 0, position.x}, {0, 1, 0, position.y}, {0, 0, 1, position.z}}};
  float hx = (hi.x - lo.x) * 0.5f, hy = (hi.y - lo.y) * 0.5f, hz = (hi.z - lo.z) * 0.5f;
  Vec4 offset{(lo.x + hi.x) * 0.5f - position.x, (lo.y + hi.y) * 0.5f - position.y, (lo.z + hi.z) * 0.5f - position.z,
              std::sqrt(hx * hx + hy * hy + hz * hz)};
  for (int k = 0; k < 2; k++) {
    if (!descs[k]) continue;
    EmitterInstance* i = fx_spawn_emitter_ex(at, offset, descs[k], object.trail_seed, object.trail + first,
                                             uint8_t(last - first + 1), d, double(left), double(last) * d);
    if (!i) continue;
    // The pair's id is the instance's draw byte (its order among the layer's
    // particles); the header's kind byte stays the description's, since the
    // particle draw reads it as the kind of the path records.
    i->header.order = uint8_t(pair.instance_id[k]);
    fx_submit_emitter(i, pair.layer[k]);
  }
}

}  // namespace

uint32_t env_flyby_resolve_models(const FlybyParams& params, FlybyModelInfo out[kFlybyModels]) {
  uint32_t resolved = 0;
  for (uint32_t i = 0; i < kFlybyModels; i++) {
    out[i] = FlybyModelInfo{nullptr, 1, 1.0f};
    if (i >= params.model_count) continue;
    const AssetRowHandle row = adb_find_linked_model(kFlybyModelNamespace, params.models[i].name_hash);
    if (!row) continue;
    const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
    ModelView v;
    if (!span || !v.open(span.data, span.size)) continue;
    // The row's bounding radius reaches from the model's origin: |centre| +
    // radius; a row without a sphere is culled as a unit sphere.
    float bound[4];
    const float radius = v.bound_sphere(bound)
                             ? std::sqrt(bound[0] * bound[0] + bound[1] * bound[1] + bound[2] * bound[2]) + bound[3]
                             : 1.0f;
    out[i] = FlybyModelInfo{span.data, v.h.level_count ? v.h.level_count : 1u, radius};
    resolved++;
  }
  return resolved;
}

const FlybyEffects* env_flyby_effects() {
  static FlybyEffects effects{};
  static bool compiled = false;
  if (!compiled) {
    EmitterDesc* all[] = {&env132_emitter_1, &env132_emitter_2, &env132_emitter_3,
                          &env132_emitter_4, &env132_emitter_5, &env132_emitter_6};
    for (EmitterDesc* d : all) fx_compile_emitter_desc(d);
    effects = FlybyEffects{&env132_emitter_1, &env132_emitter_2,
                           {{&env132_emitter_3, &env132_emitter_4}, {&env132_emitter_5, &env132_emitter_6}}};
    compiled = true;
  }
  return &effects;
}

uint32_t env_flyby_draw(const FlybyField& field, float field_time, void* layers, const FlybyEffects* effects) {
  const ViewRecord* view = gfx_current_view();
  if (!field.objects || !field.lanes || !view || field.count == 0) return 0;
  // Each group's run of records has room for all its objects, so the draw
  // writes every object in view straight to its place.
  uint32_t next[kFlybyDrawGroups], room = 0;
  for (uint32_t g = 0; g < kFlybyDrawGroups; g++) {
    next[g] = room;
    room += field.group_objects[g];
  }
  if (room == 0) return 0;
  const size_t bytes = size_t(room + 1) * sizeof(ModelInstanceRecord) + size_t(room) * sizeof(uint32_t) + 256;
  if (bytes >= arena_free_bytes()) return 0;
  uint8_t* mark = arena_scratch_mark();
  // Records on whole cache lines, so that no store of a pose splits one;
  // the one past the groups' runs takes the padding lanes' poses.
  auto* records = static_cast<ModelInstanceRecord*>(arena_scratch_alloc(sizeof(ModelInstanceRecord) * (room + 1), 64));
  auto* shown = effects ? arena_scratch_array<uint32_t>(room) : nullptr;
  uint32_t first[kFlybyDrawGroups];
  std::copy(next, next + kFlybyDrawGroups, first);
  const FlybyLaneFrame frame{field_time, field.params->speed, field.params->lifetime, view->planes.inward};
  // The live objects in view, newest first, a block at a time; the live run
  // ends at the newest object past its lifetime.
  env_flyby_draw_lanes(field.lanes, field.count, frame, next, records, room, shown);
  // One submission per model and level, each after its objects' bursts and
  // trails.
  uint32_t count = 0;
  for (uint32_t g = 0; g < kFlybyDrawGroups; g++) {
    const uint32_t start = first[g], end = next[g];
    if (start == end) continue;
    count += end - start;
    if (shown)
      for (uint32_t i = start; i < end; i++) {
        const FlybyObject& o = field.objects[shown[i]];
        const float age = field_time - o.spawn_time;
        flyby_emit_bursts(o, field.params->models[o.model], age, records[i].world, *effects);
        flyby_emit_trail(field, o, age, *effects);
      }
    gfx_submit_model_instances(g % 3, layers, static_cast<const uint8_t*>(field.models[g / 3].model), records + start,
                               end - start, 255);
  }
  arena_scratch_restore(mark);
  return count;
}
