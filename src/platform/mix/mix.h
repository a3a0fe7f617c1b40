// The platform layer's audio engine: a mixer of our own. Source voices play
// queued PCM buffers through a graph of submix voices into one mastering
// voice; a thread renders the graph in quanta of at most 256 frames for SDL's
// audio output or for a real-time null sink, and tests render it offline.
// Changes made in an operation set take effect together at the first quantum
// after the set is committed. Knows nothing of the game.
//
// Every call may come from any thread; the graph is guarded by one lock that
// the render thread holds for one quantum at a time.
#pragma once
#include <cstdint>

struct MixVoice;

enum : uint32_t {
  MIX_QUANTUM_FRAMES = 256,     // most frames rendered between two change points
  MIX_MAX_CHANNELS = 8,
  MIX_MAX_QUEUED_BUFFERS = 64,  // per source voice
  MIX_LOOP_INFINITE = 255,
  MIX_COMMIT_NOW = 0,           // operation set 0: applied at the next quantum
};

enum MixSampleKind : uint8_t {
  MIX_PCM16 = 1,    // signed 16-bit integers
  MIX_FLOAT32 = 3,  // 32-bit floats
  MIX_OPUS = 4,     // Opus packets of a fixed size, decoded by the mixer
};

struct MixFormat {
  uint32_t rate;
  uint16_t channels;
  uint8_t kind;  // MixSampleKind
};

// Where the mix goes. Offline renders only through mix_render; Null runs a
// real-time thread that discards the mix (positions advance headless); Sdl
// lets SDL's callback pull it.
enum MixSink : uint8_t { MIX_SINK_OFFLINE, MIX_SINK_NULL, MIX_SINK_SDL };

struct MixDeviceDetails {
  uint32_t rate;          // output rate the device accepted
  uint16_t channels;      // output channels the device accepted
  uint32_t speaker_mask;  // the usual speaker bits (front left = 1 ...)
  uint32_t buffer_frames; // the device's buffer, 0 offline
  MixSink sink;
};

// ---- Device ---------------------------------------------------------------

// Chooses the sink: KELVO_AUDIO=null picks the null sink, else SDL's audio
// output. False when SDL can open no device.
bool mix_open_device(MixDeviceDetails* out);
// Opens a sink of the caller's choice with the given rate and channels (tests
// and tools). Offline sinks never fail.
bool mix_open_sink(MixSink sink, uint32_t rate, uint16_t channels, MixDeviceDetails* out);
// Stops the render thread, destroys every voice and closes the device.
void mix_close();
bool mix_is_open();
// Milliseconds between a committed change and its sound: the device's buffer
// plus one quantum.
double mix_latency_ms();

// ---- Voices ---------------------------------------------------------------

// The mastering voice runs at the device rate with the device's channels.
MixVoice* mix_create_mastering();
// A submix at its own rate; stages run in ascending order after the sources.
MixVoice* mix_create_submix(uint16_t channels, uint32_t rate, uint32_t stage);
// A source voice; its frequency ratio may go up to max_ratio (at most 4).
// Null for a format the mixer cannot play.
MixVoice* mix_create_source(const MixFormat& format, float max_ratio);
// A source voice of Opus packets, each `packet_bytes` long (the format's kind
// MIX_OPUS; rate 8, 12, 16, 24 or 48 kHz, 1 or 2 channels). Its buffers come
// with packet tables (mix_submit_packets); the mixer decodes them ahead of
// the play point on a thread of its own (real-time sinks) or when it reads
// them. A packet that does not decode silences the voice until its buffers
// are flushed. Null for a format it cannot decode.
MixVoice* mix_create_packet_source(const MixFormat& format, uint32_t packet_bytes, float max_ratio);
// Destroys a voice at once; sends to it are removed, its buffers forgotten.
void mix_destroy_voice(MixVoice* voice);

// One send of a voice. Every destination of one voice runs at one rate.
struct MixSend {
  MixVoice* dest;
  bool use_filter;
};
// Replaces the voice's sends (count 0: to the mastering voice). Applied at
// once; matrices start at their defaults. False when the rates differ.
bool mix_set_sends(MixVoice* voice, const MixSend* sends, uint32_t count);

// ---- Changes in operation sets ------------------------------------------

// The state-variable filter on a send: kinds as below, frequency in the
// radians form 2 sin(pi f / rate) (at most 1), one over Q.
enum MixFilterKind : uint8_t { MIX_LOW_PASS, MIX_BAND_PASS, MIX_HIGH_PASS, MIX_NOTCH };
struct MixFilter {
  uint8_t kind;
  float frequency;
  float one_over_q;
};

// The reverb effect of a submix: 2 input channels, as many output channels as
// the submix's sends take (2 or 6). Ranges as the usual reverb parameters:
// delays in ms, positions 0-30, diffusions 0-15, EQ steps, room filter in Hz
// and dB, gains in dB, decay in seconds, density in percent, size in feet.
struct MixReverb {
  float wet_dry_mix;  // 0 all dry .. 100 all wet
  uint32_t reflections_delay;
  uint8_t reverb_delay, rear_delay;
  uint8_t position_left, position_right, position_matrix_left, position_matrix_right;
  uint8_t early_diffusion, late_diffusion;
  uint8_t low_eq_gain, low_eq_cutoff, high_eq_gain, high_eq_cutoff;
  float room_filter_freq, room_filter_main, room_filter_hf;
  float reflections_gain, reverb_gain, decay_time, density, room_size;
};
// The usual defaults (delays 5, 5, 5; positions 6, 6, 27, 27; diffusions 8, 8;
// EQ 8, 4, 8, 4; room filter 5000 Hz, 0, 0; gains 0, 0; decay 1 s; density
// 100; size 100), all wet.
MixReverb mix_reverb_defaults();

void mix_set_volume(MixVoice* voice, float volume, uint32_t set);
void mix_set_frequency_ratio(MixVoice* voice, float ratio, uint32_t set);
// Row-major [dest channel][source channel] gains of the send to dest.
void mix_set_output_matrix(MixVoice* voice, MixVoice* dest, uint32_t src_channels,
                           uint32_t dest_channels, const float* levels, uint32_t set);
void mix_set_send_filter(MixVoice* voice, MixVoice* dest, const MixFilter& filter, uint32_t set);
// Gives a submix the reverb effect (2 or 6 output channels) or changes it.
void mix_set_reverb(MixVoice* submix, const MixReverb& params, uint16_t out_channels, uint32_t set);
void mix_start(MixVoice* voice, uint32_t set);
void mix_stop(MixVoice* voice, uint32_t set);
// The master's headroom: a peak that would pass `ceiling` (0 < c <= 1) turns
// the whole mix down at once and the gain comes back over about a tenth of a
// second, so no output sample clips; below the ceiling the mix is untouched.
// 0 (the default when a sink opens): none.
void mix_set_ceiling(float ceiling);
// Every change made in `set` so far takes effect at the next quantum.
void mix_commit(uint32_t set);

// ---- Buffers --------------------------------------------------------------

enum : uint32_t { MIX_END_OF_STREAM = 1 };
// Frames of the data to play (length 0: to the end) and an optional loop
// region inside it (length 0: to the end of the play region).
struct MixBuffer {
  const void* data;
  uint32_t bytes;
  uint32_t flags;
  uint32_t play_begin, play_length;
  uint32_t loop_begin, loop_length, loop_count;
  void* context;
};
// Queues a buffer at once. The data must stay until the buffer has played or
// the voice is flushed or destroyed. False when the queue is full or the
// regions lie outside the data.
bool mix_submit_buffer(MixVoice* voice, const MixBuffer& buffer);
// Queues a buffer of whole packets on a packet source: `table` holds one
// little-endian 32-bit total a packet, the decoded bytes (16-bit frames)
// through the end of that packet counted from the buffer's first one, so
// the buffer's frames are the last total over the frame size and play_begin
// and play_length count decoded frames. Loops are refused (a looping packet
// stream submits each pass anew). The table must stay as the data does.
// False when the queue is full, the voice takes no packets, the packet count
// differs from the data's or the totals do not rise in whole frames.
bool mix_submit_packets(MixVoice* voice, const MixBuffer& buffer, const uint8_t* table, uint32_t packets);
// Decodes what the packet sources' queues hold ahead of their play points,
// a packet at a time between renders; the mixer's decoding thread runs it,
// offline tests call it. The packets decoded.
uint32_t mix_decode_ahead();
// Frames a packet source has decoded and not yet played, and whether a
// packet failed since its last flush (tests).
uint32_t mix_decoded_frames_ahead(const MixVoice* voice);
bool mix_decode_failed(const MixVoice* voice);
// Packets of a packet source whose header (the first byte) was not its
// stream's, since the voice was made: each played as silence for its frames.
// The stream fixes the stereo bit (a mono stream's packets are mono) and the
// packets' length (configuration and frame count: that of the first packet
// that holds exactly its table's frames); mode and bandwidth are each
// packet's own.
uint32_t mix_damaged_packets(const MixVoice* voice);
// Forgets every queued buffer (the voice keeps playing silence).
void mix_flush_buffers(MixVoice* voice);
// The current loop ends after its pass.
void mix_exit_loop(MixVoice* voice);

struct MixVoiceState {
  uint32_t buffers_queued;   // including the one playing
  uint64_t samples_played;   // source frames played since the voice was made
  void* current_context;
  bool ended;                // an end-of-stream buffer has finished
  bool running;
};
void mix_get_state(const MixVoice* voice, MixVoiceState* out);
float mix_get_frequency_ratio(const MixVoice* voice);

struct MixVoiceDetails {
  uint32_t rate;
  uint16_t channels, out_channels;
  float volume;
  uint32_t send_count;
};
void mix_get_details(const MixVoice* voice, MixVoiceDetails* out);

// ---- The null sink's pace and output (latency tests) -----------------------

// The null sink's thread renders on this counter instead of the machine's
// clock: each quantum once the counter, counted from its value as the sink
// opened, reaches the quantum's time (`frequency` counts to a second). Set
// before the sink opens; null restores the machine's clock.
using MixCounterFn = int64_t (*)();
void mix_set_null_pace(MixCounterFn counter, int64_t frequency);
// The counter moved: the null sink's thread looks at it now rather than at
// its next look (within a millisecond). Any thread.
void mix_wake_null_sink();
// Each quantum the null sink renders goes to the listener, on the render
// thread, with the time (seconds since the sink opened, on its pace) its
// first frame leaves an output path `delay_seconds` long. Set before the
// sink opens; null: none.
using MixOutputListener = void (*)(void* context, const float* frames, uint32_t count, uint16_t channels,
                                   double leaves_seconds);
void mix_set_output_listener(MixOutputListener listener, void* context, double delay_seconds);

// ---- Offline rendering ----------------------------------------------------

// Renders `frames` frames of the mastering voice, interleaved, into `out`
// (frames x device channels), in quanta of at most 256. Offline sink only.
bool mix_render(float* out, uint32_t frames);
// Quanta rendered since the device opened.
uint64_t mix_quanta_rendered();
