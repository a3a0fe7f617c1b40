// The geometry builders' strips drawn on the gl device and compared with a
// golden image: a grid, a sphere shaded by its normals and the sky dome's
// opacity seen from above.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/draw/geometry_builders.h"
#include "support/gpu_gl_fixture.h"

namespace {

// Sphere vertices as the effects write them: snorm16 x, y, z, 32767, colour.
void snorm_writer(const Vec4& normal, void* out, const void*) {
  int16_t v[4];
  vec3_to_snorm16(v, normal.x, normal.y, normal.z);
  v[3] = 0x7fff;
  std::memcpy(out, v, sizeof v);
  const uint32_t white = 0xffffffffu;
  std::memcpy(static_cast<uint8_t*>(out) + 8, &white, 4);
}

class GlGeometryBuilders : public GlDeviceTest {
 protected:
  // A point of the unit square around a quadrant's centre in clip space:
  // quadrant q of the 64-pixel target (row by row), p in [-1, 1].
  static GlTestVertex at(uint32_t quotient, float px, float py, float depth, uint32_t argb) {
    const float ox = float(quotient % 2) * 32.0f + 16.0f, oy = float(quotient / 2) * 32.0f + 16.0f;
    const float sx = ox + 14.0f * px, sy = oy - 14.0f * py;
    return GlTestVertex{sx / 32.0f - 1.0f, 1.0f - sy / 32.0f, depth, 1.0f, 0, 0, argb};
  }
  // Draws a strip given by indices into vertices.
  void strip(const std::vector<GlTestVertex>& vertices, const uint16_t* indices, uint32_t count) {
    std::vector<GlTestVertex> v;
    for (uint32_t i = 0; i < count; i++) v.push_back(vertices[indices[i]]);
    draw(GPU_PT_TRIANGLESTRIP, v, count - 2);
  }
  static uint32_t grey(float factor) {
    const uint32_t g = uint32_t(std::lround(std::clamp(factor, 0.0f, 1.0f) * 255.0f));
    return 0xff000000u | g << 16 | g << 8 | g;
  }
};

TEST_F(GlGeometryBuilders, GridSphereAndDome) {
  if (!dev) return;
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff203040, 1.0f, 0), GPU_OK);
  use_shaders(ps_colour);
  gpu_set_render_state(dev, GPU_RS_CULLMODE, GPU_CULL_NONE);
  gpu_set_render_state(dev, GPU_RS_ZENABLE, 1);
  gpu_set_render_state(dev, GPU_RS_ZFUNC, GPU_CMP_LESSEQUAL);

  // A 4 x 4 grid of cells: rows of five vertices, coloured by row and column.
  std::vector<GlTestVertex> grid;
  for (uint32_t r = 0; r < 5; r++)
    for (uint32_t k = 0; k < 5; k++)
      grid.push_back(at(0, float(k) * 0.5f - 1.0f, 1.0f - float(r) * 0.5f, 0.5f,
                        0xff000000u | (r * 60) << 16 | (k * 60) << 8 | 0x80));
  uint16_t grid_indices[46];
  ASSERT_EQ(gfx_build_grid_indices(grid_indices, 46, 4), 46u);
  strip(grid, grid_indices, 46);

  // A sphere of ten rings, lit from the viewer's upper left.
  uint32_t nv, ni;
  gfx_sphere_strip_counts(10, 14.0f, &nv, &ni);
  std::vector<uint8_t> raw(nv * kSphereVertexBytes);
  std::vector<uint16_t> indices(ni);
  gfx_build_sphere_strips(&nv, &ni, raw.data(), indices.data(), 10, snorm_writer, nullptr, 14.0f);
  std::vector<GlTestVertex> sphere;
  for (uint32_t i = 0; i < nv; i++) {
    int16_t s[3];
    std::memcpy(s, &raw[i * kSphereVertexBytes], sizeof s);
    // Seen from the side: the sphere's z axis points up the screen.
    const float x = s[0] / 32767.0f, y = s[2] / 32767.0f, z = s[1] / 32767.0f;
    const float light = 0.15f + 0.85f * std::max(0.0f, -0.5f * x + 0.5f * y - 0.707f * z);
    sphere.push_back(at(1, x, y, 0.5f + 0.4f * z, grey(light)));
  }
  strip(sphere, indices.data(), ni);

  // The dome from above: its opacity as grey.
  std::vector<DomeVertex> dome(kDomeRows * kDomeColumns);
  gfx_build_trig_table(dome.data());
  std::vector<GlTestVertex> dome_v;
  for (const DomeVertex& d : dome) dome_v.push_back(at(2, d.x, d.y, 0.5f - 0.4f * d.z, grey((d.colour >> 24) / 255.0f)));
  std::vector<uint16_t> dome_indices(kDomeIndexCount);
  ASSERT_EQ(gfx_build_grid_indices(dome_indices.data(), kDomeIndexCount, 40), kDomeIndexCount);
  strip(dome_v, dome_indices.data(), kDomeIndexCount);

  const GlImage image = read_back_buffer();
  // The grid covers its quadrant's square, the sphere is lit top left and
  // dark bottom right, the dome is clear at its pole and opaque at its rim.
  EXPECT_EQ(image.argb(16, 16) >> 24, 0xffu);
  EXPECT_GT(image.at(44, 10)[0], image.at(52, 22)[0]);
  EXPECT_LT(image.at(16, 48)[0], 16);
  EXPECT_GT(image.at(16 + 13, 48)[0], image.at(16 + 10, 48)[0]);
  EXPECT_GT(image.at(16 + 10, 48)[0], image.at(16 + 2, 48)[0]);
  expect_golden(image, "geometry_builders");
  expect_clean();
}

}  // namespace
