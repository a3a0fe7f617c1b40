// The layout check of a block of collision shapes (raycast.h): whether every
// offset, count and index the casts will follow stays inside the block, so
// that no cast reads outside it. A block that fails is refused whole. Pure;
// any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/raycast.h"

// Why a block was refused (kShapeBlockOk when it was not).
enum ShapeBlockFault : uint8_t {
  kShapeBlockOk = 0,
  kShapeBlockMisplaced,     // block not 16-byte aligned, or shorter than its header
  kShapeBlockRecordsPast,   // records past the block's end, or misaligned
  kShapeBlockBadKind,       // a record kind above 4 (it has no size)
  kShapeBlockMeshPast,      // a mesh offset past the block, or misaligned
  kShapeBlockBadLayout,     // a mesh layout other than a flat list or a grid
  kShapeBlockVerticesPast,  // a vertex array past the block
  kShapeBlockPolygonsPast,  // a polygon run or polygon past its end
  kShapeBlockFewVertices,   // a polygon with fewer than 3 vertices
  kShapeBlockBadIndex,      // a vertex index past the vertex array
  kShapeBlockBadCellSize,   // a cell size or its inverse not finite and above 0
  kShapeBlockBadTiles,      // no cells, or k above 8, or m not 2^k - 1
  kShapeBlockCellsPast,     // the cell offset array or a cell's nodes past the block
  kShapeBlockNodesPast,     // node words past their cell or their parent's subtree
};

// Checks a block: its header, its records and every mesh they place. The
// list of a block that passes is written to `out` (base = block).
ShapeBlockFault core_check_shape_block(const uint8_t* block, size_t size, CollisionShapeList* out);
