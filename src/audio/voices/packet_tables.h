// Packet formats: a compressed sample's packet table holds the decoded bytes
// through the end of each packet. Positioning in such a stream starts at a
// whole packet and skips the decoded remainder; a stream buffer that starts
// after packet 0 carries a copy of the table rebased to its first packet,
// taken from a fixed pool. Main thread only.
#pragma once
#include <cstdint>

struct SampleRecordView;

enum : uint32_t { SND_PACKET_TABLES = 12, SND_PACKET_ENTRIES = 35 };

// Where sample (frame) s of a stream begins: the stream byte position of its
// block and the frames to skip in it. Without a packet table, blocks of whole
// frames (no skip); with one (count entries of little-endian 32-bit decoded
// byte totals), the packet after the last one whose total lies below s's
// decoded byte, the remainder as the skip.
uint32_t snd_block_for_sample(const SampleRecordView& format, const uint8_t* table, uint32_t count, uint64_t snd,
                              uint32_t* skip);

// A pool table for `packets` packets from packet `first`: entry i = total of
// packet first + i less the total before `first`. -1 when none is free, the
// span passes the table's end or holds more than SND_PACKET_ENTRIES packets
// (the buffer then waits).
int32_t snd_packet_table_take(const uint8_t* table, uint32_t count, uint32_t first, uint32_t packets);
// A taken table (little-endian entries), null for one not taken.
const uint32_t* snd_packet_table(int32_t index);
void snd_packet_table_release(int32_t index);
uint32_t snd_packet_tables_in_use();
void snd_packet_tables_reset();
