/*
 * Tests ray casts against boxes, spheres, polygon meshes and whole shape lists, and the check that
 * a shape block must pass before it is cast against. Sources are built in memory, written to bytes
 * by the model builder, copied to aligned storage and checked; the check fills the list that the
 * casts take. Tables cover the edge cases, seeded rays compare the grid walk with a cast over a
 * flat polygon list, and the last test damages good blocks one field at a time. Ray origins carry
 * the greatest distance in w, and -7 marks outputs that a miss must leave alone.
 */
#include "core/math/raycast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/math/random.h"
#include "core/math/shape_check.h"
#include "tools/model_builder/shape_lists.h"

namespace {

using model_builder::ShapeListSource;
using model_builder::ShapeMeshSource;
using model_builder::ShapeRecordSource;

// A written block in 16-byte aligned memory, checked.
struct RayBlock {
  std::unique_ptr<Vec4[]> storage;
  // The length told to the check, kept apart from the allocation so that a test can shorten the
  // block without moving it.
  size_t size = 0;
  // Filled by check(). Casts through it return addresses inside storage; these stay valid when a
  // RayBlock is moved, since the pointer hands over the same memory.
  CollisionShapeList list{};
  uint8_t* data() { return reinterpret_cast<uint8_t*>(storage.get()); }
  ShapeBlockFault check() { return core_check_shape_block(data(), size, &list); }
};

// Copies the bytes without checking them, so that a test can also build blocks by hand. The
// division by 16 plus 1 leaves room for a partial last element and for an empty input: 224 bytes
// get 15 elements.
RayBlock ray_block_from(const Bytes& bytes) {
  RayBlock b;
  b.storage.reset(new Vec4[bytes.size() / 16 + 1]);
  b.size = bytes.size();
  std::memcpy(b.data(), bytes.data(), bytes.size());
  return b;
}

// Failures are recorded with EXPECT because the ASSERT forms need a function that returns void.
// The check has to run before the block is used, as it fills the list.
RayBlock ray_block_write(const ShapeListSource& src) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(model_builder::shape_block_write(src, &bytes, &error)) << error;
  RayBlock b = ray_block_from(bytes);
  EXPECT_EQ(b.check(), kShapeBlockOk);
  return b;
}

// A seeded value in [0, 1).
float ray_unit(RandState* rs) { return float(rand_next(rs) >> 8) * (1.0f / 16777216.0f); }

// The fourth component acts as the radius: a sphere at x = 5 with 1 here is hit from the origin at
// distance 4.
ShapeRecordSource ray_sphere(float x_value, float y_value, float z_value, float ray) {
  ShapeRecordSource s;
  s.kind = kShapeSphere;
  s.sphere = {x_value, y_value, z_value, ray};
  return s;
}

// Builds three rows of four, with a uniform scale on the diagonal and the translation at the end
// of each row. The mesh argument is an index into the source's meshes; in the written block that
// field holds a byte offset.
ShapeRecordSource ray_instance(uint32_t mesh, float scale, float tx, float ty, float tz) {
  ShapeRecordSource s;
  s.kind = kShapeMeshInstance;
  s.mesh = mesh;
  s.matrix = {scale, 0, 0, tx, 0, scale, 0, ty, 0, 0, scale, tz};
  return s;
}

// A unit square at y = 0 over [0, 1] in x and z, facing up.
ShapeMeshSource ray_floor_square() {
  ShapeMeshSource m;
  // The order sets the facing: the first edge runs along z and the next along x, and z cross x is
  // +y.
  m.vertices = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
  m.polygons = {{0, {0, 1, 2, 3}}};
  return m;
}

// A seeded landscape of triangles over [0, size] in x and z.
ShapeMeshSource ray_terrain(uint32_t seed, int size, bool grid, float cell, uint8_t third_index) {
  // The seed alone fixes the heights, in [0, 2), so a grid mesh and a flat mesh made with the same
  // seed and size have identical ground.
  RandState rs;
  rand_seed_taus88(seed, &rs);
  ShapeMeshSource m;
  m.grid = grid, m.cell_size = cell, m.tile_bits = third_index;
  for (int z = 0; z <= size; ++z)
    for (int x = 0; x <= size; ++x) m.vertices.push_back({float(x), ray_unit(&rs) * 2.0f, float(z)});
  // Vertices lie in rows of size + 1 along x: for size 12, the vertex at x = 3, z = 2 is 2 * 13 +
  // 3 = 29. The 16-bit result limits size to 255.
  auto v = [size](int x_value, int z_value) { return uint16_t(z_value * (size + 1) + x_value); };
  for (int z = 0; z < size; ++z)
    for (int x = 0; x < size; ++x) {
      // Both triangles share the diagonal from (x, z) to (x + 1, z + 1), where x - z is a whole
      // number. The comparison of casts further down depends on this.
      m.polygons.push_back({uint8_t(x % 7), {v(x, z), v(x, z + 1), v(x + 1, z + 1)}});
      m.polygons.push_back({uint8_t(z % 5), {v(x, z), v(x + 1, z + 1), v(x + 1, z)}});
    }
  return m;
}

const Vec4 kRayDown{0, -1, 0, 0};

// Works only for a block whose first record is a mesh instance placed straight after the 16-byte
// header. The record is copied out, and its mesh field is an offset from the start of the block,
// not from the record.
const CollisionMesh& ray_mesh_of(const uint8_t* block) {
  ShapeInstanceRecord r;
  std::memcpy(&r, block + 16, sizeof r);
  return *reinterpret_cast<const CollisionMesh*>(block + r.mesh);
}
// The inner cast selects the const overload; without it this function would call itself without
// end.
CollisionMesh& ray_mesh_of(uint8_t* block) { return const_cast<CollisionMesh&>(ray_mesh_of(const_cast<const uint8_t*>(block))); }


TEST(RayBoxSlab, EdgeCases) {
  struct Case {
    const char* name;
    Vec4 origin, dir;
    bool hit;
    float near_, far_;
  };
  // Distances count in lengths of dir, which need not be a unit vector: from z = -5 with dir z = 2
  // the faces at -1 and 1 are met at 2 and 3. In the touching case x allows [1, 3] and z allows
  // [-1, 1], which leaves the single value 1, and an empty or single-point interval is a miss.
  const Vec4 centre{0, 0, 0, 0}, half{1, 1, 1, 0};
  const Case cases[] = {
      {"straight through", {-5, 0, 0, 0}, {1, 0, 0, 0}, true, 4, 6},
      {"parallel inside keeps the interval", {0, 0.5f, -5, 0}, {0, 0, 2, 0}, true, 2, 3},
      {"parallel outside fails", {0, 1.5f, -5, 0}, {0, 0, 1, 0}, false, 0, 0},
      {"touching in one point is a miss", {-2, 0, 0, 0}, {1, 0, 1, 0}, false, 0, 0},
      {"box behind the origin", {5, 0, 0, 0}, {1, 0, 0, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    float n = -7, f = -7;
    EXPECT_EQ(play_ray_box_slab(centre, half, c.origin, c.dir, 0, 100, &n, &f), c.hit) << c.name;
    if (c.hit) {
      EXPECT_NEAR(n, c.near_, 1e-4f) << c.name;
      EXPECT_NEAR(f, c.far_, 1e-4f) << c.name;
    }
  }
}

TEST(RaySphere, EdgeCases) {
  struct Case {
    const char* name;
    Vec4 origin, dir;
    bool hit;
    float distance;
    Vec4 normal;
  };
  // The hit distance from x = -5 is 4, so a maximum of 3.9 in the origin's w turns the same ray
  // into a miss. From inside, the normal points from the centre to the origin; at the centre that
  // has no direction, so the ray's own is used.
  const Vec4 sphere{0, 0, 0, 1};
  const Case cases[] = {
      {"from outside", {-5, 0, 0, 100}, {1, 0, 0, 0}, true, 4, {-1, 0, 0, 0}},
      {"inside hits at 0", {0.5f, 0, 0, 100}, {1, 0, 0, 0}, true, 0, {1, 0, 0, 0}},
      {"at the centre the normal is the ray", {0, 0, 0, 100}, {0, 0, 1, 0}, true, 0, {0, 0, 1, 0}},
      {"behind the origin", {5, 0, 0, 100}, {1, 0, 0, 0}, false, 0, {}},
      {"beyond the maximum", {-5, 0, 0, 3.9f}, {1, 0, 0, 0}, false, 0, {}},
      {"passing beside", {-5, 1.1f, 0, 100}, {1, 0, 0, 0}, false, 0, {}},
  };
  for (const Case& c : cases) {
    float t = -7;
    Vec4 n{9, 9, 9, 9};
    EXPECT_EQ(play_ray_sphere(c.origin, c.dir, sphere, &t, &n), c.hit) << c.name;
    EXPECT_EQ(play_ray_sphere_test(c.origin, c.dir, sphere), c.hit) << c.name;
    if (!c.hit) {
      // A miss must not write the distance, so a caller can keep its best hit so far in the same
      // variable.
      EXPECT_EQ(t, -7) << c.name;
      continue;
    }
    EXPECT_NEAR(t, c.distance, 1e-4f) << c.name;
    EXPECT_NEAR(n.x, c.normal.x, 1e-3f) << c.name;
    EXPECT_NEAR(n.z, c.normal.z, 1e-3f) << c.name;
  }
}

TEST(RayPolygons, EdgeCases) {
  struct Case {
    const char* name;
    Vec4 origin, dir;
    bool hit;
  };
  const Case cases[] = {
      {"from the front", {0.5f, 3, 0.5f, 100}, kRayDown, true},
      {"from behind", {0.5f, -3, 0.5f, 100}, {0, 1, 0, 0}, true},
      {"along the plane", {-1, 0.1f, 0.5f, 100}, {1, 0.0009f, 0, 0}, false},
      {"0.001 outside an edge", {1.001f, 3, 0.5f, 100}, kRayDown, true},
      {"0.01 outside an edge", {1.01f, 3, 0.5f, 100}, kRayDown, false},
      {"beyond the maximum", {0.5f, 3, 0.5f, 2.9f}, kRayDown, false},
  };
  ShapeListSource src;
  src.meshes = {ray_floor_square()};
  src.records = {ray_instance(0, 1, 0, 0, 0)};
  RayBlock b = ray_block_write(src);
  const CollisionMesh* mesh = &ray_mesh_of(b.data());
  ASSERT_EQ(mesh->layout, kMeshFlatList);
  for (const Case& c : cases) {
    // The table gives plain directions; they are scaled to unit length here so that distances, and
    // the limit in w, are in mesh units.
    Vec4 dir = c.dir;
    const float len = std::sqrt(vec4_dot3(dir, dir));
    dir = Vec4{dir.x / len, dir.y / len, dir.z / len, 0};
    float t = -7;
    Vec4 n{};
    EXPECT_EQ(play_ray_mesh(b.data(), *mesh, c.origin, dir, &t, &n, 0), c.hit) << c.name;
    if (c.hit) {
      // Only the size of y is checked, because the table hits the square from both sides.
      EXPECT_NEAR(std::fabs(n.y), 1.0f, 1e-4f) << c.name;
    }
  }
}

TEST(RayPolygons, FilterTakesCategoriesByMask) {
  struct Case {
    uint32_t filter;
    uint8_t category;
    bool takes;
  };
  // The cases fit this rule: the bit for the category, taken modulo 32, is masked with the
  // filter's high half and must equal the low half. Filter 0 therefore takes everything,
  // 0x00040004 takes only category 2 among those tried, 0x00040000 refuses it, and category 33
  // acts as 1.
  const Case cases[] = {{0, 9, true}, {0x00040004u, 2, true}, {0x00040004u, 3, false},
                        {0x00040000u, 2, false}, {0x00040000u, 3, true}, {0x00020002u, 33, true}};
  for (const Case& c : cases) EXPECT_EQ(play_filter_accepts(c.filter, c.category), c.takes) << c.filter;
}

TEST(RaycastShapes, ListsAndTies) {
  ShapeListSource two;
  two.records = {ray_sphere(5, 0, 0, 1), ray_sphere(5, 0, 0, 1)};
  RayBlock tie = ray_block_write(two);
  const Vec4 origin{0, 0, 0, 100}, dir{1, 0, 0, 0};
  float t = -7;
  Vec4 n{};
  // The second record starts after the 16-byte header and one 32-byte sphere record. Both spheres
  // are hit at distance 4, so the address shows which one was kept.
  EXPECT_EQ(play_raycast_shapes(tie.list, origin, dir, &t, &n), tie.data() + 16 + 32) << "the later record wins";
  EXPECT_NEAR(t, 4, 1e-4f);

  ShapeListSource empty;
  RayBlock none = ray_block_write(empty);
  t = -7;
  EXPECT_EQ(play_raycast_shapes(none.list, origin, dir, &t, &n), nullptr);
  EXPECT_EQ(t, -7);

  // Kinds 1 to 3 are stepped over by their sizes: a sphere after them still hits.
  Bytes bytes(16 + 48 + 80 + 48 + 32, 0);
  // The header says the records start at byte 16 and number three. They take 48, 80 and 48 bytes,
  // at 16, 64 and 144, which leaves the last 32 bytes, from 192, uncounted for now.
  ShapeBlockHeader h{16, 3, 0, {0, 0}};
  std::memcpy(bytes.data(), &h, sizeof h);
  bytes[16] = 1, bytes[64] = 2, bytes[144] = 3;
  RayBlock unread = ray_block_from(bytes);
  ASSERT_EQ(unread.check(), kShapeBlockOk);
  t = -7;
  EXPECT_EQ(play_raycast_shapes(unread.list, origin, dir, &t, &n), nullptr);
  EXPECT_EQ(t, -7);
  ShapeSphereRecord s{};
  s.sphere = Vec4{3, 0, 0, 1};
  std::memcpy(unread.data() + 192, &s, sizeof s);
  // Raising the count brings the sphere at 192 into the list. The check runs again before the cast
  // so that the list is made from the changed header.
  h.count = 4;
  std::memcpy(unread.data(), &h, sizeof h);
  ASSERT_EQ(unread.check(), kShapeBlockOk);
  EXPECT_EQ(play_raycast_shapes(unread.list, origin, dir, &t, &n), unread.data() + 192);
  EXPECT_NEAR(t, 2, 1e-4f);
}

TEST(RaycastShapes, ScaledInstanceDoublesDistanceWithUnitNormal) {
  ShapeListSource src;
  src.meshes = {ray_floor_square()};
  src.records = {ray_instance(0, 1, 0, 0, 0)};
  RayBlock one = ray_block_write(src);
  src.records = {ray_instance(0, 2, 0, 0, 0)};
  RayBlock two = ray_block_write(src);
  const Vec4 origin{0.25f, 4, 0.25f, 100};
  float t1, t2;
  Vec4 n1, n2;
  // The lower start height, 2, matches the scale of 1; the doubled instance is cast from 4, so the
  // distances are 2 and 4.
  ASSERT_TRUE(play_raycast_shapes(one.list, Vec4{0.25f, 2, 0.25f, 100}, kRayDown, &t1, &n1));
  ASSERT_TRUE(play_raycast_shapes(two.list, origin, kRayDown, &t2, &n2));
  EXPECT_NEAR(t2, 2 * t1, 1e-4f);
  // A normal that had merely been passed through the scale of 2 would not have unit length.
  EXPECT_NEAR(vec4_dot3(n2, n2), 1.0f, 1e-4f);
  EXPECT_NEAR(n2.y, 1.0f, 1e-4f);
}

TEST(RayMeshGrid, RayParallelToXAndZVisitsOnlyItsCell) {
  ShapeMeshSource m;
  m.grid = true;
  m.cell_size = 1;
  m.tile_bits = 2;
  // Two squares, in cells (0, 0) and (2, 0); nothing in cell (1, 0).
  m.vertices = {{0.1f, 0, 0.1f}, {0.1f, 0, 0.9f}, {0.9f, 0, 0.9f}, {0.9f, 0, 0.1f},
                {2.1f, 1, 0.1f}, {2.1f, 1, 0.9f}, {2.9f, 1, 0.9f}, {2.9f, 1, 0.1f}};
  // Each square keeps 0.1 clear of the cell lines. The second lies at y = 1, so from y = 5 the
  // distances 5 and 4 tell the two apart.
  m.polygons = {{0, {0, 1, 2, 3}}, {0, {4, 5, 6, 7}}};
  ShapeListSource src;
  src.meshes = {m};
  src.records = {ray_instance(0, 1, 0, 0, 0)};
  RayBlock b = ray_block_write(src);
  struct Case {
    const char* name;
    float x;
    bool hit;
    float distance;
  };
  const Case cases[] = {{"first square", 0.5f, true, 5}, {"empty cell", 1.5f, false, 0}, {"second square", 2.5f, true, 4}};
  for (const Case& c : cases) {
    float t = -7;
    Vec4 n;
    EXPECT_EQ(play_raycast_shapes(b.list, Vec4{c.x, 5, 0.5f, 100}, kRayDown, &t, &n) != nullptr, c.hit) << c.name;
    if (c.hit) {
      EXPECT_NEAR(t, c.distance, 1e-4f) << c.name;
    }
  }
}

// A walk along x over a grid of 4 x 4 unit cells from x = 0: the first
// column and the end column (one step past the last visited) for entries
// and exits on and past the grid's edges. No walk visits x = 4, the column
// past the grid.
TEST(RayMeshGrid, TheWalkStaysInsideTheGridsColumns) {
  MeshGrid grid{};
  grid.min = Vec4{0, 0, 0, 0};
  // The walk setup is given both the size and its inverse, so the two must agree; with 1 they do,
  // and a column number is just x rounded down and held within 0 to 3.
  grid.cell_size = grid.inv_cell_size = 1.0f;
  grid.cells_x = grid.cells_z = 4;
  struct Case {
    const char* name;
    float entry, exit;  // x where the walk enters and leaves
    // The end is the exit column plus one step, so it may be 4 or -1 without being visited:
    // leaving at 3.5 gives 3 + 1 = 4, and walking back to 1.0 gives 1 - 1 = 0.
    int32_t first, end;
  };
  const Case cases[] = {
      {"across the whole grid", 0.0f, 4.0f, 0, 4},
      {"leaving just inside the last column", 0.0f, 3.5f, 0, 4},
      {"leaving exactly at the last column's start", 0.0f, 3.0f, 0, 4},
      {"leaving one past the grid", 0.0f, 5.0f, 0, 4},
      {"back from exactly the far edge", 4.0f, 0.0f, 3, -1},
      {"back from one past the far edge", 5.0f, 0.5f, 3, -1},
      {"back from inside the last column", 3.5f, 1.0f, 3, 0},
      {"from before the grid's start", -1.0f, 2.0f, 0, 3},
  };
  for (const Case& c : cases) {
    const float sign = c.exit > c.entry ? 1.0f : -1.0f;
    GridWalk w{};
    // The walk enters at distance 0 and leaves at the length of the span. The direction has no z
    // part, so z stays in row 0, and its end is one step up, at 1.
    play_grid_walk_setup(Vec4{c.entry, 0.5f, 0.5f, 0}, Vec4{sign, 0, 0, 0}, 0.0f, std::fabs(c.exit - c.entry), grid, &w);
    EXPECT_EQ(w.cx, c.first) << c.name;
    EXPECT_EQ(w.end_x, c.end) << c.name;
    EXPECT_EQ(w.step_x, int32_t(sign)) << c.name;
    EXPECT_TRUE(w.cx >= 0 && w.cx < 4 && w.end_x - w.step_x >= 0 && w.end_x - w.step_x < 4) << c.name;
    EXPECT_EQ(w.cz, 0) << c.name;
    EXPECT_EQ(w.end_z, 1) << c.name;
  }
  // Near-vertical rays down a grid 1000 units tall, entering the last
  // column just inside its far edge and drifting past it: the box clips the
  // exit to the edge, so the walk ends on the step into the column past the
  // grid and never reads it.
  grid.centre = Vec4{2.0f, 0.0f, 2.0f, 0.0f};
  grid.half = Vec4{2.0f, 500.0f, 2.0f, 0.0f};
  for (const float drift : {1e-3f, 1e-5f, -1e-3f}) {
    // Falling from y = 499 to -500, a drift of 1e-3 would carry x from 3.999 to about 4.998, and
    // 1e-5 to about 4.009. Both pass the edge at 4, so the box clips them there; the negative
    // drift mirrors this at 0.
    const float x = drift > 0.0f ? 3.999f : 0.001f;
    const Vec4 origin{x, 499.0f, 0.5f, 2000.0f};
    const float len = std::sqrt(1.0f + drift * drift);
    const Vec4 dir{drift / len, -1.0f / len, 0.0f, 0.0f};
    float t_in = 0.0f, t_out = 0.0f;
    ASSERT_TRUE(play_ray_box_slab(grid.centre, grid.half, origin, dir, 0.0f, origin.w, &t_in, &t_out)) << drift;
    GridWalk w{};
    play_grid_walk_setup(origin, dir, t_in, t_out, grid, &w);
    const int32_t step = drift > 0.0f ? 1 : -1;
    EXPECT_EQ(w.cx, drift > 0.0f ? 3 : 0) << drift;
    EXPECT_EQ(w.end_x, drift > 0.0f ? 4 : -1) << drift << ": the end is the first column past the grid";
    EXPECT_EQ(w.cz, 0) << drift;
    EXPECT_EQ(w.end_z, 1) << drift;
    EXPECT_EQ(w.step_x, step) << drift;
    // Every cell empty (its node range zero): the walk ends without a hit.
    std::vector<uint8_t> block(4096, 0);
    // The grid's cell array offset is 0, so the cell entries are read from the start of this
    // zeroed block.
    EXPECT_EQ(play_ray_mesh_grid(block.data(), grid, origin, dir, &t_in, ~0u), nullptr) << drift;
  }
}

// The walk over a grid finds what a cast over every polygon finds.
TEST(RayMeshGrid, MatchesTheAllPolygonCastOnSeededRays) {
  struct Case {
    float cell;
    uint8_t k;
  };
  const Case cases[] = {{1.0f, 4}, {0.75f, 5}, {2.5f, 3}};
  int rays = 0;
  for (const Case& c : cases) {
    ShapeListSource grid_src, flat_src;
    // The same seed and size on both sides: the two meshes differ only in how their polygons are
    // stored.
    grid_src.meshes = {ray_terrain(7, 12, true, c.cell, c.k)};
    flat_src.meshes = {ray_terrain(7, 12, false, c.cell, c.k)};
    grid_src.records = flat_src.records = {ray_instance(0, 1, 0, 0, 0)};
    RayBlock grid = ray_block_write(grid_src), flat = ray_block_write(flat_src);
    RandState rs;
    rand_seed_taus88(99 + c.k, &rs);
    int mismatches = 0, hits = 0, on_lines = 0;
    for (int i = 0; i < 3400; ++i, ++rays) {
      // Starts cover [-2, 14) over ground that spans 0 to 12, so some rays enter from outside.
      // Heights start at 3, above ground that stays under 2.
      const Vec4 o{ray_unit(&rs) * 16 - 2, 3 + ray_unit(&rs) * 2, ray_unit(&rs) * 16 - 2, 40};
      Vec4 d{ray_unit(&rs) * 2 - 1, -0.2f - ray_unit(&rs), ray_unit(&rs) * 2 - 1, 0};
      // Every tenth ray goes straight down, with no x or z part to step along. The y part is never
      // above -0.2, so the length is never 0.
      if (i % 10 == 0) d.x = 0, d.z = 0;
      const float len = std::sqrt(vec4_dot3(d, d));
      d = Vec4{d.x / len, d.y / len, d.z / len, 0};
      float tg = -7, tf = -7;
      Vec4 ng{}, nf{};
      const bool hg = play_raycast_shapes(grid.list, o, d, &tg, &ng) != nullptr;
      const bool hf = play_raycast_shapes(flat.list, o, d, &tf, &nf) != nullptr;
      hits += hf;
      // Within the edge slack of a cell line both answers are right: the walk
      // takes the piece on its own side, the flat cast the nearer plane.
      if (hf || hg) {
        const float t = hf ? tf : tg;
        const float px = (o.x + t * d.x) / c.cell, pz = (o.z + t * d.z) / c.cell;
        // The band is 0.008 in world units, divided by the cell size because px and pz count in
        // cells: 0.0032 for a cell of 2.5.
        const float near_line = 0.008f / c.cell;
        // The terrain's own edges: whole x, whole z and the diagonals x - z.
        const float ex = o.x + t * d.x, ez = o.z + t * d.z;
        auto near_whole = [](float value, float band) { return std::fabs(value - std::round(value)) < band; };
        if (near_whole(px, near_line) || near_whole(pz, near_line) || near_whole(ex, 0.008f) ||
            near_whole(ez, 0.008f) || near_whole(ex - ez, 0.01f)) {
          ++on_lines;
          continue;
        }
      }
      if (hg != hf || (hf && (std::fabs(tg - tf) > 1e-5f || std::fabs(vec4_dot3(ng, nf) - 1) > 1e-4f))) {
        // Each mismatch is counted, but only the first three are printed.
        if (++mismatches < 4)
          ADD_FAILURE() << "ray " << o.x << " " << o.y << " " << o.z << " dir " << d.x << " " << d.y << " " << d.z
                        << ": grid " << hg << " " << tg << " flat " << hf << " " << tf;
      }
    }
    EXPECT_EQ(mismatches, 0) << "cell " << c.cell;
    // Guards against an empty comparison: enough rays must hit, and few may be skipped for landing
    // near a line.
    EXPECT_GT(hits, 1000) << "cell " << c.cell;
    EXPECT_LT(on_lines, 250) << "cell " << c.cell;
  }
  EXPECT_GE(rays, 10000);
}

// ---- The layout check ------------------------------------------------------

// One damage to a good block and the fault it must give.
struct Damage {
  const char* name;
  // A plain function pointer, so the lambdas may not capture. The size is passed by address so
  // that a damage can cut the block short as well as change its bytes.
  void (*apply)(uint8_t* block, size_t* size);
  ShapeBlockFault fault;
};

TEST(ShapeBlockCheck, RefusesEachDamage) {
  ShapeListSource flat_src, grid_src;
  flat_src.meshes = {ray_floor_square()};
  grid_src.meshes = {ray_terrain(3, 4, true, 1.0f, 3)};
  flat_src.records = grid_src.records = {ray_instance(0, 1, 0, 0, 0)};
  // Positions written as numbers follow the layout: byte 16 is the first record's kind, and byte 1
  // belongs to the header's record offset, so 0x40 there turns 16 into 16400. Within a polygon,
  // byte 1 is the vertex count and byte 4 starts the indices; index 4 is the first one past the
  // square's four vertices.
  const Damage flat_damage[] = {
      {"kind above 4", [](uint8_t* bytes, size_t*) { bytes[16] = 5; }, kShapeBlockBadKind},
      {"record past the block", [](uint8_t*, size_t* size) { *size = 16 + 40; }, kShapeBlockRecordsPast},
      {"first record past the block", [](uint8_t* bytes, size_t*) { bytes[1] = 0x40; }, kShapeBlockRecordsPast},
      {"mesh offset past the block", [](uint8_t* bytes, size_t*) { bytes[16 + 5] = 0x7F; }, kShapeBlockMeshPast},
      {"mesh layout 2", [](uint8_t* bytes, size_t*) { ray_mesh_of(bytes).layout = 2; }, kShapeBlockBadLayout},
      {"two vertices", [](uint8_t* bytes, size_t*) { bytes[ray_mesh_of(bytes).flat.first + 1] = 2; }, kShapeBlockFewVertices},
      {"vertex index past the array",
       [](uint8_t* bytes, size_t*) { bytes[ray_mesh_of(bytes).flat.first + 4] = 4; }, kShapeBlockBadIndex},
      {"polygon past its run", [](uint8_t* bytes, size_t*) { bytes[ray_mesh_of(bytes).flat.first + 1] = 9; },
       kShapeBlockPolygonsPast},
      {"vertex array past the block", [](uint8_t* bytes, size_t*) { ray_mesh_of(bytes).flat.vertex_count = 1u << 20; },
       kShapeBlockVerticesPast},
      {"block cut short", [](uint8_t*, size_t* size) { *size -= 40; }, kShapeBlockVerticesPast},
  };
  // A mask of 5 is binary 101, and a valid mask has all its low bits set, as 3 and 7 do. The cell
  // array holds byte offsets from the block's start, which is why cells[0] can index the bytes
  // directly.
  const Damage grid_damage[] = {
      {"cell size NaN", [](uint8_t* bytes, size_t*) { ray_mesh_of(bytes).grid.cell_size = std::nanf(""); },
       kShapeBlockBadCellSize},
      {"cell size 0", [](uint8_t* bytes, size_t*) { ray_mesh_of(bytes).grid.cell_size = 0; }, kShapeBlockBadCellSize},
      {"inverse cell size infinite", [](uint8_t* bytes, size_t*) { ray_mesh_of(bytes).grid.inv_cell_size = INFINITY; },
       kShapeBlockBadCellSize},
      {"tile mask not 2^k - 1", [](uint8_t* bytes, size_t*) { ray_mesh_of(bytes).grid.tile_mask = 5; }, kShapeBlockBadTiles},
      {"cells past the offset array", [](uint8_t* bytes, size_t*) { ray_mesh_of(bytes).grid.cells_x = 4000; },
       kShapeBlockCellsPast},
      {"cell offset past the block",
       [](uint8_t* bytes, size_t*) {
         uint32_t* cells = reinterpret_cast<uint32_t*>(bytes + ray_mesh_of(bytes).grid.cells);
         cells[1] = 0x7FFFFFF0u;
       },
       kShapeBlockCellsPast},
      {"node words past their cell",
       [](uint8_t* bytes, size_t*) {
         const uint32_t* cells = reinterpret_cast<const uint32_t*>(bytes + ray_mesh_of(bytes).grid.cells);
         bytes[cells[0] + 4] = 0xF0;
       },
       kShapeBlockNodesPast},
  };
  // An array put in a tuple decays to a pointer, so its length has to travel beside it.
  for (const auto& [src, damages, count] :
       {std::tuple{&flat_src, flat_damage, std::size(flat_damage)}, std::tuple{&grid_src, grid_damage, std::size(grid_damage)}}) {
    for (size_t i = 0; i < count; ++i) {
      // Each damage gets a freshly written block that has already passed the check, so the fault
      // found comes from that one change.
      RayBlock b = ray_block_write(*src);
      damages[i].apply(b.data(), &b.size);
      EXPECT_EQ(int(b.check()), int(damages[i].fault)) << damages[i].name;
    }
  }
}

}  // namespace
