// The map's level model animates the node its bone row names: the row is
// found by its key, and a node the model does not have is refused.
#include "frontend/map/draw.h"

#include <gtest/gtest.h>

#include "data/archive_fixture.h"
#include "data/database/record_types.h"
#include "frontend/map/screen.h"

namespace map_draw_test {

constexpr uint32_t kLevelModelName = 0x7e365a83u;
constexpr AssetKey kLevelModelRow{0x6D646C4Cu, 1};
constexpr uint32_t kBoneRowType = 134;

// A level model of `nodes` nodes, its link, and a bone row naming `bone`
// (none when `bone` is negative).
Bytes level_model_archive(uint16_t nodes, int bone) {
  Bytes file;
  AdbSource db;
  db.refs = {"rows.bin"};
  ModelSource m;
  for (uint16_t i = 0; i < nodes; ++i) {
    m.nodes.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    m.parents.push_back(i == 0 ? 0 : 1);
  }
  m.levels = {{0, nodes, 0, 0}};
  Bytes model;
  std::string error;
  EXPECT_TRUE(model_row_write(m, &model, &error)) << error;
  AdbTableSource models{type_hash(kRecordModel), {kLevelModelRow}, {}, {}, {}, {}};
  models.columns = {adb_pack_offsets(0, &file, {model})};
  AdbTableSource links{type_hash(kRecordModelLink), {AssetKey{kMapModelNamespace, kLevelModelName}}, {}, {}, {}, {}};
  links.columns = {adb_pack_offsets(0, &file, {key_bytes(kLevelModelRow)})};
  db.tables = {models, links};
  if (bone >= 0) {
    AdbTableSource bones{type_hash(kBoneRowType), {AssetKey{kMapBoneRowNamespace, kLevelModelName}}, {}, {}, {}, {}};
    Bytes row = {uint8_t(bone), 0, 0, 0};
    put_f32(&row, 0.5f);
    bones.columns = {adb_pack_offsets(0, &file, {row})};
    db.tables.push_back(bones);
  }
  WadSource s;
  s.chunks = {WadChunk{}};
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", file, 0}};
  return write_wad(s);
}

TEST(MapLevelBone, TheBoneRowNamesANodeOfTheLevelModelOrNone) {
  struct Case {
    const char* name;
    uint16_t nodes;
    int bone;
    int32_t expected;
  };
  const Case cases[] = {
      {"the core of five nodes", 5, 4, 4},
      {"the first node", 5, 0, 0},
      {"past the model's nodes", 5, 5, -1},
      {"far past them", 5, 255, -1},
      {"no bone row", 5, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaScope scope;
    reset_global_database();
    adb_register_record_types();
    MemoryArchive archive{level_model_archive(c.nodes, c.bone)};
    ASSERT_TRUE(archive.ok);
    AdbBlock block{};
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
    fe_map_bind_models();
    EXPECT_EQ(fe_map_level_bone(), c.expected);
    reset_global_database();
    fe_map_bind_models();
    EXPECT_EQ(fe_map_level_bone(), -1) << "no database, no bone";
  }
}


// The map wraps most of the way round the drum: only the half that faces the
// camera is drawn, whatever the camera's place along the map.
TEST(MapDrum, OnlyTheHalfFacingTheCameraIsDrawn) {
  const MapScreen saved = g_map_screen;
  struct Case {
    const char* name;
    float cam_column, column;
    bool front;
  };
  // A quarter turn of the drum is 90 x pi / 2 / 5 = 28.3 columns.
  const Case cases[] = {
      {"the camera's own column", 0, 0, true},
      {"just inside the quarter turn ahead", 0, 28, true},
      {"just past it", 0, 29, false},
      {"half a turn round, behind the drum's axis", 0, 56.5f, false},
      {"a whole turn round, in front again", 0, 113.1f, true},
      {"behind the camera along the map", 60, 30, false},
      {"ahead of a camera far along", 97, 107, true},
  };
  for (const Case& c : cases) {
    g_map_screen.cam_x.value = kMapColumnUnits * c.cam_column;
    EXPECT_EQ(fe_map_on_front(c.column), c.front) << c.name;
  }
  g_map_screen = saved;
}

}  // namespace map_draw_test
