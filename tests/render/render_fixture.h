// A renderer on the recording backend: pools, device, default states,
// empty pack slots and vertex-format table, all in an arena scope. At the
// end it checks that no device rule was broken and that destroying the
// resources leaves no device object alive.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_recording.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/layer_passes.h"
#include "tools/shader_pack/shader_pack_writer.h"
#include "support/renderer_state.h"

class RenderFixture : public ::testing::Test {
 protected:
  // Tests that need another set-up change this before SetUp runs.
  virtual void configure(GpuRecordingConfig*) {}

  void SetUp() override {
    render_clear_globals();
    g_gfx_mirrored_view = 0;
    gfx_device_create_pools();
    GpuRecordingConfig config;
    gpu_rec_default_config(&config);
    configure(&config);
    GpuRuntime* rt = gpu_rec_create_runtime(&config);
    GpuPresentParams params = {};
    params.back_buffer_width = 800;
    params.back_buffer_height = 600;
    params.back_buffer_format = GPU_FMT_A8R8G8B8;
    params.back_buffer_count = 2;
    params.swap_effect = GPU_SWAPEFFECT_DISCARD;
    params.windowed = 1;
    params.auto_depth_stencil_format = GPU_FMT_D24S8;
    params.presentation_interval = GPU_PRESENT_INTERVAL_ONE;
    ASSERT_TRUE(gfx_device_start(rt, 0, params));
    render_prepare_drawing();
    gpu_rec_clear_log(dev());
  }

  void TearDown() override {
    gfx_reset_view_stack(nullptr);  // a test's views end with it
    if (!dev()) return;
    EXPECT_EQ(gpu_rec_misuse_count(dev()), 0u) << gpu_rec_last_misuse(dev());
    gfx_release_vertex_formats();
    gfx_release_dynamic_buffers();
    gfx_resources_destroy();
    for (int k = 0; k < GPU_REC_KIND_COUNT; k++)
      EXPECT_EQ(gpu_rec_live(dev(), GpuRecKind(k)), 0u) << "objects of kind " << k << " left alive";
    gfx_device_shutdown();
  }

  static GpuDevice* dev() { return g_gfx_device.device; }

  // Render-state calls logged since the log was cleared, as (state, value).
  static std::vector<std::pair<uint32_t, uint32_t>> state_calls() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      if (calls[i].op == GPU_OP_SET_RENDER_STATE) out.push_back({calls[i].a[0], calls[i].a[1]});
    return out;
  }

  ArenaScope arena_;
};

// A payload whose size grows with `pad`, so that shaders differ in cost.
inline std::vector<uint8_t> test_payload(uint8_t stage, int count, size_t pad = 0) {
  return shader_pack_make_payload(stage, "// shader " + std::to_string(count) + std::string(pad, ' '));
}

// A pack of three vertex and two pixel shaders (each costlier than the one
// before). Rows: 0 (vs0, ps0), 1 (vs0, ps1), 2 (vs1, ps1), 3 (vs2, ps0);
// ids 40, 10, 30, 20 name rows 3, 0, 2, 1. Parameters 0xa1 with values
// {0, 1, 2} and 0xb2 with values {5, 6}.
inline ShaderPackSource test_pack_source() {
  ShaderPackSource s;
  for (int i = 0; i < 3; i++) s.vertex_shaders.push_back(test_payload(0, i, size_t(i) * 10));
  for (int i = 0; i < 2; i++) s.pixel_shaders.push_back(test_payload(1, i, size_t(i) * 100));
  s.params = {{0xa1, {0, 1, 2}}, {0xb2, {5, 6}}};
  s.entries = {{0xe1, 1}};
  s.rows = {{0, 0, {0, 0}}, {0, 1, {1, 0}}, {1, 1, {2, 1}}, {2, 0, {0, 1}}};
  s.ids = {{40, 3}, {10, 0}, {30, 2}, {20, 1}};
  s.trailing = {1, 2, 3};
  return s;
}

inline std::vector<uint8_t> test_pack(const ShaderPackSource& source = test_pack_source()) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(shader_pack_write(source, &out, &error)) << error;
  return out;
}

// Registers a pack blob (kept alive by the caller) into a slot.
inline int register_test_pack(uint32_t slot, const std::vector<uint8_t>& blob, const std::vector<uint32_t>& ids,
                              const KeyField* fields = nullptr, uint8_t field_count = 0,
                              ShaderPairFilter filter = nullptr) {
  ShaderPackDesc desc = {};
  desc.filter = filter;
  desc.name_hash = 0x1000 + slot;
  desc.blob = blob.data();
  desc.blob_size = blob.size();
  desc.tag = 0xffff;
  desc.key_field_count = field_count;
  desc.request_count = uint8_t(ids.size());
  desc.key_fields = fields;
  desc.requested_ids = ids.data();
  return gfx_register_shader_pack(slot, desc);
}
