// Collision shape lists: the block a collision-shapes row (type 23) holds,
// in the layout of src/core/math/raycast.h, from spheres and meshes placed by
// matrices. A mesh is a flat polygon list or a grid; a grid's polygons are
// clipped to its cells so that the cell walk, which stops at the first cell
// with a hit, finds the nearest polygon. Tests and the fuzz seeds build their
// blocks with the same writer.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/adb_writer/adb_writer.h"

namespace model_builder {

struct ShapeMeshSource {
  struct Polygon {
    uint8_t category = 0;
    std::vector<uint16_t> indices;  // convex, counter-clockwise, at least 3
  };
  std::vector<std::array<float, 3>> vertices;
  std::vector<Polygon> polygons;
  bool grid = false;
  float cell_size = 1.0f;  // grid: the side of a square cell in x and z
  uint8_t tile_bits = 0;   // grid: k; tiles are 2^k cells a side
};

struct ShapeRecordSource {
  uint8_t kind = 0;                 // 0 sphere, 4 mesh instance
  std::array<float, 4> sphere{};    // centre, radius
  uint32_t mesh = 0;                // index into ShapeListSource::meshes
  std::array<float, 12> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // rows of a Mat34
};

struct ShapeListSource {
  std::vector<ShapeRecordSource> records;
  std::vector<ShapeMeshSource> meshes;
};

// The block; false with a message when it does not fit (too many records,
// vertices or polygons for their fields, a grid whose cells share an index,
// a cell size not above 0).
bool shape_block_write(const ShapeListSource& source, Bytes* out, std::string* error);

}  // namespace model_builder
