// The separable blur chain over a 1280x720 picture and four halved levels
// (the default level: a Gaussian of two bilinear taps, then the copy into
// the next level) drawn through the renderer's passes on the gl device,
// next to the same taps drawn with plain GL calls in the same context: the
// cost of the passes as a ratio (target: at most 1.2x).
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "core/memory/arena.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_gl_funcs.h"
#include "render/post/filter_chain.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/device/target_stack.h"
#include "support/renderer_state.h"

namespace {

// Both benchmarks create the same GL device and targets through Chain, so they run in the same
// kind of context. The first draws with gfx_blur_chain, the second with PlainChain's own programs,
// textures and framebuffers. Each iteration ends in finish(), so the measured time includes the
// drawing itself and not just the issuing of calls. Resources are released in reverse:
// PlainChain's objects while the context still exists, then Chain's targets, device and runtime.
constexpr uint32_t kWidth = 1280, kHeight = 720, kLevels = 5;

struct Chain {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  RenderTargetHandle* source = nullptr;
  // The source is level 0, so only the halved levels need slots here: 640x360, 320x180, 160x90 and
  // 80x45.
  RenderTargetHandle* levels[kLevels - 1] = {};

  bool make() {
    // Stops at the first failure and leaves what was already made in place, so the caller has to
    // call release() after a false result too.
    if (!bench_create_gl_device(kWidth, kHeight, &rt, &dev) || !render_attach_device(dev)) return false;
    render_begin_post_scene();
    source = gfx_acquire_color_target(1, kWidth, kHeight, GPU_FMT_A8R8G8B8);
    return source && gfx_alloc_half_targets(kLevels, levels, GPU_FMT_A8R8G8B8, kWidth, kHeight);
  }
  void run() {
    BlurLevel table[kLevels];
    for (BlurLevel& l : table) l = kDefaultBlurLevel;
    // The call gets the address of a local copy, so source still names the acquired target when
    // release() runs.
    RenderTargetHandle* s = source;
    gfx_blur_chain(&s, levels, kLevels, kDefaultBlurParams, table);
  }
  void release() {
    // The targets go while the device is still attached, then the scene is ended and the device
    // detached and released. Without a device only the runtime is left to release.
    if (dev) {
      for (RenderTargetHandle*& l : levels) gfx_release_target_slot(&l);
      gfx_release_target_slot(&source);
      render_end_back_buffer_scene(dev);
      render_detach_device();
      gpu_release_device(dev);
    }
    gpu_runtime_release(rt);
    dev = nullptr;
    rt = nullptr;
  }
};

void finish() {
  // GL calls may return before their work is done, so a fence is placed behind them and waited
  // for.
  GLsync s = g_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // A timeout of 0 makes each wait a poll, so the loop spins until the fence is reached. The flush
  // bit sends the fence on its way; without it the loop might wait for commands that were never
  // submitted.
  while (g_gl.ClientWaitSync(s, GL_SYNC_FLUSH_COMMANDS_BIT, 0) == GL_TIMEOUT_EXPIRED) {
  }
  g_gl.DeleteSync(s);
}

void BM_DeviceBlurChain(benchmark::State& state) {
  ArenaScope arena;
  Chain c;
  if (!c.make()) {
    state.SkipWithError(gpu_gl_unavailable_reason());
    c.release();
    return;
  }
  for (auto _ : state) {
    c.run();
    // finish() calls GL directly and needs this device's context to be current.
    gpu_gl_make_current(c.dev);
    finish();
  }
  c.release();
}
BENCHMARK(BM_DeviceBlurChain)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same passes in plain GL: a program of two bilinear taps and one of a
// scaled copy, a texture and framebuffer per level and a temporary per
// level, one full-screen triangle a pass.
const char kVs[] =
    "#version 330 core\nin vec2 a_position0;\nout vec2 v_uv;\n"
    "void main() { gl_Position = vec4(a_position0, 0.0, 1.0); v_uv = a_position0 * 0.5 + 0.5; }\n";
// Each pass sums two weighted reads; taps holds the first offset in xy and the second in zw.
const char kTapsPs[] =
    "#version 330 core\nin vec2 v_uv;\nuniform sampler2D ps_s0;\nuniform vec4 taps;\nuniform vec4 weights;\n"
    "out vec4 o_color0;\n"
    "void main() { o_color0 = texture(ps_s0, v_uv + taps.xy) * weights.x + texture(ps_s0, v_uv + taps.zw) * "
    "weights.y; }\n";
const char kCopyPs[] =
    "#version 330 core\nin vec2 v_uv;\nuniform sampler2D ps_s0;\nuniform vec4 scale;\nout vec4 o_color0;\n"
    "void main() { o_color0 = texture(ps_s0, v_uv) * scale; }\n";

struct PlainChain {
  GLuint vs = 0, taps = 0, copy = 0, vao = 0, vbo = 0;
  std::vector<GLuint> tex, fbo;
  std::vector<uint32_t> w, h;
  // pass() uses only the first two entries of each.
  float offsets[8] = {}, weights[8] = {};

  static GLuint shader(GLenum stage, const char* source) {
    GLuint s = g_gl.CreateShader(stage);
    g_gl.ShaderSource(s, 1, &source, nullptr);
    g_gl.CompileShader(s);
    return s;
  }
  GLuint program(const char* ps) {
    GLuint p = g_gl.CreateProgram();
    GLuint f = shader(GL_FRAGMENT_SHADER, ps);
    g_gl.AttachShader(p, vs);
    g_gl.AttachShader(p, f);
    // Attribute and output locations take effect at linking, so they are bound before LinkProgram.
    g_gl.BindAttribLocation(p, 0, "a_position0");
    g_gl.BindFragDataLocation(p, 0, "o_color0");
    g_gl.LinkProgram(p);
    // The shader is attached, so GL keeps it until the program itself is deleted.
    g_gl.DeleteShader(f);
    // Uniform1i writes to the program in use, so this one has to be made current first.
    g_gl.UseProgram(p);
    g_gl.Uniform1i(g_gl.GetUniformLocation(p, "ps_s0"), 0);
    return p;
  }
  // Level i and its temporary: textures 2i and 2i + 1.
  void target(uint32_t width, uint32_t height) {
    for (int k = 0; k < 2; k++) {
      GLuint t = 0, f = 0;
      g_gl.GenTextures(1, &t);
      g_gl.BindTexture(GL_TEXTURE_2D, t);
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      // With linear filtering a tap between two texels returns their blend, so two taps can cover
      // four texels.
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      // Taps that fall outside the picture repeat its edge instead of reading the opposite side.
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      g_gl.GenFramebuffers(1, &f);
      g_gl.BindFramebuffer(GL_FRAMEBUFFER, f);
      g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, 0);
      tex.push_back(t);
      fbo.push_back(f);
      w.push_back(width);
      h.push_back(height);
    }
  }
  void make() {
    vs = shader(GL_VERTEX_SHADER, kVs);
    taps = program(kTapsPs);
    copy = program(kCopyPs);
    g_gl.GenVertexArrays(1, &vao);
    g_gl.BindVertexArray(vao);
    // One triangle reaching to 3 covers the whole clip square; its texture coordinates run to 2 at
    // the far corners but stay within 0 to 1 on the visible part.
    const float tri[6] = {-1, -1, 3, -1, -1, 3};
    g_gl.GenBuffers(1, &vbo);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof tri, tri, GL_STATIC_DRAW);
    // The attribute takes its data from the buffer bound at this moment, so the buffer is bound
    // first. The stride of 8 is two floats.
    g_gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    g_gl.EnableVertexAttribArray(0);
    uint32_t width = kWidth, height = kHeight;
    for (uint32_t l = 0; l < kLevels; l++) {
      target(width, height);
      // Rounds up on odd sizes, though the five levels down to 80x45 all halve exactly.
      width = (width + 1) / 2;
      height = (height + 1) / 2;
    }
    // The default level's taps, as the renderer computes them.
    const BlurParams& p = kDefaultBlurParams;
    gfx_filter_taps(p.default_kind, offsets, weights, kDefaultBlurLevel.width * p.width_scale + p.width_offset,
                    kDefaultBlurLevel.weight_scale * p.weight_scale + p.weight_offset,
                    kDefaultBlurLevel.sigma * p.sigma_scale + p.sigma_offset);
    // The renderer has already used this context, so state that could drop or alter a full-screen
    // triangle is switched off.
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_CULL_FACE);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_STENCIL_TEST);
    // A sampler object left on unit 0 would override the filter and wrap modes set on the
    // textures.
    g_gl.BindSampler(0, 0);
    g_gl.ActiveTexture(GL_TEXTURE0);
  }
  // The taps program has to be in use already, because the uniforms are written to the current
  // program.
  void pass(uint32_t from, uint32_t to, float dx, float dy) {
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo[to]);
    g_gl.Viewport(0, 0, GLsizei(w[to]), GLsizei(h[to]));
    g_gl.BindTexture(GL_TEXTURE_2D, tex[from]);
    // The offsets are in texels, and dx and dy turn them into texture coordinates along one axis:
    // a horizontal pass over level 0 has dx = 1/1280 and dy = 0.
    const float t[4] = {offsets[0] * dx, offsets[0] * dy, offsets[1] * dx, offsets[1] * dy};
    g_gl.Uniform4fv(g_gl.GetUniformLocation(taps, "taps"), 1, t);
    const float k[4] = {weights[0], weights[1], 0, 0};
    g_gl.Uniform4fv(g_gl.GetUniformLocation(taps, "weights"), 1, k);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
  }
  void run() {
    for (uint32_t l = 0; l < kLevels; l++) {
      // Levels and temporaries alternate: level 1 is texture 2, its temporary is 3, and the next
      // level is 4.
      const uint32_t level = 2 * l, temp = 2 * l + 1;
      g_gl.UseProgram(taps);
      // The blur goes across into the temporary and then down back into the level, since a texture
      // must not be read while it is drawn to.
      pass(level, temp, 1.0f / float(w[level]), 0.0f);
      pass(temp, level, 0.0f, 1.0f / float(h[level]));
      // The last level has no next one to fill, so a run makes 14 draws: ten blur passes and four
      // copies.
      if (l + 1 == kLevels) break;
      g_gl.UseProgram(copy);
      g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo[level + 2]);
      g_gl.Viewport(0, 0, GLsizei(w[level + 2]), GLsizei(h[level + 2]));
      // At exactly half the size each sample lands where four texels meet, so the linear filter
      // averages a 2x2 block.
      g_gl.BindTexture(GL_TEXTURE_2D, tex[level]);
      const float s[4] = {1, 1, 1, 1};
      g_gl.Uniform4fv(g_gl.GetUniformLocation(copy, "scale"), 1, s);
      g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    }
  }
  void release() {
    g_gl.DeleteFramebuffers(GLsizei(fbo.size()), fbo.data());
    g_gl.DeleteTextures(GLsizei(tex.size()), tex.data());
    g_gl.DeleteBuffers(1, &vbo);
    g_gl.DeleteVertexArrays(1, &vao);
    g_gl.DeleteProgram(taps);
    g_gl.DeleteProgram(copy);
    g_gl.DeleteShader(vs);
  }
};

void BM_PlainGlBlurChain(benchmark::State& state) {
  ArenaScope arena;
  Chain c;
  if (!c.make()) {
    state.SkipWithError(gpu_gl_unavailable_reason());
    c.release();
    return;
  }
  gpu_gl_make_current(c.dev);
  PlainChain g;
  g.make();
  for (auto _ : state) {
    g.run();
    finish();
  }
  g.release();
  // The plain calls changed bindings without the device knowing, so it is told to forget what it
  // remembers before c.release() uses it again.
  gpu_gl_forget_state(c.dev);
  c.release();
}
BENCHMARK(BM_PlainGlBlurChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  // UseRealTime() adds "/real_time" to the registered names, so the lookup has to include it. A
  // skipped or filtered benchmark gives 0, and then no ratio is printed.
  const double device = times.of("BM_DeviceBlurChain/real_time"), plain = times.of("BM_PlainGlBlurChain/real_time");
  if (device > 0 && plain > 0)
    std::printf("1280x720 blur chain of %u levels: %.2f ms through the renderer, %.2f ms with plain GL: %.2fx the time "
                "(target <= 1.2x)\n",
                kLevels, device, plain, device / plain);
  benchmark::Shutdown();
  return 0;
}
