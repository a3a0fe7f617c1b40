/*
 * Lays pulse curves over a model's evaluated pose and chooses which mesh parts to hide. A kind
 * byte selects a rig table, the rig's named nodes are bound to model nodes once, and each pose
 * then picks weighted clips from seed and time and applies them to 12 floats per node. Two rigs
 * add their own turn and flicker steps around the clips. The masks are derived from the same pick
 * list, so pose and visible parts stay in step when both get the same inputs. There is no state
 * kept between calls.
 */
#include "env/kinds/ship_rigs.h"

#include <cmath>

#include "data_tables/render/model_row.h"
#include "fx/particles/pulse_curves.h"

namespace {

constexpr float kRigWeightEpsilon = 0x1p-16f;
constexpr SlotSchedule kRigSchedule{4.0f, 20.0f, 0.5f, 1.0f};
constexpr PulseEnvelopeStyle kRigFlicker{4.0f, 1.0f, 0.2f, 0.25f, 0.1f};
// These are rig node numbers, not model node numbers, and go through the bound map before they
// touch a pose.
constexpr uint8_t kRig2TurnedNodes[4] = {13, 9, 14, 10};
// Minus 100 degrees.
constexpr float kRig2TurnAngle = -1.7453293f;
constexpr uint8_t kRig4FlickerNodes[4] = {7, 13, 9, 15};
// 30 degrees, the full swing when the flicker envelope reaches 0.
constexpr float kRig4FlickerAngle = 0.5235988f;

// Copies the clip's rows into the curve evaluator's own structures on the stack. Curves past 32
// and groups past 48 are dropped to stay inside the fixed arrays, so larger tables need larger
// arrays.
void rig_apply_clip(const RigTable& rig, float* pose, uint32_t model_nodes, const RigClipRow& clip, float phase,
                    float weight) {
  PulseCurve curves[32];
  PulseNodeGroup groups[48];
  uint32_t n = clip.curve_count < 32 ? clip.curve_count : 32;
  for (uint32_t i = 0; i < n; i++) {
    const RigCurveRow& r = clip.curves[i];
    curves[i] = PulseCurve{r.type, r.group, r.component, 0, r.rate, r.offset, r.window_start, r.window_end, r.from, r.to};
  }
  uint32_t g = rig.group_count < 48 ? rig.group_count : 48;
  for (uint32_t i = 0; i < g; i++) {
    groups[i].count = rig.groups[i].count;
    for (int k = 0; k < 4; k++) groups[i].nodes[k] = rig.groups[i].nodes[k];
  }
  fx_apply_pulse_curves(n, pose, model_nodes, groups, g, curves, phase, weight);
}

// The pose values of rig node `node` through the map, or null.
float* rig_node_values(float* pose, uint32_t model_nodes, const uint8_t* map, uint32_t rig_nodes, uint32_t node) {
  // The bound on node must come first because it guards the read of map. The last test rejects a
  // map entry that lies past this model's nodes.
  if (node >= rig_nodes || map[node] == kRigUnmapped || map[node] >= model_nodes) return nullptr;
  return pose + size_t(map[node]) * kPoseValuesPerNode;
}

}  // namespace

const RigTable* env_rig_table(uint32_t kind) { return kind >= 1 && kind <= kRigKindCount ? &kRigTables[kind - 1] : nullptr; }

void env_bind_rig_nodes(const RigTable& rig, const ModelView& model, uint8_t* map) {
  for (uint32_t i = 0; i < rig.node_count; i++) {
    // An invalid model leaves the whole map unmapped. A node index too large for a byte is also
    // stored as unmapped, since the top value is the marker.
    uint16_t node = model.valid() ? model.find_node(rig.keys[i]) : kModelNoNode;
    map[i] = node < kRigUnmapped ? uint8_t(node) : kRigUnmapped;
  }
}

void env_pick_rig_clips(const RigTable& rig, uint32_t seed, RigPickList* out, float weight, float time) {
  RigPickList list{};
  // Written as a negated comparison so that a NaN weight also falls back to the default clip
  // alone.
  if (!(weight > kRigWeightEpsilon)) {
    list.count = 1;
    list.picks[0] = RigClipPick{1.0f, &rig.clips[0]};
    *out = list;
    return;
  }
  SlotWeight slots[2];
  // Clip 0 is the default and stays out of the schedule, so slot 0 means clip 1.
  uint32_t slot_count = rig.clip_count - 1;
  uint32_t n = fx_pick_random_slot(kRigSchedule, slots, slot_count, time, seed ^ rig.seed_constant);
  // At most two scheduled clips are taken, which leaves the third entry of the list for the
  // default. With weight 0.75 and a cross-fade of 0.5 and 0.5 the list is 0.375, 0.375 and 0.25.
  for (uint32_t i = 0; i < n && list.count < 2; i++)
    list.picks[list.count++] = RigClipPick{weight * slots[i].weight, &rig.clips[1 + slots[i].slot % slot_count]};
  if (1.0f - weight > kRigWeightEpsilon) list.picks[list.count++] = RigClipPick{1.0f - weight, &rig.clips[0]};
  *out = list;
}

float env_rig_default_phase(const RigTable& rig, double phase) {
  double period = rig.default_period;
  // fmod keeps the sign of the phase: -1 with a period of 4 gives -1, which the next line moves to
  // 3.
  double r = std::fmod(phase, period);
  if (r < 0.0) r += period;
  // Only NaN differs from itself; it comes from a period of 0 or a phase that is not finite.
  if (!(r == r)) r = 0.0;
  return float(r);
}

// The order matters: the fixed turn goes in before the clips, the flicker acts on their sum, and
// growth comes last so that no clip changes it.
void env_pose_rig(const RigTable& rig, float* pose, uint32_t model_nodes, const uint8_t* map, float time,
                  double phase, uint32_t seed, float weight, bool grow) {
  // The two special rigs are recognised by address, so a copy of a table would lose their extra
  // steps.
  const RigTable& kind2 = kRigTables[1];
  const RigTable& kind4 = kRigTables[3];
  if (&rig == &kind2)
    for (uint8_t node : kRig2TurnedNodes)
      if (float* v = rig_node_values(pose, model_nodes, map, rig.node_count, node)) v[4] += kRig2TurnAngle;
  RigPickList picks;
  env_pick_rig_clips(rig, seed, &picks, weight, time);
  for (uint32_t i = 0; i < picks.count; i++) {
    const RigClipRow* clip = picks.picks[i].clip;
    // The default clip loops on the wrapped user phase, while scheduled clips run on the time that
    // also picked them.
    float clip_phase = clip == &rig.clips[0] ? env_rig_default_phase(rig, phase) : time;
    rig_apply_clip(rig, pose, model_nodes, *clip, clip_phase, picks.picks[i].weight);
  }
  if (&rig == &kind2 || &rig == &kind4) {
    float f = fx_pulse_envelope(phase, seed, kRigFlicker);
    if (&rig == &kind2) {
      // Scales the whole angle, the added turn included, so an envelope of 0 brings these nodes
      // back to zero angles.
      for (uint8_t node : kRig2TurnedNodes)
        if (float* v = rig_node_values(pose, model_nodes, map, rig.node_count, node))
          for (int c = 4; c < 8; c++) v[c] *= f;
    } else {
      // Here the envelope adds an angle instead: at 0.25 the third angle gains three quarters of
      // 30 degrees, 22.5.
      for (uint8_t node : kRig4FlickerNodes)
        if (float* v = rig_node_values(pose, model_nodes, map, rig.node_count, node)) v[6] += kRig4FlickerAngle * (1.0f - f);
    }
  }
  if (!grow) return;
  for (uint32_t o = 0; o < rig.option_count; o++) {
    const RigOptionRow& opt = rig.options[o];
    if (opt.group >= rig.group_count) continue;
    const RigGroupRow& g = rig.groups[opt.group];
    for (uint32_t k = 0; k < g.count && k < 4; k++) {
      float* v = rig_node_values(pose, model_nodes, map, rig.node_count, g.nodes[k]);
      if (!v) continue;
      for (int c = 0; c < 4; c++) v[c] *= opt.scale;
      for (int c = 0; c < 3; c++) v[8 + c] += opt.offset[c];
    }
  }
}

const RigClipRow* env_rig_strongest_clip(const RigPickList& picks) {
  const RigClipRow* best = nullptr;
  float best_weight = 0.0f;
  for (uint32_t i = 0; i < picks.count; i++)
    if (!best || picks.picks[i].weight > best_weight) {
      best = picks.picks[i].clip;
      best_weight = picks.picks[i].weight;
    }
  return best;
}

uint32_t env_rig_blink_mask(const RigPickList& picks, double phase, uint32_t seed) {
  const RigClipRow* strongest = env_rig_strongest_clip(picks);
  // With nothing picked, parts 0 and 6 are the ones shown.
  uint32_t g = strongest ? strongest->part_g : 0, h = strongest ? strongest->part_h : 3;
  if (fx_random_pulse_active(phase, seed)) g = 2;
  // Bits 0-2 hide parts 0-2 and bits 3-6 hide parts 3-6. For g = 0 and h = 3 the result is 56 + 6
  // = 62, which leaves parts 0 and 6 visible.
  return ((~(1u << h)) & 15u) * 8u + ((~(1u << g)) & 7u);
}

uint32_t env_rig_part_mask(const RigPickList& picks) {
  const RigClipRow* strongest = env_rig_strongest_clip(picks);
  return (!strongest || strongest->part_g == 0) ? 2u : 0u;
}
