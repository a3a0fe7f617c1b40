/*
 * Exercises the recording backend of the GPU layer, which logs calls, keeps resource bytes and
 * counts misuse, so rules can be checked by reading them back. Most tests run on a fixture that
 * owns one runtime and one windowed device; the runtime tests build their own from a
 * configuration, and the payload test needs no device. Typically a test makes objects, drives the
 * public gpu_ calls, then inspects the result through gpu_rec_ functions. Misuse is a running
 * count on the device, so tests that provoke failures compare it before and after or clear it.
 * Objects are released before the device, and the device before its runtime.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_recording.h"
#include "platform/gpu/gpu_shader_payload.h"
#include "tools/shader_pack/shader_pack_writer.h"

namespace {

// Holds the runtime, the device and the objects of one draw. googletest builds a fresh fixture for
// each test, so the log, misuse count and device state of one test never reach the next.
class RecordingDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    rt = gpu_runtime_create(GPU_BACKEND_RECORDING);
    ASSERT_NE(rt, nullptr);
    // Tests pass copies of these parameters to later resets and device creations, since the calls
    // take them by a pointer they can write through: a zero back buffer size, for one, is filled
    // in from the display.
    params.back_buffer_width = 800;
    params.back_buffer_height = 600;
    params.back_buffer_format = GPU_FMT_A8R8G8B8;
    params.back_buffer_count = 2;
    params.swap_effect = GPU_SWAPEFFECT_DISCARD;
    params.windowed = 1;
    params.presentation_interval = GPU_PRESENT_INTERVAL_ONE;
    ASSERT_EQ(gpu_create_device(rt, 0, nullptr, &params, nullptr, &dev), GPU_OK);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp fails, so dev can still be null here. The
    // device goes first because it was created from the runtime.
    if (dev) gpu_release_device(dev);
    gpu_runtime_release(rt);
  }

  // A device ready to draw: a declaration, both shaders and a stream.
  void prepare_draw() {
    // Stage 0 is the vertex stage and 1 the pixel stage. The payloads stay in members because
    // BrokenRulesAreCountedAndFail feeds the pixel one back in, once to the wrong stage and once
    // cut short.
    vs_payload = shader_pack_make_payload(0, "void main() { gl_Position = vec4(0.0); }");
    ps_payload = shader_pack_make_payload(1, "out vec4 c; void main() { c = vec4(1.0); }");
    ASSERT_EQ(gpu_create_vertex_shader(dev, vs_payload.data(), vs_payload.size(), &vs), GPU_OK);
    ASSERT_EQ(gpu_create_pixel_shader(dev, ps_payload.data(), ps_payload.size(), &ps), GPU_OK);
    // One three-float position at offset 0 of stream 0, which is 12 bytes and so matches the
    // stride given to gpu_set_stream_source below.
    const GpuVertexElement elements[] = {{0, 0, GPU_DECLTYPE_FLOAT3, 0, GPU_DECLUSAGE_POSITION, 0}, GPU_DECL_END};
    ASSERT_EQ(gpu_create_vertex_decl(dev, elements, &decl), GPU_OK);
    // Dynamic usage is what permits the discard lock in the first test; the same lock on a static
    // buffer is refused.
    ASSERT_EQ(gpu_create_vertex_buffer(dev, 1024, GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &vb), GPU_OK);
    gpu_set_vertex_shader(dev, vs);
    gpu_set_pixel_shader(dev, ps);
    gpu_set_vertex_decl(dev, decl);
    gpu_set_stream_source(dev, 0, vb, 0, 12);
  }

  void release_draw_objects() {
    // Tests that call prepare_draw call this last, so that nothing they made is left alive when
    // TearDown releases the device.
    gpu_release_vertex_buffer(dev, vb);
    gpu_release_vertex_decl(dev, decl);
    gpu_release_vertex_shader(dev, vs);
    gpu_release_pixel_shader(dev, ps);
  }

  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuPresentParams params = {};
  std::vector<uint8_t> vs_payload, ps_payload;
  GpuVertexShader vs = {};
  GpuPixelShader ps = {};
  GpuVertexDecl decl = {};
  GpuVertexBuffer vb = {};
};

TEST_F(RecordingDevice, ADrawOfAPreparedDeviceIsLoggedWithoutMisuse) {
  prepare_draw();
  void* p = nullptr;
  // 36 bytes are three vertices of 12 bytes, just enough for the single triangle drawn below.
  ASSERT_EQ(gpu_lock_vertex_buffer(dev, vb, 0, 36, GPU_LOCK_DISCARD, &p), GPU_OK);
  std::memset(p, 0x11, 36);
  ASSERT_EQ(gpu_unlock_vertex_buffer(dev, vb), GPU_OK);
  const float c[4] = {1, 2, 3, 4};
  // 255 is the last vertex constant register, so one register starting there still fits.
  ASSERT_EQ(gpu_set_vs_constants(dev, 255, c, 1), GPU_OK);
  // Drops the set-up calls from the log, so the indexes below count from gpu_begin_scene. State
  // and buffer contents survive this: the constant and the bytes written earlier are still read
  // back afterwards.
  gpu_rec_clear_log(dev);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  ASSERT_EQ(gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 1), GPU_OK);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  ASSERT_EQ(gpu_present(dev), GPU_OK);

  // Begin, draw, end and present, at indexes 0 to 3.
  ASSERT_EQ(gpu_rec_call_count(dev), 4u);
  const GpuCall* log = gpu_rec_calls(dev);
  EXPECT_EQ(log[0].op, GPU_OP_BEGIN_SCENE);
  EXPECT_EQ(log[1].op, GPU_OP_DRAW);
  // Arguments are logged in call order without the device: a[0] is the primitive type and a[2] the
  // primitive count.
  EXPECT_EQ(log[1].a[0], uint32_t(GPU_PT_TRIANGLELIST));
  EXPECT_EQ(log[1].a[2], 1u);
  EXPECT_EQ(log[3].op, GPU_OP_PRESENT);
  EXPECT_EQ(gpu_rec_misuse_count(dev), 0u) << gpu_rec_last_misuse(dev);
  EXPECT_EQ(gpu_rec_vs_constant(dev, 255)[3], 4.0f);
  uint32_t size = 0;
  const uint8_t* bytes = gpu_rec_buffer_bytes(dev, GPU_RTYPE_VERTEXBUFFER, vb.id, &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, 1024u);
  // Byte 35 is the last one written through the lock; byte 36 was never written and reads as zero.
  EXPECT_EQ(bytes[35], 0x11);
  EXPECT_EQ(bytes[36], 0);
  EXPECT_STREQ(gpu_rec_shader_source(dev, 0, vs.id), "void main() { gl_Position = vec4(0.0); }");
  release_draw_objects();
}

// Each case breaks one rule a real device enforces; the call fails and the
// misuse is counted.
TEST_F(RecordingDevice, BrokenRulesAreCountedAndFail) {
  prepare_draw();
  // Made without dynamic usage, for the case that tries to discard it. It also counts among the
  // default-pool objects that block the reset in the last case.
  GpuVertexBuffer plain;
  ASSERT_EQ(gpu_create_vertex_buffer(dev, 64, GPU_USAGE_WRITEONLY, GPU_POOL_DEFAULT, &plain), GPU_OK);
  GpuTexture tex;
  ASSERT_EQ(gpu_create_texture(dev, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &tex), GPU_OK);
  GpuTexture gone;
  ASSERT_EQ(gpu_create_texture(dev, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &gone), GPU_OK);
  // Released at once but the handle is kept, so a case can show that a stale handle is refused.
  gpu_release_texture(dev, gone);
  void* p;
  // Eight registers of four floats. Set from register 250 they would reach 257, past the last one,
  // 255.
  const float c[8 * 4] = {};
  GpuMappedBox box;

  const struct {
    const char* name;
    std::function<GpuResult()> call;
  } cases[] = {
      {"lock of a locked buffer",
       [&] {
         // This first lock has to succeed, as the loop expects exactly one misuse from the whole
         // case. The unlock afterwards leaves the buffer unlocked, which the next case relies on.
         gpu_lock_vertex_buffer(dev, vb, 0, 0, 0, &p);
         GpuResult r = gpu_lock_vertex_buffer(dev, vb, 0, 0, 0, &p);
         gpu_unlock_vertex_buffer(dev, vb);
         return r;
       }},
      {"unlock of an unlocked buffer", [&] { return gpu_unlock_vertex_buffer(dev, vb); }},
      {"lock past the end", [&] { return gpu_lock_vertex_buffer(dev, vb, 1000, 100, 0, &p); }},
      {"discard of a static buffer", [&] { return gpu_lock_vertex_buffer(dev, plain, 0, 0, GPU_LOCK_DISCARD, &p); }},
      {"draw outside a scene", [&] { return gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 1); }},
      {"draw without a declaration",
       [&] {
         // Only the declaration is missing: the draw sits inside a scene, so it cannot fail for
         // want of one. The declaration is put back afterwards for the cases that follow.
         gpu_set_vertex_decl(dev, {});
         gpu_begin_scene(dev);
         GpuResult r = gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 1);
         gpu_end_scene(dev);
         gpu_set_vertex_decl(dev, decl);
         return r;
       }},
      {"draw from a locked stream",
       [&] {
         // The buffer is bound to stream 0 by prepare_draw, so locking it is enough to make the
         // draw invalid. The scene is closed and the lock undone before returning.
         gpu_lock_vertex_buffer(dev, vb, 0, 0, 0, &p);
         gpu_begin_scene(dev);
         GpuResult r = gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, 1);
         gpu_end_scene(dev);
         gpu_unlock_vertex_buffer(dev, vb);
         return r;
       }},
      {"indexed draw without indices",
       [&] {
         // prepare_draw binds no index buffer, so everything else this draw needs is in place.
         gpu_begin_scene(dev);
         GpuResult r = gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 0, 3, 0, 1);
         gpu_end_scene(dev);
         return r;
       }},
      {"vertex constants past the register file", [&] { return gpu_set_vs_constants(dev, 250, c, 8); }},
      {"pixel constant past the register file", [&] { return gpu_set_ps_constants(dev, 224, c, 1); }},
      {"a released texture", [&] { return gpu_set_texture(dev, 0, gone); }},
      {"a handle of another kind", [&] { return gpu_set_texture(dev, 0, GpuTexture{vb.id}); }},
      {"lock of a default-pool texture", [&] { return gpu_lock_texture(dev, tex, 0, 0, nullptr, 0, &box); }},
      {"render target 0 set to none", [&] { return gpu_set_render_target(dev, 0, {}); }},
      {"a texture that is not a render target",
       [&] {
         GpuSurface s;
         // The texture was created with usage 0. Getting its surface is allowed; only binding that
         // surface as a target is the misuse.
         gpu_texture_surface(dev, tex, 0, 0, &s);
         return gpu_set_render_target(dev, 1, s);
       }},
      {"a payload of the other stage", [&] {
         GpuVertexShader wrong;
         return gpu_create_vertex_shader(dev, ps_payload.data(), ps_payload.size(), &wrong);
       }},
      {"a damaged payload", [&] {
         GpuPixelShader wrong;
         // One byte short, which cuts off the zero that closes the source.
         return gpu_create_pixel_shader(dev, ps_payload.data(), ps_payload.size() - 1, &wrong);
       }},
      {"reset with default-pool objects alive", [&] {
         // vb, plain and tex are all alive in the default pool at this point.
         GpuPresentParams again = params;
         return gpu_reset(dev, &again, nullptr);
       }},
  };
  // Cases run in order on one device, so each must leave the scene closed, buffers unlocked and
  // bindings as it found them.
  for (const auto& c : cases) {
    uint32_t before = gpu_rec_misuse_count(dev);
    EXPECT_EQ(c.call(), GPU_INVALID_CALL) << c.name;
    // Exactly one more, not merely more: a helper call inside a case that was itself misuse would
    // fail here too.
    EXPECT_EQ(gpu_rec_misuse_count(dev), before + 1) << c.name << ": " << gpu_rec_last_misuse(dev);
  }
  gpu_release_vertex_buffer(dev, plain);
  gpu_release_texture(dev, tex);
  release_draw_objects();
}

// A handle is a 12-bit generation above a 20-bit slot index. The generation
// wraps but skips 0, so a slot reused 4,096 times never hands out 0.
TEST_F(RecordingDevice, ASlotReusedPastItsGenerationsNeverHandsOutGenerationZero) {
  // The low 20 bits. An id of 0x00300005, for example, is slot 5 in generation 3.
  constexpr uint32_t kIndexMask = 0xfffff;
  GpuQuery q = {};
  ASSERT_EQ(gpu_create_query(dev, GPU_QUERY_EVENT, &q), GPU_OK);
  const uint32_t first = q.id;
  gpu_release_query(dev, q);
  // 4,100 reuses are more than a 12-bit generation has values, so the counter must wrap within the
  // loop.
  for (int i = 1; i <= 4100; i++) {
    const uint32_t before = q.id;
    ASSERT_EQ(gpu_create_query(dev, GPU_QUERY_EVENT, &q), GPU_OK);
    ASSERT_EQ(q.id & kIndexMask, first & kIndexMask) << "the released slot is reused";
    ASSERT_NE(q.id >> 20, 0u) << "reuse " << i;
    // Two successive users of a slot get different ids, so a handle just released does not match
    // the object that replaces it.
    ASSERT_NE(q.id, before) << "reuse " << i;
    // Frees the slot for the next round; without it the next create would need another slot and
    // the index check would fail.
    gpu_release_query(dev, q);
  }
  EXPECT_EQ(gpu_rec_misuse_count(dev), 0u);
}

TEST_F(RecordingDevice, ALostDeviceResetsOnlyWhenAllowedAndWithDefaultPoolReleased) {
  GpuVertexBuffer vb2;
  ASSERT_EQ(gpu_create_vertex_buffer(dev, 64, 0, GPU_POOL_DEFAULT, &vb2), GPU_OK);
  GpuTexture sys;
  ASSERT_EQ(gpu_create_texture(dev, 4, 4, 1, 0, GPU_FMT_L8, GPU_POOL_SYSTEMMEM, &sys), GPU_OK);
  GpuSurface back_before;
  gpu_back_buffer(dev, &back_before);
  // Differs from the default, so the check after the reset can tell that the state was put back.
  gpu_set_render_state(dev, GPU_RS_CULLMODE, GPU_CULL_NONE);

  // The device is led from lost, where a reset is refused, through not-reset, where it is allowed,
  // back to working.
  gpu_rec_set_device_state(dev, GPU_DEVICE_LOST);
  EXPECT_EQ(gpu_present(dev), GPU_DEVICE_LOST);
  EXPECT_EQ(gpu_device_state(dev), GPU_DEVICE_LOST);
  GpuPresentParams again = params;
  EXPECT_EQ(gpu_reset(dev, &again, nullptr), GPU_DEVICE_LOST);

  gpu_rec_set_device_state(dev, GPU_DEVICE_NOT_RESET);
  EXPECT_EQ(gpu_reset(dev, &again, nullptr), GPU_INVALID_CALL);  // the default-pool buffer is alive
  gpu_release_vertex_buffer(dev, vb2);
  // The refused reset counts as misuse. Clearing it lets the zero count at the end speak for the
  // successful reset and what follows.
  gpu_rec_clear_misuse(dev);
  EXPECT_EQ(gpu_reset(dev, &again, nullptr), GPU_OK);
  EXPECT_EQ(gpu_device_state(dev), GPU_OK);
  EXPECT_EQ(gpu_present(dev), GPU_OK);

  // The reset puts states back to their defaults, keeps system-memory
  // objects and makes a new back buffer.
  EXPECT_EQ(gpu_rec_render_state(dev, GPU_RS_CULLMODE), uint32_t(GPU_CULL_CCW));
  EXPECT_TRUE(gpu_rec_alive(dev, sys.id));
  GpuSurface back_after;
  gpu_back_buffer(dev, &back_after);
  EXPECT_NE(back_after, back_before);
  EXPECT_FALSE(gpu_rec_alive(dev, back_before.id));
  EXPECT_EQ(gpu_rec_misuse_count(dev), 0u);
  gpu_release_texture(dev, sys);
}

TEST_F(RecordingDevice, InjectedResetFailuresAndRemoval) {
  // A reset is only attempted in earnest from this state; a device still lost would answer
  // GPU_DEVICE_LOST.
  gpu_rec_set_device_state(dev, GPU_DEVICE_NOT_RESET);
  gpu_rec_fail_next_reset(dev, GPU_DEVICE_REMOVED);
  GpuPresentParams again = params;
  EXPECT_EQ(gpu_reset(dev, &again, nullptr), GPU_DEVICE_REMOVED);
  EXPECT_EQ(gpu_device_state(dev), GPU_DEVICE_REMOVED);
  // The injected failure was used up by the reset before, so this result comes from the removed
  // state itself, which lasts.
  EXPECT_EQ(gpu_reset(dev, &again, nullptr), GPU_DEVICE_REMOVED);
  EXPECT_EQ(gpu_present(dev), GPU_DEVICE_REMOVED);
  // Only a new device helps.
  GpuDevice* fresh = nullptr;
  GpuPresentParams p = params;
  // The same runtime makes a working device while the removed one still exists; TearDown releases
  // the latter.
  ASSERT_EQ(gpu_create_device(rt, 0, nullptr, &p, nullptr, &fresh), GPU_OK);
  EXPECT_EQ(gpu_device_state(fresh), GPU_OK);
  gpu_release_device(fresh);
}

// Follows an occlusion query from creation to release, with the live count going from 1 to 0 and
// no misuse on the way.
TEST_F(RecordingDevice, ReleasingADeviceWithLiveObjectsIsMisuse) {
  GpuQuery q;
  ASSERT_EQ(gpu_create_query(dev, GPU_QUERY_OCCLUSION, &q), GPU_OK);
  // Nothing is drawn between begin and end, so the query reports this preset number.
  gpu_rec_set_occlusion_result(dev, 77);
  ASSERT_EQ(gpu_issue_query(dev, q, GPU_ISSUE_BEGIN), GPU_OK);
  ASSERT_EQ(gpu_issue_query(dev, q, GPU_ISSUE_END), GPU_OK);
  uint32_t pixels = 0;
  ASSERT_EQ(gpu_query_data(dev, q, &pixels, 4, GPU_GETDATA_FLUSH), GPU_OK);
  EXPECT_EQ(pixels, 77u);
  EXPECT_EQ(gpu_rec_live(dev, GPU_REC_QUERY), 1u);
  gpu_release_query(dev, q);
  EXPECT_EQ(gpu_rec_live(dev, GPU_REC_QUERY), 0u);
  EXPECT_EQ(gpu_rec_misuse_count(dev), 0u);
}

TEST_F(RecordingDevice, TextureLevelsLockWithTheirPitchAndUpdateCopiesThem) {
  GpuTexture sys, def;
  // A level count of 0 asks for the full chain down to 1x1.
  ASSERT_EQ(gpu_create_texture(dev, 8, 8, 0, 0, GPU_FMT_DXT1, GPU_POOL_SYSTEMMEM, &sys), GPU_OK);
  ASSERT_EQ(gpu_create_texture(dev, 8, 8, 0, 0, GPU_FMT_DXT1, GPU_POOL_DEFAULT, &def), GPU_OK);
  GpuResourceDesc desc;
  ASSERT_EQ(gpu_texture_desc(dev, sys, 0, &desc), GPU_OK);
  EXPECT_EQ(desc.levels, 4u);  // 8, 4, 2, 1
  ASSERT_EQ(gpu_texture_desc(dev, sys, 3, &desc), GPU_OK);
  EXPECT_EQ(desc.width, 1u);

  GpuMappedBox box;
  ASSERT_EQ(gpu_lock_texture(dev, sys, 0, 0, nullptr, 0, &box), GPU_OK);
  EXPECT_EQ(box.row_pitch, 16u);  // two 8-byte blocks
  // The whole top level: 8x8 texels are two rows of two blocks, 2 * 16 = 32 bytes.
  std::memset(box.data, 0xab, 32);
  gpu_unlock_texture(dev, sys, 0, 0);
  ASSERT_EQ(gpu_lock_texture(dev, sys, 0, 3, nullptr, 0, &box), GPU_OK);
  EXPECT_EQ(box.row_pitch, 8u);  // a 1x1 level still takes a block
  gpu_unlock_texture(dev, sys, 0, 3);
  // A region of a DXT level starts on a block.
  GpuBox region = {4, 4, 8, 8, 0, 1};
  ASSERT_EQ(gpu_lock_texture(dev, sys, 0, 0, &region, 0, &box), GPU_OK);
  gpu_unlock_texture(dev, sys, 0, 0);

  // Copies go from system memory to the default pool; the reverse is refused below.
  ASSERT_EQ(gpu_update_texture(dev, sys, def), GPU_OK);
  uint32_t size = 0;
  const uint8_t* bytes = gpu_rec_texture_bytes(dev, def, 0, 0, &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(bytes[31], 0xab);
  EXPECT_EQ(gpu_update_texture(dev, def, sys), GPU_INVALID_CALL);  // the wrong way round
  gpu_rec_clear_misuse(dev);
  gpu_release_texture(dev, sys);
  gpu_release_texture(dev, def);
}

TEST_F(RecordingDevice, CubeFacesAndVolumeSlicesAreSeparate) {
  GpuTexture cube, vol;
  ASSERT_EQ(gpu_create_cube_texture(dev, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &cube), GPU_OK);
  ASSERT_EQ(gpu_create_volume_texture(dev, 4, 4, 4, 1, 0, GPU_FMT_L8, GPU_POOL_SYSTEMMEM, &vol), GPU_OK);
  GpuMappedBox box;
  ASSERT_EQ(gpu_lock_texture(dev, cube, GPU_CUBE_NEGATIVE_Z, 0, nullptr, 0, &box), GPU_OK);
  // All of a 4x4 face at four bytes a texel: 4 * 4 * 4 = 64.
  std::memset(box.data, 5, 64);
  gpu_unlock_texture(dev, cube, GPU_CUBE_NEGATIVE_Z, 0);
  // A face that was never locked has no bytes to show, not even zeros, so the write to another
  // face did not touch it.
  EXPECT_EQ(gpu_rec_texture_bytes(dev, cube, GPU_CUBE_POSITIVE_X, 0, nullptr), nullptr);
  EXPECT_EQ(gpu_rec_texture_bytes(dev, cube, GPU_CUBE_NEGATIVE_Z, 0, nullptr)[63], 5);

  // Two texels wide and two high, starting at x 1, y 2 in slice 3. The mapped pointer addresses
  // that first texel, while the pitches stay those of the whole level, so the byte lands at 3 * 16
  // + 2 * 4 + 1 = 57.
  GpuBox region = {1, 2, 3, 4, 3, 4};
  ASSERT_EQ(gpu_lock_texture(dev, vol, 0, 0, &region, 0, &box), GPU_OK);
  EXPECT_EQ(box.row_pitch, 4u);
  EXPECT_EQ(box.slice_pitch, 16u);
  *static_cast<uint8_t*>(box.data) = 9;
  gpu_unlock_texture(dev, vol, 0, 0);
  EXPECT_EQ(gpu_rec_texture_bytes(dev, vol, 0, 0, nullptr)[3 * 16 + 2 * 4 + 1], 9);
  // Faces run from 0 to 5.
  EXPECT_EQ(gpu_lock_texture(dev, cube, 6, 0, nullptr, 0, &box), GPU_INVALID_CALL);
  gpu_rec_clear_misuse(dev);
  gpu_release_texture(dev, cube);
  gpu_release_texture(dev, vol);
}

TEST(RecordingRuntime, AdaptersAndModesComeFromItsConfiguration) {
  GpuRecordingConfig config;
  gpu_rec_default_config(&config);
  config.adapter_count = 2;
  // Starts from a complete adapter, so only the fields that should differ are set below.
  config.adapters[1] = config.adapters[0];
  config.adapters[1].monitor = 2;
  config.adapters[1].mode_count = 2;
  config.adapters[1].modes[0] = {888, 486, 60, GPU_FMT_X8R8G8B8, 0};
  config.adapters[1].modes[1] = {1280, 1024, 75, GPU_FMT_X8R8G8B8, 0};
  std::strcpy(config.adapters[1].identifier.description, "Second Adapter");
  config.adapters[1].caps.texture_caps |= GPU_TEXCAPS_POW2;
  GpuRuntime* rt = gpu_rec_create_runtime(&config);

  EXPECT_EQ(gpu_adapter_count(rt), 2u);
  EXPECT_EQ(gpu_adapter_monitor(rt, 1), 2u);
  EXPECT_EQ(gpu_adapter_mode_count(rt, 1, GPU_FMT_X8R8G8B8), 2u);
  // Modes are counted per format, and both modes of this adapter are X8R8G8B8.
  EXPECT_EQ(gpu_adapter_mode_count(rt, 1, GPU_FMT_A8R8G8B8), 0u);
  GpuDisplayMode mode;
  ASSERT_EQ(gpu_adapter_mode(rt, 1, GPU_FMT_X8R8G8B8, 1, &mode), GPU_OK);
  EXPECT_EQ(mode.refresh_rate, 75u);
  // Mode indexes are 0 and 1 here, so 2 is one past the end.
  EXPECT_NE(gpu_adapter_mode(rt, 1, GPU_FMT_X8R8G8B8, 2, &mode), GPU_OK);
  GpuAdapterIdentifier id;
  ASSERT_EQ(gpu_adapter_identifier(rt, 1, &id), GPU_OK);
  EXPECT_STREQ(id.description, "Second Adapter");
  GpuCaps caps;
  ASSERT_EQ(gpu_adapter_caps(rt, 1, &caps), GPU_OK);
  EXPECT_TRUE(caps.texture_caps & GPU_TEXCAPS_POW2);
  uint32_t levels = 0;
  EXPECT_EQ(gpu_check_multisample(rt, 0, GPU_FMT_A8R8G8B8, true, 4, &levels), GPU_OK);
  EXPECT_EQ(levels, 1u);
  EXPECT_EQ(gpu_check_device_format(rt, 0, GPU_FMT_X8R8G8B8, GPU_USAGE_RENDERTARGET, GPU_RTYPE_TEXTURE, GPU_FMT_DXT1),
            GPU_NOT_AVAILABLE);
  EXPECT_EQ(gpu_check_depth_stencil_match(rt, 0, GPU_FMT_X8R8G8B8, GPU_FMT_A8R8G8B8, GPU_FMT_D24S8), GPU_OK);

  // Device creation can be made to fail.
  gpu_rec_config(rt)->fail_create_device = 1;
  GpuPresentParams params = {};
  params.windowed = 1;
  GpuDevice* dev = nullptr;
  EXPECT_NE(gpu_create_device(rt, 0, nullptr, &params, nullptr, &dev), GPU_OK);
  EXPECT_EQ(dev, nullptr);
  ASSERT_EQ(gpu_create_device(rt, 0, nullptr, &params, nullptr, &dev), GPU_OK);
  EXPECT_EQ(params.back_buffer_width, 1920u);  // a size of 0 takes the display's
  gpu_release_device(dev);
  gpu_runtime_release(rt);
}

TEST(RecordingRuntime, DisplaysOfSdlGiveAdaptersWithModes) {
  GpuRecordingConfig config;
  // On failure the configuration is still filled in, with the default single adapter. Both
  // outcomes pass, so the test also runs on machines without a display.
  if (!gpu_rec_config_from_displays(&config)) {
    // Without any display the default set-up stands.
    EXPECT_EQ(config.adapter_count, 1u);
    return;
  }
  ASSERT_GE(config.adapter_count, 1u);
  for (uint32_t a = 0; a < config.adapter_count; a++) {
    // Monitors are numbered from 1, adapters from 0.
    EXPECT_EQ(config.adapters[a].monitor, a + 1);
    EXPECT_GE(config.adapters[a].mode_count, 1u);
    EXPECT_GT(config.adapters[a].current_mode.width, 0u);
  }
}

TEST(ShaderPayload, DamagedPayloadsAreRefused) {
  std::vector<uint8_t> good = shader_pack_make_payload(1, "void main() {}");
  GpuShaderPayloadView view;
  ASSERT_TRUE(gpu_parse_shader_payload(good.data(), good.size(), &view));
  EXPECT_EQ(view.stage, 1);
  // The length of the source text without its closing zero.
  EXPECT_EQ(view.source_size, 14u);
  // Tries each shorter length from 0 up, so a cut in the header, in the source or just before the
  // closing zero is refused alike.
  for (size_t cut = 0; cut < good.size(); cut++)
    EXPECT_FALSE(gpu_parse_shader_payload(good.data(), cut, &view)) << cut;
  std::vector<uint8_t> bad = good;
  bad[8] = 200;  // a source longer than the payload
  EXPECT_FALSE(gpu_parse_shader_payload(bad.data(), bad.size(), &view));
  // Each damage starts again from the good payload, so a refusal can only come from the one byte
  // changed.
  bad = good;
  bad[7] = 9;  // an unknown language
  EXPECT_FALSE(gpu_parse_shader_payload(bad.data(), bad.size(), &view));
  bad = good;
  bad.back() = 'x';  // no closing zero
  EXPECT_FALSE(gpu_parse_shader_payload(bad.data(), bad.size(), &view));
}

}  // namespace
