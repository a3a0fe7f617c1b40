/*
 * Packs a direction and one flat colour shared by the whole sphere into a 12-byte vertex, and
 * passes that writer to the renderer's strip builder as its callback.
 */
#include "fx/sphere_vertex.h"

#include <cstring>

#include "render/draw/geometry_builders.h"

void fx_write_sphere_vertex(const Vec4& normal, void* out, const void* context) {
  int16_t v[4];
  vec3_to_snorm16(v, normal.x, normal.y, normal.z);
  v[3] = 0x7fff;
  uint8_t* p = static_cast<uint8_t*>(out);
  std::memcpy(p, v, sizeof v);
  static constexpr uint8_t kWhite[4] = {255, 255, 255, 255};
  // The context's bytes are copied unscaled; the static white gives the copy below a valid source
  // when there is no context.
  const uint8_t* colour = context ? static_cast<const FxSphereContext*>(context)->rgba : kWhite;
  std::memcpy(p + 8, colour, 4);
}

void fx_build_sphere_strips(uint32_t* vertex_count, uint32_t* index_count, void* vertices, uint16_t* indices,
                            uint32_t rings, const FxSphereContext* context, float density) {
  gfx_build_sphere_strips(vertex_count, index_count, vertices, indices, rings, fx_write_sphere_vertex, context,
                          density);
}
