/*
 * Fills the global table of difficulty icons from an asset database. Setting up the record type
 * installs a binding hook, the hook passes the database to the binder, and the binder looks up
 * each slot's key and stores the two column pointers it gets.
 */
#include "play/song/difficulty_records.h"

#include "data/database/asset_database.h"
#include "data/database/record_types.h"

namespace {
// h = h x 33 + c over the name's bytes: the key of a content name.
constexpr uint32_t difficulty_name_key(const char* text) {
  uint32_t h = 0;
  // The cast through signed char makes bytes from 0x80 up count as negative, modulo 2^32, on every
  // platform. "ab" gives 97 x 33 + 98 = 3299.
  for (; *text; ++text) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
  return h;
}

constexpr uint32_t kIconNamespace = difficulty_name_key("difficulty_icon");

void bind_play_records(RecordTypeDescriptor*, AssetDatabase* db, const AdbTableRef& table) {
  play_bind_difficulty_records(table, db);
}

void init_play_records(RecordTypeDescriptor* type) { type->hooks.bind_main = bind_play_records; }

const RecordTypeHooks kPlayRecordsOwner{.init = init_play_records};
}  // namespace

const AssetKey kDifficultyIconKeys[kDifficultyIcons] = {
    {0, 0},
    {kIconNamespace, difficulty_name_key("easy")},
    {kIconNamespace, difficulty_name_key("medium")},
    {kIconNamespace, difficulty_name_key("hard")},
};

DifficultyIcon g_difficulty_icons[kDifficultyIcons] = {};

void play_bind_difficulty_records(const AdbTableRef&, const AssetDatabase* db) {
  g_difficulty_icons[0] = DifficultyIcon{nullptr, nullptr};
  for (int i = 1; i < kDifficultyIcons; ++i) {
    DifficultyIcon icon{nullptr, nullptr};
    const AssetRowHandle row = db ? adb_find_typed(db, kDifficultyIconKeys[i], kRecordBitImage) : AssetRowHandle{};
    // A missing record leaves both pointers null, and the slot is still overwritten, so nothing of
    // an earlier database stays in it.
    if (row != AssetRowHandle{}) adb_row_first_columns(row, db, &icon.image, &icon.bitmap);
    g_difficulty_icons[i] = icon;
  }
}

const RecordTypeOwner kPlayRecordOwners[1] = {{kRecordPlayRecords, &kPlayRecordsOwner}};
