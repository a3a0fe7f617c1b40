// Model rows for the benchmarks that draw models: the model tool's tables
// from a description, written into a one-chunk archive, laid out in memory as
// the mount leaves it, attached as the global database and bound by the
// record owners' passes in the global load's order (every row checked, each
// mesh's vertex and index buffers made and filled on the device the renderer
// has attached: the OpenGL device or the recording one).
//
// Use: start the renderer, then `BenchModelRows rows; rows.make(text, name,
// &error)` and `rows.bind()`; `bench_content_models({"turntable"})` reads the
// descriptions of content/models/. Parts of the sun-lit kind (type 47) draw
// once `bench_begin_lit_material_kind()` has run.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "data/archive/dir.h"
#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/database/components.h"
#include "data/database/record_types.h"
#include "data_tables/play/record_type_table.h"
#include "materials/classes.h"
#include "render/mesh/layer.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "tools/model_builder/model_builder.h"

// The descriptions of content/models/NAME.model, one after the other; empty
// when one cannot be read.
inline std::string bench_content_models(std::initializer_list<const char*> names) {
  std::string text;
  for (const char* name : names) {
    std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/content/models/" + name + ".model");
    if (!in) {
      std::fprintf(stderr, "cannot read content/models/%s.model\n", name);
      return {};
    }
    std::ostringstream s;
    s << in.rdbuf();
    text += s.str();
    text += '\n';
  }
  return text;
}

// The lit material kind (type 47), begun as the game's component begins it,
// on the built-in mesh pack.
inline void bench_begin_lit_material_kind() {
  gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
  mat_reset_classes();
  ComponentSlot lit = {};
  mat_lit_component_init(&lit);
  lit.begin(&lit, 1);
}

struct BenchModelRows {
  std::vector<uint8_t*> chunks;
  ArchiveDir dir;
  AdbBlock block{};
  Bytes image;
  model_builder::Tables tables;

  // Builds the rows of `description` (its errors name `file_name`), with the
  // tables `more` adds (their rows' bytes in the same file), and attaches
  // them as the global database, replacing what was there. False with
  // `error` set when the tool or the archive refuses them.
  bool make(const std::string& description, const char* file_name, std::string* error,
            void (*more)(AdbSource* db, Bytes* file) = nullptr) {
    std::vector<model_builder::Model> models;
    if (!model_builder::parse_models(description, file_name, &models, error) ||
        !model_builder::build_tables(models, &tables, error))
      return false;
    Bytes file, adb;
    AdbSource db;
    db.refs = {"rows.bin"};
    for (const auto& t : tables.tables) {
      AdbTableSource s{record_type_hash(t.type), t.keys, {}, {}, {}, {}};
      s.columns = {adb_pack_offsets(0, &file, t.rows)};
      db.tables.push_back(s);
    }
    if (more) more(&db, &file);
    if (!adb_write(db, &adb, error)) return false;
    WadSource w;
    w.chunks = {WadChunk{}};
    w.files = {{"/adb/global.adb", adb, 0}, {"/ad/rows.bin", file, 0}};
    if (!wad_write(w, &image, error)) return false;
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    adb_register_record_types();
    // Laid out as the mount leaves it, then bound as the global load binds it.
    *error = "the archive's layout was refused";
    const uint32_t block_size = uint32_t(image[8] | image[9] << 8 | image[10] << 16 | uint32_t(image[11]) << 24);
    if (!adb_check_dir_block(image.data(), block_size, image.size(), &dir)) return false;
    for (uint32_t i = 0; i < dir.chunk_count(); ++i) {
      const ArchiveChunk c = dir.chunk(i);
      auto* memory = static_cast<uint8_t*>(arena_alloc(c.memory_size + 1, c.memory_alignment()));
      if (!memory) return false;
      std::memset(memory, 0, c.memory_size);
      std::memcpy(memory, image.data() + c.file_offset, c.stored_size);
      chunks.push_back(memory);
    }
    const char* path = "/adb/global.adb";
    const uint32_t e = adb_dir_walk(dir, uint32_t(std::strlen(path)), path, 0);
    if (e == kNoEntry) return false;
    const ArchiveEntry entry = dir.entry(e);
    const uint32_t size = dir.chunk(entry.chunk_index()).memory_size - entry.data_offset();
    if (!adb_relocate_block(&block, chunks[entry.chunk_index()] + entry.data_offset(), size) ||
        !adb_resolve_file_refs(&block, dir, adb_find_dir(dir, "/ad"), chunks.data()) || !adb_check_column_data(block))
      return false;
    adb_resolve_table_types(&block);
    adb_prepare_bindings(&block);
    for (uint32_t t = 0; t < block.table_count; ++t)
      for (uint32_t c = 0; c < block.tables[t].column_count; ++c) {
        if (block.columns[t][c].flags & kColumnOneRef) {
          adb_bind_column(&block, t, c);
        } else {
          for (uint32_t r = 0; r < block.tables[t].row_count; ++r) adb_bind_column_row(&block, t, c, r);
        }
      }
    g_global_db = AssetDatabase{};
    g_global_db.depth = 1;
    if (!adb_attach_block(&block, &g_global_db)) return false;
    adb_build_hash_table_in_arena(&g_global_db);
    error->clear();
    return true;
  }

  // The owners' passes of the global load over every table: refresh, table
  // loaded, the three binds, create.
  void bind() {
    for (uint32_t t = 0; t < block.table_count; ++t) {
      RecordTypeDescriptor* type = &g_record_types[block.tables[t].type_id];
      if (type->hooks.refresh) type->hooks.refresh(type, ref(t), 0, block.tables[t].row_count, nullptr);
    }
    for (uint32_t t = 0; t < block.table_count; ++t) {
      RecordTypeDescriptor* type = &g_record_types[block.tables[t].type_id];
      if (type->hooks.table_loaded) type->hooks.table_loaded(type, &g_global_db, ref(t));
    }
    for (RecordBindFn RecordTypeHooks::*pass : {&RecordTypeHooks::bind_early, &RecordTypeHooks::bind_main,
                                                 &RecordTypeHooks::bind_late})
      for (uint32_t t = 0; t < block.table_count; ++t) {
        RecordTypeDescriptor* type = &g_record_types[block.tables[t].type_id];
        if (type->hooks.*pass) (type->hooks.*pass)(type, &g_global_db, ref(t));
      }
    for (uint32_t t = 0; t < block.table_count; ++t) {
      RecordTypeDescriptor* type = &g_record_types[block.tables[t].type_id];
      if (type->hooks.create) type->hooks.create(type, &g_global_db, ref(t), 0, block.tables[t].row_count, nullptr);
    }
  }

  AdbTableRef ref(uint32_t table) { return AdbTableRef{&block, &block.tables[table], table}; }
};
