// The voices that sound instances: 48 platform source voices, each playing a
// sample held in memory (one buffer) or streamed from the archive through
// the stream cache (a ring of at most eight buffers). Each keeps its play
// position exact in samples, restarts when it stalls and is freed once its
// sound has ended. Main thread only.
#pragma once
#include <cstdint>

struct MixVoice;
struct SampleInfo;
struct StreamReader;

enum : uint32_t { SND_VOICES = 48, SND_RING = 8 };

enum : uint8_t {
  SND_VOICE_STREAMED = 0x01,
  SND_VOICE_LOOP = 0x02,
  SND_VOICE_PAUSED = 0x04,
  SND_VOICE_READY = 0x08,
  SND_VOICE_MORE = 0x10,
  SND_VOICE_PASS_END = 0x20,  // a looping packet stream read to its end waits for its buffers
};
// A packet stream's buffers: at most this many packets each (a pool table
// holds 35), four outstanding, and a seek decodes this many packets before
// the one that holds its sample, to settle the decoder.
enum : uint32_t { SND_BUFFER_PACKETS = 32, SND_PACKET_OUTSTANDING = 4, SND_SETTLE_PACKETS = 4 };
enum : uint8_t { SND_VOICE_FREE, SND_VOICE_ACTIVE, SND_VOICE_WAITING };

struct StreamVoice {
  uint8_t state;
  uint8_t flags;
  const SampleInfo* sample;
  MixVoice* source;
  uint32_t submitted, played;  // buffers
  uint32_t ring_block[SND_RING];  // stream block index of each outstanding buffer, 0xff none
  int32_t ring_table[SND_RING];   // its rebased packet table, -1 none
  uint64_t base_sample;        // where the current submission began
  uint32_t skip;               // frames to skip in the first streamed buffer
  uint32_t stream_position;    // next data byte to submit
  StreamReader* reader;
  uint64_t samples_submitted;
  uint64_t played_at_start;    // the platform's count when the submission began
  // Stall watch.
  uint32_t watch_queued;
  uint64_t watch_played;
  float watch_time;
  uint32_t watch_count;
  uint32_t restarts;  // for tests
  uint32_t reopens;   // for tests
  uint32_t passes;    // for tests: a looping packet stream's voice made anew
};
extern StreamVoice g_snd_voices[SND_VOICES];

// Every voice free.
void snd_voices_init();
// A voice for the sample, started paused at `start` seconds of sample time;
// -1 when no voice is free, the sample cannot play or the engine is closed.
int32_t snd_voice_start(uint8_t instance_flags, int32_t sample, float start);
// Plays from sample s on (base sample = s): seek requests and stall
// recovery. A packet stream starts SND_SETTLE_PACKETS packets before the one
// that holds s and skips the decoded frames up to s.
void snd_voice_seek(uint32_t voice, uint64_t snd);
// Destroys the platform voice, releases the outstanding buffers and the
// reader; the voice waits for the next stream step to become free.
void snd_voice_destroy(uint32_t voice);
void snd_voice_play(uint32_t voice, bool play);
// The sample now sounding: base + samples played; modulo the length when
// looping, else at most the length.
uint64_t snd_play_position(uint32_t voice);
// A one-shot that has played out, or a stream with no data left and none
// queued.
bool snd_voice_finished(uint32_t voice);
// Per frame, first: waiting voices become free, streams refill and are
// checked for stalls (dt: the frame time).
void snd_stream_step(float dt);
// Releases every active voice and drains the waiting list.
void snd_voices_shutdown();
uint32_t snd_voices_in_use();

// What a refill window is for a sample: half a second of data in whole
// blocks, at least the first multiple of the block above 0x8000, and never
// more than 7 stream-cache blocks (a buffer holds at most one).
uint32_t snd_stream_window(uint32_t bytes_per_second, uint32_t block);
