// The per-frame colour look-up table built from eight matrix layers whose
// curves keep them in eight groups, next to a plain loop that applies the
// same eight matrices and curves to every texel of the 16x16x16 table and
// writes its bytes: the cost of the table build as a ratio (target: at
// most 1.2x). The table is uploaded to a recording device.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "bench/recording_renderer.h"
#include "platform/gpu/gpu_recording.h"
#include "render/post/colour_lut.h"
#include "render/device/lifecycle.h"
#include "render/textures/table.h"
#include "support/renderer_state.h"

namespace {

constexpr int kLayers = 8;

ColourMatrixPayload layer_matrix(int index) {
  ColourMatrixPayload p = {};
  const float a = 0.05f * float(index + 1);
  for (int r = 0; r < 3; r++) {
    p.rows[r][r] = 1.0f - a;
    p.rows[r][(r + 1) % 3] = a;
    p.rows[r][3] = 0.01f * float(index);
  }
  // Curves that do not cancel between neighbours: eight groups.
  p.input_exponent = 1.0f + 0.05f * float(index);
  p.output_exponent = 1.0f;
  return p;
}

const char* start_renderer() {
  if (const char* failed = bench_start_recording_renderer()) return failed;
  tex_table_init(kTexFirstDynamicId);
  std::memset(&g_gfx_colour_lut, 0, sizeof g_gfx_colour_lut);
  gfx_create_colour_lut();
  g_gfx_video_flags |= GFX_VIDEO_BLOOM;
  for (int i = 0; i < kLayers; i++) {
    const ColourMatrixPayload p = layer_matrix(i);
    gfx_set_colour_layer({1.0f, 1.0f, 1.0f, {}}, uint32_t(i), GFX_COLOUR_LAYER_MATRIX, &p, sizeof p);
  }
  if (g_gfx_colour_lut.count != kLayers) return "a layer was refused";
  return nullptr;
}

void BM_EightLayerTableBuild(benchmark::State& state) {
  if (const char* failure = start_renderer()) {
    state.SkipWithError(failure);
    return;
  }
  // A weight that changes every frame: the table is built and uploaded.
  const ColourMatrixPayload first = layer_matrix(0);
  float weight = 1.0f;
  for (auto _ : state) {
    weight = weight == 1.0f ? 0.999f : 1.0f;
    gfx_set_colour_layer({weight, 1.0f, 1.0f, {}}, 0, GFX_COLOUR_LAYER_MATRIX, &first, sizeof first);
    benchmark::DoNotOptimize(gfx_build_colour_lut());
    benchmark::ClobberMemory();
  }
  gfx_release_colour_lut();
  gfx_device_shutdown();
}
BENCHMARK(BM_EightLayerTableBuild)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same layers as the frame before: the table in the volume is kept.
void BM_EightLayerTableKept(benchmark::State& state) {
  if (const char* failure = start_renderer()) {
    state.SkipWithError(failure);
    return;
  }
  gfx_build_colour_lut();
  for (auto _ : state) {
    benchmark::DoNotOptimize(gfx_build_colour_lut());
    benchmark::ClobberMemory();
  }
  gfx_release_colour_lut();
  gfx_device_shutdown();
}
BENCHMARK(BM_EightLayerTableKept)->Unit(benchmark::kMicrosecond)->UseRealTime();

uint8_t to_byte(float value) {
  if (!(value > 0.0f)) value = 0.0f;
  if (value > 1.0f) value = 1.0f;
  return uint8_t(value * 255.0f + 0.5f);
}

void BM_PlainMatricesPerTexel(benchmark::State& state) {
  ColourMatrixPayload m[kLayers];
  for (int i = 0; i < kLayers; i++) m[i] = layer_matrix(i);
  static uint8_t bytes[16 * 16 * 16 * 4];
  for (auto _ : state) {
    for (uint32_t t = 0; t < 4096; t++) {
      float c[3] = {float(t & 15) / 15.0f, float(t >> 4 & 15) / 15.0f, float(t >> 8 & 15) / 15.0f};
      for (const ColourMatrixPayload& l : m) {
        if (l.input_exponent != 1.0f)
          for (float& v : c) v = std::pow(v > 0.0f ? v : 0.0f, l.input_exponent);
        float o[3];
        for (int r = 0; r < 3; r++)
          o[r] = l.rows[r][0] * c[0] + l.rows[r][1] * c[1] + l.rows[r][2] * c[2] + l.rows[r][3];
        if (l.output_exponent != 1.0f)
          for (float& v : o) v = std::pow(v > 0.0f ? v : 0.0f, l.output_exponent);
        std::memcpy(c, o, sizeof c);
      }
      uint8_t* b = bytes + 4 * t;
      b[0] = to_byte(c[2]);
      b[1] = to_byte(c[1]);
      b[2] = to_byte(c[0]);
      b[3] = 0;
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainMatricesPerTexel)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double ratio = times.ratio("BM_EightLayerTableBuild/real_time", "BM_PlainMatricesPerTexel/real_time");
  if (ratio > 0) std::printf("eight-layer table build: %.2fx the plain per-texel loop (target <= 1.2x)\n", ratio);
  benchmark::Shutdown();
  return 0;
}
