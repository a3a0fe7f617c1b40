/*
 * Walks a block of collision shapes from its header to its records and on to the meshes they
 * place, stopping at the first fault. Ranges are proved to lie in the block before their bytes are
 * read, so the order of the tests matters: a size first, then the fields it covers. Fault codes
 * are nonzero, which lets a caller pass a callee's fault straight up. Nothing is kept between
 * calls and the block is never written.
 */
#include "core/math/shape_check.h"

#include <cmath>
#include <cstring>

namespace {

// Subtrees deeper than this are refused: the check recurses once per level.
constexpr uint32_t kMaxNodeDepth = 64;

struct ShapeBlock {
  const uint8_t* data;
  size_t size;
};

// Testing the offset first keeps block.size - offset from wrapping, and no sum is formed that
// could overflow. An empty range at the very end (offset == size, 0 bytes) passes.
bool span_inside(const ShapeBlock& block, uint64_t offset, uint64_t bytes) {
  return offset <= block.size && bytes <= block.size - offset;
}

uint16_t word_at(const uint8_t* bytes) {
  uint16_t v;
  std::memcpy(&v, bytes, 2);
  return v;
}

bool finite_positive(float value) { return std::isfinite(value) && value > 0.0f; }

// A vertex array of `count` vertices at `offset`.
ShapeBlockFault check_vertices(const ShapeBlock& block, uint32_t offset, uint32_t count) {
  // 12ull widens the product to 64 bits: in 32 bits a count of 1431655766 would wrap to 8 bytes
  // and pass.
  if (offset % 4 != 0 || !span_inside(block, offset, 12ull * count)) return kShapeBlockVerticesPast;
  return kShapeBlockOk;
}

// Polygons filling [begin, end) exactly, their indices below vertex_count.
ShapeBlockFault check_polygons(const uint8_t* begin, const uint8_t* end, uint32_t vertex_count) {
  const uint8_t* p = begin;
  while (p < end) {
    // The header must fit before the vertex count in p[1] may be read.
    if (end - p < static_cast<ptrdiff_t>(kPolygonHeaderBytes)) return kShapeBlockPolygonsPast;
    const uint32_t n = p[1];
    if (n < 3) return kShapeBlockFewVertices;
    const ptrdiff_t bytes = kPolygonHeaderBytes + 2 * static_cast<ptrdiff_t>(n);
    if (end - p < bytes) return kShapeBlockPolygonsPast;
    for (uint32_t i = 0; i < n; ++i)
      if (word_at(p + kPolygonHeaderBytes + 2 * i) >= vertex_count) return kShapeBlockBadIndex;
    // With n at least 3 the step is never zero, and the size test above keeps p from passing end,
    // so the loop stops exactly there.
    p += bytes;
  }
  return kShapeBlockOk;
}

// Sibling nodes filling [begin, end) exactly, each with its polygons and its
// subtree inside.
ShapeBlockFault check_nodes(const uint8_t* begin, const uint8_t* end, uint32_t vertex_count, uint32_t depth) {
  // Tested before the empty-range case, so a node at depth 64 fails even as a leaf, when its empty
  // subtree is entered at 65. Nodes may therefore nest 64 levels, 0 to 63.
  if (depth > kMaxNodeDepth) return kShapeBlockNodesPast;
  const uint8_t* node = begin;
  while (node < end) {
    if (end - node < static_cast<ptrdiff_t>(sizeof(MeshGridNode))) return kShapeBlockNodesPast;
    MeshGridNode h;
    std::memcpy(&h, node, sizeof h);
    const uint8_t* polygons = node + sizeof h;
    const ptrdiff_t polygon_bytes = 2 * static_cast<ptrdiff_t>(h.polygon_words);
    const ptrdiff_t subtree_bytes = 2 * static_cast<ptrdiff_t>(h.subtree_words);
    // Both lengths are counted in 16-bit words and tested as one sum: with 40 bytes left, 14 of
    // polygons and 28 of subtree are refused, though either would fit alone.
    if (end - polygons < polygon_bytes + subtree_bytes) return kShapeBlockNodesPast;
    if (ShapeBlockFault f = check_polygons(polygons, polygons + polygon_bytes, vertex_count)) return f;
    const uint8_t* children = polygons + polygon_bytes;
    if (ShapeBlockFault f = check_nodes(children, children + subtree_bytes, vertex_count, depth + 1)) return f;
    node = children + subtree_bytes;
  }
  return kShapeBlockOk;
}

ShapeBlockFault check_flat_list(const ShapeBlock& block, const CollisionFlatList& list) {
  if (ShapeBlockFault f = check_vertices(block, list.vertices, list.vertex_count)) return f;
  // An empty list (first == end) passes, and the polygon loop then reads nothing.
  if (list.first % 2 != 0 || list.first > list.end || list.end > block.size) return kShapeBlockPolygonsPast;
  return check_polygons(block.data + list.first, block.data + list.end, list.vertex_count);
}

ShapeBlockFault check_grid(const ShapeBlock& block, const MeshGrid& grid) {
  if (!finite_positive(grid.cell_size) || !finite_positive(grid.inv_cell_size)) return kShapeBlockBadCellSize;
  // tile_bits is bounded before it serves as a shift count. A tile_bits of 3 needs a tile_mask of
  // 7, and 0 needs 0.
  if (grid.cells_x == 0 || grid.cells_z == 0 || grid.tile_bits > 8 || grid.tile_mask != (1u << grid.tile_bits) - 1u)
    return kShapeBlockBadTiles;
  if (ShapeBlockFault f = check_vertices(block, grid.vertices, grid.vertex_count)) return f;
  const uint64_t entries = shape_grid_cell_entry_count(grid.cells_x, grid.cells_z, grid.tile_bits, grid.tile_mask);
  if (grid.cells % 4 != 0 || !span_inside(block, grid.cells, 4 * entries)) return kShapeBlockCellsPast;
  // Every index's node run must lie in the block and start where the last
  // one ended, so the runs partition their bytes and are each checked once.
  uint32_t start;
  std::memcpy(&start, block.data + grid.cells, 4);
  for (uint64_t i = 1; i < entries; ++i) {
    uint32_t stop;
    std::memcpy(&stop, block.data + grid.cells + 4 * i, 4);
    // start <= stop <= size puts both ends in the block, so the first offset needs no bounds test
    // of its own. Equal neighbours are an empty cell.
    if (start > stop || stop > block.size) return kShapeBlockCellsPast;
    if (start % 2 != 0) return kShapeBlockCellsPast;
    if (ShapeBlockFault f = check_nodes(block.data + start, block.data + stop, grid.vertex_count, 0)) return f;
    start = stop;
  }
  return kShapeBlockOk;
}

ShapeBlockFault check_mesh(const ShapeBlock& block, uint32_t offset) {
  // The mesh is read in place, so its offset must be aligned as well as inside; the block's own
  // 16-byte alignment carries that over to the address.
  if (offset % alignof(CollisionMesh) != 0 || !span_inside(block, offset, sizeof(CollisionMesh))) return kShapeBlockMeshPast;
  const auto* mesh = reinterpret_cast<const CollisionMesh*>(block.data + offset);
  if (mesh->layout == kMeshFlatList) return check_flat_list(block, mesh->flat);
  if (mesh->layout == kMeshGrid) return check_grid(block, mesh->grid);
  return kShapeBlockBadLayout;
}

}  // namespace

// On a fault `out` is left untouched. On success the list refers to the block itself, which must
// stay in place while the list is used.
ShapeBlockFault core_check_shape_block(const uint8_t* block, size_t size, CollisionShapeList* out) {
  const ShapeBlock b{block, size};
  if (!block || reinterpret_cast<uintptr_t>(block) % 16 != 0 || size < sizeof(ShapeBlockHeader))
    return kShapeBlockMisplaced;
  ShapeBlockHeader h;
  std::memcpy(&h, block, sizeof h);
  if (h.first % 16 != 0 || h.first > size) return kShapeBlockRecordsPast;
  uint64_t at = h.first;
  for (uint32_t i = 0; i < h.count; ++i) {
    // The kind byte gives the record's size, so it must be in range before that size can be known.
    // A first offset equal to size passes only with a count of 0.
    if (at >= size) return kShapeBlockRecordsPast;
    const uint8_t kind = block[at];
    // Also keeps the index into kShapeRecordBytes in range.
    if (kind >= kShapeKindCount) return kShapeBlockBadKind;
    if (!span_inside(b, at, kShapeRecordBytes[kind])) return kShapeBlockRecordsPast;
    if (kind == kShapeMeshInstance) {
      const auto* s = reinterpret_cast<const ShapeInstanceRecord*>(block + at);
      if (ShapeBlockFault f = check_mesh(b, s->mesh)) return f;
    }
    at += kShapeRecordBytes[kind];
  }
  *out = CollisionShapeList{block, h.first, h.count};
  return kShapeBlockOk;
}
