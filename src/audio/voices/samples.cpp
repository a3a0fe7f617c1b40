/*
 * Parses and checks sample rows and keeps the accepted ones in a fixed array, where the index is
 * the sample's lasting identity. Registration decides whether a sample streams and can play, but
 * leaves its data location empty. snd_set_sample_memory or snd_set_sample_stream supplies that
 * later, and snd_clear_sample_data takes it away again. Entries are only appended until
 * snd_reset_samples, so an index stays with its sample even while the row is gone or refused.
 */
#include "audio/voices/samples.h"

#include <cstdio>

#include "platform/os/byte_order.h"
#include "platform/os/os_harness_notes.h"

namespace {
SampleInfo g_samples[SND_MAX_SAMPLES];
uint32_t g_sample_count = 0;

// Built from single bytes, so neither the row's alignment nor the host's byte order matters.
uint16_t rd16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
}  // namespace

bool snd_read_sample_record(const uint8_t* record, size_t bytes, SampleRecordView* out) {
  if (!record || bytes < SND_SAMPLE_RECORD_BYTES) return false;
  SampleRecordView v{};
  v.flags = record[SND_REC_FLAGS];
  v.block_kib = rd16(record + SND_REC_BLOCK_KIB);
  v.packet_offset = rd16(record + SND_REC_PACKET_OFFSET);
  v.packet_count = rd16(record + SND_REC_PACKET_COUNT);
  v.data_bytes = os_le32(record + SND_REC_DATA_BYTES);
  v.sample_count = os_le32(record + SND_REC_SAMPLE_COUNT);
  v.format_tag = rd16(record + SND_REC_FORMAT_TAG);
  v.channels = rd16(record + SND_REC_CHANNELS);
  v.rate = os_le32(record + SND_REC_RATE);
  v.bytes_per_second = os_le32(record + SND_REC_BYTES_PER_SEC);
  v.block_align = rd16(record + SND_REC_BLOCK_ALIGN);
  v.bits = rd16(record + SND_REC_BITS);
  // Code further on divides by the rate, the channels and the block align, so zeros must stop
  // here. A refusal leaves *out untouched.
  if (!v.rate || !v.channels || !v.block_align || !v.sample_count || !v.data_bytes) return false;
  *out = v;
  return true;
}

// The order matters: the table's span is checked before any entry is read. The record must already
// have passed snd_read_sample_record, whose non-zero channel count keeps the divisions by frame
// valid.
const char* snd_packet_record_fault(const SampleRecordView& v, const uint8_t* row, size_t bytes) {
  if (v.packet_count == 0) return "a packet format without packets";
  const bool opus_rate = v.rate == 8000 || v.rate == 12000 || v.rate == 16000 || v.rate == 24000 || v.rate == 48000;
  if (v.bits != 16 || v.channels > 2 || v.block_align > 1275 * 3 || !opus_rate)
    return "a packet format the decoder cannot take";
  const uint64_t table = uint64_t{SND_SAMPLE_RECORD_BYTES} + v.packet_offset;
  if (!row || table + 4ull * v.packet_count > bytes) return "a packet table outside its row";
  if (uint64_t{v.packet_count} * v.block_align > v.data_bytes) return "a packet past the data";
  // Packets of one size fill the data, as the byte rate says: a rate or a
  // packet size that disagrees with it would be decoded from the wrong bytes
  // or played at the wrong speed.
  if (uint64_t{v.packet_count} * v.block_align != v.data_bytes) return "packets that do not fill the data";
  const uint32_t frame = 2u * v.channels;
  // An Opus packet lasts at most 120 ms: at 48000 Hz in stereo that is 5760 frames, or 23040
  // bytes.
  const uint64_t longest = uint64_t{v.rate} * 120 / 1000 * frame;
  uint32_t last = 0;
  for (uint32_t k = 0; k < v.packet_count; ++k) {
    const uint32_t total = os_le32(row + table + 4ull * k);
    // The rise is tested first, so the unsigned differences after it cannot wrap. Starting from
    // last = 0 also refuses a first packet that decodes to nothing.
    if (total <= last || (total - last) % frame || total - last > longest) return "a packet table that does not rise";
    last = total;
  }
  if (uint64_t{last} != uint64_t{v.sample_count} * frame) return "a packet table that ends off the sample count";
  const uint64_t first_frames = os_le32(row + table) / frame;
  // Compared by cross-multiplying, so no rounding hides a mismatch. At 48000 Hz, packets of 160
  // bytes and 960 frames need 8000 bytes per second: both products are 7680000.
  if (uint64_t{v.bytes_per_second} * first_frames != uint64_t{v.block_align} * v.rate)
    return "a rate or packet size that disagrees with its byte rate";
  return nullptr;
}

const uint8_t* snd_sample_packet_table(const SampleInfo& sample) {
  // Entries made by snd_register_sample_info alone have a zeroed format and so give null here.
  if (!sample.record || sample.format.format_tag != SND_FORMAT_OPUS || !sample.format.packet_count) return nullptr;
  return sample.record + SND_SAMPLE_RECORD_BYTES + sample.format.packet_offset;
}

// The pointer goes into the pool itself, so its holder sees the entry change when the row is
// updated or refused.
const SampleInfo* snd_sample(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= g_sample_count) return nullptr;
  return &g_samples[index];
}

SampleInfo* snd_sample_mut(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= g_sample_count) return nullptr;
  return &g_samples[index];
}

int32_t snd_register_sample_info(const uint8_t* record, uint32_t sample_count, uint32_t rate, bool streamed,
                                 bool playable) {
  // Rate 0 is refused before the division below. This path leaves the format zeroed;
  // snd_register_sample fills it in afterwards.
  if (g_sample_count >= SND_MAX_SAMPLES || rate == 0) return -1;
  SampleInfo& s = g_samples[g_sample_count];
  s = SampleInfo{};
  s.record = record;
  s.rate = static_cast<float>(rate);
  s.inv_rate = 1.0f / s.rate;
  // 24000 frames at 48000 Hz give 0.5 seconds.
  s.length = static_cast<float>(sample_count) * s.inv_rate;
  s.streamed = streamed;
  s.playable = playable;
  return static_cast<int32_t>(g_sample_count++);
}

int32_t snd_find_sample(const uint8_t* row) {
  // Rows are matched by address, not content. Null has to be turned away because a refused entry
  // keeps a null record and would match it.
  if (!row) return -1;
  for (uint32_t i = 0; i < g_sample_count; ++i)
    if (g_samples[i].record == row) return static_cast<int32_t>(i);
  return -1;
}

namespace {

// Reads and checks a sample row; false when refused. In-memory data must lie
// inside the row. Whole frames of 16-bit or float PCM play; packet formats
// and other tags in memory register and stay silent; a stream must be one
// the game can play.
bool read_row(const uint8_t* row, size_t bytes, SampleRecordView* view, bool* streamed, bool* playable) {
  if (!snd_read_sample_record(row, bytes, view)) return false;
  *streamed = view->flags & SND_SAMPLE_STREAMED;
  // Summed in 64 bits, since a data length near 4 GiB would wrap in 32 and seem to fit.
  if (!*streamed && uint64_t{SND_SAMPLE_RECORD_BYTES} + view->data_bytes > bytes) return false;
  if (view->format_tag == SND_FORMAT_OPUS) {
    // A damaged table would feed the decoder out of bounds: refused.
    if (const char* fault = snd_packet_record_fault(*view, row, bytes)) {
      char note[96];
      std::snprintf(note, sizeof note, "sound row refused: %s", fault);
      os_harness_note(note);
      return false;
    }
    // Packets stream; in-memory sounds stay PCM.
    *playable = *streamed;
    return true;
  }
  const bool pcm16 = view->format_tag == SND_FORMAT_PCM && view->bits == 16;
  // The block align must be exactly one frame: 4 for 16-bit stereo, 8 for float stereo.
  const bool f32 = view->format_tag == SND_FORMAT_FLOAT && view->bits == 32;
  *playable = view->packet_count == 0 && (pcm16 || f32) && view->block_align == view->channels * (view->bits / 8) &&
              uint64_t{view->sample_count} * view->block_align <= view->data_bytes;
  // A stream the game cannot play would hold its song back for ever (a
  // song starts with all of its stems): refused, and the song plays without it.
  if (*streamed && !*playable) {
    os_harness_note("sound row refused: a streamed format the game cannot play");
    return false;
  }
  return true;
}

void fill(SampleInfo* sample, const uint8_t* row, const SampleRecordView& view, bool streamed, bool playable) {
  // The row handle is the one value carried over. The data location and damage_named are cleared,
  // so the data must be placed again after each fill.
  const uint32_t keep_row = sample->row;
  *sample = SampleInfo{};
  sample->record = row;
  sample->rate = static_cast<float>(view.rate);
  sample->inv_rate = 1.0f / sample->rate;
  sample->length = static_cast<float>(view.sample_count) * sample->inv_rate;
  sample->streamed = streamed;
  sample->playable = playable;
  sample->format = view;
  sample->row = keep_row;
}

}  // namespace

int32_t snd_register_sample(const uint8_t* row, size_t bytes) {
  const int32_t known = snd_find_sample(row);
  // A row known by its address returns at once, without being read or checked again.
  if (known >= 0) return known;
  SampleRecordView v;
  bool streamed, playable;
  if (!read_row(row, bytes, &v, &streamed, &playable)) return -1;
  const int32_t i = snd_register_sample_info(row, v.sample_count, v.rate, streamed, playable);
  if (i < 0) return -1;
  fill(&g_samples[i], row, v, streamed, playable);
  return i;
}

bool snd_update_sample_record(int32_t index, const uint8_t* row, size_t bytes) {
  SampleInfo* s = snd_sample_mut(index);
  if (!s) return false;
  // The same address counts as unchanged, so the entry keeps its data location and the row is not
  // read again.
  if (s->record == row && row) return true;
  SampleRecordView v;
  bool streamed, playable;
  if (!read_row(row, bytes, &v, &streamed, &playable)) {
    // Losing the record hides the entry from snd_find_sample, but the kept handle lets
    // snd_find_sample_by_row still lead a returning row to the same index.
    const uint32_t keep_row = s->row;
    *s = SampleInfo{};
    s->row = keep_row;
    return false;  // silent: no rate, no data
  }
  fill(s, row, v, streamed, playable);
  return true;
}

void snd_set_sample_memory(int32_t index) {
  SampleInfo* s = snd_sample_mut(index);
  if (!s || !s->record || s->streamed) return;
  s->data = s->record + SND_SAMPLE_RECORD_BYTES;
}

void snd_set_sample_stream(int32_t index, const char* path, uint64_t offset, uint32_t bytes) {
  SampleInfo* s = snd_sample_mut(index);
  // A span shorter than the record's data is ignored, and whatever location was set before stays.
  if (!s || !s->streamed || !path || bytes < s->format.data_bytes) return;
  // The pointer is stored, not the text, so the string must outlive its use by this sample.
  s->stream_path = path;
  s->stream_offset = offset;
  s->stream_bytes = bytes;
}

// Format and length stay readable, but snd_voice_start refuses the sample until its data is placed
// again.
void snd_clear_sample_data(int32_t index) {
  SampleInfo* s = snd_sample_mut(index);
  if (!s) return;
  s->data = nullptr;
  s->stream_path = nullptr;
  s->stream_offset = 0;
  s->stream_bytes = 0;
}

void snd_set_sample_row(int32_t index, uint32_t row) {
  if (SampleInfo* s = snd_sample_mut(index)) s->row = row;
}

int32_t snd_find_sample_by_row(uint32_t row) {
  // 0 stands for an unknown row and would match the first entry that has none.
  if (!row) return -1;
  for (uint32_t i = 0; i < g_sample_count; ++i)
    if (g_samples[i].row == row) return static_cast<int32_t>(i);
  return -1;
}

uint32_t snd_sample_count() { return g_sample_count; }

// Only the count drops; each entry is cleared when registration reaches it again. Indices handed
// out earlier no longer resolve until then.
void snd_reset_samples() { g_sample_count = 0; }
