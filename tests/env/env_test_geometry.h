// A geometry of the environment draw class for tests: fixed totals per
// pass, points laid out in a grid in front of the camera, glint points of
// a chosen size. It drives the shared passes the way the field and band
// geometries do.
#pragma once
#include <cstdint>

#include "env/scene/draw.h"

struct EnvTestGeometry {
  EnvGeometryHeader header;
  EnvMaterial material;
  uint32_t totals[kEnvPointPasses];
  uint32_t glints;
  float glint_size;
  float depth;       // distance of the grid in front of the camera (+z)
  float point_size;
  uint32_t colours[kEnvPointPasses];
  Mat34 world;
  float size_factor;
  uint32_t written[kEnvPointPasses];  // budgets the passes were given
};

inline EnvTestGeometry* env_test_geometry_of(const EnvDrawCommand* command) {
  return const_cast<EnvTestGeometry*>(reinterpret_cast<const EnvTestGeometry*>(command->data));
}

inline bool env_test_cull(const EnvDrawCommand* command, EnvPassTotals* totals, EnvPassFrame* frame, void** state) {
  EnvTestGeometry* g = env_test_geometry_of(command);
  for (uint32_t p = 0; p < kEnvPointPasses; ++p) totals->points[p] = g->totals[p];
  totals->glints = g->glints;
  frame->point_world = g->world;
  frame->size_factor = g->size_factor;
  *state = g;
  return true;
}

// Pass p's points on a 16-wide grid, one row per 16 points, a little apart
// from the other passes.
inline uint32_t env_test_write_points(const EnvDrawCommand*, void* state, uint32_t pass, EnvPointVertex* out,
                                      uint32_t budget) {
  auto* g = static_cast<EnvTestGeometry*>(state);
  g->written[pass] = budget;
  const uint32_t n = budget < g->totals[pass] ? budget : g->totals[pass];
  for (uint32_t i = 0; i < n; ++i) {
    const float col = float(i % 16), row = float(i / 16 % 16);
    out[i] = EnvPointVertex{(col - 7.5f) * 0.25f + 0.06f * float(pass), (row - 7.5f) * 0.25f, g->depth,
                            g->point_size, g->colours[pass]};
  }
  return n;
}

// Glint points along a diagonal.
inline uint32_t env_test_glint_points(const EnvDrawCommand*, void* state, EnvGlintPoint* out, uint32_t budget) {
  auto* g = static_cast<EnvTestGeometry*>(state);
  const uint32_t n = budget < g->glints ? budget : g->glints;
  for (uint32_t i = 0; i < n; ++i) {
    const float t = float(i % 5) - 2.0f;
    out[i] = EnvGlintPoint{t * 0.6f, t * 0.4f, g->depth, g->glint_size, 0xFFFFE0C0u};
  }
  return n;
}

inline const EnvPassGeometry* env_test_pass_geometry() {
  static const EnvPassGeometry geometry = {env_test_cull, env_test_write_points, env_test_glint_points};
  return &geometry;
}

inline void env_test_geometry_init(EnvTestGeometry* geometry, uint32_t slot) {
  *geometry = EnvTestGeometry{};
  geometry->material = env_default_material();
  geometry->header = EnvGeometryHeader{&geometry->material, 0, slot};
  geometry->depth = 10.0f;
  geometry->point_size = 0.05f;
  geometry->glint_size = 0.4f;
  geometry->size_factor = 1.0f;
  for (uint32_t p = 0; p < kEnvPointPasses; ++p) geometry->colours[p] = 0xFF404040u + 0x00303030u * p;
  mat34_identity(&geometry->world);
}
