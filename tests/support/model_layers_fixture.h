// For tests of model draws on the recorded draw layers: the layers and their
// record region owned by the test, the model and mesh-layer classes
// registered, every geometry key resolving to one flat stand-in mesh, and
// the model rows such tests build.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "data_tables/render/model_row.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/items.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/proshade_effect.h"
#include "tools/adb_writer/adb_writer.h"

inline MeshDrawData g_test_stand_in_mesh = [] {
  MeshDrawData m{};
  m.primitive_count = 2;
  m.sphere = Vec4{0, 0, 0, 2};
  m.box_scale = Vec4{1, 1, 1, 0};
  return m;
}();
inline const MeshDrawData* test_stand_in_geometry(const uint8_t*) { return &g_test_stand_in_mesh; }

inline std::array<float, 12> test_node_move(float x_value, float y_value, float z_value) {
  return {1, 0, 0, x_value, 0, 1, 0, y_value, 0, 0, 1, z_value};
}

// The row of m with one geometry key and one opaque body material on the
// overlay's render layer.
inline Bytes test_model_row(ModelSource model) {
  model.geometry = {AssetKey{1, 2}};
  ModelSourceMaterial mat;
  mat.asset_type = 161;
  mat.render_layer = 3;
  mat.word0 = 0xffffffffu;
  mat.word1 = 0xffffffffu;
  model.materials = {mat};
  Bytes row;
  std::string error;
  EXPECT_TRUE(model_row_write(model, &row, &error)) << error;
  return row;
}

struct ModelLayersFixture : ::testing::Test {
 protected:
  void set_up_layers(size_t region_bytes) {
    saved_ = g_gfx_frame_regions;
    saved_layers_ = g_gfx_layers;
    region_.resize(region_bytes);
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    layers_.assign(kDrawLayers, DrawLayer{});
    g_gfx_layers = layers_.data();
    // A registry of its own, the built-in classes first as the game
    // registers them, whatever an earlier test left in it.
    gfx_clear_draw_classes();
    gfx_register_builtin_classes();
    gfx_proshade_register();
    gfx_register_mesh_layer();
    gfx_set_mesh_geometry_resolver(test_stand_in_geometry);
  }
  void TearDown() override {
    gfx_set_mesh_geometry_resolver(nullptr);
    g_gfx_frame_regions = saved_;
    g_gfx_layers = saved_layers_;
    gfx_clear_draw_classes();
  }

  FrameRegions saved_;
  DrawLayer* saved_layers_ = nullptr;
  std::vector<uint8_t> region_;
  std::vector<DrawLayer> layers_;
  ArenaScope scope_;
};
