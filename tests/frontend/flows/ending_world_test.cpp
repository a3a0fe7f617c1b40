// The ending's beacon: where it stands over time, how it sways and falls
// away, and where the intro's shots strike it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/math/raycast.h"
#include "core/math/shape_check.h"
#include "data/archive_fixture.h"
#include "data/database/record_types.h"
#include "data_tables/render/model_row.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/flows/ending/world.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/layout.h"
#include "play/song/play.h"
#include "support/tool_paths.h"
#include "tools/model_builder/model_builder.h"
#include "tools/model_builder/shape_lists.h"

namespace ending_world_test {

// A shape block of one sphere, kept aligned for the casts.
struct SphereShapes {
  std::unique_ptr<Vec4[]> block;
  CollisionShapeList list{};
  explicit SphereShapes(std::array<float, 4> sphere) {
    model_builder::ShapeListSource src;
    model_builder::ShapeRecordSource record;
    record.sphere = sphere;
    src.records = {record};
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(model_builder::shape_block_write(src, &bytes, &error)) << error;
    block.reset(new Vec4[bytes.size() / 16 + 1]);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    EXPECT_EQ(core_check_shape_block(reinterpret_cast<uint8_t*>(block.get()), bytes.size(), &list), kShapeBlockOk);
  }
};

struct EndingWorldFixture : ::testing::Test {
  void SetUp() override {
    g_play.layout.lane_count = 3;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    play_layout_set_display_size(1280, 720);
    play_layout_set_view_edges(nullptr);
    play_layout_viewports();
    fe_ending_start_world();
  }
  void TearDown() override { fe_ending_use_shapes(nullptr); }
  static Vec4 translation(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }
  static Vec4 point_at_row(float row) {
    const Vec4 p = play_row_lane_to_screen(0, row, row, 1.0f, 1.0f);
    return Vec4{p.x, p.y, 0.0f, 1.0f};
  }
  // The smallest cosine between an axis of the turn and its rest direction.
  static float least_axis_cosine(const Mat34& m) {
    float least = 1.0f;
    for (int k = 0; k < 3; ++k) {
      const float x = m.r[0].x * (k == 0) + m.r[0].y * (k == 1) + m.r[0].z * (k == 2);
      const float y = m.r[1].x * (k == 0) + m.r[1].y * (k == 1) + m.r[1].z * (k == 2);
      const float z = m.r[2].x * (k == 0) + m.r[2].y * (k == 1) + m.r[2].z * (k == 2);
      const float length = std::sqrt(x * x + y * y + z * z);
      least = std::fmin(least, (k == 0 ? x : k == 1 ? y : z) / length);
    }
    return least;
  }
};

TEST_F(EndingWorldFixture, TheBeaconWaitsFarAheadThenSpringsInToTwentyFourRows) {
  EXPECT_EQ(fe_ending_path_row(0.0f), 80.0f);
  EXPECT_EQ(fe_ending_path_row(1.0f), 80.0f);
  float previous = 80.0f;
  for (float e = 1.25f; e <= 11.0f; e += 0.25f) {
    const float row = fe_ending_path_row(e);
    EXPECT_LE(row, previous) << e;
    EXPECT_GE(row, 24.0f) << e;
    previous = row;
  }
  EXPECT_NEAR(fe_ending_path_row(6.0f), 24.0f, 0.05f);
}

// It sways a little about its point through the intro, the movers turn it
// only after the launch, and from then on it falls away by (e - 11)^2 / 2
// times (-10, -12, 0).
TEST_F(EndingWorldFixture, TheBeaconSwaysThroughTheIntroAndTumblesAndFallsAwayAfterTheLaunch) {
  for (float e = 0.0f; e < 11.0f; e += 0.5f) {
    const Mat34 sway = fe_ending_sway_at(e);
    EXPECT_GT(least_axis_cosine(sway), std::cos(0.12f)) << "only the sway turns it at " << e;
    const Vec4 off = translation(fe_ending_transform_at(e));
    const Vec4 at = point_at_row(fe_ending_path_row(e));
    EXPECT_LT(std::hypot(off.x - at.x, off.y - at.y, off.z - at.z), 0.8f) << e;
  }
  EXPECT_LT(least_axis_cosine(fe_ending_sway_at(16.0f)), std::cos(0.3f)) << "the movers have turned it";
  const Vec4 off = translation(fe_ending_transform_at(15.0f));
  const Vec4 at = point_at_row(fe_ending_path_row(15.0f));
  EXPECT_NEAR(off.x - at.x, -80.0f, 0.8f);
  EXPECT_NEAR(off.y - at.y, -96.0f, 0.8f);
  // The pose is the elapsed time's alone, so the rewind retraces it.
  const Mat34 a = fe_ending_transform_at(13.3f), b = fe_ending_transform_at(13.3f);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST_F(EndingWorldFixture, TheRaycastGivesTheNearestHitAndItsNormalForAnyDirectionLength) {
  const SphereShapes shapes({10, 0, 0, 1});
  struct Case {
    const char* name;
    Vec4 origin, direction;
    bool hit;
    Vec4 point, normal;
  };
  const Case cases[] = {
      {"straight at it", {0, 0, 0, 100}, {5, 0, 0, 0}, true, {9, 0, 0, 1}, {-1, 0, 0, 0}},
      {"from beyond it, back", {20, 0, 0, 100}, {-1, 0, 0, 0}, true, {11, 0, 0, 1}, {1, 0, 0, 0}},
      {"beside it", {0, 3, 0, 100}, {1, 0, 0, 0}, false, {}, {}},
      {"away from it", {0, 0, 0, 100}, {-1, 0, 0, 0}, false, {}, {}},
      {"no direction", {0, 0, 0, 100}, {0, 0, 0, 0}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec4 point{}, normal{};
    ASSERT_EQ(fe_ending_raycast(&point, &normal, c.origin, c.direction, shapes.list), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(point.x, c.point.x, 1e-4f);
    EXPECT_NEAR(point.y, c.point.y, 1e-4f);
    EXPECT_NEAR(normal.x, c.normal.x, 1e-4f);
  }
}

// The intro's shots stop where they strike the beacon's core; one that
// passes beside it, or a beacon without shapes, runs the full reach.
TEST_F(EndingWorldFixture, AShotStopsAtTheBeaconAndOneThatMissesRunsItsReach) {
  constexpr float kReach = 64.0f;
  EXPECT_EQ(fe_ending_shot_rows(8.0f, 1, kReach), kReach) << "no shapes";
  const SphereShapes shapes({0, 0, 0, 3.4f});
  fe_ending_use_shapes(&shapes.list);
  const float middle = fe_ending_shot_rows(8.0f, 1, kReach);
  EXPECT_GT(middle, 15.0f);
  EXPECT_LT(middle, fe_ending_path_row(8.0f));
  EXPECT_EQ(fe_ending_shot_rows(20.0f, 1, kReach), kReach) << "it has fallen away";
  // Far out of its lanes the ray passes it.
  EXPECT_EQ(fe_ending_shot_rows(8.0f, 40, kReach), kReach);
}

// The shipped beacon's rows as the model tool writes them, changed by
// `damage`, in a one-chunk archive.
Bytes beacon_archive(void (*damage)(model_builder::Tables*)) {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/content/models/ending_world.model");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<model_builder::Model> models;
  model_builder::Tables tables;
  std::string error;
  EXPECT_TRUE(model_builder::parse_models(text.str(), "ending_world.model", &models, &error)) << error;
  EXPECT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
  damage(&tables);
  AdbSource db;
  db.refs = {"rows.bin"};
  Bytes file;
  for (const auto& t : tables.tables) {
    if (t.rows.empty()) continue;
    AdbTableSource table{record_type_hash(t.type), t.keys, {}, {}, {}, {}};
    table.columns = {adb_pack_offsets(0, &file, t.rows)};
    db.tables.push_back(table);
  }
  WadSource w;
  w.chunks = {WadChunk{}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", file, 0}};
  return write_wad(w);
}

model_builder::Tables::Table* table_of(model_builder::Tables* tables, uint16_t type) {
  for (auto& t : tables->tables)
    if (t.type == type) return &t;
  ADD_FAILURE() << "no table of type " << type;
  static model_builder::Tables::Table none;
  return &none;
}

std::vector<std::string> g_notes;
void keep_note(const char* text, double) { g_notes.push_back(text); }

// The beacon comes through its two links: the model link to its model row,
// the shape link to its hit shapes. A missing link or a damaged row leaves
// that half out with a note, and the ending plays on: nothing drawn, or
// shots that run their full reach.
TEST_F(EndingWorldFixture, TheBeaconsModelAndHitShapeComeThroughTheirLinksOrAreLeftOutWithANote) {
  using Tables = model_builder::Tables;
  struct Case {
    const char* name;
    void (*damage)(Tables*);
    bool model, shapes;
    const char* note;
  };
  const Case cases[] = {
      {"as shipped", [](Tables*) {}, true, true, nullptr},
      {"no model link", [](Tables* t) { table_of(t, kRecordModelLink)->rows.clear(); }, false, true,
       "ending model missing: the beacon is not drawn"},
      {"a part on a node the model lacks",
       [](Tables* t) {
         Bytes& row = table_of(t, kRecordModel)->rows.at(0);
         uint32_t parts;
         std::memcpy(&parts, row.data() + offsetof(ModelHeader, parts), 4);
         const uint16_t node = 999;
         std::memcpy(row.data() + parts, &node, 2);
       },
       false, true, "ending model refused: the beacon is not drawn"},
      {"no shape link", [](Tables* t) { table_of(t, kRecordShapesLink)->rows.clear(); }, true, false,
       "ending hit shape missing: shots run their full reach"},
      {"a shape list cut short", [](Tables* t) { table_of(t, kRecordCollisionShapes)->rows.at(0).resize(8); }, true,
       false, "ending hit shape missing: shots run their full reach"},
  };
  constexpr float kReach = 64.0f;
  os_harness_set_note_listener(keep_note);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaScope scope;
    reset_global_database();
    adb_register_record_types();
    MemoryArchive archive{beacon_archive(c.damage)};
    ASSERT_TRUE(archive.ok);
    AdbBlock block{};
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
    g_notes.clear();
    fe_ending_start_world();
    EXPECT_EQ(fe_ending_world_model() != nullptr, c.model);
    EXPECT_EQ(fe_ending_shot_rows(8.0f, 1, kReach) < kReach, c.shapes) << "a shot at the core";
    if (c.note)
      EXPECT_EQ(std::vector<std::string>{c.note}, g_notes);
    else
      EXPECT_TRUE(g_notes.empty()) << g_notes.front();
    reset_global_database();
  }
  os_harness_set_note_listener(nullptr);
}

}  // namespace ending_world_test
