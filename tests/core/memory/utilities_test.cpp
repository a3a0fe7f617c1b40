/*
 * Checks small memory, math and callback-list helpers against hand-worked results. Most cases sit
 * on an edge: an empty range, a length beside a block size, crossed bounds, a tied priority. The
 * callback test alone uses state outside its own body, a global list of node indices that must be
 * cleared before a run is measured.
 */
#include "core/memory/utilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/mat34.h"
#include "core/threads/static_reg.h"

namespace {

TEST(FindPair, BisectsUnsignedKeys) {
  // Keys must ascend as unsigned numbers. Compared as signed, 0x80000000 would be negative and the
  // bisection would turn the wrong way. A missing key yields the end pointer.
  const KeyValuePair pairs[] = {{1, 10}, {5, 50}, {0x7FFFFFFFu, 70}, {0x80000000u, 80}};
  const KeyValuePair* end = pairs + 4;
  EXPECT_EQ(core_find_pair(pairs, 1, pairs), pairs);  // empty range
  EXPECT_EQ(core_find_pair(pairs, 5, end)->value, 50u);
  EXPECT_EQ(core_find_pair(pairs, 0x80000000u, end)->value, 80u);
  EXPECT_EQ(core_find_pair(pairs, 0x7FFFFFFFu, end)->value, 70u);
  EXPECT_EQ(core_find_pair(pairs, 3, end), end);
  EXPECT_EQ(core_find_pair(pairs, 0xFFFFFFFFu, end), end);
}

TEST(CopyBytes, AnyLengthAndAlignmentStaysInside) {
  std::vector<uint8_t> src(300), dst(320);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t length : {0, 1, 5, 15, 16, 17, 127, 128, 129, 255}) {
    for (size_t ds = 0; ds < 4; ++ds) {
      for (size_t ss = 0; ss < 3; ++ss) {
        // Refilling before each copy makes a stray write on either side of the target show up as a
        // byte other than 0xEE.
        std::fill(dst.begin(), dst.end(), 0xEE);
        core_copy_bytes_sse(dst.data() + 8 + ds, src.data() + ss, length);
        ASSERT_EQ(std::memcmp(dst.data() + 8 + ds, src.data() + ss, length), 0) << length;
        for (size_t i = 0; i < 8 + ds; ++i) ASSERT_EQ(dst[i], 0xEE);
        for (size_t i = 8 + ds + length; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << length;
      }
    }
  }
  alignas(16) uint8_t a[160], b[160] = {};
  for (int i = 0; i < 160; ++i) a[i] = static_cast<uint8_t>(i);
  // The byte count comes first here and the source precedes the destination, unlike
  // core_copy_bytes_sse.
  core_copy_blocks_sse(144, a, b);
  EXPECT_EQ(std::memcmp(a, b, 144), 0);
  // a[144] holds 144, so a zero here shows the copy stopped in time.
  EXPECT_EQ(b[144], 0);
}

TEST(Utilities, ClampTruncAndStep) {
  EXPECT_EQ(math_clamp(5, 0, 1), 1.0f);
  // With crossed bounds the lower one wins.
  EXPECT_EQ(math_clamp(5, 2, 1), 2.0f);
  EXPECT_EQ(math_clamp(-1, 0, 1), 0.0f);
  EXPECT_EQ(math_trunc_to_int(-2.7f), -2);
  EXPECT_EQ(math_trunc_to_int(2.7f), 2);
  // The results fit 32768 / (60 * period), rounded: 873.8 gives 874 and 1092.27 gives 1092. The
  // tiny period below would exceed five million and is capped at 0x8000.
  EXPECT_EQ(core_period_to_step(0.625f), 874);
  EXPECT_EQ(core_period_to_step(0.5f), 1092);
  EXPECT_EQ(core_period_to_step(0.0001f), 0x8000);
}

TEST(Utilities, UnitCubeTestSumsEachRow) {
  Mat34 m;
  mat34_identity(&m);
  EXPECT_TRUE(mat34_maps_unit_cube_inside(m));
  // This row sums to exactly 1, which still counts as inside.
  m.r[0] = Vec4{0.5f, 0.25f, 0.0f, 0.25f};
  EXPECT_TRUE(mat34_maps_unit_cube_inside(m));
  m.r[2].w = -0.01f;
  EXPECT_FALSE(mat34_maps_unit_cube_inside(m));
}

TEST(Utilities, AnglesOfIdentityAreZero) {
  Mat34 m;
  mat34_identity(&m);
  Vec4 a = math_angles_from_matrix(m);
  EXPECT_NEAR(a.z, 0.0f, 1e-6f);
  EXPECT_NEAR(a.x, 0.0f, 1e-6f);
}

// Records the order in which the runner calls its nodes.
std::vector<int> g_calls;
// user_data carries the index itself, not an address, so it is never dereferenced.
void record_call(StaticRegNode* node) { g_calls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(node->user_data))); }

TEST(RunCallbacks, ByPriorityThenListOrderSkippingEmptyDispatchers) {
  StaticRegNode nodes[4] = {};
  StaticRegNode* head = nullptr;
  // Linked last to first, so nodes[0] is the head.
  const int32_t priority[4] = {1, 0, 1, -5};
  for (int i = 3; i >= 0; --i) {
    nodes[i].priority = priority[i];
    nodes[i].dispatcher = i == 3 ? nullptr : record_call;
    nodes[i].user_data = reinterpret_cast<void*>(static_cast<intptr_t>(i));
    ASSERT_TRUE(core_static_reg_link(&head, &nodes[i]));
  }
  g_calls.clear();
  core_run_callbacks_by_priority(&head);
  // Lower priorities run first; nodes 0 and 2 tie at 1 and keep list order. Node 3 would lead with
  // -5 but has no dispatcher.
  EXPECT_EQ(g_calls, (std::vector<int>{1, 0, 2}));

  // Linking a node twice is refused, so the list still ends.
  EXPECT_FALSE(core_static_reg_link(&head, &nodes[2]));
  EXPECT_FALSE(core_static_reg_link(&head, &nodes[0]));
  g_calls.clear();
  core_run_callbacks_by_priority(&head);
  EXPECT_EQ(g_calls.size(), 3u);

  StaticRegNode* empty = nullptr;
  core_run_callbacks_by_priority(&empty);
}

}  // namespace
