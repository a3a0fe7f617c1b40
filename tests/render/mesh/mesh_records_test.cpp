// The owners of the mesh, model and material instance rows, over databases
// that the content writers build: meshes get buffers only when every count,
// offset and reference of their row checks out, keep them across a device
// reset and give them back when they become unready; model rows that fail
// their checks stay unbound; instance rows reach their material type's
// instance creator only when it has one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "data/archive_fixture.h"
#include "data/database/record_types.h"
#include "data_tables/render/mesh_rows.h"
#include "data_tables/render/model_row.h"
#include "../device_resources.h"
#include "../mesh_fixture.h"
#include "platform/os/os_harness_notes.h"
#include "render/draw/items.h"
#include "render/mesh/material_emit.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "support/disk_archive.h"

namespace {

// One namespace for all keys here. Ids 996 to 999 and 12345 belong to no row and serve as
// references that lead nowhere.
constexpr uint32_t kNs = 0x4D455348u;
constexpr AssetKey kFormat{kNs, 1}, kFormatEmpty{kNs, 2}, kFormatThirdStream{kNs, 3}, kFormatDepth{kNs, 4},
    kFormatPastVertex{kNs, 5}, kFormatTwoStrides{kNs, 6};
constexpr AssetKey kIndices{kNs, 10}, kIndicesPastVertices{kNs, 11}, kParameters{kNs, 12}, kIndicesAtVertexCount{kNs, 13};
constexpr AssetKey kQuadMesh{kNs, 20}, kPlainMesh{kNs, 21}, kSmallScaleMesh{kNs, 22}, kKeptScaleMesh{kNs, 23};
// Bad mesh i gets id 100 + i, and bad models start at 200, so the mesh table can grow to 100
// entries before the numbers meet.
constexpr uint32_t kFirstBadMesh = 100;

// Sixteen bytes a vertex, a position of three floats and a packed colour. Vertex 3 is (3, 1, 0.5)
// with 0xFF000102; each vertex differs from the others, so a buffer filled from the wrong offset
// does not compare equal.
Bytes vertex_bytes(uint32_t count) {
  Bytes b;
  for (uint32_t v = 0; v < count; ++v) {
    for (float f : {float(v), float(v % 2), 0.5f}) put_f32(&b, f);
    put_u32(&b, 0xFF0000FFu + v);
  }
  return b;
}

Bytes format_row(std::vector<MeshFormatElement> elements) {
  Bytes b;
  std::string error;
  EXPECT_TRUE(mesh_format_row_write(elements, &b, &error)) << error;
  return b;
}

// Two triangles over four vertices: six indices of two bytes, the 12 bytes the buffer checks
// compare.
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 2, 1, 3};

// All counts agree here: 2 triangles x 3 = 6 indices, the highest index 3 is below 4 vertices, and
// 4 x 16 = 64 bytes of stream. The bad rows start from this one, so what they fail on is their own
// change.
MeshSource indexed_quad() {
  MeshSource m;
  m.flags = kMeshIndexed;
  m.primitive_count = 2;
  m.vertex_count = 4;
  m.index_count = 6;
  m.format = kFormat;
  m.index_data = kIndices;
  m.parameters[0] = kParameters;
  m.sphere = {0.5f, 0.5f, 0.25f, 1};
  m.streams = {vertex_bytes(4)};
  return m;
}

// The other shape of a good row: no indices, so 2 triangles need 6 vertices, and a separate format
// for the depth pass.
MeshSource plain_triangles() {
  MeshSource m;
  m.primitive_count = 2;
  m.vertex_count = 6;
  m.format = kFormat;
  m.depth_format = kFormatDepth;
  m.streams = {vertex_bytes(6)};
  return m;
}

// A mesh row that fails one check: built from the indexed quad, changed in
// its source or in its bytes.
struct BadMesh {
  const char* what;
  // Runs before the row is laid out, so offsets and sizes follow the change. Either function may
  // be null, and then that step is skipped.
  std::function<void(MeshSource*)> source;
  // Patches the finished row, for faults in fields that the layout step fills in by itself, such
  // as the row size or a stream's offset.
  std::function<void(Bytes*)> bytes;
};

// Several entries sit right at a limit: 5 vertices need 80 bytes where the stream has 64, 3
// triangles need 9 indices where there are 6, and index 4 is the first one past 4 vertices. A new
// entry gets its key and its checks through kBadMeshCount.
const BadMesh kBadMeshes[] = {
    {"vertex count past its stream", [](MeshSource* mesh) { mesh->vertex_count = 5; }, nullptr},
    {"no vertices", [](MeshSource* mesh) { mesh->vertex_count = 0; }, nullptr},
    {"stream offset past the row", nullptr,
     [](Bytes* bytes) { patch_u32(bytes, offsetof(MeshRowHeader, streams), uint32_t(bytes->size())); }},
    {"stream bytes past the row", nullptr,
     [](Bytes* bytes) { patch_u32(bytes, offsetof(MeshRowHeader, streams) + 4, uint32_t(bytes->size())); }},
    {"row size past its bytes", nullptr, [](Bytes* bytes) { patch_u32(bytes, 0, uint32_t(bytes->size()) + 16); }},
    {"row size below the header", nullptr, [](Bytes* bytes) { patch_u32(bytes, 0, kMeshHeaderSize - 4); }},
    {"three streams", nullptr, [](Bytes* bytes) { patch_u8(bytes, offsetof(MeshRowHeader, stream_count), 3); }},
    {"no streams", nullptr, [](Bytes* bytes) { patch_u8(bytes, offsetof(MeshRowHeader, stream_count), 0); }},
    {"format that names nothing", [](MeshSource* mesh) { mesh->format = AssetKey{kNs, 999}; }, nullptr},
    {"format without elements", [](MeshSource* mesh) { mesh->format = kFormatEmpty; }, nullptr},
    {"format naming a third stream", [](MeshSource* mesh) { mesh->format = kFormatThirdStream; }, nullptr},
    {"format element past its vertex", [](MeshSource* mesh) { mesh->format = kFormatPastVertex; }, nullptr},
    {"format with two strides in a stream", [](MeshSource* mesh) { mesh->format = kFormatTwoStrides; }, nullptr},
    {"depth format that names nothing", [](MeshSource* mesh) { mesh->depth_format = AssetKey{kNs, 998}; }, nullptr},
    {"index count unlike its data", [](MeshSource* mesh) { mesh->index_count = 3, mesh->primitive_count = 1; }, nullptr},
    {"index past the vertices", [](MeshSource* mesh) { mesh->index_data = kIndicesPastVertices; }, nullptr},
    {"index equal to the vertex count", [](MeshSource* mesh) { mesh->index_data = kIndicesAtVertexCount; }, nullptr},
    {"indexed without index data", [](MeshSource* mesh) { mesh->index_data = AssetKey{}; }, nullptr},
    {"more primitives than indices", [](MeshSource* mesh) { mesh->primitive_count = 3; }, nullptr},
    {"more primitives than vertices", [](MeshSource* mesh) { mesh->flags = 0, mesh->index_count = 0, mesh->primitive_count = 2; },
     nullptr},
    {"unknown primitive type", [](MeshSource* mesh) { mesh->primitive_type = 9; }, nullptr},
    {"indices without the indexed flag", [](MeshSource* mesh) { mesh->flags = 0; }, nullptr},
    {"parameter list that names nothing", [](MeshSource* mesh) { mesh->parameters[1] = AssetKey{kNs, 997}; }, nullptr},
};
constexpr uint32_t kBadMeshCount = sizeof kBadMeshes / sizeof kBadMeshes[0];

// Material assets of three types and the instance rows that name them.
constexpr AssetKey kAssetWithCreator{kNs, 40}, kAssetWithoutCreator{kNs, 41}, kAssetWithoutType{kNs, 42};
// One instance row for each outcome of the binding: bound, a type without a creator, a type nobody
// registered, an asset that does not exist, and a row too short to hold its fields.
constexpr AssetKey kInstanceBound{kNs, 50}, kInstanceNoCreator{kNs, 51}, kInstanceNoType{kNs, 52},
    kInstanceNoAsset{kNs, 53}, kInstanceShort{kNs, 54};

// Models: one good row and rows that fail one check each.
constexpr AssetKey kModelGood{kNs, 60}, kModelEmpty{kNs, 61};
constexpr uint32_t kFirstBadModel = 200;

ModelSource good_model() {
  ModelSource m;
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0}};
  m.parents = {0, 1};
  m.levels = {{0, 2, 0, 1}};
  m.groups = {{0, 0}};
  // The second part uses index 1 for node, material and geometry, the highest valid one, so the
  // value 2 in the bad rows is the first past the end.
  m.parts = {{0, 0, 0, -1, 0}, {1, 1, 1, -1, 0}};
  m.geometry = {kQuadMesh, kPlainMesh};
  ModelSourceMaterial a;
  a.asset_type = kRecordLitMeshLightA;
  a.key = kInstanceBound;
  // Both materials keep the type that has a key builder and a warm-up, although the second names
  // an instance whose own asset type has no creator. Both parts are therefore keyed and warmed.
  ModelSourceMaterial b = a;
  b.key = kInstanceNoCreator;
  m.materials = {a, b};
  m.bones = {{1, {0, 0, 0}, {1, 1, 1}}};
  return m;
}

struct BadModel {
  const char* what;
  std::function<void(ModelSource*)> source;
  std::function<void(Bytes*)> bytes;
};

// The text must match the reason in the note that binding prints, since a test searches for it. It
// names the check and not the row, which is why some texts occur more than once.
const BadModel kBadModels[] = {
    {"part node", [](ModelSource* model) { model->parts[1].node = 2; }, nullptr},
    {"part material", [](ModelSource* model) { model->parts[0].material = 2; }, nullptr},
    {"part geometry", [](ModelSource* model) { model->parts[1].geometry = 7; }, nullptr},
    {"node parent", [](ModelSource* model) { model->parents = {2, 0}; }, nullptr},
    {"group", [](ModelSource* model) { model->groups = {{0, 1}, {1, 0}}; }, nullptr},
    {"group", [](ModelSource* model) { model->groups = {{0, 3}}; }, nullptr},
    {"bone node", [](ModelSource* model) { model->bones[0].node = 2; }, nullptr},
    {"light group", [](ModelSource* model) { model->light_groups = {{1, 3, 0}}; }, nullptr},
    {"header or tables", nullptr, [](Bytes* bytes) { patch_u32(bytes, 0, uint32_t(bytes->size()) + 16); }},
    {"header or tables", nullptr, [](Bytes* bytes) { patch_u16(bytes, 8, 0x7FFF); }},  // part count past the row
    {"header or tables", nullptr, [](Bytes* bytes) { patch_u16(bytes, 56 + 2, 9); }},  // level's end node
};
constexpr uint32_t kBadModelCount = sizeof kBadModels / sizeof kBadModels[0];

// Goes through the checking writer, so a mistake in a row that is meant to be good fails the test
// here, with the writer's own message.
Bytes mesh_row(const MeshSource& mesh) {
  Bytes b;
  std::string error;
  EXPECT_TRUE(mesh_row_write(mesh, &b, &error)) << error;
  return b;
}

Bytes model_row(const ModelSource& model) {
  Bytes b;
  std::string error;
  EXPECT_TRUE(model_row_write(model, &b, &error)) << error;
  return b;
}

// Keys and rows pair up by position. The row bytes are added to the shared file and the table
// keeps offsets into it, so each table must be given the same file.
AdbTableSource table(uint32_t type, std::vector<AssetKey> keys, Bytes* file, const std::vector<Bytes>& rows) {
  AdbTableSource t{type_hash(type), std::move(keys), {}, {}, {}, {}};
  t.columns = {adb_pack_offsets(0, file, rows)};
  return t;
}

Bytes mesh_database() {
  Bytes file;
  AdbSource db;
  db.refs = {"rows.bin"};
  const uint8_t kPos = VTX_POSITION, kColour = VTX_COLOR;
  // The first format fits a 16-byte vertex, 12 bytes of position and 4 of colour. The bad ones
  // each break one rule: no elements, stream index 2, a float pair at 12 that ends at 20 in a
  // 16-byte vertex, and strides 16 and 20 in the same stream.
  db.tables.push_back(table(kRecordVertexFormat,
                            {kFormat, kFormatEmpty, kFormatThirdStream, kFormatDepth, kFormatPastVertex, kFormatTwoStrides},
                            &file,
                            {format_row({{GPU_DECLTYPE_FLOAT3, 16, 0, 0, kPos, 0}, {GPU_DECLTYPE_PACKED_COLOR, 16, 0, 12, kColour, 0}}),
                             Bytes{0, 0, 0, 0},
                             format_row({{GPU_DECLTYPE_FLOAT3, 16, 0, 0, kPos, 0}, {GPU_DECLTYPE_FLOAT3, 12, 2, 0, VTX_NORMAL, 0}}),
                             format_row({{GPU_DECLTYPE_FLOAT3, 16, 0, 0, kPos, 0}}),
                             format_row({{GPU_DECLTYPE_FLOAT3, 16, 0, 0, kPos, 0}, {GPU_DECLTYPE_FLOAT2, 16, 0, 12, VTX_TEXCOORD, 0}}),
                             format_row({{GPU_DECLTYPE_FLOAT3, 16, 0, 0, kPos, 0}, {GPU_DECLTYPE_PACKED_COLOR, 20, 0, 12, kColour, 0}})}));
  // The last index is 3, 9 or 4. For a mesh of four vertices only the first list is in range.
  db.tables.push_back(table(kRecordIndexData, {kIndices, kIndicesPastVertices, kIndicesAtVertexCount}, &file,
                            {index_data_row_bytes(kQuadIndices), index_data_row_bytes({0, 1, 2, 2, 1, 9}),
                             index_data_row_bytes({0, 1, 2, 2, 1, 4})}));
  db.tables.push_back(table(kRecordMeshParameters, {kParameters}, &file, {Bytes(16, 0)}));

  // kQuadMesh has to stay the first row: the test that makes one mesh unready addresses it as row
  // 0.
  std::vector<AssetKey> mesh_keys = {kQuadMesh, kPlainMesh, kSmallScaleMesh, kKeptScaleMesh};
  MeshSource small = plain_triangles();
  // One component below the floor, one above it and one negative. The kept mesh has the same
  // numbers and differs only in its flag.
  small.decode_scale = {0.001f, 2, -1, 0};
  MeshSource kept = small;
  kept.flags = kMeshKeepScale;
  std::vector<Bytes> mesh_rows = {mesh_row(indexed_quad()), mesh_row(plain_triangles()), mesh_row(small),
                                  mesh_row(kept)};
  for (uint32_t i = 0; i < kBadMeshCount; ++i) {
    MeshSource m = indexed_quad();
    if (kBadMeshes[i].source) kBadMeshes[i].source(&m);
    // Needs the writer without checks, because the row is meant to be wrong. The order is source
    // change, layout, then byte patch, since a patch uses the size of the finished row.
    Bytes b = mesh_row_bytes_unchecked(m);
    if (kBadMeshes[i].bytes) kBadMeshes[i].bytes(&b);
    mesh_keys.push_back(AssetKey{kNs, kFirstBadMesh + i});
    mesh_rows.push_back(b);
  }
  db.tables.push_back(table(kRecordMesh, mesh_keys, &file, mesh_rows));

  // Each asset is filled with a byte of its own, so the creator's test can tell from the first
  // byte, 0xA1, that it was handed the right row.
  db.tables.push_back(table(kRecordLitMeshLightA, {kAssetWithCreator}, &file, {Bytes(16, 0xA1)}));
  db.tables.push_back(table(kRecordLitMeshLightB, {kAssetWithoutCreator}, &file, {Bytes(16, 0xB2)}));
  db.tables.push_back(table(kRecordLitMeshFaded, {kAssetWithoutType}, &file, {Bytes(16, 0xC3)}));
  db.tables.push_back(table(kRecordMaterialInstance,
                            {kInstanceBound, kInstanceNoCreator, kInstanceNoType, kInstanceNoAsset, kInstanceShort},
                            &file,
                            {material_instance_row_bytes(kAssetWithCreator),
                             material_instance_row_bytes(kAssetWithoutCreator),
                             material_instance_row_bytes(kAssetWithoutType),
                             material_instance_row_bytes(AssetKey{kNs, 996}), Bytes(8, 0)}));

  ModelSource empty;
  // A level with no nodes and no parts is a valid model: it binds and needs no other rows.
  empty.levels = {{0, 0, 0, 0}};
  std::vector<AssetKey> model_keys = {kModelGood, kModelEmpty};
  std::vector<Bytes> model_rows = {model_row(good_model()), model_row(empty)};
  for (uint32_t i = 0; i < kBadModelCount; ++i) {
    ModelSource m = good_model();
    if (kBadModels[i].source) kBadModels[i].source(&m);
    Bytes b = model_row_bytes_unchecked(m);
    if (kBadModels[i].bytes) kBadModels[i].bytes(&b);
    model_keys.push_back(AssetKey{kNs, kFirstBadModel + i});
    model_rows.push_back(b);
  }
  db.tables.push_back(table(kRecordModel, model_keys, &file, model_rows));

  WadSource s;
  s.chunks = {WadChunk{}};
  // The file is stored only now, after every table has added its rows; the database refers to it
  // by the name in refs.
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", file, 0}};
  return write_wad(s);
}

// The instance creator of the fake material type: it marks the instance and
// keeps what it was handed.
MaterialInstanceArguments g_created{};
uint32_t g_create_calls = 0;
int fake_create_instance(const MaterialTypeRecord*, void*, void* arguments) {
  g_created = *static_cast<MaterialInstanceArguments*>(arguments);
  // Marks the instance through the pointer it was given, so finding 0x1234 later proves that the
  // lookup returns the very instance the creator filled.
  g_created.instance->word = 0x1234;
  ++g_create_calls;
  return 1;
}
// Its key builder sets the first word; its warm-up keeps the formats.
std::vector<std::pair<uint8_t, uint8_t>> g_warmed;
int fake_key_builder(const MaterialTypeRecord*, void*, void* arguments) {
  *static_cast<MaterialKeyArguments*>(arguments)->material_word0 = 0xABCD;
  // The return value is the key that binding stores in each part of this material; the test reads
  // the 7 back from the parts.
  return 7;
}
int fake_warm_up(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<MaterialWarmUpArguments*>(arguments);
  // Keeps the pairs in call order, which lets the test match them to the model's parts.
  g_warmed.push_back({a->format, a->depth_format});
  return 0;
}
// The fields are filled by position: key builder, warm-up, then instance creator, with the asset
// type near the end. The second record leaves all hooks null, the case of a type that is known but
// creates nothing.
const MaterialTypeRecord kWithCreator = {fake_key_builder, fake_warm_up, fake_create_instance, nullptr, nullptr,
                                         nullptr, nullptr, kRecordLitMeshLightA, 0};
const MaterialTypeRecord kWithoutCreator = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            kRecordLitMeshLightB, 0};

struct MeshRecords : MeshFixture {
  // A new archive for each test, as the test framework builds a new fixture object every time.
  // That matters because binding writes keys and types back into the rows.
  MemoryArchive archive{mesh_database()};
  AdbBlock block{};

  void SetUp() override {
    MeshFixture::SetUp();
    reset_global_database();
    gfx_reset_mesh_records();
    gfx_reset_model_records();
    gfx_clear_material_types();
    gfx_register_material_type(&kWithCreator);
    gfx_register_material_type(&kWithoutCreator);
    g_create_calls = 0;
    g_warmed.clear();
    // Owners are set before the record types are registered, and the block is attached after that.
    // The hash table comes last, over the attached block, and the tests' lookups by key follow it.
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    adb_register_record_types();
    ASSERT_TRUE(archive.ok);
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
  }
  void TearDown() override {
    gfx_reset_mesh_records();
    gfx_reset_model_records();
    gfx_clear_material_types();
    reset_global_database();
    // The owners are global and would otherwise stay in place for tests that do not expect them.
    for (const RecordTypeOwner& o : kMeshRecordOwners) adb_set_record_type_owner(o.id, nullptr);
    for (const RecordTypeOwner& o : kModelRecordOwners) adb_set_record_type_owner(o.id, nullptr);
    MeshFixture::TearDown();
  }
  // Finds some row of the type first and takes the table from its handle, so the type must be
  // present in the database.
  AdbTableRef table_of(uint16_t type) {
    AssetRowHandle row;
    adb_find_table(&g_global_db, &row, type);
    return adb_row_table_ref(&g_global_db, row);
  }
  RecordTypeDescriptor* type(uint16_t id) { return &g_record_types[id]; }
  // Runs the owners' hooks by hand in the order a load needs: formats first, because a mesh is
  // checked against its registered formats, then the mesh table as a whole, then its rows. The
  // null at the end is the skip set, so no row is left out.
  void load_meshes() {
    const AdbTableRef formats = table_of(kRecordVertexFormat);
    type(kRecordVertexFormat)->hooks.refresh(type(kRecordVertexFormat), formats, 0, formats.record->row_count, nullptr);
    const AdbTableRef meshes = table_of(kRecordMesh);
    type(kRecordMesh)->hooks.table_loaded(type(kRecordMesh), &g_global_db, meshes);
    type(kRecordMesh)->hooks.create(type(kRecordMesh), &g_global_db, meshes, 0, meshes.record->row_count, nullptr);
  }
  // The pointer and the ready flag are separate answers: a row that failed its checks still has a
  // pointer, so a test must look at both.
  const MeshDrawData* mesh(AssetKey key, bool* ready) {
    return gfx_mesh_row_geometry(&g_global_db, adb_find_typed(&g_global_db, key, kRecordMesh), ready);
  }
};

TEST_F(MeshRecords, AGoodMeshGetsItsBuffersFilledFromItsRow) {
  load_meshes();
  bool ready = false;
  const MeshDrawData* quad = mesh(kQuadMesh, &ready);
  ASSERT_TRUE(quad && ready);
  EXPECT_EQ(quad->flags, 1);
  EXPECT_EQ(quad->primitive_count, 2);
  EXPECT_EQ(quad->primitive_type, GPU_PT_TRIANGLELIST);
  // Formats from the database get numbers after the built-in ones, so the number must not fall
  // into the built-in range.
  EXPECT_GE(quad->vertex_format, kFirstRegisteredFormat);
  EXPECT_EQ(gfx_vertex_format_stride(quad->vertex_format), 16u);
  EXPECT_EQ(quad->sphere.w, 1.0f);
  ASSERT_EQ(quad->streams->count, 1);
  const Bytes vertices = vertex_bytes(4);
  EXPECT_TRUE(buffer_holds(quad->streams->streams[0].buffer, vertices.data(), uint32_t(vertices.size())));
  EXPECT_TRUE(buffer_holds(quad->index_buffer, kQuadIndices.data(), 12));

  const MeshDrawData* plain = mesh(kPlainMesh, &ready);
  ASSERT_TRUE(plain && ready);
  EXPECT_EQ(plain->index_buffer, nullptr);
  EXPECT_EQ(plain->vertex_format, quad->vertex_format) << "the same element list is one format";
  EXPECT_NE(plain->mesh_id, quad->mesh_id);

  // The parts' resolver takes the key as the model row stores it.
  const Bytes key = key_bytes(kQuadMesh);
  EXPECT_EQ(gfx_find_mesh_geometry(key.data()), quad);
  const Bytes unknown = key_bytes(AssetKey{kNs, 12345});
  EXPECT_EQ(gfx_find_mesh_geometry(unknown.data()), nullptr);
  EXPECT_EQ(gfx_find_mesh_geometry(nullptr), nullptr);
  // The quad, the plain triangles and the two scale meshes; none of the bad rows is counted.
  EXPECT_EQ(gfx_count_ready_meshes(), 4u);
}

TEST_F(MeshRecords, EveryFaultOfAMeshRowLeavesItUnreadyWithoutBuffers) {
  load_meshes();
  for (uint32_t i = 0; i < kBadMeshCount; ++i) {
    // Starts as true, so the check below also proves that the lookup wrote the flag.
    bool ready = true;
    const MeshDrawData* d = mesh(AssetKey{kNs, kFirstBadMesh + i}, &ready);
    EXPECT_NE(d, nullptr) << kBadMeshes[i].what << ": the row is numbered all the same";
    EXPECT_FALSE(ready) << kBadMeshes[i].what;
    if (d) {
      // An unready mesh may have no stream block at all or one with a count of zero; both mean
      // that there is nothing to draw.
      EXPECT_EQ(d->streams ? d->streams->count : 0, 0) << kBadMeshes[i].what;
    }
    const Bytes key = key_bytes(AssetKey{kNs, kFirstBadMesh + i});
    EXPECT_EQ(gfx_find_mesh_geometry(key.data()), nullptr) << kBadMeshes[i].what;
  }
}

TEST_F(MeshRecords, TheDecodeScaleIsRaisedToItsFloorUnlessTheRowKeepsIt) {
  load_meshes();
  bool ready = false;
  const MeshDrawData* raised = mesh(kSmallScaleMesh, &ready);
  ASSERT_TRUE(raised && ready);
  // From (0.001, 2, -1, 0) only the 2 lies above the floor. The negative value is raised as well,
  // so the comparison is on the signed number and not on its size.
  EXPECT_EQ(raised->decode_scale.x, kMeshScaleFloor);
  EXPECT_EQ(raised->decode_scale.y, 2.0f);
  EXPECT_EQ(raised->decode_scale.z, kMeshScaleFloor);
  EXPECT_EQ(raised->decode_scale.w, kMeshScaleFloor);
  const MeshDrawData* kept = mesh(kKeptScaleMesh, &ready);
  ASSERT_TRUE(kept && ready);
  EXPECT_EQ(kept->decode_scale.x, 0.001f);
  EXPECT_EQ(kept->decode_scale.z, -1.0f);
}

TEST_F(MeshRecords, ADeviceResetFillsEveryReadyMeshAgain) {
  load_meshes();
  bool ready = false;
  const MeshDrawData* quad = mesh(kQuadMesh, &ready);
  ASSERT_TRUE(ready);
  // The device's own buffer, kept to show that the reset makes a new one behind the same
  // MeshDrawData.
  const GpuVertexBuffer before = quad->streams->streams[0].buffer->vertices;
  // Both stages of a loss are played through: first the device is lost while a frame is presented,
  // then it can be reset, and gfx_check_device does that and reports success.
  gpu_rec_set_device_state(dev(), GPU_DEVICE_LOST);
  gfx_present();
  gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET);
  ASSERT_TRUE(gfx_check_device());
  EXPECT_NE(quad->streams->streams[0].buffer->vertices, before);
  const Bytes vertices = vertex_bytes(4);
  EXPECT_TRUE(buffer_holds(quad->streams->streams[0].buffer, vertices.data(), uint32_t(vertices.size())));
  EXPECT_TRUE(buffer_holds(quad->index_buffer, kQuadIndices.data(), 12));
  EXPECT_EQ(gfx_find_mesh_geometry(key_bytes(kQuadMesh).data()), quad);
}

TEST_F(MeshRecords, AMeshThatBecomesUnreadyGivesItsBuffersBackAndDrawsNothing) {
  load_meshes();
  bool ready = false;
  const MeshDrawData* quad = mesh(kQuadMesh, &ready);
  ASSERT_TRUE(ready);
  const size_t live = gpu_rec_live(dev(), GPU_REC_VERTEX_BUFFER);
  const AdbTableRef meshes = table_of(kRecordMesh);
  // Only row 0 changed: every other row is in the skip set.
  std::vector<uint32_t> skip((meshes.record->row_count + 31) / 32, 0xFFFFFFFFu);
  skip[0] &= ~1u;
  // The hook gives the buffers back and leaves the row unready; it does not fill it again. That
  // takes the create call at the end of this test.
  type(kRecordMesh)->hooks.recreate(type(kRecordMesh), &g_global_db, meshes, 0, 1, skip.data());
  EXPECT_EQ(mesh(kQuadMesh, &ready), quad) << "a queued record keeps its pointer";
  EXPECT_FALSE(ready);
  EXPECT_EQ(quad->streams->count, 0) << "so the draw loop finds no stream";
  EXPECT_EQ(quad->index_buffer, nullptr);
  // One less, since the quad has a single stream; a larger drop would mean that skipped rows lost
  // theirs too.
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_VERTEX_BUFFER), live - 1);
  EXPECT_EQ(gfx_find_mesh_geometry(key_bytes(kQuadMesh).data()), nullptr);
  EXPECT_TRUE(mesh(kPlainMesh, &ready) && ready) << "the skipped rows keep theirs";

  // Ready again: new buffers from the same row.
  type(kRecordMesh)->hooks.create(type(kRecordMesh), &g_global_db, meshes, 0, 1, nullptr);
  EXPECT_TRUE(mesh(kQuadMesh, &ready) && ready);
  EXPECT_EQ(quad->streams->count, 1);
}

TEST_F(MeshRecords, AMeshNeedsItsFormatsIndicesAndParameterLists) {
  const AdbTableRef meshes = table_of(kRecordMesh);
  const RecordTypeHooks& hooks = type(kRecordMesh)->hooks;
  ASSERT_TRUE(hooks.gather_refs_a && hooks.gather_refs_b);
  const AssetRowHandle rows[2] = {adb_find_typed(&g_global_db, kQuadMesh, kRecordMesh),
                                  adb_find_typed(&g_global_db, kPlainMesh, kRecordMesh)};
  AssetKey keys[10];
  uint16_t starts[3];
  // The count has to fit the array; the exact number is what gathering returns. It can be smaller,
  // because references a row leaves empty are not listed.
  ASSERT_LE(hooks.count_refs_b(meshes, rows, 2), 10u);
  ASSERT_EQ(hooks.gather_refs_b(keys, starts, 10, meshes, rows, 2), 5u);
  EXPECT_EQ(keys[0], kFormat);
  EXPECT_EQ(keys[1], kIndices);
  EXPECT_EQ(keys[2], kParameters);
  EXPECT_EQ(keys[3], kFormat);
  EXPECT_EQ(keys[4], kFormatDepth);
  // An entry of starts is where the keys of the row before it end: the quad has format, indices
  // and parameters, which makes 3, and the plain mesh adds format and depth format, which makes 5.
  EXPECT_EQ(starts[1], 3);
  EXPECT_EQ(starts[2], 5);
}

TEST_F(MeshRecords, InstanceRowsReachOnlyAMaterialTypeThatCreatesInstances) {
  const AdbTableRef instances = table_of(kRecordMaterialInstance);
  ASSERT_TRUE(type(kRecordMaterialInstance)->hooks.bind_main);
  type(kRecordMaterialInstance)->hooks.bind_main(type(kRecordMaterialInstance), &g_global_db, instances);
  // Five rows are bound, and only one of them has both an existing asset and a type with a
  // creator.
  EXPECT_EQ(g_create_calls, 1u);
  EXPECT_EQ(g_created.asset_type, kRecordLitMeshLightA);
  EXPECT_EQ(g_created.asset_row, adb_find_typed(&g_global_db, kAssetWithCreator, kRecordLitMeshLightA));
  ASSERT_NE(g_created.asset_data, nullptr);
  EXPECT_EQ(g_created.asset_data[0], 0xA1);
  EXPECT_EQ(g_created.db, &g_global_db);

  struct Case {
    const char* what;
    AssetKey key;
    // The asset's type is written back into the row as soon as the asset is found, even if no
    // instance can be created from it; it stays 0 when the asset is missing.
    uint16_t stored_type;
    bool bound;
  };
  const Case cases[] = {
      {"its type creates instances", kInstanceBound, kRecordLitMeshLightA, true},
      {"its type has no creator", kInstanceNoCreator, kRecordLitMeshLightB, false},
      {"its type has no material type", kInstanceNoType, kRecordLitMeshFaded, false},
      {"its asset does not exist", kInstanceNoAsset, 0, false},
      {"the row is too short", kInstanceShort, 0, false},
  };
  for (const Case& c : cases) {
    const AssetRowHandle row = adb_find_typed(&g_global_db, c.key, kRecordMaterialInstance);
    const MaterialInstance* instance = gfx_material_instance_of_row(&g_global_db, row);
    EXPECT_EQ(instance != nullptr, c.bound) << c.what;
    if (instance) {
      EXPECT_EQ(instance->word, 0x1234u) << c.what;
    }
    const AdbSpan value = adb_row_column_span(row, 0, &g_global_db);
    // The type is read from bytes 8 and 9, which a row of only 8 bytes does not have.
    if (value.size >= kMaterialInstanceRowSize) {
      uint16_t stored;
      std::memcpy(&stored, value.data + 8, 2);
      EXPECT_EQ(stored, c.stored_type) << c.what;
    }
  }
  EXPECT_EQ(g_created.instance_row, adb_find_typed(&g_global_db, kInstanceBound, kRecordMaterialInstance));
}

TEST_F(MeshRecords, ModelRowsThatFailTheirChecksStayUnboundAndAreNamed) {
  const AdbTableRef models = table_of(kRecordModel);
  os_harness_set_notes(true);
  // The reasons for refused rows go to stderr as notes, so notes are switched on and the stream is
  // captured around the two hooks, then switched off again for later tests.
  testing::internal::CaptureStderr();
  type(kRecordModel)->hooks.table_loaded(type(kRecordModel), &g_global_db, models);
  type(kRecordModel)->hooks.bind_late(type(kRecordModel), &g_global_db, models);
  const std::string notes = testing::internal::GetCapturedStderr();
  os_harness_set_notes(false);
  EXPECT_EQ(gfx_count_bound_models(), 2u) << "the good row and the row without meshes";
  EXPECT_NE(notes.find("models bound 2"), std::string::npos) << notes;

  // Opens the row's bytes in the same database that was bound, with the size of its span, so the
  // rows named in the notes are also the ones that a reader of the model refuses.
  auto opens = [&](AssetKey key) {
    const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, key, kRecordModel), 0, &g_global_db);
    ModelView v;
    return v.open(value.data, value.size);
  };
  EXPECT_TRUE(opens(kModelGood));
  EXPECT_TRUE(opens(kModelEmpty));
  for (uint32_t i = 0; i < kBadModelCount; ++i) {
    EXPECT_FALSE(opens(AssetKey{kNs, kFirstBadModel + i})) << i << " " << kBadModels[i].what;
    char expected[96];
    // Both halves of the key are printed as eight hex digits: the first bad model, id 200, ends in
    // 000000c8 and is followed by its reason, part node.
    std::snprintf(expected, sizeof expected, "model unbound: %08x:%08x (%s)", kNs, kFirstBadModel + i,
                  kBadModels[i].what);
    EXPECT_NE(notes.find(expected), std::string::npos) << expected;
  }
}

TEST_F(MeshRecords, BindingAModelKeysItsMaterialsAndWarmsItsPartsFormats) {
  // The meshes have to be loaded before the model is bound, since the warm-up is handed the vertex
  // formats of the parts' meshes.
  load_meshes();
  const AdbTableRef models = table_of(kRecordModel);
  type(kRecordModel)->hooks.table_loaded(type(kRecordModel), &g_global_db, models);
  type(kRecordModel)->hooks.bind_late(type(kRecordModel), &g_global_db, models);
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModelGood, kRecordModel), 0, &g_global_db);
  ModelView v;
  ASSERT_TRUE(v.open(value.data, value.size));
  EXPECT_EQ(v.material(0).word0, 0xABCDu) << "the key builder's word goes back into the row";
  for (uint32_t p = 0; p < v.h.part_count; ++p)
    EXPECT_EQ(v.part(p).value, 7u) << "part " << p << " keeps the key its material's type built for it";
  bool ready = false;
  // The quad and the plain triangles share one format number, so this single value serves for both
  // parts.
  const uint8_t drawn = mesh(kQuadMesh, &ready)->vertex_format;
  // Both parts are of the type with a warm-up: the quad draws its format in
  // both passes, the triangles have a depth-pass format of their own.
  ASSERT_EQ(g_warmed.size(), 2u);
  EXPECT_EQ(g_warmed[0], std::make_pair(drawn, drawn));
  EXPECT_EQ(g_warmed[1].first, drawn);
  EXPECT_NE(g_warmed[1].second, drawn);
}

TEST_F(MeshRecords, AModelNeedsItsInstancesAndMeshesLoadedWithIt) {
  const AdbTableRef models = table_of(kRecordModel);
  const RecordTypeHooks& hooks = type(kRecordModel)->hooks;
  const AssetRowHandle rows[2] = {adb_find_typed(&g_global_db, kModelGood, kRecordModel),
                                  adb_find_typed(&g_global_db, kModelEmpty, kRecordModel)};
  // Two instance keys from the materials and two mesh keys from the geometry of the good model;
  // the empty one adds none.
  ASSERT_EQ(hooks.count_refs_a(models, rows, 2), 4u);
  AssetKey keys[4];
  uint16_t starts[3];
  ASSERT_EQ(hooks.gather_refs_a(keys, starts, 4, models, rows, 2), 4u);
  EXPECT_EQ(keys[0], kInstanceBound);
  EXPECT_EQ(keys[1], kInstanceNoCreator);
  EXPECT_EQ(keys[2], kQuadMesh);
  EXPECT_EQ(keys[3], kPlainMesh);
  // The good model's keys end at 4, and the empty model's range starts and ends there, so equal
  // neighbours mean a row without references.
  EXPECT_EQ(starts[1], 4);
  EXPECT_EQ(starts[2], 4) << "a model without meshes needs nothing";
}

}  // namespace
