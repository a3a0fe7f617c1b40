// The reflection scroll layers: block merging, the override asset's rows,
// its lookup, and the layers' reset and scrolling.
#include "materials/scroll_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "data/archive_fixture.h"
#include "generated/content_ids.h"

namespace {

// Gives value i the number fill + i, so an expected number tells both which block a value came
// from and which index it had: 54 is index 4 of a block filled from 50, and 102 is index 2 of one
// filled from 100.
ScrollLayerBlock block_of(uint8_t flags, uint8_t mask, uint16_t texture, float fill) {
  ScrollLayerBlock b{flags, mask, texture, {}};
  for (int i = 0; i < 7; i++) b.values[i] = fill + float(i);
  return b;
}

// The override asset from two layers' values in the order u scale, v
// scale, u speed, v speed, argument x, y, z; no textures.
Bytes override_asset(const float (&layer1)[7], const float (&layer0)[7]) {
  ScrollOverrideSource a, b;
  for (int i = 0; i < 7; i++) {
    a.values[i] = layer0[i];
    b.values[i] = layer1[i];
  }
  return scroll_override_bytes(a, b);
}

// Sits exactly on the mark, and a value must be above it to count as set.
constexpr float kUnset = -1000.0f;

}  // namespace

// Flags are joined, and flagged values and the texture come from the override. The mask is the
// base's mask without the override's flag bits, joined with the override's mask. Flags 0x21 with
// mask 0 clear bit 0x20 and leave 0xc0; flags 0x40 with mask 0x20 clear 0x40, add 0x20 and leave
// 0xa0.
TEST(ScrollBlocks, MergeLaysOnlyWhatTheOverrideSets) {
  const ScrollLayerBlock base = g_scroll_default_blocks[0];
  struct Case {
    const char* name;
    ScrollLayerBlock over;
    // The mask has its own rule: even with no flags set, an override's mask still joins the
    // result.
    uint8_t flags, mask;
    uint16_t texture;
    float arg_x;
  } cases[] = {
      {"an empty override changes nothing", block_of(0, 0xe0, 9, 50.0f), 0xff, 0xe0, base.texture_id, 1.0f},
      {"texture and argument x, mask cleared for lane x's flag", block_of(0x21, 0, 9, 50.0f), 0xff, 0xc0, 9, 54.0f},
      {"the override's flags clear the base's mask bits, then its mask joins", block_of(0x40, 0x20, 9, 50.0f), 0xff, 0xa0,
       base.texture_id, 1.0f},
  };
  for (const Case& c : cases) {
    ScrollLayerBlock out{};
    mat_merge_state_blocks(&out, c.over, base);
    EXPECT_EQ(out.flags, c.flags) << c.name;
    EXPECT_EQ(out.mask, c.mask) << c.name;
    EXPECT_EQ(out.texture_id, c.texture) << c.name;
    EXPECT_FLOAT_EQ(out.values[SCROLL_ARG_X], c.arg_x) << c.name;
  }
  ScrollLayerBlock empty_base{};
  ScrollLayerBlock over = block_of(0x06, 0, 0, 3.0f);
  // Output and override are the same object here, so the merge must not overwrite an override
  // field that it still has to read.
  mat_merge_state_blocks(&over, over, empty_base);
  EXPECT_EQ(over.flags, 0x06) << "the result may be the override itself";
  EXPECT_FLOAT_EQ(over.values[SCROLL_U_SCALE], 3.0f);
}

TEST(ScrollBlocks, RowsSetValuesAboveTheUnsetMarkAndLanesAboveMinusOne) {
  // Second row makes block 0, first row block 1 (then laid over block 0).
  const float first[7] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  // Covers both thresholds. -999 is just above the unset mark, so it is a real value. -1.0 in
  // argument x is set but not above the lane mark, while -0.5 in argument y passes both.
  const float second[7] = {2.0f, -999.0f, kUnset, 0.5f, -1.0f, -0.5f, kUnset};
  const Bytes asset = override_asset(first, second);
  // The different fills, 100 and 200, reveal the source of a value: block 1's u speed ends as 102,
  // block 0's number, and not as its own 202.
  ScrollLayerBlock blocks[2] = {block_of(0, 0, 7, 100.0f), block_of(0, 0, 7, 200.0f)};
  mat_fill_state_blocks(asset.data(), uint32_t(asset.size()), nullptr, blocks);
  const uint8_t set = scroll_value_flag(SCROLL_U_SCALE) | scroll_value_flag(SCROLL_V_SCALE) |
                      scroll_value_flag(SCROLL_V_SPEED) | scroll_value_flag(SCROLL_ARG_X) |
                      scroll_value_flag(SCROLL_ARG_Y);
  EXPECT_EQ(blocks[0].flags, set) << "-1000 is unset, -999 is set, no texture key";
  EXPECT_EQ(blocks[0].mask, kScrollMaskLaneY) << "-1.0 sets its value but not its lane; -0.5 sets the lane";
  EXPECT_FLOAT_EQ(blocks[0].values[SCROLL_V_SCALE], -999.0f);
  EXPECT_FLOAT_EQ(blocks[0].values[SCROLL_U_SPEED], 102.0f) << "an unset value keeps the caller's";
  EXPECT_EQ(blocks[0].texture_id, 7);
  EXPECT_EQ(blocks[1].flags, set) << "block 1 is laid over block 0";
  EXPECT_FLOAT_EQ(blocks[1].values[SCROLL_U_SCALE], 2.0f);
  EXPECT_FLOAT_EQ(blocks[1].values[SCROLL_U_SPEED], 102.0f) << "what block 1 does not set comes from block 0";
  EXPECT_EQ(blocks[1].mask, kScrollMaskLaneY);
}

TEST(ScrollBlocks, ShortOrMissingOverridesClearBothBlocks) {
  const float v[7] = {1, 1, 1, 1, 1, 1, 1};
  const Bytes asset = override_asset(v, v);
  // A full override is 80 bytes, so 79 is the largest size that is still too short. Size 0 is
  // passed with a null pointer.
  for (uint32_t size : {0u, 40u, 79u}) {
    ScrollLayerBlock blocks[2] = {g_scroll_default_blocks[0], g_scroll_default_blocks[1]};
    mat_fill_state_blocks(size ? asset.data() : nullptr, size, nullptr, blocks);
    // Clearing means zero flags and masks, so a later merge takes nothing from these blocks. The
    // values stay as the caller had them.
    EXPECT_EQ(blocks[0].flags | blocks[0].mask | blocks[1].flags | blocks[1].mask, 0) << size << " bytes";
    EXPECT_FLOAT_EQ(blocks[1].values[SCROLL_ARG_Y], 2.0f) << "the rest is left";
  }
  ScrollLayerBlock blocks[2] = {g_scroll_default_blocks[0], g_scroll_default_blocks[1]};
  mat_resolve_state_blocks(nullptr, blocks, AssetKey{});
  EXPECT_EQ(blocks[0].flags | blocks[1].mask, 0) << "a zero key";
}

namespace {

// The two keys share their first part, so the lookup has to compare the second part too. The table
// below holds just the first key.
constexpr AssetKey kOverride{0x67, 1}, kNotAnOverride{0x67, 2};

Bytes override_database() {
  Bytes rows;
  AdbSource db;
  db.refs = {"rows.bin"};
  const float first[7] = {kUnset, kUnset, 0.25f, kUnset, kUnset, kUnset, kUnset};
  const float second[7] = {kUnset, kUnset, kUnset, kUnset, 3.0f, kUnset, kUnset};
  AdbTableSource table{type_hash(kRecordScrollLayerOverride), {kOverride}, {}, {}, {}, {}};
  // Packing appends the row to rows, so this must run before rows is copied into the archive's
  // file list. The row size is the same 80 bytes that the fill requires.
  table.columns = {adb_pack_fixed(0, &rows, {override_asset(first, second)}, 80)};
  db.tables = {table};
  WadSource s;
  s.chunks = {WadChunk{}};
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", rows, 0}};
  return write_wad(s);
}

}  // namespace

// Mounts the in-memory archive as the global database. Members are destroyed in reverse order, so
// the arena outlives the archive and the block. TearDown runs before either goes, and detaches the
// global database while what it refers to still exists.
struct OverrideDatabase : ::testing::Test {
  ArenaScope arena;
  MemoryArchive archive{override_database()};
  AdbBlock block{};

  void SetUp() override {
    reset_global_database();
    // Record types are registered before the block is attached, and the hash table is built last,
    // once there is a block whose keys it can index. A failed ASSERT in SetUp keeps the test body
    // from running.
    adb_register_record_types();
    ASSERT_TRUE(archive.ok);
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
  }
  void TearDown() override { reset_global_database(); }
};

TEST_F(OverrideDatabase, TheKeyFindsItsOverrideAndAnUnknownKeyClearsBoth) {
  ScrollLayerBlock blocks[2] = {g_scroll_default_blocks[0], g_scroll_default_blocks[1]};
  mat_resolve_state_blocks(&g_global_db, blocks, kOverride);
  EXPECT_EQ(blocks[0].flags, scroll_value_flag(SCROLL_ARG_X));
  EXPECT_EQ(blocks[0].mask, kScrollMaskLaneX) << "unset values are below the lane mark";
  EXPECT_FLOAT_EQ(blocks[0].values[SCROLL_ARG_X], 3.0f);
  // The first row sets u speed alone. Argument x and its lane come from block 0, which is laid
  // under block 1.
  EXPECT_EQ(blocks[1].flags, scroll_value_flag(SCROLL_ARG_X) | scroll_value_flag(SCROLL_U_SPEED));
  EXPECT_EQ(blocks[1].mask, kScrollMaskLaneX);
  EXPECT_FLOAT_EQ(blocks[1].values[SCROLL_U_SPEED], 0.25f);

  // The blocks still hold the override found above, so zeros here prove that a failed lookup
  // clears them and does not just leave them alone.
  mat_resolve_state_blocks(&g_global_db, blocks, kNotAnOverride);
  EXPECT_EQ(blocks[0].flags | blocks[0].mask | blocks[1].flags | blocks[1].mask, 0);
}

TEST(ScrollLayers, ResetStartsFromTheDefaultsAndTheUpdateScrollsByTheSpeeds) {
  mat_reset_scroll_layers();
  EXPECT_FLOAT_EQ(g_scroll_layers[0].offsets.x, 0.75f);
  EXPECT_FLOAT_EQ(g_scroll_layers[0].offsets.z, 0.0f);
  EXPECT_EQ(g_scroll_layers[1].block.mask, 0);
  // The update stores the time and puts frac(time x speed) in z for u and w for v. The fraction is
  // taken downwards, so a negative speed still gives an offset from 0 to 1: -0.675 becomes 0.325.
  mat_update_scroll_layers(2.5f);
  // frac(2.5 x 0.56) = 0.4, frac(2.5 x -0.27) = 0.325
  EXPECT_NEAR(g_scroll_layers[0].offsets.z, 0.4f, 1e-5f);
  EXPECT_NEAR(g_scroll_layers[0].offsets.w, 0.325f, 1e-5f);
  EXPECT_FLOAT_EQ(g_scroll_layers[1].time, 2.5f);

  // An environment's block, refreshed at the stored time.
  g_scroll_layers[1].block.values[SCROLL_U_SPEED] = 0.1f;
  // Recomputes the offsets from the layer's stored time, so an edited speed takes effect without
  // another update: frac(2.5 x 0.1) = 0.25.
  mat_refresh_scroll_layer(&g_scroll_layers[1]);
  EXPECT_NEAR(g_scroll_layers[1].offsets.z, 0.25f, 1e-5f);
  // The layers are globals, so the edited speed is removed before another test reads them.
  mat_reset_scroll_layers();
}

TEST(ScrollLayers, TheDefaultTextureSurvivesEveryReset) {
  const uint16_t before = g_scroll_default_blocks[0].texture_id;
  // Changes the defaults that a reset copies from, so the reset that follows brings the new id to
  // both layers.
  mat_set_scroll_default_texture(220);
  mat_reset_scroll_layers();
  EXPECT_EQ(g_scroll_layers[0].block.texture_id, 220);
  EXPECT_EQ(g_scroll_layers[1].block.texture_id, 220);
  // Restoring the default is not enough by itself: the layers keep 220 until the next reset copies
  // the old id back.
  mat_set_scroll_default_texture(before);
  mat_reset_scroll_layers();
}
