/*
 * Packs collision shapes into one self-contained byte block: a header, the shape records, then the
 * meshes the instance records point to. shape_block_write drives the rest, appending to one
 * growing Writer and handing each mesh to either the grid or the flat-list path. Positions are
 * kept as byte offsets from the block's start, so a slot whose value isn't known yet is reserved
 * first and patched once its target has been written. The grid path cuts every polygon at the cell
 * borders and stores the pieces per cell; the flat path stores polygons as given. A failure sets
 * the error text and returns false, leaving the caller's output untouched.
 */
#include "tools/model_builder/shape_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "core/math/raycast.h"

namespace model_builder {

namespace {

using Point = std::array<float, 3>;

// Hands out offsets instead of pointers, because any later append may move the buffer. Values are
// copied as raw bytes, so only plain data types may go through it.
struct Writer {
  Bytes bytes;
  void align(size_t first) {
    while (bytes.size() % first) bytes.push_back(0);
  }
  size_t reserve(size_t count) {
    const size_t at = bytes.size();
    bytes.resize(at + count, 0);
    return at;
  }
  template <typename T>
  void put(size_t at, const T& value) {
    // The target range must already exist: put never grows the buffer, so a slot comes from
    // reserve or an earlier append.
    std::memcpy(bytes.data() + at, &value, sizeof value);
  }
  template <typename T>
  void append(const T& value) {
    put(reserve(sizeof value), value);
  }
};

// Squared length of the cross product of two successive edges, which is four times the squared
// area of their triangle. It is zero when the three points lie on a line.
float cross_length2(const Point& first, const Point& second, const Point& cross) {
  const float u[3] = {second[0] - first[0], second[1] - first[1], second[2] - first[2]}, v[3] = {cross[0] - second[0], cross[1] - second[1], cross[2] - second[2]};
  const float x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
  return x * x + y * y + z * z;
}

// The part of a convex polygon on the side of axis a where the coordinate is
// above `limit` (sign 1) or below it (sign -1).
std::vector<Point> clip_polygon(const std::vector<Point>& in, int first, float limit, float sign) {
  std::vector<Point> out;
  for (size_t i = 0; i < in.size(); ++i) {
    const Point& p = in[i];
    const Point& q = in[(i + 1) % in.size()];
    // Multiplying by the sign makes "inside" mean zero or more for both directions. With limit 4
    // and sign 1, a point at 1 gives -3 and a point at 5 gives 1.
    const float dp = (p[first] - limit) * sign, dq = (q[first] - limit) * sign;
    // Points exactly on the limit are inside for either sign, so a polygon lying in the cutting
    // plane survives both cuts. An edge leaving from such a point also adds the crossing at t = 0,
    // a duplicate that tidy_polygon drops later.
    if (dp >= 0) out.push_back(p);
    if ((dp < 0) != (dq < 0)) {
      // The signs differ here, so the divisor can't be zero. For -3 and 1 this gives 0.75, and 1 +
      // 0.75 * 4 lands on the limit 4.
      const float t = dp / (dp - dq);
      Point r{p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])};
      // Set outright, so that interpolation rounding can't leave the cut corner slightly off the
      // cell line.
      r[first] = limit;
      out.push_back(r);
    }
  }
  return out;
}

// Drops repeated points and turns the polygon so that its first three
// vertices span its plane (the cast takes the normal from them).
std::vector<Point> tidy_polygon(const std::vector<Point>& in) {
  std::vector<Point> pts;
  for (const Point& p : in) {
    if (!pts.empty()) {
      const Point& b = pts.back();
      if (std::fabs(p[0] - b[0]) + std::fabs(p[1] - b[1]) + std::fabs(p[2] - b[2]) < 1e-6f) continue;
    }
    pts.push_back(p);
  }
  // The polygon is closed, so trailing points that coincide with the first one are repeats too.
  while (pts.size() > 1) {
    const Point &a = pts.front(), &b = pts.back();
    if (std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]) >= 1e-6f) break;
    pts.pop_back();
  }
  if (pts.size() < 3) return {};
  size_t best = 0;
  float best_area = 0;
  // Tries each run of three neighbouring vertices and keeps the one with the largest triangle. The
  // rotation below then brings it to the front without changing the winding.
  for (size_t i = 0; i < pts.size(); ++i) {
    const float area = cross_length2(pts[i], pts[(i + 1) % pts.size()], pts[(i + 2) % pts.size()]);
    if (area > best_area) best_area = area, best = i;
  }
  // Slivers and collapsed pieces come back empty, which the caller takes as nothing to store.
  if (best_area < 1e-12f) return {};
  std::rotate(pts.begin(), pts.begin() + static_cast<ptrdiff_t>(best), pts.end());
  return pts;
}

// The part of one polygon that falls in one cell. Its indices refer to the extended vertex list of
// write_grid, not to the source mesh.
struct Piece {
  uint8_t category;
  std::vector<uint16_t> indices;
  float y_low, y_high;
};

// Takes 2 + 2n bytes, or 1 + n 16-bit words, which is the size the node word counts rely on. The
// count is one byte, so callers must refuse more than 255 vertices first.
void put_polygon(Writer* writer, uint8_t category, const std::vector<uint16_t>& indices) {
  writer->append(category);
  writer->append(static_cast<uint8_t>(indices.size()));
  for (uint16_t i : indices) writer->append(i);
}

bool write_grid(const ShapeMeshSource& mesh, size_t mesh_at, Writer* writer, std::string* error) {
  // The negated comparison also turns away NaN.
  if (!(mesh.cell_size > 0.0f) || !std::isfinite(mesh.cell_size)) return *error = "grid cell size must be above 0", false;
  if (mesh.tile_bits > 8) return *error = "grid tile bits above 8", false;
  Point lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (const auto& poly : mesh.polygons)
    for (uint16_t i : poly.indices)
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], mesh.vertices.at(i)[a]), hi[a] = std::max(hi[a], mesh.vertices.at(i)[a]);
  if (mesh.polygons.empty()) lo = hi = Point{0, 0, 0};
  // The cell lines fall on multiples of the cell size: content whose
  // vertices lie on them is cut into pieces without slivers (the cast's edge
  // slack grows as an edge shortens, so a sliver would catch rays far off).
  const float margin = 1.0f / 256.0f;
  // The margin also gives a level mesh some height, which the division by the height unit further
  // down needs.
  for (int a = 0; a < 3; ++a) lo[a] -= margin, hi[a] += margin;
  lo[0] = std::floor(lo[0] / mesh.cell_size) * mesh.cell_size;
  lo[2] = std::floor(lo[2] / mesh.cell_size) * mesh.cell_size;
  // The low corner was moved down to a cell line after the margin was added. With cell size 4 and
  // x from 0 to 8, the low side becomes -4 and the high side just over 8, which makes 4 cells.
  const uint32_t nx = std::max(1u, static_cast<uint32_t>(std::ceil((hi[0] - lo[0]) / mesh.cell_size)));
  const uint32_t nz = std::max(1u, static_cast<uint32_t>(std::ceil((hi[2] - lo[2]) / mesh.cell_size)));
  if (nx > 0xFFFF || nz > 0xFFFF) return *error = "grid has too many cells", false;
  const uint32_t k = mesh.tile_bits, mask = (1u << k) - 1u;
  std::set<uint32_t> seen;
  // Two cells with one index would compete for a single table entry, and the later one would
  // replace the earlier in cell_of.
  for (uint32_t cz = 0; cz < nz; ++cz)
    for (uint32_t cx = 0; cx < nx; ++cx)
      if (!seen.insert(shape_grid_cell_index(cx, cz, k, mask)).second)
        return *error = "grid cells share an index: choose more tile bits", false;

  // Vertices: the source's, then the clipped pieces' own.
  std::vector<Point> vertices = mesh.vertices;
  std::vector<std::vector<Piece>> cells(static_cast<size_t>(nx) * nz);
  for (const auto& poly : mesh.polygons) {
    if (poly.indices.size() < 3) return *error = "a polygon needs 3 vertices", false;
    std::vector<Point> pts;
    for (uint16_t i : poly.indices) pts.push_back(mesh.vertices.at(i));
    for (uint32_t cz = 0; cz < nz; ++cz)
      for (uint32_t cx = 0; cx < nx; ++cx) {
        const float x0 = lo[0] + cx * mesh.cell_size, z0 = lo[2] + cz * mesh.cell_size;
        // Four cuts leave the part inside the cell's square in x and z; y is never cut, so a cell
        // is a full-height column.
        std::vector<Point> c = clip_polygon(pts, 0, x0, 1);
        c = clip_polygon(c, 0, x0 + mesh.cell_size, -1);
        c = clip_polygon(c, 2, z0, 1);
        c = clip_polygon(c, 2, z0 + mesh.cell_size, -1);
        c = tidy_polygon(c);
        if (c.empty()) continue;
        if (c.size() > 255) return *error = "a polygon has too many vertices", false;
        Piece piece{poly.category, {}, 1e30f, -1e30f};
        for (const Point& p : c) {
          // Piece corners are appended without sharing, even between neighbouring cells. The limit
          // keeps every index handed out within 16 bits.
          if (vertices.size() >= 0xFFFF) return *error = "grid has too many vertices", false;
          piece.indices.push_back(static_cast<uint16_t>(vertices.size()));
          vertices.push_back(p);
          piece.y_low = std::min(piece.y_low, p[1]), piece.y_high = std::max(piece.y_high, p[1]);
        }
        cells[cz * nx + cx].push_back(piece);
      }
  }

  MeshGrid g{};
  g.centre = Vec4{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2, 0};
  g.half = Vec4{(hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2, 0};
  g.min = Vec4{lo[0], lo[1], lo[2], 0};
  g.cell_size = mesh.cell_size;
  g.inv_cell_size = 1.0f / mesh.cell_size;
  g.cells_x = static_cast<uint16_t>(nx), g.cells_z = static_cast<uint16_t>(nz);
  g.tile_bits = static_cast<uint8_t>(k), g.tile_mask = static_cast<uint8_t>(mask);
  g.vertex_count = static_cast<uint32_t>(vertices.size());
  writer->align(4);
  g.vertices = static_cast<uint32_t>(writer->bytes.size());
  for (const Point& p : vertices) writer->append(p);
  writer->align(4);
  const uint64_t entries = shape_grid_cell_entry_count(nx, nz, k, mask);
  // The table is reserved ahead of the nodes and filled in as each cell's run starts.
  g.cells = static_cast<uint32_t>(writer->reserve(4 * entries));
  // Node y extents in 1/32768 of the box's half height, widened so that the
  // rounding never cuts a polygon off.
  const float unit = g.half.y / 32768.0f;
  const float bottom = g.centre.y - g.half.y;
  // Heights count from the box's bottom, and the full height is 65536 units, hence the clamp. In a
  // box from 0 to 8, a piece from 2 to 4 gets centre 24576 and half height 8192 + 2.
  auto quantise = [](float value) { return static_cast<uint16_t>(std::clamp(value, 0.0f, 65535.0f)); };
  auto write_node = [&](float y_low, float y_high, const std::vector<const Piece*>& pieces, uint32_t subtree_words) {
    MeshGridNode n{};
    n.y_centre = quantise(std::round(((y_low + y_high) / 2 - bottom) / unit));
    n.y_half = quantise(std::ceil((y_high - y_low) / 2 / unit) + 2);
    uint32_t words = 0;
    for (const Piece* p : pieces) words += 1 + static_cast<uint32_t>(p->indices.size());
    n.polygon_words = static_cast<uint16_t>(words);
    n.subtree_words = static_cast<uint16_t>(subtree_words);
    writer->append(n);
    for (const Piece* p : pieces) put_polygon(writer, p->category, p->indices);
  };
  // Cells in index order, so that each used index's run ends where the
  // next used index's begins; unused indices hold empty runs.
  std::vector<int64_t> cell_of(entries, -1);
  for (uint32_t cz = 0; cz < nz; ++cz)
    for (uint32_t cx = 0; cx < nx; ++cx) cell_of[shape_grid_cell_index(cx, cz, k, mask)] = cz * nx + cx;
  for (uint64_t i = 0; i < entries; ++i) {
    // Written before the skips below, so an empty cell gets the same offset as the entry after it.
    writer->put(g.cells + 4 * i, static_cast<uint32_t>(writer->bytes.size()));
    if (cell_of[i] < 0) continue;
    const std::vector<Piece>& pieces = cells[static_cast<size_t>(cell_of[i])];
    if (pieces.empty()) continue;
    float y_low = 1e30f, y_high = -1e30f;
    for (const Piece& p : pieces) y_low = std::min(y_low, p.y_low), y_high = std::max(y_high, p.y_high);
    // One or two pieces go straight into a single node with no children.
    if (pieces.size() <= 2) {
      std::vector<const Piece*> all;
      for (const Piece& p : pieces) all.push_back(&p);
      write_node(y_low, y_high, all, 0);
      continue;
    }
    // A parent over the cell's height with one leaf per piece.
    uint32_t subtree = 0;
    // Four words for the leaf's own fields, one for category and count, then one per index. Three
    // triangles make 3 * (4 + 1 + 3) = 24 words.
    for (const Piece& p : pieces) subtree += 4 + 1 + static_cast<uint32_t>(p.indices.size());
    if (subtree > 0xFFFF) return *error = "a grid cell holds too many polygons", false;
    write_node(y_low, y_high, {}, subtree);
    for (const Piece& p : pieces) write_node(p.y_low, p.y_high, {&p}, 0);
  }
  writer->put(mesh_at + offsetof(CollisionMesh, grid), g);
  return true;
}

bool write_flat(const ShapeMeshSource& mesh, size_t mesh_at, Writer* writer, std::string* error) {
  CollisionFlatList f{};
  if (mesh.vertices.size() > 0x10000) return *error = "mesh has too many vertices", false;
  Vec4 bound{0, 0, 0, 0};
  Point lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (const Point& p : mesh.vertices)
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  if (!mesh.vertices.empty()) {
    // The sphere is centred on the box, and its radius reaches the farthest vertex. Points (0,0,0)
    // and (6,8,0) give centre (3,4,0) and radius 5, plus the small margin. Without vertices it
    // stays all zero.
    bound = Vec4{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2, 0};
    for (const Point& p : mesh.vertices) {
      const float dx = p[0] - bound.x, dy = p[1] - bound.y, dz = p[2] - bound.z;
      bound.w = std::max(bound.w, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    bound.w += 1.0f / 256.0f;
  }
  writer->align(4);
  f.vertices = static_cast<uint32_t>(writer->bytes.size());
  f.vertex_count = static_cast<uint32_t>(mesh.vertices.size());
  for (const Point& p : mesh.vertices) writer->append(p);
  f.first = static_cast<uint32_t>(writer->bytes.size());
  for (const auto& poly : mesh.polygons) {
    if (poly.indices.size() < 3 || poly.indices.size() > 255) return *error = "a polygon needs 3 to 255 vertices", false;
    for (uint16_t i : poly.indices)
      if (i >= mesh.vertices.size()) return *error = "a polygon names a vertex past the array", false;
    put_polygon(writer, poly.category, poly.indices);
  }
  // The polygons have no stored count; the first and end offsets bound them, and they are equal
  // for an empty mesh.
  f.end = static_cast<uint32_t>(writer->bytes.size());
  writer->put(mesh_at, bound);
  writer->put(mesh_at + offsetof(CollisionMesh, flat), f);
  return true;
}

}  // namespace

bool shape_block_write(const ShapeListSource& source, Bytes* out, std::string* error) {
  if (source.records.size() > 0xFFFF) return *error = "too many shape records", false;
  Writer w;
  ShapeBlockHeader h{};
  h.first = sizeof h;
  h.count = static_cast<uint16_t>(source.records.size());
  w.append(h);
  // Offsets of the instance records in source order, kept because the mesh offsets they need are
  // only known after the meshes are written.
  std::vector<size_t> instance_at;
  for (const ShapeRecordSource& r : source.records) {
    if (r.kind == kShapeSphere) {
      ShapeSphereRecord s{};
      s.kind = kShapeSphere;
      s.sphere = Vec4{r.sphere[0], r.sphere[1], r.sphere[2], r.sphere[3]};
      w.append(s);
    } else if (r.kind == kShapeMeshInstance) {
      // Checked here so that the patching pass can index mesh_offsets directly.
      if (r.mesh >= source.meshes.size()) return *error = "a shape names a mesh past the list", false;
      ShapeInstanceRecord s{};
      s.kind = kShapeMeshInstance;
      std::memcpy(&s.matrix, r.matrix.data(), sizeof s.matrix);
      instance_at.push_back(w.bytes.size());
      w.append(s);
    } else {
      return *error = "shape kind must be 0 or 4", false;
    }
  }
  std::vector<uint32_t> mesh_offsets;
  for (const ShapeMeshSource& m : source.meshes) {
    w.align(16);
    const size_t at = w.reserve(sizeof(CollisionMesh));
    mesh_offsets.push_back(static_cast<uint32_t>(at));
    w.bytes[at + offsetof(CollisionMesh, layout)] = m.grid ? kMeshGrid : kMeshFlatList;
    if (!(m.grid ? write_grid(m, at, &w, error) : write_flat(m, at, &w, error))) return false;
  }
  // Walks the records in the same order as the first pass, so the counter stays in step with
  // instance_at. Instances naming the same mesh receive the same offset and share one copy.
  size_t next_instance = 0;
  for (const ShapeRecordSource& r : source.records)
    if (r.kind == kShapeMeshInstance)
      w.put(instance_at[next_instance++] + offsetof(ShapeInstanceRecord, mesh), mesh_offsets[r.mesh]);
  w.align(16);
  *out = std::move(w.bytes);
  return true;
}

}  // namespace model_builder
