// Ray casts: what a ray from a point, in a direction, up to a maximum
// distance meets first, and how far away. The slab test of one box, spheres,
// convex polygons, collision meshes (a flat polygon list or a grid of cells)
// and shape lists of spheres and placed meshes. Pure functions over data the
// caller owns: nothing is allocated or kept; any thread.
//
// A ray is an origin whose w lane carries the maximum distance and a
// direction (w ignored). Everything from the shape list down expects a unit
// direction; the slab test takes any length and measures in its units.
// Outputs are written only on a hit.
//
// Shape data lies in one block (a database row's column 0) and refers to its
// parts by 32-bit byte offsets from the block's start, never by address, so
// a 64-bit process reads the same bytes the content tool wrote. The casts
// trust the layout: a block is checked once with core_check_shape_block
// (shape_check.h) before any cast reads it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

// ---- Layout -------------------------------------------------------------

// Record kinds of a shape list; each kind fixes its record's size.
enum CollisionShapeKind : uint8_t {
  kShapeSphere = 0,
  kShapeUnusedA = 1,
  kShapeUnusedB = 2,
  kShapeUnusedC = 3,
  kShapeMeshInstance = 4,
};
constexpr uint32_t kShapeKindCount = 5;
inline constexpr uint32_t kShapeRecordBytes[kShapeKindCount] = {32, 48, 80, 48, 64};

// The block's first 16 bytes: where the list's records start and how many.
struct ShapeBlockHeader {
  uint32_t first;  // offset of the first record, 16-byte aligned
  uint16_t count;
  uint16_t unused;
  uint32_t reserved[2];
};
static_assert(sizeof(ShapeBlockHeader) == 16);

struct alignas(16) ShapeSphereRecord {
  uint8_t kind;  // kShapeSphere
  uint8_t unused[15];
  Vec4 sphere;  // centre, radius in w
};
static_assert(sizeof(ShapeSphereRecord) == 32);

struct alignas(16) ShapeInstanceRecord {
  uint8_t kind;  // kShapeMeshInstance
  uint8_t unused0;
  uint16_t unused1;
  uint32_t mesh;  // offset of its CollisionMesh, 16-byte aligned
  uint32_t unused2[2];
  Mat34 matrix;  // rotation with one uniform scale, and translation
};
static_assert(sizeof(ShapeInstanceRecord) == 64 && offsetof(ShapeInstanceRecord, matrix) == 16);

enum CollisionMeshLayout : uint8_t { kMeshFlatList = 0, kMeshGrid = 1 };

// A flat run of polygons. vertex_count is read only by the layout check.
struct CollisionFlatList {
  uint32_t first;     // offset of the first CollisionPolygon (2-byte aligned)
  uint32_t end;       // offset just past the last
  uint32_t vertices;  // offset of the vertex array (x, y, z floats; 4-byte aligned)
  uint32_t vertex_count;
};

// Cells square in x and z over a box. Cell (cx, cz)'s nodes run from
// cells[index] to cells[index + 1] (offsets into the block; see
// shape_grid_cell_index). vertex_count is read only by the layout check.
struct alignas(16) MeshGrid {
  Vec4 centre;
  Vec4 half;
  Vec4 min;  // x and z used
  float cell_size;
  float inv_cell_size;
  uint32_t cells;  // offset of the cell offset array (32-bit entries)
  uint16_t cells_x;
  uint16_t cells_z;
  uint16_t unused;
  uint8_t tile_bits;  // k
  uint8_t tile_mask;  // m = 2^k - 1
  uint32_t vertex_count;
  uint32_t vertices;  // offset of the vertex array
};
static_assert(sizeof(MeshGrid) == 80 && offsetof(MeshGrid, cell_size) == 48 && offsetof(MeshGrid, vertices) == 72);

struct alignas(16) CollisionMesh {
  Vec4 bound;  // bounding sphere in mesh space (flat lists only)
  uint8_t layout;  // CollisionMeshLayout; any other value is never hit
  uint8_t unused[15];
  union {
    CollisionFlatList flat;
    MeshGrid grid;
  };
};
static_assert(sizeof(CollisionMesh) == 112 && offsetof(CollisionMesh, flat) == 32);

// A polygon: {u8 category; u8 vertex count n >= 3; u16 index[n]}, convex,
// counter-clockwise about the normal of its first three vertices.
constexpr uint32_t kPolygonHeaderBytes = 2;
// A grid node's header: {u16 y centre; u16 y half-height (both in 1/32768 of
// the box's half height, the centre from the box's bottom); u16 polygon
// words p; u16 subtree words s}, then p words of polygons and s words of
// child nodes. The next sibling follows the subtree.
struct MeshGridNode {
  uint16_t y_centre;
  uint16_t y_half;
  uint16_t polygon_words;
  uint16_t subtree_words;
};
static_assert(sizeof(MeshGridNode) == 8);

// Bit i of an 8-bit value at bit 2i.
inline uint32_t shape_spread_bits(uint32_t value) {
  value &= 0xFFu;
  value = (value | (value << 4)) & 0x0F0Fu;
  value = (value | (value << 2)) & 0x3333u;
  return (value | (value << 1)) & 0x5555u;
}
// The parts of a cell index: x in the even bits of a tile, z in the odd
// bits, the tile numbers above the tile's 2k bits.
inline uint32_t shape_grid_x_part(uint32_t cx, uint32_t third_index, uint32_t mask) {
  return shape_spread_bits(cx & mask) | ((cx << third_index) & ~(((mask + 1u) << third_index) - 1u));
}
inline uint32_t shape_grid_z_part(uint32_t cz, uint32_t third_index, uint32_t mask) {
  return 2u * shape_spread_bits(cz & mask) | ((cz << third_index) & ~(((mask + 1u) << third_index) - 1u));
}
// The index of cell (cx, cz): Morton order inside tiles of 2^k cells a side.
// Cells may share an index unless k and m are chosen for the grid (the
// content tool refuses such grids).
inline uint32_t shape_grid_cell_index(uint32_t cx, uint32_t cz, uint32_t third_index, uint32_t mask) {
  return shape_grid_x_part(cx, third_index, mask) | shape_grid_z_part(cz, third_index, mask);
}
// How many entries the cell offset array of a grid holds: two more than the
// sum of the highest x and z parts, which bounds every cell's index.
inline uint64_t shape_grid_cell_entry_count(uint32_t cells_x, uint32_t cells_z, uint32_t third_index, uint32_t mask) {
  if (cells_x == 0 || cells_z == 0) return 0;
  return uint64_t{shape_grid_x_part(cells_x - 1, third_index, mask)} + shape_grid_z_part(cells_z - 1, third_index, mask) + 2;
}

// A shape list: the block its offsets are from, its first record, its count.
struct CollisionShapeList {
  const uint8_t* base;
  uint32_t first;
  uint16_t count;
};

// ---- Casts --------------------------------------------------------------

// The slab test of the ray against a box, within [run_near, run_far]: the
// narrowed interval goes to out_near and out_far (always written); true when
// it stays non-empty (near < far).
bool play_ray_box_slab(const Vec4& centre, const Vec4& half, const Vec4& origin, const Vec4& dir, float run_near,
                       float run_far, float* out_near, float* out_far);

// Sphere casts. play_ray_sphere adds the unit normal at the hit (the ray
// direction when the hit is at the centre). A ray starting inside hits at 0.
bool play_ray_sphere(const Vec4& origin, const Vec4& dir, const Vec4& sphere, float* out_distance, Vec4* out_normal);
bool play_ray_sphere_distance(const Vec4& sphere, float* out_distance, const Vec4& from_centre, float max_distance,
                              const Vec4& dir);
bool play_ray_sphere_test(const Vec4& origin, const Vec4& dir, const Vec4& sphere);

// Whether a polygon of this category takes part under the filter: the high
// half is a category mask, the low half what the masked bit must equal.
inline bool play_filter_accepts(uint32_t filter, uint8_t category) {
  return ((1u << (category % 32)) & (filter >> 16)) == (filter & 0xFFFFu);
}

// The nearest polygon of the run [first, end) hit (both faces), or null;
// out_distance is the hit's, or the origin's maximum when none was hit.
const uint8_t* play_ray_polygons(const uint8_t* first, uint32_t filter, const float* vertices, const Vec4& origin,
                                 const Vec4& dir, float* out_distance, const uint8_t* end);
// The unit normal of a polygon from its first three vertices.
Vec4 play_polygon_normal(const uint8_t* polygon, const float* vertices);

// The flat list of a mesh in block `base`: bounding sphere first, then its
// polygons. The polygon hit, or null.
const uint8_t* play_ray_polygon_list(const uint8_t* base, const CollisionMesh& mesh, const Vec4& origin,
                                     const Vec4& dir, float* out_distance, Vec4* out_normal, uint32_t filter);

// The cell walk's state: the current and end cells, the steps, and the
// crossing difference and increments in 16.16 fixed point.
struct GridWalk {
  int32_t cx, cz;
  int32_t end_x, end_z;
  int32_t step_x, step_z;
  int64_t s;  // next x crossing - next z crossing
  int64_t inc_x, inc_z;
};
bool play_grid_walk_setup(const Vec4& origin, const Vec4& dir, float t_in, float t_out, const MeshGrid& grid,
                          GridWalk* out);
// Walks the cells the ray crosses, nearest first; the first cell with any
// hit answers with its nearest polygon. The polygon, or null.
const uint8_t* play_ray_mesh_grid(const uint8_t* base, const MeshGrid& grid, const Vec4& origin, const Vec4& dir,
                                  float* out_distance, uint32_t filter);

// A mesh in its own space: a flat list or a grid; true on a hit.
bool play_ray_mesh(const uint8_t* base, const CollisionMesh& mesh, const Vec4& origin, const Vec4& dir,
                   float* out_distance, Vec4* out_normal, uint32_t filter);
// A mesh placed by a matrix: distance and normal in world space.
bool play_ray_mesh_instance(uint32_t filter, const Mat34& matrix, const Vec4& origin, const Vec4& dir,
                            float* out_distance, Vec4* out_normal, const uint8_t* base, const CollisionMesh& mesh);

// The nearest record of the list hit (a later record at the same distance
// wins), or null; every polygon takes part.
const uint8_t* play_raycast_shapes(const CollisionShapeList& list, const Vec4& origin, const Vec4& dir,
                                   float* out_distance, Vec4* out_normal);
