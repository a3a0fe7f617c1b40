/*
 * Ties the built-in sound table to the asset database in two separate steps. Before loading,
 * snd_mark_sfx_assets looks up the table's slot rows in the global database and marks what they
 * depend on in the caller's package masks. When the component is activated, each record is matched
 * by key to a row of the built-in table, its definition becomes an event, and that event is put in
 * the slot with the record's gain and speed.
 */
#include "audio/sounds/sfx_component.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/sounds/events.h"
#include "audio/sounds/records.h"
#include "audio/sounds/slots.h"
#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/database/components.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data/database/refused_rows.h"
#include "data_tables/play/sound_table.h"
#include "platform/os/os_harness_notes.h"

// Set ahead of the binding's null checks, so it can name a table of which no row was bound.
const AdbTableRecord* g_snd_sfx_table = nullptr;
uint32_t g_snd_sfx_bound = 0;

namespace {

constexpr uint32_t kFrontEndSlots = 39;

struct SlotKey {
  uint32_t slot, name, ns;
};

// Binding writes only global state, so there is no object to return.
ComponentObject* activate_sfx(ComponentSlot*, const AdbTableRef& table, const ComponentContext&) {
  snd_bind_sfx_table(table, &g_global_db);
  return nullptr;
}

float read_f32(const uint8_t* bytes) {
  float f;
  std::memcpy(&f, bytes, 4);
  return f;
}

}  // namespace

void snd_bind_sfx_table(const AdbTableRef& table, AssetDatabase* db) {
  g_snd_sfx_table = table.record;
  g_snd_sfx_bound = 0;
  if (!table.record || !table.block || !db) return;
  SlotKey sorted[kSoundTableRows];
  for (uint32_t i = 0; i < kSoundTableRows; ++i)
    sorted[i] = SlotKey{i, kSoundTable[i].name_hash, kSoundTable[i].namespace_hash};
  // The sort and the search below must use this same order, namespace first and then name.
  const auto less = [](const SlotKey& first, const SlotKey& second) { return first.ns != second.ns ? first.ns < second.ns : first.name < second.name; };
  std::sort(sorted, sorted + kSoundTableRows, less);

  for (uint32_t r = 0; r < table.record->row_count; ++r) {
    const AssetKey key = adb_table_key(*table.block, table.index, r);
    const SlotKey probe{0, key.name, key.ns};
    // The search gives the first key not below the probe, which may be another key or the end, so
    // both must be ruled out before at->slot is read.
    const SlotKey* at = std::lower_bound(sorted, sorted + kSoundTableRows, probe, less);
    // A row that names no slot, holds no value or whose definition is
    // missing or unreadable is a damaged row: the start-up's line counts it
    // and the slot stays silent.
    if (at == sorted + kSoundTableRows || at->ns != key.ns || at->name != key.name) {
      adb_note_refused_row(table, r);
      continue;
    }
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, r);
    if (!value || value.size < 16) {
      adb_note_refused_row(table, r);
      continue;
    }
    AssetKey def_key;
    std::memcpy(&def_key, value.data, 8);
    const AssetRowHandle def_row = adb_find_typed(db, def_key, kRecordSoundDefinition);
    const AdbSpan def_span = def_row ? adb_row_column_span(def_row, 0, db) : AdbSpan{};
    SoundDefinitionRow def;
    if (!def_row || !snd_read_definition_row(def_span.data, def_span.size, &def)) {
      adb_note_refused_row(table, r);
      continue;
    }
    const SoundTableRow& row = kSoundTable[at->slot];
    // The event takes an 8-bit limit: 300 becomes 255 here, where a bare cast would give 44.
    const uint8_t limit = static_cast<uint8_t>(std::min<uint32_t>(row.instance_limit, 255));
    const int32_t event = snd_event_for_definition(def.def, def.bytes, limit, row.voice_entries);
    // The record holds speed at byte 8 and gain at byte 12, but the call takes gain first. A full
    // event pool gives event -1, which is refused here and counted with the damaged rows.
    if (snd_bind_slot(at->slot, event, read_f32(value.data + 12), read_f32(value.data + 8))) {
      ++g_snd_sfx_bound;
    } else {
      adb_note_refused_row(table, r);
    }
  }
  char note[48];
  std::snprintf(note, sizeof note, "sound slots bound %u", g_snd_sfx_bound);
  os_harness_note(note);
}

void snd_mark_sfx_assets(void* argument) {
  auto* masks = static_cast<LoadMaskArrays*>(argument);
  if (!masks || !g_global_db.hash) return;
  // Each list has room for the whole table, so neither can overflow however the slots divide.
  AssetRowHandle lists[2][kSoundTableRows];
  uint32_t counts[2] = {0, 0};
  for (uint32_t i = 0; i < kSoundTableRows; ++i) {
    const AssetKey key{kSoundTable[i].namespace_hash, kSoundTable[i].name_hash};
    const AssetRowHandle row = adb_find_typed(&g_global_db, key, kRecordSoundSlotRows);
    if (!row) continue;
    const uint32_t list = i < kFrontEndSlots ? 0 : 1;
    lists[list][counts[list]++] = row;
  }
  for (uint32_t list = 0; list < 2; ++list) {
    if (!counts[list]) continue;
    // The gathered rows must be read by adb_mark_refs before the arena returns to this mark.
    const ArenaMark mark = arena_mark();
    uint32_t n = 0;
    const AssetRowHandle* rows = adb_gather_dependencies(counts[list], lists[list], &n);
    if (rows) adb_mark_refs(n, rows, list == 0 ? SND_MASK_FRONT_END : SND_MASK_PLAY, masks->table_masks);
    arena_restore(mark);
  }
}

void snd_component_sfx_table(ComponentSlot* slot) {
  slot->activation_key = 1;
  slot->activate = activate_sfx;
}
