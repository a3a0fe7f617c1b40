// A renderer on the recording device with the Resample pack, the screen
// primitives' declarations, the back buffer and a 1280x720 scene target;
// the draws since the log was cleared with the pixel shader and colour
// target of each.
#pragma once
#include <vector>

#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/device/target_stack.h"
#include "render_fixture.h"

struct ResampleDraw {
  uint32_t pixel_shader;
  uint32_t target;  // surface id of colour target 0
};

class ResamplePasses : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    gfx_register_resample_pack();
    gfx_cache_resample_decls();
    gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
    gfx_begin_scene(&g_gfx_back_buffer);
    scene = gfx_acquire_color_target(1, 1280, 720, GPU_FMT_A8R8G8B8);
    ASSERT_NE(scene, nullptr);
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gfx_release_target(scene);
    gpu_end_scene(dev());
    g_gfx_targets.depth = 1;
    g_gfx_targets.entries[0] = TargetBinding{};
    gfx_unregister_back_buffer(&g_gfx_back_buffer);
    RenderFixture::TearDown();
  }
  // Clears the log, remembering the shader and target in effect.
  void clear_log() {
    start_ps = gpu_rec_pixel_shader(dev()).id;
    start_rt = gpu_rec_render_target(dev(), 0).id;
    gpu_rec_clear_log(dev());
  }
  std::vector<ResampleDraw> draws() const {
    std::vector<ResampleDraw> out;
    uint32_t ps = start_ps, rt = start_rt;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      if (calls[i].op == GPU_OP_SET_PIXEL_SHADER) ps = calls[i].a[0];
      if (calls[i].op == GPU_OP_SET_RENDER_TARGET && calls[i].a[0] == 0) rt = calls[i].a[1];
      if (calls[i].op == GPU_OP_DRAW) out.push_back({ps, rt});
    }
    return out;
  }
  static uint32_t ps_of(uint32_t flags) {
    const int32_t i = gfx_resample_shader_index(flags);
    EXPECT_GE(i, 0) << std::hex << flags;
    return i < 0 ? 0 : gfx_shader_pack(kResamplePackSlot)->pairs[i].pixel_shader.id;
  }
  static uint32_t surface(const RenderTargetHandle* handle) { return handle->entry->surface.id; }
  RenderTargetHandle* scene = nullptr;
  uint32_t start_ps = 0, start_rt = 0;
};
