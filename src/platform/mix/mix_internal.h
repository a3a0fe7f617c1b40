// The mixer's own records, shared by its files. Everything here is guarded by
// g_mix.lock.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/mix/mix.h"

enum MixVoiceKind : uint8_t { MIX_KIND_SOURCE, MIX_KIND_SUBMIX, MIX_KIND_MASTER };

// The state-variable filter's memory per channel.
struct MixFilterState {
  float low[MIX_MAX_CHANNELS];
  float band[MIX_MAX_CHANNELS];
};

struct MixSendSlot {
  MixVoice* dest;
  bool use_filter;
  bool filter_on;
  MixFilter filter;
  MixFilterState state;
  float matrix[MIX_MAX_CHANNELS * MIX_MAX_CHANNELS];  // [dest][src]
};

struct MixQueuedBuffer {
  MixBuffer b;
  const uint8_t* table;  // packet sources: decoded totals, one a packet
  uint32_t packets;
  uint32_t read_frame;    // next frame to read
  uint32_t play_end, loop_end;
  uint32_t loops_left;
  uint64_t end_mark;      // frames read when its last frame was read
  bool read_done;
};

struct MixReverbState;
struct MixPacketState;

// Streaming rate conversion of a submix's output to its destinations' rate.
struct MixRateConverter {
  double step = 1.0;  // input frames per output frame
  double phase = 0.0;
  float window[4 * MIX_MAX_CHANNELS] = {};
  std::vector<float> out;  // converted frames waiting, interleaved
  uint32_t out_frames = 0;
};

struct MixVoice {
  MixVoiceKind kind;
  uint16_t channels;      // input channels (sources: the format's)
  uint16_t out_channels;  // after the effect
  uint32_t rate;          // input rate
  uint32_t stage;
  float volume = 1.0f;
  bool running = false;

  std::vector<MixSendSlot> sends;
  std::vector<float> acc;      // input accumulation (submix, master)
  std::vector<float> scratch;  // rendered frames before the sends

  // Source voices.
  MixFormat format{};
  float max_ratio = 1.0f;
  float ratio = 1.0f;
  double phase = 0.0;
  float window[4 * MIX_MAX_CHANNELS] = {};
  bool window_real[4] = {};
  bool primed = false;
  MixQueuedBuffer queue[MIX_MAX_QUEUED_BUFFERS];
  uint32_t queue_head = 0, queue_count = 0, queue_read = 0;  // read is an offset from head
  uint64_t frames_read = 0;
  uint64_t samples_played = 0;
  bool ended = false;
  bool exit_loop = false;
  MixPacketState* packets = nullptr;  // packet sources: the decoder and its frames

  MixVoice() = default;
  MixVoice(const MixVoice&) = delete;
  MixVoice& operator=(const MixVoice&) = delete;
  ~MixVoice();

  // Submixes.
  MixReverbState* reverb = nullptr;
  bool reverb_on = false;
  bool fed = false;  // something was sent into it this quantum
  MixRateConverter converter;
};

enum MixOpKind : uint8_t {
  MIX_OP_VOLUME,
  MIX_OP_RATIO,
  MIX_OP_MATRIX,
  MIX_OP_FILTER,
  MIX_OP_REVERB,
  MIX_OP_START,
  MIX_OP_STOP,
};

struct MixOp {
  uint32_t set;
  MixOpKind kind;
  MixVoice* voice;
  MixVoice* dest;
  uint16_t src_channels, dest_channels;
  float value;
  MixFilter filter;
  MixReverb reverb;
  float matrix[MIX_MAX_CHANNELS * MIX_MAX_CHANNELS];
};

struct MixState {
  std::mutex lock;
  bool open = false;
  MixDeviceDetails device{};
  MixVoice* master = nullptr;
  std::vector<MixVoice*> voices;     // every voice but the master, sources first by kind
  std::vector<MixOp> pending;        // made in sets not yet committed
  std::vector<MixOp> committed;      // applied at the next quantum
  uint64_t master_frames = 0;        // frames rendered at the device rate
  uint64_t quanta = 0;
  std::vector<float> out;            // one quantum of the master, interleaved
  float ceiling = 0.0f;              // the master's headroom, 0 none (mix_set_ceiling)
  float limiter_gain = 1.0f;
};
extern MixState g_mix;

// Renders one quantum of `frames` master frames into g_mix.out. Lock held.
void mix_render_quantum_locked(uint32_t frames);
// Fills `frames` output frames of a source voice into voice->scratch at
// `step` source frames per output frame. Lock held.
void mix_source_render(MixVoice* voice, uint32_t frames, double step);
// The same frames played without their sound: position, queue and decoder
// move on exactly as a render moves them.
void mix_source_advance(MixVoice* voice, uint32_t frames, double step);
void mix_source_reset(MixVoice* voice);
// Queues a checked buffer of `total` frames (with its packet table on a
// packet source). Lock held.
bool mix_enqueue_locked(MixVoice* voice, const MixBuffer& buffer, uint32_t total, const uint8_t* table,
                        uint32_t packets);
// Packet sources (mix_packets.cpp): the next decoded frame of the queue into
// dst (zeros once a packet failed); the state made for a new voice, cleared
// at a flush, told that the queue's head buffer left.
void mix_packets_read(MixVoice* voice, float* dst);
MixPacketState* mix_packets_create(uint32_t rate, uint16_t channels, uint32_t packet_bytes);
void mix_packets_reset(MixPacketState* packets);
void mix_packets_head_left(MixPacketState* packets);
// Starts and stops the decoding thread of the real-time sinks.
void mix_packets_start_thread();
void mix_packets_stop_thread();
// Filters interleaved frames in place.
void mix_filter_run(const MixFilter& filter, MixFilterState* state, float* data, uint32_t frames,
                    uint32_t channels);
// The reverb of a submix.
MixReverbState* mix_reverb_create(uint32_t rate);
void mix_reverb_destroy(MixReverbState* reverb);
void mix_reverb_set(MixReverbState* reverb, const MixReverb& mix_reverb, uint16_t out_channels);
// Reads `frames` stereo frames and writes `frames` x out_channels frames.
void mix_reverb_run(MixReverbState* reverb, const float* in, float* out, uint32_t frames);
uint16_t mix_reverb_out_channels(const MixReverbState* reverb);
// The 4-point cubic (Catmull-Rom) through x0..x3 at phase t in [0, 1) between x1 and x2.
inline float mix_cubic(float x0, float x1, float x2, float x3, float amount) {
  return x1 + 0.5f * amount * (x2 - x0 + amount * (2.0f * x0 - 5.0f * x1 + 4.0f * x2 - x3 +
                                        amount * (3.0f * (x1 - x2) + x3 - x0)));
}
