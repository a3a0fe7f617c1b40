// Feeds archive images to the mount and the global load as the program
// meets them ("/host/kelvo.wad" through the local file system), then reads
// whatever a successful load offers through every lookup. Shared by the
// libFuzzer target and by the test that runs its seed corpus, so the seeds
// also run in ordinary builds. Header-only: both include it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/database/game_module.h"
#include "support/test_game_module.h"
#include "data/loading/global_load.h"
#include "data/database/record_types.h"
#include "data/archive/resident_files.h"
#include "data_tables/play/record_type_table.h"
#include "support/disk_archive.h"
#include "tools/adb_writer/adb_writer.h"

namespace archive_fuzz {

inline void no_hook() {}
inline uint32_t all_groups() { return 0xFFFFFFFFu; }
// A game module whose hooks do nothing, so that the install path runs.
inline const GameModuleHooks kQuietGame = {no_hook, no_hook, no_hook, nullptr, all_groups, no_hook,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, no_hook,
                                           kGameModulePriority};

// Reads the first and last bytes of a span, so that a span past its memory
// shows under the address sanitizer.
inline uint32_t touch(AdbSpan items) {
  if (!items) return 0;
  uint32_t sum = 0;
  uint32_t n = items.size < 64 ? items.size : 64;
  for (uint32_t i = 0; i < n; ++i) sum += items.data[i];
  if (items.size) sum += items.data[items.size - 1];
  return sum;
}

// Everything a loaded database offers, row by row.
inline uint32_t exercise() {
  uint32_t sum = 0;
  const AdbBlock& b = g_global_block;
  for (uint32_t t = 0; t < b.table_count; ++t) {
    const AdbTableRecord& table = b.tables[t];
    for (uint32_t r = 0; r < table.row_count; ++r) {
      AssetRowHandle row = AssetRowHandle::make(b.prefix, t + 1, r);
      AssetKey key = adb_table_key(b, t, r);
      sum += adb_find_typed(&g_global_db, key, table.type_id).bits;
      sum += adb_resolve_alias(key, &g_global_db).name;
      sum += adb_find_linked_model(key.ns, key.name).bits + adb_find_linked_shapes(key.ns, key.name).bits;
      sum += adb_find_particle_batch(key.ns, key.name) != nullptr;
      for (uint32_t c = 0; c < table.column_count; ++c) {
        sum += touch(adb_row_column_span(row, c, &g_global_db));
        uint64_t offset = 0;
        int32_t size = 0;
        if (adb_locate_row_data(&offset, &size, &g_global_db, row, c)) sum += uint32_t(offset) + uint32_t(size);
      }
      sum += adb_row_extra_word(&g_global_db, row);
      Mat34 world;
      if (adb_row_node_world_matrix(row, &b, &world)) sum += world.r[0].w != 0.0f;
    }
    for (uint32_t group = 0; group < 3; ++group) {
      AssetRowHandle first{};
      sum += adb_table_range(&g_global_db, table.type_id, b.prefix, &first, group);
      std::vector<AssetRowHandle> rows(adb_count_group_rows(b.prefix, &g_global_db, group) + 1);
      sum += adb_list_group_rows(&g_global_db, rows.data(), b.prefix, group);
    }
  }
  for (uint32_t i = 0; i < b.name_count; ++i) {
    uint32_t prefix = 0;
    sum += touch(adb_name_value(b, i)) + adb_find_name_record(&g_global_db, b.names[i].hash, &prefix);
    sum += touch(adb_find_named_blob(&g_global_db, b.names[i].hash, &prefix));
  }
  for (int32_t i = 0; i < g_resident_files.count; ++i) sum += touch(adb_resident_file(i));
  sum += uint32_t(adb_find_archive_file("fonts", "main", ".fnt"));
  return sum;
}

// "/host" on a temporary folder of its own, served by a local file system
// with a running worker; the calling thread is its client.
class Host {
 public:
  // One archive image through the mount, the load, the lookups and the
  // shutdown. Returns the mode the load reached.
  uint8_t run(const uint8_t* data, size_t size) {
    archive_.write(Bytes(data, data + size));
    ArenaScope scope;
    reset_global_database();
    offer_test_game(&kQuietGame);
    adb_register_record_types();
    adb_mount_archive();
    adb_load_global();
    const uint8_t mode = g_archive_mode;
    if (mode == kArchiveMounted) sink_ += exercise();
    adb_shutdown();
    adb_close_archive();
    reset_global_database();
    return mode;
  }

 private:
  DiskArchive archive_;
  uint32_t sink_ = 0;
};

// Valid archives made with the content writer: every column kind, chunks in
// memory, streamed and kept in the archive, aliases with a cycle, name
// records with a node hierarchy, group ranges, resident files, a game module.
inline std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  Bytes image;
  std::string error;

  WadSource root;
  if (wad_write(root, &image, &error)) out.push_back(image);

  Bytes data, late(16, 5), kept(16, 6);
  AdbSource db;
  db.refs = {"data.bin", "late.bin", "/ad/kept.bin"};
  Bytes hierarchy;
  put_u16(&hierarchy, 2);
  for (uint16_t e : {0, 0, 1}) put_u16(&hierarchy, e);
  for (uint16_t p : {0, 1}) put_u16(&hierarchy, p);
  put_align(&hierarchy, 4);
  for (int i = 0; i < 3; ++i) put_u32(&hierarchy, 0);
  put_align(&hierarchy, 16);
  for (int i = 0; i < 24; ++i) put_f32(&hierarchy, 1.0f);
  db.names = {{0x10, hierarchy}, {0x11, {1, 2, 3}}};
  auto keyed = [&](std::vector<AssetKey> keys) {
    std::vector<Bytes> rows;
    for (AssetKey k : keys) rows.push_back(key_bytes(k));
    return adb_pack_fixed(0, &data, rows, 8);
  };
  AdbTableSource game{record_type_hash(84), {{0x84, 1}}, {}, {}, {}, {}};
  AdbTableSource aliases{record_type_hash(1), {{1, 1}, {1, 2}, {1, 3}}, {}, {}, {}, {}};
  aliases.columns = {keyed({{1, 2}, {1, 3}, {1, 2}})};
  AdbTableSource link{record_type_hash(44), {{2, 1}}, {}, {}, {}, {}};
  link.columns = {keyed({{3, 1}})};
  AdbTableSource model{record_type_hash(15), {{3, 1}}, {adb_pack_fixed(0, &data, {Bytes(8, 1)}, 8)}, {}, {}, {}};
  AdbTableSource blob{record_type_hash(5), {{kNamedBlobNamespace, 0x10}}, {}, {}, {0}, {1}};
  AdbTableSource mesh{record_type_hash(14), {{4, 1}, {4, 2}, {4, 3}}, {}, {0, 1, 3}, {}, {}};
  mesh.columns = {adb_pack_offsets(0, &data, {Bytes(3, 1), Bytes(5, 2), Bytes(7, 3)}, 4),
                  adb_pack_fixed(0, &data, {Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)}, 4)};
  AdbTableSource samples{record_type_hash(28), {{5, 0}, {5, 1}, {5, 2}}, {}, {}, {}, {}};
  samples.columns = {adb_per_row_column({0, 1, 2}, {0, 4, 8})};
  AdbTableSource events{record_type_hash(29), {{6, 0}}, {adb_pack_offsets(2, &kept, {Bytes(4)})}, {}, {}, {}};
  db.tables = {game, aliases, link, model, blob, mesh, samples, events};
  WadSource full;
  full.chunks = {WadChunk{}, WadChunk{1}, WadChunk{2}};
  Bytes block;
  if (adb_write(db, &block, &error)) {
    full.files = {{"/adb/global.adb", block, 0}, {"/ad/data.bin", data, 0},      {"/ad/late.bin", late, 1},
                  {"/ad/kept.bin", kept, 2},     {"/rfr/fonts/main.fnt", {'F'}, 0}, {"/rfr/fonts/big.fnt", {'B'}, 1}};
    if (wad_write(full, &image, &error)) out.push_back(image);
  }
  // A database without tables, and a directory named like the database.
  AdbSource empty;
  if (adb_write(empty, &block, &error)) {
    WadSource w;
    w.chunks = {WadChunk{}};
    w.files = {{"/adb/global.adb", block, 0}};
    if (wad_write(w, &image, &error)) out.push_back(image);
    w.files = {{"/adb/global.adb/x", block, 0}};
    if (wad_write(w, &image, &error)) out.push_back(image);
  }
  return out;
}

}  // namespace archive_fuzz
