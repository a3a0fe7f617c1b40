// The sky elements' draw commands and the routines the renderer runs for
// them: the lit mesh drawn as repeated segments, the star layer on a ring
// built at every draw, and the glow body. Main thread only.
#pragma once
#include <cstdint>

#include "core/mat34.h"
#include "env/sky_elements.h"
#include "render/sky/planets.h"

struct DrawLayer;

// A lit mesh's light: the body constants, its two textures (sampler stages
// 1 and 2), the mesh and its repeat, the two angles it turns by.
struct SkyLightRecord {
  PlanetSurface surface;
  uint16_t textures[2];
  const SkyMesh* mesh;
  float copies, second;
  float angle_a, angle_b;
};

// The star layer: the ring's shape (the element's packed counts give its
// segments and rings), the body its atmosphere scatters through.
struct StarLayerSettings {
  float first_angle, last_angle;  // polar range of the ring, radians
  SkyBody body;
  uint32_t low_word, high_word;  // the command's state words
};

struct alignas(16) LitSkyMeshDraw {
  Mat34 world;
  const SkyLightRecord* light;
  float gain;
};
struct alignas(16) StarLayerDraw {
  Mat34 world;
  const StarLayerSettings* settings;
  Vec4 sun;
  float brightness;
  uint16_t segments, rings;
};

constexpr uint8_t kLitSkyMeshOrder = 253;
constexpr uint32_t kStarLayerMaxVertices = 0x4000;

// Queues the lit mesh at order 253 (nothing when gain <= 0); false when
// nothing was queued.
bool env_draw_lit_sky_mesh(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                           const SkyLightRecord* light, DrawLayer* layer, float gain, uint32_t low_word,
                           uint32_t high_word);
int env_draw_lit_sky_mesh_cb(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user);
// Queues the star layer at `order` with the element matrix's origin and
// largest axis as its sphere.
bool env_draw_star_layer(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                         const Vec4& sun, DrawLayer* layer, uint8_t order, const StarLayerSettings* stars,
                         float brightness);
int env_draw_star_layer_cb(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user);
