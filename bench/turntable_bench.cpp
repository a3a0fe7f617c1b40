// The turntable toy's share of a 60 Hz frame (target <= 1% each): two decks
// of two stems (60 s, 16-bit mono at 24 kHz, in memory) scratched back and
// forth every half second while the offline mixer renders a sixtieth of a
// second of audio; and a frame of the toy on the recording device: the
// decks' update, the draw of the table's model (content/models/turntable,
// bound on that device as the game binds it: its posed parts' draw records)
// and both displays built (here without the dot font: the text's glyphs are
// not in the time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/music/transport.h"
#include "audio/sounds/event_slots.h"
#include "audio/sounds/slots.h"
#include "audio/voices/samples.h"
#include "audio/voices/source_voices.h"
#include "audio/voices/stream_user.h"
#include "audio/voices/update.h"
#include "bench_models.h"
#include "bench_times.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "data_tables/play/song_tables.h"
#include "frontend/turntable/turntable.h"
#include "recording_renderer.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "stem_record.h"

namespace {

constexpr uint32_t kRate = 24000;
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kFrames = kRate * kSeconds;
constexpr float kDt = 1.0f / 60.0f;
constexpr uint32_t kOutFrames = 800;  // a sixtieth of a second at 48 kHz

std::vector<uint8_t> sample_record(bool reversed) {
  std::vector<int16_t> pcm(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const uint32_t n = reversed ? kFrames - 1 - i : i;
    pcm[i] = int16_t(6000.0 * std::sin(n * 0.031) + 3000.0 * std::sin(n * 0.0071));
  }
  return bench_sample_record(pcm, kRate, false);
}

// Forward sample 0, its reversed copy 1.
const uint8_t kStemDef[] = {0x01, 1, 0, 0, 0x01, 0, 0, 0, 1, 0, 0, 0};
const SongInfo kSong{{19, 18, 0, 0}, 8, 6.6666665f, 4.0f, 0};
const LevelDescriptor kLevel{&kSong, nullptr, nullptr, 0x01, 0x02, 0.0f, 0, {-1, -1, -1}};

struct DeckAudio {
  std::vector<uint8_t> rows[2] = {sample_record(false), sample_record(true)};
  void open() {
    snd_reset_samples();
    snd_events_init(1);
    snd_voices_init();
    snd_reset_slots();
    snd_stream_cache_open();
    snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2);
    for (auto& row : rows) snd_set_sample_memory(snd_register_sample(row.data(), row.size()));
    const int32_t ev = snd_event_for_definition(kStemDef, sizeof kStemDef, 8, 0);
    snd_alloc_event_slots();
    snd_bind_slot(19, ev, 1.0f, 1.0f);
    snd_bind_slot(18, ev, 1.0f, 1.0f);
    fe_tt_reset();
    for (uint32_t d = 0; d < 2; ++d) music_transport_start(&g_tt.decks[d].transport, &kLevel);
  }
  void close() {
    fe_tt_reset();
    snd_voices_shutdown();
    snd_engine_close();
    snd_stream_cache_close();
  }
  // One frame: deck 0 scratched, reversing every half second; deck 1 plays.
  void step(uint32_t frame) {
    const float axis = (frame / 30) % 2 ? -0.9f : 0.9f;
    music_deck_scratch_input(&g_tt.decks[0].transport, frame % 120 < 90 ? axis : 0.0f);
    for (TtDeck& d : g_tt.decks) music_update_deck_transport(&d.transport, kDt);
  }
};

void BM_TwoDecksScratchedMixing(benchmark::State& state) {
  DeckAudio audio;
  audio.open();
  std::vector<float> out(kOutFrames * 2);
  uint32_t frame = 0;
  float peak = 0.0f;
  for (auto _ : state) {
    audio.step(frame++);
    snd_begin_operation_set();
    snd_update_instances(kDt);
    snd_update_voices();
    snd_commit_operation_set();
    mix_render(out.data(), kOutFrames);
    peak = std::fmax(peak, std::fabs(out[frame % out.size()]));
  }
  state.counters["peak"] = peak;  // the decks were heard
  audio.close();
}
BENCHMARK(BM_TwoDecksScratchedMixing)->Unit(benchmark::kMicrosecond);

// The recording device with the frame's own layers, and the turntable's
// model rows bound on it; null when both are there, else what failed.
const char* start_turntable_frames() {
  static BenchModelRows rows;
  static const char* failure = []() -> const char* {
    if (const char* failed = bench_start_recording_renderer()) return failed;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    std::string error;
    const std::string text = bench_content_models({"turntable"});
    if (text.empty() || !rows.make(text, "turntable.model", &error)) return "the turntable model was refused";
    rows.bind();
    if (gfx_count_bound_models() != 1) return "the turntable model did not bind";
    return nullptr;
  }();
  return failure;
}

void BM_TurntableFrame(benchmark::State& state) {
  if (const char* failed = start_turntable_frames()) {
    state.SkipWithError(failed);
    return;
  }
  DeckAudio audio;
  audio.open();
  fe_tt_bind();  // the screen's bind hook: the model row and its nodes by name
  if (!g_tt.model || g_tt.decks[1].nodes[kTtNodeDisplay] == kTtNoNode) {
    audio.close();
    state.SkipWithError("the turntable's model or its nodes were not found");
    return;
  }
  fe_tt_enter();
  g_tt.choice_pending = 0;
  g_frame_state.dt = kDt;
  std::vector<uint32_t> bits(kTtDisplayWords);
  uint32_t frame = 0, records = 0;
  for (auto _ : state) {
    const ArenaScope scope;
    audio.step(frame++);
    fe_tt_update_decks(kDt);
    fe_tt_draw();
    for (uint32_t d = 0; d < 2; ++d) {
      std::fill(bits.begin(), bits.end(), 0u);
      fe_tt_build_display(d, bits.data());
    }
    benchmark::DoNotOptimize(bits.data());
    // The frame's end, as the renderer runs it, is not in the time.
    state.PauseTiming();
    gfx_count_layer_records(g_gfx_layers, kDrawLayers);
    records = gfx_count_records_masked(g_gfx_layers, ~uint64_t(0));
    gfx_draw_records_frame_step(frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_discard_dynamic_buffers();
    state.ResumeTiming();
  }
  // The model's meshes, and the draw records a frame queued (its parts and
  // the displays' dots).
  state.counters["meshes"] = double(gfx_count_ready_meshes());
  state.counters["records"] = double(records);
  audio.close();
}
BENCHMARK(BM_TurntableFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  bench_print_frame_shares(times, {"BM_TwoDecksScratchedMixing", "BM_TurntableFrame"}, 1.0);
  benchmark::Shutdown();
  return 0;
}
