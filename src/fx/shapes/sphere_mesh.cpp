/*
 * Builds hemispheres as indexed strips and queues them turned to the camera. fx_build_sphere_mesh
 * stores the style and derived colours in the mesh, creates both buffers, then fills them through
 * the same routines it registers as their callbacks. Those routines get the mesh as argument and
 * regenerate the contents from it, so a mesh must stay at its address until
 * fx_release_sphere_mesh. Drawing leaves the mesh unchanged and only works out a new matrix.
 */
#include "fx/shapes/sphere_mesh.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/rotation.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/geometry_builders.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/view/records.h"

namespace {
constexpr uint16_t kSphereRecordKind = 6;
constexpr uint16_t kSphereRecordFlags = 0x18;

}  // namespace

void fx_sphere_counts(uint32_t segments, uint32_t rings, uint32_t* nv, uint32_t* ni) {
  *nv = *ni = 0;
  if (rings < 2 || segments < 3) return;
  // 8 segments and 4 rings give 25 vertices and 58 indices. At a style's largest, 255 by 255, the
  // 130554 indices are past 16 bits and both counts stay 0.
  const uint64_t v = uint64_t(segments) * (rings - 1) + 1;
  const uint64_t i = 2ull * (rings - 1) * (segments + 2) - 2;
  if (v > 0xFFFFu || i > 0xFFFFu) return;
  *nv = uint32_t(v);
  *ni = uint32_t(i);
}

void fx_write_sphere_strips(const SphereStyle& style, const FxSphereContext& context, void* vertices, uint16_t* indices) {
  uint32_t nv, ni;
  fx_sphere_counts(style.segments, style.rings, &nv, &ni);
  if (!nv) return;
  const uint32_t a = style.segments, b = style.rings;
  auto* out = static_cast<uint8_t*>(vertices);
  if (out) {
    fx_write_sphere_vertex(Vec4{0, 0, 1, 0}, out, &context);
    for (uint32_t r = 1; r < b; ++r) {
      // The last ring lands on a quarter turn, the rim: 4 rings put their three circles at 30, 60
      // and 90 degrees.
      const float theta = float(r) * kMathHalfPi / float(b - 1);
      const float st = std::sin(theta), ct = std::cos(theta);
      for (uint32_t j = 0; j < a; ++j) {
        const float phi = float(j) * kMathTwoPi / float(a);
        fx_write_sphere_vertex(Vec4{st * std::cos(phi), st * std::sin(phi), ct, 0},
                               out + size_t(1 + (r - 1) * a + j) * kSphereVertexBytes, &context);
      }
    }
  }
  if (!indices) return;
  uint32_t n = 0;
  for (uint32_t r = 1; r < b; ++r) {
    const uint32_t inner = r == 1 ? 0 : 1 + (r - 2) * a, outer = 1 + (r - 1) * a;
    // One step past the last segment returns to the first vertex through the modulus, closing the
    // band without a duplicate seam vertex.
    for (uint32_t j = 0; j <= a; ++j) {
      indices[n++] = uint16_t(r == 1 ? 0 : inner + j % a);
      indices[n++] = uint16_t(outer + j % a);
    }
    if (r + 1 < b) {
      // The next band starts on this same vertex, so the repeats make empty triangles, and adding
      // two of them keeps the strip's winding.
      indices[n++] = uint16_t(outer);
      indices[n++] = uint16_t(outer);
    }
  }
}

void fx_init_sphere_context(SphereMesh* mesh, const SphereStyle& sphere_style) {
  for (int i = 0; i < 4; ++i) {
    mesh->context.base[i] = sphere_style.inner_colour[i] * 256.0f;
    // At the full rim, base + span is the rim colour x 256: inner 0.5 and rim 1.0 give 128 + 128,
    // which the vertex writer holds to 255.
    mesh->context.span[i] = (sphere_style.rim_colour[i] - sphere_style.inner_colour[i]) * 256.0f;
  }
  mesh->context.view_distance = sphere_style.view_distance;
  mesh->context.rim_exponent = sphere_style.rim_exponent;
  mesh->style = sphere_style;
}

void fx_refill_sphere_vertices(GpuBuffer* buffer, void* arg) {
  const auto* m = static_cast<const SphereMesh*>(arg);
  if (!buffer || !m) return;
  const uint32_t bytes = uint32_t(m->vertex_count) * kSphereVertexBytes;
  void* p = gfx_lock_buffer(buffer, 0, bytes);
  if (!p) return;
  fx_write_sphere_strips(m->style, m->context, p, nullptr);
  gfx_unlock_buffer(buffer);
}

void fx_refill_sphere_indices(GpuBuffer* buffer, void* arg) {
  const auto* m = static_cast<const SphereMesh*>(arg);
  if (!buffer || !m) return;
  void* p = gfx_lock_buffer(buffer, 0, uint32_t(m->index_count) * 2);
  if (!p) return;
  fx_write_sphere_strips(m->style, m->context, nullptr, static_cast<uint16_t*>(p));
  gfx_unlock_buffer(buffer);
}

bool fx_build_sphere_mesh(SphereMesh* mesh, const SphereStyle& style) {
  // Clears without releasing, so a mesh that still owns buffers has to be released first.
  std::memset(static_cast<void*>(mesh), 0, sizeof *mesh);
  fx_init_sphere_context(mesh, style);
  uint32_t nv, ni;
  fx_sphere_counts(style.segments, style.rings, &nv, &ni);
  if (!nv) return false;
  // Set before the fills, which size their locks from these counts.
  mesh->vertex_count = uint16_t(nv);
  mesh->index_count = uint16_t(ni);
  mesh->vertices = gfx_create_vertex_buffer(nv * kSphereVertexBytes, fx_refill_sphere_vertices, mesh);
  mesh->indices = gfx_create_index_buffer(ni, fx_refill_sphere_indices, mesh);
  if (!mesh->vertices || !mesh->indices) {
    fx_release_sphere_mesh(mesh);
    return false;
  }
  fx_refill_sphere_vertices(mesh->vertices, mesh);
  fx_refill_sphere_indices(mesh->indices, mesh);
  return true;
}

void fx_release_sphere_mesh(SphereMesh* mesh) {
  if (mesh->vertices) gfx_release_buffer(mesh->vertices);
  if (mesh->indices) gfx_release_buffer(mesh->indices);
  mesh->vertices = mesh->indices = nullptr;
  mesh->vertex_count = mesh->index_count = 0;
}

MeshCommandRecord* fx_draw_sphere_at(const SphereMesh* mesh, DrawLayer* layers, const Mat34& transform) {
  if (!mesh || !mesh->vertices || !mesh->indices || !layers || mesh->style.layer >= kDrawLayers) return nullptr;
  // The pole stays on local +Z when there is no view or the eye is within about 0.001 local units
  // (the root of 2^-20) of the centre, too close to give a steady direction.
  Vec4 dir{0, 0, 1, 0};
  if (const ViewRecord* v = gfx_current_view()) {
    const Vec4 eye{v->camera.r[0].w, v->camera.r[1].w, v->camera.r[2].w, 0};
    const Vec4 d = mat34_point_to_local_scaled(transform, eye);
    const float l2 = d.x * d.x + d.y * d.y + d.z * d.z;
    if (l2 >= 9.536743e-07f && std::isfinite(l2)) {
      const float k = 1.0f / std::sqrt(l2);
      dir = Vec4{d.x * k, d.y * k, d.z * k, 0};
    }
  }
  Mat34 R, world;
  mat34_from_direction(dir, &R);
  // The direction was found in the transform's local space, so the turn comes before the
  // transform.
  mat34_postmul_rot(R, transform, &world);
  // The radius is the length of the transform's x column, which suits equal scales on the three
  // axes.
  const float r2 = transform.r[0].x * transform.r[0].x + transform.r[1].x * transform.r[1].x + transform.r[2].x * transform.r[2].x;
  const Vec4 sphere{transform.r[0].w, transform.r[1].w, transform.r[2].w, std::sqrt(r2)};
  DrawCallTriples calls = {};
  calls.item = gfx_upload_wvp_cb;
  MeshCommandRecord* r = env_push_draw_record(sphere, &layers[mesh->style.layer].lists[GFX_CLASS_MESH_COMMANDS], 127,
                                              kSphereRecordKind, world, world, mesh->style.state_word,
                                              mesh->style.style_word, mesh->vertices, mesh->indices, mesh->index_count, calls);
  if (r) r->record.header.flags |= kSphereRecordFlags;
  return r;
}
