// The ship rigs: the node name keys each rig binds a model's nodes by, the
// node groups its curves address, and its clips of pulse curves (a default
// clip that always runs and the clips of its schedule). Any thread (constant).
#pragma once
#include <cstdint>

constexpr uint32_t kRigKindCount = 4;  // rig kinds 1-4
constexpr uint32_t kRigMaxNodes = 34;
constexpr uint32_t kRigMaxClips = 4;  // the default clip, then up to three scheduled
constexpr uint8_t kRigUnmapped = 255;

// One pulse on a pose component of a node group (the fields of the
// effects' pulse curves).
struct RigCurveRow {
  uint8_t type;       // 0 constant, 1 linear, 2 triangle, 3 cosine, 4 parabola
  uint8_t group;      // node group of the rig
  uint8_t component;  // 0-3 scale factors, 4-7 angles, 8-11 offsets
  float rate;
  float offset;
  float window_start, window_end;
  float from, to;
};

struct RigGroupRow {
  uint8_t count;
  uint8_t nodes[4];
};

struct RigClipRow {
  uint8_t part_g, part_h;  // mesh parts the clip shows (kinds 1 and 3)
  uint8_t curve_count;
  const RigCurveRow* curves;
};

// An option entry: a node group grown when the visual options ask for it.
struct RigOptionRow {
  uint8_t group;
  float scale;
  float offset[3];
};

struct RigTable {
  uint32_t node_count;
  const uint32_t* keys;  // name hashes, node order
  uint32_t group_count;
  const RigGroupRow* groups;
  uint32_t clip_count;  // the default clip first
  const RigClipRow* clips;
  float default_period;
  uint32_t seed_constant;
  uint32_t option_count;
  const RigOptionRow* options;
};

// Rig kind k (1-4) at index k - 1.
extern const RigTable kRigTables[kRigKindCount];
