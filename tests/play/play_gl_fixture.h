// What the play's drawing goldens share on the gl device: the general pack
// and the built-in vertex formats, the fixture's disc under the textures a
// test names, the five-lane playfield with the camera placed in front of it,
// and the frame begun.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>

#include "fx/particle_gl_fixture.h"
#include "play/playfield_layout.h"
#include "render/device/vertex_format.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"

class PlayGlGolden : public ParticleGlFixture {
 protected:
  // The base set-up, the formats and the pack; false without a device.
  bool start_pack() {
    ParticleGlFixture::SetUp();
    if (!dev) return false;
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    EXPECT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    return true;
  }
  // The fixture's disc under each texture id.
  void bind_disc(std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) {
      tex_set_slot_key(id, &ref, 0);
      bound_ids.push_back(id);
    }
  }
  // The playfield on a back buffer of w x h, the camera at x along the rows
  // and z back from the playfield's plane, the frame begun.
  void begin_playfield(float x_value, float z_value, float width = 1280.0f, float height = 720.0f) {
    play_test::set_five_lane_playfield(width, height);
    view.camera.r[0].w = x_value;
    view.camera.r[2].w = z_value;
    gfx_reset_view_stack(&view);
    begin_frame();
  }
  void begin_frame() {
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    gfx_build_view(&view);
  }
  void TearDown() override {
    if (dev) gfx_release_vertex_formats();
    ParticleGlFixture::TearDown();
  }
};
