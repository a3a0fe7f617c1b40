// Source voices: the buffer queue and the cubic resampler that reads it.
#include <cstring>

#include "platform/mix/mix_internal.h"

namespace {

uint32_t frame_bytes(const MixFormat& format) {
  return format.channels * (format.kind == MIX_PCM16 ? 2u : 4u);
}

uint32_t buffer_frames(const MixVoice* voice, const MixBuffer& buffer) {
  return buffer.bytes / frame_bytes(voice->format);
}

// Where reading stops in the buffer's current pass.
inline uint32_t read_limit(const MixQueuedBuffer& queued) {
  return queued.loops_left > 0 ? queued.loop_end : queued.play_end;
}

void load_frame(MixVoice* voice, const MixBuffer& buffer, uint32_t frame, float* dst) {
  const uint32_t ch = voice->format.channels;
  if (voice->format.kind == MIX_OPUS) {
    // The decoder hands the frames over in the queue's order.
    mix_packets_read(voice, dst);
  } else if (voice->format.kind == MIX_PCM16) {
    const int16_t* s = static_cast<const int16_t*>(buffer.data) + static_cast<size_t>(frame) * ch;
    for (uint32_t c = 0; c < ch; ++c) dst[c] = s[c] * (1.0f / 32768.0f);
  } else {
    const float* s = static_cast<const float*>(buffer.data) + static_cast<size_t>(frame) * ch;
    for (uint32_t c = 0; c < ch; ++c) dst[c] = s[c];
  }
}

// Reads the next frame of the queue into dst; zeros and false when starved.
bool read_frame(MixVoice* voice, float* dst) {
  while (voice->queue_read < voice->queue_count) {
    MixQueuedBuffer& q = voice->queue[(voice->queue_head + voice->queue_read) % MIX_MAX_QUEUED_BUFFERS];
    const uint32_t limit = read_limit(q);
    if (q.read_frame < limit) {
      load_frame(voice, q.b, q.read_frame, dst);
      ++q.read_frame;
      ++voice->frames_read;
      if (q.read_frame == limit && q.loops_left > 0) {
        q.read_frame = q.b.loop_begin;
        if (q.loops_left != MIX_LOOP_INFINITE) --q.loops_left;
      } else if (q.read_frame >= limit) {
        q.read_done = true;
        q.end_mark = voice->frames_read;
        ++voice->queue_read;
      }
      return true;
    }
    q.read_done = true;
    q.end_mark = voice->frames_read;
    ++voice->queue_read;
  }
  std::memset(dst, 0, sizeof(float) * voice->format.channels);
  return false;
}

// Buffers whose last frame has been played leave the queue.
void retire_played(MixVoice* voice) {
  while (voice->queue_count > 0 && voice->queue_read > 0) {
    MixQueuedBuffer& q = voice->queue[voice->queue_head];
    if (!q.read_done || q.end_mark > voice->samples_played) break;
    if (q.b.flags & MIX_END_OF_STREAM) voice->ended = true;
    voice->queue_head = (voice->queue_head + 1) % MIX_MAX_QUEUED_BUFFERS;
    --voice->queue_count;
    --voice->queue_read;
    if (voice->packets) mix_packets_head_left(voice->packets);
  }
}

void shift(MixVoice* voice) {
  if (voice->window_real[1]) {
    ++voice->samples_played;
    retire_played(voice);
  }
  const uint32_t ch = voice->format.channels;
  std::memmove(voice->window, voice->window + ch, sizeof(float) * 3 * ch);
  voice->window_real[0] = voice->window_real[1];
  voice->window_real[1] = voice->window_real[2];
  voice->window_real[2] = voice->window_real[3];
  voice->window_real[3] = read_frame(voice, voice->window + 3 * ch);
}

bool prime(MixVoice* voice) {
  if (voice->queue_read >= voice->queue_count) return false;
  std::memset(voice->window, 0, sizeof(voice->window));
  voice->window_real[0] = false;
  for (uint32_t k = 1; k < 4; ++k) voice->window_real[k] = read_frame(voice, voice->window + k * voice->format.channels);
  voice->phase = 0.0;
  voice->primed = true;
  return true;
}

}  // namespace

void mix_source_reset(MixVoice* voice) {
  voice->queue_head = voice->queue_count = voice->queue_read = 0;
  voice->frames_read = voice->samples_played;
  voice->primed = false;
  voice->phase = 0.0;
  std::memset(voice->window, 0, sizeof(voice->window));
  for (bool& r : voice->window_real) r = false;
  if (voice->packets) mix_packets_reset(voice->packets);
}

namespace {

// Renders until `frames` are out or the stream ends; returns the frames made.
// Without `out` the voice only moves on as it would while rendering.
template <uint32_t CH>
uint32_t render_run(MixVoice* voice, float* out, uint32_t frames, double step) {
  const uint32_t ch = CH ? CH : voice->format.channels;
  const float* w = voice->window;
  double phase = voice->phase;
  for (uint32_t n = 0; n < frames; ++n) {
    if (out) {
      // Catmull-Rom weights; at phase 0 the frame itself, exactly.
      const float t = static_cast<float>(phase);
      const float t2 = t * t, t3 = t2 * t;
      const float a = 0.5f * (-t3 + 2.0f * t2 - t);
      const float b = 0.5f * (3.0f * t3 - 5.0f * t2) + 1.0f;
      const float c = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
      const float d = 0.5f * (t3 - t2);
      for (uint32_t k = 0; k < ch; ++k)
        out[n * ch + k] = a * w[k] + b * w[ch + k] + c * w[2 * ch + k] + d * w[3 * ch + k];
    }
    phase += step;
    if (phase >= 1.0) {
      do {
        phase -= 1.0;
        shift(voice);
      } while (phase >= 1.0);
      // A finished stream leaves the window empty: the next one starts afresh.
      if (voice->ended && !voice->window_real[1] && !voice->window_real[2] && voice->queue_read >= voice->queue_count) {
        voice->primed = false;
        voice->phase = 0.0;
        return n + 1;
      }
    }
  }
  voice->phase = phase;
  return frames;
}

}  // namespace

void mix_source_render(MixVoice* voice, uint32_t frames, double step) {
  const uint32_t ch = voice->format.channels;
  float* out = voice->scratch.data();
  uint32_t n = 0;
  if (voice->primed || prime(voice)) {
    if (ch == 2) n = render_run<2>(voice, out, frames, step);
    else if (ch == 1) n = render_run<1>(voice, out, frames, step);
    else n = render_run<0>(voice, out, frames, step);
  }
  std::memset(out + n * ch, 0, sizeof(float) * (frames - n) * ch);
}

void mix_source_advance(MixVoice* voice, uint32_t frames, double step) {
  if (voice->primed || prime(voice)) {
    if (voice->format.channels == 2) render_run<2>(voice, nullptr, frames, step);
    else if (voice->format.channels == 1) render_run<1>(voice, nullptr, frames, step);
    else render_run<0>(voice, nullptr, frames, step);
  }
}

bool mix_submit_buffer(MixVoice* voice, const MixBuffer& buffer) {
  if (!voice || voice->kind != MIX_KIND_SOURCE || !buffer.data || voice->format.kind == MIX_OPUS) return false;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  return mix_enqueue_locked(voice, buffer, buffer_frames(voice, buffer), nullptr, 0);
}

bool mix_enqueue_locked(MixVoice* voice, const MixBuffer& buffer, uint32_t total, const uint8_t* table,
                        uint32_t packets) {
  if (voice->queue_count >= MIX_MAX_QUEUED_BUFFERS) return false;
  const uint64_t pend = buffer.play_length ? uint64_t{buffer.play_begin} + buffer.play_length : total;
  // A packet buffer may be all settling: its packets decode, none plays.
  const bool settle_only = table && buffer.play_begin == total && buffer.play_length == 0;
  if (!settle_only && (buffer.play_begin >= total || pend > total || pend <= buffer.play_begin)) return false;
  if (buffer.loop_count > 0) {
    const uint64_t lend = buffer.loop_length ? uint64_t{buffer.loop_begin} + buffer.loop_length : pend;
    if (buffer.loop_begin >= lend || lend > pend) return false;
  }
  MixQueuedBuffer& q = voice->queue[(voice->queue_head + voice->queue_count) % MIX_MAX_QUEUED_BUFFERS];
  q.b = buffer;
  q.table = table;
  q.packets = packets;
  q.read_frame = buffer.play_begin;
  q.play_end = static_cast<uint32_t>(pend);
  q.loop_end = buffer.loop_count > 0 ? (buffer.loop_length ? buffer.loop_begin + buffer.loop_length : q.play_end) : q.play_end;
  q.loops_left = buffer.loop_count;
  q.end_mark = 0;
  q.read_done = false;
  ++voice->queue_count;
  voice->ended = false;
  return true;
}

void mix_flush_buffers(MixVoice* voice) {
  if (!voice || voice->kind != MIX_KIND_SOURCE) return;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  mix_source_reset(voice);
}

void mix_exit_loop(MixVoice* voice) {
  if (!voice || voice->kind != MIX_KIND_SOURCE) return;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  for (uint32_t i = voice->queue_read; i < voice->queue_count; ++i)
    voice->queue[(voice->queue_head + i) % MIX_MAX_QUEUED_BUFFERS].loops_left = 0;
}

void mix_get_state(const MixVoice* voice, MixVoiceState* out) {
  *out = MixVoiceState{};
  if (!voice) return;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  out->running = voice->running;
  if (voice->kind != MIX_KIND_SOURCE) return;
  out->buffers_queued = voice->queue_count;
  out->samples_played = voice->samples_played;
  out->ended = voice->ended;
  out->current_context = voice->queue_count ? voice->queue[voice->queue_head].b.context : nullptr;
}
