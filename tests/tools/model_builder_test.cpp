// The model tool: every kind of bad description stops with the file, line
// and reason; the rows it builds, loaded through the runtime's owners, give
// back the described nodes, parts, materials and bounds; and the game's own
// models build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "data/archive_fixture.h"
#include "core/math/shape_check.h"
#include "data/database/record_types.h"
#include "data_tables/render/material_rows.h"
#include "data_tables/render/mesh_rows.h"
#include "data_tables/render/model_row.h"
#include "data_tables/ui/text_panel_kinds.h"
#include "frontend/hud/state.h"
#include "fx/particles/batch.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/items.h"
#include "render/mesh/layer.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/render_fixture.h"
#include "support/disk_archive.h"
#include "tools/common/tool_files.h"
#include "tools/key_manifest/manifest.h"
#include "tools/model_builder/model_builder.h"
#include "tools/model_builder/scene_builder.h"
#include "support/tool_paths.h"

namespace {

using namespace model_builder;

// Nodes get their indices in order: base 0, lid 1, handle 2, each the parent of the next. The
// parts deliberately alternate their materials, wood, metal, metal, wood, so the built row has to
// regroup them. The z scale of 2 on handle shows whether a mesh's own bounds are kept apart from
// its node's scale.
const char* const kThreeNodes = R"(# three nodes, two materials
model crate
  material wood type 165 asset 0x4B564C4F 0xA5 layer 1 word 0x0001 state 0x030014 0x10000000
  material metal type 167 asset 0x4B564C4F 0xA6 layer 2 word 0x0003 state 0x030014 0x10000000
  node base
  node lid parent base at 0 1 0
  node handle parent lid at 0 0.25 0 scale 1 1 2
  box base wood 2 1 1 colour 806040FF
  cylinder handle metal 0.1 0.5 segments 8
  box lid metal 2 0.1 1
  sphere handle wood 0.2 segments 6
end
)";

// One refused text. The message holds the line number and the reason; the test puts the file name
// before it and compares the whole string, so a change of wording in the parser has to be made
// here too.
struct BadDescription {
  const char* what;
  const char* text;
  const char* message;  // after "f.model:"
};

// Lines count from 1, and a missing end is reported on the last line read. A case about a part
// brings its material and node first, because otherwise the parser would stop earlier with another
// message. The outline cases turn on the sign of the corners: in 0 0, 2 0, 1 0.2, 2 2 the edges
// (-1, 0.2) and (1, 1.8) have the cross product -1.8 - 0.2 = -2, a right turn, so the outline is
// concave. In 0 0, 0 1, 1 0 the first corner already gives -1.
const BadDescription kBadDescriptions[] = {
    {"a statement outside a model", "node a\n", "1: node outside a model"},
    {"a model without end", "model a\nnode n\n", "2: model a has no end"},
    {"a model inside a model", "model a\nmodel b\n", "2: model inside a model"},
    {"a model without nodes", "model a\nend\n", "2: model a has no node"},
    {"the same model twice", "model a\nnode n\nend\nmodel a\n", "4: model a twice"},
    {"an unknown statement", "model a\ncone n\n", "2: unknown statement cone"},
    {"an unknown material type", "model a\nmaterial m type 12 asset 1 2\n", "2: material type: 47, 50, 158, 161, 164 or 165-167"},
    {"a material without its asset", "model a\nmaterial m type 165\n", "2: material NAME type T asset NS NAME ..."},
    {"a layer past a byte", "model a\nmaterial m type 165 asset 1 2 layer 300\n", "2: layer: a byte"},
    {"a state without words", "model a\nmaterial m type 165 asset 1 2 state\n", "2: option state wants a number"},
    {"a state of one word", "model a\nmaterial m type 165 asset 1 2 state 1\n",
     "2: state wants two words"},
    // Without its words a lit mesh blends zero with zero, untested: black.
    {"a lit-mesh material without its draw state", "model a\nmaterial m type 165 asset 1 2 word 1\n",
     "2: a lit-mesh material wants its draw state: state LOW HIGH"},
    {"a faded lit-mesh material without its draw state", "model a\nnode n\nmaterial m type 167 asset 1 2\n",
     "3: a lit-mesh material wants its draw state: state LOW HIGH"},
    {"a parent declared later", "model a\nnode n parent p\n", "2: parent p is not declared before"},
    {"the same node twice", "model a\nnode n\nnode n\n", "3: node n twice"},
    {"a position short of a number", "model a\nnode n at 1 2\n", "2: node: unknown or short option at"},
    {"a part on no node", "model a\nnode n\nbox m x 1 1 1\n", "3: no node m"},
    {"a part of no material", "model a\nnode n\nbox n x 1 1 1\n", "3: no material x"},
    {"a box of size zero", "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nbox n m 1 0 1\n",
     "4: box wants three positive sizes"},
    {"a bad colour", "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nbox n m 1 1 1 colour red\n",
     "4: colour wants RRGGBBAA"},
    {"too few segments", "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nsphere n m 1 segments 2\n",
     "4: segments: 3 to 64"},
    {"a concave outline",
     "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nextrude n m 1 0 0 2 0 1 0.2 2 2 0 2\n",
     "4: extrude wants a convex counter-clockwise outline of 3 points or more"},
    {"a clockwise outline", "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nextrude n m 1 0 0 0 1 1 0\n",
     "4: extrude wants a convex counter-clockwise outline of 3 points or more"},
    {"a point without its y", "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nextrude n m 1 0 0 1 0 1\n",
     "4: extrude: a point without its y"},
    {"a link of one number", "model a\nlink 1\n", "2: link NS NAME"},
    {"a texture on a lit-mesh material", "model a\nmaterial m type 165 asset 1 2 texture 3 4\n",
     "2: unknown option texture"},
    {"a texture of one number", "model a\nmaterial m type 47 asset 1 2 texture 3\n", "2: texture NS NAME"},
    {"three bones", "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nbox n m 1 1 1 bones n n n\n",
     "4: bones wants one or two nodes"},
    {"bones without nodes", "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nbox n m 1 1 1 bones\n",
     "4: bones wants one or two nodes"},
    {"an unknown bone", "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\nbox n m 1 1 1 bones x\n",
     "4: no bone node x"},
    {"bones on a textured part", "model a\nmaterial m type 47 asset 1 2\nnode n\nbox n m 1 1 1 bones n\n",
     "4: bones on a textured material"},
    {"part flags past a byte", "model a\nmaterial m type 165 asset 1 2 flags 256\n", "2: flags: a byte"},
    {"part flags without a number", "model a\nmaterial m type 165 asset 1 2 flags\n", "2: option flags wants a number"},
    {"a shine without its power", "model a\nmaterial m type 47 asset 1 2 texture 3 4 shine 0xFF606060\n",
     "2: shine ARGB POWER: a colour word and a power above 0"},
    {"a shine of power zero", "model a\nmaterial m type 47 asset 1 2 texture 3 4 shine 0xFF606060 0\n",
     "2: shine ARGB POWER: a colour word and a power above 0"},
    {"a shine of no colour", "model a\nmaterial m type 47 asset 1 2 texture 3 4 shine 0 8\n",
     "2: shine ARGB POWER: a colour word and a power above 0"},
    {"a shine on an unlit material", "model a\nmaterial m type 50 asset 1 2 texture 3 4 shine 0xFF606060 8\n",
     "2: unknown option shine"},
    {"a lit material casting without the sun", "model a\nmaterial m type 47 asset 1 2 texture 3 4 flags 5\n",
     "2: flags with bit 2 on a lit material want shine or a normal map"},
    {"a reflection without its strength", "model a\nmaterial m type 47 asset 1 2 shine 0xFF606060 8 reflect 2\n",
     "2: reflect EXPONENT STRENGTH: two numbers above 0"},
    {"a reflection of strength zero", "model a\nmaterial m type 47 asset 1 2 shine 0xFF606060 8 reflect 2 0\n",
     "2: reflect EXPONENT STRENGTH: two numbers above 0"},
    {"a textured reflection without its maps", "model a\nmaterial m type 47 asset 1 2 texture 3 4 reflect 2 0.5\n",
     "2: reflect on a textured lit material wants normal and specmap"},
    {"a textured reflection without its specular map",
     "model a\nmaterial m type 47 asset 1 2 texture 3 4 normal 3 5 reflect 2 0.5\n",
     "2: reflect on a textured lit material wants normal and specmap"},
    {"a specular map on a rim-light material", "model a\nmaterial m type 164 asset 1 2 specmap 3 4\n",
     "2: unknown option specmap"},
    {"a reflection on an unlit material", "model a\nmaterial m type 50 asset 1 2 reflect 2 1\n",
     "2: unknown option reflect"},
    {"a rim-light material without a normal map", "model a\nmaterial m type 164 asset 1 2 texture 3 4\n",
     "2: a rim-light material wants a texture and a normal map"},
    {"a shape of no kind", "model a\nshape\n", "2: shape wants sphere, box, mesh, vertex, polygon or place"},
    {"a box with a corner past the other", "model a\nshape box 0 0 1 1 1 1\n",
     "2: shape box X0 Y0 Z0 X1 Y1 Z1, each low corner below its high one"},
    {"a box of five numbers", "model a\nshape box 0 0 0 1 1\n",
     "2: shape box X0 Y0 Z0 X1 Y1 Z1, each low corner below its high one"},
    {"a burst item without its model", "model a\nburst item 0 0 0\n", "2: burst centre X Y Z, or burst item X Y Z MODEL"},
    {"a burst centre not finite", "model a\nburst centre 0 inf 0\n", "2: burst centre X Y Z, or burst item X Y Z MODEL"},
    {"a burst centre twice", "model a\nburst centre 0 0 0\nburst centre 0 1 0\n", "3: burst centre twice"},
    {"a shape of an unknown kind", "model a\nshape cone 1\n", "2: shape: unknown kind cone"},
    {"a sphere of radius zero", "model a\nshape sphere 0 0 0 0\n", "2: shape sphere X Y Z R, R above 0"},
    {"a sphere not finite", "model a\nshape sphere nan 0 0 1\n", "2: shape sphere X Y Z R, R above 0"},
    {"a vertex before any mesh", "model a\nshape vertex 0 0 0\n", "2: shape vertex before any shape mesh"},
    {"a polygon before any mesh", "model a\nshape polygon 0 1 2\n", "2: shape polygon before any shape mesh"},
    {"a shape mesh twice", "model a\nshape mesh m\nshape mesh m\n", "3: shape mesh m twice"},
    {"a grid cell of zero", "model a\nshape mesh m grid 0\n", "2: shape mesh: grid cell size must be a number above 0"},
    {"a grid cell not finite", "model a\nshape mesh m grid inf\n",
     "2: shape mesh: grid cell size must be a number above 0"},
    {"tiles past 8", "model a\nshape mesh m grid 1 tiles 9\n", "2: shape mesh: tiles 0 to 8"},
    {"tiles on a flat list", "model a\nshape mesh m tiles 1\n", "2: shape mesh: unknown option tiles"},
    {"a polygon of two vertices", "model a\nshape mesh m\nshape vertex 0 0 0\nshape vertex 1 0 0\nshape polygon 0 1\n",
     "5: shape polygon wants 3 to 255 vertices"},
    {"a polygon past the vertices",
     "model a\nshape mesh m\nshape vertex 0 0 0\nshape vertex 1 0 0\nshape polygon 0 1 2\n",
     "5: shape polygon: vertex 2 is not declared before"},
    {"a placement of an unknown mesh", "model a\nshape place m\n", "2: shape place: no shape mesh m"},
    {"a placement scaled by zero", "model a\nshape mesh m\nshape place m scale 0\n",
     "3: shape place: at X Y Z, scale S above 0"},
    {"data without its file", "model a\ndata\n", "2: data FILE [group HASH]"},
    {"a data group without its hash", "model a\ndata p.bin group\n", "2: data FILE [group HASH]"},
    {"a data group of hash 0", "model a\ndata p.bin group 0\n", "2: data FILE [group HASH]"},
    {"a data file with a stray word", "model a\ndata p.bin packed 5\n", "2: data FILE [group HASH]"},
};

TEST(ModelBuilderErrors, EveryBadDescriptionNamesItsLineAndBuildsNothing) {
  for (const BadDescription& c : kBadDescriptions) {
    std::vector<Model> models;
    std::string error;
    EXPECT_FALSE(parse_models(c.text, "f.model", &models, &error)) << c.what;
    EXPECT_EQ(error, std::string("f.model:") + c.message) << c.what;
    // The "same model twice" case closes a whole model before it fails, so an empty list shows
    // that a failed parse hands out none of the models it had read by then.
    EXPECT_TRUE(models.empty()) << c.what;
  }
}

// A NUL byte inside a word of a model or scene file: the line is refused
// with its file and line, never read as the word cut short (a size of 1, a
// colour of 80, a node "n", a position of 1).
TEST(ModelBuilderErrors, ANulByteInsideAWordStopsTheReaderAtItsLine) {
  using namespace std::string_literals;
  const std::string model_head = "model a\nmaterial m type 165 asset 1 2 state 0x030014 0x10000000\nnode n\n";
  const struct {
    const char* what;
    // The literals are cut after \0 because an escape takes up following octal digits: "\05" would
    // be one character of value 5, not a NUL and the digit 5. The s suffix applies to the joined
    // literal and keeps the bytes behind the NUL, which a plain const char* would lose.
    std::string text;
    const char* message;
  } models[] = {
      {"in a size", model_head + "box n m 1\0" "5 1 1\nend\n"s, "f.model:4: holds a NUL byte"},
      {"in a colour", model_head + "box n m 1 1 1 colour 80\0" "6040FF\nend\n"s, "f.model:4: holds a NUL byte"},
      {"in a name", "model a\nnode n\0" "x\nend\n"s, "f.model:2: holds a NUL byte"},
      {"in a keyword", "model a\nno\0" "de n\nend\n"s, "f.model:2: holds a NUL byte"},
  };
  for (const auto& c : models) {
    std::vector<Model> out;
    std::string error;
    EXPECT_FALSE(parse_models(c.text, "f.model", &out, &error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  std::vector<Model> placed;
  std::string error;
  // The same head with an intact box parses, so the refusals above come from the NUL bytes. The
  // model a that it yields is also what the scenes below place, which keeps a missing model from
  // being the reason for their refusal.
  ASSERT_TRUE(parse_models(model_head + "box n m 1 1 1\nend\n", "f.model", &placed, &error)) << error;
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } scenes[] = {
      {"in a position", "scene s/S\nnode a at 1\0" "5 0 0\nplace a a\nend\n"s, "s.scene:2: holds a NUL byte"},
      {"in a model's name", "scene s/S\nnode a\nplace a a\0" "b\nend\n"s, "s.scene:3: holds a NUL byte"},
  };
  // Scene errors carry the scene's own file name and line, 2 and 3 here, not those of the model
  // file.
  for (const auto& c : scenes) {
    SceneOutput out;
    std::string scene_error;
    EXPECT_FALSE(build_scene(c.text, "s.scene", placed, 1, &out, &scene_error)) << c.what;
    EXPECT_EQ(scene_error, c.message) << c.what;
  }
}

TEST(ModelBuilderErrors, AToolRunWithABadFileWritesNoTables) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelvo_model_builder_test";
  std::filesystem::create_directories(dir);
  const std::string bad = (dir / "bad.model").string(), out = (dir / "tables.txt").string();
  ASSERT_TRUE(tool_write_file(bad, std::string("model a\nnode n\n")));
  // A table file left by an earlier run would make the last check fail, so it is removed before
  // the tool starts.
  std::filesystem::remove(out);
  // Runs the built tool through the shell: the output path first, the bad model file last. The
  // error text goes to /dev/null to keep the test log short; its wording is covered by the parser
  // tests.
  const std::string command = std::string(KELVO_MODEL_BUILDER_PATH) + " " + out + " 1 " + bad + " 2>/dev/null";
  // The model lacks its end line, so the tool must report failure through its exit status. A build
  // step that calls the tool depends on that status to stop.
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  std::filesystem::remove_all(dir);
}

// The built rows as one database, its owners run as the global load runs them.
struct ModelBuilderRoundTrip : RenderFixture {
  // Held by the fixture, not by SetUp, so the archive that the block was attached from lives
  // through the test body.
  std::unique_ptr<MemoryArchive> archive;
  AdbBlock block{};
  Tables tables;
  std::vector<Model> models;

  // Parses the crate, builds its tables, packs them into an archive in memory and loads that
  // through the record owners. A failed ASSERT leaves this method at once, and gtest then skips
  // the test body but still runs TearDown, which therefore has to cope with a load that stopped
  // halfway.
  void SetUp() override {
    RenderFixture::SetUp();
    // The global database and the mesh and model records outlive a single test, so they are
    // emptied here as well as in TearDown. Otherwise the count of one bound model below could
    // include models from elsewhere.
    reset_global_database();
    gfx_reset_mesh_records();
    gfx_reset_model_records();
    std::string error;
    ASSERT_TRUE(parse_models(kThreeNodes, "crate.model", &models, &error)) << error;
    ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
    // The rows of all tables go into this one buffer. The packing call in the loop appends a
    // table's rows and returns the offsets that become the table's single column.
    Bytes file;
    AdbSource db;
    db.refs = {"rows.bin"};
    for (const Tables::Table& t : tables.tables) {
      // The builder numbers its tables by record type, while the database identifies a type by its
      // hash, so the number is translated here.
      AdbTableSource s{record_type_hash(t.type), t.keys, {}, {}, {}, {}};
      s.columns = {adb_pack_offsets(0, &file, t.rows)};
      db.tables.push_back(s);
    }
    WadSource w;
    w.chunks = {WadChunk{}};
    // Put together after the loop because file grows with each table; a copy taken earlier would
    // lack the rows of the later ones.
    w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", file, 0}};
    archive = std::make_unique<MemoryArchive>(write_wad(w));
    ASSERT_TRUE(archive->ok);
    // The owners are set before the types are registered and before the block is attached, so that
    // the hooks fetched from g_record_types below are the ones that mesh and model records need.
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    adb_register_record_types();
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(*archive, "/adb/global.adb", &block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
    // The first pass gives refresh to the whole block before the second pass runs a create hook. A
    // create that looks into another table, as a model does for its meshes, thus meets tables that
    // have been refreshed. Keep the two loops apart. A type may lack a hook, hence the null tests.
    for (uint32_t t = 0; t < block.table_count; ++t) {
      RecordTypeDescriptor* type = &g_record_types[block.tables[t].type_id];
      const AdbTableRef ref{&block, &block.tables[t], t};
      if (type->hooks.refresh) type->hooks.refresh(type, ref, 0, block.tables[t].row_count, nullptr);
    }
    for (uint32_t t = 0; t < block.table_count; ++t) {
      RecordTypeDescriptor* type = &g_record_types[block.tables[t].type_id];
      const AdbTableRef ref{&block, &block.tables[t], t};
      // Within one table the order matters too: the hook for the table as a whole runs before the
      // one that creates its rows.
      if (type->hooks.table_loaded) type->hooks.table_loaded(type, &g_global_db, ref);
      if (type->hooks.create) type->hooks.create(type, &g_global_db, ref, 0, block.tables[t].row_count, nullptr);
    }
  }
  // Empties the records and the database first and takes the owners away afterwards, then lets the
  // base fixture finish. The owner table is global, so owners left in place would also act on the
  // loads of later tests in the same process.
  void TearDown() override {
    gfx_reset_mesh_records();
    gfx_reset_model_records();
    reset_global_database();
    for (const RecordTypeOwner& o : kMeshRecordOwners) adb_set_record_type_owner(o.id, nullptr);
    for (const RecordTypeOwner& o : kModelRecordOwners) adb_set_record_type_owner(o.id, nullptr);
    RenderFixture::TearDown();
  }
};

TEST_F(ModelBuilderRoundTrip, TheRowsReadBackAsDescribed) {
  const Model& crate = models[0];
  EXPECT_EQ(gfx_count_bound_models(), 1u);
  // The link row names the model row.
  EXPECT_EQ(adb_find_linked_model(kModelLinkNamespace, model_link_key("crate").name),
            adb_find_typed(&g_global_db, model_key("crate"), kRecordModel));
  // Follows the model key to its row and takes column 0, the one column that SetUp gives to each
  // table. The span is the raw model row that ModelView reads.
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, model_key("crate"), kRecordModel), 0,
                                            &g_global_db);
  ModelView v;
  // open looks at the row as a block and check_indices at the indices stored in it. Both must pass
  // before the accessors below are used, since those take indices from the row.
  ASSERT_TRUE(v.open(value.data, value.size) && v.check_indices());
  EXPECT_EQ(v.h.node_count, crate.nodes.size());
  EXPECT_EQ(v.h.part_count, crate.parts.size());
  EXPECT_EQ(v.h.material_count, crate.materials.size());
  EXPECT_EQ(v.h.group_count, 2u) << "one group per material";
  ASSERT_EQ(v.h.level_count, 1u);
  // The crate describes a single level, and its node range ends at 3, past the last of the three
  // nodes.
  EXPECT_EQ(v.h.levels[0].end_node, 3u);
  for (uint32_t n = 0; n < v.h.node_count; ++n) {
    // The row stores a parent as its index plus one, which leaves 0 for a node without a parent:
    // -1 becomes 0 for base, 0 becomes 1 for lid and 1 becomes 2 for handle.
    EXPECT_EQ(v.parent(n), uint16_t(crate.nodes[n].parent + 1)) << crate.nodes[n].name;
    const Mat34* locals = static_cast<const Mat34*>(v.node_block());
    // A local matrix keeps its translation in the w of its rows, so r[1].w is the y position: 1
    // for lid and 0.25 for handle. These nodes are not turned, so r[2].z is the plain z scale, 2
    // for handle.
    EXPECT_EQ(locals[n].r[1].w, crate.nodes[n].at[1]) << crate.nodes[n].name;
    EXPECT_EQ(locals[n].r[2].z, crate.nodes[n].scale[2]) << crate.nodes[n].name;
    EXPECT_EQ(v.find_node(manifest::hash_mul33(crate.nodes[n].name)), n) << "found by its name";
  }
  EXPECT_EQ(v.find_node(manifest::hash_mul33("no such node")), kModelNoNode);
  // The row's bounding sphere holds every vertex of the rest pose.
  float sphere[4];
  ASSERT_TRUE(v.bound_sphere(sphere));
  EXPECT_GT(sphere[3], 0.0f);
  for (const Part& part : crate.parts)
    for (const Vertex& vertex : part.mesh.vertices) {
      // Carries a vertex from its part's node up to the root, scaling and then shifting at each
      // step. A point of handle's sphere at z 0.2 goes to 0.4 through the scale of 2, and its y
      // gains 0.25 from handle and 1 from lid. This shortcut leaves out turns, which holds for the
      // crate because none of its nodes has one.
      float p[3] = {vertex.position[0], vertex.position[1], vertex.position[2]};
      for (int n = part.node; n >= 0; n = crate.nodes[size_t(n)].parent)
        for (int k = 0; k < 3; ++k) p[k] = p[k] * crate.nodes[size_t(n)].scale[k] + crate.nodes[size_t(n)].at[k];
      const float dx = p[0] - sphere[0], dy = p[1] - sphere[1], dz = p[2] - sphere[2];
      // The factor leaves room for float rounding on vertices that lie right on the sphere.
      EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), sphere[3] * 1.0001f);
    }
  // Parts follow their materials: the wood parts, then the metal ones, each
  // on its node, its mesh ready with the bounds of its shape.
  struct Expected {
    // What a part of the row should point to. The radius and half height are those of the mesh in
    // its own space, without the scale of the node that carries it.
    uint16_t node, material;
    float radius;  // of the mesh's sphere
    float half_y;  // of its box
  };
  // Within one material the parts keep the order of the description, so the base box comes before
  // the sphere and the cylinder before the lid. A box's radius is half its diagonal: 2 1 1 gives
  // the root of 1 + 0.25 + 0.25, about 1.225. The cylinder of radius 0.1 and height 0.5 gives the
  // root of 0.01 + 0.0625, about 0.269. The sphere on handle keeps 0.2 despite the node's z scale
  // of 2.
  const Expected expected[] = {
      {0, 0, std::sqrt(1.0f + 0.25f + 0.25f), 0.5f},  // the base box
      {2, 0, 0.2f, 0.2f},                             // the sphere
      {2, 1, std::sqrt(0.01f + 0.0625f), 0.25f},      // the cylinder
      {1, 1, std::sqrt(1.0f + 0.0025f + 0.25f), 0.05f},  // the lid
  };
  ASSERT_EQ(v.h.part_count, 4u);
  for (uint32_t p = 0; p < 4; ++p) {
    const ModelPart part = v.part(p);
    EXPECT_EQ(part.node, expected[p].node) << p;
    EXPECT_EQ(part.material, expected[p].material) << p;
    // The part holds an index, the model row turns it into a geometry key, and the mesh records
    // are asked for that key. A null here would mean that the mesh row was not loaded under the
    // key that the model row names.
    const MeshDrawData* mesh = gfx_find_mesh_geometry(v.geometry_key(part.geometry));
    ASSERT_NE(mesh, nullptr) << p;
    EXPECT_NEAR(mesh->sphere.w, expected[p].radius, 1e-3f) << p;
    EXPECT_NEAR(mesh->box_scale.y, expected[p].half_y, 1e-4f) << p;
    // 28 bytes are three floats of position, three of normal and four bytes of colour, the format
    // for parts without texture or bones.
    EXPECT_EQ(gfx_vertex_format_stride(mesh->vertex_format), 28u);
    EXPECT_EQ(mesh->streams->count, 1);
  }
  const ModelMaterial metal = v.material(1);
  EXPECT_EQ(metal.asset_type, 167);
  EXPECT_EQ(metal.render_layer, 2);
  EXPECT_EQ(metal.word, 3u);
  EXPECT_EQ(metal.word0, 0x030014u);
  EXPECT_EQ(metal.word1, 0x10000000u);
  AssetKey instance;
  // From the model row the material leads to an instance key built from the model's and the
  // material's names, and the instance row leads on to the asset key of the description. Keys are
  // copied with memcpy because the accessors hand out raw bytes, which need not be aligned.
  std::memcpy(&instance, v.material_key(1), sizeof instance);
  EXPECT_EQ(instance, instance_key("crate", "metal"));
  const AdbSpan instance_row =
      adb_row_column_span(adb_find_typed(&g_global_db, instance, kRecordMaterialInstance), 0, &g_global_db);
  // The asset key is two 32-bit words, so the copy below reads 8 bytes and a shorter row must stop
  // the test first.
  ASSERT_GE(instance_row.size, 8u);
  AssetKey asset;
  std::memcpy(&asset, instance_row.data, sizeof asset);
  EXPECT_EQ(asset, (AssetKey{0x4B564C4F, 0xA6}));
}

// A skinned arm: the upper box blends from the root bone to the elbow along
// x, the hand follows its one bone; the bones join one palette with boxes
// about their nodes, and the meshes carry their vertex kind.
TEST(ModelBuilderNodes, ARollThenAYawTurnTheNode) {
  // A yaw of 90 degrees puts the node's z axis along the parent's x; with a
  // roll of 90 first, its x axis stands along the parent's y.
  const struct {
    const char* what;
    const char* node;
    float x[3], z[3];
  } cases[] = {
      {"no turn", "node n at 1 2 3", {1, 0, 0}, {0, 0, 1}},
      {"a yaw", "node n at 1 2 3 yaw 90", {0, 0, -1}, {1, 0, 0}},
      {"a roll, then a yaw", "node n at 1 2 3 roll 90 yaw 90", {0, 1, 0}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("model y\n  material m type 165 asset 0x4B564C4F 0xA5 layer 1 word 1 state 0x030014 0x10000000\n  ") +
                             c.node + "\n  box n m 1 1 1\nend\n";
    std::vector<Model> models;
    Tables tables;
    std::string error;
    ASSERT_TRUE(parse_models(text, "y.model", &models, &error)) << error;
    ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
    // Picks the model table by its record type and takes its first row; the text describes one
    // model, so that is the row wanted.
    const Bytes* row = nullptr;
    for (const Tables::Table& t : tables.tables)
      if (t.type == kRecordModel && !t.rows.empty()) row = &t.rows[0];
    ASSERT_NE(row, nullptr) << c.what;
    ModelView v;
    ASSERT_TRUE(v.open(row->data(), uint32_t(row->size()))) << c.what;
    const Mat34& m = static_cast<const Mat34*>(v.node_block())[0];
    for (int r = 0; r < 3; ++r) {
      // Entry 0 of the three rows together is the matrix's first column, the image of the x axis,
      // and entry 2 is that of the z axis. Reading along a row instead would compare the inverse
      // turn.
      EXPECT_NEAR((&m.r[r].x)[0], c.x[r], 1e-6f) << c.what << " row " << r;
      EXPECT_NEAR((&m.r[r].x)[2], c.z[r], 1e-6f) << c.what << " row " << r;
    }
    // The position is not turned with the node: at 1 2 3 keeps its y of 2 in each case.
    EXPECT_EQ(m.r[1].w, 2.0f) << c.what;
  }
  std::vector<Model> models;
  std::string error;
  // A yaw without its angle is refused, not taken as zero.
  EXPECT_FALSE(parse_models("model y\nnode n yaw\nend\n", "y.model", &models, &error));
}

TEST(ModelBuilderShapesOfParts, ABandIsAnOpenWallRoundTheYAxisCoveredOnceByItsTexture) {
  // The sky bodies' rings: every vertex on the wall (radius 2, half height
  // 0.25), none on the axis (no caps); u once round, v once across.
  std::vector<Model> models;
  std::string error;
  ASSERT_TRUE(parse_models("model r\n  material m type 50 asset 0x4B564C4F 0xA5 texture 1 2 layer 1\n  node n\n"
                           "  band n m 2 0.5 segments 12\nend\n",
                           "r.model", &models, &error))
      << error;
  ASSERT_EQ(models[0].parts.size(), 1u);
  const Mesh& mesh = models[0].parts[0].mesh;
  // Twelve segments need 13 columns of two vertices, because the seam is stored twice: once with u
  // = 0 and once with u = 1. With 12 columns the last segment would run the texture backwards.
  EXPECT_EQ(mesh.vertices.size(), 26u);
  // 12 segments times 2 triangles times 3 indices is 72. Cap triangles would raise this number.
  EXPECT_EQ(mesh.indices.size(), 72u) << "two triangles a segment";
  // Start at the opposite ends of the range, so that the first vertex already replaces or confirms
  // them.
  float u_low = 1, u_high = 0;
  for (const Vertex& v : mesh.vertices) {
    EXPECT_NEAR(std::hypot(v.position[0], v.position[2]), 2.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(v.position[1]), 0.25f, 1e-6f);
    // v runs downwards, as in an image: the upper edge at y = 0.25 has 0 and the lower edge at y =
    // -0.25 has 1.
    EXPECT_EQ(v.uv[1], v.position[1] < 0 ? 1.0f : 0.0f);
    u_low = std::min(u_low, v.uv[0]);
    u_high = std::max(u_high, v.uv[0]);
  }
  EXPECT_EQ(u_low, 0.0f);
  EXPECT_EQ(u_high, 1.0f);
  EXPECT_FALSE(parse_models("model r\n  material m type 50 asset 1 2 texture 1 2 layer 1\n  node n\n  band n m 2\nend\n",
                            "r.model", &models, &error))
      << "a band wants its height";
}

TEST(ModelBuilderSkinned, PartsWithBonesCarryBlendIndicesWeightsAndTheirKind) {
  // The first box is 2 long, so it spans x from -1 to 1 about root, and elbow sits exactly at its
  // far end. That puts its corners wholly on one bone or the other. The last box has no bones and
  // shows that a model may mix the two kinds of part.
  const char* const text = R"(
model arm
  material m type 165 asset 1 2 state 0x030014 0x10000000
  node root
  node elbow parent root at 1 0 0
  node hand parent elbow at 1 0 0
  box root m 2 0.2 0.2 bones root elbow
  sphere hand m 0.1 segments 4 bones hand
  box root m 1 1 1
end
)";
  std::vector<Model> models;
  Tables tables;
  std::string error;
  ASSERT_TRUE(parse_models(text, "arm.model", &models, &error)) << error;
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  // The first table holds the vertex formats in use: the plain one for the box without bones and
  // the skinned one for the other two parts.
  EXPECT_EQ(tables.tables[0].keys, (std::vector<AssetKey>{vertex_format_key(), skinned_format_key()}));
  // The builder hands out its tables in a fixed order that these tests index by number: 0 formats,
  // 2 meshes, 4 model rows, 5 links, 6 to 8 textured materials, 9 and 10 shape lists and their
  // links, 11 tracks, 12 bursts. A table put in between shifts the later numbers in the tests
  // below.
  const Bytes& row = tables.tables[4].rows[0];
  ModelView v;
  ASSERT_TRUE(v.open(row.data(), row.size()) && v.check_indices());
  ASSERT_EQ(v.h.bone_count, 3u);
  const uint16_t bone_nodes[3] = {0, 1, 2};
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(v.bone(b).node, bone_nodes[b]) << b;
  // The hand's bone box: its sphere about the hand node.
  EXPECT_NEAR(v.bone(2).centre[0], 0.0f, 1e-6f);
  // The box is stored as a centre and half sizes, so a sphere of radius 0.1 gives 0.1 and not 0.2.
  EXPECT_NEAR(v.bone(2).half[1], 0.1f, 1e-6f);
  // Both parts with bones use palette 0, since the bones of the model are joined into one; -1
  // marks the part that has none. The kind beside it is the number of bones per vertex: 2, 1 and
  // 0.
  const int16_t skins[3] = {0, 0, -1};
  const uint8_t kinds[3] = {2, 1, 0};
  for (uint32_t p = 0; p < 3; ++p) {
    EXPECT_EQ(v.part(p).skin, skins[p]) << p;
    MeshRowHeader h;
    std::memcpy(&h, tables.tables[2].rows[p].data(), sizeof h);
    // The kind sits inside the mesh row's flag word from bit 3 on, so it is masked first and then
    // shifted down.
    EXPECT_EQ((h.flags & kMeshSkinKindBits) >> 3, kinds[p]) << p;
    EXPECT_EQ(h.format.name, (kinds[p] ? skinned_format_key() : vertex_format_key()).name) << p;
  }
  // The upper box's vertices: x = -1 wholly the root's, x = 1 wholly the
  // elbow's (index, weight, index, weight after position, normal, colour).
  MeshRowHeader h;
  const Bytes& mesh = tables.tables[2].rows[0];
  std::memcpy(&h, mesh.data(), sizeof h);
  int ends = 0;
  for (uint32_t i = 0; i < h.vertex_count; ++i) {
    // A skinned vertex takes 44 bytes: the 28 of the plain one and four floats of blending behind
    // them. vtx[0] to vtx[5] are position and normal, vtx[6] holds the colour's raw bytes and is
    // not used as a number, and vtx[7] to vtx[10] are the blend lanes.
    float vtx[11];
    std::memcpy(vtx, mesh.data() + h.streams[0].offset + i * 44, 28);
    std::memcpy(vtx + 7, mesh.data() + h.streams[0].offset + i * 44 + 28, 16);
    const float x = vtx[0];
    // The lanes are index, weight, index, weight. Both indices stay the same over the whole box, 0
    // for root and 1 for elbow, and the weights alone change with x. At x = -1 that gives 0, 1, 1,
    // 0 and at x = 1 it gives 0, 0, 1, 1.
    const float want[4] = {0.0f, x < 0 ? 1.0f : 0.0f, 1.0f, x < 0 ? 0.0f : 1.0f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(vtx[7 + k], want[k]) << i << " lane " << k;
    ++ends;
  }
  EXPECT_EQ(ends, int(h.vertex_count));
  // The hand: one bone, weight 1.
  const Bytes& hand = tables.tables[2].rows[1];
  std::memcpy(&h, hand.data(), sizeof h);
  float lanes[4];
  std::memcpy(lanes, hand.data() + h.streams[0].offset + 28, 16);
  // The index counts within the model's joined palette, where hand is bone 2, even though the part
  // itself lists a single bone.
  EXPECT_EQ(lanes[0], 2.0f);
  EXPECT_EQ(lanes[1], 1.0f);
  // The second pair has to weigh nothing, because the format has room for two bones and this part
  // uses one.
  EXPECT_EQ(lanes[3], 0.0f);
}

TEST(ModelBuilderTextured, MeshMaterialKindsGetTheirRowsAndTexturedVertices) {
  // Both models describe asset 7 1 in the same words, so two parts in different models lead to a
  // single material row.
  const char* const text = R"(
model a
  material lit type 47 asset 7 1 texture 9 1
  material glow type 50 asset 7 2 texture 9 2
  node n
  box n lit 1 1 1
  sphere n glow 0.5 segments 6
end
model b
  material lit type 47 asset 7 1 texture 9 1
  node n
  box n lit 2 2 2
end
)";
  std::vector<Model> models;
  Tables tables;
  std::string error;
  ASSERT_TRUE(parse_models(text, "a.model", &models, &error)) << error;
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  // The table count is fixed, and tables of kinds that this text does not use are still there. The
  // numbers used as indices below depend on that.
  ASSERT_EQ(tables.tables.size(), 13u);
  // A lit material without shine or maps takes the plain textured format. The next tests show that
  // shine or a normal map changes this to the one with normals and tangents.
  EXPECT_EQ(tables.tables[0].keys, (std::vector<AssetKey>{vertex_format_key(), textured_format_key()}));
  const Tables::Table& lit = tables.tables[6];
  const Tables::Table& unlit = tables.tables[7];
  EXPECT_EQ(lit.type, 47);
  EXPECT_EQ(unlit.type, 50);
  EXPECT_EQ(lit.keys, (std::vector<AssetKey>{{7, 1}})) << "a shared material's row is written once";
  EXPECT_EQ(unlit.keys, (std::vector<AssetKey>{{7, 2}}));
  ASSERT_EQ(lit.rows.size(), 1u);
  AssetKey colour_map;
  // The colour map's key starts at byte 8 of a lit row but at byte 0 of an unlit one, as the copy
  // two lines down shows. Reading a row of one kind with the layout of the other would therefore
  // give a wrong key.
  std::memcpy(&colour_map, lit.rows[0].data() + 8, sizeof colour_map);
  EXPECT_EQ(colour_map, (AssetKey{9, 1})) << "the lit row's colour map";
  std::memcpy(&colour_map, unlit.rows[0].data(), sizeof colour_map);
  EXPECT_EQ(colour_map, (AssetKey{9, 2})) << "the unlit row's colour map";
}

// One asset key names one material: the game binds a single instance for
// it, so a second model's material that differs in kind or row would be
// drawn through the first's instance (a lit part keyed from an unlit
// instance reads past it).
TEST(ModelBuilderTextured, ASharedAssetMustBeTheSameMaterial) {
  struct Case {
    const char* name;
    const char* second;  // model b's material, asset 7 1 as model a's
    // An empty string means that the build must succeed.
    const char* error;
  } cases[] = {
      {"the same material", "material m type 47 asset 7 1 texture 9 1 shine 0xFF404040 8", ""},
      {"another kind", "material m type 50 asset 7 1 texture 9 1",
       "model b: material m: its asset is a/lit's, another material"},
      {"another texture", "material m type 47 asset 7 1 texture 9 2 shine 0xFF404040 8",
       "model b: material m: its asset is a/lit's, another material"},
      {"a reflection the first has not",
       "material m type 47 asset 7 1 texture 9 1 shine 0xFF404040 8 normal 9 3 specmap 9 4 reflect 2 0.5",
       "model b: material m: its asset is a/lit's, another material"},
  };
  for (const Case& c : cases) {
    // Model a's material is called lit and model b's is called m, and the first case still builds.
    // The comparison is thus about kind and row contents, not about the material's name.
    const std::string text = std::string("model a\nmaterial lit type 47 asset 7 1 texture 9 1 shine 0xFF404040 8\n"
                                         "node n\nbox n lit 1 1 1\nend\nmodel b\n") +
                             c.second + "\nnode n\nbox n m 1 1 1\nend\n";
    std::vector<Model> models;
    Tables tables;
    std::string error;
    // Parsing accepts all four cases. The clash shows when build_tables sees the models side by
    // side, which is why the refusal is expected from that call and its message names a model
    // instead of a line.
    ASSERT_TRUE(parse_models(text, "a.model", &models, &error)) << c.name << ": " << error;
    // *c.error == 0 is true for the empty string, so one line covers both outcomes: success where
    // no message is expected and failure otherwise.
    EXPECT_EQ(build_tables(models, &tables, &error), *c.error == 0) << c.name;
    if (*c.error) {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST(ModelBuilderTextured, SunLitMaterialsCarryNormalsShineReflectionAndTheirPartFlags) {
  // flags 5 has bit 2 set, which a lit material may have because it also has a shine; without one
  // the parser refuses it. The second material is of another kind and brings its own flag byte, so
  // a value mixed up between the two would show.
  const char* const text = R"(
model a
  material lit type 47 asset 7 1 texture 9 1 shine 0xFF404040 12 normal 9 2 specmap 9 3 reflect 2.5 0.45 flags 5
  material plain type 165 asset 7 2 flags 0x12 state 0x030014 0x10000000
  node n
  box n lit 1 1 1
  box n plain 1 1 1
end
)";
  std::vector<Model> models;
  Tables tables;
  std::string error;
  ASSERT_TRUE(parse_models(text, "a.model", &models, &error)) << error;
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  ASSERT_EQ(tables.tables.size(), 13u);
  EXPECT_EQ(tables.tables[0].keys, (std::vector<AssetKey>{vertex_format_key(), rim_format_key()}))
      << "the sun-lit parts take the format with normals";
  MeshRowHeader h;
  std::memcpy(&h, tables.tables[2].rows[0].data(), sizeof h);
  // 48 bytes a vertex, against the 28 of the plain format: normals alone are not enough, as the
  // normal map also needs a tangent.
  EXPECT_EQ(h.streams[0].bytes, h.vertex_count * 48u);
  const Tables::Table& lit = tables.tables[6];
  ASSERT_EQ(lit.rows.size(), 1u);
  uint32_t shine = 0;
  float power = 0;
  // The named offsets come from the game's own material code, so this checks that the tool writes
  // where the renderer reads.
  std::memcpy(&shine, lit.rows[0].data() + kLitRowSpecularColour, sizeof shine);
  std::memcpy(&power, lit.rows[0].data() + kLitRowSpecularPower, sizeof power);
  EXPECT_EQ(shine, 0xFF404040u);
  EXPECT_EQ(power, 12.0f);
  // Its reflection: the level's scroll layer at its exponent and strength.
  float exponent = 0, strength = 0;
  std::memcpy(&exponent, lit.rows[0].data() + kLitRowReflectionY, sizeof exponent);
  std::memcpy(&strength, lit.rows[0].data() + kLitRowReflectionZ, sizeof strength);
  // A mode of 1 turns the reflection on; the exponent and the strength are stored in fields of
  // their own and are compared exactly, since both sides are the float nearest to the written
  // number.
  EXPECT_EQ(lit.rows[0][kLitRowReflectionMode], 1);
  EXPECT_EQ(exponent, 2.5f);
  EXPECT_EQ(strength, 0.45f);
  // The maps the reflecting pairs read it through.
  AssetKey map;
  std::memcpy(&map, lit.rows[0].data() + kLitRowNormalMap, sizeof map);
  EXPECT_EQ(map, (AssetKey{9, 2}));
  std::memcpy(&map, lit.rows[0].data() + kLitRowSpecularMap, sizeof map);
  EXPECT_EQ(map, (AssetKey{9, 3}));

  // The part flag byte reaches each material of the model row.
  const Tables::Table& rows = tables.tables[4];
  ASSERT_EQ(rows.type, 15);
  ModelView v;
  ASSERT_TRUE(v.open(rows.rows[0].data(), uint32_t(rows.rows[0].size())));
  ASSERT_EQ(v.h.material_count, 2u);
  // The flag byte belongs to the material entry of the model row, not to the shared material row,
  // so it arrives here as value_b. 0x12 reads back as 18, which shows that the hexadecimal form is
  // understood.
  EXPECT_EQ(v.material(0).value_b, 5);
  EXPECT_EQ(v.material(1).value_b, 0x12);
}

TEST(ModelBuilderTextured, RimLightMaterialsGetTheirRowsAndTangents) {
  const char* const text = R"(
model a
  material hull type 164 asset 7 3 texture 9 1 normal 9 2
  node n
  box n hull 1 1 1
end
)";
  std::vector<Model> models;
  Tables tables;
  std::string error;
  ASSERT_TRUE(parse_models(text, "a.model", &models, &error)) << error;
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  ASSERT_EQ(tables.tables.size(), 13u);
  // Rim-light parts share their vertex format with the sun-lit ones of the test before. The plain
  // format is listed even though no part of this model uses it.
  EXPECT_EQ(tables.tables[0].keys, (std::vector<AssetKey>{vertex_format_key(), rim_format_key()}));
  const Tables::Table& rim = tables.tables[8];
  EXPECT_EQ(rim.type, 164);
  ASSERT_EQ(rim.keys, (std::vector<AssetKey>{{7, 3}}));
  AssetKey map;
  std::memcpy(&map, rim.rows[0].data() + kRimRowColourMap, sizeof map);
  EXPECT_EQ(map, (AssetKey{9, 1}));
  std::memcpy(&map, rim.rows[0].data() + kRimRowNormalMap, sizeof map);
  EXPECT_EQ(map, (AssetKey{9, 2}));
  // Every vertex: 48 bytes, its tangent across its normal and of unit
  // length once decoded.
  const Bytes& mesh = tables.tables[2].rows[0];
  MeshRowHeader h;
  std::memcpy(&h, mesh.data(), sizeof h);
  ASSERT_EQ(h.streams[0].bytes, h.vertex_count * 48u);
  // Steps through the stream in whole vertices. Of the twelve floats, 3 to 5 are the normal and 8
  // to 10 the tangent.
  for (uint32_t at = h.streams[0].offset; at < h.streams[0].offset + h.streams[0].bytes; at += 48) {
    float v[12];
    std::memcpy(v, mesh.data() + at, sizeof v);
    // The tangent's x is packed and has to be unfolded before use; y and z are stored as they are.
    // The formula is (2048 v - 1025) / 1023: a stored 1 gives 1, a stored 1/1024 gives (2 - 1025)
    // / 1023 = -1, and 1025/2048 gives 0.
    const float tx = v[8] * 2048.0f / 1023.0f - 1025.0f / 1023.0f;
    EXPECT_NEAR(tx * tx + v[9] * v[9] + v[10] * v[10], 1.0f, 1e-4f) << at;
    // The dot product of tangent and normal is 0 when the two are at right angles. With the unit
    // length checked above, this makes them usable as two axes of a frame for the normal map.
    EXPECT_NEAR(tx * v[3] + v[9] * v[4] + v[10] * v[5], 0.0f, 1e-4f) << at;
  }
}

TEST(ModelBuilderContent, TheGamesModelsBuild) {
  std::vector<Model> models;
  std::string error;
  // parse_models adds to the list it is given, so one list collects the models of all files. The
  // directory's order is not specified, and nothing below depends on a model's place in the list.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KELVO_SOURCE_DIR) + "/content/models")) {
    std::string text;
    ASSERT_TRUE(tool_read_text(entry.path().string(), &text));
    ASSERT_TRUE(parse_models(text, entry.path().filename().string(), &models, &error)) << error;
  }
  EXPECT_GE(models.size(), 3u);
  Tables tables;
  // Building all models in one go also compares their materials, so two content files that give
  // one asset key different contents fail here.
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  for (const Model& m : models) {
    bool named = false;
    for (const AssetKey& k : tables.tables[4].keys) named |= k == model_key(m.name);
    EXPECT_TRUE(named) << m.name;
  }
  // The pointer arrow is also found under the key the pointer looks it up by.
  const Tables::Table& links = tables.tables[5];
  // Two links are looked for in one pass, one keyed by the model's name and one by a fixed key;
  // both must exist before they are compared.
  const Bytes* by_name = nullptr;
  const Bytes* by_fixed_key = nullptr;
  for (size_t i = 0; i < links.keys.size(); ++i) {
    if (links.keys[i] == model_link_key("pointer")) by_name = &links.rows[i];
    if (links.keys[i] == AssetKey{0x35c54a4au, 0x55fb3deau}) by_fixed_key = &links.rows[i];
  }
  ASSERT_TRUE(by_name && by_fixed_key);
  // A link row holds the key of its model, so equal bytes mean that both ways lead to the same
  // model.
  EXPECT_EQ(*by_name, *by_fixed_key);
  // Every node the text panels pose is found by its name in its kind's model.
  for (const TextPanelKindRow& kind : kTextPanelKinds) {
    const Bytes* link = nullptr;
    for (size_t i = 0; i < links.keys.size(); ++i)
      if (links.keys[i] == AssetKey{kTextPanelModelNamespace, kind.model_key}) link = &links.rows[i];
    ASSERT_NE(link, nullptr) << kind.node_names[0];
    // Three steps: the panel kind's key finds a link row, the link row holds a model key, and that
    // key finds the model row. A break at any step stops the test with the kind's first node name
    // as a hint.
    AssetKey model{};
    ASSERT_GE(link->size(), sizeof model);
    std::memcpy(&model, link->data(), sizeof model);
    const Bytes* row = nullptr;
    for (size_t i = 0; i < tables.tables[4].keys.size(); ++i)
      if (tables.tables[4].keys[i] == model) row = &tables.tables[4].rows[i];
    ASSERT_NE(row, nullptr) << kind.node_names[0];
    ModelView v;
    ASSERT_TRUE(v.open(row->data(), uint32_t(row->size())) && v.has_node_names()) << kind.node_names[0];
    EXPECT_EQ(v.h.node_count, kind.node_count) << kind.node_names[0];
    // The found index must equal the place in the kind's list. So the model file has to declare
    // its nodes in the order of that table, and adding or moving a node there needs the same
    // change here.
    for (uint32_t n = 0; n < kind.node_count; ++n)
      EXPECT_EQ(v.find_node(manifest::hash_mul33(kind.node_names[n])), n) << kind.node_names[n];
  }
}

// A model with a data file of its own (a ship's package): its model, mesh
// and index-data rows go to that file and join the named group after the
// other models' rows; its link and material instances stay with the others,
// so that it is found before its package arrives. The writer takes it.
TEST(ModelBuilderPackages, AModelsOwnRowsGoToItsFileAndGroup) {
  // The pod is parsed first and has a file and group of its own, while the crate has neither. The
  // pod's rows therefore have to move behind the crate's for the order check below to pass.
  const std::string pod = "model pod\n  data pod.bin group 0x77\n"
                          "  material m type 165 asset 0x4B564C4F 0xA5 layer 24 state 0x030014 0x10000000\n  node n\n  box n m 1 1 1\nend\n";
  std::vector<Model> models;
  std::string error;
  ASSERT_TRUE(parse_models(pod, "pod.model", &models, &error)) << error;
  ASSERT_TRUE(parse_models(kThreeNodes, "crate.model", &models, &error)) << error;
  EXPECT_EQ(models[0].data, "pod.bin");
  EXPECT_EQ(models[0].group, 0x77u);
  Tables tables;
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  // The tables as the text that the archive writer reads, so the test can look at the placement of
  // a row before it is packed.
  const std::string rows = tables_description(tables, 0);
  // Each table's text from its "table" line to its "end".
  auto table_text = [&](uint16_t type) {
    // The search includes the line break after the number, so a type is not mistaken for a longer
    // number that starts with the same digits. A missing table gives an empty string, which fails
    // the searches that follow.
    const size_t at = rows.find("  table " + std::to_string(type) + "\n");
    return at == std::string::npos ? std::string() : rows.substr(at, rows.find("  end\n", at) - at);
  };
  // The line needs 51 characters and a closing NUL, so 64 bytes are enough.
  char pod_model_row[64];
  std::snprintf(pod_model_row, sizeof pod_model_row, "    row 0x%08X 0x%08X name=hash:0x00000077\n",
                model_key("pod").ns, model_key("pod").name);
  for (uint16_t type : {13, 14, 15}) {
    const std::string t = table_text(type);
    EXPECT_NE(t.find("groups auto"), std::string::npos) << type;
    EXPECT_NE(t.find("value in=pod.bin hex:"), std::string::npos) << type;
    // The grouped rows come last: after the first grouped row, every row is.
    const size_t first_grouped = t.find(" name=hash:");
    ASSERT_NE(first_grouped, std::string::npos) << type;
    // Goes from row to row behind the first grouped one. plain_after stands on the line break
    // before a row, so the next line break is that row's end, and the group mark has to appear
    // before it. If a plain row followed, the next mark would lie past its end or nowhere, and the
    // comparison would fail.
    size_t plain_after = first_grouped;
    while ((plain_after = t.find("\n    row ", plain_after + 1)) != std::string::npos)
      EXPECT_LT(t.find(" name=hash:", plain_after), t.find('\n', plain_after + 1))
          << type << ": a plain row after a grouped one";
  }
  EXPECT_NE(table_text(15).find(pod_model_row), std::string::npos);
  // These are the link and material instance tables. They carry neither a file nor a group mark,
  // because what finds the model must be there before the pod's chunk is.
  for (uint16_t type : {10, 44}) {
    const std::string t = table_text(type);
    EXPECT_EQ(t.find("in="), std::string::npos) << type;
    EXPECT_EQ(t.find("name=hash:"), std::string::npos) << type;
  }
  // Wraps the tables in a whole archive description. The pod's file lies in a streamed chunk of
  // its own, both files are listed as refs of the one database, and the group 0x77 is declared by
  // a name line before the tables that use it.
  const std::string description = "chunk main\nchunk pod streamed\nfile /ad/rows.bin chunk=main\n"
                                  "file /ad/pod.bin chunk=pod\ndatabase /adb/global.adb chunk=main\n"
                                  "  ref rows.bin\n  ref pod.bin\n  name 0x77 u8:0\n" +
                                  rows + "end\n";
  WadSource source;
  ASSERT_TRUE(wad_parse_description(description, ".", &source, &error)) << error;
  // Two row files and the database make 3. ASSERT is needed because the next checks index the
  // list.
  ASSERT_EQ(source.files.size(), 3u);
  EXPECT_GT(source.files[1].data.size(), 0u) << "the pod's own rows";
  EXPECT_GT(source.files[0].data.size(), 0u) << "the crate's rows and the pod's link";
}

// A model's shape list becomes one type-23 row that the runtime's layout
// check accepts, linked (type 40) under the model's name and each link's.
TEST(ModelBuilderShapes, AShapeListIsOneCheckedRowLinkedUnderEveryName) {
  // A shape mesh is a definition and a place line puts it into the list. Here floor is a grid and
  // plate a flat list, each placed once, and the polygon's vertex numbers start again at 0 for the
  // second mesh.
  const char* text = R"(model post
  node n
  link 0x35C54A4A 0x1234
  shape sphere 0 1 0 0.5
  shape mesh floor grid 0.5 tiles 3
  shape vertex -1 0 -1
  shape vertex -1 0 1
  shape vertex 1 0 1
  shape vertex 1 0 -1
  shape polygon category 3 0 1 2 3
  shape mesh plate
  shape vertex 0 0 0
  shape vertex 0 1 0
  shape vertex 1 0 0
  shape polygon 0 1 2
  shape place floor at 0 -2 0
  shape place plate scale 2
end
)";
  std::vector<Model> models;
  std::string error;
  ASSERT_TRUE(parse_models(text, "f.model", &models, &error)) << error;
  // Three records: the sphere and the two placements. The two meshes are kept in a list of their
  // own and do not count.
  ASSERT_EQ(models[0].shapes.records.size(), 3u);
  EXPECT_TRUE(models[0].shapes.meshes[0].grid);
  EXPECT_EQ(models[0].shapes.meshes[0].tile_bits, 3);
  Tables tables;
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  const Tables::Table& rows = tables.tables[9];
  const Tables::Table& links = tables.tables[10];
  EXPECT_EQ(rows.type, 23);
  EXPECT_EQ(links.type, 40);
  ASSERT_EQ(rows.keys.size(), 1u);
  EXPECT_EQ(rows.keys[0], shape_list_key("post"));
  // The block is read in place: copy it to an aligned buffer as the database keeps it.
  std::vector<Vec4> block(rows.rows[0].size() / sizeof(Vec4) + 1);
  std::memcpy(block.data(), rows.rows[0].data(), rows.rows[0].size());
  CollisionShapeList list;
  EXPECT_EQ(core_check_shape_block(reinterpret_cast<const uint8_t*>(block.data()), rows.rows[0].size(), &list),
            kShapeBlockOk);
  // One link for the model's own name and one for its link line, in that order.
  ASSERT_EQ(links.keys.size(), 2u);
  EXPECT_EQ(links.keys[0], shape_link_key(model_link_key("post").name));
  EXPECT_EQ(links.keys[1], (AssetKey{kShapesLinkNamespace, 0x1234u}));
  // Both links hold the key of the same row, so the shape data is written once however many names
  // lead to it.
  for (const Bytes& link : links.rows) {
    AssetKey target{};
    ASSERT_GE(link.size(), sizeof target);
    std::memcpy(&target, link.data(), sizeof target);
    EXPECT_EQ(target, shape_list_key("post"));
  }
  // A grid the writer cannot lay out stops the build with the model's name.
  models[0].shapes.meshes[0].cell_size = -1;
  EXPECT_FALSE(build_tables(models, &tables, &error));
  EXPECT_EQ(error.rfind("model post: shape list: ", 0), 0u) << error;
}

// A box shape is its six faces: a ray from each side stops at the face it
// meets, and rays beside it or stopped short miss.
TEST(ModelBuilderShapes, ABoxStopsARayAtTheFaceItMeetsFromEverySide) {
  std::vector<Model> models;
  std::string error;
  ASSERT_TRUE(parse_models("model b\nnode n\nshape box -1 0 -0.3 1 2 0.3\nend\n", "b.model", &models, &error)) << error;
  Bytes bytes;
  // Uses the block writer directly, without the tables, because this test is about the shape and
  // not about how it is found.
  ASSERT_TRUE(shape_block_write(models[0].shapes, &bytes, &error)) << error;
  // Storage made of Vec4 gives the alignment that reading in place needs. The division rounds
  // down, so one more element makes room for a remainder.
  std::vector<Vec4> block(bytes.size() / sizeof(Vec4) + 1);
  std::memcpy(block.data(), bytes.data(), bytes.size());
  CollisionShapeList list;
  ASSERT_EQ(core_check_shape_block(reinterpret_cast<const uint8_t*>(block.data()), bytes.size(), &list), kShapeBlockOk);
  struct Case {
    const char* name;
    // The w of the origin is the length of the ray: 100 reaches the box from any of these places,
    // while 4.6 ends just before the face at 4.7.
    Vec4 origin, dir;
    bool hit;
    float distance;
  };
  // The distances follow from the box, which goes from (-1, 0, -0.3) to (1, 2, 0.3). From z = 5 to
  // the face at 0.3 it is 4.7, from x = 4 to 1 it is 3, from y = 6 down to 2 it is 4, and from y =
  // -1 up to 0 it is 1. The first two misses pass 0.1 beside the box, at y 2.1 and x 1.1.
  const Case cases[] = {
      {"from the front", {0, 1, 5, 100}, {0, 0, -1, 0}, true, 4.7f},
      {"from behind", {0, 1, -5, 100}, {0, 0, 1, 0}, true, 4.7f},
      {"from the right", {4, 1, 0, 100}, {-1, 0, 0, 0}, true, 3.0f},
      {"from the left", {-4, 1, 0, 100}, {1, 0, 0, 0}, true, 3.0f},
      {"from above", {0.5f, 6, 0, 100}, {0, -1, 0, 0}, true, 4.0f},
      {"from below", {0.5f, -1, 0, 100}, {0, 1, 0, 0}, true, 1.0f},
      {"over the top", {0, 2.1f, 5, 100}, {0, 0, -1, 0}, false, 0},
      {"past the side", {1.1f, 1, 5, 100}, {0, 0, -1, 0}, false, 0},
      {"stopped short of the face", {0, 1, 5, 4.6f}, {0, 0, -1, 0}, false, 0},
  };
  for (const Case& c : cases) {
    float distance = 0;
    Vec4 normal{};
    // A miss is reported by a null result; distance and normal are then left out of the checks.
    const bool hit = play_raycast_shapes(list, c.origin, c.dir, &distance, &normal) != nullptr;
    ASSERT_EQ(hit, c.hit) << c.name;
    if (!hit) continue;
    EXPECT_NEAR(distance, c.distance, 1e-4f) << c.name;
    // With unit vectors a product of 1 means that the face stands square to the ray, so the ray
    // met the right pair of faces. The sign is dropped, so either direction of the normal passes.
    EXPECT_NEAR(std::fabs(normal.x * c.dir.x + normal.y * c.dir.y + normal.z * c.dir.z), 1.0f, 1e-4f) << c.name;
  }
}

// A burst's items become one type-24 row under the model's name and each
// link's, in the layout the particle batches read.
TEST(ModelBuilderBursts, TheItemSetIsOneRowUnderEveryNameThatTheBatchesRead) {
  // letter has a second name through its link line, so its one burst has to appear under two keys.
  // plain has no burst and must add no row.
  const char* text = R"(model letter
  node n
  link 0x35C54A4A 0x99
  burst centre 0 1 0
  burst item 0.5 1.25 0 shard
  burst item -0.5 0.75 0.1 chip
end
model plain
  node n
end
)";
  std::vector<Model> models;
  std::string error;
  ASSERT_TRUE(parse_models(text, "l.model", &models, &error)) << error;
  Tables tables;
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  const Tables::Table& bursts = tables.tables[12];
  EXPECT_EQ(bursts.type, 24);
  ASSERT_EQ(bursts.keys, (std::vector<AssetKey>{burst_key(model_link_key("letter").name), burst_key(0x99)}))
      << "one row a name, none for the model without a burst";
  EXPECT_EQ(bursts.keys[1].ns, kParticleBatchNamespace);
  std::vector<Vec4> block(bursts.rows[1].size() / sizeof(Vec4) + 1);
  std::memcpy(block.data(), bursts.rows[1].data(), bursts.rows[1].size());
  // The row's size is a multiple of 16, matching the Vec4 steps in which it is read.
  EXPECT_EQ(bursts.rows[1].size() % 16, 0u);
  BatchItemSet items{};
  ASSERT_TRUE(fx_read_item_set(reinterpret_cast<const uint8_t*>(block.data()), bursts.rows[1].size(), &items));
  ASSERT_EQ(items.count, 2);
  EXPECT_EQ(items.centre.y, 1.0f);
  EXPECT_EQ(items.offsets[0].x, 0.5f);
  EXPECT_EQ(items.offsets[0].y, 1.25f);
  EXPECT_EQ(items.offsets[1].z, 0.1f);
  // An item stores half of a link key, the hash of the model's name, so shard and chip need not be
  // among the models built here.
  EXPECT_EQ(items.model_keys[0], model_link_key("shard").name);
  EXPECT_EQ(items.model_keys[1], model_link_key("chip").name);
  // Thirty-three items are refused.
  std::string many = "model m\n";
  for (int i = 0; i < 33; ++i) many += "burst item 0 0 0 shard\n";
  EXPECT_FALSE(parse_models(many + "end\n", "m.model", &models, &error));
  EXPECT_EQ(error, "m.model:34: burst has more than 32 items");
}

// The path object's body and arm block notes: each has a shape list that the
// layout check accepts, linked under the name the stage looks it up by.
TEST(ModelBuilderContent, ThePathObjectsBodyAndArmHaveCheckedShapeLists) {
  std::vector<Model> models;
  std::string error;
  for (const char* file : {"path_body.model", "path_arm.model"}) {
    std::string text;
    ASSERT_TRUE(tool_read_text(std::string(KELVO_SOURCE_DIR) + "/content/models/" + file, &text));
    ASSERT_TRUE(parse_models(text, file, &models, &error)) << error;
  }
  Tables tables;
  ASSERT_TRUE(build_tables(models, &tables, &error)) << error;
  const Tables::Table& rows = tables.tables[9];
  const Tables::Table& links = tables.tables[10];
  // The two names are fixed hashes. The link found under such a name holds the key of the shape
  // row, and the second search follows that key, so a link that leads nowhere fails as well as a
  // missing one.
  for (uint32_t name : {0x5CB8A1B6u, 0x5112B70Du}) {
    const Bytes* link = nullptr;
    for (size_t i = 0; i < links.keys.size(); ++i)
      if (links.keys[i] == AssetKey{kShapesLinkNamespace, name}) link = &links.rows[i];
    ASSERT_NE(link, nullptr) << std::hex << name;
    AssetKey target{};
    std::memcpy(&target, link->data(), sizeof target);
    const Bytes* row = nullptr;
    for (size_t i = 0; i < rows.keys.size(); ++i)
      if (rows.keys[i] == target) row = &rows.rows[i];
    ASSERT_NE(row, nullptr) << std::hex << name;
    std::vector<Vec4> block(row->size() / sizeof(Vec4) + 1);
    std::memcpy(block.data(), row->data(), row->size());
    CollisionShapeList list;
    EXPECT_EQ(core_check_shape_block(reinterpret_cast<const uint8_t*>(block.data()), row->size(), &list),
              kShapeBlockOk)
        << std::hex << name;
  }
}

// A row that names its nodes keeps every table where the readers find it;
// a row whose trailer points outside it, or that has none, names nothing.
TEST(ModelRowNodeNames, TrailerIsCheckedAndOptional) {
  // Two nodes as three rows of four numbers, with the position in the fourth: the first at the
  // origin, the second moved by 2 along x. The parents use the stored form, where 0 is none and 1
  // is node 0.
  ModelSource src;
  src.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0}};
  src.parents = {0, 1};
  Bytes plain, named;
  std::string error;
  ASSERT_TRUE(model_row_write(src, &plain, &error)) << error;
  src.node_names = {11u, 22u};
  ASSERT_TRUE(model_row_write(src, &named, &error)) << error;
  src.node_names = {11u};
  EXPECT_FALSE(model_row_write(src, &named, &error)) << "one name per node";
  src.node_names = {11u, 22u};
  // Written again, so that the checks below work on a complete row and do not depend on what the
  // refused call left in the buffer.
  ASSERT_TRUE(model_row_write(src, &named, &error));
  EXPECT_EQ(named.size() % 16, 0u);
  ModelView a, b;
  ASSERT_TRUE(a.open(plain.data(), uint32_t(plain.size())));
  ASSERT_TRUE(b.open(named.data(), uint32_t(named.size())));
  EXPECT_FALSE(a.has_node_names());
  EXPECT_EQ(a.find_node(22u), kModelNoNode);
  EXPECT_EQ(b.find_node(22u), 1u);
  EXPECT_EQ(b.node_name(0), 11u);
  // The comparison starts at byte 4 because the row's size comes first, and that has to differ
  // once names are added.
  EXPECT_EQ(std::memcmp(plain.data() + 4, named.data() + 4, kModelHeaderSize - 4), 0) << "same header but the size";
  // Compares the tables that lie between the header and the offset where the plain row's bones
  // begin. Names are added behind them, so a reader that knows nothing of names finds its data at
  // the same offsets.
  EXPECT_EQ(std::memcmp(plain.data() + kModelHeaderSize, named.data() + kModelHeaderSize, a.h.bones - kModelHeaderSize),
            0)
      << "the tables stay where they were";
  // Trailers pointing into the header, past the row, or unaligned: no names.
  const uint32_t offsets[] = {0u, 8u, uint32_t(named.size()), uint32_t(named.size()) - 12u, 0xFFFFFFF0u, 90u};
  // 0 and 8 lie inside the header, the row's size lies past its last byte, and 90 is not a
  // multiple of 4. 0xFFFFFFF0 is there for 32-bit sums: adding 16 wraps it to 0, so a plain test
  // of offset plus length against the size would let it pass.
  for (uint32_t offset : offsets) {
    Bytes bad = named;
    std::memcpy(bad.data() + bad.size() - kModelNodeNamesTrailer, &offset, 4);
    ModelView v;
    // A bad trailer does not spoil the row: it still opens and acts like one without names,
    // because names are an extra.
    ASSERT_TRUE(v.open(bad.data(), uint32_t(bad.size()))) << offset;
    EXPECT_FALSE(v.has_node_names()) << offset;
    EXPECT_EQ(v.find_node(11u), kModelNoNode) << offset;
  }
}

// The HUD finds its models by their fixed keys and their pivot and screen
// corners by node order.
TEST(ModelBuilderContent, TheHudModelsHaveTheirKeysAndNodes) {
  std::vector<Model> models;
  std::string error;
  // Reads the whole folder, since the HUD knows its models by key and the test does not assume
  // which file holds them.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KELVO_SOURCE_DIR) + "/content/models")) {
    std::string text;
    ASSERT_TRUE(tool_read_text(entry.path().string(), &text));
    ASSERT_TRUE(parse_models(text, entry.path().filename().string(), &models, &error)) << error;
  }
  const struct {
    AssetKey key;
    bool screen;  // has the pivot and the two corners as nodes 1 to 3
  } wanted[] = {
      {kHudModelEntries[0].key, true}, {kHudModelEntries[1].key, true}, {kHudModelEntries[2].key, true},
      {kHudGaugeDescs[1].model_key, false},
  };
  for (const auto& w : wanted) {
    // Found through the link lines of the models, not by their names. If two models gave the same
    // key, the later one in the list would be taken.
    const Model* found = nullptr;
    for (const Model& m : models)
      for (const AssetKey& k : m.links) found = k == w.key ? &m : found;
    ASSERT_NE(found, nullptr) << std::hex << w.key.name;
    if (!w.screen) continue;
    // The three checks below use indices 1 to 3, so at least four nodes must exist. Their order in
    // the model file counts, because the HUD takes them by index.
    ASSERT_GE(found->nodes.size(), 4u) << found->name;
    EXPECT_EQ(found->nodes[1].name, "pivot") << found->name;
    EXPECT_EQ(found->nodes[2].name, "corner_a") << found->name;
    EXPECT_EQ(found->nodes[3].name, "corner_b") << found->name;
  }
}

}  // namespace

namespace model_builder_tracks {

// A model with a track set gets one type-19 row under its tracks key; a
// model with more nodes than a track set drives is refused with its name.
TEST(ModelBuilderTracks, AModelsClipsBecomeOneTrackSetRowUnderItsKey) {
  // One node and one clip, the least that gives a track set. The tracks line carries the key under
  // which the row is to be stored.
  std::string text =
      "model piece\n material body type 161 asset 1 2\n node root\n box root body 1 1 1\n"
      " tracks 0x71070409 0x32C75ED1\n clip idle rate 10 frames 4\n channel root ry 0 0 4 90\nend\n";
  std::vector<model_builder::Model> models;
  std::string error;
  ASSERT_TRUE(model_builder::parse_models(text, "p.model", &models, &error)) << error;
  model_builder::Tables tables;
  ASSERT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
  const model_builder::Tables::Table& tracks = tables.tables[11];
  EXPECT_EQ(tracks.type, 19);
  ASSERT_EQ(tracks.keys.size(), 1u);
  EXPECT_EQ(tracks.keys[0], (AssetKey{0x71070409u, 0x32C75ED1u}));
  // The table must hold exactly the bytes that track_set_row makes, so build_tables adds and
  // changes nothing on the way.
  EXPECT_EQ(tracks.rows[0], model_builder::track_set_row(models[0]));
  // 17 copies bring the model to 18 nodes, more than a track set takes. They are added after
  // parsing, so the refusal comes from build_tables and names the model, not a line of the file.
  for (int i = 0; i < 17; ++i) models[0].nodes.push_back(models[0].nodes[0]);
  EXPECT_FALSE(model_builder::build_tables(models, &tables, &error));
  EXPECT_EQ(error.rfind("model piece: ", 0), 0u) << error;
}

}  // namespace model_builder_tracks
