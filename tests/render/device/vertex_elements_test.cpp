// Element lists: automatic usage indices, stream and offset order, the
// comparison's field order, and the sorted format index with its search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/math/random.h"
#include "render/device/vertex_elements.h"

namespace {

// The parameters are ordered by how often a case sets them, while the struct starts with type and
// stride, so the return line rearranges them. Omitting the index requests an automatic one.
VertexElementCompact el(uint8_t kind, uint8_t offset, uint8_t index = kAutoUsageIndex, uint8_t stream = 0,
                        uint8_t type = GPU_DECLTYPE_FLOAT2, uint8_t stride = 32) {
  return {type, stride, stream, offset, kind, index};
}

// Indices are given out while walking the list as passed in, and sorting comes afterwards. In the
// list_order case the element at offset 16 gets 0 because it is listed first, and the built list
// then shows 1, 0.
TEST(VertexElements, AutomaticIndicesCountOnPerKindInListOrder) {
  struct Case {
    const char* name;
    std::vector<VertexElementCompact> in;
    std::vector<uint8_t> indices;  // of the built list, in stream and offset order
  };
  const Case cases[] = {
      {"two_of_a_kind", {el(VTX_TEXCOORD, 0), el(VTX_TEXCOORD, 8)}, {0, 1}},
      {"after_an_explicit_index", {el(VTX_COLOR, 0, 3), el(VTX_COLOR, 4), el(VTX_COLOR, 8)}, {3, 4, 5}},
      {"kinds_count_apart", {el(VTX_POSITION, 0), el(VTX_TEXCOORD, 12), el(VTX_COLOR, 20), el(VTX_TEXCOORD, 24)},
       {0, 0, 0, 1}},
      // An index given later in the list is passed over, so that no two
      // elements of a kind share one.
      {"explicit_index_later_in_the_list", {el(VTX_TEXCOORD, 0), el(VTX_TEXCOORD, 8, 0), el(VTX_TEXCOORD, 16)},
       {1, 0, 2}},
      // List order decides, not the sorted order.
      {"list_order", {el(VTX_TEXCOORD, 16), el(VTX_TEXCOORD, 0)}, {1, 0}},
  };
  for (const Case& c : cases) {
    VertexElementCompact out[kMaxFormatElements];
    // The builder returns the element count. The assertion stops the test before it reads entries
    // that a refused list would have left unset.
    ASSERT_EQ(gfx_build_vertex_elements(c.in.data(), int(c.in.size()), out), int(c.in.size())) << c.name;
    for (size_t i = 0; i < c.indices.size(); i++) EXPECT_EQ(out[i].usage_index, c.indices[i]) << c.name << " " << i;
  }
}

TEST(VertexElements, BuiltListsAreOrderedByStreamThenOffset) {
  // The stream outranks the offset: the element at offset 12 of stream 0 must come before the one
  // at offset 0 of stream 1.
  const VertexElementCompact in[] = {el(VTX_COLOR, 4, 0, 1), el(VTX_TEXCOORD, 12, 0, 0), el(VTX_POSITION, 0, 0, 1),
                                     el(VTX_POSITION, 0, 1, 0)};
  VertexElementCompact out[4];
  ASSERT_EQ(gfx_build_vertex_elements(in, 4, out), 4);
  const uint8_t streams[] = {0, 0, 1, 1}, offsets[] = {0, 12, 0, 4};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out[i].stream, streams[i]);
    EXPECT_EQ(out[i].offset, offsets[i]);
  }
  // Kind 0 is not a valid element, and one such entry makes the builder refuse the list with -1.
  const VertexElementCompact bad[] = {el(0, 0)};
  EXPECT_EQ(gfx_build_vertex_elements(bad, 1, out), -1);
}

TEST(VertexElements, ComparisonTakesFieldsInItsOwnOrderAndGivesBMinusA) {
  // The reference element. Most cases differ from it in several fields at once, so the expected
  // value shows which field was looked at first: with stride 24 against 20 the answer is 4,
  // whatever the type and offset say.
  const VertexElementCompact a = el(VTX_POSITION, 8, 0, 1, GPU_DECLTYPE_FLOAT3, 20);
  struct Case {
    const char* name;
    VertexElementCompact b;
    int expected;
  };
  const Case cases[] = {
      {"equal", a, 0},
      {"stride_first", el(VTX_TEXCOORD, 0, 0, 0, GPU_DECLTYPE_FLOAT1, 24), 4},
      {"then_type", el(VTX_TEXCOORD, 0, 0, 0, GPU_DECLTYPE_FLOAT1, 20), int(GPU_DECLTYPE_FLOAT1) - int(GPU_DECLTYPE_FLOAT3)},
      {"then_offset", el(VTX_TEXCOORD, 2, 0, 0, GPU_DECLTYPE_FLOAT3, 20), -6},
      {"then_kind", el(VTX_COLOR, 8, 0, 0, GPU_DECLTYPE_FLOAT3, 20), VTX_COLOR - VTX_POSITION},
      {"then_stream", el(VTX_POSITION, 8, 0, 3, GPU_DECLTYPE_FLOAT3, 20), 2},
      {"then_usage_index", el(VTX_POSITION, 8, 5, 1, GPU_DECLTYPE_FLOAT3, 20), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(gfx_compare_vertex_elements(&a, &c.b, 1), c.expected) << c.name;
}

// Fills the table with random formats, sorts their ids in several starting orders and then looks
// each list up again.
TEST(VertexElements, TheFormatIndexSortsAndFindsEveryRegisteredList) {
  // The table is global, so earlier contents go before the test and the random formats go after
  // it.
  std::memset(g_gfx_vertex_formats, 0, sizeof g_gfx_vertex_formats);
  // The seed is fixed, which makes a failure repeat on the next run.
  RandState rng = {0x1234, 0x5678, 0x9abc};
  std::vector<uint8_t> ids;
  for (int id = 1; id < kVertexFormatCount; id++) {
    VertexFormat& f = g_gfx_vertex_formats[id];
    // One to three elements per format. The fields below draw from a handful of values each, so
    // lists that share a prefix, or are equal outright, can occur and exercise the later
    // comparison steps.
    f.count = uint8_t(1 + rand_next(&rng) % 3);
    for (int i = 0; i < f.count; i++)
      f.elements[i] = el(uint8_t(1 + rand_next(&rng) % 4), uint8_t(rand_next(&rng) % 4 * 4), uint8_t(rand_next(&rng) % 2), 0,
                         GPU_DECLTYPE_FLOAT2, uint8_t(16 + rand_next(&rng) % 2 * 8));
    ids.push_back(uint8_t(id));
  }
  // Already sorted, reversed and shuffled inputs all come out ordered.
  for (int round = 0; round < 3; round++) {
    gfx_sort_format_index(ids.data(), ids.data() + ids.size());
    // Shorter lists come first. Among equal lengths the comparison gives second minus first, so
    // ascending order means a result of 0 or more, with 0 for duplicates.
    for (size_t i = 1; i < ids.size(); i++) {
      const VertexFormat& a = g_gfx_vertex_formats[ids[i - 1]];
      const VertexFormat& b = g_gfx_vertex_formats[ids[i]];
      ASSERT_TRUE(a.count < b.count || (a.count == b.count && gfx_compare_vertex_elements(a.elements, b.elements, a.count) >= 0))
          << "round " << round << " at " << i;
    }
    // The first round sorts the ids in numeric order, the second the reversed result, and the
    // third an index that is already sorted.
    if (round == 0) std::reverse(ids.begin(), ids.end());
  }
  for (int id = 1; id < kVertexFormatCount; id++) {
    const VertexFormat& f = g_gfx_vertex_formats[id];
    uint8_t* at = gfx_find_format(ids.data(), ids.data() + ids.size(), f.elements, f.count);
    // The end pointer means not found, so this must hold before the result is dereferenced.
    ASSERT_NE(at, ids.data() + ids.size()) << id;
    // Compares contents and not ids, because with equal lists the search may return any one of
    // them.
    EXPECT_EQ(gfx_compare_vertex_elements(g_gfx_vertex_formats[*at].elements, f.elements, f.count), 0);
  }
  // The generated offsets stop at 12, so an element at offset 200 cannot be in the table.
  const VertexElementCompact absent[] = {el(VTX_TANGENT, 200)};
  EXPECT_EQ(gfx_find_format(ids.data(), ids.data() + ids.size(), absent, 1), ids.data() + ids.size());
  std::memset(g_gfx_vertex_formats, 0, sizeof g_gfx_vertex_formats);
}

}  // namespace
