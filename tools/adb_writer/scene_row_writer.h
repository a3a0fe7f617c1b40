// Rows of a background scene (the layouts of src/env/scene/rows.h) as the
// content writer and the tests' fixtures make them: the node table, the
// camera animation with its value and channel records, and the fixed rows.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "env/scene/rows.h"
#include "tools/adb_writer/adb_writer.h"

struct SceneNodeSource {
  std::vector<uint16_t> values;                // the A values before the count
  std::vector<uint16_t> parents;               // per node: 0 a root, k node k - 1
  std::vector<std::array<float, 12>> locals;   // rest-pose local matrices, row by row
  int32_t stated_count = -1;                   // the count written; -1: the parents'
};
// The node table's bytes (a database name value).
Bytes scene_node_table_bytes(const SceneNodeSource& source);

struct SceneAnimationSource {
  float length = 0.0f;  // T
  Bytes curves;         // the keyed curve set; empty: a set of no channels
  struct Values {
    uint16_t node;
    std::vector<uint16_t> indices;
    std::vector<uint32_t> hashes;  // one per index
  };
  struct Channel {
    uint32_t mask;
    uint8_t flags;
    uint16_t node;
    Bytes values;  // the record's entries (padded to 4 bytes), floats and vectors
    uint8_t rotation_order = 0;
  };
  // A node following a path curve (its channel record has flags bit 0).
  struct MotionPath {
    uint16_t node;
    uint16_t path_node;  // the path lies in this node's space
    uint8_t flags;       // kMotionPathTurns: the node faces along the path
    Bytes curve;         // scene_path_curve_bytes
  };
  std::vector<Values> values;
  std::vector<Channel> channels;
  std::vector<MotionPath> motion_paths;
};
// A path curve through the points, straight between them (degree 1), with
// its lengths and a length look-up of `lookup_entries` entries.
Bytes scene_path_curve_bytes(const std::vector<std::array<float, 3>>& points, uint16_t lookup_entries = 16);
// The type-3 row: head, motion paths, value records, channel records, the
// path curves, then the curve set with the length at its offset 4.
Bytes scene_animation_bytes(const SceneAnimationSource& source);

// A keyed curve set of linear channels, one float each, constant before the
// first and after the last key: each channel's (time, value) keys in time
// order. The length at offset 4 is written by scene_animation_bytes.
using SceneCurveKeys = std::vector<std::pair<float, float>>;
Bytes scene_linear_curve_set(const std::vector<SceneCurveKeys>& channels);

// One node's channel record by field. A scalar field reads the decoded value
// at its index when it has one, else its constant when it has one, else its
// default; a vector field holds its constant when it has one.
struct SceneChannelFields {
  uint16_t node = 0;
  uint8_t rotation_order = 0;
  // scale x, y, z, rotation x, y, z, translation x, y, z, shear xy, xz, yz
  std::array<int32_t, 12> decoded{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::array<std::optional<float>, 12> constants{};
  // scale pivot, its translation, rotation axis (quaternion x, y, z), rotate pivot
  std::array<std::optional<std::array<float, 3>>, 4> vectors{};
  bool rotate_pivot_from_scale = false;  // the rotate pivot is the negated scale pivot
  int32_t path_index = -1;               // a motion path's parameter
};
SceneAnimationSource::Channel scene_channel_record(const SceneChannelFields& fields);

// Zone and path-object rows of a mesh background's group.
struct SceneFogZoneRow {
  float falloff_width;
  uint8_t colour[4];  // r, g, b, a
  float fog_far;
  float fog_near;
  int8_t priority;
  uint8_t shape;  // 0 box, else sphere
};
Bytes scene_fog_zone_bytes(const SceneFogZoneRow& zone);
struct SceneTintZoneRow {
  float falloff_width;
  uint8_t white;
  int8_t priority;
  uint8_t shape;
};
Bytes scene_tint_zone_bytes(const SceneTintZoneRow& zone);
struct ScenePathObjectRow {
  int32_t frame;
  float size;
  uint8_t planet_kind;
};
Bytes scene_path_object_bytes(const ScenePathObjectRow& object);
// The mesh background's kind record: the key of its material overrides (null
// for none), the background hash, the backdrop mesh's key (null for none).
Bytes scene_mesh_background_bytes(AssetKey overrides, uint32_t background_hash, AssetKey backdrop);

// Fixed rows: the record's first bytes as the load reads them.
Bytes scene_camera_aim_bytes(const CameraAim& aim);
Bytes scene_light_bytes(const SceneLightRow& light);
Bytes scene_box_bytes(const SceneBoxRow& box);
Bytes scene_box_range_bytes(const SceneBoxRangeRow& range);
Bytes scene_marker_bytes(const SceneMarkerRow& marker);
// Rows that begin with a key: types 39, 43, 48, 69, 86, 87, then their bytes.
Bytes scene_keyed_bytes(AssetKey key, std::initializer_list<uint8_t> tail = {});
