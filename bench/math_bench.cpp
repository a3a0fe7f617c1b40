// The maths library against straightforward scalar code: 3x4 products, the
// four-lane sine and cosine, and the random fills. Prints each pair's ratio
// after the usual table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "core/math/mat34.h"
#include "core/math/trig.h"
#include "core/math/random.h"
#include "core/threads/static_init.h"

namespace {

// Times library routines beside scalar loops that produce the same number of values, so each
// pair's ratio compares like with like. Every benchmark handles kCount elements per iteration:
// whole matrices for the products, single lanes elsewhere, which is why the Vec4 arrays hold
// kCount / 4 entries. Inputs come from fixed seeds, so both halves of the matrix and angle pairs
// read identical data on each run. main passes a BenchTimes object to the library as its reporter,
// then asks it for the ratios by benchmark name.
constexpr int kCount = 1024;

std::vector<Mat34> random_matrices(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<Mat34> m(kCount);
  for (Mat34& x : m)
    for (Vec4& r : x.r) r = Vec4{u(rng), u(rng), u(rng), u(rng)};
  return m;
}

// The textbook product, one entry at a time.
__attribute__((noinline)) void mat34_mul_scalar(const Mat34& first, const Mat34& second, Mat34* out) {
  // Results gather here and reach out only after the last read, so out may be the same matrix as
  // first or second.
  float tmp[3][4];
  for (int i = 0; i < 3; ++i) {
    // Indexing from x reaches the whole row, which relies on Vec4 holding its four floats side by
    // side.
    const float* ai = &first.r[i].x;
    for (int j = 0; j < 4; ++j) {
      // The missing fourth row of second counts as 0 0 0 1, so only column 3 picks up the first
      // matrix's own translation. With a first row of 1 0 0 5 and a second whose last column is 2
      // 3 4, the sum starts at 5 and ends at 5 + 1*2 = 7.
      float s = j == 3 ? ai[3] : 0.0f;
      for (int k = 0; k < 3; ++k) s += ai[k] * (&second.r[k].x)[j];
      tmp[i][j] = s;
    }
  }
  for (int i = 0; i < 3; ++i) out->r[i] = Vec4{tmp[i][0], tmp[i][1], tmp[i][2], tmp[i][3]};
}

void BM_Mat34Mul(benchmark::State& state) {
  const std::vector<Mat34> a = random_matrices(1), b = random_matrices(2);
  std::vector<Mat34> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) mat34_mul(a[i], b[i], &out[i]);
    // Publishing the pointer and then clobbering memory makes the compiler treat the stored
    // products as read. Without the pair it could drop the loop's work.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Mat34Mul);

void BM_Mat34MulScalar(benchmark::State& state) {
  const std::vector<Mat34> a = random_matrices(1), b = random_matrices(2);
  std::vector<Mat34> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) mat34_mul_scalar(a[i], b[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Mat34MulScalar);

std::vector<Vec4> random_angles() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  // 256 vectors of four angles make the 1,024 angles that both sine and cosine benchmarks report
  // as items.
  std::vector<Vec4> v(kCount / 4);
  for (Vec4& x : v) x = Vec4{u(rng), u(rng), u(rng), u(rng)};
  return v;
}

void BM_Vec4SinCos(benchmark::State& state) {
  const std::vector<Vec4> in = random_angles();
  std::vector<Vec4> s(in.size()), c(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) vec4_sincos(&s[i], &c[i], in[i]);
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Vec4SinCos);

void BM_SinCosScalar(benchmark::State& state) {
  const std::vector<Vec4> in = random_angles();
  std::vector<Vec4> s(in.size()), c(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) {
      const float* x = &in[i].x;
      float* so = &s[i].x;
      float* co = &c[i].x;
      for (int k = 0; k < 4; ++k) {
        // A float argument picks the single-precision overloads of std::sin and std::cos, so no
        // double-precision work enters the comparison.
        so[k] = std::sin(x[k]);
        co[k] = std::cos(x[k]);
      }
    }
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SinCosScalar);

void BM_RandFill(benchmark::State& state) {
  RandState s;
  // Seeding happens once, outside the timed loop, and the state runs on from one iteration to the
  // next. The scalar version treats its generator the same way.
  rand_seed_taus88(1, &s);
  std::vector<uint32_t> out(kCount);
  for (auto _ : state) {
    rand_fill(out.data(), &s, kCount);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_RandFill);

void BM_RandFillScalar(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<uint32_t> out(kCount);
  for (auto _ : state) {
    // The generator's result type may be wider than 32 bits, but its values fit in 32, so the cast
    // loses nothing.
    for (uint32_t& w : out) w = static_cast<uint32_t>(rng());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_RandFillScalar);

void BM_RandFillFloatsSeeded(benchmark::State& state) {
  core_run_static_initialisers();  // the fill stages its words in the arena
  std::vector<float> out(kCount);
  uint32_t seed = 0;
  for (auto _ : state) {
    // A new seed each round keeps the cost of seeding inside the measurement; the unsigned counter
    // may wrap without harm.
    rand_fill_floats_seeded(seed++, out.data(), kCount);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_RandFillFloatsSeeded);

void BM_RandFillFloatsSeededScalar(benchmark::State& state) {
  std::vector<float> out(kCount);
  uint32_t seed = 0;
  for (auto _ : state) {
    // Built inside the loop on purpose: setting up the generator's 624-word state is part of the
    // cost being compared with the seeded fill.
    std::mt19937 rng(seed++);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& f : out) f = u(rng);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_RandFillFloatsSeededScalar);

void BM_RandMinstd4(benchmark::State& state) {
  std::vector<Vec4> out(kCount / 4);
  for (auto _ : state) {
    Vec4 v{1, 2, 3, 4};
    // The assignments run right to left: v takes the next state, then o copies it. Each step needs
    // the previous result, so the calls form one dependent chain.
    for (Vec4& o : out) o = v = rand_minstd4(v);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_RandMinstd4);

void BM_RandMinstdScalar(benchmark::State& state) {
  std::vector<uint32_t> out(kCount);
  for (auto _ : state) {
    std::minstd_rand0 g[4] = {std::minstd_rand0(1), std::minstd_rand0(2), std::minstd_rand0(3), std::minstd_rand0(4)};
    // i & 3 takes the four generators in turn: out[0] to out[3] are the first draws of seeds 1 to
    // 4, and out[4] is the second draw of seed 1. That mirrors the four lanes of the vector
    // version.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(g[i & 3]());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_RandMinstdScalar);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  // Each row holds the library benchmark, its scalar partner and the label to print. The first two
  // must match the registered function names exactly.
  const char* pairs[][3] = {
      {"BM_Mat34Mul", "BM_Mat34MulScalar", "mat34_mul vs a scalar product"},
      {"BM_Vec4SinCos", "BM_SinCosScalar", "vec4_sincos vs sinf and cosf"},
      {"BM_RandFill", "BM_RandFillScalar", "rand_fill vs std::mt19937"},
      {"BM_RandFillFloatsSeeded", "BM_RandFillFloatsSeededScalar",
       "rand_fill_floats_seeded vs std::mt19937 with uniform floats"},
      {"BM_RandMinstd4", "BM_RandMinstdScalar", "rand_minstd4 vs std::minstd_rand0"},
  };
  for (const auto& p : pairs) {
    // A ratio of zero prints nothing for that pair.
    if (const double r = times.ratio(p[0], p[1])) std::printf("%s: %.2fx the time\n", p[2], r);
  }
  benchmark::Shutdown();
  return 0;
}
