// Placed scene emitters: the type table and slot rows, the derived slot
// fields, and a scene's rows turned into instance records of the batch
// kinds (points, facing points, scene emitters), with the rows that cannot
// be placed skipped and the record seeds drawn in kind order.
#include "fx/scene/emitters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "data_tables/env/scene_emitter_slots.h"
#include "fx/particles/emitter_desc.h"
#include "fx/particles/point_clouds.h"
#include "fx/particles/presets.h"
#include "fx/preset_names.h"
#include "tools/adb_writer/adb_writer.h"

namespace scene_emitters_test {

// The arguments are the matrix's columns, spread over its three rows: component i of each axis
// goes to r[i].x, .y and .z, and the translation to r[i].w. The w of each argument is dropped.
Mat34 box(const Vec4& x_axis, const Vec4& y_axis, const Vec4& z_axis, const Vec4& translation) {
  Mat34 m;
  m.r[0] = {x_axis.x, y_axis.x, z_axis.x, translation.x};
  m.r[1] = {x_axis.y, y_axis.y, z_axis.y, translation.y};
  m.r[2] = {x_axis.z, y_axis.z, z_axis.z, translation.z};
  return m;
}
Mat34 scaled(float scale, float tx = 0) { return box({scale, 0, 0, 0}, {0, scale, 0, 0}, {0, 0, scale, 0}, {tx, 0, 0, 0}); }

// A test builds rows with row(), turns them into the set with place(), then finds an instance
// record with kind() and reads its storage through groups() and pairs(). The rows borrow the
// fixture's nodes, and the colours are handed to each placement.
struct PlacedScene : ::testing::Test {
  ArenaScope arena;
  // Members are initialised in declaration order, so this mark is taken after the arena scope
  // opens. TearDown runs before either is destroyed and compares against it.
  uint8_t* scratch = arena_scratch_mark();
  // Out of order on purpose: a group that lists 2, 4, 9 has been sorted. Rows keep a pointer into
  // this vector, so resize it before calling row().
  std::vector<uint32_t> nodes = {4, 2, 9};
  // The point tests expect the lowest byte first: 0x11223344 becomes the colour (0x44, 0x33, 0x22,
  // 0x11).
  uint32_t colours[2] = {0x11223344u, 0x55667788u};
  PlacedEmitterSet set = {};

  // The presets are linked before the preset list runs, and the handlers are initialised last. The
  // table pointer is dropped once the scratch mark is restored.
  static void SetUpTestSuite() {
    fx_link_catalogue_presets();
    fx_run_preset_list();
    uint8_t* mark = arena_scratch_mark();
    const EmitterTypeTable* table = fx_build_emitter_type_table();
    // The table has gaps, such as type 95, so empty entries are passed over.
    for (const EmitterHandler* h : table->handlers)
      if (h) h->ops->init(h);
    arena_scratch_restore(mark);
  }
  void TearDown() override { EXPECT_EQ(arena_scratch_mark(), scratch) << "scratch released"; }

  // Borrows both the node list and the data block, so they must outlive the placement. Without a
  // block the row carries null and zero bytes, which some types accept and the palette and
  // coloured points do not.
  PlacedEmitter row(uint32_t type, const Mat34& matrix, const uint8_t* data = nullptr, uint32_t bytes = 0) const {
    PlacedEmitter p = {};
    p.type = type;
    p.count = uint32_t(nodes.size());
    p.nodes = nodes.data();
    p.data = data;
    p.data_bytes = bytes;
    p.transform = matrix;
    return p;
  }
  void place(std::vector<PlacedEmitter> rows, uint32_t seed = 77) {
    fx_instantiate_placed_emitters(uint32_t(rows.size()), &set, colours, rows.data(), seed);
  }
  // Returns the first record whose kind equals the argument, or null when the placement made none.
  // The tests read kinds 0 to 2 as point groups and kind 3 as scene emitter groups.
  const BatchKindInstance* kind(uint32_t third_index) const {
    for (uint32_t i = 0; i < set.record_count; ++i)
      if (set.records[i].kind == third_index) return &set.records[i];
    return nullptr;
  }
  // An unchecked cast that fits kind 3 alone; point records lay out their groups differently and
  // are walked with fx_next_group.
  static const SceneEmitterGroup* groups(const BatchKindInstance* instance) {
    return static_cast<const SceneEmitterGroup*>(instance->groups);
  }
  // For kind 3 the node storage holds pairs of a random word and a node, and node_word_total
  // counts the pairs. Point records hold bare node numbers there instead.
  static const SceneEmitterPair* pairs(const BatchKindInstance* instance) {
    return reinterpret_cast<const SceneEmitterPair*>(instance->node_words);
  }
};

TEST_F(PlacedScene, TheTableHoldsFortyTwoHandlersAndEverySlotRowItsPreset) {
  uint8_t* mark = arena_scratch_mark();
  const EmitterTypeTable* table = fx_build_emitter_type_table();
  uint32_t filled = 0;
  for (const EmitterHandler* h : table->handlers) filled += h != nullptr;
  EXPECT_EQ(filled, 42u);
  // These are numbers outside the table's range as well as gaps inside it; the largest value shows
  // that the lookup refuses a number instead of indexing with it.
  for (uint32_t t : {52u, 53u, 92u, 95u, 111u, 156u, 168u, 169u, 0xffffffffu})
    EXPECT_EQ(fx_find_emitter_handler(*table, t), nullptr) << t;
  for (uint32_t t : {93u, 94u, 110u, 112u, 113u, 126u, 138u, 139u, 150u, 155u})
    EXPECT_NE(fx_find_emitter_handler(*table, t), nullptr) << t;
  // TearDown demands the fixture's own mark, so the scratch used for the table is given back here.
  arena_scratch_restore(mark);
  for (uint32_t i = 0; i < kSceneEmitterSlotRows; ++i) {
    const SceneEmitterSlotRow& r = kSceneEmitterSlotTable[i];
    uint32_t n = 0;
    const SceneEmitterSlot* s = fx_scene_emitter_slots(r.type, &n);
    ASSERT_LT(r.slot, n) << r.type;
    EXPECT_NE(s[r.slot].body.desc, nullptr) << r.type << "/" << unsigned(r.slot);
    if (i) {
      // Rows must rise strictly by type and then slot, which also rules out duplicates. The
      // combined key orders them properly for slots 0 to 3: 93/1 gives 373 and 94/0 gives 376,
      // while a slot 4 of type 93 would collide with 94/0.
      EXPECT_LT(kSceneEmitterSlotTable[i - 1].type * 4 + kSceneEmitterSlotTable[i - 1].slot, r.type * 4 + r.slot);
    }
  }
  uint32_t n = 0;
  EXPECT_EQ(fx_scene_emitter_slots(129, &n)[1].body.desc, &scene_emitter_129_1);
  EXPECT_EQ(fx_scene_emitter_slots(154, &n)[1].body.desc, &scene_emitter_154_1);
}

// The fade is a line, distance * scale + offset, that is 1 at fade_full and 0 at fade_out. For 150
// and 200 the scale is -1/50 and the offset 200/50 = 4, so 150 gives -3 + 4 = 1 and 200 gives 0.
TEST_F(PlacedScene, SlotFieldsDeriveTheFadeAndTheLoopWindows) {
  struct Case {
    const char* name;
    float fade_full, fade_out;
    uint8_t loop;
    float ws_min, ws_max, max_life;
    float scale, offset;
    uint8_t loops;
    float period_min;
  } cases[] = {
      {"plain fade", 150, 200, 0, 0, 0, 1, -1.0f / 50, 4, 0, 0},
      {"equal distances use 2^-10", 80, 80, 0, 0, 0, 1, -1024, 80 * 1024, 0, 0},
      {"loop without window start does not loop", 300, 450, 1, 0, 0, 1, -1.0f / 150, 3, 0, 0},
      {"short life keeps the period", 300, 450, 1, 0.05f, 0.1f, 2, -1.0f / 150, 3, 1, 3},
      {"long life stretches the period", 300, 450, 1, 0.05f, 0.1f, 5, -1.0f / 150, 3, 1, 5.2f},
  };
  for (const Case& c : cases) {
    SceneEmitterSlot s = {};
    s.body.fade_full = c.fade_full, s.body.fade_out = c.fade_out, s.body.loop = c.loop;
    s.body.window_start_min = c.ws_min, s.body.window_start_max = c.ws_max;
    // The period limits are given the wrong way round, and the result still starts at 3 with a
    // range of 5. The shortest period must also hold life, latest window start and window length:
    // 5 + 0.1 + 0.1 = 5.2 replaces 3, whereas 2 + 0.1 + 0.1 = 2.2 leaves it.
    s.body.period_min = 8, s.body.period_max = 3, s.body.window_length = 0.1f;
    fx_init_scene_emitter_slot(&s, c.max_life);
    EXPECT_FLOAT_EQ(s.body.distance_scale, c.scale) << c.name;
    EXPECT_FLOAT_EQ(s.body.distance_offset, c.offset) << c.name;
    EXPECT_EQ(s.body.loop_active, c.loops) << c.name;
    // The loop fields are checked just for slots that loop. The factor 2^-32 is folded into both
    // ranges, so multiplying by a 32-bit random word gives an offset within the range directly.
    if (c.loops) {
      EXPECT_FLOAT_EQ(s.body.derived_period_min, c.period_min) << c.name;
      EXPECT_FLOAT_EQ(s.body.period_range, 5 * 0x1p-32f) << c.name;
      EXPECT_FLOAT_EQ(s.body.window_range, 0.05f * 0x1p-32f) << c.name;
    }
  }
}

TEST_F(PlacedScene, ASlotListPlacementGivesAnItemPerSlotAndPositionNodePairs) {
  place({row(93, scaled(1))});
  ASSERT_EQ(set.record_count, 1u);
  const BatchKindInstance* r = kind(3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->group_count, 2u);
  // Two slots on three nodes make 2 * 3 = 6 pairs.
  EXPECT_EQ(r->node_word_total, 6u);
  EXPECT_EQ(set.node_word_total, 6u);
  EXPECT_EQ(groups(r)[0].desc, &scene_emitter_93_0);
  EXPECT_FLOAT_EQ(groups(r)[0].local.r[2].w, 0.5f) << "slot 0 sits half a unit up its Z axis";
  EXPECT_EQ(groups(r)[1].order, 127u);
  std::vector<uint32_t> got;
  for (uint32_t i = 0; i < 6; ++i) got.push_back(pairs(r)[i].node);
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 4, 9, 2, 4, 9})) << "sorted by node per group";
  RandState s;
  rand_seed_taus88(77, &s);
  // Kind 3 takes the first word drawn although three kinds come before it, so kinds without
  // records draw nothing.
  EXPECT_EQ(r->seed, rand_next(&s) ^ 0x197AF206u) << "one kind, one word";
}

TEST_F(PlacedScene, PointPlacementsChooseTheirKindColourAndParameters) {
  // Slightly less than pi, yet still treated as the wide cone.
  const Bytes wide = palette_point_block_bytes(3.1415775f, 1);
  const Bytes stray = palette_point_block_bytes(0.5f, 7);
  const Bytes narrow = colour_point_block_bytes({10, 20, 30, 40}, 0.5f);
  const Bytes short_block(4, 0);
  struct Case {
    const char* name;
    PlacedEmitter row;
    int kind;  // -1: skipped
    Vec4 colour, params;
    const PointTypeParams* key;
  } cases[] = {
      {"wide cone: kind 0 with scene colour 1", row(94, scaled(1), wide.data(), uint32_t(wide.size())), 0,
       {0x88, 0x77, 0x66, 0x55}, {0, 0, 0, 0.5f}, &g_fx_point_types[kPointPaletteB]},
      {"colour number past 1 reads as 0", row(94, scaled(1), stray.data(), uint32_t(stray.size())), 1,
       {0x44, 0x33, 0x22, 0x11}, {0, 0, 1, 1.0f / (1.0f - std::cos(0.5f))}, &g_fx_point_types[kPointPaletteA]},
      {"own colour bytes, narrow cone", row(113, scaled(1), narrow.data(), uint32_t(narrow.size())), 1,
       {10, 20, 30, 40}, {0, 0, 1, 1.0f / (1.0f - std::cos(0.5f))}, &g_fx_point_types[kPointColoured]},
      {"flicker points are white", row(110, scaled(1)), 2, {255, 255, 255, 255}, {0, 0, 0, 0.5f},
       &g_fx_point_types[kPointFlicker]},
      {"a block under 8 bytes is skipped", row(113, scaled(1), short_block.data(), uint32_t(short_block.size())), -1, {}, {}, nullptr},
      {"no block is skipped", row(94, scaled(1)), -1, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    // The scope closes at the end of each pass, so a case's records are read before the next one
    // is placed.
    ArenaScope scope;
    place({c.row});
    if (c.kind < 0) {
      EXPECT_EQ(set.record_count, 0u) << c.name;
      continue;
    }
    ASSERT_EQ(set.record_count, 1u) << c.name;
    const BatchKindInstance* r = kind(uint32_t(c.kind));
    ASSERT_NE(r, nullptr) << c.name;
    const auto* g = static_cast<const PointGroup*>(r->groups);
    EXPECT_EQ(g->type_key, c.key) << c.name;
    const KindPoint& p = fx_group_points(g)[0];
    // The second vector of a point is its colour, compared bit for bit. Of the third, z tells
    // narrow from wide and w is 1 / (1 - cos(angle)): 0.5 for a half turn, about 8.17 for an angle
    // of 0.5.
    EXPECT_EQ(std::memcmp(&p.v[1], &c.colour, 16), 0) << c.name;
    EXPECT_NEAR(p.v[2].z, c.params.z, 1e-5f) << c.name;
    EXPECT_NEAR(p.v[2].w, c.params.w, 1e-3f) << c.name;
  }
}

TEST_F(PlacedScene, FacingPointsAlsoPlaceTheirSlotAndSeedsFollowTheKindOrder) {
  place({row(138, scaled(2))}, 5);
  ASSERT_EQ(set.record_count, 2u);
  EXPECT_EQ(set.records[0].kind, 1u);
  EXPECT_EQ(set.records[1].kind, 3u);
  RandState s;
  rand_seed_taus88(5, &s);
  // Drawn in two statements' worth of order: the first word belongs to kind 1, the second to kind
  // 3, matching the records' order in the set.
  const uint32_t first = rand_next(&s), second = rand_next(&s);
  EXPECT_EQ(set.records[0].seed, first ^ 0x197AF206u);
  EXPECT_EQ(set.records[1].seed, second ^ 0x197AF206u);
  EXPECT_EQ(set.node_word_total, set.records[0].node_word_total + set.records[1].node_word_total);
}

TEST_F(PlacedScene, AStripPairSpansItsBoxWithTwoSizedCopies) {
  // sx = 2 along world y, sz = 6 along world z, placed at (1, 2, 3).
  const Mat34 m = box({0, 2, 0, 0}, {-1, 0, 0, 0}, {0, 0, 6, 0}, {1, 2, 3, 0});
  place({row(126, m)});
  const BatchKindInstance* r = kind(3);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->group_count, 2u);
  const SceneEmitterGroup* g = groups(r);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(g[i].desc, &scene_emitter_126_0) << "a copy, not the preset";
    // The box is 6 long in Z, so the copies spawn from -3 to 3 around their centre. The size is
    // written into copies because the preset is shared by other placements.
    EXPECT_FLOAT_EQ(g[i].desc->spawn_boxes[2].start[0], -3.0f);
    EXPECT_FLOAT_EQ(g[i].desc->spawn_boxes[2].end[0], 3.0f);
    EXPECT_FLOAT_EQ(g[i].desc->emit_rate, scene_emitter_126_0.emit_rate * 3.0f);
  }
  // Slot 126 moves (0, 1, 1) along the frame's axes: the frame's first axis
  // runs along Z, its second along -X of the world here; with a zero
  // offset the two ends would sit at t + X and t - X.
  const Mat34 f = fx_strip_basis(m);
  EXPECT_NEAR(f.r[1].w, 2.0f, 1e-5f) << "the frame's translation is X itself";
  EXPECT_NEAR(f.r[1].z, 2.0f, 1e-5f) << "its third axis is X";
  EXPECT_NEAR(f.r[2].x, 2.0f, 1e-5f) << "its first axis runs along Z";
  Mat34 expect0, expect1;
  mat34_translate_along_axes(&expect0, f, {0, 1, 1, 0});
  // Negating the third axis and the translation moves the frame from the +X end to the -X end and
  // turns it round, while the first two axes stay. The second copy is expected there.
  Mat34 mirror = f;
  for (Vec4& row : mirror.r) row.z = -row.z, row.w = -row.w;
  mat34_translate_along_axes(&expect1, mirror, {0, 1, 1, 0});
  const float t[3] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) {
    // The strip frame is relative to the placement, so the placement's own translation is added
    // afterwards.
    EXPECT_NEAR(g[0].local.r[i].w, expect0.r[i].w + t[i], 1e-4f);
    EXPECT_NEAR(g[1].local.r[i].w, expect1.r[i].w + t[i], 1e-4f);
  }
}

TEST_F(PlacedScene, ZeroOffsetStripEndsSitAtBothEndsOfX) {
  const Mat34 m = box({2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 6, 0}, {5, 0, 0, 0});
  const Mat34 f = fx_strip_basis(m);
  // The frame leaves out the placement's translation of 5, so the ends come to 5 + 2 = 7 and 5 - 2
  // = 3.
  EXPECT_NEAR(f.r[0].w + 5, 7.0f, 1e-5f);
  EXPECT_NEAR(-f.r[0].w + 5, 3.0f, 1e-5f);
  // X parallel to Z: the frame falls back on Y.
  const Mat34 along = box({0, 0, 2, 0}, {0, 1, 0, 0}, {0, 0, 6, 0}, {0, 0, 0, 0});
  const Mat34 g = fx_strip_basis(along);
  // Parallel X and Z span no plane, so a frame built from those two alone would have no second
  // direction; the values must still be finite. The third axis remains X, here 2 along Z.
  for (const Vec4& r : g.r) EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
  EXPECT_NEAR(g.r[2].z, 2.0f, 1e-5f);
}

// Strips need a real extent in X and in Z, and 1e-6 counts as none. The NaN case matters because a
// NaN compares false with everything, so a plain "too small" test would let it through.
TEST_F(PlacedScene, RowsThatCannotBePlacedAreSkipped) {
  struct Case {
    const char* name;
    PlacedEmitter row;
  } cases[] = {
      {"type below the table", row(52, scaled(1))},
      {"type past the table", row(169, scaled(1))},
      {"a huge type", row(0x80000035u, scaled(1))},
      {"a type without a handler", row(95, scaled(1))},
      {"a strip without depth", row(150, box({2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1e-6f, 0}, {}))},
      {"a strip without width", row(141, box({1e-6f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 6, 0}, {}))},
      {"a strip of no number", row(144, box({NAN, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 6, 0}, {}))},
  };
  for (const Case& c : cases) {
    ArenaScope scope;
    place({c.row});
    EXPECT_EQ(set.record_count, 0u) << c.name;
  }
  // The count stays at three while the pointer is null. Had this row been placed too, the record
  // would hold 4 groups instead of 2.
  PlacedEmitter no_nodes = row(93, scaled(1));
  no_nodes.nodes = nullptr;
  place({no_nodes, row(93, scaled(1))});
  ASSERT_EQ(set.record_count, 1u);
  EXPECT_EQ(kind(3)->group_count, 2u) << "only the row with nodes";
}

// A row whose totals would wrap is dropped whole: also what it added to
// its other kinds (facing points add to theirs before their slot wraps).
TEST_F(PlacedScene, ARowWhoseTotalsWouldWrapIsDroppedWhole) {
  PlacedEmitter huge = row(138, scaled(2));
  // The pointer still leads to three nodes, so the row has to be refused from its totals before
  // its nodes are read.
  huge.count = 0xffffffffu;
  place({row(93, scaled(1)), huge, row(93, scaled(1))});
  ASSERT_EQ(set.record_count, 1u) << "no facing points are left";
  const BatchKindInstance* r = kind(3);
  ASSERT_NE(r, nullptr);
  // What remains is the two neighbours: 2 rows * 2 slots = 4 groups, with three nodes each = 12.
  EXPECT_EQ(r->group_count, 4u);
  EXPECT_EQ(set.node_word_total, 12u);
}

TEST_F(PlacedScene, AHugePlacementSplitsIntoItemsOfSixteenBitCounts) {
  // Done before row() is called, since growing the vector may move its storage.
  nodes.resize(70000);
  for (uint32_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
  place({row(102, scaled(1))});
  const BatchKindInstance* r = kind(3);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->group_count, 4u);
  // A group counts its instances in 16 bits, so 70000 nodes become 65535 + 4465. The parts of one
  // slot lie next to each other, and two slots give 4 groups and 140000 pairs.
  EXPECT_EQ(groups(r)[0].instance_count, 65535u);
  EXPECT_EQ(groups(r)[1].instance_count, 70000u - 65535u);
  EXPECT_EQ(r->node_word_total, 140000u);
}

TEST_F(PlacedScene, ASceneEmitterItemStopsAtItsReservation) {
  KindRecord r = {};
  r.count = 1;
  r.node_word_total = 3;
  fx_reserve_scene_emitters(&r);
  uint32_t n = 0;
  const SceneEmitterSlot* s = fx_scene_emitter_slots(93, &n);
  const uint32_t two[] = {5, 6};
  // The second step asks for one node while 3 - 2 = 1 is still free, so it is the used-up item
  // count that refuses it. A refused call leaves both counters alone.
  struct Step {
    const char* name;
    uint32_t nodes;
    bool ok;
    uint32_t written, words;
  } steps[] = {
      {"fits", 2, true, 1, 2},
      {"no item left", 1, false, 1, 2},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(fx_add_scene_emitter_item(&r, scaled(1), s[0].body.desc, &s[0].body, two, st.nodes), st.ok) << st.name;
    EXPECT_EQ(r.written, st.written) << st.name;
    EXPECT_EQ(r.node_words_written, st.words) << st.name;
  }
  // Allows a second item by hand, although storage was reserved for one, so both calls below must
  // be refused before they write. The first wants two node words with one left; the second would
  // fit, and fails for its null node list.
  r.count = 2;
  EXPECT_FALSE(fx_add_scene_emitter_item(&r, scaled(1), s[0].body.desc, &s[0].body, two, 2)) << "no node words left";
  EXPECT_EQ(r.node_words_written, 2u);
  EXPECT_FALSE(fx_add_scene_emitter_item(&r, scaled(1), s[0].body.desc, &s[0].body, nullptr, 1)) << "nodes promised";
}

// Slot-list rows on one node (the usual scene) between rows of several
// nodes and point rows: every slot's group carries the row's frame moved
// along its axes by the slot offset, bit for bit, with the row's node, in
// row order.
TEST_F(PlacedScene, OneNodeSlotRowsWriteEverySlotInRowOrder) {
  uint32_t slot_count = 0;
  const SceneEmitterSlot* s = fx_scene_emitter_slots(93, &slot_count);
  ASSERT_EQ(slot_count, 2u);
  const ColourPointBlock block = {{10, 20, 30, 40}, 3.1415927f};
  // Sized up front because rows keep pointers to its elements.
  std::vector<uint32_t> one(40);
  std::vector<PlacedEmitter> rows;
  uint32_t x = 5;
  // Steps x and returns a value from -8 up to just under 8: x >> 8 has 24 bits, which a float
  // holds exactly, and 2^-20 scales it to below 16. The order in which box's arguments are
  // evaluated is not fixed, so the expected values come from each row's stored transform.
  auto next = [&x] { return x = x * 1664525u + 1013904223u, float(x >> 8) * 0x1p-20f - 8.0f; };
  for (uint32_t i = 0; i < 40; ++i) {
    // Node numbers fall from 100 to 61 while rows advance, so output sorted by node across groups
    // would not pass for row order.
    one[i] = 100 - i;
    PlacedEmitter p = row(i % 3 == 2 ? 113 : 93,
                          box({next(), next(), next(), 0}, {next(), next(), next(), 0}, {next(), next(), next(), 0},
                              {next(), next(), next(), 0}),
                          reinterpret_cast<const uint8_t*>(&block), sizeof block);
    if (i % 5 != 4) p.count = 1, p.nodes = &one[i];  // every fifth row keeps three nodes
    rows.push_back(p);
  }
  place(rows);
  const BatchKindInstance* r = kind(3);
  ASSERT_NE(r, nullptr);
  // g counts groups and at counts pairs; at moves on by the row's node count after each slot,
  // since the groups' pairs follow one another without gaps.
  uint32_t g = 0, at = 0;
  for (const PlacedEmitter& p : rows) {
    if (p.type != 93) continue;
    for (uint32_t k = 0; k < slot_count; ++k, ++g) {
      ASSERT_LT(g, r->group_count);
      const SceneEmitterGroup& got = groups(r)[g];
      EXPECT_EQ(got.instance_count, p.count) << g;
      EXPECT_EQ(got.desc, s[k].body.desc) << g;
      // The group points at the slot table's own body, not at a copy, so the addresses are
      // compared.
      EXPECT_EQ(got.slot_body, &s[k].body) << g;
      EXPECT_EQ(got.layer, s[k].body.layer) << g;
      EXPECT_EQ(got.order, s[k].body.order) << g;
      Mat34 want;
      mat34_translate_along_axes(&want, p.transform, Vec4{s[k].offset[0], s[k].offset[1], s[k].offset[2], 0});
      EXPECT_EQ(std::memcmp(&got.local, &want, sizeof want), 0) << g;
      std::vector<uint32_t> want_nodes(p.nodes, p.nodes + p.count), got_nodes;
      // Seeding sorts the pairs inside a group, so the row's nodes are sorted before comparing.
      std::sort(want_nodes.begin(), want_nodes.end());
      for (uint32_t n = 0; n < p.count; ++n) got_nodes.push_back(pairs(r)[at + n].node);
      EXPECT_EQ(got_nodes, want_nodes) << g;
      at += p.count;
    }
  }
  // Of the 40 rows 27 are slot rows, 21 with one node and 6 with three. That makes 27 * 2 = 54
  // groups and (21 + 18) * 2 = 78 pairs, and both walks must end exactly there.
  EXPECT_EQ(g, r->group_count);
  EXPECT_EQ(at, r->node_word_total);
}

TEST_F(PlacedScene, OneNodePointRowsTakeTheTranslationAndTheSmallestAxisLength) {
  const ColourPointBlock block = {{10, 20, 30, 40}, 3.1415927f};
  std::vector<uint32_t> one(24);
  std::vector<PlacedEmitter> rows;
  uint32_t x = 9;
  auto next = [&x] { return x = x * 1664525u + 1013904223u, float(x >> 8) * 0x1p-20f - 8.0f; };
  for (uint32_t i = 0; i < 24; ++i) {
    one[i] = 50 + i;
    PlacedEmitter p = row(113,
                          box({next(), next(), next(), 0}, {next(), next(), next(), 0}, {next(), next(), next(), 0},
                              {next(), next(), next(), 0}),
                          reinterpret_cast<const uint8_t*>(&block), sizeof block);
    p.count = 1, p.nodes = &one[i];
    rows.push_back(p);
  }
  place(rows);
  const BatchKindInstance* r = kind(0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->group_count, rows.size());
  const auto* g = static_cast<const PointGroup*>(r->groups);
  // Point groups are stepped with fx_next_group rather than indexed. With a single point in each,
  // group i goes with node word i.
  for (uint32_t i = 0; i < r->group_count; ++i, g = fx_next_group(g)) {
    ASSERT_EQ(g->point_count, 1u);
    // Nodes are numbered from 50 and never repeat, so the node leads back to its row even if the
    // points were reordered.
    const Mat34& t = rows[r->node_words[i] - 50].transform;
    const Vec4 want = {t.r[0].w, t.r[1].w, t.r[2].w, fx_smallest_axis_scale(t)};
    EXPECT_EQ(std::memcmp(&fx_group_points(g)[0].v[0], &want, sizeof want), 0) << i;
  }
}

TEST_F(PlacedScene, NoPlacedRowsGiveAnEmptySet) {
  place({});
  EXPECT_EQ(set.record_count, 0u);
  EXPECT_EQ(set.records, nullptr);
  // With an empty set the null bits and nodes must not be read, and releasing it afterwards has to
  // be allowed.
  EXPECT_EQ(fx_draw_placed_emitters(set, nullptr, 0, nullptr, 0, 0, {1, 1, 1, 1}, {}), 0u);
  fx_release_placed_emitters(&set);
}

}  // namespace scene_emitters_test
