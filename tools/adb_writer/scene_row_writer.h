// Rows of a background scene (the layouts of src/env/scene_rows.h) as the
// content writer and the tests' fixtures make them: the node table, the
// camera animation with its value and channel records, and the fixed rows.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "env/scene_rows.h"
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
  };
  std::vector<Values> values;
  std::vector<Channel> channels;
};
// The type-3 row: head, value records, channel records, then the curve set
// with the length at its offset 4.
Bytes scene_animation_bytes(const SceneAnimationSource& source);

// Fixed rows: the record's first bytes as the load reads them.
Bytes scene_camera_aim_bytes(const CameraAim& aim);
Bytes scene_light_bytes(const SceneLightRow& light);
Bytes scene_box_bytes(const SceneBoxRow& box);
Bytes scene_box_range_bytes(const SceneBoxRangeRow& range);
Bytes scene_marker_bytes(const SceneMarkerRow& marker);
// Rows that begin with a key: types 39, 43, 48, 69, 86, 87, then their bytes.
Bytes scene_keyed_bytes(AssetKey key, std::initializer_list<uint8_t> tail = {});
