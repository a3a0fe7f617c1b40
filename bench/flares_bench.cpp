// 100 note track flares with their rays drawn in a frame, against pushing
// the same sprite commands and copying the same ray vertices (made once
// beforehand) into the dynamic buffer with one mesh command a flare: the
// flares' own cost over what they hand the renderer. Prints the ratio after
// the usual table (the target: at most 1.5x). On the recording device.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "fx/shapes/ribbons.h"
#include "fx/track/flare.h"
#include "bench/recording_renderer.h"
#include "platform/gpu/gpu_recording.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/view/records.h"
#include "support/renderer_state.h"

namespace {

// The Flares object is built on first use: it starts the recording renderer, draws each flare once
// on its own and reads the sprite commands and ray vertices back into outputs. BM_Flares times
// fx_draw_flares over the whole set, and BM_FlareCommandsDirect times push_flare() replaying the
// outputs. Both call next_frame() between iterations with the clock paused, so that every pass
// starts with cleared lists and a discarded dynamic buffer. A failed start is kept as a message,
// and both benchmarks skip with it.
constexpr int kFlares = 100;
constexpr float kFlareTime = 0.75f;

// What one frame of a flare hands the renderer, kept for the baseline.
struct FlareOutput {
  // sprites[k] and orders[k] describe the same command. start() accepts exactly two per flare, so
  // k stays at 0 or 1 where push_flare() indexes kFlareLayerStyles.
  std::vector<SpriteCmd> sprites;
  std::vector<uint8_t> orders;
  std::vector<RibbonVertex> rays;
  Vec4 box_min, box_max;
};

struct Flares {
  FlareRecord record;
  ViewRecord view = {};
  Vec4 positions[kFlares];
  FlareOutput outputs[kFlares];
  uint32_t frame = 0;
  const char* failure = nullptr;

  Flares() {
    // The arena is created here, ahead of start(), and not in main() as well.
    arena_create();
    failure = start();
  }
  // Returns null on success, otherwise the text shown when the benchmarks are skipped.
  const char* start() {
    if (const char* failed = bench_start_recording_renderer()) return failed;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(0.5f, 1.0f, 0.5f, 500.0f));
    gfx_reset_view_stack(&view);
    fx_make_flare_record(&record);
    // A 10 by 10 grid centred on the axis at depth 40: flare 37 gets x = 7 - 4.5 = 2.5 and y = 3 -
    // 4.5 = -1.5.
    for (int i = 0; i < kFlares; ++i) positions[i] = Vec4{float(i % 10) - 4.5f, float(i / 10) - 4.5f, 40.0f, 1.0f};
    // One frame of the flares, read back for the baseline.
    next_frame();
    for (int i = 0; i < kFlares; ++i) {
      // Emptied before each flare so that the lists hold this flare's records alone.
      gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
      draw_flare(i);
      const DrawLayer& layer = g_gfx_layers[kFlareLayer];
      FlareOutput& o = outputs[i];
      for (const DrawRecord* r = layer.lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
        const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
        // Copied by value, so the baseline doesn't depend on record memory that later frames
        // reuse.
        o.sprites.push_back(*static_cast<const SpriteCmd*>(c->user_data));
        o.orders.push_back(c->bounds.header.order);
      }
      const DrawRecord* m = layer.lists[GFX_CLASS_MESH_COMMANDS].first;
      if (!m || o.sprites.size() != 2) return "a flare drew no rays";
      // The list links the record member inside MeshCommandRecord, so its offset is subtracted to
      // reach the start of the command.
      const auto* mesh = reinterpret_cast<const MeshCommandRecord*>(reinterpret_cast<const uint8_t*>(m) -
                                                                    offsetof(MeshCommandRecord, record));
      uint32_t size = 0;
      const uint8_t* bytes = gpu_rec_buffer_bytes(gfx_dev(), GPU_RTYPE_VERTEXBUFFER, g_gfx_dynamic.vertices.id, &size);
      // The dynamic buffer isn't discarded between these flares, so each one's rays are found
      // through its command's own offset.
      const auto* v = reinterpret_cast<const RibbonVertex*>(bytes + mesh->command.vertices.offset);
      o.rays.assign(v, v + mesh->command.vertex_bytes / sizeof(RibbonVertex));
      o.box_min = Vec4{-1, -1, -1, 0}, o.box_max = Vec4{1, 1, 1, 0};
    }
    next_frame();
    return nullptr;
  }
  void draw_flare(int index) {
    // Time, colour and seed match what draw_flares() passes for the same index, so the recorded
    // output belongs to the flares being timed.
    const Vec4 t{kFlareTime, kFlareTime, kFlareTime, kFlareTime};
    fx_draw_flare(record, positions[index], t, Vec4{1, 1, 1, 1}, 100u + uint32_t(index));
  }
  // All of them in one call, as the note track draws its flares.
  void draw_flares() {
    float times[kFlares], alphas[kFlares];
    uint32_t seeds[kFlares];
    for (int i = 0; i < kFlares; ++i) times[i] = kFlareTime, alphas[i] = 1.0f, seeds[i] = 100u + uint32_t(i);
    fx_draw_flares(record, positions, times, alphas, seeds, kFlares);
  }
  // The same commands and vertices handed over directly.
  void push_flare(int index) {
    const FlareOutput& o = outputs[index];
    DrawLayer* layer = &g_gfx_layers[kFlareLayer];
    for (size_t k = 0; k < o.sprites.size(); ++k) {
      const SpriteCmd& s = o.sprites[k];
      gfx_push_sprite_command(layer, o.orders[k], kFlareLayerStyles[k].state_word, kFlareLayerStyles[k].style_word,
                              s.pull, Vec4{s.x, s.y, s.z, 1}, s.half_width, s.colour);
    }
    const uint32_t bytes = uint32_t(o.rays.size() * sizeof(RibbonVertex));
    // The cursor moves on by the bytes written only after the unlock, which puts the next flare's
    // chunk behind this one.
    const DynamicRange range = gfx_reserve_vertex_chunk(4, bytes);
    void* dst = gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes});
    // Without a lock the ray mesh is dropped and the cursor stays put; the sprites are already
    // queued by then.
    if (!dst) return;
    std::memcpy(dst, o.rays.data(), bytes);
    gfx_unlock_dynamic_vertices();
    gfx_advance_vertex_cursor(bytes);
    Mat34 at;
    mat34_identity(&at);
    // range.offset ties the command to the chunk just written. The vertex count is passed as 16
    // bits, so a flare may have at most 65535 ray vertices.
    gfx_push_box_mesh_in_frame(o.box_min, o.box_max, layer, kFlareRayStyle.order, kFlareRayStyle.state_word,
                               kFlareRayStyle.style_word, uint16_t(o.rays.size()), at, range.offset, bytes);
  }
  void next_frame() {
    gfx_draw_records_frame_step(++frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_discard_dynamic_buffers();
  }
};

Flares& flares() {
  static Flares f;
  return f;
}

void BM_Flares(benchmark::State& state) {
  Flares& f = flares();
  if (f.failure) {
    state.SkipWithError(f.failure);
    return;
  }
  for (auto _ : state) {
    f.draw_flares();
    benchmark::ClobberMemory();
    // Resetting the frame stays outside the measured time, leaving only the cost of handing over
    // the flares.
    state.PauseTiming();
    f.next_frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Flares)->Unit(benchmark::kMicrosecond);

void BM_FlareCommandsDirect(benchmark::State& state) {
  Flares& f = flares();
  if (f.failure) {
    state.SkipWithError(f.failure);
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kFlares; ++i) f.push_flare(i);
    benchmark::ClobberMemory();
    state.PauseTiming();
    f.next_frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FlareCommandsDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  // Zero counts as no result and prints nothing. The names carry no suffix because neither
  // benchmark asks for real time.
  if (const double r = times.ratio("BM_Flares", "BM_FlareCommandsDirect"))
    std::printf("100 flares with their rays vs their commands and vertices handed over directly: %.2fx the time\n",
                r);
  benchmark::Shutdown();
  return 0;
}
