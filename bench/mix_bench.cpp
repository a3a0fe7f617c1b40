// The mixer's throughput: 48 looping voices at random frequency ratios
// through the game's graph (mix submix, filtered send, output and reverb
// submixes at 48 kHz), rendered offline. Reports voice-milliseconds mixed per
// CPU millisecond (target at least 1,000).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/mix/mix.h"

namespace {

// Wires a small voice graph, starts the looping sources and then times only the rendering of fixed
// blocks. Sound runs from the sources into mix, through filter, on to output and reverb side by
// side, and from both into master. The sink is opened before any voice is made and closed after
// the last render.
constexpr int kVoices = 48;
constexpr uint32_t kRenderFrames = 48000 / 10;  // 100 ms per iteration

void BM_MixVoices(benchmark::State& state) {
  mix_open_sink(MIX_SINK_OFFLINE, 48000, 2, nullptr);
  MixVoice* master = mix_create_mastering();
  MixVoice* mix = mix_create_submix(2, 48000, 0);
  MixVoice* filter = mix_create_submix(2, 48000, 1);
  MixVoice* output = mix_create_submix(2, 48000, 2);
  MixVoice* reverb = mix_create_submix(2, 48000, 3);
  // The true flag marks this send as filtered; mix_set_send_filter below names the same two
  // voices.
  const MixSend to_filter{filter, true};
  mix_set_sends(mix, &to_filter, 1);
  const MixSend from_filter[2] = {{output, false}, {reverb, false}};
  mix_set_sends(filter, from_filter, 2);
  const MixSend to_master{master, false};
  mix_set_sends(output, &to_master, 1);
  mix_set_sends(reverb, &to_master, 1);
  mix_set_send_filter(mix, filter, MixFilter{MIX_HIGH_PASS, 0.1f, 1.0f}, 0);
  mix_set_reverb(reverb, mix_reverb_defaults(), 2, 0);

  // One second of interleaved stereo at 44.1 kHz. The sine and noise together stay within about
  // 9,000, well inside 16 bits.
  std::vector<int16_t> sample(2 * 44100);
  std::mt19937 rng(7);
  for (size_t i = 0; i < sample.size(); ++i)
    sample[i] = static_cast<int16_t>(8000 * std::sin(i * 0.013) + (rng() % 2000) - 1000);
  std::uniform_real_distribution<float> ratio(0.5f, 2.0f);
  for (int i = 0; i < kVoices; ++i) {
    MixVoice* v = mix_create_source({44100, 2, MIX_PCM16}, 4.0f);
    const MixSend to_mix{mix, false};
    mix_set_sends(v, &to_mix, 1);
    mix_submit_buffer(v, MixBuffer{sample.data(), static_cast<uint32_t>(sample.size() * 2), 0, 0, 0,
                                   0, 0, MIX_LOOP_INFINITE, nullptr});
    mix_set_frequency_ratio(v, ratio(rng), 0);
    // Each voice plays at 1/48, so the 48 together cannot add up to more than one at full volume.
    mix_set_volume(v, 1.0f / kVoices, 0);
    mix_start(v, 0);
  }
  std::vector<float> out(kRenderFrames * 2);
  // An iteration mixes 48 * 4,800 / 48 = 4,800 voice-milliseconds. The counter's rate is per CPU
  // second, so the further division by 1,000 makes it per CPU millisecond.
  for (auto _ : state) {
    mix_render(out.data(), kRenderFrames);
    benchmark::DoNotOptimize(out.data());
  }
  // Voice-milliseconds mixed per iteration.
  state.counters["voice_ms_per_cpu_ms"] = benchmark::Counter(
      static_cast<double>(kVoices) * kRenderFrames / 48.0 * state.iterations() / 1000.0,
      benchmark::Counter::kIsRate);
  mix_close();
}
BENCHMARK(BM_MixVoices)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
