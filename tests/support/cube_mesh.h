// A unit cube mesh for drawing tests that scale one box per model node: its
// vertices (position, normal, texture coordinates: vertex format 17) and the
// mesh record over a vertex buffer holding them, in the arena.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/device/gpu_buffer.h"
#include "render/mesh/layer.h"

constexpr uint8_t kTestCubeFormat = 17;

struct TestCubeVertex {
  float x, y, z, nx, ny, nz, u, v;
};

// A unit cube (-0.5..0.5) as a triangle list in both windings.
inline std::vector<TestCubeVertex> test_cube_vertices() {
  std::vector<TestCubeVertex> out;
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {-0.5f, 0.5f}) {
      float c[4][3];
      const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
      for (int i = 0; i < 4; ++i) {
        c[i][axis] = side;
        c[i][(axis + 1) % 3] = corners[i][0];
        c[i][(axis + 2) % 3] = corners[i][1];
      }
      float n[3] = {0, 0, 0};
      n[axis] = side * 2;
      auto v = [&](int index) { return TestCubeVertex{c[index][0], c[index][1], c[index][2], n[0], n[1], n[2], 0, 0}; };
      out.insert(out.end(), {v(0), v(1), v(2), v(0), v(2), v(3), v(0), v(2), v(1), v(0), v(3), v(2)});
    }
  return out;
}

// The cube's mesh record; *buffer gets its vertex buffer for the caller to
// release. Null when the buffer could not be filled.
inline MeshDrawData* test_make_cube_mesh(GpuBuffer** buffer) {
  const std::vector<TestCubeVertex> v = test_cube_vertices();
  auto* m = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData), 16));
  std::memset(static_cast<void*>(m), 0, sizeof *m);
  m->primitive_count = uint16_t(v.size() / 3);
  m->primitive_type = GPU_PT_TRIANGLELIST;
  m->vertex_format = kTestCubeFormat;
  m->decode_scale = Vec4{1, 1, 1, 1};
  m->sphere = Vec4{0, 0, 0, 0.87f};
  m->box_scale = Vec4{0.5f, 0.5f, 0.5f, 0};
  auto* set = static_cast<VertexBufferSet*>(arena_alloc(sizeof(VertexBufferSet), 16));
  std::memset(set, 0, sizeof *set);
  set->count = 1;
  const uint32_t bytes = uint32_t(v.size() * sizeof(TestCubeVertex));
  set->streams[0].buffer = gfx_create_vertex_buffer(bytes, nullptr, nullptr);
  *buffer = set->streams[0].buffer;
  void* p = gfx_lock_buffer(set->streams[0].buffer, 0, bytes);
  if (!p) return nullptr;
  std::memcpy(p, v.data(), bytes);
  gfx_unlock_buffer(set->streams[0].buffer);
  set->streams[0].stride = sizeof(TestCubeVertex);
  m->streams = set;
  return m;
}
