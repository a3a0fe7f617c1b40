// The voice graph: voices, sends, operation sets and the render of one
// quantum (sources, then submixes by stage, then the mastering voice).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/mix/mix_internal.h"

// Mixes the voices one quantum at a time. The setters record changes as MixOp entries, which wait
// in `pending` until mix_commit moves their set to `committed`, or go there directly.
// mix_render_quantum_locked applies the committed ones first, then walks g_mix.voices in order,
// each voice adding its frames to the `acc` buffers of its destinations, and ends by scaling the
// master's `acc` into g_mix.out. That walk relies on the vector's order, sources first and then
// submixes by stage, which the create functions keep. Creating, destroying and re-routing voices
// act at once, under the same g_mix.lock that the render's caller must already hold.
MixState g_mix;

namespace {

// Default gains of a send: channel to channel, a mono source to every
// channel, a stereo source folded to mono at half each.
void default_matrix(float* matrix, uint32_t src, uint32_t dst) {
  std::memset(matrix, 0, sizeof(float) * MIX_MAX_CHANNELS * MIX_MAX_CHANNELS);
  for (uint32_t d = 0; d < dst; ++d)
    for (uint32_t s = 0; s < src; ++s) {
      // A mono source is tested first, so 1 to 1 and 1 to 2 both give 1.0 everywhere. 2 to 1 gives
      // 0.5 and 0.5, and 2 to 4 gives the identity, with destination channels 2 and 3 left silent.
      float g = 0.0f;
      if (src == 1) g = 1.0f;
      else if (dst == 1) g = 1.0f / static_cast<float>(src);
      else if (s == d) g = 1.0f;
      // Cells are packed by the actual source count, not by MIX_MAX_CHANNELS, so a matrix has to
      // be rebuilt whenever its voice's out_channels changes.
      matrix[d * src + s] = g;
    }
}

// The lower bound also keeps zero out of the rate divisions: a submix asked for at rate 0 runs at
// 1000.
uint32_t clamp_rate(uint32_t rate) { return std::clamp<uint32_t>(rate, 1000, 192000); }

// Room for one quantum at `rate` against the master rate, with slack for
// rounding and the rate converter.
size_t quantum_capacity(uint32_t rate) {
  const uint32_t m = g_mix.device.rate ? g_mix.device.rate : 48000;
  return static_cast<size_t>(MIX_QUANTUM_FRAMES) * rate / m + 8;
}

MixVoice* new_voice(MixVoiceKind kind, uint16_t channels, uint32_t rate, uint32_t stage) {
  MixVoice* v = new MixVoice;
  v->kind = kind;
  v->channels = channels;
  v->out_channels = channels;
  v->rate = rate;
  v->stage = stage;
  // Both buffers are sized for MIX_MAX_CHANNELS whatever `channels` says, because a reverb may
  // later change out_channels and nothing in apply() grows them.
  const size_t cap = quantum_capacity(rate) * MIX_MAX_CHANNELS;
  v->acc.assign(cap, 0.0f);
  v->scratch.assign(cap, 0.0f);
  // Sources wait for a start operation. The render tests this flag on sources only.
  v->running = kind != MIX_KIND_SOURCE;
  return v;
}

MixSendSlot* find_send(MixVoice* voice, MixVoice* dest) {
  for (MixSendSlot& s : voice->sends)
    if (s.dest == dest) return &s;
  // Null is an ordinary result: an operation may name a destination its voice no longer sends to,
  // and apply() then ignores it. If two sends share a destination, the first one is found.
  return nullptr;
}

uint32_t send_rate(const MixVoice* voice) {
  // mix_set_sends accepts only destinations of one rate, so the first send speaks for all of them.
  if (voice->sends.empty()) return g_mix.master ? g_mix.master->rate : voice->rate;
  return voice->sends[0].dest->rate;
}

// Frames at `rate` in the master frames [from, to).
uint32_t frames_at(uint32_t rate, uint64_t from, uint64_t to) {
  const uint64_t m = g_mix.device.rate;
  // Subtracting two rounded-down running totals keeps rounding from building up. At 44100 against
  // a 48000 device, master frames 0 to 100 give 91 frames and 100 to 200 give 183 - 91 = 92, so
  // the sum stays exact over any run of quanta.
  return static_cast<uint32_t>(to * rate / m - from * rate / m);
}

void apply(const MixOp& op) {
  MixVoice* v = op.voice;
  switch (op.kind) {
    case MIX_OP_VOLUME: v->volume = op.value; break;
    case MIX_OP_RATIO: v->ratio = std::clamp(op.value, 1.0f / 1024.0f, v->max_ratio); break;
    case MIX_OP_MATRIX:
      if (MixSendSlot* s = find_send(v, op.dest)) {
        // Starting from the defaults gives a value to cells the caller's matrix does not cover. A
        // 1x1 matrix of 0.3 on a stereo to stereo send sets cell (0,0) to 0.3 and leaves (1,1) at
        // 1. The two sides use different strides: op.src_channels for the caller's, out_channels
        // for the slot's.
        default_matrix(s->matrix, v->out_channels, op.dest->channels);
        for (uint32_t d = 0; d < op.dest_channels && d < op.dest->channels; ++d)
          for (uint32_t c = 0; c < op.src_channels && c < v->out_channels; ++c)
            s->matrix[d * v->out_channels + c] = op.matrix[d * op.src_channels + c];
      }
      break;
    case MIX_OP_FILTER:
      if (MixSendSlot* s = find_send(v, op.dest)) {
        s->filter = op.filter;
        // This alone does not make the filter run: send_out also needs use_filter, which is chosen
        // when the sends are set.
        s->filter_on = true;
      }
      break;
    case MIX_OP_REVERB:
      if (!v->reverb) v->reverb = mix_reverb_create(v->rate);
      mix_reverb_set(v->reverb, op.reverb, op.dest_channels);
      v->reverb_on = true;
      v->out_channels = mix_reverb_out_channels(v->reverb);
      // The new channel count changes the stride of every send matrix, so all go back to the
      // defaults. A matrix operation must therefore be queued after the reverb operation to keep
      // its gains.
      for (MixSendSlot& s : v->sends) default_matrix(s.matrix, v->out_channels, s.dest->channels);
      break;
    case MIX_OP_START: v->running = true; break;
    case MIX_OP_STOP: v->running = false; break;
  }
}

void queue_op(MixOp& op, uint32_t set) {
  op.set = set;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  // Even an immediate operation waits for the next render, and operations are applied in the order
  // they reached `committed`.
  if (set == MIX_COMMIT_NOW) g_mix.committed.push_back(op);
  else g_mix.pending.push_back(op);
}

MixOp make_op(MixOpKind kind, MixVoice* mix_voice) {
  MixOp op;
  // MixOp has no default initialisers. `dest` in particular must be null in operations without a
  // destination, since mix_destroy_voice compares it for every queued operation.
  std::memset(static_cast<void*>(&op), 0, sizeof(op));
  op.kind = kind;
  op.voice = mix_voice;
  return op;
}

// Adds `frames` frames of `src` (channels `sc`) to each send of `v`.
void send_out(MixVoice* voice, float* src, uint32_t sc, uint32_t frames, uint32_t dest_frames) {
  const uint32_t n = std::min(frames, dest_frames);
  for (MixSendSlot& s : voice->sends) {
    MixVoice* d = s.dest;
    // Marks a submix as having input this quantum. Silent sources that the render skips never get
    // here, so a submix with only such inputs can be skipped too.
    d->fed = true;
    const uint32_t dc = d->channels;
    const float* tmp = src;
    if (s.use_filter && s.filter_on) {
      // The filter runs after the matrix on the destination's channels.
      float mixed[MIX_QUANTUM_FRAMES * MIX_MAX_CHANNELS];
      // `mixed` holds MIX_QUANTUM_FRAMES frames, but a destination faster than the device takes
      // more per quantum, so the work goes in chunks. s.state carries the filter's memory from one
      // chunk to the next.
      for (uint32_t at = 0; at < n; at += MIX_QUANTUM_FRAMES) {
        const uint32_t m = std::min<uint32_t>(n - at, MIX_QUANTUM_FRAMES);
        for (uint32_t f = 0; f < m; ++f)
          for (uint32_t c = 0; c < dc; ++c) {
            float acc = 0.0f;
            for (uint32_t k = 0; k < sc; ++k) acc += s.matrix[c * sc + k] * src[(at + f) * sc + k];
            mixed[f * dc + c] = acc;
          }
        // The filter runs on this send's own mix before it is added to `acc`; run on `acc` itself
        // it would also filter what other voices had already put there.
        mix_filter_run(s.filter, &s.state, mixed, m, dc);
        float* out = d->acc.data() + static_cast<size_t>(at) * dc;
        for (uint32_t i = 0; i < m * dc; ++i) out[i] += mixed[i];
      }
      continue;
    }
    float* out = d->acc.data();
    if (sc == 1 && dc == 2) {
      // A mono source spread to a stereo bus: the general sums (from 0) for
      // one input channel.
      const float a = s.matrix[0], b = s.matrix[1];
      for (uint32_t f = 0; f < n; ++f) {
        const float x = tmp[f];
        // Adding to 0.0f turns a product of -0.0 into +0.0, just as the general loop's accumulator
        // does.
        out[f * 2] += 0.0f + a * x;
        out[f * 2 + 1] += 0.0f + b * x;
      }
      continue;
    }
    if (sc == 2 && dc == 2) {
      // Rows are destinations: matrix[1] is input channel 1 into output 0, and matrix[2] is input
      // 0 into output 1.
      const float a = s.matrix[0], b = s.matrix[1], c2 = s.matrix[2], e = s.matrix[3];
      for (uint32_t f = 0; f < n; ++f) {
        const float l = tmp[f * 2], r = tmp[f * 2 + 1];
        out[f * 2] += a * l + b * r;
        out[f * 2 + 1] += c2 * l + e * r;
      }
      continue;
    }
    for (uint32_t f = 0; f < n; ++f)
      for (uint32_t c = 0; c < dc; ++c) {
        float acc = 0.0f;
        for (uint32_t k = 0; k < sc; ++k) acc += s.matrix[c * sc + k] * tmp[f * sc + k];
        out[f * dc + c] += acc;
      }
  }
}

// Converts a submix's frames to its destinations' rate through the cubic,
// keeping a few frames of delay so that every quantum is filled.
float* convert_rate(MixVoice* voice, const float* in, uint32_t in_frames, uint32_t ch, uint32_t want) {
  MixRateConverter& k = voice->converter;
  const size_t cap = (quantum_capacity(send_rate(voice)) + 16) * ch;
  // True on first use and after mix_set_sends has emptied `out`. The refill starts with four
  // frames of zeros, a reserve that covers quanta in which rounding yields a frame fewer than
  // wanted.
  if (k.out.size() < cap * 2) {
    k.out.assign(cap * 2, 0.0f);
    k.out_frames = 4;  // the converter's delay
    k.phase = 0.0;
  }
  // Input frames per output frame. From 24000 to 48000 the step is 0.5, so each input frame emits
  // at phases 0 and 0.5. From 96000 to 48000 it is 2, so every second input frame emits one.
  k.step = static_cast<double>(voice->rate) / send_rate(voice);
  for (uint32_t i = 0; i < in_frames; ++i) {
    // The window keeps the last four input frames, newest at index 3, with a fixed stride of
    // MIX_MAX_CHANNELS. It persists between calls, so the curve runs on across quantum borders.
    std::memmove(k.window, k.window + MIX_MAX_CHANNELS, sizeof(float) * 3 * MIX_MAX_CHANNELS);
    for (uint32_t c = 0; c < ch; ++c) k.window[3 * MIX_MAX_CHANNELS + c] = in[i * ch + c];
    // Emit every output frame whose position lies between window[1] and window[2].
    while (k.phase < 1.0) {
      if ((k.out_frames + 1) * ch > k.out.size()) break;
      const float t = static_cast<float>(k.phase);
      for (uint32_t c = 0; c < ch; ++c)
        k.out[k.out_frames * ch + c] =
            mix_cubic(k.window[c], k.window[MIX_MAX_CHANNELS + c], k.window[2 * MIX_MAX_CHANNELS + c],
                      k.window[3 * MIX_MAX_CHANNELS + c], t);
      ++k.out_frames;
      k.phase += k.step;
    }
    k.phase -= 1.0;
  }
  float* dst = voice->scratch.data();
  // Leftover frames stay queued for the next quantum. With 4 waiting, 479 new and 480 wanted, 3
  // remain. If too few are ready, the end is filled with zeros.
  const uint32_t take = std::min(want, k.out_frames);
  std::memcpy(dst, k.out.data(), sizeof(float) * take * ch);
  std::memset(dst + take * ch, 0, sizeof(float) * (want - take) * ch);
  std::memmove(k.out.data(), k.out.data() + take * ch, sizeof(float) * (k.out_frames - take) * ch);
  k.out_frames -= take;
  return dst;
}

}  // namespace

MixVoice* mix_create_mastering() {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  // A second call returns the existing master. The result is null when there is none and the mixer
  // is not open.
  if (!g_mix.open || g_mix.master) return g_mix.master;
  g_mix.master = new_voice(MIX_KIND_MASTER, g_mix.device.channels, g_mix.device.rate, ~0u);
  return g_mix.master;
}

MixVoice* mix_create_submix(uint16_t channels, uint32_t rate, uint32_t stage) {
  if (channels == 0 || channels > MIX_MAX_CHANNELS) return nullptr;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  if (!g_mix.open || !g_mix.master) return nullptr;
  MixVoice* v = new_voice(MIX_KIND_SUBMIX, channels, clamp_rate(rate), stage);
  MixSendSlot s{};
  s.dest = g_mix.master;
  default_matrix(s.matrix, channels, g_mix.master->channels);
  v->sends.push_back(s);
  // Submixes after sources, in ascending stage.
  auto at = std::find_if(g_mix.voices.begin(), g_mix.voices.end(), [&](const MixVoice* voice) {
    // The strict comparison places a new submix behind those of its own stage: among stages 0, 2,
    // 2 a new 2 goes last and a new 1 goes right after the 0.
    return voice->kind == MIX_KIND_SUBMIX && voice->stage > stage;
  });
  g_mix.voices.insert(at, v);
  return v;
}

MixVoice* mix_create_source(const MixFormat& mix_format, float max_ratio) {
  if (mix_format.channels == 0 || mix_format.channels > MIX_MAX_CHANNELS || mix_format.rate == 0) return nullptr;
  if (mix_format.kind != MIX_PCM16 && mix_format.kind != MIX_FLOAT32) return nullptr;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  if (!g_mix.open || !g_mix.master) return nullptr;
  MixVoice* v = new_voice(MIX_KIND_SOURCE, mix_format.channels, clamp_rate(mix_format.rate), 0);
  v->format = mix_format;
  v->format.rate = v->rate;
  // The floor matches the lower bound that apply() clamps the ratio with, so that std::clamp never
  // gets an upper bound below its lower one.
  v->max_ratio = std::clamp(max_ratio, 1.0f / 1024.0f, 4.0f);
  MixSendSlot s{};
  s.dest = g_mix.master;
  default_matrix(s.matrix, mix_format.channels, g_mix.master->channels);
  v->sends.push_back(s);
  // Inserting at the front keeps every source ahead of every submix, so the submixes' inputs are
  // complete before they run.
  g_mix.voices.insert(g_mix.voices.begin(), v);
  return v;
}

void mix_destroy_voice(MixVoice* mix_voice) {
  if (!mix_voice) return;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  auto drop = [mix_voice](std::vector<MixOp>& ops) {
    ops.erase(std::remove_if(ops.begin(), ops.end(),
                             [mix_voice](const MixOp& op) { return op.voice == mix_voice || op.dest == mix_voice; }),
              ops.end());
  };
  // Queued operations hold raw pointers, so those naming this voice, as target or as destination,
  // must go before it is deleted.
  drop(g_mix.pending);
  drop(g_mix.committed);
  // Voices that lose their last send are not re-routed to the master. The render then skips such a
  // source entirely, and its position stands still until it is given sends again.
  for (MixVoice* o : g_mix.voices)
    o->sends.erase(std::remove_if(o->sends.begin(), o->sends.end(),
                                  [mix_voice](const MixSendSlot& slot) { return slot.dest == mix_voice; }),
                   o->sends.end());
  g_mix.voices.erase(std::remove(g_mix.voices.begin(), g_mix.voices.end(), mix_voice), g_mix.voices.end());
  if (g_mix.master == mix_voice) g_mix.master = nullptr;
  if (mix_voice->reverb) mix_reverb_destroy(mix_voice->reverb);
  delete mix_voice;
}

bool mix_set_sends(MixVoice* voice, const MixSend* sends, uint32_t count) {
  if (!voice || voice->kind == MIX_KIND_MASTER) return false;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  // Everything is checked before the old sends are cleared, so a refused call changes nothing. A
  // submix may feed only submixes of a higher stage, which rules out loops and ensures the
  // destination renders later in the same quantum.
  for (uint32_t i = 0; i < count; ++i)
    if (!sends[i].dest || sends[i].dest == voice || sends[i].dest->rate != sends[0].dest->rate ||
        (voice->kind == MIX_KIND_SUBMIX && sends[i].dest->kind == MIX_KIND_SUBMIX &&
         sends[i].dest->stage <= voice->stage))
      return false;
  voice->sends.clear();
  if (count == 0 && g_mix.master) {
    MixSendSlot s{};
    s.dest = g_mix.master;
    default_matrix(s.matrix, voice->out_channels, g_mix.master->channels);
    voice->sends.push_back(s);
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Each slot starts afresh, with default gains, the filter off and its memory zeroed. Earlier
    // matrix and filter settings have to be queued again after re-routing.
    MixSendSlot s{};
    s.dest = sends[i].dest;
    s.use_filter = sends[i].use_filter;
    default_matrix(s.matrix, voice->out_channels, s.dest->channels);
    voice->sends.push_back(s);
  }
  // An empty buffer makes convert_rate set itself up again, with its starting delay, for the new
  // destination rate.
  voice->converter.out.clear();
  return true;
}

void mix_set_volume(MixVoice* voice, float volume, uint32_t set) {
  if (!voice) return;
  MixOp op = make_op(MIX_OP_VOLUME, voice);
  op.value = volume;
  queue_op(op, set);
}

void mix_set_frequency_ratio(MixVoice* voice, float ratio, uint32_t set) {
  if (!voice || voice->kind != MIX_KIND_SOURCE) return;
  MixOp op = make_op(MIX_OP_RATIO, voice);
  op.value = ratio;
  queue_op(op, set);
}

float mix_get_frequency_ratio(const MixVoice* voice) {
  if (!voice) return 0.0f;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  // This is the ratio in force: a queued change shows only once a render has applied it, and then
  // as clamped.
  return voice->ratio;
}

void mix_set_output_matrix(MixVoice* voice, MixVoice* dest, uint32_t sc, uint32_t dc,
                           const float* levels, uint32_t set) {
  if (!voice || !dest || sc == 0 || dc == 0 || sc > MIX_MAX_CHANNELS || dc > MIX_MAX_CHANNELS) return;
  MixOp op = make_op(MIX_OP_MATRIX, voice);
  op.dest = dest;
  op.src_channels = static_cast<uint16_t>(sc);
  op.dest_channels = static_cast<uint16_t>(dc);
  // The levels are copied now, so the caller's array need not outlive the call.
  std::memcpy(op.matrix, levels, sizeof(float) * sc * dc);
  queue_op(op, set);
}

void mix_set_send_filter(MixVoice* voice, MixVoice* dest, const MixFilter& filter, uint32_t set) {
  if (!voice || !dest) return;
  MixOp op = make_op(MIX_OP_FILTER, voice);
  op.dest = dest;
  op.filter = filter;
  queue_op(op, set);
}

void mix_set_reverb(MixVoice* submix, const MixReverb& params, uint16_t out_channels, uint32_t set) {
  // mix_reverb_run reads stereo frames, hence the demand for two input channels.
  if (!submix || submix->kind != MIX_KIND_SUBMIX || submix->channels != 2) return;
  MixOp op = make_op(MIX_OP_REVERB, submix);
  op.reverb = params;
  op.dest_channels = out_channels;
  queue_op(op, set);
}

void mix_start(MixVoice* voice, uint32_t set) {
  if (!voice) return;
  MixOp op = make_op(MIX_OP_START, voice);
  queue_op(op, set);
}

void mix_stop(MixVoice* voice, uint32_t set) {
  if (!voice) return;
  MixOp op = make_op(MIX_OP_STOP, voice);
  queue_op(op, set);
}

void mix_commit(uint32_t set) {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  auto& p = g_mix.pending;
  // The whole set moves under one lock, in its original order, so its changes all take effect in
  // the same quantum.
  for (const MixOp& op : p)
    if (op.set == set) g_mix.committed.push_back(op);
  p.erase(std::remove_if(p.begin(), p.end(), [set](const MixOp& op) { return op.set == set; }), p.end());
}

namespace {

// Whether zeros sent on by a voice change nothing: no rate converter to
// advance and no send filter whose memory would decay.
bool adds_nothing(const MixVoice* voice, uint32_t out_rate) {
  // Sources are resampled while they are read, so only submixes have a converter whose state must
  // move on.
  if (voice->kind == MIX_KIND_SUBMIX && !voice->sends.empty() && out_rate != voice->rate) return false;
  for (const MixSendSlot& s : voice->sends)
    if (s.use_filter && s.filter_on) return false;
  return true;
}

}  // namespace

void mix_render_quantum_locked(uint32_t frames) {
  for (const MixOp& op : g_mix.committed) apply(op);
  g_mix.committed.clear();
  MixVoice* master = g_mix.master;
  const uint64_t from = g_mix.master_frames, to = from + frames;
  g_mix.master_frames = to;
  ++g_mix.quanta;
  const uint32_t mc = g_mix.device.channels;
  g_mix.out.resize(static_cast<size_t>(frames) * mc);
  if (!master) {
    std::fill(g_mix.out.begin(), g_mix.out.end(), 0.0f);
    return;
  }
  // Only the quantum's frames of each input are summed into and read: the
  // rest of the room stays as it was.
  const auto clear_input = [from, to](MixVoice* v) {
    const size_t used = static_cast<size_t>(frames_at(v->rate, from, to)) * v->channels;
    std::fill_n(v->acc.begin(), std::min(used, v->acc.size()), 0.0f);
  };
  for (MixVoice* v : g_mix.voices)
    if (v->kind == MIX_KIND_SUBMIX) {
      clear_input(v);
      v->fed = false;
    }
  clear_input(master);

  for (MixVoice* v : g_mix.voices) {
    const uint32_t out_rate = send_rate(v);
    const uint32_t n = frames_at(out_rate, from, to);
    if (v->kind == MIX_KIND_SOURCE) {
      if (!v->running || v->sends.empty()) continue;
      // Source frames per output frame: ratio 1.5 on a 44100 source into a 48000 destination gives
      // 1.378125.
      const double step = static_cast<double>(v->ratio) * v->rate / out_rate;
      // A silent voice still plays on (its position and decoder advance),
      // but what it would add is zeros.
      if (v->volume == 0.0f && adds_nothing(v, out_rate)) {
        mix_source_advance(v, n, step);
        continue;
      }
      mix_source_render(v, n, step);
      float* s = v->scratch.data();
      if (v->volume != 1.0f)
        for (uint32_t i = 0; i < n * v->channels; ++i) s[i] *= v->volume;
      send_out(v, s, v->channels, n, n);
      continue;
    }
    // Submix: effect, volume, rate, sends. One that nothing fed holds
    // zeros: without an effect it adds nothing.
    if (!v->fed && !(v->reverb_on && v->reverb) && adds_nothing(v, out_rate)) continue;
    // Counted at the submix's own rate, while `n` counts at its destinations' rate. A submix with
    // a reverb gets here even when nothing fed it, so the reverb's tail plays out.
    const uint32_t in_n = frames_at(v->rate, from, to);
    float* data = v->acc.data();
    uint32_t ch = v->channels;
    if (v->reverb_on && v->reverb) {
      mix_reverb_run(v->reverb, v->acc.data(), v->scratch.data(), in_n);
      data = v->scratch.data();
      ch = mix_reverb_out_channels(v->reverb);
    }
    if (v->volume != 1.0f)
      for (uint32_t i = 0; i < in_n * ch; ++i) data[i] *= v->volume;
    if (!v->sends.empty() && out_rate != v->rate) {
      if (data == v->scratch.data()) {
        std::memcpy(v->acc.data(), data, sizeof(float) * in_n * ch);
        data = v->acc.data();
      }
      data = convert_rate(v, data, in_n, ch, n);
      send_out(v, data, ch, n, n);
    } else {
      send_out(v, data, ch, in_n, n);
    }
  }
  const float vol = master->volume;
  // With a ceiling the master keeps its headroom: a peak above it turns the gain
  // down at once (no frame leaves louder than the ceiling), and the gain
  // comes back over about a tenth of a second. Below it the mix is untouched.
  const float ceiling = g_mix.ceiling;
  if (ceiling <= 0.0f) {
    for (uint32_t i = 0; i < frames * mc; ++i) g_mix.out[i] = master->acc[i] * vol;
    return;
  }
  // The share of the missing gain won back per frame, about 0.0002 at 48000.
  const float recover = 1.0f - std::exp(-10.0f / static_cast<float>(master->rate));
  float gain = g_mix.limiter_gain;
  for (uint32_t f = 0; f < frames; ++f) {
    float peak = 0.0f;
    for (uint32_t c = 0; c < mc; ++c) peak = std::max(peak, std::fabs(master->acc[f * mc + c] * vol));
    // The small constant lets the gain actually reach 1 instead of creeping towards it for ever.
    if (gain < 1.0f) gain = std::min(1.0f, gain + (1.0f - gain) * recover + 1e-6f);
    // Tested after the recovery step, so the ceiling has the last word: with a ceiling of 0.9, a
    // peak of 1.8 sets the gain to 0.5. One gain serves all channels of the frame, which keeps
    // their balance.
    if (peak * gain > ceiling) gain = ceiling / peak;
    for (uint32_t c = 0; c < mc; ++c) g_mix.out[f * mc + c] = master->acc[f * mc + c] * vol * gain;
  }
  g_mix.limiter_gain = gain;
}

void mix_get_details(const MixVoice* voice, MixVoiceDetails* out) {
  *out = MixVoiceDetails{};
  // `out` has already been reset, so a null voice yields the default record.
  if (!voice) return;
  std::lock_guard<std::mutex> guard(g_mix.lock);
  *out = MixVoiceDetails{voice->rate, voice->channels, voice->out_channels, voice->volume,
                         static_cast<uint32_t>(voice->sends.size())};
}

uint64_t mix_quanta_rendered() {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  return g_mix.quanta;
}

void mix_set_ceiling(float ceiling) {
  std::lock_guard<std::mutex> guard(g_mix.lock);
  // Zero, negative and NaN values all turn the ceiling off, since none of them compares greater
  // than 0. The gain restarts at 1, so a reduction made under the old ceiling does not linger.
  g_mix.ceiling = ceiling > 0.0f ? std::min(ceiling, 1.0f) : 0.0f;
  g_mix.limiter_gain = 1.0f;
}
