// A ship model posed by its rig and submitted once per frame.
#include <cstring>

#include "core/anim/tracks.h"
#include "core/memory/arena.h"
#include "core/math/trig.h"
#include "core/anim/model_instances.h"
#include "core/math/rotation.h"
#include "data_tables/render/model_row.h"
#include "env/kinds/ship_rigs.h"
#include "render/draw/model_submit.h"

namespace {

// Flag word handed to the submit call in env_draw_rig.
constexpr uint32_t kRigSubmitFlags = 247;

// Translation, rotation (z y x) and scale of a node's pose values.
Mat34 rig_trs_matrix(const TrsRecord& record) {
  // The rotation's columns are multiplied by the scale, so a point is scaled first, then rotated,
  // then moved. Scaling rows instead would skew a turned node whose scale is uneven.
  Vec4 s, c;
  vec4_sincos(&s, &c, record.rotation);
  Mat34 m;
  mat34_from_euler_zyx_sc(&m, s, c);
  for (int row = 0; row < 3; row++) {
    m.r[row].x *= record.scale.x;
    m.r[row].y *= record.scale.y;
    m.r[row].z *= record.scale.z;
  }
  m.r[0].w = record.translation.x;
  m.r[1].w = record.translation.y;
  m.r[2].w = record.translation.z;
  return m;
}

}  // namespace

// Builds one local matrix per model node in the caller's array, which must hold node_count
// entries. A model without nodes succeeds and writes nothing.
bool env_rig_pose_nodes(const RigTable& rig, const uint8_t* model, const RigDrawArgs& args, Mat34* out) {
  ModelView v;
  if (!v.open(model, ModelView::stated_size(model))) return false;
  uint32_t nodes = v.h.node_count;
  if (nodes == 0) return true;
  const ArenaScope scope;
  auto* trs = static_cast<TrsRecord*>(arena_alloc(sizeof(TrsRecord) * nodes, 16));
  // A set made for another node count is treated as no set, since its tracks would not line up
  // with the nodes of this model.
  const bool channels = args.set && args.set->node_count == nodes;
  if (channels) {
    curve_eval_tracks(args.set, trs, args.time);
  } else {
    // Neutral values (scale 1, angles and offset 0), so that the rig's steps build up a pure
    // change from the rest pose.
    for (uint32_t i = 0; i < nodes; i++) trs[i] = TrsRecord{{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  }
  // The rig sees the records as flat floats, 12 to a node: scale at 0-3, angles at 4-7,
  // translation at 8-11. Reordering TrsRecord would break its indices.
  env_pose_rig(rig, &trs[0].scale.x, nodes, args.map, args.time, args.phase, args.seed, args.weight, args.grow);
  const auto* rest = static_cast<const uint8_t*>(v.node_block());
  for (uint32_t i = 0; i < nodes; i++) {
    Mat34 delta = rig_trs_matrix(trs[i]);
    // Evaluated channels already give the full local transform. Only the neutral start needs the
    // rest matrix multiplied in front.
    if (channels) {
      out[i] = delta;
      continue;
    }
    Mat34 base;
    std::memcpy(&base, rest + size_t(i) * sizeof(Mat34), sizeof(Mat34));
    mat34_mul(base, delta, &out[i]);
  }
  return true;
}

uint32_t env_rig_draw_mask(uint32_t kind, const RigDrawArgs& args) {
  const RigTable* rig = env_rig_table(kind);
  if (!rig || (kind != 1 && kind != 3)) return 0;
  RigPickList picks;
  // The picks use the same seed, weight and time as the pose, so the hidden parts agree with the
  // clips being played.
  env_pick_rig_clips(*rig, args.seed, &picks, args.weight, args.time);
  return kind == 1 ? env_rig_blink_mask(picks, args.phase, args.seed) : env_rig_part_mask(picks);
}

bool env_draw_rig(uint32_t kind, const uint8_t* model, uint32_t level, const Mat34& transform_a, const Mat34& transform_b,
                  const RigDrawArgs& args, void* layers) {
  ModelView v;
  // The caller's level is checked for every kind, even those that end up drawing level 0.
  if (!model || !v.open(model, ModelView::stated_size(model)) || level >= v.h.level_count) return false;
  const RigTable* rig = env_rig_table(kind);
  ModelInstanceRecord instance{transform_a, transform_b, nullptr, 0, {0, 0}, env_rig_draw_mask(kind, args)};
  // The scope covers the submit below because the instance points at a pose in its memory.
  const ArenaScope scope;
  // Without a rig or a node map the instance keeps a null pose.
  if (rig && args.map) {
    auto* pose = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * (v.h.node_count ? v.h.node_count : 1), 16));
    if (!env_rig_pose_nodes(*rig, model, args, pose)) return false;
    instance.pose = pose;
  }
  // Kinds 1 and 3 draw the current level; 2 and 4 the caller's.
  uint32_t draw_level = (kind == 1 || kind == 3) ? 0 : level;
  gfx_submit_model_instances(draw_level, layers, model, &instance, 1, kRigSubmitFlags);
  return true;
}
