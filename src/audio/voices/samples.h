// The sample registry: a pool of SampleInfo records that sound events address
// by a small index. A sample's asset row begins with its 32-byte record
// (below); its data follows the record in the row, or lies in the archive to
// be streamed. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t { SND_MAX_SAMPLES = 512, SND_SAMPLE_RECORD_BYTES = 32 };

// The 32-byte sample record at the start of a sample row, little-endian.
enum : uint32_t {
  SND_REC_FLAGS = 0,          // u8: bit 0 streamed
  SND_REC_BLOCK_KIB = 2,      // u16: stream block in KiB (0: the block align)
  SND_REC_PACKET_OFFSET = 4,  // u16: packet table offset from byte 32
  SND_REC_PACKET_COUNT = 6,   // u16: non-zero for packet formats
  SND_REC_DATA_BYTES = 8,     // u32
  SND_REC_SAMPLE_COUNT = 12,  // u32: frames
  SND_REC_FORMAT_TAG = 16,    // u16: 1 integer PCM, 3 float
  SND_REC_CHANNELS = 18,      // u16
  SND_REC_RATE = 20,          // u32
  SND_REC_BYTES_PER_SEC = 24, // u32
  SND_REC_BLOCK_ALIGN = 28,   // u16
  SND_REC_BITS = 30,          // u16
};
enum : uint8_t { SND_SAMPLE_STREAMED = 1 };
// Format tags: integer PCM, float PCM, and Opus packets of block-align bytes
// each that decode to 16-bit frames (the packet table counts their bytes).
enum : uint16_t { SND_FORMAT_PCM = 1, SND_FORMAT_FLOAT = 3, SND_FORMAT_OPUS = 0x704F };

// The sample record read out.
struct SampleRecordView {
  uint8_t flags;
  uint16_t block_kib;
  uint16_t packet_offset, packet_count;
  uint32_t data_bytes;
  uint32_t sample_count;
  uint16_t format_tag, channels;
  uint32_t rate, bytes_per_second;
  uint16_t block_align, bits;
};
// False for a record shorter than 32 bytes or with rate, channels, block
// align, sample count or data length 0.
bool snd_read_sample_record(const uint8_t* record, size_t bytes, SampleRecordView* out);

struct SampleInfo;
// Why a packet-format record cannot be played safely, null when its table is
// sound: a packet format with no packets, a table outside the row, totals
// that do not rise in whole frames (or by more than 120 ms a packet), a last
// total other than the sample count's bytes, or packets past the data.
const char* snd_packet_record_fault(const SampleRecordView& view, const uint8_t* row, size_t bytes);
// The packet table of a registered packet-format sample (little-endian
// totals, format.packet_count of them); null for other formats.
const uint8_t* snd_sample_packet_table(const SampleInfo& sample);

struct SampleInfo {
  const uint8_t* record;  // the sample's asset row
  float length;           // seconds: sample count / rate
  float rate;
  float inv_rate;
  bool streamed;
  bool playable;  // a format the mixer can play; others register and stay silent
  SampleRecordView format;
  // Where the data is, once known: in memory, or a span of an archive file.
  const uint8_t* data;
  const char* stream_path;
  uint64_t stream_offset;
  uint32_t stream_bytes;
  uint32_t row;  // the asset row's handle bits, 0 when not known
  bool damage_named;  // its damaged packets were named on standard error
};

// The registered sample of an index; null for -1, an index past the pool or
// a free record.
const SampleInfo* snd_sample(int32_t index);
SampleInfo* snd_sample_mut(int32_t index);
// Registers a sample with its length and rate directly; -1 when the pool is
// full or the rate is 0.
int32_t snd_register_sample_info(const uint8_t* record, uint32_t sample_count, uint32_t rate, bool streamed,
                                 bool playable);
// Registers a sample row (its record and what follows in the row); the index
// it already has when registered before. -1 for a refused record or a full
// pool. In-memory data that runs past the row is refused, and so is a
// damaged packet table (with a note saying why).
int32_t snd_register_sample(const uint8_t* row, size_t bytes);
// A row registered before (its sample index) came back at `row`: the sample
// takes the new record; its data is placed again later. False (the sample
// silent) when the record is refused.
bool snd_update_sample_record(int32_t index, const uint8_t* row, size_t bytes);
// The index of a registered row, -1 when none.
int32_t snd_find_sample(const uint8_t* row);
// The data of an in-memory sample: the bytes after its record.
void snd_set_sample_memory(int32_t index);
// The data of a streamed sample: `bytes` from `offset` of the file at `path`
// (at least the record's data length, else the sample stays silent).
void snd_set_sample_stream(int32_t index, const char* path, uint64_t offset, uint32_t bytes);
// The asset row a sample was registered from, and the sample of a row (-1).
void snd_set_sample_row(int32_t index, uint32_t row);
int32_t snd_find_sample_by_row(uint32_t row);
// Forgets where the data is (the row left memory).
void snd_clear_sample_data(int32_t index);
uint32_t snd_sample_count();
void snd_reset_samples();
