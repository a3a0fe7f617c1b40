// The device's rules are one contract: every misuse fails with
// GPU_INVALID_CALL and the same words on the recording and the OpenGL
// backend, because both sit behind the one checking front.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/gpu_gl_fixture.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_recording.h"
#include "tools/shader_pack/shader_pack_writer.h"

namespace {

// a_position0 is the only input, fed by the single POSITION element of the declaration that
// start() builds, so one stream is enough for a complete draw.
const char* kVertexSource =
    "in vec4 a_position0;\n"
    "void main() { gl_Position = a_position0; }\n";
const char* kPixelSource =
    "out vec4 o_color0;\n"
    "void main() { o_color0 = vec4(1.0); }\n";

// A device with what the cases misuse: shaders, a declaration, buffers,
// textures of each pool, a depth surface and a query.
struct Rig {
  // Stays null when the backend cannot be created. The test reads it after a failed start() to
  // tell a missing backend from objects that could not be made.
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuPresentParams params = {};
  // Kept after the shaders are made because later cases pass the pixel payload again, once cut
  // short and once to the vertex stage.
  std::vector<uint8_t> vs_payload, ps_payload;
  GpuVertexShader vs = {};
  GpuPixelShader ps = {};
  GpuVertexDecl decl = {};
  // Both hold 64 bytes in the default pool, but only vb is dynamic. plain exists so that a discard
  // lock can break the rule about static buffers.
  GpuVertexBuffer vb = {}, plain = {};
  GpuIndexBuffer ib = {};
  // The handle in gone outlives its texture, which start() releases, so a case can present a dead
  // handle. still is a default-pool texture without the dynamic flag.
  GpuTexture target = {}, sysmem = {}, still = {}, volume = {}, gone = {};
  GpuSurface depth = {};
  GpuQuery event = {}, occlusion = {};

  // Returns false when the runtime, the device or one of the objects is missing. The caller must
  // run stop() in that case too, since part of the rig may already exist.
  bool start(GpuBackendKind kind) {
    rt = gpu_runtime_create(kind);
    if (!rt) return false;
    params = gpu_test_params(64, 64);
    EXPECT_EQ(gpu_create_device(rt, 0, nullptr, &params, nullptr, &dev), GPU_OK);
    // The EXPECT above does not leave the function, so a missing device has to be caught here
    // before it is used.
    if (!dev) return false;
    vs_payload = shader_pack_make_payload(0, kVertexSource);
    ps_payload = shader_pack_make_payload(1, kPixelSource);
    // One FLOAT4 at offset 0 takes 16 bytes, which is the stride given to stream 0 below.
    const GpuVertexElement elements[] = {{0, 0, GPU_DECLTYPE_FLOAT4, 0, GPU_DECLUSAGE_POSITION, 0}, GPU_DECL_END};
    // The chain ends at the first creation that fails. Handles after that point keep their zero
    // value from the member initialisers.
    bool ok = gpu_create_vertex_shader(dev, vs_payload.data(), vs_payload.size(), &vs) == GPU_OK &&
              gpu_create_pixel_shader(dev, ps_payload.data(), ps_payload.size(), &ps) == GPU_OK &&
              gpu_create_vertex_decl(dev, elements, &decl) == GPU_OK &&
              gpu_create_vertex_buffer(dev, 64, GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &vb) ==
                  GPU_OK &&
              gpu_create_vertex_buffer(dev, 64, GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &plain) == GPU_OK &&
              gpu_create_index_buffer(dev, 12, GPU_USAGE_WRITEONLY, GPU_FMT_INDEX16, GPU_POOL_DEFAULT, &ib) ==
                  GPU_OK &&
              gpu_create_texture(dev, 8, 8, 1, GPU_USAGE_RENDERTARGET, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &target) ==
                  GPU_OK &&
              gpu_create_texture(dev, 8, 8, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &sysmem) == GPU_OK &&
              gpu_create_texture(dev, 8, 8, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &still) == GPU_OK &&
              gpu_create_volume_texture(dev, 4, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &volume) == GPU_OK &&
              gpu_create_texture(dev, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &gone) == GPU_OK &&
              gpu_create_depth_stencil_surface(dev, 64, 64, GPU_FMT_D24S8, 0, 0, false, &depth) == GPU_OK &&
              gpu_create_query(dev, GPU_QUERY_EVENT, &event) == GPU_OK &&
              gpu_create_query(dev, GPU_QUERY_OCCLUSION, &occlusion) == GPU_OK;
    // Only the texture is released and the handle stays in gone. stop() must therefore not release
    // it again.
    gpu_release_texture(dev, gone);
    // From here the rig is ready to draw, except for a scene and an index buffer. A draw case then
    // has to take away or overstep just one thing, and puts back whatever it took.
    gpu_set_vertex_shader(dev, vs);
    gpu_set_pixel_shader(dev, ps);
    gpu_set_vertex_decl(dev, decl);
    // 64 bytes at a stride of 16 are four vertices, 0 to 3. The case that draws one triangle from
    // vertex 2 needs vertices 2, 3 and 4, so it passes the end by one.
    gpu_set_stream_source(dev, 0, vb, 0, 16);
    return ok;
  }

  // Runs after a full or a partial start(). Objects go first, then the device they were made on,
  // then the runtime.
  void stop() {
    if (dev) {
      gpu_release_query(dev, event);
      gpu_release_query(dev, occlusion);
      gpu_release_surface(dev, depth);
      for (GpuTexture t : {target, sysmem, still, volume}) gpu_release_texture(dev, t);
      gpu_release_index_buffer(dev, ib);
      gpu_release_vertex_buffer(dev, vb);
      gpu_release_vertex_buffer(dev, plain);
      gpu_release_vertex_decl(dev, decl);
      gpu_release_vertex_shader(dev, vs);
      gpu_release_pixel_shader(dev, ps);
      gpu_release_device(dev);
    }
    gpu_runtime_release(rt);
  }

  // Each backend keeps its last error behind its own function, so the device is asked which kind
  // it is. The test can then treat both alike.
  const char* message() const { return gpu_rec_is_recording(dev) ? gpu_rec_last_misuse(dev) : gpu_gl_last_error(dev); }
  void clear_message() const {
    if (gpu_rec_is_recording(dev)) gpu_rec_clear_misuse(dev);
    else gpu_gl_clear_error(dev);
  }

  // The result of the lookup is not checked. If it fails, the zero handle is returned and the case
  // that uses it reports the wrong message.
  GpuSurface level0(GpuTexture texture) const {
    GpuSurface s = {};
    gpu_texture_surface(dev, texture, 0, 0, &s);
    return s;
  }
  GpuSurface back_buffer() const {
    GpuSurface s = {};
    gpu_back_buffer(dev, &s);
    return s;
  }
  // A call inside a scene.
  GpuResult in_scene(const std::function<GpuResult()>& call) const {
    // Only the result of the inner call is returned. The scene is ended even when that call fails,
    // so the next case starts outside a scene, as the cases for a second end and for a draw
    // outside a scene require.
    gpu_begin_scene(dev);
    GpuResult r = call();
    gpu_end_scene(dev);
    return r;
  }
};

// The cases run in table order on one shared rig, so each call must return the result of the
// misuse itself and leave the rig usable for those after it.
struct Case {
  const char* name;
  // Looked up as a substring, so it needs only the part that identifies the rule. The whole
  // messages of the two backends are compared separately at the end of the test.
  const char* words;  // part of the message the rule gives
  std::function<GpuResult(Rig&)> call;
};

const std::vector<Case>& cases() {
  // 32 floats make eight registers of four, the largest count a case passes. Eight registers from
  // 250 run to 257, past the last of 256, while one register at 224 is already past the last of
  // 224.
  static const float c[8 * 4] = {};
  // Being static, p and box can be written by the lambdas without a capture. They only receive
  // lock results, and no case reads them.
  static void* p = nullptr;
  static GpuMappedBox box = {};
  static const std::vector<Case> table = {
      {"a buffer locked twice", "already locked",
       [](Rig& rig) {
         // This first lock is meant to succeed, and only the second one is the misuse. The unlock
         // afterwards also sets up the next case, which needs the buffer to be unlocked.
         gpu_lock_vertex_buffer(rig.dev, rig.vb, 0, 0, 0, &p);
         GpuResult result = gpu_lock_vertex_buffer(rig.dev, rig.vb, 0, 0, 0, &p);
         gpu_unlock_vertex_buffer(rig.dev, rig.vb);
         return result;
       }},
      {"a buffer unlocked twice", "is not locked", [](Rig& rig) { return gpu_unlock_vertex_buffer(rig.dev, rig.vb); }},
      {"a lock past the end", "outside 64 bytes",
       [](Rig& rig) { return gpu_lock_vertex_buffer(rig.dev, rig.vb, 60, 8, 0, &p); }},
      {"a lock starting at the end", "outside 64 bytes",
       [](Rig& rig) {
         // Offset 64 leaves no byte of the 64 to lock, even though the size given is 0. Should a
         // backend accept it, the unlock keeps the buffer from staying locked for the later cases.
         GpuResult result = gpu_lock_vertex_buffer(rig.dev, rig.vb, 64, 0, 0, &p);
         if (result == GPU_OK) gpu_unlock_vertex_buffer(rig.dev, rig.vb);
         return result;
       }},
      {"a discard of a static buffer", "not dynamic",
       [](Rig& rig) { return gpu_lock_vertex_buffer(rig.dev, rig.plain, 0, 0, GPU_LOCK_DISCARD, &p); }},
      {"discard with no-overwrite", "together",
       [](Rig& rig) {
         // vb is dynamic, so each flag would be allowed alone and only the combination breaks a
         // rule.
         return gpu_lock_vertex_buffer(rig.dev, rig.vb, 0, 0, GPU_LOCK_DISCARD | GPU_LOCK_NOOVERWRITE, &p);
       }},
      {"an empty index buffer", "empty buffer",
       [](Rig& rig) {
         GpuIndexBuffer none;
         return gpu_create_index_buffer(rig.dev, 0, 0, GPU_FMT_INDEX16, GPU_POOL_DEFAULT, &none);
       }},
      {"a draw outside a scene", "outside a scene", [](Rig& rig) { return gpu_draw(rig.dev, GPU_PT_TRIANGLELIST, 0, 1); }},
      {"a draw without a declaration", "without a vertex declaration",
       [](Rig& rig) {
         // The empty handle unbinds the declaration. It is bound again before returning because
         // later draw cases would otherwise fail for this reason and not their own.
         gpu_set_vertex_decl(rig.dev, {});
         GpuResult result = rig.in_scene([&] { return gpu_draw(rig.dev, GPU_PT_TRIANGLELIST, 0, 1); });
         gpu_set_vertex_decl(rig.dev, rig.decl);
         return result;
       }},
      {"a draw without a pixel shader", "without a vertex and a pixel shader",
       [](Rig& rig) {
         // The vertex shader stays bound, so the missing pixel shader alone must trigger the
         // message that names both.
         gpu_set_pixel_shader(rig.dev, {});
         GpuResult result = rig.in_scene([&] { return gpu_draw(rig.dev, GPU_PT_TRIANGLELIST, 0, 1); });
         gpu_set_pixel_shader(rig.dev, rig.ps);
         return result;
       }},
      {"a draw from a locked stream", "is locked",
       [](Rig& rig) {
         // vb is the buffer bound to stream 0, so the draw would read from memory that is still
         // locked.
         gpu_lock_vertex_buffer(rig.dev, rig.vb, 0, 0, 0, &p);
         GpuResult result = rig.in_scene([&] { return gpu_draw(rig.dev, GPU_PT_TRIANGLELIST, 0, 1); });
         gpu_unlock_vertex_buffer(rig.dev, rig.vb);
         return result;
       }},
      {"a draw past the end of its stream", "lie past",
       [](Rig& rig) { return rig.in_scene([&] { return gpu_draw(rig.dev, GPU_PT_TRIANGLELIST, 2, 1); }); }},
      {"a draw of an unknown primitive", "primitive type",
       [](Rig& rig) { return rig.in_scene([&] { return gpu_draw(rig.dev, GpuPrimitive(9), 0, 1); }); }},
      {"an indexed draw without indices", "without an index buffer",
       [](Rig& rig) {
         // start() binds no index buffer, so nothing has to be removed first. The next case binds
         // one and takes it off again.
         return rig.in_scene([&] { return gpu_draw_indexed(rig.dev, GPU_PT_TRIANGLELIST, 0, 0, 3, 0, 1); });
       }},
      {"indices past the index buffer", "past the index buffer",
       [](Rig& rig) {
         // 12 bytes hold six 16-bit indices, 0 to 5. A triangle starting at index 4 needs 4, 5 and
         // 6, so only the last one lies outside.
         gpu_set_indices(rig.dev, rig.ib);
         GpuResult result =
             rig.in_scene([&] { return gpu_draw_indexed(rig.dev, GPU_PT_TRIANGLELIST, 0, 0, 3, 4, 1); });
         gpu_set_indices(rig.dev, {});
         return result;
       }},
      {"vertex constants past the register file", "past the 256",
       [](Rig& rig) { return gpu_set_vs_constants(rig.dev, 250, c, 8); }},
      {"a pixel constant past the register file", "past the 224",
       [](Rig& rig) { return gpu_set_ps_constants(rig.dev, 224, c, 1); }},
      {"an unknown render state", "unknown state",
       [](Rig& rig) { return gpu_set_render_state(rig.dev, GpuRenderState(0), 1); }},
      {"a sampler stage the device lacks", "SetSamplerState: stage 40",
       [](Rig& rig) { return gpu_set_sampler_state(rig.dev, 40, GPU_SAMP_MINFILTER, 1); }},
      {"a released texture", "names no live texture", [](Rig& rig) { return gpu_set_texture(rig.dev, 0, rig.gone); }},
      {"a handle of another kind", "is a vertex buffer, not a texture",
       [](Rig& rig) { return gpu_set_texture(rig.dev, 0, GpuTexture{rig.vb.id}); }},
      {"a system-memory texture on a stage", "lives in system memory",
       [](Rig& rig) { return gpu_set_texture(rig.dev, 0, rig.sysmem); }},
      {"an empty texture", "empty size",
       [](Rig& rig) {
         GpuTexture none;
         return gpu_create_texture(rig.dev, 0, 8, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &none);
       }},
      {"a render target outside the default pool", "default pool",
       [](Rig& rig) {
         GpuTexture none;
         return gpu_create_texture(rig.dev, 8, 8, 1, GPU_USAGE_RENDERTARGET, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &none);
       }},
      {"a lock of a static default-pool texture", "is not dynamic",
       [](Rig& rig) { return gpu_lock_texture(rig.dev, rig.still, 0, 0, nullptr, 0, &box); }},
      {"a texture level locked twice", "already locked",
       [](Rig& rig) {
         // A system-memory texture may be locked without the dynamic flag, so the first lock
         // succeeds and the second breaks just the one rule. The unlock leaves the level ready for
         // the next case.
         gpu_lock_texture(rig.dev, rig.sysmem, 0, 0, nullptr, 0, &box);
         GpuResult result = gpu_lock_texture(rig.dev, rig.sysmem, 0, 0, nullptr, 0, &box);
         gpu_unlock_texture(rig.dev, rig.sysmem, 0, 0);
         return result;
       }},
      {"a texture level unlocked twice", "is not locked",
       [](Rig& rig) { return gpu_unlock_texture(rig.dev, rig.sysmem, 0, 0); }},
      {"a lock of a region past the level", "region outside",
       [](Rig& rig) {
         // The level is 8 by 8 texels, so the 9 reaches one texel past its edge.
         GpuBox region = {4, 4, 9, 8, 0, 1};
         return gpu_lock_texture(rig.dev, rig.sysmem, 0, 0, &region, 0, &box);
       }},
      {"an update the wrong way round", "system-memory source",
       [](Rig& rig) { return gpu_update_texture(rig.dev, rig.still, rig.sysmem); }},
      {"a surface of a volume", "GetSurfaceLevel",
       [](Rig& rig) {
         GpuSurface s;
         return gpu_texture_surface(rig.dev, rig.volume, 0, 0, &s);
       }},
      {"render target 0 set to none", "cannot be null",
       [](Rig& rig) { return gpu_set_render_target(rig.dev, 0, {}); }},
      {"a texture that is not a render target", "is not a render target",
       [](Rig& rig) { return gpu_set_render_target(rig.dev, 1, rig.level0(rig.still)); }},
      {"a surface of a released texture", "names no live surface",
       [](Rig& rig) {
         // A separate texture is used so that the rig's own objects stay alive. It is a valid
         // render target from the default pool, which leaves the dead surface as the only thing
         // wrong.
         GpuTexture t = {};
         gpu_create_texture(rig.dev, 8, 8, 1, GPU_USAGE_RENDERTARGET, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &t);
         GpuSurface s = rig.level0(t);
         gpu_release_texture(rig.dev, t);
         GpuResult result = gpu_set_render_target(rig.dev, 1, s);
         // If the call were accepted, slot 1 would keep the surface and disturb later cases, so it
         // is emptied.
         if (result == GPU_OK) gpu_set_render_target(rig.dev, 1, {});
         return result;
       }},
      {"a colour surface as depth", "is not a depth surface",
       [](Rig& rig) { return gpu_set_depth_stencil(rig.dev, rig.back_buffer()); }},
      {"a viewport without size", "SetViewport: 0x8",
       [](Rig& rig) {
         // Width 0 and height 8 are what the expected text 0x8 shows.
         GpuViewport vp = {0, 0, 0, 8, 0.0f, 1.0f};
         return gpu_set_viewport(rig.dev, &vp);
       }},
      {"a clear of unknown flags", "unknown flags",
       [](Rig& rig) { return gpu_clear(rig.dev, 0, nullptr, 0x10, 0, 1.0f, 0); }},
      {"a depth clear without a depth surface", "without a depth surface",
       [](Rig& rig) {
         // Without a depth surface the flag itself is valid but has nothing to clear. The rig's
         // own depth surface is bound afterwards.
         gpu_set_depth_stencil(rig.dev, {});
         GpuResult result = gpu_clear(rig.dev, 0, nullptr, GPU_CLEAR_ZBUFFER, 0, 1.0f, 0);
         gpu_set_depth_stencil(rig.dev, rig.depth);
         return result;
       }},
      {"colour and depth in one copy", "mixed",
       [](Rig& rig) { return gpu_stretch_rect(rig.dev, rig.back_buffer(), nullptr, rig.depth, nullptr, GPU_TEXF_POINT); }},
      {"a depth copy inside a scene", "depth surface inside a scene",
       [](Rig& rig) {
         // Source and destination are both the depth surface, so the rule about mixing colour and
         // depth does not apply and the open scene is the only objection.
         return rig.in_scene(
             [&] { return gpu_stretch_rect(rig.dev, rig.depth, nullptr, rig.depth, nullptr, GPU_TEXF_POINT); });
       }},
      {"a damaged payload", "damaged",
       [](Rig& rig) {
         // The payload is valid except for its last byte, which is left off by passing a size one
         // too small.
         GpuPixelShader wrong;
         return gpu_create_pixel_shader(rig.dev, rig.ps_payload.data(), rig.ps_payload.size() - 1, &wrong);
       }},
      {"a payload of the other stage", "other stage",
       [](Rig& rig) {
         // The payload is intact but was made with stage 1, while vertex payloads are made with
         // stage 0.
         GpuVertexShader wrong;
         return gpu_create_vertex_shader(rig.dev, rig.ps_payload.data(), rig.ps_payload.size(), &wrong);
       }},
      {"a declaration naming a usage twice", "appears twice",
       [](Rig& rig) {
         // The elements sit at offsets 0 and 16 and do not overlap, so the repeated POSITION with
         // index 0 is the only fault.
         const GpuVertexElement twice[] = {{0, 0, GPU_DECLTYPE_FLOAT4, 0, GPU_DECLUSAGE_POSITION, 0},
                                           {0, 16, GPU_DECLTYPE_FLOAT4, 0, GPU_DECLUSAGE_POSITION, 0},
                                           GPU_DECL_END};
         GpuVertexDecl wrong;
         return gpu_create_vertex_decl(rig.dev, twice, &wrong);
       }},
      {"a scene begun twice", "inside a scene",
       [](Rig& rig) { return rig.in_scene([&] { return gpu_begin_scene(rig.dev); }); }},
      {"a scene ended twice", "outside a scene", [](Rig& rig) { return gpu_end_scene(rig.dev); }},
      {"a present inside a scene", "Present inside a scene",
       [](Rig& rig) { return rig.in_scene([&] { return gpu_present(rig.dev); }); }},
      {"an event query begun", "has no begin",
       [](Rig& rig) { return gpu_issue_query(rig.dev, rig.event, GPU_ISSUE_BEGIN); }},
      {"an occlusion query ended before it began", "not begun",
       [](Rig& rig) { return gpu_issue_query(rig.dev, rig.occlusion, GPU_ISSUE_END); }},
      {"the answer of a query never ended", "was not ended",
       [](Rig& rig) {
         // No case ends the event query, and the begin tried above is refused, so it has no answer
         // to give.
         uint32_t value;
         return gpu_query_data(rig.dev, rig.event, &value, sizeof value, 0);
       }},
      {"a reset with default-pool objects alive", "default-pool objects still alive",
       [](Rig& rig) {
         // vb, plain, ib, target and still all live in the default pool and are released only in
         // stop(), so the reset meets them alive.
         GpuPresentParams again = rig.params;
         return gpu_reset(rig.dev, &again, nullptr);
       }},
  };
  return table;
}

// Runs the whole table on a fresh rig for each backend and collects the messages in table order.
// Entry i of both lists then belongs to the same case and can be compared directly.
TEST(GpuRules, EveryMisuseFailsWithTheSameWordsOnBothBackends) {
  std::vector<std::string> words[2];
  const GpuBackendKind kinds[2] = {GPU_BACKEND_RECORDING, GPU_BACKEND_GL};
  for (int k = 0; k < 2; k++) {
    Rig rig;
    if (!rig.start(kinds[k])) {
      // A null runtime is excused only for OpenGL. The recording backend needs no graphics driver,
      // so its failure to start fails the test.
      bool no_backend = !rig.rt;
      rig.stop();
      if (kinds[k] == GPU_BACKEND_GL && no_backend) continue;  // no OpenGL on this machine
      FAIL() << "backend " << kinds[k] << " could not set up its objects";
    }
    for (const Case& c : cases()) {
      // Wipes what the previous case left, so that the message and the count checked below come
      // from this case alone.
      rig.clear_message();
      // EXPECT lets the loop go on after a failure, so each case still adds one message and the
      // two lists keep matching indices.
      EXPECT_EQ(c.call(rig), GPU_INVALID_CALL) << c.name << " on backend " << kinds[k];
      EXPECT_NE(std::strstr(rig.message(), c.words), nullptr)
          << c.name << " on backend " << kinds[k] << ": " << rig.message();
      // One rule broken, counted once.
      if (gpu_rec_is_recording(rig.dev)) {
        // Locks, bindings and other steps around the misuse count as well if they break a rule, so
        // a case must do all of its preparation and restoring with valid calls.
        EXPECT_EQ(gpu_rec_misuse_count(rig.dev), 1u) << c.name << ": " << rig.message();
      }
      // The string copies the text, which the backend owns and the next case clears.
      words[k].push_back(rig.message());
    }
    rig.clear_message();
    rig.stop();
  }
  // The list stays empty only when the OpenGL pass was passed over above. The recording backend
  // has been checked by then, so just the comparison is skipped.
  if (words[1].empty()) GTEST_SKIP() << "no usable OpenGL: " << gpu_gl_unavailable_reason();
  for (size_t i = 0; i < cases().size(); i++) EXPECT_EQ(words[0][i], words[1][i]) << cases()[i].name;
}

}  // namespace
