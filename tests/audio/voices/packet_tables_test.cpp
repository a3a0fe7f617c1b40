// Packet formats: a position in a stream starts at a whole packet and skips
// the decoded remainder; rebased tables for stream buffers come from a pool
// of twelve.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/voices/packet_tables.h"
#include "audio/voices/samples.h"

namespace {

// Totals of packets that each decode to 2048 mono 16-bit frames.
std::vector<uint8_t> totals(uint32_t packets) {
  std::vector<uint8_t> t(packets * 4);
  for (uint32_t k = 0; k < packets; ++k) {
    const uint32_t total = (k + 1) * 4096;
    std::memcpy(&t[k * 4], &total, 4);
  }
  return t;
}

TEST(PacketTables, APositionStartsAfterTheLastPacketEndingBelowIt) {
  SampleRecordView f{};
  f.channels = 1;
  f.bits = 16;
  f.block_align = 1000;
  const std::vector<uint8_t> table = totals(4);
  struct Case {
    uint64_t sample;
    uint32_t position, skip;
  };
  const Case cases[] = {
      {0, 0, 0},        {100, 0, 100},       {2048, 0, 2048},  // a packet's end is not below its own end
      {2049, 1000, 1},  {7000, 3000, 856},   {9000, 4000, 808},
  };
  for (const Case& c : cases) {
    uint32_t skip = 99;
    EXPECT_EQ(snd_block_for_sample(f, table.data(), 4, c.sample, &skip), c.position) << c.sample;
    EXPECT_EQ(skip, c.skip) << c.sample;
  }
  // Without a table: whole frames, no skip.
  f.block_align = 4;
  uint32_t skip = 99;
  EXPECT_EQ(snd_block_for_sample(f, nullptr, 0, 10, &skip), 40u);
  EXPECT_EQ(skip, 0u);
}

TEST(PacketTables, RebasedTablesComeFromAPoolOfTwelve) {
  snd_packet_tables_reset();
  const std::vector<uint8_t> table = totals(40);
  const int32_t first = snd_packet_table_take(table.data(), 40, 2, 3);
  ASSERT_GE(first, 0);
  const uint32_t* t = snd_packet_table(first);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 4096u);  // rebased to packet 2
  EXPECT_EQ(t[2], 3 * 4096u);
  // Spans the table cannot give.
  EXPECT_EQ(snd_packet_table_take(table.data(), 40, 38, 3), -1);  // past its end
  EXPECT_EQ(snd_packet_table_take(table.data(), 40, 0, 36), -1);  // more than a pool table holds
  EXPECT_EQ(snd_packet_table_take(table.data(), 40, 40, 1), -1);
  EXPECT_EQ(snd_packet_table_take(nullptr, 0, 0, 1), -1);
  // Eleven more fill the pool; the thirteenth waits until one comes back.
  for (int k = 0; k < 11; ++k) ASSERT_GE(snd_packet_table_take(table.data(), 40, 1, 35), 0) << k;
  EXPECT_EQ(snd_packet_tables_in_use(), 12u);
  EXPECT_EQ(snd_packet_table_take(table.data(), 40, 1, 1), -1);
  snd_packet_table_release(first);
  EXPECT_EQ(snd_packet_table(first), nullptr);
  EXPECT_EQ(snd_packet_table_take(table.data(), 40, 1, 1), first);
  snd_packet_tables_reset();
  EXPECT_EQ(snd_packet_tables_in_use(), 0u);
}

}  // namespace
