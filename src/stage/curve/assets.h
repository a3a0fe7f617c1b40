// The curve stage's assets, bound at every build and shared by every curve
// stage of the song: the two carrier models with their joints, segment
// lengths and numbered item nodes, the rig model with its shapes, launch
// point and mounts, the scenery model and the carriers' item model.
#pragma once
#include "stage/curve/scenery.h"
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/raycast.h"
#include "data/database/block.h"
#include "data_tables/play/curve_stage_tables.h"

constexpr uint32_t kCurveNamespace = 0x35c54a4au;
constexpr uint32_t kCurveRigModel = 0x3ed04081u;  // also the name half of its nodes' keys
constexpr uint32_t kCurveArmModel = 0x4595754au;
constexpr uint32_t kCurveSweepModel = 0x1e0fe6c8u;
constexpr uint32_t kCurveSceneryModel = 0x32c75ed1u;
constexpr uint32_t kCurveItemModel = 0x68ed9842u;
constexpr uint32_t kCurveSequence = 0x1aa83dc5u;
constexpr uint32_t kCurveLaunchNode = 0xa7439d3du;
constexpr uint32_t kCurveReachNode = 0x09d3ea57u;
constexpr uint32_t kCurveSceneryMountNode = 0x842a1ae4u;  // + piece 0..5
constexpr uint32_t kCurveStartEffectSpace = 0xfa9a1e49u;
constexpr uint32_t kCurveNumberedSeeds[4] = {0xcb3fdd5bu, 0xca0e46bdu, 0x324e6d90u, 0x33978f30u};
constexpr uint16_t kCurveNoNode = 0xFFFF;
constexpr int32_t kCurveNumberedMax = 32;

struct CurveNumberedNode {
  Mat34 relative;  // to its joint's bind pose
  uint16_t prefix;
};

struct CurveModelBinding {
  const uint8_t* model;  // null: the carriers of this model are neither posed nor drawn
  uint32_t node_count;
  uint16_t joints[kCurveJointCount];  // kCurveNoNode where the model lacks one
  float lengths[4];                  // L1, L2, L3, and the reach beyond joint 3
  float rest_pitch;
  float turn_sin, turn_cos;  // the arrival emitters' turn about x
  CurveNumberedNode* numbered;
  int32_t numbered_count;
  // How far from its mount, in mount units, any joint's hit box can reach
  // in a keyed pose; infinite when the model's nodes are not uniformly
  // scaled rotations (no bound is known then).
  float box_reach;
};

struct CurveRigAssets {
  CurveModelBinding carrier_models[2];
  const uint8_t* rig_model;
  uint32_t rig_node_count;
  CollisionShapeList rig_shapes;
  bool has_rig_shapes;
  Vec4 launch_point;
  uint16_t mounts[8];  // the carriers' mount nodes on the rig
  const uint8_t* scenery_model;
  uint32_t scenery_node_count;
  uint16_t scenery_mounts[6];
  CurveSceneryTracks scenery_tracks;  // its idle and launch clips
  bool has_scenery_tracks;            // false: the pieces stand in their rest pose
  const uint8_t* item_model;
};
extern CurveRigAssets g_curve_assets;

struct CurveRigScaleRecord {
  float scale, alternate_scale, fade_seconds;
};
extern const CurveRigScaleRecord g_curve_rig_scale;

// The start burst's item set bytes (the rig's type-24 row); empty when the
// rig has none.
AdbSpan stage_curve_start_effect();
// Hit box `joint` (0-3) of a carrier model in its joint's frame: centre and
// half extents.
void stage_curve_joint_box(const CurveModelBinding& model, int32_t joint, Vec4* centre, Vec4* half);
// Whether m's axes are orthogonal and of one length (within 2^-10 of it),
// that length in `scale`.
bool stage_curve_uniform_scale(const Mat34& m, float* scale);
// The rest matrix of a model's node in model space; identity when absent.
Mat34 stage_curve_model_rest(const uint8_t* model, uint16_t node);
// The local (under its parent) bind matrix of a node; identity when absent.
Mat34 stage_curve_model_local(const uint8_t* model, uint16_t node);
// The parent index of a node (kCurveNoNode for a root or a bad index).
uint16_t stage_curve_model_parent(const uint8_t* model, uint16_t node);
// Nodes 0 to count - 1 at once, the row read once: each one's local bind
// matrix and parent as the two above give them.
void stage_curve_model_locals(const uint8_t* model, uint32_t count, Mat34* locals);
void stage_curve_model_parents(const uint8_t* model, uint32_t count, uint16_t* parents);
