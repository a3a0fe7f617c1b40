// 10,000 textured quads a frame through the graphics device's gl backend,
// next to the same quads drawn with plain GL calls in the same context: the
// frames per second of each and the layer's cost as a ratio. Two shapes of
// frame: one draw per quad (each quad appended to a dynamic buffer with
// no-overwrite), and every quad in one draw.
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
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_gl_funcs.h"
#include "platform/gpu/gpu_shader_payload.h"

namespace {

// Times a frame of 10,000 quads drawn through the device layer and again with direct GL calls, so
// that the difference between the two is the layer's cost. Each benchmark builds a DeviceScene;
// the plain ones then make its context current and put a PlainScene's own objects in it. Both
// sides share the shader text, the vertex layout, the indices and the corner maths, and each frame
// ends by waiting for the GPU inside the timed loop. The main function pairs the measured times by
// benchmark name and prints their ratio.
constexpr uint32_t kQuads = 10000;
constexpr uint32_t kTarget = 512;
// Quads are 8 pixels square on a 512 pixel target, which gives 64 cells a row and 4096 in all.
constexpr uint32_t kQuadPixels = 8;

// 28 bytes with no padding: position at 0, texture coordinates at 16, colour at 24. Those offsets
// are written out as numbers in the device's vertex declaration and in PlainScene's attribute
// pointers, so a change here has to be made in both.
struct Vertex {
  float x, y, z, w;
  float u, v;
  uint32_t argb;
};

// Both sides compile this same text. PlainScene binds the input names to attribute slots by hand,
// so a renamed input must be renamed there too.
const char kVertexSource[] =
    "#version 330 core\n"
    "in vec4 a_position0;\n"
    "in vec2 a_texcoord0;\n"
    "in vec4 a_color0;\n"
    "out vec2 v_uv;\n"
    "out vec4 v_colour;\n"
    "void main() { gl_Position = a_position0; v_uv = a_texcoord0; v_colour = a_color0; }\n";
const char kPixelSource[] =
    "#version 330 core\n"
    "uniform sampler2D ps_s0;\n"
    "in vec2 v_uv;\n"
    "in vec4 v_colour;\n"
    "out vec4 o_color0;\n"
    "void main() { o_color0 = texture(ps_s0, v_uv) * v_colour; }\n";

// A shader payload as the packs store it: the header, then the source.
std::vector<uint8_t> payload(uint8_t stage, const char* source) {
  uint32_t n = uint32_t(std::strlen(source));
  // One byte more than header and source, left zero, so the text ends in a null that the stored
  // length n does not count.
  std::vector<uint8_t> p(kGpuShaderPayloadHeaderSize + n + 1, 0);
  const uint32_t words[3] = {kGpuShaderPayloadMagic, kGpuShaderPayloadHeaderSize, n};
  std::memcpy(&p[0], &words[0], 4);
  p[4] = uint8_t(kGpuShaderPayloadHeaderSize);
  p[6] = stage;
  p[7] = GPU_SHADER_LANGUAGE_GLSL330;
  std::memcpy(&p[8], &words[2], 4);
  std::memcpy(&p[kGpuShaderPayloadHeaderSize], source, n);
  return p;
}

// The four corners of quad i, on a grid that covers the target about two
// and a half times over. Both ways draw the same pixels: the device's
// corners lie half a pixel up and left, where Direct3D puts pixel edges.
template <bool kDevice>
void quad(uint32_t index, Vertex out[4]) {
  const uint32_t per_row = kTarget / kQuadPixels;
  const float half = kDevice ? 0.5f : 0.0f;
  // 7 shares no factor with 4096, so any 4096 quads in a row fill each cell once while neighbours
  // in draw order lie apart. Quad 1 lands in cell 7: column 7, row 0.
  uint32_t cell = (index * 7) % (per_row * per_row);
  // From pixels to clip space. For quad 1 the left edge is pixel 56, so 56 / 512 * 2 - 1 =
  // -0.78125 in plain GL; the device starts from 55.5. The y line is turned over because rows
  // count down from the top.
  float x0 = (float(cell % per_row * kQuadPixels) - half) / kTarget * 2.0f - 1.0f;
  float y0 = 1.0f - (float(cell / per_row * kQuadPixels) - half) / kTarget * 2.0f;
  float s = float(kQuadPixels) / kTarget * 2.0f;
  // Opaque alpha over 24 bits of a multiplicative hash, which is meant to wrap at 32 bits;
  // neighbouring quads get unlike colours.
  uint32_t argb = 0xff000000u | (index * 2654435761u >> 8);
  // Top left, top right, bottom left, bottom right: the order a triangle strip needs. The index
  // pattern in batch_indices relies on the same order.
  out[0] = {x0, y0, 0.5f, 1, 0, 0, argb};
  out[1] = {x0 + s, y0, 0.5f, 1, 1, 0, argb};
  out[2] = {x0, y0 - s, 0.5f, 1, 0, 1, argb};
  out[3] = {x0 + s, y0 - s, 0.5f, 1, 1, 1, argb};
}

std::vector<uint16_t> batch_indices() {
  std::vector<uint16_t> idx;
  // Quads in groups that a 16-bit index reaches; the base vertex moves on.
  for (uint32_t q = 0; q < 8192; q++) {
    // 8192 quads use vertices 0 to 32767, which a 16-bit index can hold; all 10,000 would need
    // indices up to 39999. The pattern 0 1 2, 2 1 3 splits a quad into the strip's two triangles.
    uint16_t b = uint16_t(q * 4);
    for (uint16_t k : {0, 1, 2, 2, 1, 3}) idx.push_back(uint16_t(b + k));
  }
  return idx;
}

// A device with its texture, shaders and buffers, made once.
struct DeviceScene {
  // The handles start empty, so release can run after a make that stopped early.
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuTexture tex = {};
  GpuVertexShader vs = {};
  GpuPixelShader ps = {};
  GpuVertexDecl decl = {};
  GpuVertexBuffer vb = {};
  GpuIndexBuffer ib = {};
  GpuQuery done = {};
  bool ok = false;

  // Creates the objects and also binds them and sets the render states, once. The frame loops set
  // none of this again, so whatever they draw depends on the bindings left here. Most results are
  // only checked together at the end, through ok.
  bool make() {
    if (!bench_create_gl_device(kTarget, kTarget, &rt, &dev)) return false;
    gpu_create_texture(dev, 64, 64, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &tex);
    GpuMappedBox box;
    gpu_lock_texture(dev, tex, 0, 0, nullptr, 0, &box);
    // A checkerboard of 8-texel squares: texel (8, 0) is white, (8, 8) is grey again. Rows are
    // stepped by the mapped pitch, which need not be 64 * 4 bytes.
    for (uint32_t y = 0; y < 64; y++)
      for (uint32_t x = 0; x < 64; x++)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.data) + y * box.row_pitch)[x] =
            ((x ^ y) & 8) ? 0xffffffff : 0xff808080;
    gpu_unlock_texture(dev, tex, 0, 0);
    std::vector<uint8_t> vsp = payload(0, kVertexSource);
    std::vector<uint8_t> psp = payload(1, kPixelSource);
    gpu_create_vertex_shader(dev, vsp.data(), vsp.size(), &vs);
    gpu_create_pixel_shader(dev, psp.data(), psp.size(), &ps);
    const GpuVertexElement elements[] = {{0, 0, GPU_DECLTYPE_FLOAT4, 0, GPU_DECLUSAGE_POSITION, 0},
                                         {0, 16, GPU_DECLTYPE_FLOAT2, 0, GPU_DECLUSAGE_TEXCOORD, 0},
                                         {0, 24, GPU_DECLTYPE_PACKED_COLOR, 0, GPU_DECLUSAGE_COLOR, 0},
                                         GPU_DECL_END};
    gpu_create_vertex_decl(dev, elements, &decl);
    // Room for one whole frame, 40,000 vertices. It is dynamic because each frame rewrites it with
    // discard and no-overwrite locks.
    gpu_create_vertex_buffer(dev, kQuads * 4 * sizeof(Vertex), GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY,
                             GPU_POOL_DEFAULT, &vb);
    std::vector<uint16_t> idx = batch_indices();
    gpu_create_index_buffer(dev, uint32_t(idx.size() * 2), GPU_USAGE_WRITEONLY, GPU_FMT_INDEX16, GPU_POOL_MANAGED, &ib);
    void* p16 = nullptr;
    gpu_lock_index_buffer(dev, ib, 0, 0, 0, &p16);
    std::memcpy(p16, idx.data(), idx.size() * 2);
    gpu_unlock_index_buffer(dev, ib);
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    gpu_set_vertex_shader(dev, vs);
    gpu_set_pixel_shader(dev, ps);
    gpu_set_vertex_decl(dev, decl);
    gpu_set_stream_source(dev, 0, vb, 0, sizeof(Vertex));
    gpu_set_indices(dev, ib);
    gpu_set_texture(dev, 0, tex);
    gpu_set_render_state(dev, GPU_RS_ZENABLE, 0);
    gpu_set_render_state(dev, GPU_RS_CULLMODE, GPU_CULL_NONE);
    ok = vs && ps && decl && vb && ib && tex && done;
    return ok;
  }

  // Waits until the frame's work is done, as a frame's end would.
  void finish() {
    // Without this wait only the queueing of commands would be timed. The loop polls without
    // sleeping and stops on any answer but not-ready, an error included.
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }

  void release() {
    if (dev) {
      // The texture is taken off its stage before its handle is released, and the device goes
      // after the objects made from it.
      gpu_set_texture(dev, 0, {});
      gpu_release_query(dev, done);
      gpu_release_index_buffer(dev, ib);
      gpu_release_vertex_buffer(dev, vb);
      gpu_release_vertex_decl(dev, decl);
      gpu_release_vertex_shader(dev, vs);
      gpu_release_pixel_shader(dev, ps);
      gpu_release_texture(dev, tex);
      gpu_release_device(dev);
    }
    gpu_runtime_release(rt);
    *this = {};
  }
};

// The same work with GL alone, in the device's context but with objects of
// its own: program, vertex array, buffers, texture and framebuffer.
struct PlainScene {
  // Names in the context that is current when make runs, so make and release both need the
  // device's context current.
  GLuint program = 0, vao = 0, vbo = 0, ibo = 0, tex = 0, fbo = 0, colour = 0;

  static GLuint compile(GLenum stage, const char* source) {
    GLuint s = g_gl.CreateShader(stage);
    g_gl.ShaderSource(s, 1, &source, nullptr);
    g_gl.CompileShader(s);
    return s;
  }

  void make() {
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexSource), fs = compile(GL_FRAGMENT_SHADER, kPixelSource);
    program = g_gl.CreateProgram();
    g_gl.AttachShader(program, vs);
    g_gl.AttachShader(program, fs);
    // Attribute and output locations take effect at the next link, so they must be set before
    // LinkProgram.
    g_gl.BindAttribLocation(program, 0, "a_position0");
    g_gl.BindAttribLocation(program, 1, "a_texcoord0");
    g_gl.BindAttribLocation(program, 2, "a_color0");
    g_gl.BindFragDataLocation(program, 0, "o_color0");
    g_gl.LinkProgram(program);
    // The program keeps the attached shaders alive; they go when it is deleted.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    g_gl.GenVertexArrays(1, &vao);
    g_gl.BindVertexArray(vao);
    g_gl.GenBuffers(1, &vbo);
    // Stays bound to GL_ARRAY_BUFFER after make, and the frame loops map and unmap through that
    // binding without naming the buffer.
    g_gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, kQuads * 4 * sizeof(Vertex), nullptr, GL_STREAM_DRAW);
    g_gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(16));
    // GL_BGRA reads the little-endian bytes of a 0xAARRGGBB word as blue, green, red, alpha and
    // hands the shader red first. GL accepts it only with normalised values.
    g_gl.VertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(24));
    for (GLuint a = 0; a < 3; a++) g_gl.EnableVertexAttribArray(a);
    std::vector<uint16_t> idx = batch_indices();
    g_gl.GenBuffers(1, &ibo);
    // The vertex array records this binding, so it must be bound by now.
    g_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    g_gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 2), idx.data(), GL_STATIC_DRAW);
    std::vector<uint32_t> texels(64 * 64);
    for (uint32_t i = 0; i < 64 * 64; i++) texels[i] = (((i % 64) ^ (i / 64)) & 8) ? 0xffffffff : 0xff808080;
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.GenTextures(1, &tex);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    // The default minifying filter wants mipmaps, and with a single level the texture would be
    // incomplete.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // A sampler object left on unit 0 would override the filters set on the texture.
    g_gl.BindSampler(0, 0);
    g_gl.GenTextures(1, &colour);
    g_gl.BindTexture(GL_TEXTURE_2D, colour);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTarget, kTarget, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Making the colour target took over unit 0. Without this the draws would sample the texture
    // they render into.
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.GenFramebuffers(1, &fbo);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    g_gl.UseProgram(program);
    g_gl.Uniform1i(g_gl.GetUniformLocation(program, "ps_s0"), 0);
    g_gl.Viewport(0, 0, kTarget, kTarget);
    // The context is shared with the device, so its state is set outright and not assumed to be at
    // GL's defaults.
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_CULL_FACE);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_STENCIL_TEST);
    for (GLuint i = 0; i < 4; i++) g_gl.ColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GLenum colour0 = GL_COLOR_ATTACHMENT0;
    g_gl.DrawBuffers(1, &colour0);
  }

  static void finish() {
    GLsync s = g_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // A timeout of zero makes this a busy poll, like the device scene's. A failed wait ends the
    // loop as well.
    while (g_gl.ClientWaitSync(s, GL_SYNC_FLUSH_COMMANDS_BIT, 0) == GL_TIMEOUT_EXPIRED) {
    }
    g_gl.DeleteSync(s);
  }

  void release() {
    // Has to run before the device scene is released, since these objects live in that device's
    // context.
    g_gl.DeleteFramebuffers(1, &fbo);
    g_gl.DeleteTextures(1, &colour);
    g_gl.DeleteTextures(1, &tex);
    g_gl.DeleteBuffers(1, &ibo);
    g_gl.DeleteBuffers(1, &vbo);
    g_gl.DeleteVertexArrays(1, &vao);
    g_gl.DeleteProgram(program);
  }
};

// Over 100 frames in 2 seconds this gives 50 fps and 500,000 quads per second.
void set_rate(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(int64_t(state.iterations()) * kQuads);
}

void BM_DeviceQuadPerDraw(benchmark::State& state) {
  DeviceScene s;
  if (!s.make()) {
    state.SkipWithError(gpu_gl_unavailable_reason());
    // Needed even on failure: make may have created the runtime before it gave up.
    s.release();
    return;
  }
  for (auto _ : state) {
    gpu_begin_scene(s.dev);
    gpu_clear(s.dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff000000, 1.0f, 0);
    for (uint32_t i = 0; i < kQuads; i++) {
      void* p = nullptr;
      // Quad i owns the 112 bytes at i * 112. The first lock of a frame discards the old contents,
      // and later ones promise not to touch ranges already drawn from, which holds because each
      // range is written once a frame.
      gpu_lock_vertex_buffer(s.dev, s.vb, i * 4 * sizeof(Vertex), 4 * sizeof(Vertex),
                             i == 0 ? GPU_LOCK_DISCARD : GPU_LOCK_NOOVERWRITE, &p);
      quad<true>(i, static_cast<Vertex*>(p));
      gpu_unlock_vertex_buffer(s.dev, s.vb);
      gpu_draw(s.dev, GPU_PT_TRIANGLESTRIP, i * 4, 2);
    }
    gpu_end_scene(s.dev);
    gpu_present(s.dev);
    s.finish();
  }
  set_rate(state);
  s.release();
}
// Wall time counts the wait for the GPU, which processor time could miss. It also adds
// "/real_time" to the name that main looks up, and main's 1000 / time expects milliseconds.
BENCHMARK(BM_DeviceQuadPerDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGlQuadPerDraw(benchmark::State& state) {
  DeviceScene s;
  if (!s.make()) {
    state.SkipWithError(gpu_gl_unavailable_reason());
    s.release();
    return;
  }
  gpu_gl_make_current(s.dev);
  PlainScene g;
  g.make();
  for (auto _ : state) {
    g_gl.ClearColor(0, 0, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    for (uint32_t i = 0; i < kQuads; i++) {
      // The GL counterpart of discard, then no-overwrite: invalidate the buffer on the first quad,
      // skip synchronisation on the rest.
      GLbitfield access = GL_MAP_WRITE_BIT | (i == 0 ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_UNSYNCHRONIZED_BIT);
      void* p = g_gl.MapBufferRange(GL_ARRAY_BUFFER, GLintptr(i * 4 * sizeof(Vertex)), 4 * sizeof(Vertex), access);
      quad<false>(i, static_cast<Vertex*>(p));
      g_gl.UnmapBuffer(GL_ARRAY_BUFFER);
      g_gl.DrawArrays(GL_TRIANGLE_STRIP, GLint(i * 4), 4);
    }
    g_gl.Flush();
    PlainScene::finish();
  }
  set_rate(state);
  // The order matters: the plain objects go while the context still exists, then the device is
  // told that its context was changed behind its back, and only then is it used again to release
  // its own objects.
  g.release();
  gpu_gl_forget_state(s.dev);
  s.release();
}
BENCHMARK(BM_PlainGlQuadPerDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceQuadsInOneDraw(benchmark::State& state) {
  DeviceScene s;
  if (!s.make()) {
    state.SkipWithError(gpu_gl_unavailable_reason());
    s.release();
    return;
  }
  for (auto _ : state) {
    gpu_begin_scene(s.dev);
    gpu_clear(s.dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff000000, 1.0f, 0);
    void* p = nullptr;
    gpu_lock_vertex_buffer(s.dev, s.vb, 0, 0, GPU_LOCK_DISCARD, &p);
    for (uint32_t i = 0; i < kQuads; i++) quad<true>(i, static_cast<Vertex*>(p) + i * 4);
    gpu_unlock_vertex_buffer(s.dev, s.vb);
    // Two draws share one index buffer. The first takes 8192 quads, or 16384 triangles; the second
    // moves the base vertex to 32768 and draws the remaining 1808 quads, 3616 triangles.
    gpu_draw_indexed(s.dev, GPU_PT_TRIANGLELIST, 0, 0, 8192 * 4, 0, 8192 * 2);
    gpu_draw_indexed(s.dev, GPU_PT_TRIANGLELIST, 8192 * 4, 0, (kQuads - 8192) * 4, 0, (kQuads - 8192) * 2);
    gpu_end_scene(s.dev);
    gpu_present(s.dev);
    s.finish();
  }
  set_rate(state);
  s.release();
}
BENCHMARK(BM_DeviceQuadsInOneDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGlQuadsInOneDraw(benchmark::State& state) {
  DeviceScene s;
  if (!s.make()) {
    state.SkipWithError(gpu_gl_unavailable_reason());
    s.release();
    return;
  }
  gpu_gl_make_current(s.dev);
  PlainScene g;
  g.make();
  for (auto _ : state) {
    g_gl.ClearColor(0, 0, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    void* p = g_gl.MapBufferRange(GL_ARRAY_BUFFER, 0, kQuads * 4 * sizeof(Vertex),
                                GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    for (uint32_t i = 0; i < kQuads; i++) quad<false>(i, static_cast<Vertex*>(p) + i * 4);
    g_gl.UnmapBuffer(GL_ARRAY_BUFFER);
    // The same split as the device's, counted in indices: 49152, then 10848 from base vertex
    // 32768.
    g_gl.DrawElementsBaseVertex(GL_TRIANGLES, 8192 * 6, GL_UNSIGNED_SHORT, nullptr, 0);
    g_gl.DrawElementsBaseVertex(GL_TRIANGLES, GLsizei((kQuads - 8192) * 6), GL_UNSIGNED_SHORT, nullptr, 8192 * 4);
    g_gl.Flush();
    PlainScene::finish();
  }
  set_rate(state);
  g.release();
  gpu_gl_forget_state(s.dev);
  s.release();
}
BENCHMARK(BM_PlainGlQuadsInOneDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Comes before any benchmark can create a device.
  bench_draw_offscreen_without_display();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const char* pairs[][3] = {
      {"BM_DeviceQuadPerDraw/real_time", "BM_PlainGlQuadPerDraw/real_time", "one draw per quad"},
      {"BM_DeviceQuadsInOneDraw/real_time", "BM_PlainGlQuadsInOneDraw/real_time", "every quad in one draw"},
  };
  for (const auto& p : pairs) {
    const double device = times.of(p[0]), plain = times.of(p[1]);
    // A benchmark that was filtered out or skipped leaves its pair without a line, and no division
    // by zero. With 20 ms against 10 ms it prints 50.0 and 100.0 frames/s, 2.00x.
    if (device > 0 && plain > 0)
      std::printf("%u quads, %s: %.1f frames/s through the device, %.1f with plain GL: %.2fx the time\n", kQuads, p[2],
                  1000.0 / device, 1000.0 / plain, device / plain);
  }
  benchmark::Shutdown();
  return 0;
}
