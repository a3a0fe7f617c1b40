/*
 * Packs a direction and a rim-lit colour into a 12-byte vertex, and hands that writer to the
 * renderer's strip builder as its callback.
 */
#include "fx/shapes/sphere_vertex.h"

#include <cmath>
#include <cstring>

#include "render/draw/geometry_builders.h"

namespace {

int16_t sv_snorm(float x_value) {
  // Clamped before scaling, so -1 gives -32767 and -32768 never comes out; a NaN ends up as -1.
  const float v = std::nearbyint(std::fmin(std::fmax(x_value, -1.0f), 1.0f) * 32767.0f);
  return int16_t(v);
}

uint8_t sv_channel(float x_value) {
  // The negated test also sends NaN to 0.
  if (!(x_value > 0.0f)) return 0;
  return x_value >= 255.0f ? 255 : uint8_t(x_value);
}

}  // namespace

void fx_write_sphere_vertex(const Vec4& normal, void* out, const void* context) {
  const int16_t v[4] = {sv_snorm(normal.x), sv_snorm(normal.y), sv_snorm(normal.z), 0x7fff};
  uint8_t* p = static_cast<uint8_t*>(out);
  std::memcpy(p, v, sizeof v);
  uint8_t colour[4] = {255, 255, 255, 255};
  if (context) {
    const auto* c = static_cast<const FxSphereContext*>(context);
    // Towards the viewing point; a normal through it sees the point head on.
    const float dx = -normal.x, dy = -normal.y, dz = c->view_distance - normal.z;
    const float l2 = dx * dx + dy * dy + dz * dz;
    const float f = l2 > 1e-20f ? (dx * normal.x + dy * normal.y + dz * normal.z) / std::sqrt(l2) : 1.0f;
    // With the point at distance 2 and exponent 1, the pole has f = 1 and g = 0, and a rim normal
    // f^2 = 0.2 and g = 0.8. The fmax keeps an f^2 rounded above 1 from giving pow a negative
    // base.
    const float g = std::pow(std::fmax(0.0f, 1.0f - f * f), c->rim_exponent);
    for (int i = 0; i < 4; ++i) colour[i] = sv_channel(c->base[i] + g * c->span[i]);
  }
  std::memcpy(p + 8, colour, 4);
}

void fx_build_sphere_strips(uint32_t* vertex_count, uint32_t* index_count, void* vertices, uint16_t* indices,
                            uint32_t rings, const FxSphereContext* context, float density) {
  gfx_build_sphere_strips(vertex_count, index_count, vertices, indices, rings, fx_write_sphere_vertex, context,
                          density);
}
