// A renderer set up for mesh drawing on the recording device: no classes
// registered, the mesh layer reset, the built-in vertex formats, a test
// mesh pack, a 64 KiB draw-record region, one draw layer and a current
// view. Meshes made here are rigid triangle lists of 6 vertices (20-byte
// vertices in one stream), released at the end.
#pragma once
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/records.h"
#include "render/device/gpu_buffer.h"
#include "render/mesh/layer.h"
#include "draw_fixture.h"
#include "render_fixture.h"

struct MeshFixture : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_clear_draw_classes();
    gfx_reset_mesh_layer();
    gfx_create_builtin_vertex_formats();
    blob = test_pack();
    for (uint32_t i = 0; i < kMeshPackIds; i++) ids.push_back(10 + 10 * (i % 4));
    source = MeshPackSource{blob.data(), blob.size(), ids.data(), nullptr};
    gfx_set_mesh_pack_source(&source);
    saved_regions = g_gfx_frame_regions;
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(64 * 1024, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 64 * 1024};
    layer = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer), 16));
    std::memset(layer, 0, sizeof *layer);
    view = test_view();
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
  }
  void TearDown() override {
    g_gfx_pass_state.render_mode = 0;
    gfx_reset_view_stack(nullptr);
    for (GpuBuffer* b : buffers) gfx_release_buffer(b);
    gfx_set_mesh_pack_source(nullptr);
    gfx_reset_mesh_layer();
    gfx_clear_draw_classes();
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  // A mesh of 6 vertices (and 6 indices when indexed) in `format`.
  MeshDrawData* make_mesh(uint16_t id, bool indexed, uint8_t format) {
    auto* m = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData), 16));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->primitive_count = 2;
    m->flags = indexed;
    m->primitive_type = GPU_PT_TRIANGLELIST;
    m->vertex_format = format;
    m->mesh_id = id;
    auto* set = static_cast<VertexBufferSet*>(arena_alloc(sizeof(VertexBufferSet), 16));
    std::memset(set, 0, sizeof *set);
    set->count = 1;
    set->streams[0].buffer = gfx_create_vertex_buffer(120, nullptr, nullptr);
    set->streams[0].stride = 20;
    buffers.push_back(set->streams[0].buffer);
    m->streams = set;
    if (indexed) {
      m->index_buffer = gfx_create_index_buffer(6, nullptr, nullptr);
      buffers.push_back(const_cast<GpuBuffer*>(m->index_buffer));
    }
    return m;
  }

  std::vector<uint8_t> blob;
  std::vector<uint32_t> ids;
  MeshPackSource source;
  FrameRegions saved_regions;
  DrawLayer* layer = nullptr;
  ViewRecord view;
  std::vector<GpuBuffer*> buffers;
};
