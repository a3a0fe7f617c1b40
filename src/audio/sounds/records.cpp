#include "audio/sounds/records.h"

#include <cstring>

#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/voices/source_voices.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/loading/global_load.h"
#include "data/database/record_owner.h"
#include "data/database/record_types.h"
#include "data/database/refused_rows.h"
#include "platform/os/byte_order.h"

namespace {

constexpr uint32_t kMaxKeysPerDefinition = 256;

void put16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

// ---- Samples (type 28) ----------------------------------------------------

uint32_t row_bits(const AdbTableRef& table, uint32_t row) {
  return AssetRowHandle::make(table.block ? table.block->prefix : 0, table.index + 1, row).bits;
}

// The sample of a row: a row seen before keeps its index (definitions hold
// it) and takes its new record; a new row registers.
int32_t take_row(const AdbSpan& row, uint32_t bits) {
  int32_t index = snd_find_sample_by_row(bits);
  if (index >= 0) return snd_update_sample_record(index, row.data, row.size) ? index : -1;
  index = snd_register_sample(row.data, row.size);
  snd_set_sample_row(index, bits);
  return index;
}

void refresh_samples(RecordTypeDescriptor*, const AdbTableRef& table, uint32_t first, uint32_t span,
                     const uint32_t* skip) {
  adb_each_row_in_span(table, first, span, skip, [&](uint32_t red) {
    const AdbSpan row = adb_table_column(*table.block, table.index, 0, red);
    take_row(row, row_bits(table, red));
  });
}

// A row that is no longer ready: its sample falls silent and the voices that
// play its data stop before the data goes.
void silence_row(uint32_t bits) {
  const int32_t index = snd_find_sample_by_row(bits);
  if (index < 0) return;
  const SampleInfo* s = snd_sample(index);
  // The entries let go of those voices too, so that none can take a voice
  // that is later given to another entry.
  for (uint32_t e = 0; e < g_snd_event_count; ++e) {
    SoundEvent& ev = g_snd_events[e];
    for (uint32_t k = 0; ev.entries && k < ev.entries_in_use; ++k) {
      EventVoiceEntry& entry = ev.entries[k];
      if (entry.has_voice && entry.voice < SND_VOICES && g_snd_voices[entry.voice].sample == s) entry.has_voice = 0;
    }
  }
  for (uint32_t v = 0; v < SND_VOICES; ++v)
    if (g_snd_voices[v].state == SND_VOICE_ACTIVE && g_snd_voices[v].sample == s) snd_voice_destroy(v);
  snd_clear_sample_data(index);
}

bool row_blocked(const AdbTableRef& table, uint32_t row) {
  const RecordTypeState& st = g_record_type_states[table.record->type_id];
  return st.blocked_bits && row < st.blocked_capacity && (st.blocked_bits[row / 32] >> (row % 32) & 1u);
}

// Where each ready row's data is: a streamed sample's column 1 lies in the
// archive (a per-row column, so that the other rows' column 1 can name a
// loaded file and they load with their packages); an in-memory sample's
// data follows its record.
void place_samples(RecordTypeDescriptor*, AssetDatabase* db, const AdbTableRef& table, uint32_t first,
                   uint32_t span, const uint32_t* skip) {
  adb_each_row_in_span(table, first, span, skip, [&](uint32_t red) {
    if (row_blocked(table, red)) {
      silence_row(row_bits(table, red));
      return;
    }
    const AdbSpan row = adb_table_column(*table.block, table.index, 0, red);
    const int32_t index = take_row(row, row_bits(table, red));
    if (index < 0) {
      adb_note_refused_row(table, red);
      return;
    }
    const SampleInfo* s = snd_sample(index);
    if (!s->streamed) {
      snd_set_sample_memory(index);
      return;
    }
    snd_clear_sample_data(index);
    if (table.record->column_count < 2 || !db) return;
    uint64_t offset = 0;
    int32_t size = 0;
    const AssetRowHandle handle{row_bits(table, red)};
    const char* path = adb_locate_row_data(&offset, &size, db, handle, 1);
    // A per-row column has no size of its own (-1): the record's length.
    const uint32_t bytes = size < 0 ? s->format.data_bytes : static_cast<uint32_t>(size);
    if (path) snd_set_sample_stream(index, path, offset, bytes);
  });
}

const RecordTypeHooks kSampleOwner{.refresh = refresh_samples, .create = place_samples, .recreate = place_samples};

// ---- Definitions (type 29) ------------------------------------------------

// Each definition's sample keys become sample indices (-1: no such sample).
void bind_definitions(RecordTypeDescriptor*, AssetDatabase* db, const AdbTableRef& table) {
  int32_t map[kMaxKeysPerDefinition];
  for (uint32_t r = 0; r < table.record->row_count; ++r) {
    const AdbSpan span = adb_table_column(*table.block, table.index, 0, r);
    SoundDefinitionRow row;
    if (!snd_read_definition_row(span.data, span.size, &row)) {
      // A row whose data is not in memory yet is not damaged.
      if (span) adb_note_refused_row(table, r);
      continue;
    }
    const uint32_t n = row.key_count < kMaxKeysPerDefinition ? row.key_count : kMaxKeysPerDefinition;
    for (uint32_t k = 0; k < n; ++k) {
      AssetKey key;
      std::memcpy(&key, reinterpret_cast<const uint8_t*>(row.keys) + 8 * k, 8);
      const AssetRowHandle sample = adb_find_typed(db, key, kRecordSoundSample);
      const AdbSpan data = sample ? adb_row_column_span(sample, 0, db) : AdbSpan{};
      map[k] = data ? snd_find_sample(data.data) : -1;
    }
    snd_remap_packed_indices(row.def, row.bytes, map, n);
  }
}

// The sample keys a definition lists.
uint32_t definition_key_count(const AdbSpan& span) {
  SoundDefinitionRow row;
  return snd_read_definition_row(span.data, span.size, &row) ? row.key_count : 0;
}
void definition_keys(const AdbSpan& span, RowKeySink* sink) {
  SoundDefinitionRow row;
  if (!snd_read_definition_row(span.data, span.size, &row)) return;
  for (uint32_t k = 0; k < row.key_count && !sink->full(); ++k)
    sink->add_bytes(reinterpret_cast<const uint8_t*>(row.keys) + 8 * k);
}

const RecordTypeHooks kDefinitionOwner{.count_refs_a = adb_count_refs_with<definition_key_count>,
                                       .gather_refs_a = adb_gather_refs_with<definition_keys>,
                                       .bind_main = bind_definitions};

// ---- Sound-slot rows (type 46): each begins with its definition's key ------

const RecordTypeHooks kSlotRowOwner{.count_refs_a = adb_count_row_key_refs, .gather_refs_a = adb_gather_row_key_refs};

}  // namespace

bool snd_read_definition_row(uint8_t* row, size_t bytes, SoundDefinitionRow* out) {
  if (!row || bytes < 8) return false;
  const uint32_t n = os_le32(row), def_bytes = os_le32(row + 4);
  const uint64_t start = 8 + uint64_t{n} * 8;
  if (start > bytes || def_bytes > bytes - start) return false;
  out->keys = reinterpret_cast<const AssetKey*>(row + 8);
  out->key_count = n;
  out->def = row + start;
  out->bytes = def_bytes;
  return true;
}

uint32_t snd_remap_packed_indices(uint8_t* def, size_t bytes, const int32_t* map, uint32_t map_count) {
  if (!def || bytes < 4) return 0;
  const bool references = def[0] & 0x01;
  uint32_t rewritten = 0;
  size_t at = 4;
  for (uint32_t e = 0; e < def[1] && at + 4 <= bytes; ++e) {
    const uint8_t flags = def[at];
    size_t fields = 0;
    for (int bit = 1; bit <= 6; ++bit) fields += (flags >> bit) & 1;
    const bool variation = flags & 0x01;
    const bool has_reference = references && variation;
    const size_t size = 4 + 4 * (fields + (has_reference ? 1 : 0));
    if (at + size > bytes) break;
    if (variation) {
      const uint16_t local = static_cast<uint16_t>(def[at + 2] | def[at + 3] << 8);
      const int32_t index = local < map_count ? map[local] : -1;
      put16(def + at + 2, index < 0 ? 0xffff : static_cast<uint16_t>(index));
      if (has_reference) {
        const uint32_t local_ref = os_le32(def + at + 4);
        const int32_t ref = local_ref < map_count ? map[local_ref] : -1;
        const uint32_t v = static_cast<uint32_t>(ref);
        for (int b = 0; b < 4; ++b) def[at + 4 + b] = static_cast<uint8_t>(v >> (8 * b));
      }
      ++rewritten;
    }
    at += size;
  }
  return rewritten;
}

const RecordTypeOwner kSoundRecordOwners[3] = {
    {kRecordSoundSample, &kSampleOwner},
    {kRecordSoundDefinition, &kDefinitionOwner},
    {kRecordSoundSlotRows, &kSlotRowOwner},
};
