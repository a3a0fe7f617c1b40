#include "data/database/components.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/sounds/sfx_component.h"
#include "app/component_table.h"
#include "core/text/hash.h"
#include "data/database/asset_database.h"
#include "data/database/draw_hooks.h"
#include "frontend/module/flag_component.h"
#include "data/loader_fixture.h"
#include "support/test_paths.h"
#include "ui/text/font_component.h"

namespace {

constexpr AssetKey kFont{kMaskStart, 0x26};
constexpr AssetKey kSound{0, 0x46};
constexpr AssetKey kPlacedLinked{0, 0x331}, kPlacedBare{0, 0x332};
constexpr AssetKey kModel{0, 0x15};
constexpr AssetKey kNodePlaced{0, 0x36};

std::vector<const uint8_t*>& drawn() {
  static std::vector<const uint8_t*> models;
  return models;
}

// The hooks of a game module that drives the components as the front end
// does, each noting that it ran.
GameModuleHooks component_game() {
  GameModuleHooks g{};
  g.on_types_registered = [] { adb_components_reset(); };
  g.on_schema_bound = [] { adb_components_begin(0); };
  g.on_boot_records_bound = [] {
    adb_components_activate(0);
    loader_trace().push_back(std::string("hook2 sfx:") + (g_snd_sfx_table ? "bound" : "none"));
  };
  g.mark_preloads = [](void* arg) {
    auto* masks = static_cast<LoadMaskArrays*>(arg);
    for (uint32_t t = 0; t < g_global_block.table_count; ++t)
      for (uint32_t r = 0; r < g_global_block.tables[t].row_count; ++r)
        masks->table_masks[t][r] |= adb_table_key(g_global_block, t, r).ns;
  };
  g.select_chunk_groups = []() -> uint32_t { return kMaskStart; };
  g.on_chunks_planned = [] { adb_components_call(0, 0); };
  g.on_package_bound = [] {
    adb_components_start();
    loader_trace().push_back(std::string("hook7 fonts:") + (g_text_font_table ? "bound" : "none"));
  };
  g.on_load_complete = [] { adb_components_load_complete(); };
  g.draw = [] { adb_components_draw(); };
  g.shutdown = [] { adb_components_leave(); };
  g.priority = kGameModulePriority;
  return g;
}

// Fonts streamed with the start-up package; the sound table, the game flag
// rows, a placed model group (one row linked to a model) and a node-placed
// instance in memory from the start.
// A one-node model row as the writer lays it out.
Bytes placed_model_row() {
  ModelSource m;
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
  m.parents = {0};
  m.levels = {{0, 1, 0, 0}};
  Bytes row;
  std::string error;
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

Bytes component_archive(uint32_t flag_rows) {
  Bytes boot, start;
  AdbSource db;
  db.refs = {"boot.bin", "start.bin"};
  AdbTableSource fonts{type_hash(26), {kFont}, {}, {}, {}, {}};
  fonts.columns = {adb_per_row_column({1}, {LoaderContent::add(&start, pattern_bytes(24, 1))})};
  AdbTableSource sounds{type_hash(46), {kSound}, {}, {}, {}, {}};
  AdbTableSource flags{type_hash(38), {}, {}, {}, {}, {}};
  for (uint32_t i = 0; i < flag_rows; ++i) flags.keys.push_back(AssetKey{0, 0x380 + i});
  AdbTableSource placed{type_hash(33), {kPlacedLinked, kPlacedBare}, {}, {}, {}, {}};
  AdbTableSource links{type_hash(44), {kPlacedLinked}, {adb_pack_offsets(0, &boot, {key_bytes(kModel)})}, {}, {}, {}};
  AdbTableSource models{type_hash(15), {kModel}, {adb_pack_offsets(0, &boot, {placed_model_row()})}, {}, {}, {}};
  AdbTableSource node_placed{type_hash(36), {kNodePlaced}, {}, {}, {}, {}};
  AdbTableSource game{type_hash(84), {{0, 0x84}}, {}, {}, {}, {}};
  db.tables = {fonts, sounds, flags, placed, links, models, node_placed, game};
  WadSource w;
  w.chunks = {WadChunk{}, WadChunk{kChunkStreamed}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}, {"/ad/start.bin", start, 1}};
  return write_wad(w);
}

struct ComponentsTest : ::testing::Test {
  LoaderWorld world;
  void SetUp() override {
    adb_components_set_table(kComponentTable, kComponentTableRows);
    world.game = component_game();
    g_fe_game_flag = 0;
    g_text_font_table = nullptr;
    g_snd_sfx_table = nullptr;
    drawn().clear();
    previous_draw_hooks = &adb_draw_hooks();
    draw_hooks = *previous_draw_hooks;
    draw_hooks.draw_placed_model = [](const uint8_t* model, const Mat34&) { drawn().push_back(model); };
    adb_set_draw_hooks(&draw_hooks);
  }
  void TearDown() override { adb_set_draw_hooks(previous_draw_hooks); }
  const AdbDrawHooks* previous_draw_hooks = nullptr;
  AdbDrawHooks draw_hooks{};
  ComponentSlot& slot(uint32_t type) { return g_component_slots[type]; }
};

TEST_F(ComponentsTest, ComponentsOfALoadedPackageRunTheirHooksThroughLoadingPlayAndDrawing) {
  world.load(component_archive(1));
  // Reset at hook 0: every row's slot at its type id, key 1, listed in id order.
  ASSERT_EQ(g_active_component_count, kComponentTableRows);
  for (uint32_t i = 1; i < g_active_component_count; ++i)
    EXPECT_LT(g_active_components[i - 1]->type_id, g_active_components[i]->type_id);
  for (const ComponentTableRow& row : kComponentTable) {
    const ComponentSlot& s = slot(adb_find_type_id(row.type_hash));
    EXPECT_EQ(s.type_hash, row.type_hash);
    EXPECT_EQ(s.activation_key, 1);
  }
  // Begun at hook 1: the game flag's type has rows.
  EXPECT_EQ(g_fe_game_flag, 1);
  // Hook 2 activates key 0 only: nothing here has it.
  EXPECT_FALSE(adb_components_any_to_activate(0));
  EXPECT_EQ(loader_trace(), (std::vector<std::string>{"hook2 sfx:none"}));

  // Started at hook 7, after the start-up package's create pass.
  ASSERT_TRUE(world.run_startup());
  ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
  EXPECT_EQ(loader_trace().back(), "hook7 fonts:bound");
  EXPECT_EQ(g_text_font_table, &g_global_block.tables[0]);
  EXPECT_EQ(g_snd_sfx_table, &g_global_block.tables[1]);
  EXPECT_EQ(slot(26).object, nullptr);  // bound, no object
  ComponentObject* group = slot(33).object;
  ASSERT_NE(group, nullptr);
  EXPECT_NE(group->draw, nullptr);
  ComponentObject* placed = slot(36).object;
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->draw, nullptr);
  EXPECT_EQ(placed->start, nullptr);

  // Drawn every frame: the group draws the model its linked row names.
  g_game_module_hooks->draw();
  ASSERT_EQ(drawn().size(), 1u);
  EXPECT_EQ(std::memcmp(drawn()[0], placed_model_row().data(), placed_model_row().size()), 0);

  // Left at shutdown.
  adb_shutdown();
  EXPECT_EQ(g_fe_game_flag, 0);
}

TEST_F(ComponentsTest, AComponentWhoseTypeHasNoRowsIsBegunWithoutRowsAndNeverActivated) {
  world.load(component_archive(0));
  EXPECT_EQ(g_fe_game_flag, 0);
  EXPECT_FALSE(g_record_type_states[38].has_rows);
  ASSERT_TRUE(world.run_startup());
  EXPECT_EQ(slot(38).object, nullptr);
}

TEST_F(ComponentsTest, RowsWhoseHashIsNotARegisteredTypeFillSlotZero) {
  world.load(component_archive(1));
  const uint32_t registered = g_sorted_record_type_count;
  g_sorted_record_type_count = 0;
  adb_components_reset();
  g_sorted_record_type_count = registered;
  ASSERT_EQ(g_active_component_count, 1u);
  EXPECT_EQ(g_active_components[0], &slot(0));
  EXPECT_EQ(slot(0).type_hash, kComponentTable[kComponentTableRows - 1].type_hash);  // the last row wins
  EXPECT_EQ(slot(0).type_id, 0);
}

// The game's own archive: its placed model group reaches the distant
// station's model through the link that shares the row's key (the group's
// table lies before the models', so the key finds the link), and draws it
// every frame.
TEST_F(ComponentsTest, TheBuiltArchivesGroupDrawsTheSkyStationEveryFrame) {
  const std::string wad = std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad";
  std::ifstream in(wad, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty()) << wad;
  world.load(Bytes(bytes.begin(), bytes.end()));
  const char kName[] = "sky_station";
  const AssetRowHandle station = adb_find_linked_model(kModelLinkNamespace, hash_mul33(kName, sizeof kName - 1));
  ASSERT_TRUE(station);
  const uint8_t* station_row = adb_row_column(station, 0, &g_global_db);
  adb_components_start();
  ASSERT_NE(slot(33).object, nullptr) << "the group's table has rows";
  for (int frame = 0; frame < 2; ++frame) g_game_module_hooks->draw();
  EXPECT_EQ(drawn(), (std::vector<const uint8_t*>{station_row, station_row}));
}

}  // namespace

// Once a frame every active slot's update runs for phase 0, then 1, then 2;
// slots without one are passed over.
TEST(ComponentsUpdate, PhasesRunInTurnOverTheSlotsThatHaveAnUpdate) {
  static std::vector<std::string> calls;
  calls.clear();
  ComponentSlot a{}, b{}, c{};
  a.type_id = 1;
  c.type_id = 3;
  a.update = c.update = [](ComponentSlot* slot, uint32_t phase) {
    calls.push_back(std::to_string(slot->type_id) + ":" + std::to_string(phase));
  };
  const uint32_t saved_count = g_active_component_count;
  ComponentSlot* saved[3] = {g_active_components[0], g_active_components[1], g_active_components[2]};
  g_active_components[0] = &a;
  g_active_components[1] = &b;
  g_active_components[2] = &c;
  g_active_component_count = 3;
  adb_components_update();
  g_active_component_count = saved_count;
  for (int i = 0; i < 3; ++i) g_active_components[i] = saved[i];
  EXPECT_EQ(calls, (std::vector<std::string>{"1:0", "3:0", "1:1", "3:1", "1:2", "3:2"}));
}
