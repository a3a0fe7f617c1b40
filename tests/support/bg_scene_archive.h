// A test archive holding one background scene: its node table, camera
// animation, camera and aim, lights of every class, boxes, markers and its
// visibility file, each row in the scene's group at its node. Every part can
// be changed or damaged on its own before the image is written.
#pragma once
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data/loader_fixture.h"
#include "generated/content_ids.h"
#include "env/scene/rows.h"
#include "tools/adb_writer/adb_writer.h"
#include "tools/adb_writer/scene_row_writer.h"
#include "tools/pvs_writer/pvs_writer.h"

constexpr uint32_t kTestSceneHash = 0x5CE7E001u;
constexpr const char* kTestSceneName = "test_scene/Test_Scene";

inline AssetKey scene_row_key(uint32_t type, uint32_t index) { return AssetKey{kMaskLevel1, (type << 8) | index}; }

// One row of a scene table: its bytes and its node.
struct SceneRowSource {
  Bytes bytes;
  uint32_t node = 0;
  AssetKey key{};     // 0: scene_row_key(type, index)
  uint16_t group = 0;  // name record: 0 the scene's, 1 the placed kinds'
};
constexpr uint32_t kTestKindGroupHash = 0x5CE7E002u;

struct BgSceneArchive {
  // Seven nodes: 0 and 1 roots, 2 under 1 (the camera), 3 under 0 (its
  // first axis twice as long), 4 under 3, 5 under 0, 6 under 5.
  std::vector<uint16_t> node_values = {7, 9};  // the A values before the count
  std::vector<uint16_t> parents = {0, 0, 2, 1, 4, 1, 6};
  std::vector<Mat34> locals;
  Bytes animation;       // the type-3 row; empty: no type-48 row
  std::map<uint32_t, std::vector<SceneRowSource>> group_rows;  // in the group, by type
  std::map<uint32_t, std::vector<SceneRowSource>> other_rows;  // outside it (records named by key)
  Bytes visibility;      // the file; empty: none
  int32_t stated_count = -1;  // the node count the table states; -1: the parents'

  BgSceneArchive() {
    const float moves[7][3] = {{0, 0, 0}, {0, 0, -20}, {0, 2, 0}, {0, 5, 0}, {0, 0, 3}, {-4, 0, 0}, {1, 1, 1}};
    for (const auto& m : moves) {
      Mat34 l;
      mat34_identity(&l);
      l.r[0].w = m[0];
      l.r[1].w = m[1];
      l.r[2].w = m[2];
      locals.push_back(l);
    }
    locals[3].r[0].x = 2.0f;
  }

  Bytes node_table() const {
    SceneNodeSource n{node_values, parents, {}, stated_count};
    for (const Mat34& m : locals)
      n.locals.push_back({m.r[0].x, m.r[0].y, m.r[0].z, m.r[0].w, m.r[1].x, m.r[1].y, m.r[1].z, m.r[1].w, m.r[2].x,
                          m.r[2].y, m.r[2].z, m.r[2].w});
    return scene_node_table_bytes(n);
  }

  void add(uint32_t type, Bytes bytes, uint32_t node, AssetKey key = {}) {
    group_rows[type].push_back({std::move(bytes), node, key});
  }
  void add_other(uint32_t type, Bytes bytes, AssetKey key, uint32_t node = 0, uint16_t group = 0) {
    other_rows[type].push_back({std::move(bytes), node, key, group});
  }

  Bytes image() const {
    Bytes boot;
    AdbSource db;
    db.refs = {"boot.bin"};
    db.names = {{kTestSceneHash, node_table()}, {kTestKindGroupHash, Bytes(16, 0)}};
    auto table = [&boot](uint32_t type, const std::vector<SceneRowSource>& rows, bool grouped) {
      AdbTableSource t{type_hash(type), {}, {}, {}, {}, {}};
      std::vector<Bytes> data;
      for (size_t i = 0; i < rows.size(); ++i) {
        t.keys.push_back(rows[i].key.is_null() ? scene_row_key(type, uint32_t(i)) : rows[i].key);
        data.push_back(rows[i].bytes);
        t.row_words.push_back(rows[i].node);
        t.name_indices.push_back(rows[i].group);
      }
      t.columns = {adb_pack_offsets(0, &boot, data)};
      // Rows come in group order; each group's range starts at its first row.
      if (grouped || (!rows.empty() && rows.back().group > 0)) {
        for (uint16_t g = 0; g <= rows.back().group + 1; ++g) {
          uint16_t first = 0;
          while (first < rows.size() && rows[first].group < g) ++first;
          t.groups.push_back(first);
        }
      }
      return t;
    };
    db.tables.push_back(table(kRecordNamedBlob, {{Bytes(4, 0), 0, AssetKey{kNamedBlobNamespace, kTestSceneHash}}}, false));
    for (const auto& [type, rows] : group_rows) db.tables.push_back(table(type, rows, true));
    for (const auto& [type, rows] : other_rows) db.tables.push_back(table(type, rows, false));
    if (!animation.empty()) {
      const AssetKey anim_key = scene_row_key(kSceneAnimationType, 0);
      db.tables.push_back(table(kSceneAnimationType, {{animation, 0, anim_key}}, false));
      db.tables.push_back(table(kSceneAnimationLinkType,
                                {{key_bytes(anim_key), 0, AssetKey{kSceneAnimationLinkNamespace, kTestSceneHash}}}, false));
    }
    db.tables.push_back(AdbTableSource{type_hash(84), {{0, 0x84}}, {}, {}, {}, {}});
    WadSource w;
    w.chunks = {WadChunk{}};
    w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}};
    if (!visibility.empty())
      w.files.push_back({std::string("/rfr/background/") + kTestSceneName + ".ma.pvs_pc", visibility, 0});
    return write_wad(w);
  }
};

// A light row of the writer.
inline Bytes scene_light_row(uint8_t cls, uint8_t flags, float red, float green, float blue, float intensity, uint8_t spot = 0,
                             float c0 = 0, float c1 = 0, float c2 = 0) {
  return scene_light_bytes(SceneLightRow{cls, flags, spot, 0, {red, green, blue}, intensity, {c0, c1, c2}});
}
