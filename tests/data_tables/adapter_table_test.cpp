/*
 * Checks constant tables by reading their rows directly, with no lookup called. An adapter row's
 * level indexes the level table, and a level row's two quality fields index the preset table, so
 * the loops keep those references in range. Pinned rows then fix a few positions and values that
 * the loops would let change.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "data_tables/render/adapters.h"

namespace {

std::string lower(const char* text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(AdapterTable, RowsAreInMatchingOrderWithValidLevels) {
  for (uint32_t i = 0; i < kAdapterRowCount; i++) {
    const AdapterRow& row = kAdapterRows[i];
    ASSERT_NE(row.name, nullptr) << i;
    EXPECT_LT(row.level, kAdapterLevelCount) << row.name;
    // A row whose name contains an earlier row's name could only be reached
    // by its PCI id.
    for (uint32_t j = 0; j < i; j++) {
      if (row.pci_id != 0) continue;
      EXPECT_EQ(lower(row.name).find(lower(kAdapterRows[j].name)), std::string::npos)
          << row.name << " is hidden by " << kAdapterRows[j].name;
    }
  }
  // The longer name has to come first: "Radeon HD 7660D" contains "Radeon HD 7660", so with the
  // two swapped and no PCI id on the longer one, the loop above would fail.
  EXPECT_STREQ(kAdapterRows[10].name, "Radeon HD 7660D");
  EXPECT_EQ(kAdapterRows[10].level, 3u);
  EXPECT_STREQ(kAdapterRows[11].name, "Radeon HD 7660");
  EXPECT_EQ(kAdapterRows[11].level, 1u);
  EXPECT_EQ(kAdapterRows[6].pci_id, 0x10029501u);
  EXPECT_STREQ(kAdapterRows[kAdapterRowCount - 1].name, "Radeon HD 78");
}

TEST(AdapterTable, LevelsNameValidPresetsAndLargerLargeSizes) {
  for (uint32_t l = 0; l < kAdapterLevelCount; l++) {
    const AdapterLevelRow& row = kAdapterLevels[l];
    EXPECT_LT(row.quality, kVideoQualityPresetCount) << l;
    EXPECT_LT(row.reduced_quality, kVideoQualityPresetCount) << l;
    if (row.large_width) {
      EXPECT_GT(uint32_t(row.large_width) * row.large_height, uint32_t(row.default_width) * row.default_height) << l;
    }
  }
  EXPECT_EQ(kAdapterLevels[3].reduced_quality, 1u);
  EXPECT_EQ(kVideoQualityPresets[1], 0x18);
  EXPECT_EQ(kVideoQualityPresets[3], 0x1f);
}

}  // namespace
