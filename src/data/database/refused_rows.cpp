#include "data/database/refused_rows.h"

#include <cstdio>

#include "core/text/format.h"
#include "data/archive/mount.h"
#include "data/archive/resident_files.h"
#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/archive/local_file_system.h"
#include "data/loading/global_load.h"

namespace {

struct RefusedRows {
  uint32_t count;
  uint32_t first_type_hash;  // 0 when the row's table is unknown
  uint16_t first_type_id;
  AssetKey first_key;
  char first_file[64];  // the first refused one's name when it was a file
};
RefusedRows g_refused{};
char g_refused_line[kFsPathCapacity + 200];

void note(const AdbTableRecord* record, AssetKey key) {
  if (g_refused.count++ != 0) return;
  g_refused.first_type_hash = record ? record->type_hash : 0;
  g_refused.first_type_id = record ? record->type_id : 0;
  g_refused.first_key = key;
}

// The resident file's name from the mounted directory; "" when unknown.
const char* resident_file_name(int32_t number) {
  if (number < 0 || uint32_t(number) >= g_resident_files.count || !g_archive.dir.valid()) return "";
  const uint32_t entry = uint32_t(g_resident_files.first_entry) + g_resident_files.records[number].entry;
  return entry < g_archive.dir.entry_count() ? g_archive.dir.name(entry) : "";
}

}  // namespace

void adb_note_refused_row(const AdbTableRef& table, uint32_t row) {
  const bool known = table.block && table.record && row < table.record->row_count;
  note(known ? table.record : nullptr, known ? adb_table_key(*table.block, table.index, row) : AssetKey{});
}

void adb_note_refused_row(AssetRowHandle row) {
  const AdbTableRef table = adb_row_table_ref(&g_global_db, row);
  adb_note_refused_row(table, row.row());
}

void adb_note_refused_table(const AdbBlock& block, uint32_t table) {
  if (table >= block.table_count) return;
  const AdbTableRecord& record = block.tables[table];
  note(&record, record.row_count ? adb_table_key(block, table, 0) : AssetKey{});
}

void adb_note_refused_file(int32_t number) {
  const bool first = g_refused.count == 0;
  note(nullptr, AssetKey{});
  if (first) format_print(g_refused.first_file, sizeof g_refused.first_file, "%s", resident_file_name(number));
  // Files are opened when a song starts, after the start-up package's line.
  if (g_archive_mode == kArchiveComplete) adb_report_refused_rows();
}

uint32_t adb_refused_row_count() { return g_refused.count; }

const char* adb_refused_rows_line() {
  if (g_refused.count == 0) return nullptr;
  char path[kFsPathCapacity];
  adb_archive_display_path(path, sizeof path);
  if (g_refused.first_file[0]) {
    format_print(g_refused_line, sizeof g_refused_line,
                 "Kelvo/Strun: its archive %s is damaged: %u row%s refused and left out, the first the file %s", path,
                 g_refused.count, g_refused.count == 1 ? " was" : "s were", g_refused.first_file);
    return g_refused_line;
  }
  format_print(g_refused_line, sizeof g_refused_line,
               "Kelvo/Strun: its archive %s is damaged: %u row%s refused and left out, the first of type %u "
               "(hash %08X) with key %08X:%08X",
               path, g_refused.count, g_refused.count == 1 ? " was" : "s were", unsigned(g_refused.first_type_id),
               g_refused.first_type_hash, g_refused.first_key.ns, g_refused.first_key.name);
  return g_refused_line;
}

void adb_report_refused_rows() {
  if (const char* line = adb_refused_rows_line()) std::fprintf(stderr, "%s\n", line);
  adb_clear_refused_rows();
}

void adb_clear_refused_rows() { g_refused = RefusedRows{}; }
