// The reverb effect of a submix: a room filter, early reflections from a
// tapped delay with diffusion, and a late tail from an eight-line feedback
// delay network whose lines lose 60 dB over the decay time (in three bands,
// shaped by the low and high EQ), then rear delays for six-channel output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/mix/mix_internal.h"

namespace {

constexpr int kLines = 8;
constexpr float kLineMs[kLines] = {29.7f, 37.1f, 41.1f, 43.7f, 53.3f, 59.9f, 67.9f, 73.1f};
constexpr float kTapMs[2][4] = {{0.0f, 4.3f, 9.7f, 16.1f}, {1.9f, 6.7f, 12.3f, 19.9f}};
constexpr float kTapGain[4] = {1.0f, 0.8f, 0.65f, 0.5f};
// Below this the wet output is far under a 16-bit step: a tail that quiet,
// with no input left in the pre-delays, is let go.
constexpr float kQuietLevel = 1e-7f;

}  // namespace

// A power-of-two delay line: the state's lines, taps and all-pass stages.
struct MixReverbDelay {
  std::vector<float> buf;
  uint32_t mask = 0, pos = 0;
  void init(uint32_t max_frames) {
    uint32_t n = 1;
    while (n < max_frames + 1) n <<= 1;
    buf.assign(n, 0.0f);
    mask = n - 1;
    pos = 0;
  }
  void push(float x_value) { buf[pos] = x_value; pos = (pos + 1) & mask; }
  void clear() { std::fill(buf.begin(), buf.end(), 0.0f); }
  // The sample pushed `d` pushes ago (d >= 1).
  float tap(uint32_t delta) const { return buf[(pos - delta) & mask]; }
};

struct MixReverbAllpass {
  MixReverbDelay d;
  uint32_t len = 1;
  float run(float x_value, float gain) {
    const float z = d.tap(len);
    const float v = x_value + gain * z;
    d.push(v);
    return z - gain * v;
  }
};

namespace {

float db(float value) { return std::pow(10.0f, value / 20.0f); }
float one_pole(float hz, float rate) {
  const float c = 1.0f - std::exp(-2.0f * 3.14159265f * hz / rate);
  return c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
}

}  // namespace

struct MixReverbState {
  float rate;
  uint16_t out_channels = 2;
  MixReverb p{};
  // Derived values.
  float wet = 1.0f, room_coef = 1.0f, room_main = 1.0f, room_hf = 1.0f;
  float early_gain = 1.0f, late_gain = 1.0f, early_diff = 0.5f, late_diff = 0.5f;
  float pos_gain[2] = {1.0f, 1.0f}, cross[2] = {0.0f, 0.0f};
  uint32_t early_taps[2][4] = {};
  uint32_t late_delay = 1, rear_delay = 1;
  uint32_t line_len[kLines] = {};
  float g_low[kLines] = {}, g_mid[kLines] = {}, g_high[kLines] = {};
  float low_coef = 0.0f, high_coef = 0.0f;
  // Memory.
  float room_lp[2] = {};
  MixReverbDelay pre[2];
  MixReverbDelay mono_pre;
  MixReverbAllpass early_ap[2][2];
  MixReverbDelay lines[kLines];
  float line_lo[kLines] = {}, line_hi[kLines] = {};
  MixReverbAllpass late_ap[2];
  MixReverbDelay rear[2];
  // Silent input frames in a row, and whether all memory is zero: a quiet
  // reverb fed silence gives silence without running.
  uint32_t silent_frames = 0;
  uint32_t pre_frames = 1;  // the longest reach of the pre-delays' taps
  bool quiet = true;

  void clear_memory() {
    room_lp[0] = room_lp[1] = 0.0f;
    for (MixReverbDelay& d : pre) d.clear();
    mono_pre.clear();
    for (auto& side : early_ap)
      for (MixReverbAllpass& a : side) a.d.clear();
    for (MixReverbDelay& d : lines) d.clear();
    std::fill(std::begin(line_lo), std::end(line_lo), 0.0f);
    std::fill(std::begin(line_hi), std::end(line_hi), 0.0f);
    for (MixReverbAllpass& a : late_ap) a.d.clear();
    for (MixReverbDelay& d : rear) d.clear();
  }
};

MixReverbState* mix_reverb_create(uint32_t rate) {
  MixReverbState* r = new MixReverbState;
  r->rate = static_cast<float>(rate);
  const uint32_t ms = rate / 1000 + 1;
  for (MixReverbDelay& d : r->pre) d.init(400 * ms);
  r->mono_pre.init(400 * ms);
  for (auto& side : r->early_ap)
    for (MixReverbAllpass& a : side) a.d.init(20 * ms);
  for (MixReverbDelay& d : r->lines) d.init(80 * ms);
  for (MixReverbAllpass& a : r->late_ap) a.d.init(20 * ms);
  for (MixReverbDelay& d : r->rear) d.init(260 * ms);
  mix_reverb_set(r, mix_reverb_defaults(), 2);
  return r;
}

void mix_reverb_destroy(MixReverbState* reverb) { delete reverb; }

uint16_t mix_reverb_out_channels(const MixReverbState* reverb) { return reverb->out_channels; }

void mix_reverb_set(MixReverbState* reverb, const MixReverb& mix_reverb, uint16_t out_channels) {
  reverb->p = mix_reverb;
  reverb->out_channels = out_channels == 6 ? 6 : 2;
  const float rate = reverb->rate;
  const float ms = rate / 1000.0f;
  auto frames = [&](float magnitude) { return static_cast<uint32_t>(std::lround(magnitude * ms)) + 1; };
  const float mix = mix_reverb.wet_dry_mix < 0 ? 0.0f : (mix_reverb.wet_dry_mix > 100 ? 100.0f : mix_reverb.wet_dry_mix);
  reverb->wet = mix / 100.0f;
  reverb->room_coef = one_pole(mix_reverb.room_filter_freq > 20.0f ? mix_reverb.room_filter_freq : 20.0f, rate);
  reverb->room_main = db(mix_reverb.room_filter_main);
  reverb->room_hf = db(mix_reverb.room_filter_hf);
  reverb->early_gain = db(mix_reverb.reflections_gain);
  reverb->late_gain = db(mix_reverb.reverb_gain) * 0.5f;
  reverb->early_diff = 0.1f + 0.05f * (mix_reverb.early_diffusion > 15 ? 15 : mix_reverb.early_diffusion);
  reverb->late_diff = 0.1f + 0.05f * (mix_reverb.late_diffusion > 15 ? 15 : mix_reverb.late_diffusion);
  // The nearer an input sits to its wall, the louder its reflections.
  reverb->pos_gain[0] = 1.0f - 0.5f * (mix_reverb.position_left > 30 ? 30 : mix_reverb.position_left) / 30.0f;
  reverb->pos_gain[1] = 1.0f - 0.5f * (mix_reverb.position_right > 30 ? 30 : mix_reverb.position_right) / 30.0f;
  // A low matrix position spreads each side of the tail into the other.
  reverb->cross[0] = 0.5f * (1.0f - (mix_reverb.position_matrix_left > 30 ? 30 : mix_reverb.position_matrix_left) / 30.0f);
  reverb->cross[1] = 0.5f * (1.0f - (mix_reverb.position_matrix_right > 30 ? 30 : mix_reverb.position_matrix_right) / 30.0f);
  const float size = (mix_reverb.room_size < 1.0f ? 1.0f : (mix_reverb.room_size > 100.0f ? 100.0f : mix_reverb.room_size)) / 100.0f;
  const float refl = static_cast<float>(mix_reverb.reflections_delay > 300 ? 300 : mix_reverb.reflections_delay);
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 4; ++k) reverb->early_taps[s][k] = frames(refl + kTapMs[s][k] * size);
  for (int s = 0; s < 2; ++s) {
    reverb->early_ap[s][0].len = frames((3.1f + 1.3f * s) * size);
    reverb->early_ap[s][1].len = frames((7.7f + 1.1f * s) * size);
    reverb->late_ap[s].len = frames((5.3f + 2.9f * s) * size);
  }
  reverb->late_delay = frames(refl + (mix_reverb.reverb_delay > 85 ? 85 : mix_reverb.reverb_delay));
  reverb->pre_frames = reverb->late_delay;
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 4; ++k) reverb->pre_frames = std::max(reverb->pre_frames, reverb->early_taps[s][k]);
  reverb->rear_delay = frames(mix_reverb.rear_delay > 5 ? 5 : mix_reverb.rear_delay);
  // Density narrows or spreads the line lengths around their mean.
  const float density = (mix_reverb.density < 0 ? 0.0f : (mix_reverb.density > 100 ? 100.0f : mix_reverb.density)) / 100.0f;
  float mean = 0.0f;
  for (float m : kLineMs) mean += m / kLines;
  const float decay = mix_reverb.decay_time < 0.1f ? 0.1f : mix_reverb.decay_time;
  const float t_low = decay * db(static_cast<float>(mix_reverb.low_eq_gain > 12 ? 12 : mix_reverb.low_eq_gain) - 8.0f);
  const float t_high = decay * db(static_cast<float>(mix_reverb.high_eq_gain > 8 ? 8 : mix_reverb.high_eq_gain) - 8.0f);
  for (int i = 0; i < kLines; ++i) {
    const float len_ms = (mean + (kLineMs[i] - mean) * (0.5f + 0.5f * density)) * (0.25f + 0.75f * size);
    reverb->line_len[i] = frames(len_ms);
    const float secs = reverb->line_len[i] / rate;
    auto gain = [&](float time) {
      const float g = std::pow(10.0f, -3.0f * secs / time);
      return g > 0.9999f ? 0.9999f : g;
    };
    reverb->g_low[i] = gain(t_low);
    reverb->g_mid[i] = gain(decay);
    reverb->g_high[i] = gain(t_high);
  }
  reverb->low_coef = one_pole(50.0f + 50.0f * (mix_reverb.low_eq_cutoff > 9 ? 9 : mix_reverb.low_eq_cutoff), rate);
  reverb->high_coef = one_pole(1000.0f + 500.0f * (mix_reverb.high_eq_cutoff > 14 ? 14 : mix_reverb.high_eq_cutoff), rate);
}

void mix_reverb_run(MixReverbState* reverb, const float* in, float* out, uint32_t frames) {
  const uint32_t oc = reverb->out_channels;
  bool silent = true;
  for (uint32_t i = 0; i < frames * 2 && silent; ++i) silent = in[i] == 0.0f;
  if (silent && reverb->quiet) {
    std::fill(out, out + size_t(frames) * oc, 0.0f);
    return;
  }
  reverb->silent_frames = silent ? reverb->silent_frames + frames : 0;
  reverb->quiet = false;
  float loudest = 0.0f;
  const float wet = reverb->wet, dry = 1.0f - wet;
  for (uint32_t n = 0; n < frames; ++n) {
    float x[2];
    for (int s = 0; s < 2; ++s) {
      const float v = in[n * 2 + s];
      reverb->room_lp[s] += reverb->room_coef * (v - reverb->room_lp[s]);
      x[s] = reverb->room_main * (reverb->room_lp[s] + reverb->room_hf * (v - reverb->room_lp[s]));
      reverb->pre[s].push(x[s]);
    }
    reverb->mono_pre.push(0.5f * (x[0] + x[1]));
    // Early reflections.
    float early[2];
    for (int s = 0; s < 2; ++s) {
      float e = 0.0f;
      for (int k = 0; k < 4; ++k) e += kTapGain[k] * reverb->pre[s].tap(reverb->early_taps[s][k]);
      e = reverb->early_ap[s][0].run(e, reverb->early_diff);
      e = reverb->early_ap[s][1].run(e, reverb->early_diff);
      early[s] = e * reverb->early_gain * reverb->pos_gain[s] * 0.5f;
    }
    // Late tail: Householder feedback over eight lines.
    const float feed = reverb->mono_pre.tap(reverb->late_delay);
    float outs[kLines];
    float sum = 0.0f;
    for (int i = 0; i < kLines; ++i) {
      const float v = reverb->lines[i].tap(reverb->line_len[i]);
      reverb->line_lo[i] += reverb->low_coef * (v - reverb->line_lo[i]);
      reverb->line_hi[i] += reverb->high_coef * (v - reverb->line_hi[i]);
      const float low = reverb->line_lo[i];
      const float high = v - reverb->line_hi[i];
      const float mid = v - low - high;
      outs[i] = reverb->g_low[i] * low + reverb->g_mid[i] * mid + reverb->g_high[i] * high;
      sum += outs[i];
    }
    const float h = 2.0f / kLines * sum;
    float late[2] = {0.0f, 0.0f};
    for (int i = 0; i < kLines; ++i) {
      reverb->lines[i].push(outs[i] - h + feed);
      late[i & 1] += outs[i];
    }
    for (int s = 0; s < 2; ++s) late[s] = reverb->late_ap[s].run(late[s], reverb->late_diff) * reverb->late_gain;
    const float l = (1.0f - reverb->cross[0]) * late[0] + reverb->cross[0] * late[1];
    const float rr = (1.0f - reverb->cross[1]) * late[1] + reverb->cross[1] * late[0];
    const float front[2] = {early[0] + l, early[1] + rr};
    float* o = out + n * oc;
    o[0] = dry * in[n * 2] + wet * front[0];
    o[1] = dry * in[n * 2 + 1] + wet * front[1];
    loudest = std::max({loudest, std::fabs(front[0]), std::fabs(front[1])});
    if (oc == 6) {
      reverb->rear[0].push(front[0]);
      reverb->rear[1].push(front[1]);
      o[2] = 0.0f;
      o[3] = 0.0f;
      o[4] = wet * reverb->rear[0].tap(reverb->rear_delay);
      o[5] = wet * reverb->rear[1].tap(reverb->rear_delay);
      loudest = std::max({loudest, std::fabs(o[4]), std::fabs(o[5])});
    }
  }
  // Once the last input has passed every tap and the tail has died away,
  // the memory is cleared and silence costs nothing until input returns.
  const uint32_t rear_reach = oc == 6 ? reverb->rear_delay : 0;
  if (reverb->silent_frames > reverb->pre_frames + rear_reach && loudest < kQuietLevel) {
    reverb->clear_memory();
    reverb->quiet = true;
  }
}

MixReverb mix_reverb_defaults() {
  MixReverb p{};
  p.wet_dry_mix = 100.0f;
  p.reflections_delay = 5;
  p.reverb_delay = 5;
  p.rear_delay = 5;
  p.position_left = 6;
  p.position_right = 6;
  p.position_matrix_left = 27;
  p.position_matrix_right = 27;
  p.early_diffusion = 8;
  p.late_diffusion = 8;
  p.low_eq_gain = 8;
  p.low_eq_cutoff = 4;
  p.high_eq_gain = 8;
  p.high_eq_cutoff = 4;
  p.room_filter_freq = 5000.0f;
  p.room_filter_main = 0.0f;
  p.room_filter_hf = 0.0f;
  p.reflections_gain = 0.0f;
  p.reverb_gain = 0.0f;
  p.decay_time = 1.0f;
  p.density = 100.0f;
  p.room_size = 100.0f;
  return p;
}
