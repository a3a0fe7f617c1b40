#include <cstring>
#include <vector>

#include "../device_resources.h"
#include "../render_fixture.h"

namespace {

class DeviceRecovery : public RenderFixture {};

TEST_F(DeviceRecovery, ALostDeviceIsResetWithEveryPooledResourceMadeAgain) {
  Resources r;
  r.make();
  GpuVertexShader shader_before = gfx_shader_pack(0)->pairs[0].vertex_shader;
  GpuVertexBuffer vb_before = r.vb->vertices;
  ASSERT_TRUE(buffer_holds(r.vb, r.vertex_data, 64));

  gpu_rec_set_device_state(dev(), GPU_DEVICE_LOST);
  gfx_present();
  EXPECT_TRUE(g_gfx_device.lost);
  EXPECT_FALSE(gfx_check_device());  // not yet resettable
  EXPECT_TRUE(r.plain.events.empty());
  gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET);
  ASSERT_TRUE(gfx_check_device());
  EXPECT_FALSE(g_gfx_device.lost);
  EXPECT_EQ(g_gfx_device.resource_state, GFX_RESOURCES_OPERATIONAL);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), 1u);

  // Buffers are new and hold their contents again.
  EXPECT_NE(r.vb->vertices, vb_before);
  EXPECT_TRUE(gpu_rec_alive(dev(), r.vb->vertices.id));
  EXPECT_TRUE(buffer_holds(r.vb, r.vertex_data, 64));
  EXPECT_TRUE(buffer_holds(r.ib, r.index_data, 12));
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_dynamic.vertices.id));
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_dynamic.indices.id));
  // Textures are made again from their sources.
  for (TextureResource* t : {r.from_pixels, r.from_file, r.cached}) EXPECT_TRUE(gpu_rec_alive(dev(), t->object.texture.id));
  const uint8_t* texels = gpu_rec_texture_bytes(dev(), r.from_pixels->object.texture, 0, 0, nullptr);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[0], 0x13);  // still swapped per texel
  // Render targets in use were given back; every pooled target is free.
  EXPECT_FALSE(r.colour->in_use);
  EXPECT_FALSE(r.depth->in_use);
  EXPECT_EQ(g_gfx_color_targets.idle_count, 0u);
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_SURFACE), 0u);
  // Shaders and declarations survive a reset.
  EXPECT_EQ(gfx_shader_pack(0)->pairs[0].vertex_shader, shader_before);
  EXPECT_TRUE(gpu_rec_alive(dev(), shader_before.id));
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_vertex_formats[r.format].decl.id));
  // The back buffer is fetched again; states and stages are the defaults.
  GpuSurface back;
  gpu_back_buffer(dev(), &back);
  EXPECT_EQ(r.back.surface, back);
  EXPECT_EQ(r.back.width, 800);
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), uint32_t(GPU_CULL_CW));
  EXPECT_FALSE(gpu_rec_texture(dev(), 0));
  EXPECT_EQ(r.from_file->object.bound_stage, kNoStage);
  // A plain loss is told only to the listeners without the skip flag.
  EXPECT_EQ(r.plain.events, (std::vector<int>{GFX_DEVICE_GOING, GFX_DEVICE_USABLE}));
  EXPECT_TRUE(r.flagged.events.empty());

  // The renderer draws again: new targets come from the pools.
  r.colour = gfx_acquire_color_target(1, 64, 64, GPU_FMT_A8R8G8B8);
  ASSERT_NE(r.colour, nullptr);
  EXPECT_TRUE(gpu_rec_alive(dev(), r.colour->entry->object.texture.id));
  gfx_release_target(r.colour);
}

TEST_F(DeviceRecovery, DestroyReleasesEverythingAndANewDeviceGetsItAllBack) {
  Resources r;
  r.make();
  ShaderPair* pairs = gfx_shader_pack(0)->pairs;
  ASSERT_EQ(pairs[0].vs_object, pairs[1].vs_object);  // ids 10 and 20 share vertex shader 0
  GpuVertexDecl* slot = gfx_decl_slot_ptr(&pairs[1], r.format);
  ASSERT_EQ(*slot, g_gfx_vertex_formats[r.format].decl);

  // What a new device needs released, including the dynamic buffers.
  gfx_resources_destroy();
  for (int k = 0; k < GPU_REC_KIND_COUNT; k++) EXPECT_EQ(gpu_rec_live(dev(), GpuRecKind(k)), 0u) << k;

  ASSERT_TRUE(gfx_recreate_device());
  ASSERT_NE(dev(), nullptr);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), 0u);
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_dynamic.vertices.id));

  // Both pairs on the shared vertex shader hold its new handle.
  EXPECT_TRUE(gpu_rec_alive(dev(), pairs[0].vertex_shader.id));
  EXPECT_EQ(pairs[0].vertex_shader, pairs[1].vertex_shader);
  EXPECT_EQ(pairs[0].vertex_shader.id, pairs[0].vs_object->handle);
  EXPECT_TRUE(gpu_rec_alive(dev(), pairs[2].pixel_shader.id));
  // The declaration arrays hold the new declaration.
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_vertex_formats[r.format].decl.id));
  EXPECT_EQ(*slot, g_gfx_vertex_formats[r.format].decl);
  EXPECT_TRUE(gpu_rec_alive(dev(), g_gfx_vertex_formats[24].decl.id));
  EXPECT_TRUE(buffer_holds(r.vb, r.vertex_data, 64));
  EXPECT_TRUE(gpu_rec_alive(dev(), r.from_file->object.texture.id));
  // A new device is told to every listener.
  EXPECT_EQ(r.flagged.events, (std::vector<int>{GFX_DEVICE_GOING, GFX_DEVICE_USABLE}));
}

// The pools' objects lie in arena memory that the owner of the device may
// give back after the shutdown: nothing may be taken from them any more,
// until a new start-up carves them again.
TEST_F(DeviceRecovery, AShutDownDeviceLeavesNoPoolToTakeFromUntilTheNextStart) {
  gfx_release_vertex_formats();
  gfx_release_dynamic_buffers();
  gfx_resources_destroy();
  gfx_device_shutdown();
  const uint8_t pixels[16] = {};
  const std::vector<uint8_t> pack = test_pack();
  const auto nothing_taken = [&] {
    EXPECT_EQ(gfx_create_vertex_buffer(64, nullptr, nullptr), nullptr);
    EXPECT_EQ(gfx_create_index_buffer(6, nullptr, nullptr), nullptr);
    EXPECT_EQ(tex_create_from_pixels({2, 2, 1, 8, GPU_FMT_A8R8G8B8}, pixels), nullptr);
    EXPECT_EQ(tex_acquire_by_key(0x123456789ull, pixels, sizeof pixels), nullptr);
    EXPECT_EQ(gfx_acquire_color_target(1, 64, 64, GPU_FMT_A8R8G8B8), nullptr);
    EXPECT_EQ(gfx_acquire_depth_target(1, 64, 64, 0), nullptr);
    EXPECT_EQ(register_test_pack(1, pack, {10}), -1);
  };
  nothing_taken();

  // A new start-up's pools give again (no device: the objects hold no
  // device buffer).
  gfx_device_create_pools();
  GpuBuffer* vb = gfx_create_vertex_buffer(64, nullptr, nullptr);
  ASSERT_NE(vb, nullptr);
  gfx_release_buffer(vb);
  gfx_device_shutdown();
  nothing_taken();
}

TEST_F(DeviceRecovery, ARemovedDeviceIsMadeAgainAtTheNextCheckNotReset) {
  Resources r;
  r.make();
  // Present reports the loss; the reset then finds the device removed.
  gpu_rec_set_device_state(dev(), GPU_DEVICE_NOT_RESET);
  gfx_present();
  ASSERT_TRUE(g_gfx_device.lost);
  gpu_rec_fail_next_reset(dev(), GPU_DEVICE_REMOVED);
  EXPECT_FALSE(gfx_check_device());
  EXPECT_TRUE(g_gfx_device.recreate);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), 1u);
  EXPECT_TRUE(gfx_check_device());
  EXPECT_FALSE(g_gfx_device.recreate);
  EXPECT_FALSE(g_gfx_device.lost);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), 0u);  // a new device's log
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_CREATE_DEVICE), 1u);
  EXPECT_TRUE(buffer_holds(r.vb, r.vertex_data, 64));

  // A present that finds the device removed asks for a new one directly.
  gpu_rec_set_device_state(dev(), GPU_DEVICE_REMOVED);
  gfx_present();
  EXPECT_TRUE(g_gfx_device.recreate);
  EXPECT_FALSE(g_gfx_device.lost);
  EXPECT_TRUE(gfx_check_device());
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_RESET), 0u);
}

ListenerLog g_walk_log;
void remove_self(int event, void* argument) {
  g_walk_log.events.push_back(100 + event);
  gfx_remove_device_listener(argument, remove_self);
}
void remove_first(int event, void* argument) {
  g_walk_log.events.push_back(200 + event);
  gfx_remove_device_listener(&g_walk_log, record_event);
  (void)argument;
}

TEST_F(DeviceRecovery, ListenersMayRemoveThemselvesDuringTheWalk) {
  g_walk_log.events.clear();
  ListenerLog c, d;
  ASSERT_TRUE(gfx_add_device_listener(record_event, &g_walk_log, false));  // A
  ASSERT_TRUE(gfx_add_device_listener(remove_self, nullptr, false));       // B
  ASSERT_TRUE(gfx_add_device_listener(record_event, &c, false));           // C
  ASSERT_TRUE(gfx_add_device_listener(record_event, &d, false));           // D
  gfx_notify_device_listeners(GFX_DEVICE_GOING, false);
  // B went during its call; D took its place and was still called.
  EXPECT_EQ(g_walk_log.events, (std::vector<int>{GFX_DEVICE_GOING, 100 + GFX_DEVICE_GOING}));
  EXPECT_EQ(c.events.size(), 1u);
  EXPECT_EQ(d.events.size(), 1u);
  EXPECT_EQ(g_gfx_device.listener_count, 3);
  EXPECT_EQ(g_gfx_device.listener_walk, kNoListenerWalk);

  // A listener that removes an entry already visited: it goes when the walk ends.
  ASSERT_TRUE(gfx_add_device_listener(remove_first, nullptr, false));
  gfx_notify_device_listeners(GFX_DEVICE_USABLE, false);
  EXPECT_EQ(g_gfx_device.listener_count, 3);  // D, C, remove_first
  for (uint8_t i = 0; i < g_gfx_device.listener_count; i++) EXPECT_NE(g_gfx_device.listeners[i].argument, &g_walk_log);

  // Outside a walk the last entry takes the removed one's place.
  gfx_remove_device_listener(&d, record_event);
  EXPECT_EQ(g_gfx_device.listener_count, 2);
  EXPECT_EQ(g_gfx_device.listeners[0].fn, remove_first);
  while (gfx_add_device_listener(record_event, &c, false)) {
  }
  EXPECT_EQ(g_gfx_device.listener_count, kDeviceListenerCapacity);
  g_gfx_device.listener_count = 0;  // they live on this test's stack
}

TEST(DeviceRequirements, ShaderModelThreeAndFreeTextureSizesAreNeeded) {
  GpuCaps good = {};
  good.texture_caps = GPU_TEXCAPS_CUBEMAP | GPU_TEXCAPS_VOLUMEMAP;
  good.vertex_shader_version = gpu_vs_version(3, 0);
  good.pixel_shader_version = gpu_ps_version(3, 0);
  const struct {
    const char* name;
    void (*change)(GpuCaps*);
    bool ok;
  } cases[] = {
      {"shader model 3.0", [](GpuCaps*) {}, true},
      {"power-of-two textures only", [](GpuCaps* caps) { caps->texture_caps |= GPU_TEXCAPS_POW2; }, false},
      {"no cube maps", [](GpuCaps* caps) { caps->texture_caps &= ~GPU_TEXCAPS_CUBEMAP; }, false},
      {"no volume maps", [](GpuCaps* caps) { caps->texture_caps &= ~GPU_TEXCAPS_VOLUMEMAP; }, false},
      {"vertex shaders 2.0", [](GpuCaps* caps) { caps->vertex_shader_version = gpu_vs_version(2, 0); }, false},
      {"pixel shaders 2.0", [](GpuCaps* caps) { caps->pixel_shader_version = gpu_ps_version(2, 0); }, false},
  };
  for (const auto& c : cases) {
    GpuCaps caps = good;
    c.change(&caps);
    EXPECT_EQ(gfx_device_meets_requirements(caps), c.ok) << c.name;
  }
}

class WeakDevice : public RenderFixture {
 protected:
  void SetUp() override {}
  void TearDown() override {}
};

TEST_F(WeakDevice, AStartOnADeviceWithoutShaderModelThreeFails) {
  gfx_device_create_pools();
  GpuRecordingConfig config;
  gpu_rec_default_config(&config);
  config.adapters[0].caps.texture_caps |= GPU_TEXCAPS_POW2;
  GpuPresentParams params = {};
  params.windowed = 1;
  EXPECT_FALSE(gfx_device_start(gpu_rec_create_runtime(&config), 0, params));
  gfx_device_shutdown();
}

TEST_F(DeviceRecovery, TheAdapterDescriptionAndItsPciId) {
  char text[16];
  EXPECT_EQ(gfx_adapter_description(text, sizeof text), 0x12340001u);
  EXPECT_STREQ(text, "Recording Adapt");  // cut to the buffer
}

}  // namespace
