// Packet sources: Opus packets of a fixed size, decoded in the queue's order
// into a ring of frames ahead of the play point. The decoding thread of the
// real-time sinks keeps the ring filled between renders; a render that finds
// it empty decodes the next packet itself, so the frames played are the same
// whoever decoded them. A packet that fails to decode silences the voice
// (its frames still count) until its buffers are flushed. A packet whose
// header (its first byte) is not its stream's (a stereo packet of a mono
// stream, a packet of another length) is damaged: counted, and its own
// frames play as silence.
#include <opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/mix/mix_internal.h"
#include "platform/os/byte_order.h"

namespace {

constexpr uint32_t kRingFrames = 16384;
// The decoder thread keeps this many frames ready (about a third of a second
// at 24 kHz); a render reads at most a quantum at four times the rate.
constexpr uint32_t kAheadFrames = 8192;

}  // namespace

struct MixPacketState {
  OpusDecoder* decoder = nullptr;
  uint32_t packet_bytes = 0;
  uint32_t rate = 0;
  uint32_t channels = 1;
  uint32_t max_frames = 0;  // the longest packet Opus makes: 120 ms
  std::vector<float> ring;  // decoded frames, interleaved
  uint32_t ring_head = 0, ring_count = 0;
  std::vector<float> decoded;  // one packet's frames
  // The decoder's place: the buffer (from the queue's head), its next packet
  // and the buffer's frames decoded before that packet.
  uint32_t buffer = 0, packet = 0, frame = 0;
  bool failed = false;
  // The frames of the stream's packets, once a packet has shown them (0
  // until then); kept across flushes.
  uint32_t packet_frames = 0;
  uint32_t damaged = 0;  // packets whose header was not the stream's
};

MixVoice::~MixVoice() {
  if (packets) {
    if (packets->decoder) opus_decoder_destroy(packets->decoder);
    delete packets;
  }
}

namespace {

std::thread g_decode_thread;
std::atomic<bool> g_decode_run{false};
std::mutex g_decode_wait_lock;
std::condition_variable g_decode_wake;
// Raised whenever a ring may want packets: new packets, a reset ring, a ring
// drained to half its lead. The thread sleeps until it changes, so an idle
// mix wakes it only as fast as the music drains; the longest sleep is a net
// under that (a render that finds its ring empty decodes for itself).
std::atomic<uint32_t> g_decode_wanted{0};
constexpr auto kDecodeLongestSleep = std::chrono::milliseconds(500);

void wake_decoder() {
  {
    std::lock_guard<std::mutex> wait(g_decode_wait_lock);
    g_decode_wanted.fetch_add(1, std::memory_order_release);
  }
  g_decode_wake.notify_one();
}

// Whether a packet's header (its first byte) is its stream's. An encoder
// picks each packet's mode and bandwidth, but the stream fixes the rest:
// a mono stream's packets are mono, and every packet lasts as long as the
// stream's packets do (the first packet that holds exactly its table's
// frames sets that; only the stream's last packet plays fewer).
bool header_fits(MixPacketState& p, const unsigned char* data, uint32_t want, bool last_in_buffer) {
  if (p.channels == 1 && (data[0] & 0x04)) return false;
  const int frames = opus_packet_get_nb_samples(data, static_cast<opus_int32>(p.packet_bytes),
                                                static_cast<opus_int32>(p.rate));
  if (frames < 0 || static_cast<uint32_t>(frames) < want) return false;
  if (p.packet_frames) return static_cast<uint32_t>(frames) == p.packet_frames;
  if (static_cast<uint32_t>(frames) == want) p.packet_frames = want;
  // Until then only a buffer's last packet (the stream's last) may play
  // fewer frames than it holds.
  return static_cast<uint32_t>(frames) == want || last_in_buffer;
}

// Decodes the next packet of the voice's queue into the ring. False when
// there is none, no room, or the voice has failed.
bool decode_one(MixVoice* voice) {
  MixPacketState& p = *voice->packets;
  if (p.failed || p.buffer >= voice->queue_count || p.ring_count + p.max_frames > kRingFrames) return false;
  MixQueuedBuffer& q = voice->queue[(voice->queue_head + p.buffer) % MIX_MAX_QUEUED_BUFFERS];
  const uint32_t frame_bytes = 2 * p.channels;
  const uint32_t before = p.packet ? os_le32(q.table + 4 * (p.packet - 1)) : 0;
  const uint32_t want = (os_le32(q.table + 4 * p.packet) - before) / frame_bytes;
  const auto* data = static_cast<const unsigned char*>(q.b.data) + size_t{p.packet} * p.packet_bytes;
  const bool fits = header_fits(p, data, want, p.packet + 1 == q.packets);
  if (!fits) {
    // A damaged packet is not decoded: its frames are silence.
    ++p.damaged;
    std::memset(p.decoded.data(), 0, sizeof(float) * want * p.channels);
  }
  const int got = fits ? opus_decode_float(p.decoder, data, static_cast<opus_int32>(p.packet_bytes),
                                           p.decoded.data(), static_cast<int>(p.max_frames), 0)
                       : static_cast<int>(want);
  if (got < 0 || static_cast<uint32_t>(got) < want) {
    // The rest of this pass stays silent; the mix goes on.
    p.failed = true;
    p.ring_count = 0;
    return true;
  }
  // Only the frames the buffer plays go to the ring: those before its play
  // begin settle the decoder after a seek.
  const uint32_t from = std::max(p.frame, q.b.play_begin), to = std::min(p.frame + want, q.play_end);
  for (uint32_t f = from; f < to; ++f) {
    float* dst = p.ring.data() + size_t{(p.ring_head + p.ring_count) % kRingFrames} * p.channels;
    std::memcpy(dst, p.decoded.data() + size_t{f - p.frame} * p.channels, sizeof(float) * p.channels);
    ++p.ring_count;
  }
  p.frame += want;
  if (++p.packet >= q.packets || p.frame >= q.play_end) {
    ++p.buffer;
    p.packet = 0;
    p.frame = 0;
  }
  return true;
}

void decode_thread() {
  while (g_decode_run.load(std::memory_order_acquire)) {
    const uint32_t seen = g_decode_wanted.load(std::memory_order_acquire);
    if (mix_decode_ahead() == 0) {
      std::unique_lock<std::mutex> wait(g_decode_wait_lock);
      g_decode_wake.wait_for(wait, kDecodeLongestSleep, [seen] {
        return g_decode_wanted.load(std::memory_order_acquire) != seen || !g_decode_run.load(std::memory_order_acquire);
      });
    }
  }
}

}  // namespace

MixPacketState* mix_packets_create(uint32_t rate, uint16_t channels, uint32_t packet_bytes) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(static_cast<opus_int32>(rate), channels, &error);
  if (!decoder || error != OPUS_OK) return nullptr;
  auto* p = new MixPacketState;
  p->decoder = decoder;
  p->packet_bytes = packet_bytes;
  p->rate = rate;
  p->channels = channels;
  p->max_frames = rate / 1000 * 120;
  p->ring.assign(size_t{kRingFrames} * channels, 0.0f);
  p->decoded.assign(size_t{p->max_frames} * channels, 0.0f);
  return p;
}

void mix_packets_reset(MixPacketState* p) {
  p->ring_head = p->ring_count = 0;
  p->buffer = p->packet = p->frame = 0;
  p->failed = false;
  opus_decoder_ctl(p->decoder, OPUS_RESET_STATE);
  wake_decoder();
}

void mix_packets_head_left(MixPacketState* p) {
  if (p->buffer > 0) --p->buffer;
}

void mix_packets_read(MixVoice* voice, float* dst) {
  MixPacketState& p = *voice->packets;
  while (p.ring_count == 0 && decode_one(voice)) {
  }
  if (p.failed || p.ring_count == 0) {
    std::memset(dst, 0, sizeof(float) * p.channels);
    return;
  }
  std::memcpy(dst, p.ring.data() + size_t{p.ring_head} * p.channels, sizeof(float) * p.channels);
  p.ring_head = (p.ring_head + 1) % kRingFrames;
  if (--p.ring_count == kAheadFrames / 2) wake_decoder();
}

MixVoice* mix_create_packet_source(const MixFormat& format, uint32_t packet_bytes, float max_ratio) {
  if (format.kind != MIX_OPUS || packet_bytes == 0 || packet_bytes > 1275 * 3 || format.channels < 1 ||
      format.channels > 2)
    return nullptr;
  if (format.rate != 8000 && format.rate != 12000 && format.rate != 16000 && format.rate != 24000 &&
      format.rate != 48000)
    return nullptr;
  MixPacketState* packets = mix_packets_create(format.rate, format.channels, packet_bytes);
  if (!packets) return nullptr;
  MixFormat pcm = format;
  pcm.kind = MIX_PCM16;
  MixVoice* v = mix_create_source(pcm, max_ratio);
  if (!v) {
    opus_decoder_destroy(packets->decoder);
    delete packets;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_mix.lock);
  v->format.kind = MIX_OPUS;
  v->packets = packets;
  return v;
}

bool mix_submit_packets(MixVoice* voice, const MixBuffer& buffer, const uint8_t* table, uint32_t packets) {
  if (!voice || voice->kind != MIX_KIND_SOURCE || !buffer.data || !table || packets == 0) return false;
  if (buffer.loop_count != 0) return false;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  if (!voice->packets || uint64_t{packets} * voice->packets->packet_bytes != buffer.bytes) return false;
  const uint32_t frame_bytes = 2 * voice->packets->channels;
  const uint32_t longest = voice->packets->max_frames * frame_bytes;
  uint32_t last = 0;
  for (uint32_t k = 0; k < packets; ++k) {
    const uint32_t total = os_le32(table + 4 * k);
    if (total <= last || (total - last) % frame_bytes || total - last > longest) return false;
    last = total;
  }
  const bool queued = mix_enqueue_locked(voice, buffer, last / frame_bytes, table, packets);
  if (queued) wake_decoder();
  return queued;
}

uint32_t mix_decode_ahead() {
  uint32_t total = 0;
  for (;;) {
    uint32_t decoded = 0;
    {
      // One packet a voice at a time: a render waits at most that long.
      std::lock_guard<std::mutex> guard(g_mix.lock);
      for (MixVoice* v : g_mix.voices)
        if (v->packets && v->packets->ring_count < kAheadFrames && decode_one(v)) ++decoded;
    }
    if (decoded == 0) return total;
    total += decoded;
  }
}

uint32_t mix_decoded_frames_ahead(const MixVoice* voice) {
  if (!voice) return 0;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  return voice->packets ? voice->packets->ring_count : 0;
}

uint32_t mix_damaged_packets(const MixVoice* voice) {
  if (!voice) return 0;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  return voice->packets ? voice->packets->damaged : 0;
}

bool mix_decode_failed(const MixVoice* voice) {
  if (!voice) return false;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  return voice->packets && voice->packets->failed;
}

void mix_packets_start_thread() {
  if (g_decode_thread.joinable()) return;
  g_decode_run.store(true, std::memory_order_release);
  g_decode_thread = std::thread(decode_thread);
}

void mix_packets_stop_thread() {
  if (!g_decode_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> wait(g_decode_wait_lock);
    g_decode_run.store(false, std::memory_order_release);
  }
  g_decode_wake.notify_all();
  g_decode_thread.join();
}
