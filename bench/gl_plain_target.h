// What the drawing benchmarks share: for their plain-GL halves an offscreen
// colour and depth target with the fixed state the device's draws run under,
// shader compiling, the clear and the wait for the GPU at the end of a frame;
// for their device halves the ring meshes, the item grid and vertex buffer
// sets; and the make/skip/release frame of a benchmark around a scene.
#pragma once
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "render/device/gpu_buffer.h"
#include "render/mesh/layer.h"
#include "platform/gpu/gpu_gl_funcs.h"

// A size x size colour and depth-stencil target, bound, depth tested, no
// culling, blending, scissor or stencil.
struct BenchGlTarget {
  GLuint fbo = 0, colour = 0, depth = 0;

  void make(GLsizei size) {
    g_gl.GenTextures(1, &colour);
    g_gl.BindTexture(GL_TEXTURE_2D, colour);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.GenTextures(1, &depth);
    g_gl.BindTexture(GL_TEXTURE_2D, depth);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, size, size, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                  nullptr);
    g_gl.GenFramebuffers(1, &fbo);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    const GLenum colour0 = GL_COLOR_ATTACHMENT0;
    g_gl.DrawBuffers(1, &colour0);
    g_gl.Viewport(0, 0, size, size);
    g_gl.Enable(GL_DEPTH_TEST);
    g_gl.DepthMask(GL_TRUE);
    g_gl.Disable(GL_CULL_FACE);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_STENCIL_TEST);
    for (GLuint i = 0; i < 4; i++) g_gl.ColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }

  void release() {
    g_gl.DeleteFramebuffers(1, &fbo);
    g_gl.DeleteTextures(1, &colour);
    g_gl.DeleteTextures(1, &depth);
  }
};

inline GLuint bench_gl_compile(GLenum stage, const char* source) {
  GLuint s = g_gl.CreateShader(stage);
  g_gl.ShaderSource(s, 1, &source, nullptr);
  g_gl.CompileShader(s);
  return s;
}

// White colour, far depth: a frame's start.
inline void bench_gl_clear() {
  g_gl.ClearColor(1, 1, 1, 1);
  g_gl.ClearDepth(1.0);
  g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Flushes and waits until the GPU has drawn everything, so a frame's time is
// its whole drawing.
inline void bench_gl_finish() {
  g_gl.Flush();
  GLsync s = g_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  while (g_gl.ClientWaitSync(s, GL_SYNC_FLUSH_COMMANDS_BIT, 0) == GL_TIMEOUT_EXPIRED) {
  }
  g_gl.DeleteSync(s);
}

// Makes a Scene under an arena mark, skips the benchmark when the device or
// mesh pack is missing, else runs body(scene); then releases both.
template <class Scene, class Body>
void bench_run_scene(benchmark::State& state, Body body) {
  const ArenaMark mark = arena_mark();
  Scene s;
  if (!s.make())
    state.SkipWithError("no usable OpenGL device or mesh pack");
  else
    body(s);
  s.release();
  arena_restore(mark);
}

// Frames per second and items per second for a benchmark drawing items a frame.
inline void bench_count_frames(benchmark::State& state, int64_t items) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(int64_t(state.iterations()) * items);
}

struct BenchRingVertex {
  float x, y, z, u, v;
};

// Mesh m: a ring of 6 + m triangles around the origin, radius 0.5, the centre
// at texture coordinates (centre_uv, centre_uv).
inline std::vector<BenchRingVertex> bench_ring(uint32_t mask, float centre_uv) {
  std::vector<BenchRingVertex> out;
  const uint32_t n = 6 + mask;
  for (uint32_t i = 0; i < n; i++) {
    const float a = 6.2831853f * float(i) / float(n), b = 6.2831853f * float(i + 1) / float(n);
    out.push_back({0, 0, 0, centre_uv, centre_uv});
    out.push_back({0.5f * std::cos(a), 0.5f * std::sin(a), 0, 1, 0});
    out.push_back({0.5f * std::cos(b), 0.5f * std::sin(b), 0, 0, 1});
  }
  return out;
}

// Item i's world matrix: a grid of 100 x 100 in front of the camera.
inline Mat34 bench_grid_world(uint32_t index) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = (float(index % 100) - 49.5f) * 0.2f;
  m.r[1].w = (float(index / 100) - 49.5f) * 0.2f;
  m.r[2].w = 12.0f + float(index % 7);
  return m;
}

// A one-stream vertex buffer set in the arena holding bytes of stride-sized
// vertices; null when the buffer could not be filled.
inline VertexBufferSet* bench_vertex_set(const void* data, uint32_t bytes, uint32_t stride) {
  auto* set = static_cast<VertexBufferSet*>(arena_alloc(sizeof(VertexBufferSet), 16));
  std::memset(set, 0, sizeof *set);
  set->count = 1;
  set->streams[0].buffer = gfx_create_vertex_buffer(bytes, nullptr, nullptr);
  set->streams[0].stride = stride;
  void* p = gfx_lock_buffer(set->streams[0].buffer, 0, bytes);
  if (!p) return nullptr;
  std::memcpy(p, data, bytes);
  gfx_unlock_buffer(set->streams[0].buffer);
  return set;
}

// Mesh `id` as a triangle list of `count` stride-sized vertices in vertex
// format `format`, its buffer kept in `buffers` for release; false when
// the buffer could not be filled.
inline bool bench_fill_mesh(MeshDrawData* mesh_draw_data, const void* data, uint32_t count, uint32_t stride, uint8_t format,
                            uint16_t id, std::vector<GpuBuffer*>* buffers) {
  std::memset(static_cast<void*>(mesh_draw_data), 0, sizeof *mesh_draw_data);
  mesh_draw_data->primitive_count = uint16_t(count / 3);
  mesh_draw_data->primitive_type = GPU_PT_TRIANGLELIST;
  mesh_draw_data->vertex_format = format;
  mesh_draw_data->mesh_id = id;
  mesh_draw_data->decode_scale = Vec4{1, 1, 1, 1};
  VertexBufferSet* set = bench_vertex_set(data, count * stride, stride);
  if (!set) return false;
  buffers->push_back(set->streams[0].buffer);
  mesh_draw_data->streams = set;
  return true;
}
