// Scene layers and their elements bound from a writer-built database: kinds
// found by record type, refused rows, caps, element flags and the marking.
#include <gtest/gtest.h>

#include <vector>

#include "data/archive_fixture.h"
#include "data/loading/loader.h"
#include "env/scene/layers.h"

namespace {

constexpr AssetKey kEnvWithKind{0xE0, 1};     // type 131: a registered kind
constexpr AssetKey kEnvWithoutKind{0xE0, 2};  // type 96: none registered
constexpr AssetKey kModel{0xA0, 0x77};        // element model key (type-44 link)
constexpr AssetKey kMesh{0xA1, 0x78};         // the type-15 mesh it links to
constexpr AssetKey kElementFull{0x60, 1};
constexpr AssetKey kElementBare{0x60, 2};
constexpr AssetKey kElementShort{0x60, 3};  // 19 bytes: refused
constexpr AssetKey kElementOddNodes{0x60, 4};  // its model has no position-0 node
constexpr AssetKey kModelOdd{0xA0, 0x88};
// Namespaces of an element model's named nodes.
constexpr uint32_t kPositionNs = 0x46093763u + 0x31u, kCentreNs = 0xDA43CEB8u, kSizeNs = 0x8527705Bu;
constexpr AssetKey kLayers[] = {{0x71, 0}, {0x71, 1}, {0x71, 2}, {0x71, 3}};
constexpr AssetKey kMissing{0x99, 9};

Bytes layer_row(AssetKey env, std::vector<AssetKey> elements, uint8_t count, size_t size = 41) {
  Bytes b;
  put_key(&b, env);
  for (size_t i = 0; i < 4; ++i) put_key(&b, i < elements.size() ? elements[i] : AssetKey{});
  b.push_back(count);
  b.resize(size);
  return b;
}

Bytes element_row(AssetKey model, uint32_t value, std::vector<uint8_t> bytes12_19, size_t size = 20) {
  Bytes b;
  put_key(&b, model);
  put_u32(&b, value);
  b.insert(b.end(), bytes12_19.begin(), bytes12_19.end());
  b.resize(size);
  return b;
}

// Three nodes in a chain moved by (1, 0, 0), (0, 2, 0), (0, 0, 3): worlds
// at (1, 0, 0), (1, 2, 0) and (1, 2, 3).
Bytes node_chain() {
  Bytes b;
  put_u16(&b, 3);
  for (uint16_t e : {0, 0, 0, 1}) put_u16(&b, e);
  for (uint16_t p : {0, 1, 2}) put_u16(&b, p);
  put_align(&b, 4);
  for (int i = 0; i < 4; ++i) put_u32(&b, 0);
  put_align(&b, 16);
  const float moves[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  for (const auto& m : moves)
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col) put_f32(&b, col == 3 ? m[row] : (col == row ? 1.0f : 0.0f));
  return b;
}

Bytes scene_image() {
  Bytes rows;
  AdbSource db;
  db.refs = {"rows.bin"};
  AdbTableSource envs_a{type_hash(131), {kEnvWithKind}, {}, {}, {}, {}};
  envs_a.columns = {adb_pack_fixed(0, &rows, {Bytes(8, 1)}, 8)};
  AdbTableSource envs_b{type_hash(96), {kEnvWithoutKind}, {}, {}, {}, {}};
  envs_b.columns = {adb_pack_fixed(0, &rows, {Bytes(8, 2)}, 8)};
  AdbTableSource layers{type_hash(kRecordSceneLayer), {kLayers[0], kLayers[1], kLayers[2], kLayers[3]}, {}, {}, {}, {}};
  layers.columns = {adb_pack_offsets(
      0, &rows,
      {layer_row(kEnvWithKind, {kElementFull, kElementBare}, 2),
       layer_row(kEnvWithoutKind, {}, 0),
       layer_row(kEnvWithKind, {kElementFull}, 1, 40),  // one byte short
       layer_row(kMissing, {kElementFull, kMissing, kElementShort, kElementBare}, 9)},
      1)};  // unpadded: each row's size is its own
  AdbTableSource elements{type_hash(kRecordSceneElement), {kElementFull, kElementBare, kElementShort}, {}, {}, {}, {}};
  elements.keys.push_back(kElementOddNodes);
  elements.columns = {adb_pack_offsets(0, &rows,
                                       {element_row(kModel, 0x12345678u, {1, 0, 1, 0, 0x16, 0x17, 0x18, 1}),
                                        element_row(kMissing, 5, {0, 0, 0, 1, 0, 0, 0, 0}),
                                        element_row(kModel, 6, {1, 1, 1, 0, 0, 0, 0, 1}, 19),
                                        element_row(kModelOdd, 7, {0, 0, 0, 0, 0, 0, 0, 0})},
                                       1)};
  Bytes link;
  put_key(&link, kMesh);
  AdbTableSource links{type_hash(44), {kModel}, {}, {}, {}, {}};
  links.columns = {adb_pack_fixed(0, &rows, {link}, 8)};
  AdbTableSource meshes{type_hash(15), {kMesh}, {}, {}, {}, {}};
  meshes.columns = {adb_pack_fixed(0, &rows, {Bytes(16, 0x15)}, 16)};
  AdbTableSource effects{type_hash(24), {AssetKey{kParticleBatchNamespace, kModel.name}}, {}, {}, {}, {}};
  effects.columns = {adb_pack_fixed(0, &rows, {Bytes(16, 0x24)}, 16)};
  // The models' named nodes, each row at a node of the chain: the full
  // model has positions 0 and 1, its centre and its size node; the odd one
  // only position 1 and its centre.
  db.names = {{0xC4A1, node_chain()}};
  AdbTableSource nodes{type_hash(7),
                       {{kPositionNs, kModel.name},
                        {kPositionNs + 1, kModel.name},
                        {kCentreNs, kModel.name},
                        {kSizeNs, kModel.name},
                        {kPositionNs + 1, kModelOdd.name},
                        {kCentreNs, kModelOdd.name}},
                       {},
                       {},
                       {0, 0, 0, 0, 0, 0},
                       {0, 1, 1, 2, 2, 2}};
  db.tables = {envs_a, envs_b, layers, elements, links, meshes, effects, nodes};
  WadSource s;
  s.chunks = {WadChunk{}};
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", rows, 0}};
  return write_wad(s);
}

// The test kind: counts what it is asked to make and mark.
struct Made {
  AssetRowHandle row;
  std::vector<int32_t> marked;
};
Made g_made[4];
uint32_t g_made_count = 0;

void* test_create(AssetRowHandle row) {
  if (g_made_count >= 4) return nullptr;
  g_made[g_made_count] = Made{row, {}};
  return &g_made[g_made_count++];
}
void test_mark(void* environment, LoadMaskArrays*, int32_t level) {
  static_cast<Made*>(environment)->marked.push_back(level);
}

class SceneLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_global_database();
    env_clear_kinds();
    ops_.record_type = 131;
    ops_.create = test_create;
    ops_.mark_preloads = test_mark;
    ASSERT_TRUE(env_register_kind(131, &ops_));
    g_made_count = 0;
    for (SceneLayer& l : g_scene_layers) l = SceneLayer{};
    adb_register_record_types();
    ASSERT_TRUE(archive_.ok);
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive_, "/adb/global.adb", &g_global_block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
  }
  void TearDown() override {
    env_clear_kinds();
    for (SceneLayer& l : g_scene_layers) l = SceneLayer{};
    for (EnvInstance& e : g_env_songs) e = EnvInstance{};
    reset_global_database();
  }
  EnvKindOps ops_{};
  MemoryArchive archive_{scene_image()};
};

TEST_F(SceneLayers, LayersFindTheirKindOrStayEmpty) {
  const AssetKey keys[] = {kLayers[0], kLayers[1], kLayers[2], kLayers[3], kElementFull, kMissing};
  env_create_scene_layers(keys, 6);
  struct Case {
    bool has_kind;
    uint8_t elements;
  } cases[] = {
      {true, 2},   // kind 131, two elements
      {false, 0},  // a type without a kind: no environment, no call
      {false, 0},  // a 40-byte layer row is refused
      {false, 4},  // missing environment row; the count 9 is capped at 4
      {false, 0},  // a key of a type-60 row is no layer
      {false, 0},  // an absent key
  };
  for (uint32_t i = 0; i < 6; ++i) {
    const SceneLayer& l = g_scene_layers[i];
    EXPECT_EQ(l.ops != nullptr, cases[i].has_kind) << i;
    EXPECT_EQ(l.environment != nullptr, cases[i].has_kind) << i;
    EXPECT_EQ(l.element_count, cases[i].elements) << i;
    EXPECT_EQ(g_env_songs[i].ops, l.ops) << i;  // the song play's view of the layer
    EXPECT_EQ(g_env_songs[i].environment, l.environment) << i;
  }
  ASSERT_EQ(g_made_count, 1u);
  EXPECT_EQ(g_made[0].row, adb_find_typed(&g_global_db, kEnvWithKind, 131));

  // Elements: the full row's fields, a row without model, refused and
  // missing rows empty.
  const SceneElement& full = g_scene_layers[0].elements[0];
  EXPECT_EQ(full.value, 0x12345678u);
  EXPECT_EQ(full.flags, kSceneElementShown | kSceneElementReactsToPeaks | kSceneElementCarriesDodgeItems |
                            kSceneElementCarriesNoteGroups);
  EXPECT_EQ(full.byte16, 0x16);
  EXPECT_EQ(full.byte17, 0x17);
  EXPECT_EQ(full.byte18, 0x18);
  EXPECT_EQ(full.model, adb_find_typed(&g_global_db, kMesh, 15));
  EXPECT_TRUE(full.model);
  ASSERT_NE(full.effect, nullptr);
  EXPECT_EQ(full.effect[0], 0x24);
  const SceneElement& bare = g_scene_layers[0].elements[1];
  EXPECT_EQ(bare.value, 5u);
  EXPECT_EQ(bare.flags, 0);  // row +15 set: not shown
  EXPECT_FALSE(bare.model);
  EXPECT_EQ(bare.effect, nullptr);
  const SceneElement* capped = g_scene_layers[3].elements;
  EXPECT_EQ(capped[0].value, 0x12345678u);
  EXPECT_EQ(capped[1].value, 0u);  // absent key: empty
  EXPECT_EQ(capped[1].flags, 0);
  EXPECT_EQ(capped[2].value, 0u);  // 19-byte row: refused, empty
  EXPECT_EQ(capped[2].flags, 0);
  EXPECT_EQ(capped[3].value, 5u);
}

TEST_F(SceneLayers, ElementPointsFromTheModelsNamedNodes) {
  const AssetKey keys[] = {kElementFull, kElementOddNodes, kElementBare};
  SceneElement e[3] = {};
  env_bind_scene_elements(e, keys, 3);
  // Positions 0 and 1 (none named 2), the centre at node 1, the size node's
  // height.
  ASSERT_EQ(e[0].position_count, 2);
  EXPECT_EQ(e[0].positions[0][0], 1.0f);
  EXPECT_EQ(e[0].positions[0][1], 0.0f);
  EXPECT_EQ(e[0].positions[1][1], 2.0f);
  EXPECT_EQ(e[0].x, 1.0f);
  EXPECT_EQ(e[0].y, 2.0f);
  EXPECT_EQ(e[0].z, 0.0f);
  EXPECT_EQ(e[0].size, 3.0f);
  // A position-1 node without a position-0 node counts none; no size node:
  // the centre's height.
  EXPECT_EQ(e[1].position_count, 0);
  EXPECT_EQ(e[1].z, 3.0f);
  EXPECT_EQ(e[1].size, 3.0f);
  // No named nodes: centre at the origin.
  EXPECT_EQ(e[2].position_count, 0);
  EXPECT_EQ(e[2].x, 0.0f);
  EXPECT_EQ(e[2].size, 0.0f);
}

TEST_F(SceneLayers, MarkingUsesLoadBitLayerPlusOne) {
  const AssetKey keys[] = {kLayers[1], kLayers[0]};  // layer 1 holds the elements
  env_create_scene_layers(keys, 2);
  const AdbBlock& b = g_global_block;
  std::vector<std::vector<uint32_t>> storage(b.table_count);
  std::vector<uint32_t*> tables(b.table_count);
  for (uint32_t t = 0; t < b.table_count; ++t) {
    storage[t].assign(b.tables[t].row_count + 1, 0);
    tables[t] = storage[t].data();
  }
  LoadMaskArrays masks{tables.data(), nullptr};
  env_mark_scene_layer_assets(&masks, keys, 2);
  ASSERT_EQ(g_made_count, 1u);
  EXPECT_EQ(g_made[0].marked, std::vector<int32_t>{1});  // kind marked with its level
  const AssetRowHandle effect = adb_find_typed(&g_global_db, AssetKey{kParticleBatchNamespace, kModel.name}, 24);
  const AssetRowHandle mesh = adb_find_typed(&g_global_db, kMesh, 15);
  const AssetRowHandle layer = adb_find_typed(&g_global_db, kLayers[0], kRecordSceneLayer);
  ASSERT_TRUE(effect);
  EXPECT_EQ(tables[effect.table() - 1][effect.row()], 1u << 2);
  EXPECT_EQ(tables[mesh.table() - 1][mesh.row()] & ~(1u << 2), 0u);
  EXPECT_EQ(tables[layer.table() - 1][layer.row()], 0u);  // the layer row is not an element's
  // Layer 9 marks with bit 10.
  storage[effect.table() - 1].assign(storage[effect.table() - 1].size(), 0);
  env_mark_scene_elements(&kElementFull, 1, &masks, 9);
  EXPECT_EQ(tables[effect.table() - 1][effect.row()], 1u << 10);
  env_mark_scene_elements(&kElementFull, 1, &masks, 10);  // no layer 10: nothing
  EXPECT_EQ(tables[effect.table() - 1][effect.row()], 1u << 10);
}

}  // namespace
