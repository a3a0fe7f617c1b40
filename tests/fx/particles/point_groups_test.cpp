// Gathering placed point emitters and rings and merging them into groups:
// one group per type and node set, node words compared as sorted lists,
// groups cut at the 16-bit point count, refusals of items that do not fit.
#include "fx/particles/point_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

#include "core/memory/arena.h"

namespace {

struct Gathering : ::testing::Test {
  ArenaScope arena;
  uint8_t* scratch = arena_scratch_mark();
  KindRecord records[5] = {};
  int type_a = 0, type_b = 0;  // their addresses are the type keys

  void TearDown() override { arena_scratch_restore(scratch); }

  void reserve(uint32_t kind, uint32_t items, uint32_t words) {
    records[kind].count = items;
    records[kind].node_word_total = words;
    fx_reserve_kind_scratch(&records[kind]);
  }
  static Mat34 at(float x_value, float scale = 1.0f) {
    Mat34 m;
    mat34_identity(&m);
    for (int i = 0; i < 3; ++i) (&m.r[i].x)[i] = scale;
    m.r[0].w = x_value;
    return m;
  }
  bool add(const void* key, std::initializer_list<uint32_t> nodes, float x_value = 0, uint32_t kind = 0) {
    const std::vector<uint32_t> n(nodes);
    return fx_add_point_group(at(x_value), kind, records, n.data(), uint32_t(n.size()), key, {255, 128, 0, 255}, 0.5f);
  }
  // Each group as {key, sorted node words, point positions x}.
  struct Group {
    const void* key;
    std::vector<uint32_t> nodes;
    std::vector<float> xs;
  };
  std::vector<Group> groups(uint32_t kind = 0) {
    std::vector<Group> out;
    const KindRecord& r = records[kind];
    const auto* g = static_cast<const PointGroup*>(r.storage);
    const uint32_t* w = r.node_words;
    for (uint32_t i = 0; i < r.count; ++i, g = fx_next_group(g)) {
      Group o{g->type_key, std::vector<uint32_t>(w, w + g->node_count), {}};
      w += g->node_count;
      for (uint32_t p = 0; p < g->point_count; ++p) o.xs.push_back(fx_group_points(g)[p].v[0].x);
      out.push_back(o);
    }
    EXPECT_EQ(w, r.node_words + r.node_word_total);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(g), static_cast<const uint8_t*>(r.storage) + r.bytes);
    return out;
  }
};

TEST_F(Gathering, GroupsByTypeAndNodeSet) {
  reserve(0, 8, 32);
  ASSERT_TRUE(add(&type_b, {4, 2}, 1));  // b opens first: its group id is 0
  ASSERT_TRUE(add(&type_a, {7}, 2));
  ASSERT_TRUE(add(&type_b, {2, 4}, 3));  // the same set as the first, listed otherwise
  ASSERT_TRUE(add(&type_b, {2}, 4));     // a prefix of {2, 4}: sorts first
  ASSERT_TRUE(add(&type_a, {7}, 5));
  ASSERT_TRUE(add(&type_b, {2, 5}, 6));
  ASSERT_TRUE(add(&type_a, {}, 7));      // no nodes: a group of its own, drawn nowhere
  fx_build_point_groups(&records[0]);
  const std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 5u);
  struct Want {
    const void* key;
    std::vector<uint32_t> nodes;
    std::vector<float> xs;
  } want[] = {
      {&type_b, {2}, {4}}, {&type_b, {2, 4}, {1, 3}}, {&type_b, {2, 5}, {6}}, {&type_a, {}, {7}}, {&type_a, {7}, {2, 5}},
  };
  for (size_t i = 0; i < g.size(); ++i) {
    EXPECT_EQ(g[i].key, want[i].key) << i;
    EXPECT_EQ(g[i].nodes, want[i].nodes) << i;
    EXPECT_EQ(g[i].xs, want[i].xs) << i;
  }
  EXPECT_EQ(records[0].node_word_total, 1u + 2 + 2 + 0 + 1);
}

// A run of equal items longer than a 16-bit count opens a second group on
// the same nodes instead of wrapping the count.
TEST_F(Gathering, LongRunsSplitAtTheCountLimit) {
  const uint32_t n = kMaxGroupPoints + 3;
  reserve(2, n, n);
  for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(add(&type_a, {9}, float(i), 2));
  fx_build_point_groups(&records[2]);
  const std::vector<Group> g = groups(2);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].xs.size(), kMaxGroupPoints);
  EXPECT_EQ(g[1].xs.size(), 3u);
  EXPECT_EQ(g[1].nodes, std::vector<uint32_t>{9});
  EXPECT_EQ(g[1].xs.front(), float(kMaxGroupPoints));  // gathering order kept across the cut
}

TEST_F(Gathering, ItemsThatDoNotFitAreRefused) {
  reserve(0, 2, 3);
  std::vector<uint32_t> many(kMaxItemNodeWords + 1, 1);
  KindRecord big = {};
  big.count = 1;
  big.node_word_total = uint32_t(many.size());
  fx_reserve_kind_scratch(&big);
  KindPoint p = {};
  EXPECT_FALSE(fx_append_kind_item(&big, &type_a, p, many.data(), uint32_t(many.size())));  // count would wrap
  EXPECT_TRUE(fx_append_kind_item(&big, &type_a, p, many.data(), kMaxItemNodeWords));
  EXPECT_FALSE(add(&type_a, {1}, 0, 3));          // kind 3 is not a point kind
  EXPECT_TRUE(add(&type_a, {1, 2}));
  EXPECT_FALSE(add(&type_a, {1, 2}));             // node words reserved: 3
  EXPECT_TRUE(add(&type_a, {1}));
  EXPECT_FALSE(add(&type_a, {}));                 // items reserved: 2
  KindRecord none = {};
  EXPECT_FALSE(fx_append_kind_item(&none, &type_a, p, nullptr, 0));  // nothing reserved
  EXPECT_EQ(records[0].written, 2u);
  EXPECT_EQ(records[0].node_words_written, 3u);
}

TEST_F(Gathering, PointRecordsFromThePlacedTransform) {
  reserve(1, 2, 2);
  Mat34 m = at(3.0f, 2.0f);
  m.r[1].y = 0.5f;  // the smallest axis
  m.r[2].w = -4.0f;
  const uint32_t node = 6;
  ASSERT_TRUE(fx_add_point_group(m, 1, records, &node, 1, &type_a, {1, 2, 3, 4}, 1.0471976f));
  const KindPoint& p = static_cast<const KindItem*>(records[1].storage)[0].point;
  EXPECT_FLOAT_EQ(p.v[0].x, 3.0f);
  EXPECT_FLOAT_EQ(p.v[0].z, -4.0f);
  EXPECT_FLOAT_EQ(p.v[0].w, 0.5f);
  EXPECT_FLOAT_EQ(p.v[1].w, 4.0f);
  EXPECT_FLOAT_EQ(p.v[2].z, 1.0f);  // z axis normalised
  EXPECT_NEAR(p.v[2].w, 2.0f, 1e-5);  // 1 / (1 - cos 60 degrees)
  // A cone of no width is held at the narrowest angle: finite, the same for
  // either sign and for a missing angle.
  const float narrowest = 1.0f / (1.0f - std::cos(kNarrowestConeAngle));
  for (const float angle : {0.0f, -0.0f, 0x1p-12f, -0x1p-12f, NAN}) {
    const float w = fx_point_kind_params(1, m, angle).w;
    EXPECT_TRUE(std::isfinite(w)) << angle;
    EXPECT_EQ(w, narrowest) << angle;
  }
  EXPECT_NEAR(fx_point_kind_params(1, m, -1.0471976f).w, 2.0f, 1e-5);
  const Vec4 other = fx_point_kind_params(2, m, 1.0f);
  EXPECT_EQ(other.w, 0.5f);
  EXPECT_EQ(other.x, 0.0f);
  // A ring part keeps its whole matrix as the record.
  KindRecord ring = {};
  ring.count = 1;
  ring.node_word_total = 1;
  fx_reserve_kind_scratch(&ring);
  ASSERT_TRUE(fx_add_ring_group(&ring, &node, 1, m, &type_b));
  const KindItem& r = static_cast<const KindItem*>(ring.storage)[0];
  EXPECT_EQ(r.type_key, &type_b);
  EXPECT_EQ(std::memcmp(&r.point.part, &m, sizeof m), 0);
}

// Many items of a few types (one without a key), of zero to three nodes
// (or at most one, the usual scene) drawn from a small set, merged as a
// plain sort by (first-gathered type, sorted node list, gathering order)
// would merge them.
TEST_F(Gathering, MergeMatchesAPlainSortOfTheItems) {
  int type_c = 0;
  int many[40] = {};
  std::vector<const void*> keys = {&type_b, nullptr, &type_a, &type_c};
  for (const int& k : many) keys.push_back(&k);
  // Node counts below `node_counts` (items of one node or none take the
  // one-pass path); from item `wide_from` on, up to three nodes, which
  // sends the merge back to its full passes late. `types`: how many keys.
  const struct {
    uint32_t seed, node_counts, types, wide_from;
  } cases[] = {{1, 4, 4, 0},    {2, 4, 4, 0},     {3, 4, 4, 0},     {4, 2, 4, 0},
               {5, 2, 4, 0},    {6, 2, 44, 3000}, {7, 4, 44, 0},    {8, 2, 44, 2990},
               {9, 2, 20, 1500}};
  for (const auto& [seed, node_counts, types, wide_from] : cases) {
    KindRecord& r = records[0];
    r = {};
    reserve(0, 3000, 9000);
    std::vector<std::pair<const void*, std::vector<uint32_t>>> in;
    uint32_t x = seed;
    auto next = [&x] { return x = x * 1664525u + 1013904223u, x >> 8; };
    for (uint32_t i = 0; i < 3000; ++i) {
      std::vector<uint32_t> nodes(next() % (i >= wide_from && wide_from ? 4 : node_counts));
      for (uint32_t& w : nodes) w = next() % 5 ? next() % 6 : 0xFFFFFFF0u + next() % 16;
      const void* key = keys[next() % types];
      const std::vector<uint32_t> copy = nodes;
      ASSERT_TRUE(fx_append_kind_item(&r, key, KindPoint{{{float(i), 0, 0, 0}, {}, {}}}, copy.data(),
                                      uint32_t(copy.size())));
      std::sort(nodes.begin(), nodes.end());
      in.push_back({key, nodes});
    }
    std::map<const void*, uint32_t> first;
    for (uint32_t i = 0; i < in.size(); ++i) first.emplace(in[i].first, i);
    std::vector<uint32_t> order(in.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t value, uint32_t item) {
      if (first[in[value].first] != first[in[item].first]) return first[in[value].first] < first[in[item].first];
      return in[value].second < in[item].second;
    });
    std::vector<Group> want;
    for (uint32_t i : order) {
      if (want.empty() || want.back().key != in[i].first || want.back().nodes != in[i].second)
        want.push_back({in[i].first, in[i].second, {}});
      want.back().xs.push_back(float(i));
    }
    fx_build_point_groups(&r);
    const std::vector<Group> got = groups();
    ASSERT_EQ(got.size(), want.size()) << seed;
    for (size_t g = 0; g < got.size(); ++g) {
      EXPECT_EQ(got[g].key, want[g].key) << seed << " " << g;
      EXPECT_EQ(got[g].nodes, want[g].nodes) << seed << " " << g;
      EXPECT_EQ(got[g].xs, want[g].xs) << seed << " " << g;
    }
  }
}

// One type on single nodes, its nodes in a narrow span (one counting pass)
// or a wide one (a pass a byte): both merge into groups in node order, the
// points of a node in gathering order.
// A span with `step` set takes item i to node 7 + (i * step) % span, every
// node a different one (a point a group), with gaps when the span is wider.
TEST_F(Gathering, SingleNodeItemsMergeInNodeOrderWhateverTheirSpan) {
  const struct {
    uint32_t span, step;
  } cases[] = {{1, 0},     {300, 0},         {5000, 0},   {13000, 0}, {1u << 20, 0},
               {0xFFFFFFFFu, 0}, {3001, 2999}, {10000, 7919}, {3000, 1}};
  for (const auto& [span, step] : cases) {
    KindRecord& r = records[0];
    r = {};
    reserve(0, 3000, 3000);
    uint32_t x = span;
    auto next = [&x] { return x = x * 1664525u + 1013904223u, x >> 4; };
    std::vector<std::pair<uint32_t, uint32_t>> want;  // node, gathering order
    for (uint32_t i = 0; i < 3000; ++i) {
      const uint32_t node = 7 + (step ? uint32_t(uint64_t{i} * step % span) : next() % span);
      ASSERT_TRUE(fx_append_kind_item(&r, &type_a, KindPoint{{{float(i), 0, 0, 0}, {}, {}}}, &node, 1));
      want.push_back({node, i});
    }
    std::sort(want.begin(), want.end());
    fx_build_point_groups(&r);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const Group& g : groups())
      for (float p : g.xs) got.push_back({g.nodes.at(0), uint32_t(p)});
    EXPECT_EQ(got, want) << span;
  }
}

}  // namespace
