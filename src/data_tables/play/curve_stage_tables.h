// The curve stage's constant tables: the hazard windows by difficulty, the
// carriers' move durations between states, the carriers' mounts, rest
// vectors and intro rows, the arm joints and the sweep approach points.
// Read-only; any thread.
#pragma once
#include <cstdint>

constexpr int kCurveDifficulties = 6;
constexpr int kCurveCarrierRows = 8;
constexpr int kCurveJointCount = 7;

// sweep_lead, sweep_approach, sweep_flash, lane_lead, lane_approach, and a
// sixth value no rule reads.
extern const float kCurveWindowRows[kCurveDifficulties][6];

// Per state 0-6: the move durations in rows to states 0-6 (-1 where no move
// is planned), then the lead (rows of arrival before the task) and the hold
// (rows kept after the task).
extern const float kCarrierStateRows[7][9];

struct CurveCarrierRow {
  uint32_t mount_hash;  // the namespace half of the mount node's key
  uint32_t model;       // 0 the arm model, 1 the sweep model
  float rest_point[3];
  float rest_direction[3];
  float up[3];
  float intro_row[kCurveDifficulties];
};
extern const CurveCarrierRow kCurveCarrierRowTable[kCurveCarrierRows];
// The row a carrier reads under the lane-mirror modifier.
extern const uint8_t kCurveCarrierMirror[kCurveCarrierRows];

struct CurveArmJoint {
  uint32_t node_hash;  // namespace half; the name half is the rig's
  float axis[2];
  float minimum, maximum, weight;
};
extern const CurveArmJoint kCurveArmJoints[kCurveJointCount];

// Row, height and pitch of the sweep approach toward the carrier's side,
// at the centre and away from it, by lane count 2-5; the second table
// under the alternate-scale modifier.
struct SweepApproachRow {
  float toward[3], centre[3], away[3];
};
extern const SweepApproachRow kSweepApproachRows[2][4];
