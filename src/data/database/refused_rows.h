// Rows whose data a check refused while a package loaded (a damaged
// texture, font or sound row). The game goes on without them: each is named
// on standard error as it is refused (its type and key), and one line counts
// them when the start-up package completes. Main thread.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"

struct AdbBlock;
struct AdbTableRef;

// Counts a refused row; the first one counted is the one the line names.
void adb_note_refused_row(const AdbTableRef& table, uint32_t row);
void adb_note_refused_row(AssetRowHandle row);
// Counts the row of `type_id` that `key` should name when it names none
// that can be read (a key of a record that finds no row, or a short one).
void adb_note_refused_key(uint32_t type_id, AssetKey key);

// Counts a table left out whole (its type hash is no type the game knows):
// the line names it by its type hash and its first row's key.
void adb_note_refused_table(const AdbBlock& block, uint32_t table);

// Counts a refused resident file (a damaged analysis or visibility file);
// the line names it when it is the first.
void adb_note_refused_file(int32_t resident_number);

// Names a damaged row on standard error at once, in one line: the archive,
// the row's type and key, then `what` ("holds packets ..."). For damage met
// after the start-up (a stream's packets as they play).
void adb_name_damaged_row(AssetRowHandle row, const char* what);

uint32_t adb_refused_row_count();
// Rows of a record type refused since the count began (0: tables of a type
// the game does not know).
uint32_t adb_refused_rows_of_type(uint32_t type_id);

// The line for the rows refused so far, naming the archive, how many rows
// and the first one's type and key; null when none were.
const char* adb_refused_rows_line();

// Prints that line on standard error, if there is one, and starts counting
// again.
void adb_report_refused_rows();

// Forgets what was counted (a new run of the loader).
void adb_clear_refused_rows();
