// Test databases of the model tool's rows: attached as the global database
// and run through the record types' load hooks as the global load runs
// them, so the rows bind as they do in the game.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "data/archive_fixture.h"
#include "data/database/components.h"
#include "data/database/record_types.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/mesh/material_emit.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/shaders/pack.h"
#include "render/textures/table.h"
#include "support/disk_archive.h"
#include "support/image_builder.h"
#include "support/renderer_state.h"
#include "tools/model_builder/model_builder.h"

// An A8R8G8B8 checker of 16 x 16 pixels in squares of 4, as a texture's
// data, reference and link rows (the link under `link`).
inline void test_add_checker_texture_rows(AssetKey link, uint32_t first, uint32_t second, AdbSource* db, Bytes* file) {
  DdsLayout layout;
  layout.width = layout.height = 16;
  Bytes dds = make_dds(layout);
  const uint32_t size = dds_data_bytes(layout);
  uint8_t* pixels = dds.data() + dds.size() - size;
  for (uint32_t y = 0; y < 16; y++)
    for (uint32_t x = 0; x < 16; x++) {
      const uint32_t c = ((x / 4 + y / 4) & 1) ? first : second;
      std::memcpy(pixels + (y * 16 + x) * 4, &c, 4);
    }
  const AssetKey data{0x08u, link.name}, ref{0x09u, link.name};
  AdbTableSource d{type_hash(kRecordTextureData), {data}, {}, {}, {}, {}};
  const Bytes levels{uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t((size >> 24) | 0xC0)};
  d.columns = {adb_pack_offsets(0, file, {dds}), adb_pack_fixed(0, file, {levels}, 4)};
  put_align(file, 16);
  const uint32_t ref_at = uint32_t(file->size());
  const Bytes data_key = key_bytes(data);
  file->insert(file->end(), data_key.begin(), data_key.end());
  AdbTableSource r{type_hash(kRecordTextureRef), {ref}, {}, {}, {}, {}};
  r.columns = {adb_per_row_column({0}, {ref_at})};
  AdbTableSource l{type_hash(kRecordTextureLink), {link}, {}, {}, {}, {}};
  l.columns = {adb_pack_fixed(0, file, {key_bytes(ref)}, 8)};
  db->tables.insert(db->tables.end(), {d, r, l});
}

// Appends the tool's tables to `db` as one offsets column each, their rows'
// bytes to `file` (tables without rows left out when `skip_empty`).
inline void test_add_model_tables(const model_builder::Tables& tables, AdbSource* db, Bytes* file,
                                  bool skip_empty = false) {
  for (const auto& t : tables.tables) {
    if (skip_empty && t.rows.empty()) continue;
    AdbTableSource s{record_type_hash(t.type), t.keys, {}, {}, {}, {}};
    s.columns = {adb_pack_offsets(0, file, t.rows)};
    db->tables.push_back(s);
  }
}

// Writes `db` (its rows in `file`, its refs naming "rows.bin") into a
// one-chunk archive, registers the record types whose owners the caller has
// set, attaches the block as the global database and runs the hooks in the
// global load's order: refresh, table loaded, then per table both binds and
// create (create before the binds when `create_first`).
inline void test_attach_global_rows(const AdbSource& db, const Bytes& file, std::unique_ptr<MemoryArchive>* archive,
                                    AdbBlock* block, bool create_first = false) {
  WadSource w;
  w.chunks = {WadChunk{}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", file, 0}};
  *archive = std::make_unique<MemoryArchive>(write_wad(w));
  ASSERT_TRUE((*archive)->ok);
  adb_register_record_types();
  g_global_db.depth = 1;
  ASSERT_TRUE(attach_memory_block(**archive, "/adb/global.adb", block, &g_global_db));
  adb_build_hash_table_in_arena(&g_global_db);
  for (auto hook : {0, 1, 2}) {
    for (uint32_t t = 0; t < block->table_count; ++t) {
      RecordTypeDescriptor* type = &g_record_types[block->tables[t].type_id];
      const AdbTableRef ref{block, &block->tables[t], t};
      const uint32_t rows = block->tables[t].row_count;
      if (hook == 0 && type->hooks.refresh) type->hooks.refresh(type, ref, 0, rows, nullptr);
      if (hook == 1 && type->hooks.table_loaded) type->hooks.table_loaded(type, &g_global_db, ref);
      if (hook != 2) continue;
      if (create_first && type->hooks.create) type->hooks.create(type, &g_global_db, ref, 0, rows, nullptr);
      if (type->hooks.bind_main) type->hooks.bind_main(type, &g_global_db, ref);
      if (type->hooks.bind_late) type->hooks.bind_late(type, &g_global_db, ref);
      if (!create_first && type->hooks.create) type->hooks.create(type, &g_global_db, ref, 0, rows, nullptr);
    }
  }
}

// What the model-row golden tests set up on the device before their rows
// attach: the device attached, the global database, draw classes, material
// types, the mesh layer and lit-mesh class and the mesh and model records
// reset, the built-in mesh pack, and a texture table with its default.
inline bool test_prepare_model_rows_rendering(GpuDevice* dev) {
  if (!render_attach_device(dev)) return false;
  reset_global_database();
  gfx_clear_draw_classes();
  gfx_clear_material_types();
  gfx_reset_mesh_layer();
  gfx_reset_lit_mesh_class();
  gfx_reset_mesh_records();
  gfx_reset_model_records();
  gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
  tex_table_init(kTexFirstDynamicId);
  tex_make_default_texture();
  return true;
}

// The draw-record region (`region_bytes` from the arena) and a cleared layer
// table the model-row golden tests draw into; what they replace is kept in
// `saved_regions` and `saved_layers` for test_release_model_rows_rendering.
inline DrawLayer* test_begin_model_rows_frame(uint32_t region_bytes, FrameRegions* saved_regions,
                                              DrawLayer** saved_layers) {
  *saved_regions = g_gfx_frame_regions;
  uint8_t* region = static_cast<uint8_t*>(arena_alloc(region_bytes, 16));
  g_gfx_frame_regions.draw_records_base = region;
  g_gfx_frame_regions.draw_records = {region, region + region_bytes};
  auto* layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
  std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
  *saved_layers = g_gfx_layers;
  g_gfx_layers = layers;
  return layers;
}

// Undoes what the model-row golden tests set up on the device: the rows'
// records and database, the layers and frame regions they replaced, the
// lighting, the view stack and the mesh classes, then detaches the device.
inline void test_release_model_rows_rendering(DrawLayer* saved_layers, const FrameRegions& saved_regions) {
  gfx_set_mesh_geometry_resolver(nullptr);
  gfx_reset_mesh_records();
  gfx_reset_model_records();
  reset_global_database();
  g_gfx_layers = saved_layers;
  g_gfx_scene.lighting_set = kNoLightingSet;
  std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots);
  gfx_reset_view_stack(nullptr);
  g_gfx_frame_regions = saved_regions;
  gfx_set_mesh_pack_source(nullptr);
  gfx_reset_lit_mesh_class();
  gfx_reset_mesh_layer();
  gfx_clear_draw_classes();
  gfx_clear_material_types();
  render_detach_device();
}

// The lit-mesh material kinds begun as their components begin them when the
// loaded database holds their rows.
inline void test_begin_lit_mesh_kinds() {
  for (auto creator : {gfx_component_lit_mesh_light_a, gfx_component_lit_mesh_light_b}) {
    ComponentSlot slot = {};
    creator(&slot);
    slot.begin(&slot, 1);
  }
}

// The model tool's rows of `text` (`file` names it in messages) attached as
// the global database with the mesh and model owners' hooks run.
inline void test_attach_model_text(const std::string& text, const char* file, std::unique_ptr<MemoryArchive>* archive,
                                   AdbBlock* block) {
  std::vector<model_builder::Model> models;
  model_builder::Tables tables;
  std::string error;
  ASSERT_TRUE(model_builder::parse_models(text, file, &models, &error)) << error;
  ASSERT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
  Bytes rows;
  AdbSource db;
  db.refs = {"rows.bin"};
  test_add_model_tables(tables, &db, &rows);
  adb_set_record_type_owners(kMeshRecordOwners);
  adb_set_record_type_owners(kModelRecordOwners);
  test_attach_global_rows(db, rows, archive, block);
}

// Every lit-mesh record of the layers submitted and drawn over a clear to
// `clear` (ARGB); returns the records drawn.
inline size_t test_draw_lit_mesh_layers(GpuDevice* dev, DrawLayer* layers, uint32_t clear) {
  std::vector<DrawItem> items;
  DrawClassRecord* cls = gfx_lit_mesh_class();
  for (uint32_t l = 0; l < kDrawLayers; ++l)
    for (const DrawRecord* r = layers[l].lists[cls->index].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(const_cast<DrawRecord*>(r));
      item.key = DrawSortKey::make(127, cls->index);
      items.push_back(item);
    }
  EXPECT_EQ(gfx_lit_mesh_submit(cls, items.data(), uint32_t(items.size())), items.size());
  EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
  EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, clear, 1.0f, 0), GPU_OK);
  for (DrawItem& item : items) EXPECT_EQ(gfx_lit_mesh_draw_routine(cls, item.key.slot(), &item, 1), 1);
  EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
  return items.size();
}
