// The songs' background scenes as the build made them: the built archive
// loaded, each scene found by its description's hash, and every part of it
// (nodes, flight, camera, placed models, lamps, lights, zones, path objects,
// markers, visibility file) checked against its content/scenes file and the
// models it places. Every scene's rows share the database's tables, so each
// one is found by its own range in them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/memory/arena.h"
#include "data/loader_fixture.h"
#include "env/scene/background.h"
#include "support/test_paths.h"
#include "tools/model_builder/model_builder.h"
#include "tools/model_builder/scene_builder.h"

namespace {

// A scene: its file, its background description's hash and scene name,
// and the placed kinds it has at least.
struct SceneCase {
  // Path under content/scenes; its stem, up to the first dot, also becomes the test's name.
  const char* file;
  // Key under which the built database files the scene's rows; group_rows and env_scene_load both
  // look the scene up by it.
  uint32_t hash;
  const char* name;
  // A lower bound on distinct placed models, not on placements: one model placed ten times counts
  // once.
  uint32_t min_kinds;
};
const SceneCase kSceneCases[] = {
    {"mining_station.scene", 0x1d145dc0u, "mining_station/Mining_Station", 6},
    {"circuit_level.scene", 0x6b09c8d7u, "Circuit/Circuit_Level", 5},
    {"space_subway.scene", 0x6056d288u, "SpaceSubway/SpaceSubway", 5},
    {"industrial.scene", 0x6fbb86f8u, "Industrial/Industrial", 6},
    {"space_station.scene", 0x1288e014u, "Space_Station/Space_Station", 5},
};

// A file that cannot be opened reads as an empty string, which is how SetUp notices a missing
// archive.
std::string scene_content_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the scene's source states, counted from its lines.
struct SceneSource {
  uint32_t nodes = 0;
  std::map<std::string, uint32_t> placements;  // by model
  std::map<std::string, uint32_t> lights;      // by class word
  std::map<std::string, uint32_t> lamps;       // by model
  std::map<std::string, uint32_t> statements;  // by first word
};

SceneSource scene_content_source(const std::filesystem::path& content, const char* file) {
  SceneSource s;
  std::istringstream in(scene_content_text(content / "scenes" / file));
  for (std::string line; std::getline(in, line);) {
    // Cuts a trailing comment off. Without a '#', find gives npos and substr keeps the whole line,
    // while a line that is only a comment leaves no words and is skipped below.
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    ++s.statements[w[0]];
    if (w[0] == "node") ++s.nodes;
    // The model stands third on a place line but second on a lamp line, so the two maps take
    // different words and still share their keys. The lamp test relies on that to look up a lamp's
    // model among the placements.
    if (w[0] == "place") ++s.placements[w[2]];
    if (w[0] == "light") ++s.lights[w[2]];
    if (w[0] == "lamp") ++s.lamps[w[1]];
  }
  return s;
}

struct SceneContent : ::testing::TestWithParam<SceneCase> {
  LoaderWorld world;
  std::filesystem::path content = std::filesystem::path(KELVO_TESTS_DIR).parent_path() / "content";
  SceneSource source;
  std::vector<model_builder::Model> models;
  BgSceneSettings settings = {7u, 0, nullptr, {0xFFFFFFFFu, 0xFFFFFFFFu}, nullptr, nullptr, false};
  BgScene scene = {};

  void SetUp() override {
    source = scene_content_source(content, GetParam().file);
    std::string error;
    for (const auto& e : std::filesystem::directory_iterator(content / "models"))
      ASSERT_TRUE(model_builder::parse_models(scene_content_text(e.path()), e.path().string(), &models, &error)) << error;
    // Everything streams with the start-up package.
    world.game.mark_preloads = [](void* arg) {
      // A lambda without captures, so that it fits a plain function pointer; the mask arrays
      // arrive through arg. It has to be in place before run_startup.
      auto* masks = static_cast<LoadMaskArrays*>(arg);
      for (uint32_t t = 0; t < g_global_block.table_count; ++t)
        for (uint32_t r = 0; r < g_global_block.tables[t].row_count; ++r) masks->table_masks[t][r] = kMaskStart;
      // Resident files have masks of their own, apart from the table rows, so marking the rows
      // alone would leave the files out.
      for (uint32_t i = 0; i < g_resident_files.count; ++i) masks->resident_file_masks[i] = kMaskStart;
    };
    const std::string wad = std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad";
    const std::string bytes = scene_content_text(wad);
    ASSERT_FALSE(bytes.empty()) << wad;
    world.load(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(world.run_startup());
    // Must follow the start-up, because both group_rows and the scene load read g_global_db. The
    // count passed is one more than the scene's rows of type 122, so a scene without such rows
    // passes 1.
    env_scene_load(&scene, &settings, &g_global_db, GetParam().hash, uint16_t(group_rows(122) + 1),
                   GetParam().name);
  }

  // Works in two steps: the hash finds the scene's name record, which gives a prefix and a group,
  // and these two select the scene's own range in the table of the given type. A prefix still at
  // 0xFFFFFFFF means that no record was found, and the count is 0.
  uint32_t group_rows(uint32_t type) const {
    uint32_t prefix = 0xFFFFFFFFu;
    const uint32_t group = adb_find_name_record(&g_global_db, GetParam().hash, &prefix);
    AssetRowHandle first{};
    return prefix == 0xFFFFFFFFu ? 0 : adb_table_range(&g_global_db, type, prefix, &first, group);
  }
  // An unknown name fails the test but does not stop it: the 0 returned lets the caller finish its
  // sum, and the message says which model was missing.
  uint32_t model_parts(const std::string& name) const {
    for (const auto& m : models)
      if (m.name == name) return uint32_t(m.parts.size());
    ADD_FAILURE() << "no model " << name;
    return 0;
  }
  // The first instance_total bytes of the current set belong to the mesh instances, one byte each,
  // and a byte other than zero counts as visible whatever its value.
  uint32_t visible_instances() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < scene.meshes.instance_total; ++i) n += scene.visibility.state->bytes()[i] ? 1 : 0;
    return n;
  }
};

// Ties the builder's hash function to the constants in kSceneCases, using the first scene's name.
// If the hash changed, the lookups by hash in the other tests would find nothing.
TEST(SceneContentNames, TheDescriptionsHashNamesTheScene) {
  EXPECT_EQ(model_builder::scene_name_hash("mining_station/Mining_Station"), 0x1d145dc0u);
}

TEST_P(SceneContent, EveryRowOfTheSceneIsRead) {
  ASSERT_EQ(scene.nodes.count, source.nodes);
  EXPECT_TRUE(scene.animated) << "the camera's flight";
  EXPECT_FLOAT_EQ(scene.length, 120.0f);
  ASSERT_NE(scene.camera.aim, nullptr);
  EXPECT_EQ(scene.camera.aim->aim_mode, kAimAtNode);
  // The camera's node and the node it aims at must differ, or the line of sight would have no
  // direction.
  EXPECT_NE(scene.camera.node, scene.camera.aim->aim_node);

  uint32_t instances = 0, kinds = 0;
  // Each placement yields one instance per part of its model: a model of 4 parts placed 3 times
  // adds 12 instances but only one kind.
  for (const auto& [model, count] : source.placements) {
    instances += model_parts(model) * count;
    ++kinds;
  }
  EXPECT_GE(kinds, GetParam().min_kinds);
  EXPECT_EQ(scene.meshes.instance_total, instances);
  EXPECT_GE(scene.meshes.run_count, kinds);

  struct LightCase {
    uint32_t cls;
    const char* word;
  };
  // A class word missing from the source reads as 0 through the map's operator[], so a class that
  // the scene does not use is checked to be empty.
  const LightCase light_cases[] = {{kLightAmbient, "ambient"}, {kLightDirectional, "sun"}, {kLightPoint, "point"},
                                   {kLightSphere, "sphere"},   {kLightSpot, "spot"},       {kLightBox, "box"}};
  for (const auto& c : light_cases)
    EXPECT_EQ(scene.lights[c.cls].count, source.lights[c.word]) << c.word;
  EXPECT_GE(scene.lights[kLightAmbient].count, 1u);
  EXPECT_GE(scene.lights[kLightDirectional].count, 1u);

  EXPECT_EQ(scene.markers.count, source.statements["marker"]);
  struct ZoneCase {
    uint32_t type;
    const char* word;
  };
  const ZoneCase zone_cases[] = {{111, "fog"}, {121, "tint"}, {122, "planet"}};
  for (const auto& c : zone_cases) {
    EXPECT_EQ(group_rows(c.type), source.statements[c.word]) << c.word;
    // A scene may do without a planet, but it needs at least one fog row and one tint row.
    if (c.type != 122) {
      EXPECT_GE(group_rows(c.type), 1u) << c.word;
    }
  }
}

// Lamp lines belong to a model, so each placement of that model carries them again. With 2 lamp
// lines on a model placed 3 times, rows is 2, placed is 6 and carriers is 3.
TEST_P(SceneContent, TheLampsArePlacedEmitters) {
  uint32_t rows = 0, placed = 0, carriers = 0;
  for (const auto& [model, count] : source.lamps) {
    rows += count;
    placed += count * source.placements[model];
    carriers += source.placements[model];
  }
  ASSERT_GE(rows, 1u);
  EXPECT_EQ(scene.emitter_total, rows);
  EXPECT_EQ(scene.emitter_instance_total, placed);
  EXPECT_GT(scene.emitter_set.record_count, 0u);
  // The lamps of one placement share its node's word.
  EXPECT_EQ(scene.emitter_set.node_word_total, carriers);
}

TEST_P(SceneContent, TheVisibilityFileIsBoundAndFollowsTheFlight) {
  ASSERT_TRUE(scene.visibility.has_file) << "the file matches the scene's visibility bytes";
  EXPECT_EQ(scene.visibility.file.set_size, env_scene_visibility_bytes(scene));
  EXPECT_EQ(scene.visibility.file.cells, 120u);
  // The road's start and end show different pieces, never all of them.
  env_pvs_seek(&scene.visibility, 0.0, scene.length);
  // Taken by seek, so that both counts come from a direct jump and can be compared with the steps
  // further down.
  const uint32_t at_start = visible_instances();
  env_pvs_seek(&scene.visibility, 119.5, scene.length);
  const uint32_t at_end = visible_instances();
  for (uint32_t n : {at_start, at_end}) {
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, uint32_t(scene.meshes.instance_total));
  }
  // Walking back from the end restores the first cell's bytes.
  std::vector<uint8_t> last(scene.visibility.state->bytes(), scene.visibility.state->bytes() + scene.visibility.set_size);
  // A step walks through the cells in between, where a seek may begin at a stored one, so this
  // undoes the changes of the whole flight and the next step applies them again.
  env_pvs_step(&scene.visibility, 0.0);
  EXPECT_EQ(visible_instances(), at_start);
  env_pvs_step(&scene.visibility, 119.5);
  // Compares the full set and not just the number of visible instances, since two different sets
  // can have equal counts.
  EXPECT_TRUE(std::equal(last.begin(), last.end(), scene.visibility.state->bytes()));
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneContent, ::testing::ValuesIn(kSceneCases),
                         [](const ::testing::TestParamInfo<SceneCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the name
                           // stops before the dot: space_subway.scene gives space_subway.
                           std::string n = info.param.file;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
