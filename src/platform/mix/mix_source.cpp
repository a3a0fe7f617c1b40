// Source voices: the buffer queue and the cubic resampler that reads it.
#include <cstring>

#include "platform/mix/mix_internal.h"

namespace {

uint32_t frame_bytes(const MixFormat& f) {
  return f.channels * (f.kind == MIX_PCM16 ? 2u : 4u);
}

uint32_t buffer_frames(const MixVoice* v, const MixBuffer& b) {
  return b.bytes / frame_bytes(v->format);
}

// Where reading stops in the buffer's current pass.
inline uint32_t read_limit(const MixQueuedBuffer& q) {
  return q.loops_left > 0 ? q.loop_end : q.play_end;
}

void load_frame(const MixVoice* v, const MixBuffer& b, uint32_t frame, float* dst) {
  const uint32_t ch = v->format.channels;
  if (v->format.kind == MIX_PCM16) {
    const int16_t* s = static_cast<const int16_t*>(b.data) + static_cast<size_t>(frame) * ch;
    for (uint32_t c = 0; c < ch; ++c) dst[c] = s[c] * (1.0f / 32768.0f);
  } else {
    const float* s = static_cast<const float*>(b.data) + static_cast<size_t>(frame) * ch;
    for (uint32_t c = 0; c < ch; ++c) dst[c] = s[c];
  }
}

// Reads the next frame of the queue into dst; zeros and false when starved.
bool read_frame(MixVoice* v, float* dst) {
  while (v->queue_read < v->queue_count) {
    MixQueuedBuffer& q = v->queue[(v->queue_head + v->queue_read) % MIX_MAX_QUEUED_BUFFERS];
    const uint32_t limit = read_limit(q);
    if (q.read_frame < limit) {
      load_frame(v, q.b, q.read_frame, dst);
      ++q.read_frame;
      ++v->frames_read;
      if (q.read_frame == limit && q.loops_left > 0) {
        q.read_frame = q.b.loop_begin;
        if (q.loops_left != MIX_LOOP_INFINITE) --q.loops_left;
      } else if (q.read_frame >= limit) {
        q.read_done = true;
        q.end_mark = v->frames_read;
        ++v->queue_read;
      }
      return true;
    }
    q.read_done = true;
    q.end_mark = v->frames_read;
    ++v->queue_read;
  }
  std::memset(dst, 0, sizeof(float) * v->format.channels);
  return false;
}

// Buffers whose last frame has been played leave the queue.
void retire_played(MixVoice* v) {
  while (v->queue_count > 0 && v->queue_read > 0) {
    MixQueuedBuffer& q = v->queue[v->queue_head];
    if (!q.read_done || q.end_mark > v->samples_played) break;
    if (q.b.flags & MIX_END_OF_STREAM) v->ended = true;
    v->queue_head = (v->queue_head + 1) % MIX_MAX_QUEUED_BUFFERS;
    --v->queue_count;
    --v->queue_read;
  }
}

void shift(MixVoice* v) {
  if (v->window_real[1]) {
    ++v->samples_played;
    retire_played(v);
  }
  const uint32_t ch = v->format.channels;
  std::memmove(v->window, v->window + ch, sizeof(float) * 3 * ch);
  v->window_real[0] = v->window_real[1];
  v->window_real[1] = v->window_real[2];
  v->window_real[2] = v->window_real[3];
  v->window_real[3] = read_frame(v, v->window + 3 * ch);
}

bool prime(MixVoice* v) {
  if (v->queue_read >= v->queue_count) return false;
  std::memset(v->window, 0, sizeof(v->window));
  v->window_real[0] = false;
  for (uint32_t k = 1; k < 4; ++k) v->window_real[k] = read_frame(v, v->window + k * v->format.channels);
  v->phase = 0.0;
  v->primed = true;
  return true;
}

}  // namespace

void mix_source_reset(MixVoice* v) {
  v->queue_head = v->queue_count = v->queue_read = 0;
  v->frames_read = v->samples_played;
  v->primed = false;
  v->phase = 0.0;
  std::memset(v->window, 0, sizeof(v->window));
  for (bool& r : v->window_real) r = false;
}

namespace {

// Renders until `frames` are out or the stream ends; returns the frames made.
template <uint32_t CH>
uint32_t render_run(MixVoice* v, float* out, uint32_t frames, double step) {
  const uint32_t ch = CH ? CH : v->format.channels;
  const float* w = v->window;
  double phase = v->phase;
  for (uint32_t n = 0; n < frames; ++n) {
    // Catmull-Rom weights; at phase 0 the frame itself, exactly.
    const float t = static_cast<float>(phase);
    const float t2 = t * t, t3 = t2 * t;
    const float a = 0.5f * (-t3 + 2.0f * t2 - t);
    const float b = 0.5f * (3.0f * t3 - 5.0f * t2) + 1.0f;
    const float c = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
    const float d = 0.5f * (t3 - t2);
    for (uint32_t k = 0; k < ch; ++k)
      out[n * ch + k] = a * w[k] + b * w[ch + k] + c * w[2 * ch + k] + d * w[3 * ch + k];
    phase += step;
    if (phase >= 1.0) {
      do {
        phase -= 1.0;
        shift(v);
      } while (phase >= 1.0);
      // A finished stream leaves the window empty: the next one starts afresh.
      if (v->ended && !v->window_real[1] && !v->window_real[2] && v->queue_read >= v->queue_count) {
        v->primed = false;
        v->phase = 0.0;
        return n + 1;
      }
    }
  }
  v->phase = phase;
  return frames;
}

}  // namespace

void mix_source_render(MixVoice* v, uint32_t frames, double step) {
  const uint32_t ch = v->format.channels;
  float* out = v->scratch.data();
  uint32_t n = 0;
  if (v->primed || prime(v)) {
    if (ch == 2) n = render_run<2>(v, out, frames, step);
    else if (ch == 1) n = render_run<1>(v, out, frames, step);
    else n = render_run<0>(v, out, frames, step);
  }
  std::memset(out + n * ch, 0, sizeof(float) * (frames - n) * ch);
}

bool mix_submit_buffer(MixVoice* v, const MixBuffer& b) {
  if (!v || v->kind != MIX_KIND_SOURCE || !b.data) return false;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  if (v->queue_count >= MIX_MAX_QUEUED_BUFFERS) return false;
  const uint32_t total = buffer_frames(v, b);
  const uint64_t pend = b.play_length ? uint64_t{b.play_begin} + b.play_length : total;
  if (b.play_begin >= total || pend > total || pend <= b.play_begin) return false;
  if (b.loop_count > 0) {
    const uint64_t lend = b.loop_length ? uint64_t{b.loop_begin} + b.loop_length : pend;
    if (b.loop_begin >= lend || lend > pend) return false;
  }
  MixQueuedBuffer& q = v->queue[(v->queue_head + v->queue_count) % MIX_MAX_QUEUED_BUFFERS];
  q.b = b;
  q.read_frame = b.play_begin;
  q.play_end = static_cast<uint32_t>(pend);
  q.loop_end = b.loop_count > 0 ? (b.loop_length ? b.loop_begin + b.loop_length : q.play_end) : q.play_end;
  q.loops_left = b.loop_count;
  q.end_mark = 0;
  q.read_done = false;
  ++v->queue_count;
  v->ended = false;
  return true;
}

void mix_flush_buffers(MixVoice* v) {
  if (!v || v->kind != MIX_KIND_SOURCE) return;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  mix_source_reset(v);
}

void mix_exit_loop(MixVoice* v) {
  if (!v || v->kind != MIX_KIND_SOURCE) return;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  for (uint32_t i = v->queue_read; i < v->queue_count; ++i)
    v->queue[(v->queue_head + i) % MIX_MAX_QUEUED_BUFFERS].loops_left = 0;
}

void mix_get_state(const MixVoice* v, MixVoiceState* out) {
  *out = MixVoiceState{};
  if (!v) return;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  out->running = v->running;
  if (v->kind != MIX_KIND_SOURCE) return;
  out->buffers_queued = v->queue_count;
  out->samples_played = v->samples_played;
  out->ended = v->ended;
  out->current_context = v->queue_count ? v->queue[v->queue_head].b.context : nullptr;
}
