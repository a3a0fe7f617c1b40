// An archive as the program mounts it: "/host" on a temporary folder served
// by a local file system, the image written there as "kelvo.wad"; and the
// reset of what the global load leaves behind. Shared by the tests, the
// benchmarks and the fuzz targets; no test framework in it.
#pragma once
#include <vector>

#include "core/memory/arena.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/database/game_module.h"
#include "support/test_game_module.h"
#include "data/loading/global_load.h"
#include "data/database/record_types.h"
#include "data/database/draw_hooks.h"
#include "data/archive/resident_files.h"
#include "data_tables/play/record_type_table.h"
#include "support/local_fs_fixture.h"

// Resets what the global load leaves behind.
inline void reset_global_database() {
  g_game_module_hooks = nullptr;
  offer_test_game(nullptr);
  adb_clear_level_stack();
  g_global_block = AdbBlock{};
  g_global_db = AssetDatabase{};
  g_resident_files = ResidentFileTable{};
  adb_set_draw_hooks(nullptr);
  for (uint32_t id = 0; id < kRecordTypeCount; ++id) adb_set_record_type_owner(id, nullptr);
}

// "/host" mounted on a temporary folder; the archive is written there as
// "kelvo.wad" and mounted as the program mounts it.
struct DiskArchive {
  LocalFsFixture fs{true, true};
  ArenaScope arena;  // released before the file system

  DiskArchive() { reset_global_database(); }
  ~DiskArchive() {
    adb_close_archive();
    reset_global_database();
  }
  void write(const std::vector<uint8_t>& image) { fs.dir.write("kelvo.wad", image); }
  // Mounts; true when the mount's reads were started (mode 2).
  bool mount() {
    adb_mount_archive();
    return g_archive_mode == kArchiveOpening;
  }
  bool mount(const std::vector<uint8_t>& image) {
    write(image);
    return mount();
  }
};
