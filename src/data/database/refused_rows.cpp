/*
 * Keeps a tally of the rows, tables and files that were refused, and words the messages about
 * them. The functions that count a refusal go through note, which raises the totals and remembers
 * the first one; rows and tables are then also named on standard error through name_refused, while
 * a file shows up only in the summary line. That line is put together from the tally on request,
 * and reporting it empties the tally. All of it lives in static variables without locking.
 */
#include "data/database/refused_rows.h"

#include <cstdio>

#include "core/text/format.h"
#include "data/archive/mount.h"
#include "data/archive/resident_files.h"
#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/database/record_types.h"
#include "data/archive/local_file_system.h"
#include "data/loading/global_load.h"

namespace {

struct RefusedRows {
  uint32_t count;
  uint32_t first_type_hash;  // 0 when the row's table is unknown
  uint16_t first_type_id;
  AssetKey first_key;
  // Left empty for a row or table, which makes the summary fall back to type and key.
  char first_file[64];  // the first refused one's name when it was a file
};
RefusedRows g_refused{};
// Backs the pointer that adb_refused_rows_line returns: clearing the tally leaves the text alone,
// the next line built overwrites it.
char g_refused_line[kFsPathCapacity + 200];
// Refused rows by record type (tables of a type the game does not know
// count under 0), for the start-up's check of the tables it needs.
uint16_t g_refused_by_type[kRecordTypeCount];
// Each refused table or row is named in a line of its own, up to this many
// a run; the damaged line counts them all.
constexpr uint32_t kNamedLines = 40;

void note(const AdbTableRecord* record, AssetKey key) {
  const uint16_t type = record && record->type_id < kRecordTypeCount ? record->type_id : 0;
  // Stops at 65535, since wrapping to 0 would read as nothing refused.
  if (g_refused_by_type[type] != 0xFFFF) ++g_refused_by_type[type];
  // The total goes up on every call, but only the first one gets past this line to fill in the
  // details.
  if (g_refused.count++ != 0) return;
  // The hash is kept even when the type id is 0, so an unknown table can still be identified.
  g_refused.first_type_hash = record ? record->type_hash : 0;
  g_refused.first_type_id = record ? record->type_id : 0;
  g_refused.first_key = key;
}

// The resident file's name from the mounted directory; "" when unknown.
const char* resident_file_name(int32_t number) {
  // The sign is tested before the cast, and each number is checked against its count before it is
  // used as an index.
  if (number < 0 || uint32_t(number) >= g_resident_files.count || !g_archive.dir.valid()) return "";
  const uint32_t entry = uint32_t(g_resident_files.first_entry) + g_resident_files.records[number].entry;
  return entry < g_archive.dir.entry_count() ? g_archive.dir.name(entry) : "";
}

// Names one refused table or row on standard error.
void name_refused(const char* what) {
  // Callers run note first, so the count already includes this refusal: the 40th is still named,
  // the 41st is not. Refused files use up the allowance too.
  if (g_refused.count > kNamedLines) return;
  char path[kFsPathCapacity];
  adb_archive_display_path(path, sizeof path);
  std::fprintf(stderr, "Kelvo/Strun: its archive %s is damaged: %s cannot be read and is left out\n", path, what);
}

}  // namespace

void adb_note_refused_row(const AdbTableRef& table, uint32_t row) {
  // The key can only be looked up for a row inside a known table. Anything else is still counted,
  // under type 0 with an empty key.
  const bool known = table.block && table.record && row < table.record->row_count;
  const AssetKey key = known ? adb_table_key(*table.block, table.index, row) : AssetKey{};
  note(known ? table.record : nullptr, key);
  char what[96];
  format_print(what, sizeof what, "its row %u of type %u (hash %08X) with key %08X:%08X", row,
               known ? unsigned(table.record->type_id) : 0u, known ? table.record->type_hash : 0u, key.ns, key.name);
  name_refused(what);
}

// The handle is resolved against the global database, so it must belong to that one.
void adb_note_refused_row(AssetRowHandle row) {
  const AdbTableRef table = adb_row_table_ref(&g_global_db, row);
  adb_note_refused_row(table, row.row());
}

void adb_note_refused_key(uint32_t type_id, AssetKey key) {
  // There is no table to point at, so a temporary record carries the type; note copies what it
  // keeps. The hash comes from the registered types.
  AdbTableRecord record{};
  record.type_id = static_cast<uint16_t>(type_id < kRecordTypeCount ? type_id : 0);
  record.type_hash = g_record_types[record.type_id].type_hash;
  note(&record, key);
  char what[96];
  format_print(what, sizeof what, "its row of type %u (hash %08X) with key %08X:%08X", unsigned(record.type_id),
               record.type_hash, key.ns, key.name);
  name_refused(what);
}

// A table adds one to the tally however many rows it has. An index past the end is ignored and not
// counted.
void adb_note_refused_table(const AdbBlock& block, uint32_t table) {
  if (table >= block.table_count) return;
  const AdbTableRecord& record = block.tables[table];
  // An empty table has no row 0 to take a key from.
  const AssetKey key = record.row_count ? adb_table_key(block, table, 0) : AssetKey{};
  note(&record, key);
  char what[112];
  format_print(what, sizeof what, "its table %u of type hash %08X with %u rows, the first with key %08X:%08X", table,
               record.type_hash, record.row_count, key.ns, key.name);
  name_refused(what);
}

void adb_note_refused_file(int32_t number) {
  // Has to be read before note raises the count, or no file would ever be the first.
  const bool first = g_refused.count == 0;
  note(nullptr, AssetKey{});
  if (first) format_print(g_refused.first_file, sizeof g_refused.first_file, "%s", resident_file_name(number));
  // Files are opened when a song starts, after the start-up package's line.
  if (g_archive_mode == kArchiveComplete) adb_report_refused_rows();
}

// Prints only: the tally, and with it the limit on named lines, is left as it was.
void adb_name_damaged_row(AssetRowHandle row, const char* what) {
  const AdbTableRef table = adb_row_table_ref(&g_global_db, row);
  const bool known = table.block && table.record && row.row() < table.record->row_count;
  const AssetKey key = known ? adb_table_key(*table.block, table.index, row.row()) : AssetKey{};
  char path[kFsPathCapacity];
  adb_archive_display_path(path, sizeof path);
  std::fprintf(stderr, "Kelvo/Strun: its archive %s is damaged: its row of type %u (hash %08X) with key %08X:%08X %s\n",
               path, known ? unsigned(table.record->type_id) : 0u, known ? table.record->type_hash : 0u, key.ns,
               key.name, what);
}

uint32_t adb_refused_row_count() { return g_refused.count; }

uint32_t adb_refused_rows_of_type(uint32_t type_id) {
  return type_id < kRecordTypeCount ? g_refused_by_type[type_id] : 0;
}

const char* adb_refused_rows_line() {
  if (g_refused.count == 0) return nullptr;
  char path[kFsPathCapacity];
  adb_archive_display_path(path, sizeof path);
  // A first file whose name could not be found takes the wording below, with zeros for type and
  // key.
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

// The line must be built before the clear wipes its numbers. The counts by type go as well, so
// whoever needs adb_refused_rows_of_type has to ask before this.
void adb_report_refused_rows() {
  if (const char* line = adb_refused_rows_line()) std::fprintf(stderr, "%s\n", line);
  adb_clear_refused_rows();
}

// Also lets name_refused print its full number of lines again.
void adb_clear_refused_rows() {
  g_refused = RefusedRows{};
  for (uint16_t& n : g_refused_by_type) n = 0;
}
