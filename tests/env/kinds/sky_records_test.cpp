// The skies' rows over the game's archive: a level's marks reach every row
// the open sky's and the turning world's rows name (their model links and
// through them the models), not only the track and the built-in maps; the
// open sky's row names its material overrides.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/loading/loader.h"
#include "env/built_archive_fixture.h"
#include "env/kinds/open_sky.h"
#include "env/kinds/sky_records.h"
#include "env/kinds/turning_world.h"
#include "generated/content_ids.h"
#include "support/global_load_masks.h"

namespace {

struct SkyPreloadTest : EnvBuiltArchiveFixture<41> {
  void SetUp() override {
    EnvBuiltArchiveFixture<41>::SetUp();
    // The loader registered the types without the game's owners: the skies'
    // reference hooks as the registry takes them from their owner.
    for (const RecordTypeOwner& o : kSkyRecordOwners) {
      RecordTypeHooks& h = g_record_types[o.id].hooks;
      saved.push_back(h);
      h.count_refs_a = o.hooks->count_refs_a;
      h.gather_refs_a = o.hooks->gather_refs_a;
    }
    load.reset();
  }
  void TearDown() override {
    for (size_t i = 0; i < saved.size(); ++i) g_record_types[kSkyRecordOwners[i].id].hooks = saved[i];
    EnvBuiltArchiveFixture<41>::TearDown();
  }
  std::vector<RecordTypeHooks> saved;
  uint32_t mask_of(AssetRowHandle h) const {
    return h && h.table() >= 1 && h.table() <= load.rows.size() ? load.rows[h.table() - 1][h.row()] : 0xDEADu;
  }
  GlobalLoadMasks load;
  LoadMaskArrays& masks = load.arrays;
};

TEST_F(SkyPreloadTest, EachSkysLevelBitReachesTheModelsItsRowNames) {
  if (HasFatalFailure()) return;
  constexpr int32_t kLevel = 3;
  constexpr uint32_t kBit = 1u << (kLevel + 1);
  const struct {
    const char* what;
    const EnvKindOps* ops;
    AssetKey row;
    uint16_t type;
    AssetKey model;  // a link the row (or the kind's own table) names
  } cases[] = {
      {"open sky: the lit mesh", &kOpenSkyOps, {0x4B564C4Fu, 0x96u}, kRecordOpenSky, {0x35C54A4Au, 0x322CDFF3u}},
      {"open sky: the glow body", &kOpenSkyOps, {0x4B564C4Fu, 0x96u}, kRecordOpenSky, {0x35C54A4Au, 0xAD030EDCu}},
      {"open sky: the sky mesh", &kOpenSkyOps, {0x4B564C4Fu, 0x96u}, kRecordOpenSky, {0x35C54A4Au, 0x5AE0EA72u}},
      {"open sky: the last scatter model", &kOpenSkyOps, {0x4B564C4Fu, 0x96u}, kRecordOpenSky, {0x35C54A4Au, 0x5B7A74E8u}},
      {"turning world: the fifth group", &kTurningWorldOps, {0x4B564C4Fu, 0x163u}, kRecordTurningWorld, {0x35C54A4Au, 0x57A00004u}},
      {"turning world: a slot model", &kTurningWorldOps, {0x4B564C4Fu, 0x163u}, kRecordTurningWorld,
       {kTurningWorldSphereSlots[16].name_space, kTurningWorldSphereSlots[16].name}},
  };
  for (const auto& c : cases) {
    for (auto& r : load.rows) std::fill(r.begin(), r.end(), 0u);
    const AssetRowHandle row = adb_find_typed(&g_global_db, c.row, c.type);
    ASSERT_TRUE(row) << c.what;
    void* sky = c.ops->create(row);
    ASSERT_NE(sky, nullptr) << c.what;
    c.ops->mark_preloads(sky, &masks, kLevel);
    EXPECT_EQ(mask_of(row), kBit) << c.what;
    const AssetRowHandle link = adb_find_typed(&g_global_db, c.model, kRecordModelLink);
    ASSERT_TRUE(link) << c.what;
    EXPECT_EQ(mask_of(link), kBit) << c.what;
    EXPECT_EQ(mask_of(adb_find_linked_model(c.model.ns, c.model.name)), kBit) << c.what;
  }
}

}  // namespace

namespace {

TEST_F(SkyPreloadTest, TheOpenSkysRowNamesItsMaterialOverridesAtOffset40) {
  if (HasFatalFailure()) return;
  // A column naming the turning world's override asset (a slow drift of the
  // second layer) at 40; its scatter keys (none) at 88.
  std::vector<uint8_t> column(88 + 56, 0);
  const uint32_t overrides[2] = {0x4B564C4Fu, 0x1163u}, scatter_at = 88;
  std::memcpy(column.data() + 40, overrides, sizeof overrides);
  std::memcpy(column.data() + 80, &scatter_at, sizeof scatter_at);
  auto* sky = static_cast<OpenSky*>(kOpenSkyOps.create(AssetRowHandle{}));
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->scroll[1].flags, 0);
  env_open_sky_bind_row(sky, column.data(), uint32_t(column.size()));
  EXPECT_FLOAT_EQ(sky->scroll[1].values[SCROLL_U_SPEED], 0.021f);
  EXPECT_FLOAT_EQ(sky->scroll[1].values[SCROLL_V_SPEED], -0.013f);
  EXPECT_EQ(sky->scroll[0].flags, 0);
  // Four bytes on, the key is not the overrides': nothing is laid.
  std::memset(column.data() + 40, 0, 8);
  std::memcpy(column.data() + 44, overrides, sizeof overrides);
  env_open_sky_bind_row(sky, column.data(), uint32_t(column.size()));
  EXPECT_EQ(sky->scroll[1].flags, 0);
}

}  // namespace
