// The difficulty icons that the text panels draw: the image and bitmap
// columns of the difficulty records (record type 20), bound when the play's
// records (type 38) are bound. Slot 0 stays empty. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"
#include "data/database/record_types.h"
#include "generated/content_ids.h"

struct AdbTableRef;
struct AssetDatabase;

struct DifficultyIcon {
  uint8_t* image;   // column 0 of the record
  uint8_t* bitmap;  // column 1
};

constexpr int kDifficultyIcons = 4;

// The record keys of the icons by slot; slot 0's is the empty key.
extern const AssetKey kDifficultyIconKeys[kDifficultyIcons];
extern DifficultyIcon g_difficulty_icons[kDifficultyIcons];

// Binds every icon whose record the database holds; others become empty.
void play_bind_difficulty_records(const AdbTableRef& table, const AssetDatabase* db);
// The song play's hooks for the play's records, whose table binding binds
// the icons; app makes it their owner before the record types register.
extern const RecordTypeOwner kPlayRecordOwners[1];
