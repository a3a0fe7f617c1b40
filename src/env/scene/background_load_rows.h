// The background scene load's shared pieces: the group's rows, the load's
// context and the arena helpers the load's files (bg_scene_load.cpp,
// bg_scene_lights.cpp) share.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "env/scene/background.h"

constexpr float kShortAxis = 1.0f / 1024.0f;  // shorter axes take their default direction


// The rows of one record type in the scene's group.
struct GroupRows {
  AssetRowHandle first;
  uint32_t count;
  AssetRowHandle at(uint32_t index) const { return AssetRowHandle::make(first.prefix(), first.table(), first.row() + index); }
};

struct SceneLoadContext {
  BgScene* scene;
  const AssetDatabase* db;
  uint32_t prefix;
  uint32_t group;
  bool has_group;
  const Mat34* rest;  // rest-pose world matrices (scratch)
};

inline GroupRows scene_group_rows(const SceneLoadContext& context, uint32_t type) {
  GroupRows g = {};
  if (context.has_group) g.count = adb_table_range(context.db, type, context.prefix, &g.first, context.group);
  return g;
}

inline AdbSpan scene_row_bytes(const SceneLoadContext& context, AssetRowHandle row) { return adb_row_column_span(row, 0, context.db); }

// The node a group row sits at; false when it is not a node of the table.
inline bool scene_row_node(const SceneLoadContext& context, AssetRowHandle row, uint16_t* node) {
  const uint32_t n = adb_row_extra_word(context.db, row);
  if (n >= context.scene->nodes.count) return false;
  *node = uint16_t(n);
  return true;
}

inline bool scene_node_animated(const BgScene& scene, uint32_t node) {
  if (!scene.animated_bits) return false;
  uint64_t word;
  std::memcpy(&word, scene.animated_bits + 8 * (node / 64), 8);
  return (word >> (63 - node % 64)) & 1u;
}

template <typename T>
T* scene_arena_array(uint32_t count) {
  if (count == 0) return nullptr;
  const size_t bytes = sizeof(T) * size_t{count};
  if (arena_free_bytes() < bytes + alignof(T)) return nullptr;
  return static_cast<T*>(arena_alloc(bytes, alignof(T)));
}
template <typename T>
T* scene_scratch_array(uint32_t count) {
  const size_t bytes = sizeof(T) * size_t{count ? count : 1};
  if (arena_free_bytes() < bytes + 16) return nullptr;
  return arena_scratch_array<T>(count);
}

inline Vec4 scene_axis(const Mat34& matrix, int second_index) { return Vec4{(&matrix.r[0].x)[second_index], (&matrix.r[1].x)[second_index], (&matrix.r[2].x)[second_index], 0.0f}; }
inline Vec4 scene_translation(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 1.0f}; }
inline Vec4 scene_unit_or(const Vec4& vec, const Vec4& fallback) {
  const float len = std::sqrt(vec4_dot3(vec, vec));
  if (!(len >= kShortAxis)) return fallback;
  return Vec4{vec.x / len, vec.y / len, vec.z / len, 0.0f};
}

// Lights, boxes and markers (bg_scene_lights.cpp).
void scene_load_lights(SceneLoadContext* context);
void scene_load_boxes(SceneLoadContext* context);
void scene_load_markers(SceneLoadContext* context);
// The camera at its node's world matrix (aiming is the update's).
void scene_pose_camera(BgScene* scene);
