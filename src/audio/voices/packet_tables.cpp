/*
 * Turns a frame number into a stream position and lends out rebased packet tables from a fixed
 * array. A flag alone marks each table as taken. The index from snd_packet_table_take must go back
 * through snd_packet_table_release, or later buffers find the pool empty.
 */
#include "audio/voices/packet_tables.h"

#include "audio/voices/samples.h"
#include "platform/os/byte_order.h"

namespace {

uint32_t g_packet_tables[SND_PACKET_TABLES][SND_PACKET_ENTRIES];
bool g_packet_table_used[SND_PACKET_TABLES];

}  // namespace

uint32_t snd_block_for_sample(const SampleRecordView& format, const uint8_t* table, uint32_t count, uint64_t snd,
                              uint32_t* skip) {
  *skip = 0;
  if (!table || !count) return static_cast<uint32_t>(snd * format.block_align);
  const uint32_t frame = format.channels * (format.bits / 8u);
  const uint64_t target = snd * frame;
  uint32_t start = 0;
  uint64_t before = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t total = os_le32(table + 4 * k);
    // The comparison is strict: with totals 100, 200 and 300 and target 200, the start is packet 1
    // with 100 bytes before it, and the other 100 become the skip.
    if (total < target) {
      start = k + 1;
      before = total;
    }
  }
  if (frame) *skip = static_cast<uint32_t>((target - before) / frame);
  return start * format.block_align;
}

int32_t snd_packet_table_take(const uint8_t* table, uint32_t count, uint32_t first, uint32_t packets) {
  // first is checked against count before the subtraction, which would otherwise wrap.
  if (!table || packets == 0 || packets > SND_PACKET_ENTRIES || first >= count || packets > count - first) return -1;
  for (uint32_t t = 0; t < SND_PACKET_TABLES; ++t) {
    if (g_packet_table_used[t]) continue;
    const uint32_t base = first ? os_le32(table + 4 * (first - 1)) : 0;
    // Stored little-endian, as the mixer reads a sample's own table.
    auto* out = reinterpret_cast<uint8_t*>(g_packet_tables[t]);
    // Totals 100, 250 and 400 taken from packet 1 become 150 and 300.
    for (uint32_t i = 0; i < packets; ++i) os_put_le32(out + 4 * i, os_le32(table + 4 * (first + i)) - base);
    g_packet_table_used[t] = true;
    return static_cast<int32_t>(t);
  }
  return -1;
}

const uint32_t* snd_packet_table(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= SND_PACKET_TABLES || !g_packet_table_used[index]) return nullptr;
  return g_packet_tables[index];
}

void snd_packet_table_release(int32_t index) {
  // An index of -1, meaning no table, is ignored, so callers need not test for it.
  if (index >= 0 && static_cast<uint32_t>(index) < SND_PACKET_TABLES) g_packet_table_used[index] = false;
}

uint32_t snd_packet_tables_in_use() {
  uint32_t n = 0;
  for (bool u : g_packet_table_used) n += u;
  return n;
}

void snd_packet_tables_reset() {
  for (bool& u : g_packet_table_used) u = false;
}
