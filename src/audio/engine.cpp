/*
 * Builds the mixing graph between the sounds and the device, then steers it while the game runs.
 * An open function resets the shared g_snd_engine, stores the device details and has build_graph
 * create the voices, sends and matrices. Later changes are stored with a dirty bit;
 * snd_route_update turns them into volumes, parameters and route bits, and calls snd_set_route
 * only when the bits differ. A frame begins an operation set before these changes and commits it
 * after them.
 */
#include "audio/engine.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/math/scalar.h"
#include "platform/os/os.h"

SndEngine g_snd_engine{};

namespace {

constexpr uint32_t kMaxDeviceRate = 48000;
constexpr uint32_t kFixedRate = 48000;  // the output and reverb submixes
constexpr float kMasterCeiling = 0.955f;  // about -0.4 dB below full scale

enum : uint32_t {
  SPK_FL = 0x1, SPK_FR = 0x2, SPK_FC = 0x4, SPK_LFE = 0x8, SPK_BL = 0x10, SPK_BR = 0x20,
  SPK_SL = 0x200, SPK_SR = 0x400,
};

// Channel of a speaker in the device's layout, -1 when absent.
int speaker_channel(uint32_t mask, uint32_t speaker) {
  // The channel number is the count of present speakers with a lower bit. With mask 0x63f, SPK_SL
  // (0x200) has six lower bits set, so it is channel 6.
  if (!(mask & speaker)) return -1;
  int ch = 0;
  for (uint32_t bit = 1; bit < speaker; bit <<= 1)
    if (mask & bit) ++ch;
  return ch;
}

// The output submix to the device's speakers: left to the left speakers,
// right to the right ones, both at half to centre and low frequency.
void set_output_matrix() {
  SndEngine& e = g_snd_engine;
  const uint32_t dc = e.device.channels;
  float m[MIX_MAX_CHANNELS * 2] = {};
  if (dc == 1) {
    m[0] = m[1] = 0.5f;
  } else if (e.device.speaker_mask == 0) {
    m[0] = m[3] = 1.0f;
  } else {
    const uint32_t mask = e.device.speaker_mask;
    for (uint32_t s : {SPK_FL, SPK_BL, SPK_SL})
      if (int c = speaker_channel(mask, s); c >= 0) m[c * 2] = 1.0f;
    for (uint32_t s : {SPK_FR, SPK_BR, SPK_SR})
      if (int c = speaker_channel(mask, s); c >= 0) m[c * 2 + 1] = 1.0f;
    for (uint32_t s : {SPK_FC, SPK_LFE})
      if (int c = speaker_channel(mask, s); c >= 0) m[c * 2] = m[c * 2 + 1] = 0.5f;
  }
  mix_set_output_matrix(e.output, e.master, 2, dc, m, MIX_COMMIT_NOW);
}

// Six reverb channels go one to one to the front, centre, low-frequency and
// back speakers, and at half from the front and back pairs to the sides.
void set_reverb_matrix() {
  SndEngine& e = g_snd_engine;
  if (e.reverb_channels != 6) return;
  const uint32_t dc = e.device.channels, mask = e.device.speaker_mask;
  float m[MIX_MAX_CHANNELS * 6] = {};
  const uint32_t one_to_one[6] = {SPK_FL, SPK_FR, SPK_FC, SPK_LFE, SPK_BL, SPK_BR};
  for (uint32_t k = 0; k < 6; ++k)
    if (int c = speaker_channel(mask, one_to_one[k]); c >= 0) m[c * 6 + k] = 1.0f;
  // Each side speaker sums two halves: SPK_SL takes reverb channels 0 and 4, front left and back
  // left.
  if (int c = speaker_channel(mask, SPK_SL); c >= 0) m[c * 6 + 0] = m[c * 6 + 4] = 0.5f;
  if (int c = speaker_channel(mask, SPK_SR); c >= 0) m[c * 6 + 1] = m[c * 6 + 5] = 0.5f;
  mix_set_output_matrix(e.reverb, e.master, 6, dc, m, MIX_COMMIT_NOW);
}

// The room parameters the game's settings and the mixer's reverb share.
template <typename From, typename To>
void copy_room_parameters(const From& from, To* to) {
  // The two structs are separate types that share these field names, and the copy runs both ways:
  // mixer defaults into settings, settings into the mixer. The enabled flag and the levels are
  // left alone.
  to->reflections_delay = from.reflections_delay;
  to->reverb_delay = from.reverb_delay;
  to->rear_delay = from.rear_delay;
  to->position_left = from.position_left;
  to->position_right = from.position_right;
  to->position_matrix_left = from.position_matrix_left;
  to->position_matrix_right = from.position_matrix_right;
  to->early_diffusion = from.early_diffusion;
  to->late_diffusion = from.late_diffusion;
  to->low_eq_gain = from.low_eq_gain;
  to->low_eq_cutoff = from.low_eq_cutoff;
  to->high_eq_gain = from.high_eq_gain;
  to->high_eq_cutoff = from.high_eq_cutoff;
  to->room_filter_freq = from.room_filter_freq;
  to->room_filter_main = from.room_filter_main;
  to->room_filter_hf = from.room_filter_hf;
  to->reflections_gain = from.reflections_gain;
  to->reverb_gain = from.reverb_gain;
  to->decay_time = from.decay_time;
  to->density = from.density;
  to->room_size = from.room_size;
}

MixReverb to_mix_reverb(const ReverbSettings& settings) {
  MixReverb r{};
  // Fully wet: the dry sound already reaches the master through the output submix and would be
  // doubled if the reverb passed it too.
  r.wet_dry_mix = 100.0f;
  copy_room_parameters(settings, &r);
  return r;
}

MixFilter to_mix_filter(const RouteFilter& filter) {
  static const uint8_t kinds[5] = {MIX_LOW_PASS, MIX_LOW_PASS, MIX_HIGH_PASS, MIX_BAND_PASS, MIX_NOTCH};
  // Kind 0 and kinds past 4 fall back to low pass, which keeps the index inside the table.
  return MixFilter{kinds[filter.kind < 5 ? filter.kind : 0], filter.frequency, filter.one_over_q};
}

// The mix's send that carries the filter on the current route.
MixVoice* filtered_send_dest() {
  // Must match the sends in snd_set_route: with reverb on, the mix's filterable send goes to the
  // filter submix, otherwise straight to the output.
  const SndEngine& e = g_snd_engine;
  return (e.route & SND_ROUTE_REVERB) ? e.filter : e.output;
}

void build_graph() {
  SndEngine& e = g_snd_engine;
  e.master = mix_create_mastering();
  // The stems, the effects and the reverb's tail can sum past full scale:
  // the master keeps its headroom instead of clipping.
  mix_set_ceiling(kMasterCeiling);
  // The last argument rises along each path, mix 0, filter 1, then output 2 and reverb 3, so a
  // voice comes after those that feed it.
  e.mix = mix_create_submix(2, e.device_rate, 0);
  e.filter = mix_create_submix(2, e.device_rate, 1);
  e.output = mix_create_submix(2, kFixedRate, 2);
  e.reverb = mix_create_submix(2, kFixedRate, 3);
  e.reverb_channels = e.device.channels > 2 ? 6 : 2;
  const MixSend to_master{e.master, false};
  mix_set_sends(e.output, &to_master, 1);
  mix_set_sends(e.reverb, &to_master, 1);
  mix_set_reverb(e.reverb, to_mix_reverb(snd_reverb_defaults()), e.reverb_channels, MIX_COMMIT_NOW);
  set_output_matrix();
  set_reverb_matrix();
  e.reverb_settings = snd_reverb_defaults();
  e.dirty = SND_DIRTY_REVERB;
  e.route = 0;
  // e.route is already 0, so snd_route_update alone would see no change; this direct call gives
  // the mix its first send.
  snd_set_route(0);
  snd_set_route_filter(RouteFilterRequest{0, SND_FILTER_LOW_PASS, 24000.0f, 1.0f});
  snd_route_update();
}

}  // namespace

ReverbSettings snd_reverb_defaults() {
  ReverbSettings s{};
  s.enabled = 0;
  s.wet_level = 1.0f;
  s.dry_level = 1.0f;
  copy_room_parameters(mix_reverb_defaults(), &s);
  return s;
}

bool snd_engine_open_sink(MixSink sink, uint32_t device_rate, uint16_t channels) {
  const uint32_t rate = device_rate < kMaxDeviceRate ? device_rate : kMaxDeviceRate;
  MixDeviceDetails d{};
  if (!mix_open_sink(sink, rate, channels, &d)) return false;
  // Overwrites the voice pointers without destroying the voices, so an earlier graph must be
  // closed first. Operation set ids start again from 1.
  g_snd_engine = SndEngine{};
  g_snd_engine.device = d;
  // The opened device may report another rate than the one asked for, so the cap is applied again:
  // 96000 gives 48000, 44100 stays.
  g_snd_engine.device_rate = d.rate < kMaxDeviceRate ? d.rate : kMaxDeviceRate;
  build_graph();
  return true;
}

void snd_engine_open() {
  MixDeviceDetails d{};
  if (!mix_open_device(&d))
    os_fatal("Cannot find an audio device. Check your sound settings to confirm you have a valid audio "
             "device. Otherwise, contact Tamblewick for support.",
             "Kelvo/Strun", -1);
  g_snd_engine = SndEngine{};
  g_snd_engine.device = d;
  g_snd_engine.device_rate = d.rate < kMaxDeviceRate ? d.rate : kMaxDeviceRate;
  build_graph();
}

void snd_engine_close() {
  SndEngine& e = g_snd_engine;
  for (MixVoice* v : {e.mix, e.filter, e.output, e.reverb, e.master}) mix_destroy_voice(v);
  mix_close();
  // The null master makes later snd_set_route calls return at once.
  e.master = e.mix = e.filter = e.output = e.reverb = nullptr;
}

float snd_cutoff_to_radians(uint32_t rate, float cutoff_hz) {
  // The two branches meet at the limit: at a rate of 48000, 8000 Hz gives 2 sin(pi / 6) = 1.0, and
  // higher cutoffs hold that value. 1000 Hz gives about 0.131.
  if (6.0f * cutoff_hz >= static_cast<float>(rate)) return 1.0f;
  return 2.0f * std::sin(kMathPi * cutoff_hz / static_cast<float>(rate));
}

void snd_set_route_filter(const RouteFilterRequest& request) {
  SndEngine& e = g_snd_engine;
  e.dirty |= SND_DIRTY_FILTER;
  if (request.enabled && request.kind != SND_FILTER_NONE) {
    e.filter_params.on = 1;
    e.filter_params.kind = request.kind;
    e.filter_params.frequency = snd_cutoff_to_radians(e.device_rate, request.cutoff_hz);
    e.filter_params.one_over_q = request.q > 0.0f ? 1.0f / request.q : 1.0f;
  } else {
    e.filter_params.on = 0;
  }
}

void snd_set_route(uint8_t bits) {
  SndEngine& e = g_snd_engine;
  if (!e.master) return;
  e.route = bits & 3;
  ++e.route_changes;
  const bool filter = e.route & SND_ROUTE_FILTER, reverb = e.route & SND_ROUTE_REVERB;
  if (filter && reverb) {
    // One filtered send feeds both branches through the filter submix, so the dry and the reverb
    // sound get the same filtering.
    const MixSend to_filter{e.filter, true};
    mix_set_sends(e.mix, &to_filter, 1);
    const MixSend out[2] = {{e.output, false}, {e.reverb, false}};
    mix_set_sends(e.filter, out, 2);
  } else if (filter) {
    const MixSend out{e.output, true};
    mix_set_sends(e.mix, &out, 1);
  } else if (reverb) {
    const MixSend out[2] = {{e.output, false}, {e.reverb, false}};
    mix_set_sends(e.mix, out, 2);
  } else {
    const MixSend out{e.output, false};
    mix_set_sends(e.mix, &out, 1);
  }
  if (filter)
    mix_set_send_filter(e.mix, filtered_send_dest(), to_mix_filter(e.filter_params),
                        e.operation_set);
}

void snd_route_update() {
  SndEngine& e = g_snd_engine;
  // Starts from the current route, so a setting that is not dirty keeps its bit. Route 1 with the
  // filter newly on becomes 3 and is re-routed.
  uint8_t bits = e.route;
  const uint32_t set = e.operation_set;
  if (e.dirty & SND_DIRTY_REVERB) {
    const ReverbSettings& s = e.reverb_settings;
    if (!s.enabled) {
      // The dry level may have changed the output's volume while the reverb was on, so full volume
      // is put back.
      mix_set_volume(e.output, 1.0f, set);
      bits &= ~SND_ROUTE_REVERB;
    } else {
      mix_set_reverb(e.reverb, to_mix_reverb(s), e.reverb_channels, set);
      mix_set_volume(e.output, s.dry_level, set);
      mix_set_volume(e.reverb, s.wet_level, set);
      bits |= SND_ROUTE_REVERB;
    }
  }
  if (e.dirty & SND_DIRTY_FILTER)
    bits = e.filter_params.on ? (bits | SND_ROUTE_FILTER) : (bits & ~SND_ROUTE_FILTER);
  // On an unchanged route with the filter on, the parameters are still sent again, so a new cutoff
  // reaches the mixer without a re-route.
  if (bits != e.route)
    snd_set_route(bits);
  else if (e.route & SND_ROUTE_FILTER)
    mix_set_send_filter(e.mix, filtered_send_dest(), to_mix_filter(e.filter_params), set);
  e.dirty = 0;
}

uint32_t snd_begin_operation_set() {
  SndEngine& e = g_snd_engine;
  // Skips 0, which means no open set. The last id is kept apart because the commit clears
  // operation_set.
  e.last_operation_set = e.last_operation_set == 0xffffffffu ? 1 : e.last_operation_set + 1;
  e.operation_set = e.last_operation_set;
  return e.operation_set;
}

void snd_commit_operation_set() {
  SndEngine& e = g_snd_engine;
  if (e.operation_set != 0) mix_commit(e.operation_set);
  e.operation_set = 0;
}
