// Row layouts of a background scene's records, as the scene load reads them
// and the content tools write them: the node table, the camera animation,
// the camera, placed kinds, lights, boxes and markers. Every reader takes
// the row's bytes and its size and refuses a row that does not hold what it
// names; offsets are from the row's start. Little-endian, packed as given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "data/database/asset_key.h"

// Record types of the scene's rows (the node table, the model link and the
// model are the manifest's kRecordNamedBlob, kRecordModelLink, kRecordModel).
enum SceneRecordType : uint32_t {
  kSceneAnimationType = 3,
  kSceneCameraAimType = 30,
  kSceneLightType = 31,
  kSceneCameraType = 39,
  kSceneLightPlacementType = 43,
  kSceneAnimationLinkType = 48,
  kSceneMarkerType = 65,
  kSceneBoxType = 67,
  kSceneBoxRangeType = 68,
  kSceneRandomBoxType = 69,
  kSceneSequenceEntryType = 70,
  kScenePlacementType = 86,
  kScenePlacedKindType = 87,
};

// The type-48 row's key: {this namespace, the scene's name hash}.
constexpr uint32_t kSceneAnimationLinkNamespace = 0xa3d4a76bu;

// Type 5, the node table: u16 A, A u16 values, u16 node count F, F u16
// parents (1-based, 0 a root; a parent precedes its child), at a 4-byte
// boundary A + F u32 values, at a 16-byte boundary F local matrices.
struct SceneNodeTable {
  uint16_t count;
  const uint16_t* parents;
  const uint8_t* locals;  // F x 48 bytes, 16-byte aligned within the row
};
// False for a table that does not fit in `size` bytes or whose parent does
// not precede its child. `data` is 16-byte aligned (database values are).
bool env_read_node_table(const uint8_t* data, size_t size, SceneNodeTable* out);

// Type 3, the camera animation: +0 u32 offset (from the row) of a keyed
// curve set whose float at +4 is its length; +4 u16 k; +6 u16 value-record
// count; +8 u16 channel-record count; +12 u32 offset of the first channel
// record; value records from 16 + 12k: {u16 node, u16 v, v u16 value
// indices, at 4 bytes v u32 channel name hashes}; channel records
// {u32 mask, u8 flags (bit 0: an orientation node), u8, u16 node, then
// its values} sized by the mask's channel counts.
struct SceneAnimationRow {
  const uint8_t* curves;  // the curve set, checked
  size_t curve_bytes;
  float length;           // T
  uint16_t motion_paths;  // k
  const uint8_t* first_motion_path;
  const uint8_t* row;
  uint16_t value_records;
  uint16_t channel_records;
  const uint8_t* first_value;
  const uint8_t* first_channel;
};
constexpr size_t kSceneAnimationHeadBytes = 16;
// False for a row whose set, records or node indices (below node_count) do
// not fit.
bool env_read_scene_animation(const uint8_t* row, size_t size, uint16_t node_count, SceneAnimationRow* out);
// The k motion paths after the head, 12 bytes each: +0 u16 the node that
// follows the path, +2 u16 the node in whose space the path lies, +4 u8
// flags (bit 0: the node turns to face along the path), +8 u32 offset (from
// the row, 4-byte aligned) of its path curve. The row read refuses a path
// whose nodes or curve do not fit.
constexpr size_t kSceneMotionPathBytes = 12;
constexpr uint8_t kMotionPathTurns = 1;
struct BSplineCurve;
struct SceneMotionPath {
  uint16_t node;
  uint16_t path_node;
  uint8_t flags;
  const BSplineCurve* curve;
};
// The first motion path of a node of a row read by env_read_scene_animation;
// false when none names it.
bool env_scene_find_motion_path(const SceneAnimationRow& animation, uint16_t node, SceneMotionPath* out);
// A value record at p: its node, value count and where its hashes are; the
// record's size.
struct SceneValueRecord {
  uint16_t node;
  uint16_t count;
  const uint8_t* indices;  // count u16
  const uint8_t* hashes;   // count u32
};
inline size_t env_scene_value_record_bytes(uint16_t count) {
  return ((2 * size_t{count} + 7) & ~size_t{3}) + 4 * size_t{count};
}
SceneValueRecord env_scene_value_record(const uint8_t* bytes);
// A channel record's size from its mask and flags.
size_t env_scene_channel_record_bytes(uint32_t mask, uint8_t flags);
struct SceneChannelRecord {
  uint32_t mask;
  uint8_t flags;
  uint16_t node;
};
SceneChannelRecord env_scene_channel_record(const uint8_t* bytes);
constexpr uint8_t kSceneChannelOrientation = 1;  // flags bit 0

// Type 39: the camera; its row's node is the camera node.
struct SceneCameraRow {
  AssetKey aim;  // a type-30 row
};
// Type 30.
enum SceneAimMode : uint8_t { kAimNone = 0, kAimAtNode = 1, kAimAtNodeUpFromNode = 2 };
enum SceneUpMode : uint8_t { kUpFixed = 0, kUpTurnedByNode = 1, kUpFromNodePosition = 2 };
struct CameraAim {
  uint8_t aim_mode;
  uint8_t up_mode;
  uint16_t aim_node;
  uint16_t up_node;
  uint8_t pad[10];
  Vec4 up;
  Mat34 rotation;  // applied after aiming
};
static_assert(sizeof(CameraAim) == 80 && offsetof(CameraAim, up) == 16 && offsetof(CameraAim, rotation) == 32);

// Type 86: a placement; its row's node carries it.
struct ScenePlacementRow {
  AssetKey kind;  // a type-87 row
};
// Type 87: a placed kind.
constexpr int8_t kVariantRandom = -2;
constexpr int8_t kVariantAll = -1;
struct ScenePlacedKindRow {
  AssetKey model_link;  // alias-resolved, a type-44 link to the mesh
  int8_t variant;       // kVariantRandom, kVariantAll or a variant id
};
constexpr size_t kScenePlacedKindBytes = 9;

// Type 43: a light at the row's node.
struct SceneLightPlacementRow {
  AssetKey light;     // a type-31 row
  uint8_t mask_mode;  // 0..7
};
constexpr size_t kSceneLightPlacementBytes = 9;
// Type 31.
enum SceneLightClass : uint8_t {
  kLightAmbient = 0,
  kLightDirectional = 1,
  kLightPoint = 2,
  kLightSphere = 3,
  kLightSpot = 4,
  kLightBox = 5,
};
struct SceneLightRow {
  uint8_t light_class;  // 0..4
  uint8_t flags;        // bit 0
  uint8_t spot;
  uint8_t pad;
  float colour[3];
  float intensity;
  float cone[3];
};
static_assert(sizeof(SceneLightRow) == 32);

// Type 67: a box light.
struct SceneBoxRow {
  uint8_t colour[4];  // r, g, b, a
  uint32_t parameter;  // kept only from 0x1000000 up
  float value;
  float intensity;
  uint8_t flag_b1;    // becomes flags bit 1
  uint8_t flag_b0;    // becomes flags bit 0
  uint8_t flag_b4;    // with a parameter, flags bit 4
  uint8_t second;
};
static_assert(sizeof(SceneBoxRow) == 20);
// Type 69: a box light drawn from a type-68 range.
struct SceneRandomBoxRow {
  AssetKey range;
  uint8_t flag_b1;
  uint8_t flag_b0;
  uint8_t second;
};
constexpr size_t kSceneRandomBoxBytes = 11;
// Type 68.
struct SceneBoxRangeRow {
  // Each pair is mixed lo + (hi - lo) x r by a random r in [0, 1).
  uint8_t colour_hi[4];  // +0
  uint8_t colour_lo[4];  // +4
  uint8_t param_lo[4];   // +8
  uint8_t param_hi[4];   // +12
  float value_hi;        // +16
  float value_lo;        // +20
  float intensity_hi;    // +24
  float intensity_lo;    // +28
  uint8_t flag;          // +32
};
constexpr size_t kSceneBoxRangeBytes = 33;

// Type 65: a marker at the row's node.
struct SceneMarkerRow {
  uint8_t flag_b1;  // +0, marker flag bit 1
  uint8_t flag_b0;  // +1, bit 0
  uint8_t flag_b2;  // +2, bit 2
  uint8_t value;    // +3
};
static_assert(sizeof(SceneMarkerRow) == 4);

// Type 70: a timed entry of an effect sequence: the group index and the
// time byte (bit 7: at arrival; else an item bit).
struct SceneSequenceEntryRow {
  uint8_t group;
  uint8_t time;
};

// Fixed-size rows read by a copy of their first bytes; false when shorter.
bool env_read_scene_row(const uint8_t* data, size_t size, void* out, size_t bytes);
