// 10,000 coloured screen quads a frame through the renderer's own draw
// classes on the gl device: as two instance batches (the batch class writes
// every vertex into one chunk and issues one draw per batch record) next to
// one function command per quad (each quad reserved, written and drawn by
// its record draw function). The draw records are built once; each frame
// draws them and waits for the device to finish.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "core/memory/arena.h"
#include "platform/gpu/gpu.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/instance_batches.h"
#include "render/draw/quads.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "tools/shader_pack/shader_pack_writer.h"
#include "support/renderer_state.h"

namespace {

// Draws the same quads along two routes and compares the time of a finished frame. Scene::make
// brings up the device, attaches the renderer, registers a small shader pack and builds the draw
// items for both routes, so a frame only submits them. quad() turns a number into a rectangle and
// colour; the batch route calls it through quad_vertices while drawing, and the command route
// stores its results beforehand. run() brackets a scene with an arena mark, since the batches,
// records and rectangles live in the arena and must outlast every frame.
constexpr uint32_t kQuads = 10000;
constexpr uint32_t kBatches = 2;  // 5,000 four-byte elements each fit one 32 KiB block
constexpr uint32_t kTarget = 512;
constexpr uint32_t kQuadPixels = 8;
constexpr uint32_t kSlot = 2;
constexpr uint32_t kFormat = 5;  // x, y, u, v, colour

const char kVs[] =
    "#version 330 core\nin vec4 a_position0;\nin vec2 a_texcoord0;\nin vec4 a_color0;\nout vec4 v_colour;\n"
    "void main() { gl_Position = vec4(a_position0.xy, 0.0, 1.0); v_colour = a_color0; }\n";
const char kPs[] =
    "#version 330 core\nin vec4 v_colour;\nout vec4 o_color0;\nvoid main() { o_color0 = v_colour; }\n";

// Both routes use these words, so state and shaders are the same for each. The slot in the second
// word must be the one make() registers the pack under.
const DrawStateWords kWords = {GPU_PT_TRIANGLELIST | 1u << 4, kFormat << 11 | kSlot << 26};

// Quad i on a grid that covers the target about two and a half times over.
RectUvCmd quad(uint32_t index) {
  // 512 / 8 gives 64 cells a row and 4,096 in all. As 7 shares no factor with 4,096, any 4,096
  // consecutive numbers fill each cell once. Number 65 gives cell 455, which is column 7, row 7.
  const uint32_t per_row = kTarget / kQuadPixels;
  const uint32_t cell = (index * 7) % (per_row * per_row);
  const float s = float(kQuadPixels) / kTarget * 2.0f;
  // Clip space runs from -1 to 1, so a cell is 0.03125 wide. The + 1 makes y the lower edge of the
  // cell: column 7, row 7 gives x = -0.78125 and y = 0.75.
  const float x = float(cell % per_row) * s - 1.0f, y = 1.0f - float(cell / per_row + 1) * s;
  // The product wraps at 32 bits and the shift leaves 24 of them, so the scattered colour never
  // touches the opaque alpha byte.
  return RectUvCmd{x, y, s, s, 0xff000000u | (index * 2654435761u >> 8), 0, 0, 1, 1};
}

// Batch elements are quad numbers.
uint32_t quad_vertices(void* dst, uint32_t max, InstanceBatch* batch) {
  auto* v = static_cast<ScreenQuadVertex*>(dst);
  uint32_t n = 0;
  // The block list is circular with batch->blocks as its head, so the walk ends on coming back to
  // the head, and an empty batch writes nothing.
  for (BatchBlock* b = batch->blocks.next; b != &batch->blocks; b = b->next) {
    for (uint32_t at = b->start; at + 4 <= b->used; at += 4) {
      // Stops before a quad that would not fit whole, so the count returned is a multiple of 6.
      if (n + 6 > max) return n;
      uint32_t i;
      std::memcpy(&i, b->address + at, 4);
      const RectUvCmd r = quad(i);
      const ScreenQuadVertex q[4] = {{r.x, r.y, 0, 0, r.colour},
                                     {r.x, r.y + r.height, 0, 1, r.colour},
                                     {r.x + r.width, r.y + r.height, 1, 1, r.colour},
                                     {r.x + r.width, r.y, 1, 0, r.colour}};
      // Two triangles that share the diagonal between corners 0 and 2, as the draws are plain
      // triangle lists without indices.
      for (int c : {0, 1, 2, 2, 3, 0}) v[n++] = q[c];
    }
  }
  return n;
}

// Holds what the draws point to: the batches are given the address of type, and the pack
// description points into pack and ids. A scene must therefore stay in place from make() to
// release().
struct Scene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuQuery done = {};
  std::vector<uint8_t> pack;
  uint32_t ids[1] = {1};
  BatchType type = {};
  InstanceBatch* batches = nullptr;
  std::vector<DrawItem> batch_items, command_items;
  bool ok = false;

  // Returns false at the first step that fails and leaves what was already made for release(),
  // which the caller must run either way.
  bool make() {
    if (!bench_create_gl_device(kTarget, kTarget, &rt, &dev)) return false;
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    // The renderer's pieces these draws use, on this device.
    if (!render_attach_device(dev)) return false;
    ShaderPackSource s;
    s.vertex_shaders = {shader_pack_make_payload(0, kVs)};
    s.pixel_shaders = {shader_pack_make_payload(1, kPs)};
    s.rows = {{0, 0, {}}};
    s.ids = {{1, 0}};
    std::string error;
    if (!shader_pack_write(s, &pack, &error)) return false;
    ShaderPackDesc desc = {};
    desc.name_hash = 0x52;
    desc.blob = pack.data();
    desc.blob_size = pack.size();
    desc.tag = 0xffff;
    desc.request_count = 1;
    desc.requested_ids = ids;
    if (gfx_register_shader_pack(kSlot, desc) < 0) return false;

    // Two batches of quad numbers.
    gfx_create_instance_heap(kBatchRegionBytes);
    type.element_size = 4;
    type.record_count = 1;
    type.index = kBatchTypeUnlisted;
    type.vertex_fns[0] = quad_vertices;
    batches = static_cast<InstanceBatch*>(arena_alloc(sizeof(InstanceBatch) * kBatches, 16));
    const BatchRecordParams params[2] = {{kWords, 0, {}}, {kWords, 0, {}}};
    for (uint32_t k = 0; k < kBatches; k++) {
      InstanceBatch* b = &batches[k];
      gfx_init_instance_batch(b, &type, params);
      // Deals the numbers out in turn: batch 0 gets 0, 2, 4 and batch 1 gets 1, 3, 5. All 10,000
      // in one batch would need 40,000 bytes, more than one block.
      for (uint32_t i = k; i < kQuads; i += kBatches) {
        BatchBlock* last = b->blocks.prev;
        uint8_t* at;
        // Appends to the last block while it has 4 bytes left. A batch with no block yet, or with
        // a full one, asks the heap for a new block instead.
        if (b->next && last != &b->blocks && last->size - last->used >= 4) {
          at = last->address + last->used;
          last->used = uint16_t(last->used + 4);
        } else {
          uint32_t room = 0;
          at = static_cast<uint8_t*>(gfx_alloc_batch_block(&room, b));
          if (!at) return false;
        }
        std::memcpy(at, &i, 4);
      }
      // The type has one record per batch, so the batched route submits 2 items where the other
      // submits 10,000.
      DrawItem item = {};
      item.set_record(&b->records[0].header);
      batch_items.push_back(item);
    }

    // One function command per quad.
    auto* records = static_cast<FunctionCommandRecord*>(arena_alloc(sizeof(FunctionCommandRecord) * kQuads, 16));
    auto* rects = static_cast<RectUvCmd*>(arena_alloc(sizeof(RectUvCmd) * kQuads, 16));
    for (uint32_t i = 0; i < kQuads; i++) {
      // Clears the fields that are not set below, so that none of them holds leftover arena bytes.
      std::memset(static_cast<void*>(&records[i]), 0, sizeof records[i]);
      rects[i] = quad(i);
      records[i].words = kWords;
      records[i].draw = gfx_draw_cmd_rect_uv;
      records[i].user_data = &rects[i];
      DrawItem item = {};
      item.set_record(&records[i].bounds.header);
      command_items.push_back(item);
    }
    // The query's creation is checked only here; without it frame() could not tell when the device
    // is done.
    ok = bool(done);
    return ok;
  }

  void frame(bool batched) {
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff202020, 1.0f, 0);
    if (batched)
      gfx_batch_draw(nullptr, 0, batch_items.data(), uint32_t(batch_items.size()));
    else
      gfx_draw_function_commands(nullptr, 0, command_items.data(), uint32_t(command_items.size()));
    gpu_end_scene(dev);
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    // Spins until the event query has passed, so the time covers the drawing and not just its
    // submission. Any answer other than not-ready ends the wait, an error included.
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }

  // Goes from users to owners: batches and renderer let go first, then the query, then the device
  // that made it, then the runtime. The device steps are skipped if none was created.
  void release() {
    if (dev) {
      gfx_reset_instance_batches();
      render_detach_device();
      gpu_release_query(dev, done);
      gpu_release_device(dev);
    }
    gpu_runtime_release(rt);
  }
};

void run(benchmark::State& state, bool batched) {
  Scene s;
  const ArenaMark mark = arena_mark();
  if (!s.make()) {
    state.SkipWithError("no usable OpenGL device");
    s.release();
    arena_restore(mark);
    return;
  }
  for (auto _ : state) s.frame(batched);
  state.counters["quads/s"] = benchmark::Counter(double(kQuads) * double(state.iterations()), benchmark::Counter::kIsRate);
  // Release comes before the arena is restored, because resetting the batches may still reach
  // their arena memory.
  s.release();
  arena_restore(mark);
}

void BM_QuadsAsBatches(benchmark::State& state) { run(state, true); }
void BM_QuadPerFunctionCommand(benchmark::State& state) { run(state, false); }
// Wall time is used because the wait and the device's work may not show in this thread's processor
// time. It also adds the /real_time suffix that main looks up.
BENCHMARK(BM_QuadsAsBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuadPerFunctionCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  const double r = times.ratio("BM_QuadsAsBatches/real_time", "BM_QuadPerFunctionCommand/real_time");
  if (r > 0) std::printf("%u quads: batches take %.3fx the time of one function command per quad\n", kQuads, r);
  benchmark::Shutdown();
  return 0;
}
