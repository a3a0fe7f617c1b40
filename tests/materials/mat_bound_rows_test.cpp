// Material rows bound by the loader's passes: the instance rows make the
// kinds' instances, and the model binding keys each part through them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "data/archive_fixture.h"
#include "data/database/components.h"
#include "data/database/record_types.h"
#include "data_tables/render/model_row.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/placed_models.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_emit.h"
#include "render/mesh_fixture.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"

using namespace matkey;

namespace {

// The keys share their first word and differ in the second. No number is used twice, so a row
// looked up in the wrong table cannot match by accident.
constexpr uint32_t kNs = 0x4D415452u;
constexpr AssetKey kLitFormat{kNs, 1}, kColourFormat{kNs, 2};
constexpr AssetKey kLitMesh{kNs, 10}, kColourMesh{kNs, 11};
constexpr AssetKey kLayered{kNs, 20}, kFogColour{kNs, 21}, kShortLit{kNs, 22};
constexpr AssetKey kLayeredInstance{kNs, 30}, kFogColourInstance{kNs, 31}, kShortInstance{kNs, 32};
constexpr AssetKey kModel{kNs, 40};
// 152 shifted left by four is 0x980. Binding has to turn it into 0x890, which the tests check, so
// a pass that left the word as written would be noticed.
constexpr uint32_t kFogBlend = 152u << 4;

// The row writers report failure through EXPECT because ASSERT cannot be used in a function that
// returns a value. After a failure the bytes are returned as they are and the test goes on.
Bytes bound_format(std::vector<MeshFormatElement> elements) {
  Bytes b;
  std::string error;
  EXPECT_TRUE(mesh_format_row_write(elements, &b, &error)) << error;
  return b;
}

// Writes a single triangle with zeroed vertices. The stride has to be that of the format the mesh
// names: 32 gives a stream of 96 bytes, 16 gives one of 48.
Bytes bound_mesh(AssetKey format, uint32_t stride) {
  MeshSource m;
  m.primitive_count = 1;
  m.vertex_count = 3;
  m.format = format;
  m.streams = {Bytes(3 * stride, 0)};
  Bytes b;
  std::string error;
  EXPECT_TRUE(mesh_row_write(m, &b, &error)) << error;
  return b;
}

// Keys and rows go together by position, so both lists must be in the same order. The row bytes go
// to the caller's file buffer, which all the tables of the database share.
AdbTableSource bound_table(uint32_t type, std::vector<AssetKey> keys, Bytes* file, const std::vector<Bytes>& rows) {
  AdbTableSource t{type_hash(type), std::move(keys), {}, {}, {}, {}};
  t.columns = {adb_pack_offsets(0, file, rows)};
  return t;
}

// Parts: the layered lit material on a lit mesh, rigid and skinned; the
// fogged colour-only unlit material on a vertex-coloured mesh; a lit
// material whose row is short; a lit material naming the unlit instance.
Bytes bound_database() {
  // This one buffer is passed to each table in turn and stored in the archive as rows.bin at the
  // very end, so a new table has to be added before the archive is put together.
  Bytes file;
  AdbSource db;
  db.refs = {"rows.bin"};
  // The strides follow from the elements: 12 bytes of position, 12 of normal and 8 of texture
  // coordinates make 32; 12 of position and 4 of packed colour make 16.
  db.tables.push_back(bound_table(
      kRecordVertexFormat, {kLitFormat, kColourFormat}, &file,
      {bound_format({{GPU_DECLTYPE_FLOAT3, 32, 0, 0, VTX_POSITION, 0},
                     {GPU_DECLTYPE_FLOAT3, 32, 0, 12, VTX_NORMAL, 0},
                     {GPU_DECLTYPE_FLOAT2, 32, 0, 24, VTX_TEXCOORD, 0}}),
       bound_format({{GPU_DECLTYPE_FLOAT3, 16, 0, 0, VTX_POSITION, 0},
                     {GPU_DECLTYPE_PACKED_COLOR, 16, 0, 12, VTX_COLOR, 0}})}));
  db.tables.push_back(bound_table(kRecordMesh, {kLitMesh, kColourMesh}, &file,
                                  {bound_mesh(kLitFormat, 32), bound_mesh(kColourFormat, 16)}));
  LitMaterialSource layered;
  // Mode 1 in the row is what the tests later find as REFLECT_LAYERED in the part's key and as
  // MAT_REFLECT_SCROLL_LAYER on the instance.
  layered.reflection_mode = 1;
  // The second row is 16 zero bytes, too short for a lit material. Its key still exists and an
  // instance row names it, so the refusal has to come from the row's size.
  db.tables.push_back(bound_table(kRecordLitMaterial, {kLayered, kShortLit}, &file,
                                  {lit_material_row_bytes(layered), Bytes(16, 0)}));
  UnlitMaterialSource fog_colour;
  // Without a colour map the key gets kFogColourOnly, and the part's word0 is rewritten for
  // blending with the fog.
  fog_colour.colour = false;
  db.tables.push_back(
      bound_table(kRecordUnlitFogMaterial, {kFogColour}, &file, {unlit_material_row_bytes(fog_colour)}));
  // Each instance row holds the key of the material it stands for. The models name these instance
  // keys, not the material keys.
  db.tables.push_back(bound_table(kRecordMaterialInstance, {kLayeredInstance, kFogColourInstance, kShortInstance},
                                  &file,
                                  {material_instance_row_bytes(kLayered), material_instance_row_bytes(kFogColour),
                                   material_instance_row_bytes(kShortLit)}));
  ModelSource m;
  // One node with an identity transform, so the world position of a part is just the placement a
  // test gives it.
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
  m.parents = {0};
  m.levels = {{0, 1, 0, 1}};
  m.groups = {{0, 0}};
  // In each part the second number picks the material, the third the geometry, and the fourth is
  // -1 for a rigid part or 0 for the skinned one. So {0, 1, 1, -1, 0} is the unlit material on the
  // colour mesh, rigid.
  m.parts = {{0, 0, 0, -1, 0}, {0, 0, 0, 0, 0}, {0, 1, 1, -1, 0}, {0, 2, 0, -1, 0}, {0, 3, 0, -1, 0}};
  m.geometry = {kLitMesh, kColourMesh};
  ModelSourceMaterial lit;
  lit.asset_type = kRecordLitMaterial;
  // The other three materials are copied from this one, directly or through a copy, so all four
  // draw into layer 1, where the tests look for their records.
  lit.render_layer = 1;
  // The mark is set here so that a test can see binding clear it: word0 of the untextured lit
  // material must end up 0.
  lit.word0 = kStateStencilMark;
  lit.key = kLayeredInstance;
  ModelSourceMaterial unlit = lit;
  unlit.asset_type = kRecordUnlitFogMaterial;
  unlit.word0 = kFogBlend;
  unlit.key = kFogColourInstance;
  ModelSourceMaterial short_lit = lit;
  short_lit.key = kShortInstance;
  ModelSourceMaterial other_kind = lit;
  // The asset type stays lit while the key names the unlit kind's instance. Binding must notice
  // the mismatch and give the part neither key nor instance.
  other_kind.key = kFogColourInstance;
  m.materials = {lit, unlit, short_lit, other_kind};
  // The bone's bounds are centred on the origin and reach 1 along each axis. The skinned test
  // derives its sphere and box from these numbers.
  m.bones = {{0, {0, 0, 0}, {1, 1, 1}}};
  Bytes row;
  std::string error;
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  db.tables.push_back(bound_table(kRecordModel, {kModel}, &file, {row}));
  WadSource s;
  s.chunks = {WadChunk{}};
  // The second path ends in the name listed in db.refs, which ties the tables to their row bytes.
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", file, 0}};
  return write_wad(s);
}

}  // namespace

struct BoundMaterialRows : MeshFixture {
  // The database is built anew for each test, because gtest makes a fresh fixture object every
  // time. Tests may therefore bind or damage rows in place without affecting one another.
  MemoryArchive archive{bound_database()};
  AdbBlock block{};
  DrawLayer* saved_layers_ = nullptr;
  // A flag of its own is needed because the saved pointer may itself be null, so it cannot tell
  // whether the layers were replaced.
  bool own_layers_ = false;

  void SetUp() override {
    MeshFixture::SetUp();
    reset_global_database();
    gfx_reset_mesh_records();
    gfx_reset_model_records();
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    // The two kinds begin after the resets above, so their classes are filled from an empty state
    // and counters such as instance_counter have known values.
    for (void (*init)(ComponentSlot*) : {mat_lit_component_init, mat_unlit_component_init}) {
      ComponentSlot slot = {};
      init(&slot);
      slot.begin(&slot, 1);
    }
    // Owners are set before the types are registered. The binding helpers below then call the
    // hooks straight from g_record_types.
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    adb_register_record_types();
    ASSERT_TRUE(archive.ok);
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    // The hash table comes after the block is attached, as the tests find the model by key with
    // adb_find_typed.
    adb_build_hash_table_in_arena(&g_global_db);
  }
  void TearDown() override {
    // The frame's layers and the resolver go back before anything else is taken down, so the
    // global does not keep pointing at the test's arena layers.
    if (own_layers_) {
      gfx_set_mesh_geometry_resolver(nullptr);
      g_gfx_layers = saved_layers_;
    }
    gfx_reset_mesh_records();
    gfx_reset_model_records();
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    reset_global_database();
    for (const RecordTypeOwner& o : kMeshRecordOwners) adb_set_record_type_owner(o.id, nullptr);
    for (const RecordTypeOwner& o : kModelRecordOwners) adb_set_record_type_owner(o.id, nullptr);
    MeshFixture::TearDown();
  }
  // The result of the search is not looked at here, so the type must be one that bound_database
  // has a table for.
  AdbTableRef table_of(uint16_t type) {
    AssetRowHandle row;
    adb_find_table(&g_global_db, &row, type);
    return adb_row_table_ref(&g_global_db, row);
  }
  RecordTypeDescriptor* type(uint16_t id) { return &g_record_types[id]; }
  // The loader's passes over the tables, in its order.
  void bind_all() {
    // Models come last: a part's key is made from its material's instance and its mesh's format,
    // and both must exist by then. Within the models, table_loaded runs before bind_late, which
    // writes the keys.
    bind_all_but_models();
    const AdbTableRef models = table_of(kRecordModel);
    type(kRecordModel)->hooks.table_loaded(type(kRecordModel), &g_global_db, models);
    type(kRecordModel)->hooks.bind_late(type(kRecordModel), &g_global_db, models);
  }
  // Bound rows drawn into zeroed layers of the test's own, meshes found by
  // key; TearDown gives the frame its layers back.
  DrawLayer* bind_all_into_own_layers() {
    bind_all();
    saved_layers_ = g_gfx_layers;
    own_layers_ = true;
    auto* layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    // Zeroed lists start with a count of 0 and null links, so the tests can check exact record
    // counts.
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    g_gfx_layers = layers;
    gfx_set_mesh_geometry_resolver(gfx_find_mesh_geometry);
    return layers;
  }
  // Formats go first because meshes name them, then meshes, then instances. No hook is called for
  // the lit and unlit material tables themselves; their rows are reached through the instances.
  void bind_all_but_models() {
    const AdbTableRef formats = table_of(kRecordVertexFormat);
    type(kRecordVertexFormat)->hooks.refresh(type(kRecordVertexFormat), formats, 0, formats.record->row_count, nullptr);
    const AdbTableRef meshes = table_of(kRecordMesh);
    type(kRecordMesh)->hooks.table_loaded(type(kRecordMesh), &g_global_db, meshes);
    type(kRecordMesh)->hooks.create(type(kRecordMesh), &g_global_db, meshes, 0, meshes.record->row_count, nullptr);
    const AdbTableRef instances = table_of(kRecordMaterialInstance);
    type(kRecordMaterialInstance)->hooks.bind_main(type(kRecordMaterialInstance), &g_global_db, instances);
  }
};

TEST_F(BoundMaterialRows, EachPartKeepsTheKeyOfItsMaterialMeshAndSkin) {
  bind_all();
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  ModelView v;
  ASSERT_TRUE(v.open(value.data, value.size));
  // The shift binds tighter than the or, so this is the fog bit plus the reflection field. The
  // vertex kind sits in the lowest bits, which is why the skinned part's key is this value with 3
  // added.
  constexpr uint32_t kLayeredKey = kFog | REFLECT_LAYERED << kReflectionShift;
  struct Case {
    const char* name;
    uint32_t key;
  } parts[] = {
      {"layered reflection without a colour map: no sun light", kLayeredKey},
      {"the same, skinned: vertex kind 3", kLayeredKey | 3},
      {"fogged colour-only unlit on a vertex-coloured mesh", kFog | kFogColourOnly | kVertexColour},
      {"a short material row: no instance, no key", 0},
      {"a lit material whose instance the unlit kind made: no key", 0},
  };
  ASSERT_EQ(v.h.part_count, 5u);
  // The vertex colour bit of part 2 comes from the mesh's format, since the material row says
  // nothing of it.
  for (uint32_t p = 0; p < 5; ++p) EXPECT_EQ(v.part(p).value, parts[p].key) << parts[p].name;
  EXPECT_NE(v.material(1).instance_word, 0u) << "the unlit material draws through its instance";
  EXPECT_EQ(v.material(3).instance_word, 0u) << "the lit one naming it has none: it is not drawn";
  EXPECT_EQ(v.material(0).word0, 0u) << "untextured lit materials draw without the stencil mark";
  EXPECT_EQ(v.material(1).word0, 0x890u) << "fogged colour-only unlit materials blend with the fog colour";
  // The counter stands at 2 after one instance, so an instance made for the short row would have
  // moved it on.
  EXPECT_EQ(g_material_classes[MAT_KIND_LIT].instance_counter, 2) << "one lit instance; the short row made none";
  EXPECT_EQ(mat_find_slot(&g_material_classes[MAT_KIND_LIT], kLayeredKey), 152);
  // The slot is looked up without the vertex colour bit, although the bound part's key has it.
  EXPECT_EQ(mat_find_slot(&g_material_classes[MAT_KIND_UNLIT], kFog | kFogColourOnly), 0);
}

// A model row whose data comes in after the load's binding pass (with the
// start-up package, or a streamed ship's) has no part keys nor instance
// words until it is bound on its own; it is then keyed as the load would
// key it, once: the binding rewrites its words.
TEST_F(BoundMaterialRows, AModelThatArrivesAfterTheLoadIsBoundOnce) {
  bind_all_but_models();
  const AdbTableRef models = table_of(kRecordModel);
  // Stopping after table_loaded leaves out bind_late, which is the state of a model that the
  // load's binding pass did not reach.
  type(kRecordModel)->hooks.table_loaded(type(kRecordModel), &g_global_db, models);
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  ModelView v;
  // The view reads the row's bytes in place, so the same view shows zeros now and the written keys
  // after the late binding.
  ASSERT_TRUE(v.open(value.data, value.size));
  EXPECT_EQ(v.part(0).value, 0u) << "not bound by the load";
  EXPECT_EQ(v.material(0).instance_word, 0u);
  EXPECT_EQ(gfx_bind_arrived_models(), 1u);
  EXPECT_EQ(gfx_bind_arrived_models(), 0u) << "bound once";
  EXPECT_EQ(v.part(0).value, uint32_t(kFog | REFLECT_LAYERED << kReflectionShift));
  EXPECT_EQ(v.part(2).value, uint32_t(kFog | kFogColourOnly | kVertexColour));
  // A nonzero word is not enough to draw with: it must also lead back to an instance.
  EXPECT_NE(mat_instance_of_word(v.material(0).instance_word), nullptr) << "the part can draw";
  EXPECT_EQ(v.material(1).word0, 0x890u);
}

TEST_F(BoundMaterialRows, RowsTheLoadBoundAreNotBoundAgain) {
  bind_all();
  EXPECT_EQ(gfx_bind_arrived_models(), 0u);
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  ModelView v;
  ASSERT_TRUE(v.open(value.data, value.size));
  EXPECT_EQ(v.part(2).value, uint32_t(kFog | kFogColourOnly | kVertexColour));
}

TEST_F(BoundMaterialRows, ADamagedArrivedModelRowIsRefusedNotBound) {
  bind_all_but_models();
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  ModelView v;
  // The row opens before it is changed, so the refusal below is due to the changed index alone.
  ASSERT_TRUE(v.open(value.data, value.size));
  // A part that names a material past the model's three.
  const uint16_t past = 7;
  // The write goes to the first part of the row in place. The model has materials 0 to 3, so index
  // 7 is out of range.
  std::memcpy(value.data + v.h.parts + offsetof(ModelPart, material), &past, sizeof past);
  EXPECT_EQ(gfx_bind_arrived_models(), 0u);
  // A new view is opened because the first one was checked against the row before the damage.
  ModelView after;
  EXPECT_FALSE(after.open(value.data, value.size)) << "no reader opens a refused row";
}

TEST_F(BoundMaterialRows, RigidPartsEmitARecordPerInstanceNotSkipped) {
  DrawLayer* layers = bind_all_into_own_layers();
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  ModelInstanceRecord instances[3] = {};
  instances[1].word = 0x4;  // skipped
  Mat34 current[3], previous[3];
  for (int i = 0; i < 3; i++) {
    mat34_identity(&current[i]);
    // The x position carries the instance's index, so the records left over, at 0 and 2, tell
    // which instances they came from.
    current[i].r[0].w = float(i);
    previous[i] = current[i];
  }
  const MaterialClass& lit = g_material_classes[MAT_KIND_LIT];
  struct Case {
    const char* name;
    uint32_t part;
    int records;
  } cases[] = {{"the layered part", 0, 2}, {"the part whose material row is short", 3, 0}};
  for (const Case& c : cases) {
    InstancePartArguments args{instances, 3, value.data, c.part, 1, 0x4, current, previous, 1, nullptr, nullptr, 0, -1};
    const auto* top = static_cast<const uint8_t*>(gfx_draw_records_top());
    EXPECT_EQ(lit.type.emit_rigid_part(&lit.type, nullptr, &args), c.records) << c.name;
    // The skipped instance's record space goes back: the region grew by the
    // records emitted (and their alignment) only.
    const auto* after = static_cast<const uint8_t*>(gfx_draw_records_top());
    // For the layered part the limit is three record sizes, which two records and their alignment
    // stay below but three would not. For the short part it is one record size.
    EXPECT_LT(size_t(after - top), sizeof(MeshDrawRecord) * size_t(c.records + 1)) << c.name;
  }
  const DrawRecordList& list = layers[1].lists[lit.draw.index];
  // The list holds the records of both cases together, 2 from the layered part and 0 from the
  // short one.
  ASSERT_EQ(list.count, 2u);
  const auto* first = reinterpret_cast<const MeshDrawRecord*>(list.first);
  // The links point at record headers. The cast back relies on the header being at the very start
  // of a MeshDrawRecord.
  const auto* second = reinterpret_cast<const MeshDrawRecord*>(first->base.header.next);
  ASSERT_EQ(&second->base.header, list.last);
  EXPECT_EQ(second->base.header.next, nullptr);
  EXPECT_FLOAT_EQ(first->base.world.r[0].w, 0.0f);
  EXPECT_FLOAT_EQ(second->base.world.r[0].w, 2.0f) << "the skipped instance leaves no record";
  EXPECT_EQ(first->permutation_key, uint64_t(kFog | REFLECT_LAYERED << kReflectionShift));
  EXPECT_EQ(first->base.header.flags, 4u);
  ASSERT_TRUE(first->material);
  EXPECT_EQ(first->material_id, 2u);
  EXPECT_EQ(static_cast<const MatLitInstance*>(first->material)->surface.reflection_mode, MAT_REFLECT_SCROLL_LAYER);
}

// A run of parts over an instance list: per part a record for every
// instance, placed at the instance's world times the part's, its passes
// masked by the instance's first flag byte and its instance flags from the
// other two; without a list the part draws once where it stands.
TEST_F(BoundMaterialRows, PartRunsEmitARecordPerInstanceWithItsFlags) {
  DrawLayer* layers = bind_all_into_own_layers();
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  MeshPart parts[16];  // room for every part of the test model
  Mat34 identity;
  mat34_identity(&identity);
  ASSERT_GE(gfx_build_mesh_parts(value.data, 0, parts, identity, nullptr, 0), 1u);
  MeshPart& part = parts[0];  // the layered lit part
  // The part moves along y and the instances along x, so a world matrix shows both factors. The
  // first instance must give (1, 5) now and (0, 4) for the previous frame.
  part.world.r[1].w = 5.0f;
  part.previous_world = part.world;
  part.previous_world.r[1].w = 4.0f;
  struct Case {
    const char* name;
    uint8_t flags[3];
    uint16_t passes;
    // The expected value is the exclusive or of the last two flag bytes: 0x0E and 0x02 give 0x0C.
    // The passes are the part's 4 masked by the first byte, so 0xF3, which lacks that bit, leaves
    // 0.
    uint8_t instance_flags;  // a ^ b
  } cases[] = {
      {"every pass, no instance flags", {0xFF, 0, 0}, 4, 0},
      {"a light mask without the colour pass", {0xF3, 0, 0}, 0, 0},
      {"lit uniform colour and no normal map", {0xFF, 0x0E, 0x02}, 4, 0x0C},
  };
  PartInstance instances[3];
  for (int i = 0; i < 3; ++i) {
    std::memset(static_cast<void*>(&instances[i]), 0, sizeof instances[i]);
    std::memcpy(instances[i].flags, cases[i].flags, 3);
    mat34_identity(&instances[i].world);
    instances[i].world.r[0].w = float(i + 1);
    instances[i].previous_world = instances[i].world;
    instances[i].previous_world.r[0].w = float(i);
  }
  const MaterialClass& lit = g_material_classes[MAT_KIND_LIT];
  // The instance whose passes are masked to 0 still gets a record and is counted, hence 3 and not
  // 2.
  EXPECT_EQ(gfx_submit_mesh_part_instances(1, &part, nullptr, instances, 3), 3);
  const DrawRecordList& list = layers[part.render_layer].lists[lit.draw.index];
  ASSERT_EQ(list.count, 3u);
  const DrawRecord* r = list.first;
  for (int i = 0; i < 3; ++i, r = r->next) {
    ASSERT_TRUE(r) << cases[i].name;
    const auto* m = reinterpret_cast<const MeshDrawRecord*>(r);
    EXPECT_EQ(m->base.header.flags, cases[i].passes) << cases[i].name;
    EXPECT_EQ(uint8_t(m->instance_flags_a ^ m->instance_flags_b), cases[i].instance_flags) << cases[i].name;
    EXPECT_FLOAT_EQ(m->base.world.r[0].w, float(i + 1)) << cases[i].name;
    EXPECT_FLOAT_EQ(m->base.world.r[1].w, 5.0f) << cases[i].name;
    EXPECT_FLOAT_EQ(m->base.previous_world.r[0].w, float(i)) << "the previous world times the part's previous";
    EXPECT_FLOAT_EQ(m->base.previous_world.r[1].w, 4.0f) << cases[i].name;
  }
  EXPECT_EQ(r, nullptr) << "the run ends the list";
  // A count of 0 means no instances, even with a valid pointer. It does not fall back to drawing
  // the part once, which is what the other call below does.
  EXPECT_EQ(gfx_submit_mesh_part_instances(1, &part, nullptr, instances, 0), 0) << "an empty list draws nothing";
  EXPECT_EQ(gfx_submit_mesh_parts(1, &part, 0, nullptr, 0), 1) << "without a list: once where it stands";
  // The lone record is appended after the earlier three, so it is the list's last. Its x is 0
  // because no instance moved it.
  const auto* alone = reinterpret_cast<const MeshDrawRecord*>(list.last);
  EXPECT_FLOAT_EQ(alone->base.world.r[0].w, 0.0f);
  EXPECT_FLOAT_EQ(alone->base.world.r[1].w, 5.0f);
}

TEST_F(BoundMaterialRows, SkinnedPartsEmitOnlyForInstancesWithAPaletteHoldingTheBones) {
  DrawLayer* layers = bind_all_into_own_layers();
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  ModelInstanceRecord instances[4] = {};
  instances[1].word = 0x4;  // skipped
  Mat34 current[4], previous[4];
  for (int i = 0; i < 4; i++) {
    mat34_identity(&current[i]);
    current[i].r[0].w = float(10 * i);
    previous[i] = current[i];
  }
  Mat34 bone;
  mat34_identity(&bone);
  bone.r[1].w = 5.0f;
  const BonePalette posed[1] = {{&bone.r[0], 1}};
  // The rows are the same as in the posed palette but the count is 0, while the model has one
  // bone.
  const BonePalette too_few[1] = {{&bone.r[0], 0}};
  // One palette per instance: the first is good, the second is good but its instance is skipped,
  // the third is missing and the fourth is too small. That leaves one record.
  const BonePalette* sets[4] = {posed, posed, nullptr, too_few};
  const MaterialClass& lit = g_material_classes[MAT_KIND_LIT];
  struct Case {
    const char* name;
    const BonePalette* const* palettes;
    int32_t index;
    int records;
  } cases[] = {
      {"no palettes at all", nullptr, 0, 0},
      {"a palette index past the arrays", sets, 1, 0},
      {"a negative palette index", sets, -1, 0},
      {"only the instance with a full palette", sets, 0, 1},
  };
  for (const Case& c : cases) {
    // Part 1 is the skinned one. The 1 after the palettes is the number of palette arrays, so
    // index 0 is the sole valid one, and both 1 and -1 must be refused.
    InstancePartArguments args{instances, 4, value.data, 1, 1, 0x4, current, previous, 1, nullptr, c.palettes, 1,
                               c.index};
    EXPECT_EQ(lit.type.emit_skinned_part(&lit.type, nullptr, &args), c.records) << c.name;
  }
  const DrawRecordList& list = layers[1].lists[lit.draw.index];
  ASSERT_EQ(list.count, 1u);
  const auto* r = reinterpret_cast<const MeshDrawRecord*>(list.first);
  // The record points at the caller's palette and holds no copy, so the palette has to live until
  // the record is drawn.
  EXPECT_EQ(r->base.palette, &posed[0]);
  EXPECT_EQ(r->base.vertex_kind, 3u);
  EXPECT_FLOAT_EQ(r->base.sphere.x, 0.0f);
  EXPECT_FLOAT_EQ(r->base.sphere.y, 5.0f) << "bounded by the posed bone, not the rest mesh";
  // The half extents of 1 on three axes give a radius of the square root of 1 + 1 + 1, and the
  // bone's lift of 5 moves the centre. The mesh's own vertices, all at zero, would give neither.
  EXPECT_FLOAT_EQ(r->base.sphere.w, std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(r->base.box.r[1].w, 5.0f);
  EXPECT_FLOAT_EQ(r->base.box.r[0].x, 1.0f);
}

TEST_F(BoundMaterialRows, APlacedModelDrawsItsRigidPartsThroughTheirKinds) {
  DrawLayer* layers = bind_all_into_own_layers();
  const AdbSpan value = adb_row_column_span(adb_find_typed(&g_global_db, kModel, kRecordModel), 0, &g_global_db);
  Mat34 placement;
  mat34_identity(&placement);
  placement.r[2].w = 4.0f;
  // Of the five parts two can draw: the skinned one lacks a palette, and the short row and the
  // mismatched material have no instance.
  mat_draw_placed_model(value.data, placement);
  // The layered lit part and the unlit part; the skinned one has no palette
  // and the short row no instance.
  const DrawRecordList& lit = layers[1].lists[g_material_classes[MAT_KIND_LIT].draw.index];
  const DrawRecordList& unlit = layers[1].lists[g_material_classes[MAT_KIND_UNLIT].draw.index];
  ASSERT_EQ(lit.count, 1u);
  EXPECT_EQ(unlit.count, 1u);
  EXPECT_FLOAT_EQ(reinterpret_cast<const MeshDrawRecord*>(lit.first)->base.world.r[2].w, 4.0f);
  // The references taken above point into the test's own layers and stay valid when the global is
  // cleared. TearDown puts the saved pointer back.
  g_gfx_layers = nullptr;
  mat_draw_placed_model(value.data, placement);
  EXPECT_EQ(lit.count, 1u) << "without the frame's layers nothing is drawn";
}
