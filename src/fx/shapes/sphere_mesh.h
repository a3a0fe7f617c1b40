// Sphere meshes: small hemispheres with a rim-lit vertex colour, built once
// into static buffers and drawn turned towards the camera. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "fx/shapes/sphere_vertex.h"

// The look of one sphere mesh.
struct SphereStyle {
  uint8_t layer;  // draw layer index
  uint8_t rings;
  uint8_t segments;
  uint8_t spare_byte;
  uint32_t spare_word;
  uint32_t state_word;
  uint32_t style_word;
  float view_distance;  // the point the rim lighting is seen from, on +Z
  float rim_exponent;
  float inner_colour[4];  // where the surface faces that point
  float rim_colour[4];    // at the silhouette
};

struct DrawLayer;
struct GpuBuffer;
struct MeshCommandRecord;

// One built sphere: static buffers that refill themselves after a device
// reset, its counts, colours and style.
struct SphereMesh {
  GpuBuffer* vertices;
  GpuBuffer* indices;
  uint16_t vertex_count;
  uint16_t index_count;
  FxSphereContext context;
  SphereStyle style;
};

// Vertex and index counts of a hemisphere of `segments` around and `rings`
// from the pole to the rim: a (b - 1) + 1 and 2 (b - 1)(a + 2) - 2. Both 0
// for fewer than 2 rings or 3 segments, or past 16-bit indices.
void fx_sphere_counts(uint32_t segments, uint32_t rings, uint32_t* vertex_count, uint32_t* index_count);
// Writes the hemisphere facing +Z: the pole, then each ring, joined by one
// strip of 16-bit indices with empty triangles between the bands.
void fx_write_sphere_strips(const SphereStyle& style, const FxSphereContext& context, void* vertices,
                            uint16_t* indices);

// The colours and viewing point of a style.
void fx_init_sphere_context(SphereMesh* mesh, const SphereStyle& style);
// Builds the mesh; false (and no buffers) for an unusable ring or segment
// count or when no buffer could be made.
bool fx_build_sphere_mesh(SphereMesh* mesh, const SphereStyle& style);
void fx_release_sphere_mesh(SphereMesh* mesh);
// The two restore routines (the argument is the mesh).
void fx_refill_sphere_vertices(GpuBuffer* buffer, void* mesh);
void fx_refill_sphere_indices(GpuBuffer* buffer, void* mesh);

// Queues the mesh at `transform` turned so that its pole faces the camera,
// in the style's layer of `layers`; null without a built mesh or layer.
MeshCommandRecord* fx_draw_sphere_at(const SphereMesh* mesh, DrawLayer* layers, const Mat34& transform);
