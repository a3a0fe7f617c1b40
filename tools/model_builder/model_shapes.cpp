// The shapes the model tool builds parts from: boxes, spheres, cylinders
// and extruded outlines, as indexed triangle lists with normals and one
// vertex colour.
#include <cmath>

#include "model_builder.h"

namespace model_builder {
namespace {

constexpr float kPi = 3.14159265358979f;

// Texture coordinates projected along the normal's largest axis, so that a
// texture repeats once per unit across every face.
void add_vertex(Mesh* mesh, float x_value, float y_value, float z_value, float nx, float ny, float nz, uint32_t colour) {
  // The largest part of the normal picks the plane: a face along x takes (z, y), one along y takes
  // (x, z), one along z takes (x, y). Ties go to x and then to y, so u and v never both take z.
  const float ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  const float u = ax >= ay && ax >= az ? z_value : x_value, v = ay > ax && ay >= az ? z_value : y_value;
  mesh->vertices.push_back(Vertex{{x_value, y_value, z_value}, {nx, ny, nz}, colour, {u, -v}});
}

// A quad of the last four vertices, a b c d counter-clockwise seen from its normal.
void add_quad(Mesh* mesh, uint16_t first) {
  for (uint16_t i : {0, 1, 2, 0, 2, 3}) mesh->indices.push_back(uint16_t(first + i));
}

}  // namespace

// Each face has four corners of its own, 24 vertices in all, because a corner shared by three
// faces could not hold three normals.
Mesh shape_box(float width, float height, float distance, uint32_t colour) {
  Mesh m;
  const float x = width / 2, y = height / 2, z = distance / 2;
  // Per face: its normal and two axes across it with u x v = n, so that
  // the corners below go counter-clockwise seen from outside.
  struct Face {
    float n[3], u[3], v[3];
  };
  const Face faces[6] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                         {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                         {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
  for (const Face& f : faces) {
    const float* n = f.n;
    const float* u = f.u;
    const float* v = f.v;
    const uint16_t first = uint16_t(m.vertices.size());
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      // The sum lands on a corner of the cube from -1 to 1, which the half sizes then stretch. The
      // first corner of the first face is (1, -1, 1), so it becomes (x, -y, z).
      const float p[3] = {n[0] + c[0] * u[0] + c[1] * v[0], n[1] + c[0] * u[1] + c[1] * v[1],
                          n[2] + c[0] * u[2] + c[1] * v[2]};
      add_vertex(&m, p[0] * x, p[1] * y, p[2] * z, n[0], n[1], n[2], colour);
    }
    add_quad(&m, first);
  }
  return m;
}

Mesh shape_sphere(float radius, uint32_t segments, uint32_t colour) {
  Mesh m;
  // 16 segments give 8 rings; 3 segments would give 1, which is raised to 2 so that a ring lies
  // between the poles.
  const uint32_t rings = segments / 2 < 2 ? 2 : segments / 2;
  for (uint32_t i = 0; i <= rings; ++i) {
    const float theta = kPi * float(i) / float(rings);
    // The last column repeats the first one's positions so that its texture coordinate can end at
    // 4 instead of falling back to 0.
    for (uint32_t j = 0; j <= segments; ++j) {
      const float phi = 2 * kPi * float(j) / float(segments);
      const float n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi)};
      add_vertex(&m, n[0] * radius, n[1] * radius, n[2] * radius, n[0], n[1], n[2], colour);
      // Around and down the sphere, four times around.
      m.vertices.back().uv[0] = 4.0f * float(j) / float(segments);
      m.vertices.back().uv[1] = 2.0f * float(i) / float(rings);
    }
  }
  for (uint32_t i = 0; i < rings; ++i) {
    for (uint32_t j = 0; j < segments; ++j) {
      // A ring holds segments + 1 vertices, so b lies straight below a. With 8 segments, i = 1 and
      // j = 2 give a = 11 and b = 20, hence the triangles 11 20 21 and 11 21 12.
      const uint16_t a = uint16_t(i * (segments + 1) + j), b = uint16_t(a + segments + 1);
      for (uint16_t k : {a, b, uint16_t(b + 1), a, uint16_t(b + 1), uint16_t(a + 1)}) m.indices.push_back(k);
    }
  }
  return m;
}

Mesh shape_cylinder(float radius, float height, uint32_t segments, uint32_t colour) {
  Mesh m;
  const float y = height / 2;
  for (uint32_t j = 0; j <= segments; ++j) {
    const float phi = 2 * kPi * float(j) / float(segments);
    // The negated sine runs the angle from +x towards -z, counter-clockwise seen from above. The
    // index orders below depend on it.
    const float c = std::cos(phi), s = -std::sin(phi);
    add_vertex(&m, c * radius, -y, s * radius, c, 0, s, colour);
    add_vertex(&m, c * radius, y, s * radius, c, 0, s, colour);
  }
  for (uint32_t j = 0; j < segments; ++j) {
    const uint16_t a = uint16_t(2 * j);
    for (uint16_t k : {a, uint16_t(a + 2), uint16_t(a + 3), a, uint16_t(a + 3), uint16_t(a + 1)}) m.indices.push_back(k);
  }
  for (int side : {1, -1}) {
    // The caps cannot reuse the wall's vertices, whose normals point sideways. With 8 segments the
    // wall takes 18 vertices, so the upper centre is 18 and the lower one 28.
    const uint16_t centre = uint16_t(m.vertices.size());
    add_vertex(&m, 0, float(side) * y, 0, 0, float(side), 0, colour);
    for (uint32_t j = 0; j <= segments; ++j) {
      const float phi = 2 * kPi * float(j) / float(segments);
      add_vertex(&m, std::cos(phi) * radius, float(side) * y, -std::sin(phi) * radius, 0, float(side), 0, colour);
    }
    for (uint32_t j = 0; j < segments; ++j) {
      const uint16_t a = uint16_t(centre + 1 + j);
      // Seen from below the rim runs the other way, so the lower cap swaps two corners to face
      // outwards.
      if (side > 0) {
        for (uint16_t k : {centre, a, uint16_t(a + 1)}) m.indices.push_back(k);
      } else {
        for (uint16_t k : {centre, uint16_t(a + 1), a}) m.indices.push_back(k);
      }
    }
  }
  return m;
}

// Builds the same wall as the cylinder but without caps, and replaces the projected texture
// coordinates so that the texture goes around once.
Mesh shape_band(float radius, float height, uint32_t segments, uint32_t colour) {
  Mesh m;
  const float y = height / 2;
  for (uint32_t j = 0; j <= segments; ++j) {
    const float phi = 2 * kPi * float(j) / float(segments);
    const float c = std::cos(phi), s = -std::sin(phi);
    for (int side : {-1, 1}) {
      add_vertex(&m, c * radius, float(side) * y, s * radius, c, 0, s, colour);
      m.vertices.back().uv[0] = float(j) / float(segments);
      m.vertices.back().uv[1] = side < 0 ? 1.0f : 0.0f;
    }
  }
  for (uint32_t j = 0; j < segments; ++j) {
    const uint16_t a = uint16_t(2 * j);
    for (uint16_t k : {a, uint16_t(a + 2), uint16_t(a + 3), a, uint16_t(a + 3), uint16_t(a + 1)}) m.indices.push_back(k);
  }
  return m;
}

// The mesh is built aside and copied to out at the end, so a refused outline leaves out as it was.
bool shape_extrude(float depth, const std::vector<std::array<float, 2>>& outline, uint32_t colour, Mesh* out) {
  const size_t n = outline.size();
  if (n < 3) return false;
  // Convex and counter-clockwise: every turn to the left.
  for (size_t i = 0; i < n; ++i) {
    const auto& a = outline[i];
    const auto& b = outline[(i + 1) % n];
    const auto& c = outline[(i + 2) % n];
    // The cross product of two edges in a row: (0,0), (1,0), (1,1) gives 1. Repeated points or
    // points in a line give 0 and are refused, which also keeps zero-length edges from the
    // division below.
    if ((b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]) <= 0) return false;
  }
  Mesh m;
  const float z = depth / 2;
  for (int side : {1, -1}) {
    const uint16_t first = uint16_t(m.vertices.size());
    for (const auto& p : outline) add_vertex(&m, p[0], p[1], float(side) * z, 0, 0, float(side), colour);
    // A fan from the first point, n - 2 triangles, which covers the outline only because it is
    // convex.
    for (size_t i = 1; i + 1 < n; ++i) {
      if (side > 0) {
        for (size_t k : {size_t(0), i, i + 1}) m.indices.push_back(uint16_t(first + k));
      } else {
        for (size_t k : {size_t(0), i + 1, i}) m.indices.push_back(uint16_t(first + k));
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const auto& a = outline[i];
    const auto& b = outline[(i + 1) % n];
    // The edge turned a quarter to the right points out of a counter-clockwise outline: the edge
    // (1, 0) gives (0, -1).
    float nx = b[1] - a[1], ny = -(b[0] - a[0]);
    const float len = std::sqrt(nx * nx + ny * ny);
    nx /= len, ny /= len;
    const uint16_t first = uint16_t(m.vertices.size());
    add_vertex(&m, a[0], a[1], -z, nx, ny, 0, colour);
    add_vertex(&m, b[0], b[1], -z, nx, ny, 0, colour);
    add_vertex(&m, b[0], b[1], z, nx, ny, 0, colour);
    add_vertex(&m, a[0], a[1], z, nx, ny, 0, colour);
    add_quad(&m, first);
  }
  *out = m;
  return true;
}

}  // namespace model_builder
