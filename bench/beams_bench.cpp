// A beam of 8 oscillators by 64 points written with turned phasors against
// the same beam with a sine per oscillator and point. Prints the ratio
// after the usual table (the target: at most 0.5x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "fx/shapes/beams.h"
#include "fx/shapes/ribbons.h"

namespace {

// Both benchmarks fill the same 128 vertices from an identical BeamSetup and move the beam time on
// by 0.016 per iteration, so only the way the displacement is computed and the pairs are written
// differs. One calls fx_write_beam; the other calls write_beam_sinf, which sums the oscillators
// into a point array and then turns each point into a vertex pair. main looks both times up by
// their registered names, so renaming a benchmark means changing the lookup too.
constexpr uint32_t kPoints = 64;
constexpr uint32_t kOscillators = 8;

struct BeamSetup {
  BeamOscillator osc[kOscillators];
  BeamStyle style;
  Mat34 frame;
  BeamSetup() {
    for (uint32_t i = 0; i < kOscillators; ++i)
      osc[i] = BeamOscillator{{1.0f + float(i), 2.0f + float(i)}, {0.1f, 0.3f}, {0.5f, 2.0f}};
    // The style is given the address of this object's own osc array, so a copied BeamSetup would
    // still refer to the oscillators of the first one.
    style = BeamStyle{osc, kOscillators, 0, 0, {0.1f, 0.2f}, {1, 2}, {0.5f, 1}, {0.5f, 1}, 0.5f, {100, 200}, kPoints};
    mat34_identity(&frame);
  }
};

// The same beam with sinf per oscillator and point.
__attribute__((noinline)) uint32_t write_beam_sinf(RibbonVertex* out, const BeamSetup& setup, float beam) {
  float phase[kOscillators], step[kOscillators], amp[kOscillators];
  for (uint32_t i = 0; i < kOscillators; ++i) {
    const float f = setup.osc[i].frequency[0];
    phase[i] = f * beam * 6.2831855f;
    // The phase turns back by frequency whole turns over the 63 gaps between points: at frequency
    // 1 a step is about -0.0997 radians.
    step[i] = -6.2831855f * f / float(kPoints - 1);
    amp[i] = setup.osc[i].amplitude[0];
  }
  Vec4 pts[kPoints];
  const float k = 1.0f / float(kPoints - 1);
  for (uint32_t j = 0; j < kPoints; ++j) {
    const float x = -1.0f + 2.0f * k * float(j);
    float d = 0.0f;
    for (uint32_t i = 0; i < kOscillators; ++i) d += amp[i] * std::sin(phase[i] + step[i] * float(j));
    // The displacement grows from nothing at x = -1 to full at the centre and stays full after it;
    // x = -0.5 gives half.
    const float ramp = x < 0.0f ? x + 1.0f : 1.0f;
    pts[j] = mat34_transform_point(setup.frame, Vec4{x, d * ramp, 0, 0});
  }
  // The bounds start inverted, so the first point replaces both ends.
  Vec4 bounds[2] = {Vec4{1e30f, 1e30f, 1e30f, 0}, Vec4{-1e30f, -1e30f, -1e30f, 0}};
  RibbonVertex* w = out;
  for (uint32_t j = 0; j < kPoints; ++j) {
    // The direction at a point runs from its previous to its next neighbour, clamped at the ends:
    // point 10 uses 11 minus 9, point 0 uses 1 minus 0.
    const Vec4 a = pts[j > 0 ? j - 1 : 0], e = pts[j + 1 < kPoints ? j + 1 : j];
    fx_append_ribbon_pair(&bounds[1], 0xffffffffu, &bounds[0], Vec4{0.1f, 0.1f, 0.1f, 0.1f}, Vec4{0, 0, 1, 0},
                          pts[j], Vec4{e.x - a.x, e.y - a.y, e.z - a.z, 0}, &w, float(j));
  }
  return 2 * kPoints;
}

void BM_BeamPhasors(benchmark::State& state) {
  const BeamSetup s;
  std::vector<RibbonVertex> out(2 * kPoints);
  float b = 0.0f;
  for (auto _ : state) {
    Vec4 bounds[2] = {Vec4{1e30f, 1e30f, 1e30f, 0}, Vec4{-1e30f, -1e30f, -1e30f, 0}};
    benchmark::DoNotOptimize(fx_write_beam(out.data(), 2 * kPoints, bounds, s.style, s.frame, b, 10.0f, 2.0f, 7, 120));
    // The returned count alone would not make the vertex writes count as used.
    benchmark::ClobberMemory();
    b += 0.016f;
  }
}
BENCHMARK(BM_BeamPhasors);

void BM_BeamSinf(benchmark::State& state) {
  const BeamSetup s;
  std::vector<RibbonVertex> out(2 * kPoints);
  float b = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_beam_sinf(out.data(), s, b));
    benchmark::ClobberMemory();
    b += 0.016f;
  }
}
BENCHMARK(BM_BeamSinf);

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  // A ratio of 0 means that one of the two did not run, for instance because of a filter, and
  // nothing is printed.
  if (const double r = times.ratio("BM_BeamPhasors", "BM_BeamSinf"))
    std::printf("beam of 8 oscillators x 64 points, phasors vs sinf per point: %.2fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
