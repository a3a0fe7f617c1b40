// Something of every kind the device layer keeps for its owners: pooled
// buffers, textures, render targets, the back-buffer record, a shader pack,
// vertex formats and two listeners (one told only about new devices).
#pragma once
#include <cstring>
#include <vector>

#include "render/device/lifecycle.h"
#include "render/device/gpu_buffer.h"
#include "render/device/render_targets.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/resource.h"
#include "render/device/vertex_format.h"
#include "render_fixture.h"
#include "support/image_builder.h"

// The events one listener received, in order of arrival. Each listener owns a log and passes its
// address as the callback argument, so one callback can serve several listeners without mixing
// their events.
struct ListenerLog {
  std::vector<int> events;
};

inline void record_event(int event, void* argument) { static_cast<ListenerLog*>(argument)->events.push_back(event); }

// Everything the device layer keeps for its owners, made once.
struct Resources {
  uint8_t vertex_data[64];
  uint16_t index_data[6] = {0, 1, 2, 2, 1, 3};
  // The two blocks point into this same object, and the device layer is later given addresses of
  // members too. An instance must therefore stay where it was built; a copy's blocks would still
  // point at the original's arrays.
  StreamBlock vertex_block = {vertex_data, sizeof vertex_data};
  StreamBlock index_block = {index_data, sizeof index_data};
  uint8_t pixels[16];  // 2x2 big-endian A8R8G8B8
  std::vector<uint8_t> dds;
  std::vector<uint8_t> pack;
  std::vector<uint32_t> ids = {10, 20, 40};
  GpuBuffer* vb = nullptr;
  GpuBuffer* ib = nullptr;
  TextureResource* from_pixels = nullptr;
  TextureResource* from_file = nullptr;
  TextureResource* cached = nullptr;
  RenderTargetHandle* colour = nullptr;
  RenderTargetHandle* depth = nullptr;
  BackBufferRecord back = {};
  int format = 0;
  ListenerLog plain, flagged;

  // The record and the listeners live on the test's stack.
  ~Resources() {
    // Without these calls the device layer would keep addresses that die with the object. Both
    // listeners share one function, so the argument is what tells the two removals apart.
    gfx_unregister_back_buffer(&back);
    gfx_remove_device_listener(&plain, record_event);
    gfx_remove_device_listener(&flagged, record_event);
  }

  // Call this once per object. The order matters in places: the pack and the vertex format must
  // exist before a declaration slot is asked for, and the file texture before it is bound.
  void make() {
    // The bytes run from 1 to 64, all different and none zero, so an empty or shifted buffer
    // cannot compare equal.
    for (int i = 0; i < 64; i++) vertex_data[i] = uint8_t(i + 1);
    for (int i = 0; i < 16; i++) pixels[i] = uint8_t(0x10 + i);
    vb = gfx_create_vertex_buffer(sizeof vertex_data, gfx_stream_read, &vertex_block);
    gfx_stream_read(vb, &vertex_block);
    // The vertex buffer is sized in bytes, but this one in indices: 6 of them, while the block
    // describes the same data as 12 bytes.
    ib = gfx_create_index_buffer(6, gfx_stream_read, &index_block);
    gfx_stream_read(ib, &index_block);
    from_pixels = tex_create_from_pixels({2, 2, 1, 8, GPU_FMT_A8R8G8B8}, pixels);
    DdsLayout layout;
    layout.width = layout.height = 8;
    layout.levels = 2;
    layout.fourcc = 0x31545844;
    dds = make_dds(layout);
    from_file = tex_create_from_file_data(dds.data(), uint32_t(dds.size()));
    // The same file bytes are loaded a second time, now through the keyed lookup, so a texture of
    // either origin is present.
    cached = tex_acquire_by_key(0x123456789ull, dds.data(), uint32_t(dds.size()));
    colour = gfx_acquire_color_target(1, 64, 64, GPU_FMT_A8R8G8B8);
    gfx_release_target(gfx_acquire_color_target(2, 32, 32, GPU_FMT_A8R8G8B8));  // left idle
    depth = gfx_acquire_depth_target(3, 64, 64, 0);
    gfx_register_back_buffer(&back, GPU_FMT_A8R8G8B8);
    // The built-in formats are global and may already exist, so they are made only when entry 1
    // has no declaration yet.
    if (!g_gfx_vertex_formats[1].decl) gfx_create_builtin_vertex_formats();  // the renderer's start-up made them
    // The stride of 20 is three floats of position (12 bytes) followed by two floats of texture
    // coordinates (8 bytes), which is why the second element starts at offset 12.
    const VertexElementCompact mesh[] = {{GPU_DECLTYPE_FLOAT3, 20, 0, 0, VTX_POSITION, 0},
                                         {GPU_DECLTYPE_FLOAT2, 20, 0, 12, VTX_TEXCOORD, 0}};
    format = gfx_register_vertex_format(mesh, 2);
    pack = test_pack();
    register_test_pack(0, pack, ids);
    // Pairs this vertex format with the second shader pair of the pack registered just above.
    gfx_decl_slot_for_pair(&gfx_shader_pack(0)->pairs[1], format);
    gfx_bind_texture(&from_file->object, 0);
    gfx_add_device_listener(record_event, &plain, false);
    gfx_add_device_listener(record_event, &flagged, true);
  }
};

// Compares the start of the buffer as the recording device holds it. A buffer the device does not
// know, or one shorter than `size`, gives false before any byte is compared; a longer one may
// still match.
inline bool buffer_holds(const GpuBuffer* buffer, const void* data, uint32_t size) {
  uint32_t have = 0;
  const uint8_t* bytes = buffer->is_index ? gpu_rec_buffer_bytes(g_gfx_device.device, GPU_RTYPE_INDEXBUFFER, buffer->indices.id, &have)
                                     : gpu_rec_buffer_bytes(g_gfx_device.device, GPU_RTYPE_VERTEXBUFFER, buffer->vertices.id, &have);
  return bytes && have >= size && std::memcmp(bytes, data, size) == 0;
}

