// The LED boards' three kinds of draw on the OpenGL device (Mesa's llvmpipe
// without a display): 26 boards of 87 x 10, each drawn as glowing halos
// (extra pass 0) and as glass orbs, and 26 more as lit balls, against the
// same LEDs drawn as plain point lists: each board's pass entered with the
// same shader pair, render states, textures and constants, its LEDs of the
// pass uploaded as they lie (no ordering) and drawn once. The pixels are
// the same work; the difference is what the passes do around them. Prints
// the ratio after the usual table (the target: at most 1.3x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "core/memory/arena.h"
#include "fx/effects/led_pack.h"
#include "platform/gpu/gpu.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/draw/vertex_colour.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/renderer_state.h"
#include "ui/led/board.h"
#include "ui/led/content.h"
#include "ui/led/draw.h"
#include "ui/led/update.h"

namespace {

constexpr uint8_t kBoards = 26;
constexpr LedBoardSize kBoardSize{87, 10};
constexpr uint32_t kTarget = 512;

// 26 boards stacked down the view, 12 units ahead, lit in bands.
struct PassBoards {
  std::vector<LedBoard> boards = std::vector<LedBoard>(kBoards);
  std::vector<HandleSlot> slots = std::vector<HandleSlot>(kBoards);
  std::vector<GenHandle> handles;
  std::vector<Vec4> memory;
  LedCellPool pool{};
  LedBoardTable table{};

  explicit PassBoards(const LedBoardDesc* desc) {
    const uint32_t bytes = uint32_t(kBoardSize.columns) * kBoardSize.rows * uint32_t(sizeof(LedCell));
    memory.resize(led_cell_pool_bytes(bytes, kBoards) / sizeof(Vec4) + 1);
    led_init_cell_pool(&pool, memory.data(), bytes, kBoards);
    led_init_board_table(&table, desc, boards.data(), slots.data(), kBoards);
    for (uint32_t i = 0; i < kBoards; ++i) {
      const GenHandle h = led_alloc_board(&table, &pool, i + 1, 1.0f, &kBoardSize);
      handles.push_back(h);
      led_place_board(&table, h, placement(i));
      LedBoard* b = led_find_board(&table, h);
      for (uint32_t c = 0; c < uint32_t(kBoardSize.columns) * kBoardSize.rows; ++c) {
        const uint32_t column = c % kBoardSize.columns;
        b->cells[c].colour = (column / 6 + i) % 3 ? 0xFFFFC040u : kLedUnlit;
        b->cells[c].glow = column % 4 == 0 ? 20 : 0;
      }
    }
    // One update counts the lit LEDs; placing again keeps the boards.
    led_update_board_table(&table);
    for (uint32_t i = 0; i < kBoards; ++i) led_place_board(&table, handles[i], placement(i));
  }
  static Mat34 placement(uint32_t index) {
    const float y = -11.0f + 22.0f * (float(index) + 0.5f) / kBoards;
    return Mat34{{{-10, 0, 0, 0}, {0, 0.4f, 0, y}, {0, 0, -1, 12}}};
  }
};

// The renderer on its own device with the LED class, the boards' records
// queued once and drawn every frame.
struct LedScene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  ViewRecord view{};
  std::vector<uint32_t> pixels;
  TextureResource* sprite = nullptr;
  TextureRef ref{};
  LedPassRecord passes = *kLedBoardPanelSign.passes;
  LedBallLighting light = {{0.15f, 0.15f, 0.2f, 4.0f}, {1.0f, 0.5f, 0.0f}};
  LedMaterialRecord balls_material = {0x00020981u, 0x1C004800u, 1, nullptr, &light};
  LedBoardDesc orbs_desc = kLedBoardPanelSign, balls_desc = kLedBoardPanelSign;
  PassBoards* orbs = nullptr;
  PassBoards* balls = nullptr;
  std::vector<DrawItem> items[kLedSlotCount];
  GpuQuery done{};
  bool ok = false;

  bool make() {
    if (!bench_create_gl_device(kTarget, kTarget, &rt, &dev) || !render_attach_device(dev)) return false;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    if (!fx_register_fsfg_shader_pack() || !led_register_draw_layer()) return false;
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 200.0f));
    gfx_reset_view_stack(&view);
    make_sprite();
    for (uint32_t id : {207u, 216u, 220u, 221u}) tex_set_slot_key(id, &ref, 0);
    // Halos of extra pass 0 with the orbs; the balls on boards of their own.
    for (LedPassEntry& e : passes.entries) e.enabled = 0;
    passes.entries[0].enabled = 1;
    orbs_desc.passes = &passes;
    balls_desc.passes = &passes;
    balls_desc.material = &balls_material;
    orbs = new PassBoards(&orbs_desc);
    balls = new PassBoards(&balls_desc);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    led_queue_board_draws(orbs->table, kLedPanelDrawLayers, identity());
    led_queue_board_draws(balls->table, kLedPanelDrawLayers, identity());
    const int index = led_draw_class_index();
    for (DrawRecord* r = g_gfx_layers[20].lists[index].first; r; r = r->next) {
      const auto* rec = reinterpret_cast<const LedDrawRecord*>(r);
      // The balls' own halos stay out: three draws per board in all.
      if (rec->slot == kLedSlotHalo && rec->table == &balls->table) continue;
      DrawItem it = {};
      it.set_record(r);
      items[rec->slot].push_back(it);
    }
    DrawClassRecord* cls = g_gfx_draw_classes[index];
    for (auto& list : items) cls->submit(cls, list.data(), uint32_t(list.size()));
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    ok = items[kLedSlotHalo].size() == kBoards && items[kLedSlotOrb].size() == kBoards &&
         items[kLedSlotBall].size() == kBoards && done;
    return ok;
  }

  static Mat34 identity() { return Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

  // A soft white disc, 16 x 16.
  void make_sprite() {
    pixels.resize(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float dx = (x + 0.5f - 8) / 8, dy = (y + 0.5f - 8) / 8;
        const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        const uint8_t b = uint8_t(a * 255.0f + 0.5f);
        const uint8_t bytes[4] = {b, 0xff, 0xff, 0xff};
        std::memcpy(&pixels[size_t(y) * 16 + x], bytes, 4);
      }
    const TextureRawDesc desc = {16, 16, 1, 64, GPU_FMT_A8R8G8B8};
    sprite = tex_create_from_pixels(desc, pixels.data());
    ref = {};
    ref.spare = 0xffff;
    ref.table_index = kTexNoIndex;
    ref.object = sprite ? &sprite->object : nullptr;
    ref.width = ref.height = 16;
    ref.depth = 1;
  }

  void begin() {
    gfx_discard_dynamic_buffers();
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101820, 1.0f, 0);
    gpu_begin_scene(dev);
  }
  // Waits until the frame's work is done, as a frame's end would.
  void finish() {
    gpu_end_scene(dev);
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }

  // The LED class's three routines over every board.
  int draw_led_passes(uint32_t slots = 7) {
    DrawClassRecord* cls = g_gfx_draw_classes[led_draw_class_index()];
    int drawn = 0;
    for (uint32_t slot = 0; slot < kLedSlotCount; ++slot)
      if (slots >> slot & 1) drawn += cls->routines[slot](cls, slot, items[slot].data(), uint32_t(items[slot].size()));
    return drawn;
  }

  // The same LEDs as plain point lists: each record's pass entered as its
  // routine does, the LEDs it shows uploaded in board order and drawn once.
  int draw_plain_points(uint32_t slots = 7) {
    int drawn = 0;
    for (uint32_t slot = 0; slot < kLedSlotCount; ++slot) {
      if (!(slots >> slot & 1)) continue;
      for (const DrawItem& it : items[slot]) {
        const auto* rec = reinterpret_cast<const LedDrawRecord*>(it.record());
        const LedBoard* b = led_enter_board_pass(view, *rec, slot);
        if (b == nullptr) continue;
        const LedBoardDesc& desc = *rec->table->desc;
        const uint32_t n = uint32_t(b->size->columns) * b->size->rows;
        const uint32_t bytes = n * kLedVertexStride;
        const DynamicRange range = gfx_reserve_vertex_chunk(kLedVertexStride, bytes);
        auto* v = range.size < bytes ? nullptr
                                     : static_cast<uint8_t*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
        if (v != nullptr) {
          uint32_t count = 0;
          for (uint32_t k = 0; k < n; ++k) {
            const LedCell& c = b->cells[k];
            uint32_t colour = c.colour;
            if (slot == kLedSlotHalo ? !led_pass_colour(*desc.passes, rec->pass, desc.lit_threshold, c.colour, c.delay,
                                                        c.glow, c.level, &colour)
                                     : c.level == 0)
              continue;
            const float xyz[3] = {c.x, c.y, c.z};
            const uint32_t vertex_colour = gfx_argb_to_vertex_colour(colour);
            std::memcpy(v + count * kLedVertexStride, xyz, 12);
            std::memcpy(v + count * kLedVertexStride + 12, &vertex_colour, 4);
            ++count;
          }
          gfx_unlock_dynamic_vertices();
          gfx_advance_vertex_cursor(count * kLedVertexStride);
          gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, kLedVertexStride);
          gpu_draw(dev, GPU_PT_POINTLIST, 0, count);
          ++drawn;
        }
        led_leave_board_pass(*rec, slot);
      }
    }
    return drawn;
  }
};

LedScene* g_led_scene = nullptr;

LedScene* led_scene(benchmark::State& state) {
  if (!g_led_scene) {
    g_led_scene = new LedScene;
    g_led_scene->make();
  }
  if (!g_led_scene->ok) state.SkipWithError("no OpenGL device with the LED pack");
  return g_led_scene->ok ? g_led_scene : nullptr;
}

void BM_LedThreePasses(benchmark::State& state) {
  LedScene* s = led_scene(state);
  if (!s) return;
  for (auto _ : state) {
    s->begin();
    benchmark::DoNotOptimize(s->draw_led_passes());
    s->finish();
  }
}
BENCHMARK(BM_LedThreePasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LedPlainPointLists(benchmark::State& state) {
  LedScene* s = led_scene(state);
  if (!s) return;
  for (auto _ : state) {
    s->begin();
    benchmark::DoNotOptimize(s->draw_plain_points());
    s->finish();
  }
}
BENCHMARK(BM_LedPlainPointLists)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each kind of draw alone (1 halos, 2 orbs, 4 balls), each way.
void BM_LedOnePass(benchmark::State& state) {
  LedScene* s = led_scene(state);
  if (!s) return;
  for (auto _ : state) {
    s->begin();
    benchmark::DoNotOptimize(s->draw_led_passes(uint32_t(state.range(0))));
    s->finish();
  }
}
BENCHMARK(BM_LedOnePass)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_PlainOnePass(benchmark::State& state) {
  LedScene* s = led_scene(state);
  if (!s) return;
  for (auto _ : state) {
    s->begin();
    benchmark::DoNotOptimize(s->draw_plain_points(uint32_t(state.range(0))));
    s->finish();
  }
}
BENCHMARK(BM_PlainOnePass)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  // With --benchmark_repetitions the medians, else the single runs.
  auto ratio = [&times](const std::string& first, const std::string& second) {
    const double median = times.ratio(first + "_median", second + "_median");
    return median > 0 ? median : times.ratio(first, second);
  };
  if (const double r = ratio("BM_LedThreePasses/real_time", "BM_LedPlainPointLists/real_time"))
    std::printf("26 LED boards of 87 x 10, halo, orb and ball passes vs plain point lists: %.2fx the time\n", r);
  const char* names[3] = {"halos", "orbs", "balls"};
  for (int k = 0; k < 3; ++k) {
    const std::string arg = "/" + std::to_string(1 << k) + "/real_time";
    if (const double r = ratio("BM_LedOnePass" + arg, "BM_PlainOnePass" + arg))
      std::printf("  the %s alone: %.2fx the time\n", names[k], r);
  }
  return 0;
}
