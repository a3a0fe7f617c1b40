// Two song stems (240 s each, 16-bit mono at 24 kHz) played through the
// offline mixer for a whole song with a seek or a reversal every 2 s, as
// rewinds do: streamed from a file through the stream cache against the
// same voices from memory. Prints the ratio (target <= 1.5x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/engine.h"
#include "audio/sounds/event_slots.h"
#include "audio/voices/samples.h"
#include "audio/music/song_music.h"
#include "audio/sounds/slots.h"
#include "audio/voices/stream_user.h"
#include "audio/voices/update.h"
#include "audio/voices/source_voices.h"
#include "bench_times.h"
#include "stem_record.h"
#include "core/memory/arena.h"
#include "data/archive/file_system.h"
#include "data_tables/play/song_tables.h"
#include "support/local_fs_fixture.h"

namespace {

// Each iteration simulates 240 s of play in 1/60 s steps, rendering 800 output frames a step.
// play_song does the same work for both benchmarks: it opens the sound system, registers the two
// records, starts the stems, drives them step by step and tears everything down. Only the source
// of the samples differs. Opening and closing fall inside the timed loop, while the PCM, the
// records and the file are made before it. main then prints the ratio of the two times.
constexpr uint32_t kRate = 24000;
constexpr uint32_t kSeconds = 240;
constexpr uint32_t kFrames = kRate * kSeconds;
constexpr float kDt = 1.0f / 60.0f;
// One step of output: 48000 Hz / 60 = 800 frames, so it has to change together with kDt or the
// sink's rate.
constexpr uint32_t kOutFrames = 800;
constexpr uint32_t kDataAt = 4096;

std::vector<uint8_t> record(const std::vector<int16_t>* pcm, bool streamed) {
  return bench_sample_record(*pcm, kRate, streamed);
}

const std::vector<int16_t>& pcm(bool reversed) {
  static const std::vector<int16_t> fwd = [] {
    std::vector<int16_t> v(kFrames);
    // The amplitudes add up to at most 9000, so the sum stays within int16_t.
    for (uint32_t i = 0; i < kFrames; ++i) v[i] = int16_t(6000.0 * std::sin(i * 0.031) + 3000.0 * std::sin(i * 0.0071));
    return v;
  }();
  static const std::vector<int16_t> rev = [] { return std::vector<int16_t>(fwd.rbegin(), fwd.rend()); }();
  return reversed ? rev : fwd;
}

// Forward sample 0, its reversed copy 1.
const uint8_t kStemBenchDef[] = {0x01, 1, 0, 0, 0x01, 0, 0, 0, 1, 0, 0, 0};

void play_song(benchmark::State& state, bool streamed) {
  const MountTable saved_mounts = g_mount_table;
  LocalFsFixture fs{false, true};
  std::vector<uint8_t> rows[2] = {record(&pcm(false), streamed), record(&pcm(true), streamed)};
  if (streamed) {
    std::vector<uint8_t> file(kDataAt, 0);
    // Forward goes first, which puts the stems at 4096 and 4096 + 11,520,000 = 11,524,096, the
    // offsets given to snd_set_sample_stream below.
    for (bool r : {false, true}) {
      const size_t at = file.size();
      file.resize(at + kFrames * 2);
      std::memcpy(&file[at], pcm(r).data(), kFrames * 2);
    }
    fs.dir.write("stems.bin", file);
  }
  for (auto _ : state) {
    snd_reset_samples();
    snd_events_init(1);
    snd_voices_init();
    snd_reset_slots();
    snd_stream_cache_open();
    snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2);
    for (int r = 0; r < 2; ++r) {
      const int32_t s = snd_register_sample(rows[r].data(), rows[r].size());
      if (streamed) snd_set_sample_stream(s, "/host/stems.bin", kDataAt + uint64_t(r) * kFrames * 2, kFrames * 2);
      else snd_set_sample_memory(s);
    }
    const int32_t ev = snd_event_for_definition(kStemBenchDef, sizeof kStemBenchDef, 8, 0);
    snd_alloc_event_slots();
    snd_bind_slot(19, ev, 1.0f, 1.0f);
    snd_bind_slot(18, ev, 1.0f, 1.0f);
    SongInfo song{{19, 18, 0, 0}, 8, 6.6666665f, 4.0f, 0};
    LevelDescriptor level{&song, nullptr, nullptr, 0x01, 0x02, 0.0f, 0, {-1, -1, -1}};
    SongMusic music{};
    music_start_song_stems(&music, &level);
    std::vector<float> out(kOutFrames * 2);
    float peak = 0.0f;
    float song_seconds = 0.0f, direction = 1.0f;
    for (uint32_t f = 0; f < kSeconds * 60; ++f) {
      if (f % 120 == 119) {  // every 2 s: turn round, or seek ahead
        // The position follows a 4 s cycle. At f = 119 it is near 1.98 s and turns back; by f =
        // 239 it has been clamped to 0 and seeks to 1 s, then it reaches 3 s by f = 359 and turns
        // again. Each cycle gains about 1 s, so the position stays far from the stems' end.
        if (direction > 0.0f && f % 240 == 119) {
          direction = -1.0f;
          music_stems_start_reversed(&music.stems, song_seconds);
        } else {
          direction = 1.0f;
          song_seconds += 1.0f;
          music_stems_start(&music.stems, song_seconds);
        }
      }
      if (music_stems_all_started(&music.stems)) music_stems_resume(&music.stems);
      snd_begin_operation_set();
      // Pending file work is drained before the cache and the streams step, because the loop isn't
      // paced by real time and could otherwise outrun its reads.
      fs.run_until_idle();
      snd_stream_cache_step();
      snd_stream_step(kDt);
      music_stems_mark_dirty(&music.stems);
      snd_update_instances(kDt);
      snd_update_voices();
      snd_commit_operation_set();
      mix_render(out.data(), kOutFrames);
      for (float x : out) peak = std::fmax(peak, std::fabs(x));
      song_seconds = std::fmax(0.0f, song_seconds + direction * kDt);
    }
    state.counters["peak"] = peak;  // the stems were heard
    music_stems_stop(&music.stems);
    snd_voices_shutdown();
    snd_engine_close();
    // Drains file work still pending after the voices are gone, while the cache it may belong to
    // is still open.
    fs.run_until_idle();
    snd_stream_cache_close();
  }
  g_mount_table = saved_mounts;
}

void BM_StreamedStems(benchmark::State& state) { play_song(state, true); }
void BM_MemoryStems(benchmark::State& state) { play_song(state, false); }
// The fixed count becomes part of the benchmark's name, so main has to look it up with the same
// "/iterations:2" suffix.
BENCHMARK(BM_StreamedStems)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MemoryStems)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double r = times.ratio("BM_StreamedStems/iterations:2", "BM_MemoryStems/iterations:2");
  if (r > 0) std::printf("streamed / in-memory stems over a song: %.2fx (target <= 1.5x)\n", r);
  benchmark::Shutdown();
  return 0;
}
