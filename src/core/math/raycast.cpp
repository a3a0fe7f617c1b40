/*
 * Casts rays at spheres, boxes, polygon lists, grid meshes and lists of placed shapes, and reports
 * the distance and surface normal of a hit. A ray is an origin whose w holds its length, plus a
 * direction of unit length. The shape list calls the sphere and mesh instance tests; an instance
 * moves the ray into the mesh's own space, and both mesh layouts end in the same polygon loop.
 * Within a list each hit shortens the ray, so a later candidate replaces it only when it is no
 * farther. Mesh data is addressed by byte offsets from a base pointer.
 */
#include "core/math/raycast.h"

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "core/math/vec4_simd.h"

namespace {

constexpr float kParallelLimit = 0.0009765625f;  // 2^-10
// The edge test compares this with an offset multiplied by the edge's length, so the slack as a
// distance is 2^-9 divided by that length.
constexpr float kEdgeSlack = 0.001953125f;       // 2^-9
constexpr float kNodeWiden = 0.001953125f;       // 2^-9
// Compared with a squared length, so it stands for a length of about 2^-10.
constexpr float kTinyNormal = 9.5367431640625e-07f;  // 2^-20
// Stands in for a crossing that is never reached; times 65536 it still fits in 32 bits.
constexpr float kParallelCrossing = 32767.0f;

inline Vec4 ray_point(const Vec4& origin, const Vec4& direction, float time) {
  return Vec4{origin.x + time * direction.x, origin.y + time * direction.y, origin.z + time * direction.z, 0.0f};
}
inline Vec4 vertex_at(const float* vertices, uint16_t index) {
  const float* v = vertices + 3u * index;
  return Vec4{v[0], v[1], v[2], 0.0f};
}
// Copied bytewise because the indices sit in a packed byte stream with no promise of alignment.
inline uint16_t polygon_index(const uint8_t* polygon, uint32_t index) {
  uint16_t v;
  std::memcpy(&v, polygon + kPolygonHeaderBytes + 2 * index, 2);
  return v;
}
inline Vec4 face_normal(const Vec4& p0, const Vec4& p1, const Vec4& p2) {
  return simd::vec(simd::normalize3(simd::cross3(simd::load(vec4_minus(p1, p0)), simd::load(vec4_minus(p2, p1)))));
}

// 16.16 fixed point of a crossing or increment, saturated so that a ray
// nearly parallel to an axis cannot wrap the walk's sums.
int64_t to_fixed(float value) {
  const float f = value * 65536.0f;
  // Written as negated comparisons so that NaN leaves here too and never reaches the cast. In
  // range, 1.5 becomes 98304. The 64-bit return type leaves room to subtract two saturated values.
  if (!(f > -2147483648.0f)) return INT32_MIN;
  if (!(f < 2147483647.0f)) return INT32_MAX;
  return static_cast<int32_t>(f);
}

// With 8 cells, 9.3 gives 7 and -2.5 gives 0, so entry points rounded slightly off the grid still
// start in a border cell. Needs at least one cell.
int32_t clamp_cell(float position, uint16_t cells) {
  float t = math_trunc(position);
  if (!(t >= 0.0f)) t = 0.0f;  // NaN too
  const float top = static_cast<float>(cells) - 1.0f;
  return static_cast<int32_t>(t > top ? top : t);
}

}  // namespace

// Intersects the running interval with the ray's interval between each pair of faces. For centre
// 0, half 1, origin 3 and direction -1 on an axis, n = 4 and f = 2, swapped to 2 .. 4. Both
// outputs are written on a miss as well.
bool play_ray_box_slab(const Vec4& centre, const Vec4& half, const Vec4& origin, const Vec4& dir, float run_near,
                       float run_far, float* out_near, float* out_far) {
  const float c[3] = {centre.x, centre.y, centre.z}, h[3] = {half.x, half.y, half.z};
  const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {dir.x, dir.y, dir.z};
  float lo = run_near, hi = run_far;
  for (int a = 0; a < 3; ++a) {
    float n, f;
    if (d[a] > kParallelLimit || d[a] < -kParallelLimit) {
      const float r = simd::rcp(d[a]);
      n = (c[a] - h[a] - o[a]) * r;
      f = (c[a] + h[a] - o[a]) * r;
      if (d[a] < 0.0f) {
        const float t = n;
        n = f;
        f = t;
      }
    } else if (math_abs(c[a] - o[a]) > h[a]) {
      // Parallel and outside its slab: the running interval swapped, empty.
      n = run_far;
      f = run_near;
    } else {
      // Parallel and between the faces: this axis sets no limit, and dividing by its direction
      // would be unstable.
      continue;
    }
    lo = lo > n ? lo : n;
    hi = hi < f ? hi : f;
  }
  *out_near = lo;
  *out_far = hi;
  // Strict, so an interval that has shrunk to a single point is a miss.
  return lo < hi;
}

// With a unit direction the crossings are at -b - w and -b + w, where w² = -e. From (-5, 0, 0)
// along +x at radius 2, b = -5, e = -4 and w = 2, so the distance is 3. The output is written only
// on a hit.
bool play_ray_sphere_distance(const Vec4& sphere, float* out_distance, const Vec4& from_centre, float max_distance,
                              const Vec4& dir) {
  const float b = vec4_dot3(from_centre, dir);
  const float e = vec4_dot3(from_centre, from_centre) - sphere.w * sphere.w - b * b;
  const float w = std::sqrt(math_abs(e));
  // In order: the line meets the sphere, the far crossing is not behind the origin, and the near
  // one is within reach. The negated forms also turn NaN into a miss.
  if (!(e <= 0.0f) || !(b <= w) || !(-b - w <= max_distance)) return false;
  // Negative when the ray starts inside the sphere, which counts as a hit at distance 0.
  const float t = -b - w;
  *out_distance = t > 0.0f ? t : 0.0f;
  return true;
}

bool play_ray_sphere_test(const Vec4& origin, const Vec4& dir, const Vec4& sphere) {
  float t;
  return play_ray_sphere_distance(sphere, &t, vec4_minus(origin, sphere), origin.w, dir);
}

bool play_ray_sphere(const Vec4& origin, const Vec4& dir, const Vec4& sphere, float* out_distance, Vec4* out_normal) {
  const Vec4 q = vec4_minus(origin, sphere);
  float t;
  if (!play_ray_sphere_distance(sphere, &t, q, origin.w, dir)) return false;
  // The hit point relative to the centre, already along the normal. It vanishes when the ray
  // starts at the centre, and the direction is used instead.
  const Vec4 n = ray_point(q, dir, t);
  const float len2 = vec4_dot3(n, n);
  if (len2 >= kTinyNormal) {
    const float r = simd::rsqrt(len2);
    *out_normal = Vec4{n.x * r, n.y * r, n.z * r, 0.0f};
  } else {
    *out_normal = Vec4{dir.x, dir.y, dir.z, 0.0f};
  }
  *out_distance = t;
  return true;
}

// The normal follows the winding of the first three vertices and is not turned toward the ray.
// Polygons are hit from both sides, so it can point along the ray.
Vec4 play_polygon_normal(const uint8_t* polygon, const float* vertices) {
  return face_normal(vertex_at(vertices, polygon_index(polygon, 0)), vertex_at(vertices, polygon_index(polygon, 1)),
                     vertex_at(vertices, polygon_index(polygon, 2)));
}

// Walks packed polygons of varying size: byte 0 goes to the filter, byte 1 is the vertex count,
// and the indices follow the header. Returns the nearest polygon hit, or null, and writes the
// distance either way; on a miss that is origin.w.
const uint8_t* play_ray_polygons(const uint8_t* first, uint32_t filter, const float* vertices, const Vec4& origin,
                                 const Vec4& dir, float* out_distance, const uint8_t* end) {
  float best = origin.w;
  const uint8_t* hit = nullptr;
  for (const uint8_t* p = first; p < end; p += kPolygonHeaderBytes + 2u * p[1]) {
    const uint32_t n = p[1];
    if (!play_filter_accepts(filter, p[0])) continue;
    const Vec4 p0 = vertex_at(vertices, polygon_index(p, 0));
    const Vec4 normal = face_normal(p0, vertex_at(vertices, polygon_index(p, 1)), vertex_at(vertices, polygon_index(p, 2)));
    const float c = vec4_dot3(normal, dir);
    // Skips planes nearly parallel to the ray, and a NaN normal, before the division by c.
    if (!(math_abs(c) > kParallelLimit)) continue;
    const float dist = vec4_dot3(normal, vec4_minus(origin, p0));
    // With c = -1 and best = 10, ch is -5. A dist of 4 gives 5 against 1 and is kept (t = 4); a
    // dist of 12 gives 5 against 7 and is skipped (t = 12).
    const float ch = c * (best * 0.5f);
    // Keeps exactly the plane hits 0 <= t <= best, without a division.
    if (math_abs(ch) < math_abs(ch + dist)) continue;
    const float t = -dist / c;
    const Vec4 at = ray_point(origin, dir, t);
    bool inside = true;
    // Each edge crossed with the normal points out of the polygon, so the point must not lie
    // beyond any edge by more than the slack. This holds for convex polygons only. The last edge
    // wraps round to vertex 0.
    for (uint32_t i = 0; i < n && inside; ++i) {
      const Vec4 a = vertex_at(vertices, polygon_index(p, i));
      const Vec4 b = vertex_at(vertices, polygon_index(p, i + 1 < n ? i + 1 : 0));
      inside = vec4_dot3(vec4_cross3(vec4_minus(b, a), normal), vec4_minus(at, a)) <= kEdgeSlack;
    }
    if (!inside) continue;
    best = t;
    hit = p;
  }
  *out_distance = best;
  return hit;
}

const uint8_t* play_ray_polygon_list(const uint8_t* base, const CollisionMesh& mesh, const Vec4& origin,
                                     const Vec4& dir, float* out_distance, Vec4* out_normal, uint32_t filter) {
  // The bounding sphere rejects most of the work early, before any vertex is read.
  if (!play_ray_sphere_test(origin, dir, mesh.bound)) return nullptr;
  const CollisionFlatList& list = mesh.flat;
  const float* vertices = reinterpret_cast<const float*>(base + list.vertices);
  float t;
  const uint8_t* hit = play_ray_polygons(base + list.first, filter, vertices, origin, dir, &t, base + list.end);
  if (!hit) return nullptr;
  *out_distance = t;
  *out_normal = play_polygon_normal(hit, vertices);
  return hit;
}

// Prepares a walk over the x/z cells between the entry and exit points. s is the next x crossing
// minus the next z crossing in 16.16, so its sign alone tells which axis moves next. Crossings are
// measured in cell sizes along the ray, which makes the two axes comparable.
bool play_grid_walk_setup(const Vec4& origin, const Vec4& dir, float t_in, float t_out, const MeshGrid& grid,
                          GridWalk* out) {
  const Vec4 entry = ray_point(origin, dir, t_in), exit = ray_point(origin, dir, t_out);
  const float inv = grid.inv_cell_size;
  const float pos[2] = {(entry.x - grid.min.x) * inv, (entry.z - grid.min.z) * inv};
  const float end_pos[2] = {(exit.x - grid.min.x) * inv, (exit.z - grid.min.z) * inv};
  const float d[2] = {dir.x, dir.z};
  const uint16_t cells[2] = {grid.cells_x, grid.cells_z};
  int32_t cell[2], end[2], step[2];
  int64_t next[2], inc[2];
  for (int a = 0; a < 2; ++a) {
    cell[a] = clamp_cell(pos[a], cells[a]);
    step[a] = d[a] < -kParallelLimit ? -1 : 1;
    // One step past the exit cell, so the exit cell itself is still visited before the walk stops.
    end[a] = clamp_cell(end_pos[a], cells[a]) + step[a];
    if (math_abs(d[a]) > kParallelLimit) {
      const float r = 1.0f / d[a];
      // The boundary ahead: the cell's upper side when moving up, its lower side otherwise. At
      // position 2.25 with direction 0.5 the edge is 3, the first crossing 1.5 (98304) and the
      // increment 2 (131072).
      const float edge = static_cast<float>(cell[a]) + (d[a] > 0.0f ? 1.0f : 0.0f);
      next[a] = to_fixed((edge - pos[a]) * r);
      inc[a] = to_fixed(math_abs(r));
    } else {
      next[a] = to_fixed(kParallelCrossing);
      inc[a] = 0;
    }
  }
  *out = GridWalk{cell[0], cell[1], end[0], end[1], step[0], step[1], next[0] - next[1], inc[0], inc[1]};
  return true;
}

namespace {

// The nearest polygon of one cell's nodes within [t_in, *best].
const uint8_t* ray_grid_cell(const uint8_t* base, const MeshGrid& grid, uint32_t cx, uint32_t cz, const Vec4& origin,
                             const Vec4& dir, float t_in, float* best, uint32_t filter) {
  // A cell's nodes run from its own table entry to the next cell's, so the table needs one entry
  // more than there are cells.
  const uint32_t index = shape_grid_cell_index(cx, cz, grid.tile_bits, grid.tile_mask);
  const uint8_t* table = base + grid.cells;
  uint32_t start, stop;
  std::memcpy(&start, table + 4u * index, 4);
  std::memcpy(&stop, table + 4u * (index + 1), 4);
  const float* vertices = reinterpret_cast<const float*>(base + grid.vertices);
  const float half_x = grid.cell_size * 0.5f + kNodeWiden;
  // Node heights count in steps of 1/32768 of the grid's half height from the bottom: 0 is the
  // bottom and 32768 the middle.
  const float y_unit = grid.half.y * (1.0f / 32768.0f);
  const Vec4 box_centre{grid.min.x + (static_cast<float>(cx) + 0.5f) * grid.cell_size, 0.0f,
                        grid.min.z + (static_cast<float>(cz) + 0.5f) * grid.cell_size, 0.0f};
  const float bottom = grid.centre.y - grid.half.y;
  const uint8_t* hit = nullptr;
  const uint8_t* node = base + start;
  const uint8_t* const end = base + stop;
  // Nodes are stored parent first, each followed by its polygons and then its subtree, so the tree
  // is walked without a stack.
  while (node + sizeof(MeshGridNode) <= end) {
    MeshGridNode h;
    std::memcpy(&h, node, sizeof h);
    const Vec4 centre{box_centre.x, bottom + h.y_centre * y_unit, box_centre.z, 0.0f};
    const Vec4 half{half_x, h.y_half * y_unit, half_x, 0.0f};
    const uint8_t* polygons = node + sizeof(MeshGridNode);
    float lo, hi;
    // Passing *best as the far end also prunes nodes that lie beyond the nearest hit so far.
    if (!play_ray_box_slab(centre, half, origin, dir, t_in, *best, &lo, &hi)) {
      // A missed box skips the node's polygons and everything below it; both sizes count 2-byte
      // words.
      node = polygons + 2u * (uint32_t{h.polygon_words} + h.subtree_words);
      continue;
    }
    const uint8_t* polygons_end = polygons + 2u * h.polygon_words;
    float t;
    const Vec4 ray{origin.x, origin.y, origin.z, *best};
    if (const uint8_t* p = play_ray_polygons(polygons, filter, vertices, ray, dir, &t, polygons_end)) {
      *best = t;
      hit = p;
    }
    // Goes on to the first child, or to the next node when there is no subtree.
    node = polygons_end;
  }
  return hit;
}

}  // namespace

const uint8_t* play_ray_mesh_grid(const uint8_t* base, const MeshGrid& grid, const Vec4& origin, const Vec4& dir,
                                  float* out_distance, uint32_t filter) {
  float t_in, t_out;
  // Clips the ray to the grid's box first, so the walk covers only the cells between t_in and
  // t_out.
  if (!play_ray_box_slab(grid.centre, grid.half, origin, dir, 0.0f, origin.w, &t_in, &t_out)) return nullptr;
  GridWalk w;
  play_grid_walk_setup(origin, dir, t_in, t_out, grid, &w);
  // Each step moves one axis toward its end cell, so the walk is bounded by
  // the cells between entry and exit; a cell off the grid ends it.
  for (;;) {
    if (w.cx < 0 || w.cz < 0 || w.cx >= grid.cells_x || w.cz >= grid.cells_z) return nullptr;
    float best = t_out;
    if (const uint8_t* p = ray_grid_cell(base, grid, static_cast<uint32_t>(w.cx), static_cast<uint32_t>(w.cz), origin,
                                         dir, t_in, &best, filter)) {
      *out_distance = best;
      return p;
    }
    // Negative s means the x boundary comes first; a tie moves z. Adding inc_x or subtracting
    // inc_z then puts that axis's next crossing into the difference. A vertical ray has s = 0 and
    // stops after its single cell.
    if (w.s < 0) {
      w.cx += w.step_x;
      if (w.cx == w.end_x) return nullptr;
      w.s += w.inc_x;
    } else {
      w.cz += w.step_z;
      if (w.cz == w.end_z) return nullptr;
      w.s -= w.inc_z;
    }
  }
}

// Picks the caster by layout; an unknown layout is a miss. The outputs are left alone on a miss,
// which the shape list relies on to keep an earlier normal.
bool play_ray_mesh(const uint8_t* base, const CollisionMesh& mesh, const Vec4& origin, const Vec4& dir,
                   float* out_distance, Vec4* out_normal, uint32_t filter) {
  if (mesh.layout == kMeshFlatList)
    return play_ray_polygon_list(base, mesh, origin, dir, out_distance, out_normal, filter) != nullptr;
  if (mesh.layout != kMeshGrid) return false;
  float t;
  const uint8_t* hit = play_ray_mesh_grid(base, mesh.grid, origin, dir, &t, filter);
  if (!hit) return false;
  *out_distance = t;
  *out_normal = play_polygon_normal(hit, reinterpret_cast<const float*>(base + mesh.grid.vertices));
  return true;
}

bool play_ray_mesh_instance(uint32_t filter, const Mat34& matrix, const Vec4& origin, const Vec4& dir,
                            float* out_distance, Vec4* out_normal, const uint8_t* base, const CollisionMesh& mesh) {
  const Vec4* r = matrix.r;
  // The squared scale, taken from the first column alone, so the matrix must be a rotation with
  // one uniform scale.
  const float s2 = r[0].x * r[0].x + r[1].x * r[1].x + r[2].x * r[2].x;
  const float inv = simd::rsqrt(s2);
  const Vec4 rel{origin.x - r[0].w, origin.y - r[1].w, origin.z - r[2].w, 0.0f};
  // M^T v: the dot of v with each column of the 3x3 part.
  auto transpose_times = [r](const Vec4& vec, float factor) {
    return Vec4{(r[0].x * vec.x + r[1].x * vec.y + r[2].x * vec.z) * factor, (r[0].y * vec.x + r[1].y * vec.y + r[2].y * vec.z) * factor,
                (r[0].z * vec.x + r[1].z * vec.y + r[2].z * vec.z) * factor, 0.0f};
  };
  // For M = sR the inverse is M^T / s², which the point needs. The direction takes M^T / s and so
  // keeps unit length. At scale 2 a ray of length 10 becomes 5 long, and a local hit at 3 is
  // reported as 6.
  Vec4 local_origin = transpose_times(rel, inv * inv);
  local_origin.w = origin.w * inv;
  const Vec4 local_dir = transpose_times(dir, inv);
  float t;
  Vec4 n;
  if (!play_ray_mesh(base, mesh, local_origin, local_dir, &t, &n, filter)) return false;
  *out_distance = t * (s2 * inv);
  *out_normal = Vec4{(r[0].x * n.x + r[0].y * n.y + r[0].z * n.z) * inv, (r[1].x * n.x + r[1].y * n.y + r[1].z * n.z) * inv,
                     (r[2].x * n.x + r[2].y * n.y + r[2].z * n.z) * inv, 0.0f};
  return true;
}

// Returns the record of the nearest hit, or null. Passing the shortened ray to each test means
// out_normal is overwritten only by a hit at least as near, so it matches the record returned. The
// distance is written only on a hit.
const uint8_t* play_raycast_shapes(const CollisionShapeList& list, const Vec4& origin, const Vec4& dir,
                                   float* out_distance, Vec4* out_normal) {
  if (list.count == 0) return nullptr;
  Vec4 ray = origin;
  const uint8_t* hit = nullptr;
  const uint8_t* record = list.base + list.first;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint8_t kind = record[0];
    float t;
    if (kind == kShapeSphere) {
      const auto* s = reinterpret_cast<const ShapeSphereRecord*>(record);
      if (play_ray_sphere(ray, dir, s->sphere, &t, out_normal)) {
        ray.w = t;
        hit = record;
      }
    } else if (kind == kShapeMeshInstance) {
      const auto* s = reinterpret_cast<const ShapeInstanceRecord*>(record);
      const auto* mesh = reinterpret_cast<const CollisionMesh*>(list.base + s->mesh);
      if (play_ray_mesh_instance(0, s->matrix, ray, dir, &t, out_normal, list.base, *mesh)) {
        ray.w = t;
        hit = record;
      }
    }
    // The layout check refuses kinds past the last; none is cast.
    if (kind >= kShapeKindCount) return hit ? (*out_distance = ray.w, hit) : nullptr;
    // Kinds with no test above are stepped over by their size in the table.
    record += kShapeRecordBytes[kind];
  }
  if (hit) *out_distance = ray.w;
  return hit;
}
