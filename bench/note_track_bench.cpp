// The note track's ribbons for 20 visible chains (walk, trail cut and three
// ribbons each) against writing as many ribbon vertices in a plain loop.
// Prints the ratio after the usual table (the target: at most 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "play/draw/layout.h"
#include "play/notes/note_track.h"
#include "play/draw/note_track.h"
#include "play/song/play.h"

namespace {

constexpr int32_t kChains = 20;

struct TrackSetup {
  std::vector<NoteRun> runs;
  NoteTrack track{};
  std::vector<ChainPiece> pieces = std::vector<ChainPiece>(1024);
  std::vector<TrailNode> nodes = std::vector<TrailNode>(4096);
  std::vector<TrailPoint> points = std::vector<TrailPoint>(4096);
  std::vector<RibbonVertex> vertices = std::vector<RibbonVertex>(6 * 4096);
  ChainView view{};
  TrackSetup() {
    // Chains of two runs, the second in the next lane, one every 2 rows.
    for (int32_t c = 0; c < kChains; ++c) {
      for (int k = 0; k < 2; ++k) {
        NoteRun r{};
        r.start = uint16_t(10 + 2 * c + k);
        r.end = uint16_t(r.start + 1);
        r.lane = uint8_t((c + k) % 5);
        r.flags = k == 0 ? kRunFirst : kRunLast;
        r.lead = 60.0f;
        r.begun_at = kRunNotBegun;
        r.result = kEmptyEvent;
        runs.push_back(r);
      }
    }
    track.runs = runs.data();
    track.count = uint32_t(runs.size());
    track.seed = 1234;
    // A five-lane playfield across the screen, so that the trails have the
    // lengths and sides they have in play.
    g_play.layout.lane_count = 5, g_play.layout.rows_ahead = 23.5f, g_play.layout.rows_behind = 3.25f;
    g_play_view.scale = Vec4{1, 1, 1, 1};
    view = ChainView{5.0f, 5.0f, 0.125f, 4.0f, 0, {}};
    mat34_identity(&view.world);
  }
  // Every chain's ribbons; the vertices written.
  int32_t build() {
    ChainOutput out{pieces.data(), 0, int32_t(pieces.size()), nodes.data(), 0, int32_t(nodes.size()), {}, 0};
    play_walk_note_chains(&track, view, &out);
    int32_t written = 0;
    Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
    for (int32_t c = 0; c < out.span_count; ++c) {
      const ChainSpan& s = out.spans[c];
      const int32_t n = play_resample_trail(nodes.data() + s.first_node, s.node_count, points.data(),
                                            int32_t(points.size()));
      written += play_build_trail_ribbons(points.data(), n, s.seed, 1.0f, vertices.data() + written, &lo, &hi);
    }
    return written;
  }
};

void BM_NoteTrackRibbons(benchmark::State& state) {
  TrackSetup s;
  int32_t written = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(written = s.build());
    benchmark::ClobberMemory();
  }
  state.counters["vertices"] = double(written);
}
BENCHMARK(BM_NoteTrackRibbons);

void BM_PlainVertexLoop(benchmark::State& state) {
  TrackSetup s;
  const int32_t count = s.build();
  for (auto _ : state) {
    RibbonVertex* w = s.vertices.data();
    for (int32_t i = 0; i < count; ++i)
      w[i] = RibbonVertex{float(i), float(i & 7), 0.0f, float(i) * 0.1f, float(i & 1), 0xffffffffu};
    benchmark::DoNotOptimize(w);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainVertexLoop);

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_NoteTrackRibbons", "BM_PlainVertexLoop"))
    std::printf("ribbons of %d chains vs as many vertices in a plain loop: %.2fx the time\n", kChains, r);
  benchmark::Shutdown();
  return 0;
}
