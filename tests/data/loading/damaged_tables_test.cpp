// Each table of the built archive damaged in turn, in a copy of the archive:
// a type hash the game does not know leaves the table out and names it in
// the damaged line; a row count past what a table can hold, or one row fewer
// or more than it holds, stops the load with the archive's message naming
// the table.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/archive/dir.h"
#include "data/archive/mount.h"
#include "data/database/block.h"
#include "data/database/refused_rows.h"
#include "data/loader_fixture.h"
#include "data/loading/global_load.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// The copy linked into a fresh world, mounted and its database loaded.
void load_copy(LoaderWorld* world, const std::string& copy) {
  fs::create_hard_link(copy, world->fs.dir.file("kelvo.wad"));
  adb_mount_archive();
  ASSERT_EQ(g_archive_mode, kArchiveOpening);
  adb_request_wait_all();
  world->fs.fs->ops->stop(world->fs.fs);
  adb_load_global();
}

bool patch(const std::string& path, uint64_t offset, uint32_t value, uint32_t* old = nullptr) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool ok = !old || ::pread(fd, old, 4, off_t(offset)) == 4;
  ok = ok && ::pwrite(fd, &value, 4, off_t(offset)) == 4;
  ::close(fd);
  return ok;
}

TEST(DamagedTables, EachTableOfTheBuiltArchiveIsNamedWhenItsTypeOrRowCountIsDamaged) {
  TempFolder dir;
  const std::string copy = dir.file("kelvo.wad");
  fs::copy_file(fs::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad", copy);

  // Where the table records lie in the file.
  uint64_t tables_at = 0;
  uint32_t table_count = 0;
  std::vector<uint32_t> row_counts;
  {
    LoaderWorld clean;
    load_copy(&clean, copy);
    ASSERT_NE(g_archive_mode, kArchiveNone) << adb_archive_failure();
    EXPECT_EQ(adb_refused_row_count(), 0u) << adb_refused_rows_line();
    const uint32_t entry = adb_find_global_entry(g_archive.dir);
    ASSERT_NE(entry, kNoEntry);
    const ArchiveEntry e = g_archive.dir.entry(entry);
    const uint64_t block_at = uint64_t(g_archive.dir.chunk(e.chunk_index()).file_offset) + e.data_offset();
    AdbBlockHeader h;
    std::memcpy(&h, g_global_block.base, sizeof h);
    tables_at = block_at + h.tables;
    table_count = g_global_block.table_count;
    for (uint32_t t = 0; t < table_count; ++t) row_counts.push_back(g_global_block.tables[t].row_count);
    // The file holds the block as it was loaded.
    uint32_t first_hash = 0;
    ASSERT_TRUE(patch(copy, tables_at, g_global_block.tables[0].type_hash, &first_hash));
    ASSERT_EQ(first_hash, g_global_block.tables[0].type_hash);
  }
  ASSERT_GT(table_count, 10u);

  char words[96];
  for (uint32_t t = 0; t < table_count; ++t) {
    const uint64_t record = tables_at + uint64_t(t) * sizeof(AdbTableRecord);
    uint32_t hash = 0;
    {
      SCOPED_TRACE("table " + std::to_string(t) + " under a type hash the game does not know");
      ASSERT_TRUE(patch(copy, record, 0xDEADBEEFu, &hash));
      LoaderWorld world;
      load_copy(&world, copy);
      EXPECT_NE(g_archive_mode, kArchiveNone) << adb_archive_failure();
      const char* line = adb_refused_rows_line();
      ASSERT_NE(line, nullptr);
      EXPECT_NE(std::strstr(line, "is damaged: 1 row was refused and left out, the first of type 0 (hash DEADBEEF)"),
                nullptr)
          << line;
      ASSERT_TRUE(patch(copy, record, hash));
    }
    const uint32_t rows = row_counts[t];
    // A count the table cannot hold, one row fewer than it holds (the rest
    // of its arrays then belongs to nothing) and one more (its arrays run
    // into what follows them).
    for (const uint32_t damaged : {0x10001u, rows - 1, rows + 1}) {
      if (rows == 0) continue;
      SCOPED_TRACE("table " + std::to_string(t) + " with " + std::to_string(damaged) + " rows of its " +
                   std::to_string(rows));
      ASSERT_TRUE(patch(copy, record + 4, damaged));
      LoaderWorld world;
      load_copy(&world, copy);
      EXPECT_EQ(g_archive_mode, kArchiveNone);
      const char* failure = adb_archive_failure();
      ASSERT_NE(failure, nullptr);
      std::snprintf(words, sizeof words, "(its table %u of type hash %08X with %u rows)", t, hash, damaged);
      EXPECT_NE(std::strstr(failure, words), nullptr) << failure;
      ASSERT_TRUE(patch(copy, record + 4, rows));
    }
  }
}

}  // namespace
