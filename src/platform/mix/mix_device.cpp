// The sinks behind the mixer: SDL's audio callback, a real-time null thread,
// or offline rendering; and the optional WAV copy of the mix
// (KELVO_AUDIO_WAV=path).
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/mix/mix_internal.h"
#include "platform/os/os_file.h"
#include "platform/os/os_frame_clock.h"

namespace {

// 0 means no device is open; mix_close relies on it.
SDL_AudioDeviceID g_sdl_device = 0;
bool g_sdl_inited = false;
std::thread g_null_thread;
std::atomic<bool> g_null_run{false};
// A null sink on the stepped frame clock renders each step's sound on the
// main thread instead of in real time; frames rendered since it opened.
bool g_null_stepped = false;
uint64_t g_stepped_frames = 0;
// Total seconds stepped so far. null_step derives the frames due from this sum rather than from
// each step, so rounding errors do not add up.
double g_stepped_seconds = 0.0;
// The WAV copy goes to its name plus "._tmp" and takes the name when it
// closes whole; a copy that cannot be written is given up with one line.
OsFile g_wav = OS_FILE_INVALID;
std::string g_wav_path;
// Frames written whole to the copy; they give the offset of the next write and the sizes in the
// final header.
uint64_t g_wav_frames = 0;
constexpr uint32_t kWavHeaderBytes = 44;
// The data size field is 32 bits: the copy stops before it would wrap.
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - kWavHeaderBytes;

// Writes the low byte first whatever the machine's byte order, as WAV fields require.
void put32(unsigned char* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}
void put16(unsigned char* bytes, uint16_t value) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
}

std::string wav_temp_path() { return g_wav_path + "._tmp"; }

// Ends the copy for this sink: with g_wav invalid, wav_write and wav_close return at once. The
// temporary file is removed only if it had been opened.
void wav_give_up(const char* why) {
  std::fprintf(stderr, "mix: the WAV copy KELVO_AUDIO_WAV=%s is not written: %s\n", g_wav_path.c_str(), why);
  if (g_wav != OS_FILE_INVALID) {
    os_file_close(g_wav);
    os_file_remove(wav_temp_path().c_str());
  }
  g_wav = OS_FILE_INVALID;
}

bool wav_put(uint64_t offset, const void* data, size_t bytes) {
  size_t done = 0;
  const int error = os_file_write_at(g_wav, offset, data, bytes, &done);
  // A short write without an error code also counts as failure, since later offsets assume that
  // every earlier block is complete.
  if (error == 0 && done == bytes) return true;
  wav_give_up(error ? std::strerror(error) : "the disk took nothing");
  return false;
}

// A 16-bit PCM header; the sizes are written again when the file closes.
bool wav_header(uint32_t rate, uint16_t ch, uint32_t data_bytes) {
  unsigned char h[kWavHeaderBytes];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus the data.
  put32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, ch);
  put32(h + 24, rate);
  // Bytes per second at 2 bytes a sample: 48000 Hz stereo gives 192000.
  put32(h + 28, rate * ch * 2);
  put16(h + 32, static_cast<uint16_t>(ch * 2));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
  return wav_put(0, h, sizeof(h));
}

// Needs g_mix.device filled in, so it runs after reset_state. The header written here holds data
// size 0 until wav_close puts in the real one.
void wav_open() {
  const char* path = std::getenv("KELVO_AUDIO_WAV");
  g_wav_frames = 0;
  if (!path) return;
  g_wav_path = path;
  if (!*path) return wav_give_up("the name is empty");
  const OsFileStatus target = os_file_check_target(path);
  if (target != OS_FILE_USABLE) return wav_give_up(os_file_target_words(target));
  g_wav = os_file_open(wav_temp_path().c_str(), OS_FILE_WRITE);
  if (g_wav == OS_FILE_INVALID) return wav_give_up(os_file_target_words(OS_FILE_FAILED));
  wav_header(g_mix.device.rate, g_mix.device.channels, 0);
}

uint64_t wav_data_bytes() { return g_wav_frames * g_mix.device.channels * 2; }

void wav_write(const float* data, uint32_t frames) {
  if (g_wav == OS_FILE_INVALID) return;
  const uint32_t n = frames * g_mix.device.channels;
  // A block that would pass the limit is dropped whole, so the data always ends on a full frame.
  if (wav_data_bytes() + uint64_t(n) * 2 > kWavMaxDataBytes) return;
  int16_t tmp[MIX_QUANTUM_FRAMES * MIX_MAX_CHANNELS];
  for (uint32_t i = 0; i < n; ++i) {
    const float v = std::clamp(data[i], -1.0f, 1.0f);
    // Scaling by 32767 keeps both ends within 16 bits: 1.0 becomes 32767 and -1.0 becomes -32767.
    // The cast drops the fraction.
    const int16_t s = static_cast<int16_t>(v * 32767.0f);
    unsigned char b[2];
    put16(b, static_cast<uint16_t>(s));
    std::memcpy(&tmp[i], b, 2);
  }
  if (wav_put(kWavHeaderBytes + wav_data_bytes(), tmp, size_t(n) * 2)) g_wav_frames += frames;
}

// Order matters: the final header goes in first, then the flush, and the file takes its real name
// only once closed. A failure before the rename goes through wav_give_up, which removes the
// temporary file.
void wav_close() {
  if (g_wav == OS_FILE_INVALID) return;
  if (!wav_header(g_mix.device.rate, g_mix.device.channels, static_cast<uint32_t>(wav_data_bytes()))) return;
  if (!os_file_flush(g_wav)) return wav_give_up("the system refused to write it");
  os_file_close(g_wav);
  g_wav = OS_FILE_INVALID;
  const std::string temp = wav_temp_path();
  if (!os_file_replace(temp.c_str(), g_wav_path.c_str())) {
    os_file_remove(temp.c_str());
    std::fprintf(stderr, "mix: the WAV copy KELVO_AUDIO_WAV=%s is not written: it cannot take its name\n",
                 g_wav_path.c_str());
  }
}

// Renders `frames` frames into `out` in quanta. Lock held.
void render_locked(float* out, uint32_t frames) {
  const uint32_t ch = g_mix.device.channels;
  while (frames > 0) {
    // A request for 600 frames renders as 256, 256 and 88. Each pass leaves its mix in g_mix.out,
    // which is copied out clamped before the next one overwrites it.
    const uint32_t q = std::min<uint32_t>(frames, MIX_QUANTUM_FRAMES);
    mix_render_quantum_locked(q);
    for (uint32_t i = 0; i < q * ch; ++i) out[i] = std::clamp(g_mix.out[i], -1.0f, 1.0f);
    wav_write(out, q);
    out += q * ch;
    frames -= q;
  }
}

void sdl_callback(void*, Uint8* stream, int len) {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  // `len` is in bytes: 4096 bytes of stereo floats, 8 bytes a frame, are 512 frames.
  const uint32_t frames = static_cast<uint32_t>(len) / (sizeof(float) * g_mix.device.channels);
  render_locked(reinterpret_cast<float*>(stream), frames);
}

// The null sink's pace and listener (set before it opens; read by its thread).
MixCounterFn g_null_pace = nullptr;
int64_t g_null_pace_frequency = 0;
int64_t g_null_pace_start = 0;  // the counter as the sink opened
// Separate from g_mix.lock, so moving the counter never waits for a render to finish.
std::mutex g_pace_lock;
std::condition_variable g_pace_moved;
// Counts wakes so that the waiting thread can tell a real one from a spurious return.
uint64_t g_pace_wakes = 0;
MixOutputListener g_null_listener = nullptr;
void* g_null_listener_context = nullptr;
double g_null_listener_delay = 0.0;

// Renders in real time and discards the mix, so that positions advance
// without a device: on the machine's clock, or on the injected counter's.
void null_thread() {
  std::vector<float> buf(static_cast<size_t>(MIX_QUANTUM_FRAMES) * MIX_MAX_CHANNELS);
  const double rate = g_mix.device.rate;
  const uint16_t channels = g_mix.device.channels;
  const auto quantum = std::chrono::duration<double>(double(MIX_QUANTUM_FRAMES) / rate);
  auto next = std::chrono::steady_clock::now();
  const MixCounterFn pace = g_null_pace;
  const double frequency = double(g_null_pace_frequency);
  const int64_t start = g_null_pace_start;
  uint64_t frames = 0;
  while (g_null_run.load(std::memory_order_acquire)) {
    // On the counter, a quantum waits until the counter reaches its time;
    // whoever moves the counter wakes the wait (mix_wake_null_sink).
    if (pace) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> guard(g_pace_lock);
        // Read before the counter: a wake that arrives between this and the wait changes
        // g_pace_wakes, so the wait returns at once instead of missing it.
        seen = g_pace_wakes;
      }
      // Time of the next quantum's first frame in counts. At 48000 Hz with 1000000 counts a
      // second, the second quantum (frames = 256) is due at about 5333.
      if (double(pace() - start) < double(frames) / rate * frequency) {
        std::unique_lock<std::mutex> wait(g_pace_lock);
        // The 1 ms limit also makes the loop look again at the counter and at g_null_run without a
        // wake, so mix_close can join the thread while the counter stands still.
        g_pace_moved.wait_for(wait, std::chrono::milliseconds(1), [seen] { return g_pace_wakes != seen; });
        continue;
      }
    }
    {
      // The scope releases the lock before the listener runs, so a listener may call mixer
      // functions that take it.
      std::lock_guard<std::mutex> guard(g_mix.lock);
      render_locked(buf.data(), MIX_QUANTUM_FRAMES);
    }
    // `frames` is not yet advanced here, so the time passed is that of this quantum's first frame.
    if (g_null_listener)
      g_null_listener(g_null_listener_context, buf.data(), MIX_QUANTUM_FRAMES, channels,
                      double(frames) / rate + g_null_listener_delay);
    frames += MIX_QUANTUM_FRAMES;
    if (pace) continue;
    // Steps from the previous deadline, not from the present time, so delays do not build up: a
    // late thread skips sleeping until it has caught up. At 48000 Hz a quantum lasts about 5.33
    // ms.
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(quantum);
    std::this_thread::sleep_until(next);
  }
}

// One step of the frame clock: the mix catches up with the clock's seconds.
void null_step(double seconds) {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  if (!g_null_stepped || !g_mix.open) return;
  g_stepped_seconds += seconds;
  // Rounds the running total to the nearest frame. Steps of 1/144 s at 48000 Hz bring the total to
  // 333, 667 and 1000, so they render 333, 334 and 333 frames.
  const uint64_t due = static_cast<uint64_t>(g_stepped_seconds * g_mix.device.rate + 0.5);
  float buf[MIX_QUANTUM_FRAMES * MIX_MAX_CHANNELS];
  while (g_stepped_frames < due) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(due - g_stepped_frames, MIX_QUANTUM_FRAMES));
    render_locked(buf, n);
    g_stepped_frames += n;
  }
}

// The mask has one bit set per channel; channel counts without a case get 0.
uint32_t speaker_mask(uint16_t ch) {
  switch (ch) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3f;
    case 8: return 0x63f;
    default: return 0;
  }
}

// The caller holds g_mix.lock. Voices are not touched here, as mix_close has already destroyed
// those of an earlier sink.
void reset_state(MixSink sink, uint32_t rate, uint16_t ch, uint32_t buffer_frames) {
  g_mix.device = MixDeviceDetails{rate, ch, speaker_mask(ch), buffer_frames, sink};
  g_mix.master_frames = 0;
  g_mix.quanta = 0;
  g_mix.pending.clear();
  g_mix.committed.clear();
  g_mix.pending.reserve(4096);
  g_mix.committed.reserve(4096);
  // Sized for the largest quantum and channel count, so rendering never has to grow it.
  g_mix.out.assign(static_cast<size_t>(MIX_QUANTUM_FRAMES) * MIX_MAX_CHANNELS, 0.0f);
  g_mix.ceiling = 0.0f;
  g_mix.limiter_gain = 1.0f;
  g_mix.open = true;
}

}  // namespace

bool mix_open_sink(MixSink sink, uint32_t rate, uint16_t channels, MixDeviceDetails* out) {
  // Runs before the lock is taken below: both calls lock g_mix.lock themselves, and the mutex is
  // not recursive.
  if (mix_is_open()) mix_close();
  channels = std::clamp<uint16_t>(channels, 1, MIX_MAX_CHANNELS);
  rate = std::clamp<uint32_t>(rate, 8000, 192000);
  if (sink == MIX_SINK_SDL) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    g_sdl_inited = true;
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = MIX_QUANTUM_FRAMES * 2;
    want.callback = sdl_callback;
    // Only rate and channels may differ from the request. SDL converts the sample format itself,
    // so sdl_callback can rely on floats.
    g_sdl_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                       SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    // More than MIX_MAX_CHANNELS would overrun the mixer's fixed-size buffers, so such a device is
    // closed and refused.
    if (g_sdl_device == 0 || have.channels == 0 || have.channels > MIX_MAX_CHANNELS) {
      if (g_sdl_device) SDL_CloseAudioDevice(g_sdl_device);
      g_sdl_device = 0;
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      g_sdl_inited = false;
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(g_mix.lock);
      reset_state(sink, static_cast<uint32_t>(have.freq), have.channels, have.samples);
      wav_open();
    }
    // SDL opens the device paused. Starting it only now means the callback never runs before
    // reset_state has set the channels it divides by.
    SDL_PauseAudioDevice(g_sdl_device, 0);
  } else {
    std::lock_guard<std::mutex> guard(g_mix.lock);
    reset_state(sink, rate, channels, sink == MIX_SINK_NULL ? uint32_t{MIX_QUANTUM_FRAMES} : 0u);
    wav_open();
  }
  if (sink == MIX_SINK_NULL && os_harness_frame_seconds() > 0.0) {
    std::lock_guard<std::mutex> guard(g_mix.lock);
    g_null_stepped = true;
    g_stepped_frames = 0;
    g_stepped_seconds = 0.0;
    os_harness_set_frame_step_listener(null_step);
  } else if (sink == MIX_SINK_NULL) {
    // Taken before the thread starts, so the quanta are timed from the opening of the sink and not
    // from the thread's first turn.
    g_null_pace_start = g_null_pace ? g_null_pace() : 0;
    // Must come before the thread is created, or its loop could see false and end at once.
    g_null_run.store(true, std::memory_order_release);
    g_null_thread = std::thread(null_thread);
  }
  // Packet sources decode ahead of the real-time sinks' play points.
  if (sink != MIX_SINK_OFFLINE) mix_packets_start_thread();
  if (out) *out = g_mix.device;
  return true;
}

void mix_set_null_pace(MixCounterFn counter, int64_t frequency) {
  // A null counter or a frequency that is not positive selects the machine's clock.
  g_null_pace = counter && frequency > 0 ? counter : nullptr;
  g_null_pace_frequency = frequency;
}

void mix_wake_null_sink() {
  {
    std::lock_guard<std::mutex> guard(g_pace_lock);
    // Changed under the lock so that the notify cannot fall between the waiter's check and its
    // sleep.
    ++g_pace_wakes;
  }
  g_pace_moved.notify_all();
}

void mix_set_output_listener(MixOutputListener listener, void* context, double delay_seconds) {
  g_null_listener = listener;
  g_null_listener_context = context;
  // Negative, infinite and NaN delays become 0.
  g_null_listener_delay = std::isfinite(delay_seconds) && delay_seconds > 0.0 ? delay_seconds : 0.0;
}

bool mix_open_device(MixDeviceDetails* out) {
  const char* mode = std::getenv("KELVO_AUDIO");
  // On the stepped frame clock the sound follows the frames, not the wall.
  if ((mode && std::strcmp(mode, "null") == 0) || os_harness_frame_seconds() > 0.0)
    return mix_open_sink(MIX_SINK_NULL, 48000, 2, out);
  return mix_open_sink(MIX_SINK_SDL, 48000, 2, out);
}

bool mix_is_open() {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  return g_mix.open;
}

// Everything that renders is stopped before g_mix.lock is taken: the SDL callback and the null
// thread need that lock, so waiting for them while holding it would deadlock.
void mix_close() {
  if (g_sdl_device) {
    SDL_CloseAudioDevice(g_sdl_device);
    g_sdl_device = 0;
  }
  if (g_sdl_inited) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_sdl_inited = false;
  }
  if (g_null_thread.joinable()) {
    g_null_run.store(false, std::memory_order_release);
    g_null_thread.join();
  }
  if (g_null_stepped) {
    os_harness_set_frame_step_listener(nullptr);
    g_null_stepped = false;
  }
  mix_packets_stop_thread();
  std::lock_guard<std::mutex> guard(g_mix.lock);
  for (MixVoice* v : g_mix.voices) {
    if (v->reverb) mix_reverb_destroy(v->reverb);
    delete v;
  }
  g_mix.voices.clear();
  delete g_mix.master;
  g_mix.master = nullptr;
  g_mix.pending.clear();
  g_mix.committed.clear();
  // Runs after rendering has stopped and while g_mix.device still describes the sink, since the
  // final header needs its rate and channels.
  wav_close();
  g_mix.open = false;
}

double mix_latency_ms() {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  if (!g_mix.open || g_mix.device.rate == 0) return 0.0;
  // For the null sink at 48000 Hz: 1000 * (256 + 256) / 48000, about 10.7 ms. Offline,
  // buffer_frames is 0 and one quantum remains.
  return 1000.0 * (g_mix.device.buffer_frames + MIX_QUANTUM_FRAMES) / g_mix.device.rate;
}

bool mix_render(float* out, uint32_t frames) {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  // Real-time sinks are refused, since a render here would take frames from their output; `out` is
  // left untouched.
  if (!g_mix.open || g_mix.device.sink != MIX_SINK_OFFLINE) return false;
  render_locked(out, frames);
  return true;
}
