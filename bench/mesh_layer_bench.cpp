// 10,000 rigid items of 20 meshes a frame through the mesh layer's depth
// routine (the mesh materials' pack, pair 0), next to the same draws with
// plain GL calls in the same context: one program, a vertex array per
// mesh, the world-view-projection as four uniform vectors per item.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "bench/gl_plain_target.h"
#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_gl_funcs.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/mesh/layer.h"
#include "render/draw/model_submit.h"
#include "render/device/state_shadow.h"
#include "render/view/records.h"
#include "support/renderer_state.h"

namespace {

// Draws one set of items along two paths and compares wall-clock times. Scene::make brings up the
// device and renderer, queues the draw records once and flattens them into an array, so
// Scene::frame times only the drawing of ready records. Plain borrows the same context and view
// but builds its own program and vertex arrays, and computes each item's matrix inside the timed
// frame. Scene changes renderer globals, so its release has to put them back before the device
// goes.
constexpr uint32_t kItems = 10000;
constexpr uint32_t kMeshes = 20;
constexpr uint32_t kTarget = 256;
constexpr uint8_t kFormat = 14;  // position, texture coordinates

using Vertex = BenchRingVertex;

std::vector<Vertex> ring(uint32_t mask) { return bench_ring(mask, 0.0f); }
Mat34 world_of(uint32_t index) { return bench_grid_world(index); }

// The depth pair's work in plain GLSL: the position through four rows,
// the linear depth into colour.
const char kPlainVs[] =
    "#version 330 core\nuniform vec4 vs_c[4];\nuniform vec4 inv_far;\nin vec4 a_position0;\nout float v_depth;\n"
    "void main() {\n  vec4 p = vec4(a_position0.xyz, 1.0);\n"
    "  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));\n"
    "  v_depth = gl_Position.w * inv_far.x;\n}\n";
const char kPlainPs[] =
    "#version 330 core\nin float v_depth;\nout vec4 o_color0;\nvoid main() { o_color0 = vec4(v_depth); }\n";

// Owns the device, the mesh buffers and the prepared items, and keeps the frame regions it
// displaced in saved. ok becomes true only when all items were queued and the event query exists.
struct Scene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuQuery done = {};
  std::vector<GpuBuffer*> buffers;
  // Arena memory: release() gives back the vertex and index buffers listed in buffers but does not
  // free this array.
  MeshDrawData* meshes = nullptr;
  std::vector<DrawItem> items;
  ViewRecord view = {};
  FrameRegions saved = {};
  bool ok = false;

  bool make() {
    if (!bench_create_gl_device(kTarget, kTarget, &rt, &dev)) return false;
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    if (!render_attach_device(dev)) return false;
    gfx_clear_draw_classes();
    gfx_reset_mesh_layer();
    // The pack source is set after the layer's reset and before its registration; the slot check
    // that follows makes setup fail if no shader pack arrived.
    gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
    gfx_register_mesh_layer();
    if (!gfx_shader_pack(kMeshPackSlot)) return false;
    meshes = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData) * kMeshes, 16));
    std::vector<const MeshDrawData*> mesh_of(kItems);
    for (uint32_t m = 0; m < kMeshes; m++) {
      const std::vector<Vertex> v = ring(m);
      MeshDrawData& d = meshes[m];
      if (!bench_fill_mesh(&d, v.data(), uint32_t(v.size()), sizeof(Vertex), kFormat, uint16_t(m), &buffers)) return false;
      d.sphere = Vec4{0, 0, 0, 0.5f};
      d.box_scale = Vec4{0.5f, 0.5f, 0.5f, 0};
    }
    // The records once, sorted by mesh as the sort would leave them.
    saved = g_gfx_frame_regions;
    // Room for one record per item plus 4,096 bytes of slack. The global draw-record region points
    // here until release() restores the saved one.
    const uint32_t region_bytes = kItems * sizeof(MeshLayerRecord) + 4096;
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(region_bytes, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + region_bytes};
    auto* layer = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer), 16));
    // Clears the list heads, so that a list nothing was queued to reads as empty when it is walked
    // below.
    std::memset(layer, 0, sizeof *layer);
    for (uint32_t m = 0; m < kMeshes; m++) {
      std::vector<MeshPart> parts;
      std::vector<const MeshDrawData*> ms;
      // Item i uses mesh i % 20, so mesh 3 takes items 3, 23 and so on up to 9,983, which is 500
      // items per mesh. Plain::frame uses the same stride, giving each item the same mesh and
      // world matrix on both paths.
      for (uint32_t i = m; i < kItems; i += kMeshes) {
        MeshPart p = {};
        p.material_word0 = GPU_PT_TRIANGLELIST;
        // The vertex format sits from bit 11 upwards: 14 << 11 is 0x7000.
        p.material_word1 = uint32_t(kFormat) << 11;
        p.world = world_of(i);
        p.previous_world = p.world;
        parts.push_back(p);
        ms.push_back(&meshes[m]);
      }
      // A short count means that some parts were not queued. Setup fails then, rather than timing
      // a smaller frame.
      if (gfx_queue_mesh_layer_records(uint32_t(parts.size()), parts.data(), ms.data(), layer, 1) != parts.size())
        return false;
    }
    // Walks the linked records of the mesh layer's class into a flat array, which is what the draw
    // routine takes. The items refer to the records, so the record region must stay untouched
    // while frames are drawn.
    for (DrawRecord* r = layer->lists[gfx_mesh_layer_class()->index].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      items.push_back(item);
    }
    view.params = gfx_persp_params(1.2f, 1.0f, 1.0f, 40.0f);
    // Camera and projection have to be in place before the view is built from them; Plain::frame
    // later reads the resulting view_projection.
    mat34_identity(&view.camera);
    gfx_init_view(&view, view.params);
    gfx_build_view(&view);
    // The stack is given the address of a member, so release() resets it with null while this
    // Scene still exists.
    gfx_reset_view_stack(&view);
    g_gfx_pass_state.render_mode = 1;
    ok = items.size() == kItems && done;
    return ok;
  }

  void frame() {
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xffffffff, 1.0f, 0);
    gfx_mesh_layer_draw_routine(gfx_mesh_layer_class(), 0, items.data(), uint32_t(items.size()));
    gpu_end_scene(dev);
    gpu_present(dev);
    // The query marks the end of the frame's commands, and the loop below spins until the device
    // reports it reached. Otherwise the timing could cover only the submission of work. The flush
    // flag pushes pending commands out so that the wait can finish, and any answer other than
    // not-ready ends it.
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }

  // Works backwards through make(): buffers and renderer state go while the device is still
  // attached, then the query, the device and last the runtime. The guard covers a setup that
  // failed before a device existed.
  void release() {
    if (dev) {
      g_gfx_pass_state.render_mode = 0;
      for (GpuBuffer* b : buffers) gfx_release_buffer(b);
      gfx_reset_view_stack(nullptr);
      g_gfx_frame_regions = saved;
      gfx_set_mesh_pack_source(nullptr);
      gfx_reset_mesh_layer();
      gfx_clear_draw_classes();
      render_detach_device();
      gpu_release_query(dev, done);
      gpu_release_device(dev);
    }
    gpu_runtime_release(rt);
  }
};

// The same draws with GL alone: a vertex array per mesh, the matrix per item.
struct Plain {
  // Handles of the plain path. rows is the location of the four matrix rows, and counts holds each
  // mesh's vertex count for its draw call.
  GLuint program = 0;
  BenchGlTarget target;
  GLuint vao[kMeshes] = {}, vbo[kMeshes] = {};
  GLint rows = -1;
  uint32_t counts[kMeshes] = {};

  // Needs the GL context to be current already, since every call here goes straight to it.
  void make(float inv_far) {
    GLuint vs = bench_gl_compile(GL_VERTEX_SHADER, kPlainVs), fs = bench_gl_compile(GL_FRAGMENT_SHADER, kPlainPs);
    program = g_gl.CreateProgram();
    g_gl.AttachShader(program, vs);
    g_gl.AttachShader(program, fs);
    // Attribute and output locations take effect only at link time, so both are bound before
    // LinkProgram. Location 0 is the one that VertexAttribPointer feeds below.
    g_gl.BindAttribLocation(program, 0, "a_position0");
    g_gl.BindFragDataLocation(program, 0, "o_color0");
    g_gl.LinkProgram(program);
    // Deleting an attached shader only marks it; it goes away when the program is deleted.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    g_gl.UseProgram(program);
    rows = g_gl.GetUniformLocation(program, "vs_c");
    const float far_row[4] = {inv_far, 0, 0, 0};
    // Uniform4fv writes to the program in use, so UseProgram has to come first. The value stays
    // with the program, so once is enough.
    g_gl.Uniform4fv(g_gl.GetUniformLocation(program, "inv_far"), 1, far_row);
    for (uint32_t m = 0; m < kMeshes; m++) {
      const std::vector<Vertex> v = ring(m);
      counts[m] = uint32_t(v.size());
      g_gl.GenVertexArrays(1, &vao[m]);
      g_gl.BindVertexArray(vao[m]);
      g_gl.GenBuffers(1, &vbo[m]);
      g_gl.BindBuffer(GL_ARRAY_BUFFER, vbo[m]);
      g_gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(Vertex)), v.data(), GL_STATIC_DRAW);
      // Takes three floats from the start of each vertex; the texture coordinates are skipped by
      // the stride. The vertex array remembers the buffer bound at this call, so frame() needs to
      // bind only the array.
      g_gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
      g_gl.EnableVertexAttribArray(0);
    }
    target.make(kTarget);
  }

  void frame(const ViewRecord& view) {
    bench_gl_clear();
    for (uint32_t m = 0; m < kMeshes; m++) {
      g_gl.BindVertexArray(vao[m]);
      for (uint32_t i = m; i < kItems; i += kMeshes) {
        Mat44 wvp;
        mat44_mul_mat34(view.view_projection, world_of(i), &wvp);
        // Sends 16 consecutive floats as four rows. The shader takes the dot product of each row
        // with the position, so the fourth row yields the w that becomes depth.
        g_gl.Uniform4fv(rows, 4, &wvp.r[0].x);
        g_gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(counts[m]));
      }
    }
    bench_gl_finish();
  }

  void release() {
    target.release();
    g_gl.DeleteBuffers(GLsizei(kMeshes), vbo);
    g_gl.DeleteVertexArrays(GLsizei(kMeshes), vao);
    g_gl.DeleteProgram(program);
  }
};

void set_rate(benchmark::State& state) {
  bench_count_frames(state, kItems);
}

void BM_MeshLayerDepth(benchmark::State& state) {
  bench_run_scene<Scene>(state, [&](Scene& scene) {
    for (auto _ : state) scene.frame();
    set_rate(state);
  });
}
BENCHMARK(BM_MeshLayerDepth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGlDepth(benchmark::State& state) {
  bench_run_scene<Scene>(state, [&](Scene& scene) {
    gpu_gl_make_current(scene.dev);
    Plain g;
    // The shader multiplies w by this reciprocal: with a zfar of 40, a w of 20 writes 0.5.
    g.make(1.0f / scene.view.params.zfar);
    for (auto _ : state) g.frame(scene.view);
    set_rate(state);
    g.release();
    // The plain calls changed bindings behind the device's back. Its remembered state must be
    // dropped before the Scene uses the device again, if only to release it.
    gpu_gl_forget_state(scene.dev);
  });
}
BENCHMARK(BM_PlainGlDepth)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  // UseRealTime adds the /real_time suffix to the names. Times are in milliseconds, so 20 ms
  // prints as 1000 / 20 = 50 frames/s.
  const double device = times.of("BM_MeshLayerDepth/real_time"), plain = times.of("BM_PlainGlDepth/real_time");
  if (device > 0 && plain > 0)
    std::printf("%u items of %u meshes: %.1f frames/s through the mesh layer, %.1f with plain GL: %.2fx the time "
                "(target 1.3x)\n",
                kItems, kMeshes, 1000.0 / device, 1000.0 / plain, device / plain);
  benchmark::Shutdown();
  return 0;
}
