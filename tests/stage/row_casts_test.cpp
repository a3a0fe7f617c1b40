/*
 * Checks ray casts that start at a screen-space point and give the playfield row where a shape is
 * met, first against a checked shape list and then against a single box. The expected rows come
 * from the layout's own screen-to-row conversion, so they follow the global display size that the
 * fixture sets. A grid of rays then compares the quick box reject with the exact slab test. The
 * last test packs damaged collision-shape rows into an in-memory archive and calls the table's
 * attach hook on them, using the global database and record type table.
 */
#include "stage/row_casts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/math/shape_check.h"
#include "data/archive_fixture.h"
#include "data/database/refused_rows.h"
#include "play/draw/layout.h"
#include "tools/model_builder/shape_lists.h"

namespace {

// The layout is global and other tests resize it, so each cast test starts again from 1280 by 720
// with no view edges. The casts and row_at must see the same layout, or the rows they give can't
// be compared.
struct RowCastFixture : ::testing::Test {
  void SetUp() override {
    play_layout_set_display_size(1280, 720);
    play_layout_set_view_edges(nullptr);
    play_layout_viewports();
  }
  // The row that screen x gives for player 0.
  static float row_at(float x_value) {
    // The conversion works on four values at a time, so x fills all four and the first result is
    // enough.
    const float xs[4] = {x_value, x_value, x_value, x_value};
    float rows[4];
    play_screen_x_to_row(0, xs, rows);
    return rows[0];
  }
};

// A frame that scales world by 2 about the origin (screen = 2 world) and moves it.
Mat34 row_frame() { return Mat34{{{2, 0, 0, 1}, {0, 2, 0, 0}, {0, 0, 2, 0}}}; }

TEST_F(RowCastFixture, ShapeHitBecomesTheRowOfItsScreenX) {
  model_builder::ShapeListSource src;
  model_builder::ShapeRecordSource sphere;
  sphere.sphere = {10, 0, 0, 1};  // world: enters at x = 9
  src.records = {sphere};
  Bytes bytes;
  std::string error;
  ASSERT_TRUE(model_builder::shape_block_write(src, &bytes, &error)) << error;
  // Vec4 storage gives the block an alignment that a byte vector doesn't promise. The extra
  // element covers a size that isn't a multiple of 16.
  std::unique_ptr<Vec4[]> block(new Vec4[bytes.size() / 16 + 1]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  CollisionShapeList list;
  ASSERT_EQ(core_check_shape_block(reinterpret_cast<uint8_t*>(block.get()), bytes.size(), &list), kShapeBlockOk);

  struct Case {
    const char* name;
    Vec4 point;  // screen space
    bool hit;
    float screen_x;
  };
  // The frame maps world x to 2x + 1, so screen 1 starts at world 0 and the entry at world 9 comes
  // back as 19. Screen 21 is world 10, the sphere's centre, and a start inside reports its own x.
  const Case cases[] = {
      {"ahead of the sphere", {1, 0, 0, 0}, true, 19},     // world 0 -> 9 world = 19 screen
      {"beside it", {1, 4, 0, 0}, false, 0},               // world y 2
      {"beyond 100 units", {-300, 0, 0, 0}, false, 0},     // world -150.5
      {"inside it", {21, 0, 0, 0}, true, 21},
  };
  for (const Case& c : cases) {
    // A value no case expects, so the check after a miss shows that the cast left the output
    // alone.
    float row = -99;
    EXPECT_EQ(stage_raycast_to_row(row_frame(), c.point, &row, 0, list), c.hit) << c.name;
    if (c.hit) {
      EXPECT_NEAR(row, row_at(c.screen_x), 1e-3f) << c.name;
    } else {
      EXPECT_EQ(row, -99) << c.name;
    }
  }
}

TEST_F(RowCastFixture, BoxHitEntersAtItsNearFace) {
  struct Case {
    const char* name;
    Vec4 point;
    bool hit;
    float screen_x;
  };
  // The box spans world x 4 to 6 and the ray runs towards +x. Screen y 6 is world y 3, outside the
  // half height of 1, and screen x 31 is world 15, already past the far face.
  const Case cases[] = {
      {"box ahead", {1, 0, 0, 0}, true, 1 + 8},  // world box from x 4: 4 frame units from world 0
      {"box beside", {1, 6, 0, 0}, false, 0},
      {"box behind", {31, 0, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    float row = -99;
    EXPECT_EQ(stage_raycast_box_to_row(row_frame(), Vec4{1, 1, 1, 0}, Vec4{5, 0, 0, 0}, c.point, &row, 0), c.hit)
        << c.name;
    if (c.hit) {
      EXPECT_NEAR(row, row_at(c.screen_x), 1e-3f) << c.name;
    } else {
      EXPECT_EQ(row, -99) << c.name;
    }
  }
}

// The bounding-sphere reject never refuses a box the ray enters within its
// reach: boxes under turned, stretched and sheared frames, rays past them,
// grazing them, starting inside and ending short of them. It does refuse
// the far ones.
TEST_F(RowCastFixture, ABoxTheRayCannotReachIsRefusedAndNoEnteredBoxIs) {
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  // Plain, then turned and doubled, then sheared with uneven stretch. A bounding radius that
  // ignored the frame's scale or shear could be too small for the last two.
  const Mat34 frames[] = {
      Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
      Mat34{{{2 * c, -2 * s, 0, 3}, {2 * s, 2 * c, 0, -1}, {0, 0, 2, 0.5f}}},
      Mat34{{{0.5f, 0.8f, 0, -2}, {0, 3, 0, 1}, {0.2f, 0, 0.25f, 2}}},
  };
  const Vec4 half{2.0f, 0.5f, 1.5f, 0.0f};
  const Vec4 centre{1.5f, 0.0f, 0.0f, 0.0f};
  int32_t refused = 0, entered = 0;
  for (const Mat34& frame : frames) {
    Mat34 inverse;
    mat34_inverse(&inverse, frame);
    for (float y = -12.0f; y <= 12.0f; y += 0.37f)
      for (float z = -9.0f; z <= 9.0f; z += 0.53f)
        for (float start : {-130.0f, -101.0f, -20.0f, 0.0f, 3.0f}) {
          const Vec4 point{start, y, z, 1.0f};
          const RowRay ray = stage_row_ray(Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, point);
          const Vec4 local = mat34_transform_point(inverse, ray.origin);
          // The direction is left at the length the inverse gives it, so distances along the local
          // ray still count in the outer ray's units and the limit of 100 means the same in both
          // tests.
          const Vec4 dir = mat34_rotate_vector(inverse, ray.dir);
          float lo = 0.0f, hi = 0.0f;
          const bool enters = play_ray_box_slab(centre, half, local, dir, 0.0f, 100.0f, &lo, &hi);
          const bool misses = stage_row_ray_misses_box(ray, frame, centre, half);
          entered += enters;
          refused += misses;
          // The reject may keep a box that the ray then misses, which only costs an exact test.
          // Refusing one that the ray enters would lose a hit, so that pairing alone fails.
          EXPECT_FALSE(enters && misses) << "from (" << start << ", " << y << ", " << z << ")";
        }
  }
  EXPECT_GT(entered, 0);
  // A reject that never refused anything would pass the check in the loop, so the count has to
  // show that it does its work.
  EXPECT_GT(refused, entered);
}

// Collision-shape rows checked as their table attaches: each damaged row is
// noted (counted, the first one named) and the good ones are not.
TEST(ShapeRowAttach, EachDamagedRowIsNotedAndTheFirstNamed) {
  model_builder::ShapeListSource src;
  model_builder::ShapeMeshSource square;
  square.vertices = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
  square.polygons = {{0, {0, 1, 2, 3}}};
  src.meshes = {square};
  model_builder::ShapeRecordSource instance;
  instance.kind = kShapeMeshInstance;
  instance.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  src.records = {instance};
  Bytes good;
  std::string error;
  ASSERT_TRUE(model_builder::shape_block_write(src, &good, &error)) << error;
  // The byte of the polygon's second vertex index.
  ShapeInstanceRecord record;
  // The mesh offset in the record and the polygon offset in the mesh both count from the start of
  // the block, so second_index can be used directly on any copy of it.
  std::memcpy(&record, good.data() + 16, sizeof record);
  CollisionMesh mesh;
  std::memcpy(&mesh, good.data() + record.mesh, sizeof mesh);
  const size_t second_index = mesh.flat.first + kPolygonHeaderBytes + 2;
  // The square has four vertices, so 3 is the last index in range and 4 the first outside it.
  // Index 3 repeats a corner and still passes, as the range is what counts.
  const struct {
    const char* name;
    int index;       // the second vertex index, -1 as written
    size_t cut;      // bytes taken off the end
    bool refused;
  } cases[] = {
      {"a good square", -1, 0, false},
      {"an index to the last vertex", 3, 0, false},
      {"an index equal to the vertex count", 4, 0, true},
      {"an index one past the vertex count", 5, 0, true},
      {"a block cut short", -1, 40, true},
  };
  AdbSource db;
  db.refs = {"rows.bin"};
  Bytes file;
  std::vector<Bytes> rows;
  std::vector<AssetKey> keys;
  // Row i has key 100 + i and holds case i, which lets the checks below go from a row or a key
  // back to its case.
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    Bytes row = good;
    if (cases[i].index >= 0) row[second_index] = uint8_t(cases[i].index);
    row.resize(row.size() - cases[i].cut);
    rows.push_back(row);
    keys.push_back(AssetKey{0x77, 100 + i});
  }
  AdbTableSource table{type_hash(kRecordCollisionShapes), keys, {}, {}, {}, {}};
  // Packing fills the file with the rows, so it has to come before the archive source copies that
  // file in as rows.bin.
  table.columns = {adb_pack_offsets(0, &file, rows)};
  db.tables = {table};
  WadSource w;
  w.chunks = {WadChunk{}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", file, 0}};
  reset_global_database();
  adb_set_record_type_owners(kShapeRecordOwners);
  adb_register_record_types();
  RecordTypeDescriptor* type = &g_record_types[kRecordCollisionShapes];
  ASSERT_NE(type->hooks.attach, nullptr);
  {
    MemoryArchive archive{write_wad(w)};
    ASSERT_TRUE(archive.ok);
    AdbBlock block{};
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    // Cleared after the block attaches, so the count holds only what the direct hook call notes.
    adb_clear_refused_rows();
    type->hooks.attach(type, AdbTableRef{&block, &block.tables[0], 0}, 0, block.tables[0].row_count, nullptr);
    uint32_t refused = 0, first = 0;
    // Walking backwards leaves `first` at the lowest damaged case. Here that is case 2 of three
    // damaged ones, so the line must hold key 102, printed as 00000066.
    for (uint32_t i = std::size(cases); i-- > 0;)
      if (cases[i].refused) ++refused, first = i;
    EXPECT_EQ(adb_refused_row_count(), refused);
    const char* line = adb_refused_rows_line();
    ASSERT_NE(line, nullptr);
    char key[32];
    std::snprintf(key, sizeof key, "key 00000077:%08X", 100 + first);
    EXPECT_NE(std::string(line).find(key), std::string::npos) << line << " names " << cases[first].name;
    // Each row alone: noted exactly when it is damaged.
    for (uint32_t i = 0; i < std::size(cases); ++i) {
      adb_clear_refused_rows();
      type->hooks.attach(type, AdbTableRef{&block, &block.tables[0], 0}, i, 1, nullptr);
      EXPECT_EQ(adb_refused_row_count(), cases[i].refused ? 1u : 0u) << cases[i].name;
    }
    adb_clear_refused_rows();
  }
  // The type owner and the database are global and outlast this test, so both are reset for
  // whatever runs next.
  adb_set_record_type_owner(kRecordCollisionShapes, nullptr);
  reset_global_database();
}

}  // namespace
