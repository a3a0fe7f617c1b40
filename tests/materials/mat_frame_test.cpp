// The permutation draw routines' frame on the recording device: what a run
// binds once, what each item changes, the render state and the uniform
// colour.
#include "materials/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "core/memory/arena.h"
#include "data/database/components.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/routines.h"
#include "materials/submit.h"
#include "platform/gpu/gpu_recording.h"
#include "render/draw/layer_passes.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh_fixture.h"
#include "data_tables/render/mesh_material_slots.h"
#include "render/mesh/layer.h"

// Runs the slot routines of the lit and unlit kinds on a recording device and checks the calls and
// constants they leave. A test builds items with item(), hands them to draw(), which empties the
// log and runs one routine, and then counts entries in that log. All items share one material
// instance and one colour map held by the fixture, and the view's lighting values are fixed in
// SetUp so that expected colours can be written as plain numbers. SetUp changes the global scene,
// so TearDown has to put the saved parts back.
struct MaterialFrame : MeshFixture {
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    MeshFixture::SetUp();
    for (void (*init)(ComponentSlot*) : {mat_lit_component_init, mat_unlit_component_init}) {
      ComponentSlot slot = {};
      init(&slot);
      slot.begin(&slot, 1);
    }
    // Saved before the first write below, so that TearDown can restore what other tests expect to
    // find.
    saved_set = g_gfx_scene.lighting_set;
    saved_view = g_gfx_scene.sets[0];
    g_gfx_scene.lighting_set = 0;
    // The three sources of the uniform colour get different values, 0.5 for brightness, 0.1 to 0.4
    // for ambient and 0.7 to 1.0 for fog, so register 20 shows which one was used.
    g_gfx_scene.sets[0].scale_b = 0.5f;
    g_gfx_scene.sets[0].ambient[0] = Vec4{0.1f, 0.2f, 0.3f, 0.4f};
    g_gfx_scene.sets[0].fog.colour = Vec4{0.7f, 0.8f, 0.9f, 1.0f};
    instance = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance) + 16, 16));
    // Arena memory is not cleared, and fields the tests leave alone must read as zero or null.
    std::memset(static_cast<void*>(instance), 0, sizeof(MatLitInstance) + 16);
    ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &texture), GPU_OK);
    object = TextureObject{{}, texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    colour_map.object = &object;
    colour_map.sampler.word = kDefaultSamplerWord;
    instance->surface.colour_map = &colour_map;
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    gpu_release_texture(dev(), texture);
    g_gfx_scene.lighting_set = saved_set;
    g_gfx_scene.sets[0] = saved_view;
    mat_reset_classes();
    gfx_reset_lit_mesh_class();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  // Builds an item around a zeroed mesh record with an identity transform. The first state word
  // goes into the record, but the uniform colour mode goes into the item's first class word.
  // Record and item carry no key of their own, so a test that needs one sets it through
  // record_of().
  DrawItem item(const MeshDrawData* mesh, uint32_t word0, uint32_t mode, uint8_t flags = 0) {
    auto* r = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->base.mesh = mesh;
    mat34_identity(&r->base.world);
    r->base.words = DrawStateWords{word0, 0};
    r->instance_flags_a = flags;
    r->material = instance;
    DrawItem it = {};
    it.set_record(&r->base.header);
    it.class_words[0] = int32_t(mode);
    return it;
  }
  // Calls the routine as a draw pass would, for one run of items in one slot. The log is emptied
  // first, so counts cover this call alone, and the return value is the number of items consumed.
  int draw(MaterialKindId kind, uint32_t slot, DrawItem* items, uint32_t count) {
    DrawClassRecord* cls = &g_material_classes[kind].draw;
    EXPECT_TRUE(cls->routines[slot]) << "slot " << slot;
    gpu_rec_clear_log(dev());
    return cls->routines[slot](cls, slot, items, count);
  }
  // Item and mesh record share an address only because the header is the record's first member;
  // the cast breaks if anything is put ahead of it.
  static MeshDrawRecord* record_of(const DrawItem& it) {
    return reinterpret_cast<MeshDrawRecord*>(const_cast<DrawRecord*>(it.record()));
  }
  // Matches writes that start at register 20. A block starting lower and running across it is not
  // counted.
  size_t c20_writes() {
    size_t n = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      n += calls[i].op == GPU_OP_SET_PS_CONSTANTS && calls[i].a[0] == 20;
    return n;
  }

  // Counts by value, so writes that set the reference to anything else, such as a reset to 0, do
  // not disturb the result.
  size_t stencil_ref_writes(uint32_t value) {
    size_t n = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      n += calls[i].op == GPU_OP_SET_RENDER_STATE && calls[i].a[0] == GPU_RS_STENCILREF && calls[i].a[1] == value;
    return n;
  }

  MatLitInstance* instance = nullptr;
  GpuTexture texture{};
  TextureObject object{};
  TextureRef colour_map{};
  int8_t saved_set = 0;
  ViewLighting saved_view;
};

TEST_F(MaterialFrame, ARunBindsItsPairOnceAndEachNewMeshItsStreams) {
  MeshDrawData* a = make_mesh(1, false, 5);
  MeshDrawData* b = make_mesh(2, true, 5);
  // The first two items share a mesh, so streams are bound twice for three items. Only b is
  // indexed, which gives one index binding, two plain draws and one indexed draw.
  DrawItem items[3] = {item(a, 0x10000, 3), item(a, 0x10000, 3), item(b, 0x10000, 3)};
  EXPECT_EQ(draw(MAT_KIND_LIT, 5, items, 3), 3);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_VERTEX_SHADER), 1u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_VERTEX_DECL), 1u) << "the second mesh shares the format";
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_STREAM_SOURCE), 2u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_INDICES), 1u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 2u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW_INDEXED), 1u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_TEXTURE), 1u) << "one material: its colour map once";
}

TEST_F(MaterialFrame, UniformColourModesWritePixelRegister20OnAChange) {
  MeshDrawData* a = make_mesh(1, false, 5);
  // Mode 2 asks for ambient, 3 for flat and 4 for brightness. Flat is the view's fog colour with
  // alpha 0, which is why the last row ends in 0 although the fog colour's own alpha is 1. A write
  // happens when the mode differs from the item before: 3, 3, 4 gives two writes, and 3, 4, 3
  // gives three, since only the previous value is remembered.
  struct Case {
    const char* name;
    uint32_t slot;
    uint32_t modes[3];
    size_t writes;
    Vec4 last;
  } cases[] = {
      {"flat, flat, brightness", 5, {3, 3, 4}, 2, Vec4{0.5f, 0.5f, 0.5f, 0.5f}},
      {"ambient in a colour-map slot", 5, {2, 2, 2}, 1, Vec4{0.1f, 0.2f, 0.3f, 0.4f}},
      {"ambient where the slot has no colour map: brightness", 0, {2, 2, 2}, 1, Vec4{0.5f, 0.5f, 0.5f, 0.5f}},
      {"alternating modes write every item", 0, {3, 4, 3}, 3, Vec4{0.7f, 0.8f, 0.9f, 0.0f}},
  };
  for (const Case& c : cases) {
    DrawItem items[3] = {item(a, 0, c.modes[0]), item(a, 0, c.modes[1]), item(a, 0, c.modes[2])};
    draw(MAT_KIND_LIT, c.slot, items, 3);
    EXPECT_EQ(c20_writes(), c.writes) << c.name;
    // Reads what the last item left in the register; the first and fourth components are enough to
    // tell the three sources apart.
    const float* v = gpu_rec_ps_constant(dev(), 20);
    EXPECT_FLOAT_EQ(v[0], c.last.x) << c.name;
    EXPECT_FLOAT_EQ(v[3], c.last.w) << c.name;
  }
  // The item still asks for mode 3, so it is the slot that decides whether register 20 is sent at
  // all.
  DrawItem plain[1] = {item(a, 0, 3)};
  draw(MAT_KIND_LIT, 3, plain, 1);
  EXPECT_EQ(c20_writes(), 0u) << "a slot without uniform colour sends none";
}

TEST_F(MaterialFrame, FogSlotsSendTheViewsFogOncePerRun) {
  g_gfx_scene.sets[0].fog_terms[0] = -0.01f;
  g_gfx_scene.sets[0].fog_terms[1] = 2.0f;
  MeshDrawData* a = make_mesh(1, false, 5);
  DrawItem items[2] = {item(a, 0, 0), item(a, 0, 0)};
  // All records carry the fog key in all four cases, so only the slot can account for the
  // difference between the rows.
  for (DrawItem& it : items) record_of(it)->permutation_key = matkey::kFog;
  struct Case {
    uint32_t slot;
    bool fog;
  } cases[] = {{1, false}, {2, true}, {3, false}, {4, true}};
  for (const Case& c : cases) {
    draw(MAT_KIND_UNLIT, c.slot, items, 2);
    size_t fog_writes = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      fog_writes += calls[i].op == GPU_OP_SET_PS_CONSTANTS && calls[i].a[0] == 23;
    // Two items but one write, because fog belongs to the view and cannot change within a run.
    EXPECT_EQ(fog_writes, c.fog ? 1u : 0u) << "unlit slot " << c.slot;
    if (c.fog) {
      // The terms go to vertex register 20 and the colour to pixel register 23. With two items the
      // vertex writes are 1 for fog and 2 for each item, 5 in all.
      EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 20)[1], 2.0f);
      EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 23)[2], 0.9f);
      EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_VS_CONSTANTS), 1u + 2u * 2u) << "fog terms once; per item the transform and eye rows";
    }
  }
}

TEST_F(MaterialFrame, TheStencilMarkFollowsItsItemsAndTheStateIsReverted) {
  // A value other than 0, so that a write of the mark cannot be mistaken for a cleared reference.
  // It is global and is set back to 0 at the end.
  g_gfx_pass_state.stencil_tag = 5;
  MeshDrawData* a = make_mesh(1, false, 5);
  const uint32_t mark = kStateStencilMark | 0x30000;
  // The two state words differ in nothing but the mark bit, so a routine that compared only the
  // other state bits would miss the change.
  DrawItem items[2] = {item(a, 0x30000, 0), item(a, mark, 0)};
  draw(MAT_KIND_UNLIT, 1, items, 2);
  EXPECT_EQ(stencil_ref_writes(5), 1u) << "a change of the mark alone is applied";
  // Taken after the first run has ended and compared after the second, so a cull mode left behind
  // by the flat item would show.
  const uint32_t cull = gpu_rec_render_state(dev(), GPU_RS_CULLMODE);
  DrawItem flat[1] = {item(a, mark, 0, kInstanceFlat)};
  draw(MAT_KIND_UNLIT, 1, flat, 1);
  EXPECT_EQ(stencil_ref_writes(5), 0u) << "a flat item draws without the mark";
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), cull) << "the run's state is reverted";
  g_gfx_pass_state.stencil_tag = 0;
}

// Checks that two slots share a routine when their keys differ only in things the routine does not
// send, and differ otherwise. Skinned kinds 1 and 2 share one, as lit 155 and 156 show. Kept alpha
// matters only with fog: lit 27 and 35 share, lit 105 and 129 do not.
TEST(MaterialDrawTables, EverySlotHasARoutineSharedExactlyWhereTheKeysDifferInNothingSent) {
  DrawRoutineFn lit[kLitSlotCount], unlit[kUnlitSlotCount], rim[kRimSlotCount], fabric[kFabricSlotCount];
  mat_fill_lit_draw_table(lit);
  mat_fill_unlit_draw_table(unlit);
  mat_fill_rim_draw_table(rim);
  mat_fill_fabric_draw_table(fabric);
  struct Same {
    const char* name;
    DrawRoutineFn a, b;
    bool same;
  } pairs[] = {
      {"colour map: lit 3 and unlit 1", lit[3], unlit[1], true},
      {"colour map with fog: lit 4 and unlit 2", lit[4], unlit[2], true},
      {"colour map, uniform colour, fog: lit 6 and unlit 4", lit[6], unlit[4], true},
      {"uniform colour alone against with a colour map", lit[0], lit[5], false},
      {"fog against no fog", unlit[1], unlit[2], false},
      {"kept alpha without fog: lit 27 and 35", lit[27], lit[35], true},
      {"kept alpha with fog: lit 105 and 129", lit[105], lit[129], false},
      {"skinned kinds 1 and 2 of one key: lit 155 and 156", lit[155], lit[156], true},
      {"lit 161 and 162", lit[161], lit[162], true},
      {"lit 163 and 166", lit[163], lit[166], true},
      {"lit 164 and 167", lit[164], lit[167], true},
      {"lit 165 and 168", lit[165], lit[168], true},
      {"lit 170 and 171", lit[170], lit[171], true},
      {"unlit skinned 5, 6 and 7", unlit[5], unlit[7], true},
      {"unlit 13 and 15", unlit[13], unlit[15], true},
      {"depth and normal: lit 175 and rim 23", lit[175], rim[23], true},
      {"depth and normal with normal map: lit 176 and rim 24", lit[176], rim[24], true},
      {"depth with and without the normal map", lit[175], lit[176], false},
      {"light-colour rim: lit 191 and rim 25", lit[191], rim[25], true},
      {"fabric skinned 1 and 3", fabric[1], fabric[3], true},
      {"fabric fog against none", fabric[0], fabric[4], false},
      {"sun against sun with specular map: lit 15 and 7", lit[15], lit[7], false},
  };
  for (const Same& p : pairs) {
    // Checked apart from the comparison, because two empty entries would compare equal and pass as
    // shared.
    EXPECT_TRUE(p.a && p.b) << p.name;
    EXPECT_EQ(p.a == p.b, p.same) << p.name;
  }
  struct Table {
    const char* kind;
    const DrawRoutineFn* routines;
    const uint8_t* pairs;
    uint32_t count;
  } tables[] = {{"lit", lit, kLitSlotPairs, kLitSlotCount},
                {"unlit", unlit, kUnlitSlotPairs, kUnlitSlotCount},
                {"rim light", rim, kRimSlotPairs, kRimSlotCount},
                {"fabric", fabric, kFabricSlotPairs, kFabricSlotCount}};
  // The routine key list holds exactly the keys the lit-frame slots have.
  std::set<uint64_t> used;
  for (const Table& t : tables) {
    for (uint32_t s = 0; s < t.count; s++) {
      EXPECT_NE(t.routines[s], nullptr) << t.kind << " slot " << s;
      const uint64_t key = uint64_t(kQuenUberShaderFamily.keys[t.pairs[s]][1]) << 32 | kQuenUberShaderFamily.keys[t.pairs[s]][0];
      // Slots with a special or fabric bit in their key are not part of the lit frame and stay out
      // of the set. The rest are reduced to their routine key, and the set merges those that come
      // out the same.
      if (!(key & (matkey::kSpecialMask | matkey::kFabric))) used.insert(mat_routine_key(key));
    }
  }
  uint32_t n = 0;
  const uint64_t* keys = mat_routine_keys(&n);
  // Equality works both ways: a key missing from the list fails, and so does a listed key that no
  // slot uses.
  EXPECT_EQ(std::set<uint64_t>(keys, keys + n), used);
  EXPECT_TRUE(std::is_sorted(keys, keys + n));
}
