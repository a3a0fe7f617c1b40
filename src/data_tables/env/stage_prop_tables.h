// The stage props' built-in tables: the nine prop models, the seven channel
// props, the motion ranges of the main prop and the movers, the movers'
// schedule rows by difficulty, the group's anchor path, the rings' spin
// rates and the tumbling items' constants. Read-only; any thread.
#pragma once
#include <cstdint>

constexpr int32_t kPropModels = 9;
constexpr int32_t kChannelProps = 7;
constexpr int32_t kPropRings = 9;
constexpr int32_t kPropItems = 72;
constexpr int32_t kPropMovers = 8;
constexpr int32_t kPropDifficulties = 6;
constexpr int32_t kPropAnchorSegments = 3;
constexpr int32_t kPropMotions = 3;

// Every prop key lives in this namespace.
constexpr uint32_t kPropNamespace = 0x35C54A4Au;
// The rows that name a model's nodes: the main prop's height node and the
// spinning nodes of the main prop and of the movers.
constexpr uint32_t kPropHeightNodeKey = 0x56BF3B5Cu;
constexpr uint32_t kPropSpinNodeKey = 0xBBE2F9AFu;

// The model roles.
enum PropModel : int32_t {
  kPropModelMain = 0,
  kPropModelMover = 1,
  kPropModelRing = 6,
  kPropModelItemLight = 7,
  kPropModelItemHeavy = 8,
};

struct PropModelRow {
  uint32_t name;  // hash in kPropNamespace
  float scale;
  uint32_t batch_slots;
  uint8_t effect;  // 0 the first stage-prop composite, 1 the second
};
extern const PropModelRow kPropModelRows[kPropModels];

struct ChannelPropRow {
  int32_t model;
  float side;   // -1 turns the prop a half turn about z
  float angle;  // spin rate, radians per second (row 0's is unused)
  float x;      // along the props frame's y axis, times the model's scale
  float y;      // launch point height along the frame's z axis, times the scale
  int32_t first_row;
};
extern const ChannelPropRow kChannelPropRows[kChannelProps];

// Motion draw ranges: {amplitude min, max, rate min, max} and
// {axis, magnitude min, max, rate min, max}; rates in radians per second.
struct PropScalarMotion {
  float amplitude_min, amplitude_max, rate_min, rate_max;
};
struct PropVectorMotion {
  float axis[3];
  float magnitude_min, magnitude_max, rate_min, rate_max;
};
extern const PropScalarMotion kPropMainRotations[kPropMotions];
extern const PropVectorMotion kPropMainOffsets[kPropMotions];
extern const PropScalarMotion kPropMoverRotations[kPropMotions];
extern const PropVectorMotion kPropMoverOffsets[kPropMotions];

// The rows at which the movers appear, by difficulty.
struct PropScheduleRow {
  int32_t count;
  int32_t rows[kPropMovers];
};
extern const PropScheduleRow kPropScheduleRows[kPropDifficulties];

// The group's anchor path: from each start row, how far ahead (rows) and how
// high it stands.
struct PropAnchorSegment {
  float start_row, ahead_rows, height;
};
extern const PropAnchorSegment kPropAnchorPath[kPropAnchorSegments];

// The rings' steady spin rates, radians per second.
extern const float kPropRingRates[kPropRings];

// The items' simulation.
struct PropItemConstants {
  uint32_t steps_per_second;
  float light_share;        // share of model-7 items
  float cone_cos;           // cosine of the interaction cone
  float cone_angle;         // the cone, radians
  float push_rate;          // radians per second
  float light_weight;       // a model-7 item's weight (model 8 weighs 1)
  float ramp_seconds;       // an item pushes this long before its launch
  float damping;            // per step
  float speed_min, speed_span;  // initial speed, radians per second, from a word
  float tolerance;          // activity and rotation threshold
  float degenerate;         // squared length of a degenerate cross product
  float radius;
};
extern const PropItemConstants kPropItemConstants;
