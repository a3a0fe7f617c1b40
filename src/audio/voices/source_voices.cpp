/*
 * Plays registered samples through mixer sources, either from memory or from stream-cache blocks
 * queued a few at a time. snd_voice_start claims a free voice, opens what it needs and seeks; the
 * voice stays paused until snd_voice_play. On each snd_stream_step a streamed voice is checked for
 * a stall, gives back finished buffers and is refilled. The counters submitted and played index
 * the ring modulo SND_RING, and every entry between them holds a use of a cache block and perhaps
 * a pool table. A destroyed voice waits for a step before it can be claimed again.
 */
#include "audio/voices/source_voices.h"

#include <cmath>

#include "audio/engine.h"
#include "audio/voices/packet_tables.h"
#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/voices/stream_user.h"
#include "data/archive/stream_cache.h"
#include "data/database/refused_rows.h"
#include "platform/os/byte_order.h"

StreamVoice g_snd_voices[SND_VOICES];

namespace {

// Five frames at 60 per second: the most buffered sound, in seconds, that the stall check waits
// out.
constexpr float kMaxBuffered = 0.083333336f;
constexpr float kFrame = 0.016666668f;
constexpr uint32_t kStallChecks = 29;
// Marks a ring entry that holds no cache block, since 0 is a real block index.
constexpr uint8_t kNoBlock = 0xff;

uint32_t g_ring_bytes[SND_VOICES][SND_RING];

uint32_t outstanding(const StreamVoice& voice) { return voice.submitted - voice.played; }

uint32_t stream_block(const SampleInfo& sample) {
  return sample.format.block_kib ? uint32_t{sample.format.block_kib} * 1024u : sample.format.block_align;
}

// The bytes a stream submits: a packet stream's whole packets.
uint32_t stream_length(const SampleInfo& sample) {
  if (snd_sample_packet_table(sample)) return uint32_t{sample.format.packet_count} * sample.format.block_align;
  return sample.format.data_bytes;
}

// Decoded frames of packets [0, k) of a packet table.
uint32_t frames_before(const SampleInfo& sample, const uint8_t* table, uint32_t k) {
  // Entry k - 1 is the total through packet k - 1, at two bytes per channel: a stereo total of
  // 7680 bytes is 1920 frames.
  return k ? os_le32(table + 4 * (k - 1)) / (2u * sample.format.channels) : 0;
}

MixVoice* create_source(const SampleInfo& s) {
  const bool packets = snd_sample_packet_table(s) != nullptr;
  const uint8_t kind = packets ? MIX_OPUS : s.format.format_tag == SND_FORMAT_FLOAT ? MIX_FLOAT32 : MIX_PCM16;
  const MixFormat format{static_cast<uint32_t>(s.format.rate), s.format.channels, kind};
  MixVoice* source = packets ? mix_create_packet_source(format, s.format.block_align, 4.0f)
                             : mix_create_source(format, 4.0f);
  const MixSend send{g_snd_engine.mix, false};
  // A source that cannot be connected to the engine's mix is destroyed here, so callers get either
  // a connected source or null.
  if (source && !mix_set_sends(source, &send, 1)) {
    mix_destroy_voice(source);
    return nullptr;
  }
  return source;
}

// Gives back the stream blocks of buffers from `from` to the submitted count.
void release_blocks(StreamVoice& voice, uint32_t index, uint32_t from, uint32_t to) {
  // Each entry is reset as it is released, so going over the same span twice lowers no count
  // twice.
  for (uint32_t k = from; k != to; ++k) {
    uint32_t& b = voice.ring_block[k % SND_RING];
    if (b != kNoBlock && b < g_snd_stream_cache.block_capacity) {
      StreamBlock& block = g_snd_stream_cache.block_base[b];
      if (block.device_uses) --block.device_uses;
    }
    b = kNoBlock;
    g_ring_bytes[index][k % SND_RING] = 0;
    snd_packet_table_release(voice.ring_table[k % SND_RING]);
    voice.ring_table[k % SND_RING] = -1;
  }
}

// Buffers the platform has finished go back.
void acknowledge(StreamVoice& voice, uint32_t index) {
  if (!voice.source) return;
  MixVoiceState st;
  mix_get_state(voice.source, &st);
  // Capping the mixer's count at what is outstanding keeps done from falling below played. With 10
  // submitted, 7 played and 2 still queued, done is 8 and only entry 7 is released.
  const uint32_t queued = st.buffers_queued < outstanding(voice) ? st.buffers_queued : outstanding(voice);
  const uint32_t done = voice.submitted - queued;
  release_blocks(voice, index, voice.played, done);
  voice.played = done;
}

uint64_t played_since(const StreamVoice& voice) {
  if (!voice.source) return 0;
  MixVoiceState st;
  mix_get_state(voice.source, &st);
  // The mixer's count is not restarted by a seek, so the value noted at the last one is
  // subtracted.
  return st.samples_played - voice.played_at_start;
}

uint32_t queued_bytes(const StreamVoice& voice, uint32_t index) {
  uint32_t total = 0;
  for (uint32_t k = voice.played; k != voice.submitted; ++k) total += g_ring_bytes[index][k % SND_RING];
  return total;
}

StreamReader* open_reader(const SampleInfo& sample, bool loop) {
  const uint32_t window = snd_stream_window(sample.format.bytes_per_second, stream_block(sample));
  return fs_stream_open(static_cast<uint32_t>(sample.stream_offset), sample.format.block_align, &g_snd_stream_cache,
                        sample.stream_path, window, window, loop, sample.format.data_bytes);
}

// A failed read closes the reader's file and drops its data: the voice lets
// its reader go and opens the file again at its stream position. False
// while no reader could be had (tried again next frame).
bool reopen_if_closed(StreamVoice& voice) {
  // A null reader means an earlier attempt to reopen failed.
  if (voice.reader && voice.reader->file->state != kStreamFileFailed) return true;
  if (voice.reader) fs_stream_close(&g_snd_stream_cache, voice.reader);
  voice.reader = open_reader(*voice.sample, voice.flags & SND_VOICE_LOOP);
  if (!voice.reader) return false;
  ++voice.reopens;
  // Buffers already queued stay with the source; only the reading position has to be restored on
  // the new reader.
  fs_stream_seek(voice.reader, &g_snd_stream_cache, voice.stream_position);
  return true;
}

// A stream that met packets not its own says so once, naming its row; the
// mixer plays those packets as silence.
void name_damaged_packets(const StreamVoice& voice) {
  // The flag sits on the sample, not the voice, so a second voice playing the same sample adds no
  // message.
  if (!voice.source || !voice.sample || voice.sample->damage_named || !mix_damaged_packets(voice.source)) return;
  // The voice holds its sample as const, so the writable entry is looked up again through its
  // record.
  if (SampleInfo* s = snd_sample_mut(snd_find_sample(voice.sample->record))) s->damage_named = true;
  adb_name_damaged_row(AssetRowHandle{voice.sample->row},
                       "holds packets whose header is not its stream's; they play as silence");
}

// A looping packet stream's next pass: its source voice made anew (a pass
// never runs into the voice of the one before), started unless paused.
bool next_pass(StreamVoice& voice) {
  // The new source is made before the old one is given up, so a failure leaves the voice unchanged
  // with PASS_END still set.
  MixVoice* fresh = create_source(*voice.sample);
  if (!fresh) return false;  // tried again next frame
  // The damage report has to be read from the old source before it is destroyed.
  name_damaged_packets(voice);
  mix_destroy_voice(voice.source);
  voice.source = fresh;
  voice.flags &= static_cast<uint8_t>(~SND_VOICE_PASS_END);
  // refill calls this only with nothing outstanding, so the ring holds no blocks or tables that
  // this reset could lose.
  voice.played = voice.submitted = 0;
  voice.base_sample = 0;
  voice.samples_submitted = 0;
  voice.played_at_start = 0;
  voice.skip = 0;
  voice.stream_position = 0;
  voice.watch_queued = 0;
  ++voice.passes;
  fs_stream_seek(voice.reader, &g_snd_stream_cache, 0);
  if (!(voice.flags & SND_VOICE_PAUSED)) mix_start(voice.source, g_snd_engine.operation_set);
  return true;
}

// Queues buffers from the blocks the cache has at hand until the voice is full, the stream ends or
// something is lacking. An early return loses nothing, because stream_position moves only after
// the mixer has accepted a buffer.
void refill(StreamVoice& voice, uint32_t index) {
  const SampleInfo& s = *voice.sample;
  const uint8_t* table = snd_sample_packet_table(s);
  const uint32_t length = stream_length(s), align = s.format.block_align;
  const uint32_t window = snd_stream_window(s.format.bytes_per_second, stream_block(s));
  const bool loop = voice.flags & SND_VOICE_LOOP;
  if (!loop && voice.stream_position >= length) voice.flags &= ~SND_VOICE_MORE;
  if (((voice.flags & SND_VOICE_MORE) || outstanding(voice)) && !reopen_if_closed(voice)) return;
  if (voice.flags & SND_VOICE_PASS_END) {
    // The pass read to its end waits for its buffers, then starts anew.
    if (outstanding(voice) || !next_pass(voice)) {
      voice.flags |= SND_VOICE_READY;
      return;
    }
  }
  // Packet streams keep four buffers (each with its own table) at most.
  const uint32_t most = table ? uint32_t{SND_PACKET_OUTSTANDING} : uint32_t{SND_RING};
  // A single buffer never counts as full, even when it alone exceeds the window. From two on,
  // either the queued bytes or the buffer limit ends the refill.
  auto full = [&] {
    return outstanding(voice) >= 2 && (queued_bytes(voice, index) >= window || outstanding(voice) >= most);
  };
  bool stop = false;
  if (voice.flags & SND_VOICE_MORE) {
    StreamSpan spans[8];
    const int n = fs_stream_peek_blocks(voice.stream_position, voice.reader, &g_snd_stream_cache, spans);
    for (int i = 0; i < n && !stop; ++i) {
      const StreamSpan& sp = spans[i];
      // A span gives a PCM stream one buffer, a packet stream as many as
      // its packets fill.
      while (!stop) {
        if (outstanding(voice) >= most || full()) {
          stop = true;
          break;
        }
        // A span that does not hold the stream position is left for the next one. This is also how
        // a span used up to its end is left.
        if (voice.stream_position < sp.position || voice.stream_position >= sp.position + sp.bytes) break;
        const uint32_t offset = voice.stream_position - sp.position;
        uint32_t bytes = sp.bytes - offset;
        // With a length of 10000 and the position at 8192, at most 1808 bytes are taken.
        if (bytes > length - voice.stream_position) bytes = length - voice.stream_position;
        bytes -= bytes % align;
        if (table && bytes > SND_BUFFER_PACKETS * align) bytes = SND_BUFFER_PACKETS * align;
        // Less than one whole block is left in this span: no bytes are skipped, and the refill
        // ends for this step.
        if (bytes == 0) {
          stop = true;
          break;
        }
        MixBuffer buf{};
        buf.data = sp.data + offset;
        buf.bytes = bytes;
        const bool last = voice.stream_position + bytes >= length;
        // A looping stream never sends the end flag, because more sound follows its last buffer.
        buf.flags = last && !loop ? uint32_t{MIX_END_OF_STREAM} : 0u;
        // For PCM one block is one frame; a packet stream replaces this count from its table
        // below.
        uint32_t frames = bytes / align;
        int32_t pool = -1;
        bool submitted = false;
        if (table) {
          // A buffer after packet 0 carries its table rebased to its first
          // packet; none free: the buffer waits.
          const uint32_t first = voice.stream_position / align, packets = bytes / align;
          const uint8_t* own = table;
          if (first > 0) {
            pool = snd_packet_table_take(table, s.format.packet_count, first, packets);
            if (pool < 0) {
              stop = true;
              break;
            }
            own = reinterpret_cast<const uint8_t*>(snd_packet_table(pool));
          }
          // The difference of two running totals gives the frames of just these packets.
          frames = frames_before(s, table, first + packets) - frames_before(s, table, first);
          // A seek's settling packets may fill whole buffers: skipped, only decoded.
          buf.play_begin = voice.skip < frames ? voice.skip : frames;
          submitted = mix_submit_packets(voice.source, buf, own, packets);
        } else {
          buf.play_begin = voice.skip < frames ? voice.skip : 0;
          submitted = mix_submit_buffer(voice.source, buf);
        }
        if (!submitted) {
          // The pool table was taken before the submit, so a refused buffer must give it back or
          // it would stay taken.
          snd_packet_table_release(pool);
          stop = true;
          break;
        }
        // What a packet buffer could not skip carries over: a skip of 2500 over buffers of 1920
        // frames silences the first one wholly and 580 frames of the second.
        voice.skip = table ? voice.skip - buf.play_begin : 0;
        // Counted only once the mixer has accepted the buffer; release_blocks takes the use back
        // when it finishes or is flushed.
        ++sp.block->device_uses;
        voice.ring_block[voice.submitted % SND_RING] = fs_stream_block_index(&g_snd_stream_cache, sp.block);
        voice.ring_table[voice.submitted % SND_RING] = pool;
        g_ring_bytes[index][voice.submitted % SND_RING] = bytes;
        ++voice.submitted;
        // Skipped frames are left out, so the total covers only what is to be heard since the last
        // seek.
        voice.samples_submitted += frames - buf.play_begin;
        voice.stream_position += bytes;
        // The end has three outcomes: a one-shot asks for no more, a packet loop waits for a new
        // source, and a PCM loop returns to byte 0 and goes on at the next step.
        if (last) {
          stop = true;
          if (!loop) {
            voice.flags &= ~SND_VOICE_MORE;
            break;
          }
          if (table) {
            voice.flags |= SND_VOICE_PASS_END;
            break;
          }
          voice.stream_position = 0;  // a looping stream wraps
        }
        fs_stream_seek(voice.reader, &g_snd_stream_cache, voice.stream_position);
      }
    }
  }
  // Nothing in this function clears READY again; a seek does, so a queue that later runs low keeps
  // it.
  if (full() || (!(voice.flags & SND_VOICE_MORE) && outstanding(voice) > 0) ||
      (voice.flags & SND_VOICE_PASS_END))
    voice.flags |= SND_VOICE_READY;
}

// Compares the source's queue length and play count with those of the step before. When both stand
// still for longer than the buffered sound can explain, the voice is sought to its own position
// and started again.
void stall_check(StreamVoice& voice, uint32_t index, float dt) {
  if (!voice.source) return;
  if (voice.flags & SND_VOICE_PAUSED) {
    // Zero means no snapshot, so the first check after a pause takes a new one instead of counting
    // the pause as a stall.
    voice.watch_queued = 0;
    return;
  }
  MixVoiceState st;
  mix_get_state(voice.source, &st);
  const float ratio = mix_get_frequency_ratio(voice.source);
  const float rate = voice.sample->rate;
  // A ratio so low that less than half a frame would play per second is not taken for a stall.
  if (ratio > 0.5f / rate && voice.watch_queued && st.buffers_queued == voice.watch_queued &&
      st.samples_played == voice.watch_played) {
    const uint64_t since = st.samples_played - voice.played_at_start;
    const float ahead = voice.samples_submitted > since ? float(voice.samples_submitted - since) / rate : 0.0f;
    const float buffered = ahead < kMaxBuffered ? ahead : kMaxBuffered;
    voice.watch_time += dt;
    // At ratio 1 with 83 ms or more buffered, the restart comes once about 67 ms have been
    // watched. At ratio 0.1 and 60 steps a second, the limit on checks comes first, at the
    // thirtieth.
    if ((voice.watch_time + kFrame) * ratio > buffered || ++voice.watch_count > kStallChecks) {
      ++voice.restarts;
      // The seek flushes the queue and makes this position the new base, so snd_play_position goes
      // on from the same frame.
      snd_voice_seek(index, voice.base_sample + since);
      mix_start(voice.source, g_snd_engine.operation_set);
      voice.watch_queued = 0;
    }
    return;
  }
  // Something moved, or no snapshot existed: the watch starts over from the present state.
  voice.watch_queued = st.buffers_queued;
  voice.watch_played = st.samples_played;
  voice.watch_time = 0.0f;
  voice.watch_count = 0;
}

}  // namespace

uint32_t snd_stream_window(uint32_t bytes_per_second, uint32_t block) {
  if (!block) return 0;
  // Half a second of data rounded up to whole blocks: 176400 bytes per second with a block of 4
  // gives 88200.
  const uint32_t read_ahead = (bytes_per_second / 2 + block - 1) / block * block;
  // The first multiple of the block beyond 32 KiB: 32772 for a block of 4, 35000 for one of 5000.
  const uint32_t above = 0x8000 + block - (0x8000 % block);
  uint32_t window = read_ahead > above ? read_ahead : above;
  // Each buffer holds at most one cache block: a window of at most seven of
  // them can be queued without an eighth buffer; the refill also never has
  // more than eight outstanding.
  const uint32_t cap = 7 * kStreamBlockSize;
  return window < cap ? window : cap;
}

// Overwrites the voices without destroying what they hold, so it belongs before first use or after
// snd_voices_shutdown.
void snd_voices_init() {
  for (uint32_t i = 0; i < SND_VOICES; ++i) {
    g_snd_voices[i] = StreamVoice{};
    // Zero is a real block and table index. Without these markers, a release would give back
    // entries that belong to another voice.
    for (uint32_t& b : g_snd_voices[i].ring_block) b = kNoBlock;
    for (int32_t& t : g_snd_voices[i].ring_table) t = -1;
  }
}

int32_t snd_voice_start(uint8_t instance_flags, int32_t sample, float start) {
  const SampleInfo* s = snd_sample(sample);
  if (!s || !s->playable || !g_snd_engine.mix) return -1;
  // The sample must have its data placed already: a path for a stream, a pointer for memory.
  if (s->streamed ? !s->stream_path : !s->data) return -1;
  int32_t index = -1;
  for (uint32_t i = 0; i < SND_VOICES && index < 0; ++i)
    if (g_snd_voices[i].state == SND_VOICE_FREE) index = static_cast<int32_t>(i);
  if (index < 0) return -1;
  StreamVoice& v = g_snd_voices[index];
  v = StreamVoice{};
  for (uint32_t& b : v.ring_block) b = kNoBlock;
  for (int32_t& t : v.ring_table) t = -1;
  v.sample = s;
  const bool loop = instance_flags & SND_INST_LOOP;
  if (s->streamed) {
    v.reader = open_reader(*s, loop);
    // The state is still FREE here, so returning leaves the voice open to the next start.
    if (!v.reader) return -1;
    v.flags = SND_VOICE_STREAMED | SND_VOICE_PAUSED | SND_VOICE_MORE;
  } else {
    v.flags = SND_VOICE_PAUSED | SND_VOICE_READY;
  }
  if (loop) v.flags |= SND_VOICE_LOOP;
  v.source = create_source(*s);
  if (!v.source) {
    if (v.reader) fs_stream_close(&g_snd_stream_cache, v.reader);
    v = StreamVoice{};
    return -1;
  }
  // Must come before the seek, which ignores a voice that is not ACTIVE.
  v.state = SND_VOICE_ACTIVE;
  // Multiplied in double, because a float holds every whole frame only up to 16777216, about 350
  // seconds at 48000 Hz. A negative start counts as 0.
  const double at = std::rint(double(s->rate) * double(start > 0.0f ? start : 0.0f));
  snd_voice_seek(static_cast<uint32_t>(index), static_cast<uint64_t>(at));
  return index;
}

void snd_voice_seek(uint32_t index, uint64_t snd) {
  if (index >= SND_VOICES) return;
  StreamVoice& v = g_snd_voices[index];
  if (v.state != SND_VOICE_ACTIVE) return;
  const SampleInfo& info = *v.sample;
  const uint64_t count = info.format.sample_count;
  const bool loop = v.flags & SND_VOICE_LOOP;
  // In a sample of 100000 frames, a seek to 130000 lands on 30000 when looping and on the end
  // otherwise.
  if (loop) snd %= count;
  else if (snd > count) snd = count;
  // The mixer has to let go of the buffers before the cache blocks they read from are given back.
  mix_flush_buffers(v.source);
  release_blocks(v, index, v.played, v.submitted);
  v.played = v.submitted = 0;
  v.base_sample = snd;
  v.samples_submitted = 0;
  MixVoiceState st;
  mix_get_state(v.source, &st);
  // Read after the flush, so that frames played from here on count from the new base.
  v.played_at_start = st.samples_played;
  if (v.flags & SND_VOICE_STREAMED) {
    v.flags &= static_cast<uint8_t>(~(SND_VOICE_READY | SND_VOICE_PASS_END));
    v.flags |= SND_VOICE_MORE;
    const uint8_t* table = snd_sample_packet_table(info);
    const uint32_t count_packets = table ? info.format.packet_count : 0;
    // PCM streams start their blocks on a whole frame; packet streams on a
    // whole packet, a few before the one that holds s, to settle the decoder.
    v.stream_position = snd_block_for_sample(info.format, table, count_packets, snd, &v.skip);
    if (table) {
      const uint32_t packet = v.stream_position / info.format.block_align;
      // Near the start there are fewer packets to go back over, so settling begins at packet 0 and
      // the subtraction cannot wrap.
      const uint32_t first = packet > SND_SETTLE_PACKETS ? packet - SND_SETTLE_PACKETS : 0;
      // The frames of the added packets join the skip, so the sound still begins at the frame
      // asked for.
      v.skip += frames_before(info, table, packet) - frames_before(info, table, first);
      v.stream_position = first * info.format.block_align;
    }
    if (!loop && snd >= count) v.stream_position = stream_length(info);  // at the end: nothing to play
    if (v.stream_position >= stream_length(info) && !loop) v.flags &= ~SND_VOICE_MORE;
    if (v.reader) fs_stream_seek(v.reader, &g_snd_stream_cache, v.stream_position);
    return;
  }
  if (snd == count) return;  // positioned at the end: nothing to play
  MixBuffer b{};
  b.data = info.data;
  // A playable in-memory sample is PCM, where one block is one frame, so this covers the whole
  // sample.
  b.bytes = static_cast<uint32_t>(count * info.format.block_align);
  b.play_begin = static_cast<uint32_t>(snd);
  if (!loop) b.flags = MIX_END_OF_STREAM;
  if (loop && snd == 0) b.loop_count = MIX_LOOP_INFINITE;
  if (mix_submit_buffer(v.source, b)) ++v.submitted;
  if (loop && snd != 0) {
    // The rest of the first pass, then the whole sample round and round.
    MixBuffer whole{};
    whole.data = info.data;
    whole.bytes = b.bytes;
    whole.loop_count = MIX_LOOP_INFINITE;
    if (mix_submit_buffer(v.source, whole)) ++v.submitted;
  }
  v.samples_submitted = count - snd;
}

void snd_voice_destroy(uint32_t index) {
  if (index >= SND_VOICES) return;
  StreamVoice& v = g_snd_voices[index];
  if (v.state != SND_VOICE_ACTIVE) return;
  // Has to precede the destruction of the source, which holds the damage count.
  name_damaged_packets(v);
  if (v.source) mix_destroy_voice(v.source);
  v.source = nullptr;
  // Follows the source's destruction, so the mixer no longer reads the blocks when their uses are
  // taken back.
  release_blocks(v, index, v.played, v.submitted);
  v.played = v.submitted;
  if (v.reader) fs_stream_close(&g_snd_stream_cache, v.reader);
  v.reader = nullptr;
  // Not FREE yet: the index is not handed out again until snd_stream_step has run, or a shutdown
  // frees it.
  v.state = SND_VOICE_WAITING;
}

void snd_voice_play(uint32_t index, bool play) {
  if (index >= SND_VOICES) return;
  StreamVoice& v = g_snd_voices[index];
  if (v.state != SND_VOICE_ACTIVE) return;
  const bool paused = v.flags & SND_VOICE_PAUSED;
  // The mixer is called only when the paused state changes, so repeating a call does nothing.
  if (play && paused) {
    mix_start(v.source, g_snd_engine.operation_set);
    v.flags &= ~SND_VOICE_PAUSED;
  } else if (!play && !paused) {
    mix_stop(v.source, g_snd_engine.operation_set);
    v.flags |= SND_VOICE_PAUSED;
  }
}

uint64_t snd_play_position(uint32_t index) {
  if (index >= SND_VOICES) return 0;
  const StreamVoice& v = g_snd_voices[index];
  if (v.state != SND_VOICE_ACTIVE) return 0;
  const uint64_t count = v.sample->format.sample_count;
  const uint64_t p = v.base_sample + played_since(v);
  // A loop's count runs on over its passes: frame 250000 of a 100000-frame sample reads as 50000.
  if (v.flags & SND_VOICE_LOOP) return p % count;
  return p < count ? p : count;
}

bool snd_voice_finished(uint32_t index) {
  if (index >= SND_VOICES) return true;
  const StreamVoice& v = g_snd_voices[index];
  if (v.state != SND_VOICE_ACTIVE) return true;
  if (v.flags & SND_VOICE_LOOP) return false;
  MixVoiceState st;
  mix_get_state(v.source, &st);
  // An empty queue alone may mean that reading fell behind, so a stream has ended only when MORE
  // is clear as well.
  if (v.flags & SND_VOICE_STREAMED) return !(v.flags & SND_VOICE_MORE) && st.buffers_queued == 0;
  return st.buffers_queued == 0;
}

void snd_stream_step(float dt) {
  for (uint32_t i = 0; i < SND_VOICES; ++i) {
    StreamVoice& v = g_snd_voices[i];
    if (v.state == SND_VOICE_WAITING) {
      v.state = SND_VOICE_FREE;
      continue;
    }
    if (v.state != SND_VOICE_ACTIVE || !(v.flags & SND_VOICE_STREAMED)) continue;
    stall_check(v, i, dt);
    // Finished buffers go back first, which makes room in the ring and the table pool for the
    // refill.
    acknowledge(v, i);
    name_damaged_packets(v);
    refill(v, i);
  }
}

void snd_voices_shutdown() {
  // Destroying leaves the voices WAITING, and no step may follow a shutdown, so they are freed
  // right after.
  for (uint32_t i = 0; i < SND_VOICES; ++i) snd_voice_destroy(i);
  for (StreamVoice& v : g_snd_voices)
    if (v.state == SND_VOICE_WAITING) v.state = SND_VOICE_FREE;
}

uint32_t snd_voices_in_use() {
  uint32_t n = 0;
  // WAITING voices count as in use until a step frees them.
  for (const StreamVoice& v : g_snd_voices) n += v.state != SND_VOICE_FREE;
  return n;
}
