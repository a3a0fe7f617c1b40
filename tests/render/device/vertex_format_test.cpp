/*
 * Checks the table that turns a vertex element list into a format id and a device declaration, and
 * the declaration slots that shader packs keep per format. Registering a list that equals a known
 * one returns the known id and creates nothing on the device. A format and a pack together select
 * an array with one slot per shader pair, and a slot stays empty until it is asked for through its
 * pair or filled in advance. Those arrays have to survive arena scopes and must fit the pack
 * currently registered in the slot.
 */
#include "render/device/vertex_format.h"
#include "render/device/vertex_elements.h"

#include <cstring>

#include "core/memory/arena.h"
#include "../render_fixture.h"

namespace {

class VertexFormats : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    // Needs the device from the base set-up, as each built-in format gets its declaration there.
    // The built-in ids are therefore taken before any test registers a list.
    gfx_create_builtin_vertex_formats();
  }
};

TEST_F(VertexFormats, BuiltInFormatsHaveNoPaddingAndTheirDeclarations) {
  for (int id = 1; id <= kBuiltinFormatCount; id++) {
    const VertexFormat& f = g_gfx_vertex_formats[id];
    ASSERT_GT(f.count, 0) << id;
    // Tracks the furthest byte an element reaches. If that equals the stride, no bytes are left
    // over at the end of the vertex.
    uint32_t end = 0;
    for (int i = 0; i < f.count; i++) {
      EXPECT_EQ(f.elements[i].stride, f.elements[0].stride) << id;
      EXPECT_EQ(f.elements[i].stream, 0) << id;
      uint32_t e = f.elements[i].offset + gpu_decl_type_size(f.elements[i].type);
      end = e > end ? e : end;
    }
    EXPECT_EQ(gfx_vertex_format_stride(id), end) << id;
    EXPECT_TRUE(gpu_rec_alive(dev(), f.decl.id)) << id;
  }
  EXPECT_EQ(gfx_vertex_format_stride(18), 48u);
  EXPECT_EQ(g_gfx_vertex_formats[0].count, 0);
  EXPECT_EQ(g_gfx_vertex_formats[25].count, 0);

  // Format 24's two colours are colour 0 and colour 1.
  const GpuVertexElement* e = gpu_rec_decl_elements(dev(), g_gfx_vertex_formats[24].decl);
  // Stops before the indexing below if the declaration is unknown to the recorder.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[1].usage, GPU_DECLUSAGE_COLOR);
  EXPECT_EQ(e[1].usage_index, 0);
  EXPECT_EQ(e[1].offset, 8);
  EXPECT_EQ(e[2].usage, GPU_DECLUSAGE_COLOR);
  EXPECT_EQ(e[2].usage_index, 1);
  // Stream 0xff marks the end of a declaration, so format 24 has exactly three elements.
  EXPECT_EQ(e[3].stream, 0xff);
  e = gpu_rec_decl_elements(dev(), g_gfx_vertex_formats[18].decl);
  EXPECT_EQ(e[2].usage, GPU_DECLUSAGE_TANGENT);
  EXPECT_EQ(e[2].type, GPU_DECLTYPE_FLOAT4);
  EXPECT_TRUE(gfx_vertex_format_has_element(17, VTX_NORMAL));
  EXPECT_FALSE(gfx_vertex_format_has_element(16, VTX_NORMAL));
  // An id with no format behind it answers false, so callers may ask without checking the id
  // first.
  EXPECT_FALSE(gfx_vertex_format_has_element(60, VTX_POSITION));
}

TEST_F(VertexFormats, TheSameElementListGivesTheSameId) {
  const VertexElementCompact mesh[] = {{GPU_DECLTYPE_FLOAT3, 24, 0, 0, VTX_POSITION, kAutoUsageIndex},
                                       {GPU_DECLTYPE_FLOAT3, 24, 0, 12, VTX_NORMAL, kAutoUsageIndex}};
  // The same two elements listed the other way round. The built list is sorted by offset, so both
  // spellings end up equal and share an id.
  const VertexElementCompact reordered[] = {mesh[1], mesh[0]};
  int id = gfx_register_vertex_format(mesh, 2);
  EXPECT_EQ(id, kFirstRegisteredFormat);
  // The first registration did create a declaration. Clearing it away lets the count of 0 speak
  // for the two repeats.
  gpu_rec_clear_log(dev());
  EXPECT_EQ(gfx_register_vertex_format(mesh, 2), id);
  EXPECT_EQ(gfx_register_vertex_format(reordered, 2), id);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_CREATE_VERTEX_DECL), 0u);
  // A list equal to a built-in format is that format.
  const VertexElementCompact position[] = {{GPU_DECLTYPE_FLOAT3, 12, 0, 0, VTX_POSITION, 0}};
  EXPECT_EQ(gfx_register_vertex_format(position, 1), 8);
  // The stride is part of a format's identity: the same position element with 16 bytes in place of
  // 12 is a new format. It takes the very next id, so the repeats above used none up.
  const VertexElementCompact other[] = {{GPU_DECLTYPE_FLOAT3, 16, 0, 0, VTX_POSITION, 0}};
  EXPECT_EQ(gfx_register_vertex_format(other, 1), kFirstRegisteredFormat + 1);
}

TEST_F(VertexFormats, AutomaticUsageIndicesTakeTheNextFreeIndexOfTheirKind) {
  const VertexElementCompact list[] = {{GPU_DECLTYPE_FLOAT2, 28, 0, 12, VTX_TEXCOORD, kAutoUsageIndex},
                                       {GPU_DECLTYPE_FLOAT3, 28, 0, 0, VTX_POSITION, kAutoUsageIndex},
                                       {GPU_DECLTYPE_FLOAT2, 28, 0, 20, VTX_TEXCOORD, 0}};
  VertexElementCompact built[kMaxFormatElements];
  ASSERT_EQ(gfx_build_vertex_elements(list, 3, built), 3);
  EXPECT_EQ(built[0].kind, VTX_POSITION);  // sorted by offset
  EXPECT_EQ(built[0].usage_index, 0);
  EXPECT_EQ(built[1].usage_index, 1);  // 0 belongs to the explicit texture coordinate
  EXPECT_EQ(built[2].usage_index, 0);

  // Texture coordinates counted from 1 take their base in the declaration.
  const VertexElementCompact second[] = {{GPU_DECLTYPE_FLOAT3, 20, 0, 0, VTX_POSITION, 0},
                                         {GPU_DECLTYPE_FLOAT2, 20, 0, 12, VTX_TEXCOORD1, kAutoUsageIndex}};
  // The second texture coordinate kind is declared as ordinary TEXCOORD with 1 added to its index:
  // its first automatic index, 0, becomes 1.
  int id = gfx_register_vertex_format(second, 2);
  const GpuVertexElement* e = gpu_rec_decl_elements(dev(), g_gfx_vertex_formats[id].decl);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[1].usage, GPU_DECLUSAGE_TEXCOORD);
  EXPECT_EQ(e[1].usage_index, 1);
}

TEST_F(VertexFormats, InvalidListsAndAFullTableAreRefused) {
  const VertexElementCompact kind0[] = {{GPU_DECLTYPE_FLOAT3, 12, 0, 0, 0, 0}};
  EXPECT_EQ(gfx_register_vertex_format(kind0, 1), -1);
  // Nine tightly packed floats, at offsets 0 to 32 in a stride of 36. Apart from their number the
  // elements are valid, so it is the count that gets the list refused.
  VertexElementCompact nine[9];
  for (int i = 0; i < 9; i++) nine[i] = {GPU_DECLTYPE_FLOAT1, 36, 0, uint8_t(4 * i), VTX_TEXCOORD, kAutoUsageIndex};
  EXPECT_EQ(gfx_register_vertex_format(nine, 9), -1);
  // Fills the rest of the table. The stride n + 100 makes each list different, and the ids
  // starting at kFirstRegisteredFormat show that the two refused lists took no entry.
  for (int n = 0; n < kVertexFormatCount - kFirstRegisteredFormat; n++) {
    const VertexElementCompact one[] = {{GPU_DECLTYPE_FLOAT4, uint8_t(n + 100), 0, 0, VTX_POSITION, 0}};
    ASSERT_EQ(gfx_register_vertex_format(one, 1), kFirstRegisteredFormat + n);
  }
  const VertexElementCompact more[] = {{GPU_DECLTYPE_FLOAT4, 250, 0, 0, VTX_POSITION, 0}};
  EXPECT_EQ(gfx_register_vertex_format(more, 1), -1);
}

// Global because the filter is registered as a plain function and has no other place to leave what
// it received.
std::vector<uint32_t> g_filter_args;
// Compacts the kept ids to the front of the array in place and returns how many there are. The
// write position never passes the read position, so no id is lost before it is examined.
int keep_even(uint8_t* ids, int count, const uint32_t* args) {
  g_filter_args.assign(args, args + 8);
  int kept = 0;
  for (int i = 0; i < count; i++)
    if (ids[i] % 2 == 0) ids[kept++] = ids[i];
  return kept;
}

TEST_F(VertexFormats, DeclarationSlotsPerPairFillFromTheFormat) {
  std::vector<uint8_t> blob = test_pack();
  ASSERT_EQ(register_test_pack(2, blob, {10, 20, 30, 40}, nullptr, 0, keep_even), 0);
  const ShaderPackRecord* pack = gfx_shader_pack(2);
  GpuVertexDecl decl15 = g_gfx_vertex_formats[15].decl;
  // Looking up the slot's address does not fill it. The request through the pair, further down, is
  // what stores the declaration.
  GpuVertexDecl* slot = gfx_decl_slot_ptr(&pack->pairs[1], 15);
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(*slot);
  EXPECT_EQ(*gfx_decl_slot_for_pair(&pack->pairs[1], 15), decl15);
  // The array is indexed by the pair's position in the pack, so pair 1 finds its slot one past the
  // start.
  EXPECT_EQ(gfx_decl_array_for_format(15, pack) + 1, slot);

  const uint32_t args[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Fills the slots for format 4 ahead of use, for the pairs the pack's filter keeps. The eight
  // argument words must reach the filter unchanged.
  gfx_precreate_decls(pack, 4, args);
  EXPECT_EQ(g_filter_args, std::vector<uint32_t>(args, args + 8));
  GpuVertexDecl* array4 = gfx_decl_array_for_format(4, pack);
  // Slots 0 and 2 are filled and 1 and 3 are not, so the filter is given pair positions. The
  // registered ids 10 to 40 are all even and would all have been kept.
  EXPECT_EQ(array4[0], g_gfx_vertex_formats[4].decl);
  EXPECT_FALSE(array4[1]);
  EXPECT_EQ(array4[2], g_gfx_vertex_formats[4].decl);
  EXPECT_FALSE(array4[3]);
  EXPECT_EQ(gfx_decl_array_for_format(99, pack), nullptr);  // no such format
}

// A frame's scoped arena gives its memory to the next frame: the slots a
// pair was given inside it must still name their declaration afterwards.
TEST_F(VertexFormats, DeclarationSlotsFirstAskedInsideAnArenaScopeOutliveIt) {
  std::vector<uint8_t> blob = test_pack();
  ASSERT_EQ(register_test_pack(3, blob, {10, 20, 30, 40}, nullptr, 0, nullptr), 0);
  const ShaderPackRecord* pack = gfx_shader_pack(3);
  GpuVertexDecl* slots[4] = {};
  {
    const ArenaScope frame;
    // The first request for format 17 happens inside the scope, which is the moment when the slot
    // array is allocated. It must not come from the scope's own memory.
    for (int i = 0; i < 4; i++) slots[i] = gfx_decl_slot_for_pair(&pack->pairs[i], 17);
  }
  {
    // The next frame's scratch fills the same memory.
    const ArenaScope frame;
    // Overwrites the memory the previous scope handed back. A slot living there would now read as
    // 0xa5 bytes and not as the declaration.
    std::memset(arena_alloc(4096, 16), 0xa5, 4096);
    for (int i = 0; i < 4; i++) {
      ASSERT_NE(slots[i], nullptr);
      EXPECT_EQ(*slots[i], g_gfx_vertex_formats[17].decl) << i;
      // A repeated lookup must give the same address too, not a fresh array that merely holds
      // equal values.
      EXPECT_EQ(gfx_decl_slot_ptr(&pack->pairs[i], 17), slots[i]) << i;
    }
  }
}

// A pack registered again in a slot gets an array sized for its own pairs,
// not the array of the pack it replaced.
TEST_F(VertexFormats, APackRegisteredAgainInItsSlotGetsItsOwnArray) {
  std::vector<uint8_t> blob = test_pack();
  ASSERT_EQ(register_test_pack(4, blob, {10}, nullptr, 0, nullptr), 0);
  // This array is sized for a pack with a single pair. The pack that replaces it below has four,
  // so its last slot would lie outside.
  GpuVertexDecl* first = gfx_decl_array_for_format(15, gfx_shader_pack(4));
  // Registration returns 1 when it replaces a pack in an occupied slot, and 0 for the first one.
  ASSERT_EQ(register_test_pack(4, blob, {10, 20, 30, 40}, nullptr, 0, nullptr), 1);
  const ShaderPackRecord* again = gfx_shader_pack(4);
  GpuVertexDecl* second = gfx_decl_array_for_format(15, again);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(*gfx_decl_slot_for_pair(&again->pairs[3], 15), g_gfx_vertex_formats[15].decl);
  // A level after level registering a pack that fits reuses the slot's array.
  const uint32_t used = gfx_decl_pool_used();
  for (int level = 0; level < 3; ++level) {
    // Two pairs fit in the array made for four, so the pointer stays the same and the pool's use
    // does not grow, however many times a level is loaded.
    register_test_pack(4, blob, {10, 20}, nullptr, 0, nullptr);
    EXPECT_EQ(gfx_decl_array_for_format(15, gfx_shader_pack(4)), second);
  }
  EXPECT_EQ(gfx_decl_pool_used(), used);
}

}  // namespace
