// Draw items: collection with culling and depth, the sort modes, dispatch
// by runs, the sliced collection and the clipped dispatch, the registries
// and the record pushes.
#include "render/draw/items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../draw_fixture.h"
#include "core/memory/sort.h"
#include "render/device/dynamic_buffers.h"
#include "render/lighting/shadow_slices.h"
#include "render/device/state_shadow.h"
#include "../render_fixture.h"

namespace {

// Records with these flags are kept wherever they stand, and their sort depth comes from the
// record's depth byte instead of its position.
constexpr uint16_t kFixed = GFX_RECORD_NO_CULL | GFX_RECORD_COLOUR;

// The slot goes into the header's first pad byte, which the collection carries into the sort key.
// Two records of the same class and order but different slots therefore end up in different runs.
BoundedDrawRecord* fixed_record(uint8_t order, uint8_t slot = 0, uint8_t depth = 0) {
  BoundedDrawRecord* r = arena_record(kFixed, order, Vec4{0, 0, 0, 1}, 1.0f, depth);
  r->header.pad[0] = slot;
  return r;
}

struct Collect : DrawItemsFixture {};

TEST_F(Collect, ItemsOfSeveralClassesAndLayersAreSortedByKeyAndDrawnOneCallPerRun) {
  // Class a is the one whose records use slots 0 and 1, so it is built with 2. Indices follow the
  // order of registration, and the put calls below rely on that when they name lists 0, 1 and 2.
  LoggingClass a(2), b, c;
  ASSERT_TRUE(gfx_register_draw_class(&a.record));
  ASSERT_TRUE(gfx_register_draw_class(&b.record));
  ASSERT_TRUE(gfx_register_draw_class(&c.record));
  EXPECT_EQ(b.record.index, 1);
  std::vector<DrawLayer> layers(kDrawLayers);
  std::memset(layers.data(), 0, layers.size() * sizeof(DrawLayer));
  // The append sees only one class list, so the layer's total has to be raised by hand to stay in
  // step with the lists.
  auto put = [&](uint32_t layer, uint32_t cls, DrawRecord* record) {
    core_slist_append(layers[layer].lists, cls, record);
    layers[layer].record_count++;
  };
  // The names give class, order and slot: a1s0 is class a, order 1, slot 0. They are submitted out
  // of key order on purpose, so that the log can only match if a sort took place.
  DrawRecord* b1 = &fixed_record(1)->header;
  DrawRecord* a1s1 = &fixed_record(1, 1)->header;
  DrawRecord* a1s0 = &fixed_record(1, 0)->header;
  DrawRecord* a1s0b = &fixed_record(1, 0)->header;
  DrawRecord* c0 = &fixed_record(0)->header;
  DrawRecord* b1b = &fixed_record(1)->header;
  DrawRecord* late = &fixed_record(0)->header;
  put(0, 1, b1);
  put(0, 0, a1s1);
  put(0, 0, a1s0);
  put(0, 0, a1s0b);
  put(0, 2, c0);
  put(0, 1, b1b);
  put(5, 0, late);
  BoundedDrawRecord* not_colour = arena_record(GFX_RECORD_NO_CULL, 0, {0, 0, 0, 1}, 1);
  put(0, 2, &not_colour->header);
  const ViewRecord view = test_view();
  std::vector<DrawItem> items(16);
  // The mask picks layers 0 and 5. Eight records were put into them and one lacks the colour flag,
  // which leaves seven items.
  DrawItem* end = gfx_collect_layers(layers.data(), items.data(), (1u << 0) | (1u << 5), &view, 800, 600);
  ASSERT_EQ(end - items.data(), 7) << "the record without the colour flag is not selected";
  EXPECT_EQ(gfx_dispatch_items(items.data(), end), 1) << "the last routine's result";
  const std::vector<DrawCall>& log = draw_log();
  // Seven items make five calls: c0, the pair in slot 0 of class a, the single one in slot 1, the
  // pair of class b, and the one in layer 5. That last record has order 0 and would come near the
  // front if the layers were sorted together, so each layer is sorted by itself.
  ASSERT_EQ(log.size(), 5u);
  // Order byte first, then class, then slot; equal keys in submission order.
  EXPECT_EQ(log[0].class_index, 2u);
  EXPECT_EQ(log[0].records, std::vector<const DrawRecord*>{c0});
  EXPECT_EQ(log[1].class_index, 0u);
  EXPECT_EQ(log[1].slot, 0u);
  EXPECT_EQ(log[1].records, (std::vector<const DrawRecord*>{a1s0, a1s0b}));
  EXPECT_EQ(log[2].slot, 1u);
  EXPECT_EQ(log[2].records, std::vector<const DrawRecord*>{a1s1});
  EXPECT_EQ(log[3].class_index, 1u);
  EXPECT_EQ(log[3].records, (std::vector<const DrawRecord*>{b1, b1b}));
  EXPECT_EQ(log[4].records, std::vector<const DrawRecord*>{late}) << "layer 5 follows layer 0";
  EXPECT_EQ(log[1].keys[0], DrawSortKey::make(1, 0, 0, 0));
  // For class 0 the run bits are just the slot, hence 1 here.
  EXPECT_EQ(log[2].keys[0].run_bits(), 1u);
}

TEST_F(Collect, CullingDepthAndTheVisibleByte) {
  LoggingClass cls;
  gfx_register_draw_class(&cls.record);
  const ViewRecord view = test_view();
  // This record and the next two are judged by the view's planes. The hidden and shown records
  // have vis_mode set, so their visible byte decides: hidden stands in front of the camera and is
  // still dropped, shown stands behind it and is kept.
  BoundedDrawRecord* ahead = arena_record(GFX_RECORD_COLOUR, 0, {0, 0, 501, 1}, 1);
  BoundedDrawRecord* behind = arena_record(GFX_RECORD_COLOUR, 0, {0, 0, -20, 1}, 1);
  BoundedDrawRecord* aside = arena_record(GFX_RECORD_COLOUR, 0, {100, 0, 50, 1}, 1);
  BoundedDrawRecord* hidden = arena_record(GFX_RECORD_COLOUR, 0, {0, 0, 50, 1}, 1);
  hidden->header.vis_mode = 1;
  BoundedDrawRecord* shown = arena_record(GFX_RECORD_COLOUR | GFX_RECORD_CASTER, 0, {0, 0, -20, 1}, 1);
  shown->header.vis_mode = 1;
  shown->header.visible = 1;
  // Both fixed records lie far behind the camera, so a depth taken from the position would give
  // them equal values. Only the depth byte, 0 or 200, can tell them apart.
  BoundedDrawRecord* fixed0 = arena_record(kFixed, 0, {0, 0, -500, 1}, 1, 0);
  BoundedDrawRecord* fixed200 = arena_record(kFixed, 0, {0, 0, -500, 1}, 1, 200);
  BoundedDrawRecord* beyond = arena_record(GFX_RECORD_COLOUR, 0, {0, 0, 3000, 1}, 1);
  beyond->header.vis_mode = 1;
  beyond->header.visible = 1;
  for (BoundedDrawRecord* r : {ahead, behind, aside, hidden, shown, fixed0, fixed200, beyond}) add(0, &r->header);
  // The expected depths match a range from 1 to 1001 scaled to 32767 and truncated. A distance of
  // 501 gives 500/1000 of it, 16383; a distance of 20 gives 19/1000, 622, or 32144 when reversed.
  // The depth byte 200 is widened to fifteen bits as 200 * 128 + 100 = 25700, and reversed it is
  // 32767 - 25700 = 7067, which is 55 * 128 + 27.
  struct Case {
    uint8_t mode;
    uint16_t ahead, shown, fixed0, fixed200, beyond;  // depth values, low-detail bit included
  } cases[] = {
      {0, 0x8000 | 16383, 0x8000 | 622, 0x8000 | 0, 0x8000 | 25700, 0xFFFF},
      {GFX_SORT_FAR_TO_NEAR, 16383, 32144, 32767, (55 << 7) | 27, 0},
  };
  for (const Case& c : cases) {
    DrawItem items[8];
    // The flags are cleared for each case because the collection's result is compared as a whole
    // value, without masking.
    uint32_t flags = 0;
    // The last two arguments select records by flag. With 4, 4 every colour record qualifies; the
    // sliced test further down passes 12, 12 to keep casters only.
    DrawItem* end = gfx_collect_layer(&view, items, &flags, &layer, c.mode, 800, 600, 4, 4);
    ASSERT_EQ(end - items, 5) << "behind, aside and the hidden record are dropped";
    EXPECT_EQ(items[0].record(), &ahead->header);
    EXPECT_EQ(items[0].depth, c.ahead) << int(c.mode);
    EXPECT_EQ(items[1].record(), &shown->header) << "the visible byte decides instead of the planes";
    EXPECT_EQ(items[1].depth, c.shown) << "the depth is the distance, behind the camera or not";
    EXPECT_EQ(items[2].depth, c.fixed0);
    EXPECT_EQ(items[3].depth, c.fixed200);
    EXPECT_EQ(items[4].depth, c.beyond) << "past the far plane the depth stays at the far end";
    EXPECT_EQ(flags, uint32_t(kFixed | GFX_RECORD_CASTER)) << "the collected records' flags";
    EXPECT_EQ(items[1].class_words[0], 0) << "the caster bit goes to the item only when the pass asks";
  }
  // The pass state is global, so it is put back straight after the call, before the checks.
  // Otherwise later tests would collect with caster bits in their class words.
  g_gfx_pass_state.lighting_mode = 1;
  DrawItem items[8];
  gfx_collect_layer(&view, items, nullptr, &layer, 0, 800, 600, 4, 4);
  g_gfx_pass_state.lighting_mode = 0;
  EXPECT_EQ(items[1].class_words[0], 1);
  EXPECT_EQ(items[0].class_words[0], 0);
}

TEST_F(Collect, ScreenSizeTestMarksSmallRecords) {
  LoggingClass cls;
  gfx_register_draw_class(&cls.record);
  const ViewRecord view = test_view();
  const uint16_t sized = GFX_RECORD_COLOUR | GFX_RECORD_SIZE_TEST;
  // Radius 1 at distance 500 covers very little of the screen, while radius 2 at distance 5 covers
  // a lot. The two lie far to either side of the limit, so the test does not depend on its exact
  // value.
  BoundedDrawRecord* far_small = arena_record(sized, 0, {0, 0, 500, 1}, 1);
  BoundedDrawRecord* near_large = arena_record(sized, 0, {0, 0, 5, 1}, 2);
  BoundedDrawRecord* untested = arena_record(GFX_RECORD_COLOUR, 0, {0, 0, 5, 1}, 2);
  for (BoundedDrawRecord* r : {far_small, near_large, untested}) add(0, &r->header);
  DrawItem items[4];
  // The low-detail bit is the default in this sort direction, and the size test can only clear it
  // for a record that is large enough. That is why the untested record below still carries it.
  gfx_collect_layer(&view, items, nullptr, &layer, GFX_SORT_SIZE_TEST, 1000, 1000, 4, 4);
  EXPECT_TRUE(items[0].depth & kItemLowDetail);
  EXPECT_FALSE(items[1].depth & kItemLowDetail);
  EXPECT_TRUE(items[2].depth & kItemLowDetail) << "a record without flag bits 1 and 2 is not tested";
  gfx_collect_layer(&view, items, nullptr, &layer, 0, 1000, 1000, 4, 4);
  EXPECT_TRUE(items[1].depth & kItemLowDetail) << "without mode bit 3 nothing is tested";
}

TEST_F(Collect, EmptyLayersUnregisteredClassesAndUnculledRecords) {
  LoggingClass cls;
  gfx_register_draw_class(&cls.record);
  const ViewRecord view = test_view();
  DrawItem items[8];
  // The end pointer equals the start when nothing is collected, so a caller can pass the pair on
  // as an empty range.
  EXPECT_EQ(gfx_collect_layer(&view, items, nullptr, &layer, 0, 800, 600, 4, 4), items);
  EXPECT_EQ(cls.submits, 0u) << "an empty layer calls no submit function";
  add(5, &fixed_record(0)->header);  // class 5 is not registered
  EXPECT_EQ(gfx_collect_layer(&view, items, nullptr, &layer, 0, 800, 600, 4, 4), items);
  BoundedDrawRecord* unculled = arena_record(GFX_RECORD_UNCULLED, 3, {0, 0, -50, 1}, 1);
  // This one has the unculled flag too, but the no-cull flag excludes it, so only the first of the
  // two records comes out of the collection below.
  BoundedDrawRecord* fixed = arena_record(GFX_RECORD_UNCULLED | GFX_RECORD_NO_CULL, 3, {0, 0, 0, 1}, 1);
  add(0, &unculled->header);
  add(0, &fixed->header);
  // No view is passed, so the record at z = -50 cannot be dropped for lying behind the camera.
  DrawItem* end = gfx_collect_unculled(items, &layer);
  ASSERT_EQ(end - items, 1);
  EXPECT_EQ(items[0].record(), &unculled->header);
  EXPECT_EQ(items[0].key, DrawSortKey::make(3, 0));
  // One call covers both records in the class's list. The two earlier collections add nothing,
  // since this class had no records then.
  EXPECT_EQ(cls.submits, 1u);
}

// Items built directly: class, slot and order in the key, a depth value.
DrawItem item(uint32_t ref, uint32_t order, uint32_t cls, uint16_t depth, uint32_t secondary = 0) {
  // The reference is only a tag for reading back the order. It points at no record, so these items
  // may be sorted but must not be dispatched.
  DrawItem it = {};
  it.record_ref = ref;
  it.key = DrawSortKey::make(order, cls);
  it.depth = depth;
  it.secondary = secondary;
  return it;
}

std::vector<uint32_t> refs(const std::vector<DrawItem>& items) {
  std::vector<uint32_t> out;
  for (const DrawItem& it : items) out.push_back(it.record_ref);
  return out;
}

TEST(SortItems, GroupedRunsAreOrderedByTheirMeanDepth) {
  ArenaScope arena;
  const uint16_t ld = kItemLowDetail;
  std::vector<DrawItem> items = {
      item(1, 0, 3, ld | 301), item(2, 0, 4, ld | 150), item(3, 0, 3, ld | 100),
      item(4, 0, 3, 50),       item(5, 0, 3, ld | 200), item(6, 1, 0, ld | 0),
  };
  // The class 3 run has depths 100, 200 and 301, and (601 + 1) / 3 gives 200. Item 2 at 150 lies
  // between its members, so sorting by single depths would split the run; sorting by the mean puts
  // item 2 ahead of all three.
  gfx_sort_items(items.data(), items.data() + items.size(), GFX_SORT_GROUP_RUNS);
  // Runs: {3, 5, 1} of mean 200, {2} at 150, {4} (not low detail) at 50; order byte 1 last.
  EXPECT_EQ(refs(items), (std::vector<uint32_t>{4, 2, 3, 5, 1, 6}));
}

// Run means are rounded to nearest: a run that ties another only after
// rounding falls back on the rest of the key (class 3 before class 4). The
// same holds when two items of order 1 (drawn last) widen the class words
// and secondary keys past what a 128-bit packed key holds, so that the sort
// falls back on its records.
TEST(SortItems, RunMeansRoundToNearest) {
  ArenaScope arena;
  const uint16_t ld = kItemLowDetail;
  struct Case {
    std::vector<uint16_t> run;  // depths of the class 4 run
    uint16_t single;            // depth of the class 3 item
    std::vector<uint32_t> want;
  } cases[] = {
      {{10, 11}, 11, {9, 1, 2}},      // mean 10.5 rounds to 11: a tie
      {{10, 10, 11}, 11, {1, 2, 3, 9}},  // mean 10.33 rounds to 10: ahead
  };
  for (const bool wide : {false, true}) {
    for (const Case& c : cases) {
      std::vector<DrawItem> items;
      // References 1 and up mark the class 4 run and 9 marks the single item, so the place of 9 in
      // the result shows which side won.
      for (size_t i = 0; i < c.run.size(); i++) items.push_back(item(uint32_t(i + 1), 0, 4, uint16_t(ld | c.run[i])));
      items.push_back(item(9, 0, 3, uint16_t(ld | c.single)));
      std::vector<uint32_t> want = c.want;
      if (wide) {
        // Neither item has the low-detail bit, so each is a run of its own and leaves the means of
        // the others alone. Their order byte of 1 keeps them at the end, with depth 0 ahead of
        // 32767.
        DrawItem low = item(20, 1, 0, 0, 0), high = item(21, 1, 0, 32767, 0xffffffffu);
        low.class_words[0] = low.class_words[1] = INT32_MIN;
        high.class_words[0] = high.class_words[1] = INT32_MAX;
        // The high item is added first, so the expected 20, 21 needs a real exchange.
        items.push_back(high);
        items.push_back(low);
        want.insert(want.end(), {20, 21});
      }
      gfx_sort_items(items.data(), items.data() + items.size(), GFX_SORT_GROUP_RUNS);
      EXPECT_EQ(refs(items), want) << c.run.size() << " items in the run" << (wide ? ", wide keys" : "");
    }
  }
}

TEST(SortItems, DepthMajorAndStateModes) {
  ArenaScope arena;
  std::vector<DrawItem> items = {item(1, 1, 0, 10), item(2, 0, 0, 500), item(3, 0, 2, 100), item(4, 0, 1, 100)};
  std::vector<DrawItem> by_depth = items;
  // Stored depths are sorted in ascending order even with the far-to-near flag, because the
  // collection has already reversed the values. The two items at 100 therefore precede the one at
  // 500, class 1 before class 2, and order 1 comes last despite its depth of 10.
  gfx_sort_items(by_depth.data(), by_depth.data() + by_depth.size(), GFX_SORT_DEPTH_MAJOR | GFX_SORT_FAR_TO_NEAR);
  EXPECT_EQ(refs(by_depth), (std::vector<uint32_t>{4, 3, 2, 1}));
  std::vector<DrawItem> by_state = items;
  // Without a depth or run mode the key leads: item 2 of class 0 comes first although its depth of
  // 500 is the largest.
  gfx_sort_items(by_state.data(), by_state.data() + by_state.size(), 0);
  EXPECT_EQ(refs(by_state), (std::vector<uint32_t>{2, 4, 3, 1}));
}

// Both record forms of the depth-major sort (16-bit positions and the wide
// form past 65,536 items) give the stable order of (P, class words, S).
TEST(SortItems, LongArraysSortLikeShortOnes) {
  ArenaScope arena;
  for (size_t n : {size_t(5000), size_t(70000)}) {
    std::mt19937 rng{uint32_t(n)};
    std::vector<DrawItem> items(n);
    for (size_t i = 0; i < n; i++) {
      // The small ranges force equal keys: 3 orders, 4 classes, 40 depths, 5 secondary values and
      // 3 class words make 7200 combinations, so 70000 items must repeat some. Only then does the
      // stability of the sort show in the references.
      items[i] = item(uint32_t(i), rng() % 3, rng() % 4, uint16_t(rng() % 40), rng() % 5);
      items[i].class_words[1] = int32_t(rng() % 3) - 1;
    }
    std::vector<DrawItem> want = items;
    // The depth takes bits 24 to 38, below the key's upper part at bit 40 and above its low
    // fifteen bits. An item's order and pass thus outrank its depth, and its depth outranks class
    // and slot. The low-detail bit is masked off and has no say in this mode.
    auto p = [](const DrawItem& it) {
      return uint64_t(it.key.bits >> 15) << 40 | uint64_t(it.depth & kItemDepthMask) << 24 | (it.key.bits & 0x7fff);
    };
    std::stable_sort(want.begin(), want.end(), [&](const DrawItem& first, const DrawItem& second) {
      if (p(first) != p(second)) return p(first) < p(second);
      if (first.class_key() != second.class_key()) return first.class_key() < second.class_key();
      return first.secondary < second.secondary;
    });
    gfx_sort_items(items.data(), items.data() + n, GFX_SORT_DEPTH_MAJOR);
    EXPECT_EQ(refs(items), refs(want)) << n << " items";
  }
}

// The sort as first written: records of (P, class words, S | position)
// sorted, grouped into runs and the runs sorted again; the state mode sorts
// the items themselves. The packed sort must give exactly its order, also
// among items whose keys are equal.
namespace reference {

// These two fields lie in the gap between the key's low fifteen bits and its upper part at bit 40,
// so neither can disturb the key.
constexpr uint64_t kDepthField = uint64_t(0x7fff) << 24;
constexpr uint64_t kLowDetailBit = uint64_t(1) << 16;
struct Rec {
  uint64_t p;
  int64_t cw;
  uint64_t s;
  uint32_t position;
  uint32_t pad;
};
// The place holds the run's first index in the high half and its length in the low half. Runs that
// tie on the other two fields then keep the order of the first sort, which is how the secondary
// key still counts among items that are not low detail.
struct RunRec {
  uint64_t p;
  int64_t cw;
  uint64_t place;
};
// The position is the last resort and differs for every record, so no two compare equal. The
// result is then fixed even if the sort underneath is not stable.
int cmp_rec(const void* first, const void* second, void*) {
  const auto* x = static_cast<const Rec*>(first);
  const auto* y = static_cast<const Rec*>(second);
  if (x->p != y->p) return x->p < y->p ? -1 : 1;
  if (x->cw != y->cw) return x->cw < y->cw ? -1 : 1;
  if (x->s != y->s) return x->s < y->s ? -1 : 1;
  return x->position < y->position ? -1 : (x->position > y->position ? 1 : 0);
}

void sort(std::vector<DrawItem>& items, uint8_t mode) {
  if (items.size() < 2) return;
  // The state mode needs no records of its own: the items are sorted in place as 24-byte records.
  if (!(mode & (GFX_SORT_DEPTH_MAJOR | GFX_SORT_GROUP_RUNS))) {
    sort_records24_a(items.data(), items.data() + items.size());
    return;
  }
  const size_t n = items.size();
  std::vector<Rec> recs(n);
  for (size_t i = 0; i < n; i++) {
    const DrawItem& it = items[i];
    uint64_t p = uint64_t(it.key.bits >> 15) << 40 | (it.key.bits & 0x7fff);
    uint64_t s = uint64_t(it.secondary) << 16;
    // If both mode bits are set, depth-major wins. The depth then goes into p and the low-detail
    // bit is left out.
    if (mode & GFX_SORT_DEPTH_MAJOR) {
      p |= uint64_t(it.depth & kItemDepthMask) << 24;
    } else {
      p |= uint64_t(it.depth >> 15 & 1) << 16;
      // In run mode the depth stands above the secondary key inside s, not in p. Items of a run
      // thus share the same p and are ordered among themselves by depth, then by secondary key.
      s |= uint64_t(it.depth & kItemDepthMask) << 48;
    }
    recs[i] = Rec{p, it.class_key(), s, uint32_t(i), 0};
  }
  sort_records_cmp(recs.data(), recs.data() + n, sizeof(Rec), cmp_rec, nullptr);
  std::vector<RunRec> runs;
  for (size_t i = 0; i < n;) {
    // Taking the depth field out leaves what a run's members must share, and frees the field for
    // the mean put in below.
    const uint64_t base = recs[i].p & ~kDepthField;
    size_t j = i + 1;
    uint64_t sum = items[recs[i].position].depth & kItemDepthMask;
    // Only low-detail items are gathered into runs. In depth-major mode the bit is never set, so
    // each record is a run of one, gets its own depth back as the mean, and the second sort leaves
    // the order as it was.
    if (recs[i].p & kLowDetailBit) {
      while (j < n && (recs[j].p & ~kDepthField) == base && recs[j].cw == recs[i].cw)
        sum += items[recs[j++].position].depth & kItemDepthMask;
    }
    const uint64_t count = j - i;
    // Adding half the count rounds to nearest: depths 10 and 11 give (21 + 1) / 2 = 11, and 10,
    // 10, 11 give (31 + 1) / 3 = 10. A mean of fifteen-bit depths fits in fifteen bits, so it
    // cannot spill into the key above.
    runs.push_back(RunRec{base | (sum + count / 2) / count << 24, recs[i].cw, uint64_t(i) << 32 | count});
    i = j;
  }
  sort_records24_b(runs.data(), runs.data() + runs.size());
  std::vector<DrawItem> out;
  // Each run is unpacked as a block, so its members stay adjacent and in the order of the first
  // sort.
  for (const RunRec& r : runs)
    for (size_t k = r.place >> 32; k < (r.place >> 32) + (r.place & 0xffffffffu); k++)
      out.push_back(items[recs[k].position]);
  items = out;
}

}  // namespace reference

// Tables of items, each sorted in every mode the layers use and compared
// with the reference item by item.
TEST(SortItems, EveryModeKeepsTheOrderOfTheTwoSortForm) {
  ArenaScope arena;
  enum Shape {
    kFrame, kAllEqual, kFewKeys, kSorted, kReversed, kAllLowDetail, kWideClassWords, kHighKeyBit,
    kOneTie,       // distinct keys but for one pair, found only after sorting
    kNeighbourTies,  // every fourth item with the keys of the one before
    kKeyBesideIndex, kKeyBesideIndexTie,  // keys too wide to share a word with the index
    kLong
  };
  // The loop runs over the enum's values from first to last, so a new shape has to be added
  // between these two to be tested.
  for (int shape = kFrame; shape <= kLong; shape++) {
    // The long table goes past 65,536 items, where a position no longer fits in 16 bits. It has no
    // case in the switch and keeps the random values set at the top of the loop.
    const size_t n = shape == kLong ? 70000 : shape == kFewKeys ? 3000 : 4000;
    std::mt19937 rng{uint32_t(shape * 7919 + 1)};
    std::vector<DrawItem> items(n);
    for (size_t i = 0; i < n; i++) {
      DrawItem& it = items[i];
      it = {};
      // The reference records the starting position, which is what reveals the order among items
      // whose keys are equal.
      it.record_ref = uint32_t(i);
      it.key = DrawSortKey::make(rng() % 4, rng() % 30, rng() % 3 ? 0x10 : 0x11, rng() % 4);
      it.depth = uint16_t(rng() % 32768 | (rng() % 4 == 0 ? kItemLowDetail : 0));
      it.secondary = rng() % 64;
      switch (shape) {
        // Every item is low detail with the same key, so the whole table is a single run and must
        // come out in its starting order.
        case kAllEqual:
          it.key = DrawSortKey::make(1, 2);
          it.depth = kItemLowDetail | 7;
          it.secondary = 0;
          break;
        // There are 3 classes, 2 slots, 3 depths, 2 detail states, 2 secondary values and 2 class
        // words, or 144 combinations for 3000 items. Long ties and long runs are certain.
        case kFewKeys:
          it.key = DrawSortKey::make(0, rng() % 3, 0, rng() % 2);
          it.depth = uint16_t(rng() % 3 | (rng() % 2 ? kItemLowDetail : 0));
          it.secondary = rng() % 2;
          it.class_words[0] = int32_t(rng() % 2);
          break;
        case kSorted:
        case kReversed: {
          // The fields are cut from one counter: k = 1234 gives order 1, class 2, depth 34 and the
          // low-detail bit. Counting down from n gives the reversed table.
          const size_t k = shape == kSorted ? i : n - i;
          it.key = DrawSortKey::make(uint32_t(k / 1000), uint32_t(k / 100 % 10), 0, 0);
          it.depth = uint16_t(k % 100 | (k % 3 ? kItemLowDetail : 0));
          break;
        }
        case kAllLowDetail:
          it.depth |= kItemLowDetail;
          // The mask keeps the low-detail bit and four bits of depth, so only 16 depths remain and
          // ties inside a run become common.
          it.depth &= 0x800f;
          break;
        case kWideClassWords:  // spans too wide for a packed key
          it.class_words[0] = int32_t(rng());
          it.class_words[1] = int32_t(rng());
          it.secondary = rng();
          break;
        case kHighKeyBit:  // keys whose wrap-around order is not their unsigned order
          if (rng() % 2) it.key.bits |= 0x80000000u;
          break;
        case kKeyBesideIndex:
        case kKeyBesideIndexTie:
          // One class word takes the full 32 bits while the depth stays constant and the secondary
          // key needs seven bits. The key is wide, but not as wide as in the case with both words
          // random.
          it.class_words[0] = int32_t(rng());
          it.secondary = rng() % 128;
          it.depth = 5;
          break;
        default:
          break;
      }
    }
    if (shape == kOneTie || shape == kKeyBesideIndexTie) {
      // The last item's keys equal those of one in the middle.
      DrawItem& last = items[n - 1];
      last = items[n / 2];
      // The copy gets its own reference back. Otherwise the two tied items would be identical, and
      // swapping them would go unnoticed.
      last.record_ref = uint32_t(n - 1);
    }
    if (shape == kNeighbourTies) {
      // The item copied from, at index 3, 7, 11 and so on, is never a copy itself, so the ties
      // made here are pairs and do not grow into chains.
      for (size_t i = 4; i < n; i += 4) {
        items[i] = items[i - 1];
        items[i].record_ref = uint32_t(i);
      }
    }
    // Mode 10 is mode 2 with bit 3 added, the bit that asks for the size test during collection.
    // The reference does not read it, so the sort must give the same order with or without it.
    for (uint8_t mode : {uint8_t(0), uint8_t(2), uint8_t(10), uint8_t(4), uint8_t(5), uint8_t(3)}) {
      std::vector<DrawItem> want = items;
      reference::sort(want, mode);
      std::vector<DrawItem> got = items;
      gfx_sort_items(got.data(), got.data() + n, mode);
      // Whole items are compared, not just references, so a sort that moved a key without the rest
      // of its item would fail here.
      ASSERT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(DrawItem)), 0)
          << "shape " << shape << " mode " << int(mode);
    }
  }
}

struct Sliced : DrawItemsFixture {
  void SetUp() override {
    DrawItemsFixture::SetUp();
    gfx_register_draw_class(&cls.record);
    std::memset(&slices, 0, sizeof slices);
    slices.count = 3;
    // Four splits bound three slices: 1 to 10, 10 to 50 and 50 to 1001.
    const float splits[4] = {1, 10, 50, 1001};
    std::copy(splits, splits + 4, slices.splits);
    for (int k = 0; k < 3; k++) slices.slices[k].state = GFX_SLICE_DRAWN;
    // Only the entry for slice 1 is set, so a class word of 1 can come from that slice alone.
    lights = SliceLightSet{3, {0, 1, 0, 0, 0}};
  }
  LoggingClass cls;
  ShadowSliceSet slices;
  SliceLightSet lights;
};

TEST_F(Sliced, CastersOncePerSliceTheyReachOthersOnce) {
  const ViewRecord view = test_view();
  // The sphere at distance 9 with radius 1 extends to 10, exactly the split between slices 0 and
  // 1, and counts as reaching both.
  BoundedDrawRecord* caster = arena_record(GFX_RECORD_COLOUR | GFX_RECORD_CASTER, 0, {0, 0, 9, 1}, 1);
  BoundedDrawRecord* plain = arena_record(GFX_RECORD_COLOUR, 0, {0, 0, 9, 1}, 1);
  BoundedDrawRecord* fixed = fixed_record(0);
  fixed->header.flags |= GFX_RECORD_CASTER;
  for (BoundedDrawRecord* r : {caster, plain, fixed}) add(0, &r->header);
  // Nine places allow for three records in three slices each, the most this layer could give.
  DrawItem items[9];
  DrawItem* end = gfx_collect_layer_sliced(&view, items, &layer, 0, 800, 600, &slices, &lights, 4, 4);
  ASSERT_EQ(end - items, 4);
  // Slice 0 with clip plane 1 (it reaches past 10), slice 1 with clip plane 0.
  EXPECT_EQ(items[0].key.pass(), DrawSortKey::pass_byte(0, false, true));
  EXPECT_EQ(items[0].class_words[0], 0);
  EXPECT_EQ(items[1].key.pass(), DrawSortKey::pass_byte(1, true, false));
  EXPECT_EQ(items[1].class_words[0], 1) << "slice 1's light casts";
  EXPECT_EQ(items[2].key.pass(), 0x10u);
  EXPECT_EQ(items[3].key.pass(), 0x10u) << "a fixed-depth record gets slice 4";
  EXPECT_EQ(items[3].key.shadow_slice(), kNoShadowSlice);
  // Selecting casters of drawn slices only: slice 1 is skipped.
  slices.slices[1].state = 0;
  // The caster loses its copy in slice 1 and the plain record is not selected, which takes the
  // four items down to two.
  end = gfx_collect_layer_sliced(&view, items, &layer, 0, 800, 600, &slices, &lights, 12, 12);
  ASSERT_EQ(end - items, 2) << "the caster in slice 0 and the fixed-depth caster";
  EXPECT_EQ(items[0].key.shadow_slice(), 0u);
  EXPECT_EQ(items[1].key.shadow_slice(), kNoShadowSlice);
  // Without a slice set every record is emitted once, outside any slice.
  end = gfx_collect_layer_sliced(&view, items, &layer, 0, 800, 600, nullptr, nullptr, 4, 4);
  EXPECT_EQ(end - items, 3);
}

// The class registry and the draw log are global, so the fixture clears them on the way in and
// clears the registry again on the way out. That also drops the pointer to the class record that
// the test keeps on its stack.
struct ClippedDispatch : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_clear_draw_classes();
    draw_log().clear();
  }
  void TearDown() override {
    gfx_clear_draw_classes();
    RenderFixture::TearDown();
  }
  struct Seen {
    const ShadowSlice* slice;
    uint32_t clip_enable;
  };
  // The routine is a plain function with no pointer to the test object, so what it sees is kept in
  // static storage. The test must empty it before dispatching.
  static std::vector<Seen>& seen() {
    static std::vector<Seen> s;
    return s;
  }
  // The slice and the device state are noted while the run is being drawn, because the dispatch
  // resets both before it returns. Reading the recorder also shows that the clip state had reached
  // the device by then.
  static int watch(DrawClassRecord*, uint32_t, DrawItem*, uint32_t) {
    seen().push_back({g_gfx_current_shadow_slice, gpu_rec_render_state(dev(), GPU_RS_CLIPPLANEENABLE)});
    return 0;
  }
};

TEST_F(ClippedDispatch, PassBytesSelectTheSliceAndClipPlanes) {
  DrawRoutineFn routines[1] = {watch};
  // The items are made by hand and never collected, so the class needs nothing but its one
  // routine.
  DrawClassRecord cls = {nullptr, 0, 1, routines};
  gfx_register_draw_class(&cls);
  ShadowSliceSet slices = {};
  slices.count = 2;
  slices.slices[0].state = GFX_SLICE_BEYOND;
  slices.slices[1].state = GFX_SLICE_DRAWN;
  // With points of positive w the near plane keeps z - 10 >= 0 and the far plane keeps 50 - z >=
  // 0, so together they cut to the range from 10 to 50.
  slices.slices[1].near_plane = Vec4{0, 0, 1, -10};
  slices.slices[1].far_plane = Vec4{0, 0, -1, 50};
  DrawItem items[5] = {};
  // The first two pass bytes are equal and share a run, so five items give four calls. The last
  // names slice 2, which equals the slice count.
  const uint32_t passes[5] = {DrawSortKey::pass_byte(1, true, true), DrawSortKey::pass_byte(1, true, true),
                              DrawSortKey::pass_byte(0, false, true), 0x10, DrawSortKey::pass_byte(2, true, true)};
  for (int i = 0; i < 5; i++) items[i].key = DrawSortKey::make(0, 0, passes[i]);
  seen().clear();
  // The recorder's log is emptied here so that the clip planes gathered at the end come from this
  // dispatch alone.
  gpu_rec_clear_log(dev());
  gfx_dispatch_items_clipped(items, &slices, items + 5);
  ASSERT_EQ(seen().size(), 4u) << "runs of equal whole keys";
  EXPECT_EQ(seen()[0].slice, &slices.slices[1]);
  EXPECT_EQ(seen()[0].clip_enable, 3u);
  EXPECT_EQ(seen()[1].slice, nullptr) << "slice 0 has no shadow map";
  EXPECT_EQ(seen()[1].clip_enable, 2u);
  EXPECT_EQ(seen()[2].slice, nullptr);
  EXPECT_EQ(seen()[2].clip_enable, 0u) << "slice 4 disables both clip planes";
  EXPECT_EQ(seen()[3].slice, nullptr);
  EXPECT_EQ(seen()[3].clip_enable, 0u) << "a slice equal to the slice count is no slice and has no planes";
  EXPECT_EQ(g_gfx_current_shadow_slice, nullptr);
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CLIPPLANEENABLE), 0u);
  // The planes come from the run's slice.
  std::vector<std::pair<uint32_t, float>> planes;
  // The first argument of a plane call is the plane's index, and the fifth holds the bits of its w
  // component.
  for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
    const GpuCall& c = gpu_rec_calls(dev())[i];
    if (c.op == GPU_OP_SET_CLIP_PLANE) planes.push_back({c.a[0], std::bit_cast<float>(c.a[4])});
  }
  // The first run sets both planes of slice 1. The second sets only plane 1, from slice 0's zeroed
  // far plane, which shows that a slice without a shadow map still supplies its planes. The last
  // two runs set none.
  EXPECT_EQ(planes, (std::vector<std::pair<uint32_t, float>>{{0, -10.0f}, {1, 50.0f}, {1, 0.0f}}));
}

TEST(Registries, ClassesTakeIndicesUpTo128AndMaterialTypesTheirAssetType) {
  gfx_clear_draw_classes();
  // One record more than the registry can hold, so the last registration has to be refused: seven
  // bits give indices 0 to 127.
  static DrawClassRecord classes[129];
  for (int i = 0; i < 128; i++) ASSERT_TRUE(gfx_register_draw_class(&classes[i]));
  EXPECT_EQ(classes[127].index, 127);
  EXPECT_FALSE(gfx_register_draw_class(&classes[128])) << "the key holds seven bits of class index";
  EXPECT_EQ(g_gfx_draw_class_count, 128);
  // These records would otherwise stay registered, and later tests count on their first class
  // getting index 0.
  gfx_clear_draw_classes();
  EXPECT_EQ(g_gfx_draw_class_count, 0);
  static MaterialTypeRecord type = {};
  type.asset_type = 47;
  EXPECT_TRUE(gfx_register_material_type(&type));
  EXPECT_EQ(g_gfx_material_types[47], &type);
  // The record is still registered under 47 while its type changes, and the refused call must not
  // disturb that entry.
  type.asset_type = 600;
  EXPECT_FALSE(gfx_register_material_type(&type));
  gfx_clear_material_types();
  EXPECT_EQ(g_gfx_material_types[47], nullptr);
}

TEST(Records, PushesLinkIntoTheirListAndStopWhenTheRegionIsFull) {
  ArenaScope arena;
  // The frame regions are global. They are saved here and put back at the end, because the small
  // region used meanwhile belongs to this test's arena.
  const FrameRegions saved = g_gfx_frame_regions;
  uint8_t* region = static_cast<uint8_t*>(arena_alloc(1024, 16));
  g_gfx_frame_regions.draw_records_base = region;
  g_gfx_frame_regions.draw_records = {region, region + 1024};
  FrameViewBlock* block = gfx_get_frame_block();
  gfx_init_frame_layers(block);
  EXPECT_EQ(block->layers[7].header >> 8 & 0xff, 7u);
  DrawRecordList* lists = block->layers[7].lists;
  Mat34 world, b;
  mat34_identity(&world);
  mat34_identity(&b);
  // This value marks the matrix so that it can be recognised in memory in front of the pushed
  // record.
  world.r[0].w = 42.0f;
  const DrawCallTriples calls = {};
  MeshCommandRecord* m =
      gfx_push_mesh_command(&lists[3], 9, world, b, Vec4{0, 0, 0, 2}, DrawStateWords{1, 2}, nullptr, 96, nullptr, 6, calls);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->record.header.flags, GFX_RECORD_MESH_COMMAND);
  EXPECT_EQ(m->record.header.depth, 16);
  // The matrix is found by stepping back one Mat34 from the header, so the two must stay adjacent,
  // with no padding in between.
  EXPECT_EQ(reinterpret_cast<const Mat34*>(&m->record.header)[-1].r[0].w, 42.0f) << "the world matrix stands before the header";
  VbDrawRecord* v = gfx_push_vb_record(calls, &lists[3], 2, DrawStateWords{3, 4}, nullptr, 32, nullptr, 3);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->header.flags, GFX_RECORD_VB);
  EXPECT_EQ(lists[3].first, &m->record.header);
  EXPECT_EQ(lists[3].last, &v->header);
  EXPECT_EQ(m->record.header.next, &v->header);
  // The two records above are already in the list, so the count starts at 2 to match the list's
  // own.
  int pushed = 2;
  while (gfx_push_vb_record(calls, &lists[3], 2, DrawStateWords{}, nullptr, 0, nullptr, 0)) pushed++;
  // The loop ends when a push returns null. Staying below 20 shows that the 1024 bytes are what
  // stopped it.
  EXPECT_LT(pushed, 20);
  EXPECT_EQ(lists[3].count, uint32_t(pushed)) << "a push that does not fit changes nothing";
  gfx_count_layer_records(block->layers, kDrawLayers);
  EXPECT_EQ(block->layers[7].record_count, uint32_t(pushed));
  // Layer 3 is in the mask but empty, so the sum is that of layer 7 alone; the next check asks for
  // layer 3 by itself and gets 0.
  EXPECT_EQ(gfx_count_records_masked(block->layers, 1u << 7 | 1u << 3), uint32_t(pushed));
  EXPECT_EQ(gfx_count_records_masked(block->layers, 1u << 3), 0u);
  gfx_clear_layer_lists(block->layers, kDrawLayers);
  EXPECT_EQ(lists[3].first, nullptr);
  // Clearing the lists only unlinks the records. It is the frame step that takes the region back
  // to its base, so the lists are emptied first and never point at memory about to be reused.
  gfx_draw_records_frame_step(1);
  EXPECT_EQ(g_gfx_frame_regions.draw_records.current, region);
  g_gfx_frame_regions = saved;
}

}  // namespace
