// The smallest model source a draw needs: one node at the identity, one
// part on geometry key {1, 1}, one material of the given type. Tests and
// benchmarks that count or time model submissions build their rows from it.
#pragma once
#include <cstdint>

#include "tools/adb_writer/adb_writer.h"

inline ModelSource test_one_node_model(uint16_t material_type) {
  ModelSource m;
  m.nodes.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  m.parents.push_back(0);
  m.parts.push_back({0, 0, 0, -1, 0});
  m.levels = {{0, 1, 0, 1}};
  m.groups = {{0, 0}};
  m.geometry = {AssetKey{1, 1}};
  ModelSourceMaterial material;
  material.asset_type = material_type;
  m.materials = {material};
  return m;
}
