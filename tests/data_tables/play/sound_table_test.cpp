// The built-in sound table's namespaces, groups and limits by row.
#include <gtest/gtest.h>

#include "data_tables/play/sound_table.h"

namespace {

TEST(SoundTable, RowsCarryTheirNamespaceGroupAndLimits) {
  struct Case {
    uint32_t row, name, ns;
    uint8_t group, entries;
    uint16_t limit;
  };
  // The rows sit on both sides of changes in the table: the namespace switches between 25 and 26,
  // the group drops from 3 to 0 between 38 and 39, and rows 65 to 68 differ in entries or limit
  // from one to the next.
  const Case cases[] = {
      {0, 0x44e9163b, 0x4eea85c5, 4, 0, 0},   {25, 0xd60de52e, 0x4eea85c5, 2, 0, 0},
      {26, 0xa7ea4415, 0x4f976ee6, 3, 0, 0},  {38, 0x12052c8e, 0x4f976ee6, 3, 0, 0},
      {39, 0xec66f302, 0x4f976ee6, 0, 0, 0},  {46, 0x1dd23ec5, 0x4f976ee6, 1, 0, 0},
      {56, 0xb6cb0d61, 0x4f976ee6, 0, 0, 64}, {65, 0xaed40b57, 0x4f976ee6, 0, 16, 99},
      {66, 0xd0910e9f, 0x4f976ee6, 0, 16, 64}, {67, 0x0e5957eb, 0x4f976ee6, 0, 0, 0},
      {68, 0xb4d58c23, 0x4f976ee6, 0, 0, 64}, {81, 0x671eaaa7, 0x4f976ee6, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Rows are read by position, so one inserted earlier shifts each later case.
    const SoundTableRow& r = kSoundTable[c.row];
    EXPECT_EQ(r.name_hash, c.name) << c.row;
    EXPECT_EQ(r.namespace_hash, c.ns) << c.row;
    EXPECT_EQ(r.group, c.group) << c.row;
    EXPECT_EQ(r.voice_entries, c.entries) << c.row;
    EXPECT_EQ(r.instance_limit, c.limit) << c.row;
  }
}

}  // namespace
