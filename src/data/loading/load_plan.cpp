// The group plan of the streamed data by load mask, and the chunk plans laid
// out for a chosen mask.
#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/database/game_module.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data/archive/resident_files.h"

namespace {

// Marks an item whose mask is 0. The group loop keeps g below value_count, so such an item matches
// no group and is never planned.
constexpr uint32_t kNoGroup = 0xFFFFFFFFu;
constexpr uint32_t kTextureSizeMask = 0x3FFFFFFFu;  // the top two bits of the size word are flags

// One row or resident file whose data lies in a streamed chunk.
struct PlanItem {
  uint32_t chunk;
  // Counted from the start of the archive, not of the chunk.
  uint32_t file_offset;
  uint32_t order;        // tie-break: the order of discovery
  uint32_t exact_bytes;  // the row's own size when its column knows it, else 0xFFFFFFFF
  uint32_t stored;
  uint32_t memory;
  uint32_t row;          // handle bits or resident-file record
  uint32_t mask;
  uint32_t group;
  uint16_t alignment;
  uint8_t flags;
};

// The alignment must be a power of two, since the mask clears low bits: 13 with align 4 gives 16.
uint32_t align_up32(uint64_t value, uint32_t align) { return static_cast<uint32_t>((value + align - 1) & ~uint64_t(align - 1)); }
uint64_t align_up64(uint64_t value, uint64_t align) { return (value + align - 1) & ~(align - 1); }


// With a bit set, row 37 is bit 5 of word 1, and a row past the capacity is not resident. Without
// one, a single resident row makes every row of the type count as resident.
bool row_is_resident(const RecordTypeState& state, uint32_t row) {
  if (state.resident_bits) return row < state.resident_capacity && (state.resident_bits[row / 32] >> (row % 32) & 1u);
  return state.resident_rows != 0;
}

// The resident-file flag wins over the chunk's kind, so such an item never carries the texture
// flag and takes as much memory as it has stored bytes.
uint8_t chunk_flags_of(const ArchiveChunk& chunk, bool resident_file) {
  uint8_t f = chunk.kind2 == 1 ? kSegmentChunkPlanFlag : 0;
  if (resident_file) return f | kSegmentResidentFiles;
  return chunk.kind == 1 ? uint8_t(f | kSegmentTexture) : f;
}

// The rows and resident files of the streamed chunks, with their masks.
uint32_t collect_items(PlanItem* items, const LoadMaskArrays& masks, bool count_only) {
  // Runs twice: with count_only to size the array, then to fill it. Both passes must skip the same
  // rows, or the second writes a different number of items than was allocated.
  const AdbBlock& b = g_global_block;
  const ArchiveDir& dir = g_archive.dir;
  uint32_t n = 0;
  for (uint32_t t = 0; t < b.table_count; ++t) {
    const AdbTableRecord& table = b.tables[t];
    if (!table.type_id || table.column_count == 0) continue;
    const AdbColumnRecord& col = b.columns[t][0];
    if (col.flags & kColumnFixedStride) continue;
    const RecordTypeState& state = g_record_type_states[table.type_id];
    const RecordTypeDescriptor& type = g_record_types[table.type_id];
    for (uint32_t r = 0; r < table.row_count; ++r) {
      const uint32_t ref = adb_column_row_ref(b, t, 0, r);
      if (ref >= b.ref_count) continue;
      const AdbFileRef& fr = b.refs[ref];
      if (!(fr.chunk_flags & kChunkStreamed) || (fr.chunk_flags & kChunkInArchive) || fr.chunk >= dir.chunk_count())
        continue;
      if (row_is_resident(state, r)) continue;
      const ArchiveChunk c = dir.chunk(fr.chunk);
      const uint64_t offset = fr.file_offset + adb_column_row_offset(b, t, 0, r);
      // The plan keeps 32-bit file offsets, so a row that starts beyond them is left out rather
      // than wrapped to a wrong place.
      if (offset > 0xFFFFFFFFu) continue;
      const bool texture = c.kind == 1;
      uint32_t memory = 0;
      if (texture) {
        // The decoded size lives in column 1, which must be in memory.
        AdbSpan size = adb_table_column(b, t, 1, r);
        if (size.size < 4) continue;
        uint32_t word;
        std::memcpy(&word, size.data, 4);
        // The flag bits go first, so 0xC0000010 counts as 16 bytes. Rounding to 4 keeps a
        // following texture aligned, which is why textures pass the alignment test in
        // adb_plan_groups.
        memory = align_up32(uint64_t(word & kTextureSizeMask) + kDdsHeaderBytes, 4);
      }
      if (!count_only) {
        PlanItem& it = items[n];
        it.chunk = fr.chunk;
        it.file_offset = static_cast<uint32_t>(offset);
        it.order = n;
        it.exact_bytes = 0xFFFFFFFFu;
        if (col.flags & kColumnOneRef) {
          // There is one offset more than there are rows, so the last row has an end too: with
          // offsets 0, 40 and 100, row 1 has 60 bytes.
          const uint32_t* offsets = b.at<uint32_t>(col.data, table.row_count + 1);
          it.exact_bytes = offsets[r + 1] - offsets[r];
        }
        it.memory = memory;
        it.row = AssetRowHandle::make(b.prefix, t + 1, r).bits;
        it.mask = masks.table_masks[t][r];
        it.alignment = texture ? 4 : static_cast<uint16_t>(type.alignment ? type.alignment : 1);
        it.flags = chunk_flags_of(c, false);
      }
      ++n;
    }
  }
  const ResidentFileTable& rf = g_resident_files;
  for (uint32_t i = 0; i < rf.count; ++i) {
    const uint32_t entry = uint32_t(rf.first_entry) + rf.records[i].entry;
    if (entry >= dir.entry_count()) continue;
    const ArchiveEntry e = dir.entry(entry);
    if (e.is_dir() || e.chunk_index() >= dir.chunk_count()) continue;
    const ArchiveChunk c = dir.chunk(e.chunk_index());
    if (!(c.flags & kChunkStreamed) || (c.flags & kChunkInArchive)) continue;
    const uint64_t offset = uint64_t(c.file_offset) + e.data_offset();
    if (offset > 0xFFFFFFFFu) continue;
    if (!count_only) {
      PlanItem& it = items[n];
      it.chunk = e.chunk_index();
      it.file_offset = static_cast<uint32_t>(offset);
      it.order = n;
      it.exact_bytes = 0xFFFFFFFFu;
      it.memory = 0;
      // Here the word is an index into the resident-file records, not a handle;
      // kSegmentResidentFiles in the flags tells the two apart.
      it.row = i;
      it.mask = masks.resident_file_masks[i];
      // The field has 16 bits: 0x10000 would be cut to 0, so larger alignments are held at 0x8000.
      it.alignment = static_cast<uint16_t>(c.memory_alignment() > 0x8000 ? 0x8000 : c.memory_alignment());
      it.flags = chunk_flags_of(c, true);
    }
    ++n;
  }
  return n;
}

// A row's stored bytes run to the next item's data (the next distinct
// offset) or to the chunk's end; a row whose column knows its size takes no
// more than that.
void size_items(PlanItem* items, uint32_t count) {
  // Needs the items sorted by chunk and file offset, since it looks only forward. Offsets 100, 100
  // and 160 in a chunk ending at 200 give 60, 60 and 40 bytes; the strict comparison passes over
  // the duplicate, which would otherwise get 0.
  const ArchiveDir& dir = g_archive.dir;
  for (uint32_t i = 0; i < count; ++i) {
    PlanItem& it = items[i];
    const ArchiveChunk c = dir.chunk(it.chunk);
    uint64_t end = uint64_t(c.file_offset) + c.stored_size;
    for (uint32_t j = i + 1; j < count && items[j].chunk == it.chunk; ++j) {
      if (items[j].file_offset > it.file_offset) {
        end = items[j].file_offset;
        break;
      }
    }
    uint64_t stored = end > it.file_offset ? end - it.file_offset : 0;
    if (it.exact_bytes < stored) stored = it.exact_bytes;
    it.stored = static_cast<uint32_t>(stored);
    if (!(it.flags & kSegmentTexture)) it.memory = it.stored;
  }
}

struct Run {
  ChunkSegment segment;
  uint32_t chunk;
  // An index, because the list is built in scratch memory and copied to the arena only after the
  // group's last run is closed.
  uint32_t first_relocation;
};

}  // namespace

// Clears the old plan first, so an early return leaves an empty one. It reads the bound block, the
// type states and the resident-file table, so these must be built before it. Groups, segments and
// relocations go to the arena and outlive the call; the rest is scratch memory.
void adb_plan_groups() {
  g_global_db.group_count = 0;
  g_global_db.group_plan = nullptr;
  const AdbBlock& b = g_global_block;
  if (!b.tables || !g_archive.dir.valid()) return;
  uint8_t* const scratch_mark = arena_scratch_mark();

  // 1. A mask word for every row and resident file; mark_preloads marks them.
  LoadMaskArrays masks;
  masks.table_masks = arena_scratch_array<uint32_t*>(b.table_count);
  for (uint32_t t = 0; t < b.table_count; ++t) {
    masks.table_masks[t] = arena_scratch_array<uint32_t>(b.tables[t].row_count);
    std::memset(masks.table_masks[t], 0, 4 * size_t(b.tables[t].row_count));
  }
  masks.resident_file_masks = arena_scratch_array<uint32_t>(g_resident_files.count);
  std::memset(masks.resident_file_masks, 0, 4 * size_t(g_resident_files.count));
  const GameModuleHooks* hooks = g_game_module_hooks;
  // The hook starts from zeroed masks, so what it leaves unmarked joins no group. Without the hook
  // everything gets mask 1 and falls into a single group.
  if (hooks && hooks->mark_preloads) {
    hooks->mark_preloads(&masks);
  } else {
    for (uint32_t t = 0; t < b.table_count; ++t)
      for (uint32_t r = 0; r < b.tables[t].row_count; ++r) masks.table_masks[t][r] = 1;
    for (uint32_t i = 0; i < g_resident_files.count; ++i) masks.resident_file_masks[i] = 1;
  }

  // The data that would stream, in chunk and file order.
  const uint32_t item_count = collect_items(nullptr, masks, true);
  PlanItem* items = arena_scratch_array<PlanItem>(item_count);
  collect_items(items, masks, false);
  // std::sort is not stable, so the order of discovery settles equal offsets and keeps the plan
  // repeatable.
  std::sort(items, items + item_count, [](const PlanItem& item, const PlanItem& plan_item) {
    if (item.chunk != plan_item.chunk) return item.chunk < plan_item.chunk;
    if (item.file_offset != plan_item.file_offset) return item.file_offset < plan_item.file_offset;
    return item.order < plan_item.order;
  });
  size_items(items, item_count);

  // 2-3. The distinct non-zero mask values that have something to load.
  uint32_t* values = arena_scratch_array<uint32_t>(item_count);
  uint32_t value_count = 0;
  for (uint32_t i = 0; i < item_count; ++i)
    if (items[i].mask) values[value_count++] = items[i].mask;
  // A group is one exact mask value, not one bit: masks 2, 1, 3, 2 and 0 give the values 1, 2 and
  // 3. A load mask of 1 then takes groups 1 and 3, so a row wanted by several loads is planned
  // once.
  std::sort(values, values + value_count);
  value_count = static_cast<uint32_t>(std::unique(values, values + value_count) - values);
  uint32_t* group_items = arena_scratch_array<uint32_t>(value_count + 1);
  std::memset(group_items, 0, 4 * size_t(value_count + 1));
  for (uint32_t i = 0; i < item_count; ++i) {
    items[i].group = kNoGroup;
    if (!items[i].mask) continue;
    items[i].group = static_cast<uint32_t>(adb_find_u32(values, values + value_count, items[i].mask) - values);
    ++group_items[items[i].group];
  }
  if (value_count == 0) {
    arena_scratch_restore(scratch_mark);
    return;
  }

  // 4-6. Per group, runs of consecutive items of one chunk with the same
  // flags become segments, each with its relocation records.
  auto* groups = static_cast<ChunkGroup*>(arena_alloc(sizeof(ChunkGroup) * value_count, 8));
  Run* runs = arena_scratch_array<Run>(item_count);
  // One record per item and one closing record per run; a run holds at least one item, so twice
  // the item count is enough.
  SegmentRelocation* relocs = arena_scratch_array<SegmentRelocation>(2 * uint64_t(item_count));
  for (uint32_t g = 0; g < value_count; ++g) {
    uint32_t run_count = 0, reloc_count = 0;
    ChunkGroup& group = groups[g];
    group = ChunkGroup{values[g], 0, 1, nullptr, 0, 0, 0};
    uint64_t stored_total = 0, memory_total = 0;
    for (uint32_t i = 0; i < item_count; ++i) {
      const PlanItem& it = items[i];
      if (it.group != g) continue;
      Run* run = run_count ? &runs[run_count - 1] : nullptr;
      const bool texture = it.flags & kSegmentTexture;
      // A segment is read as one piece, so its file bytes must follow on: after a run at 100 with
      // 60 bytes, an item at 160 joins, while one at 164 or a duplicate at 100 starts a new run.
      // An item whose alignment does not divide the memory laid so far also starts one, because
      // adb_plan_chunks aligns only the start of a segment.
      bool joins = run && run->chunk == it.chunk && run->segment.flags == it.flags &&
                   uint64_t(run->segment.file_offset) + run->segment.stored_bytes == it.file_offset &&
                   run->segment.relocation_count < 0xFFFEu &&
                   uint64_t(run->segment.memory_bytes) + it.memory <= 0xFFFFFFFFu &&
                   (texture || run->segment.memory_bytes % it.alignment == 0);
      if (!joins) {
        // Closes the previous run with its end in file and memory, before the next run's
        // first_relocation is taken. The loader finds a row's size as the difference to the
        // following record, so the last row needs one as well.
        if (run) relocs[reloc_count++] = SegmentRelocation{run->segment.file_offset + run->segment.stored_bytes,
                                                          run->segment.memory_bytes, 0};
        run = &runs[run_count++];
        run->segment = ChunkSegment{it.flags, 0, it.file_offset, 0, 0, 1, nullptr};
        run->chunk = it.chunk;
        run->first_relocation = reloc_count;
      }
      relocs[reloc_count++] = SegmentRelocation{it.file_offset, run->segment.memory_bytes, it.row};
      run->segment.relocation_count++;
      run->segment.stored_bytes += it.stored;
      run->segment.memory_bytes += it.memory;
      if (it.alignment > run->segment.alignment) run->segment.alignment = it.alignment;
      stored_total += it.stored;
      memory_total += it.memory;
      group.total_rows++;
    }
    // The loop closes a run only when another begins, so the last one is closed here.
    if (run_count) {
      const Run& last = runs[run_count - 1];
      relocs[reloc_count++] =
          SegmentRelocation{last.segment.file_offset + last.segment.stored_bytes, last.segment.memory_bytes, 0};
    }
    group.total_stored = stored_total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(stored_total);
    group.total_memory = memory_total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(memory_total);
    group.segment_count = static_cast<uint16_t>(std::min<uint32_t>(run_count, 0xFFFF));
    group.segments = static_cast<ChunkSegment*>(arena_alloc(sizeof(ChunkSegment) * (run_count + 1u), 8));
    auto* kept = static_cast<SegmentRelocation*>(arena_alloc(sizeof(SegmentRelocation) * (reloc_count + 1u), 4));
    std::memcpy(kept, relocs, sizeof(SegmentRelocation) * reloc_count);
    for (uint32_t s = 0; s < group.segment_count; ++s) {
      group.segments[s] = runs[s].segment;
      // If the first run has 3 items, its closing record makes 4, and the second run's records
      // begin at kept + 4.
      group.segments[s].relocations = kept + runs[s].first_relocation;
      if (runs[s].segment.alignment > group.largest_alignment) group.largest_alignment = runs[s].segment.alignment;
    }
  }
  g_global_db.group_count = static_cast<uint16_t>(value_count);
  g_global_db.group_plan = groups;
  arena_scratch_restore(scratch_mark);
}

// Adds to what size already holds, so a fresh plan needs it zeroed. On false, total_bytes is
// unchanged but the counts and the largest alignment have grown.
bool adb_plan_size(const ChunkGroup* groups, uint32_t group_count, ChunkPlanSize* size, uint32_t mask) {
  uint64_t total = size->total_bytes;
  for (uint32_t g = 0; g < group_count; ++g) {
    if (!(groups[g].mask & mask)) continue;
    for (uint32_t s = 0; s < groups[g].segment_count; ++s) {
      const ChunkSegment& seg = groups[g].segments[s];
      // Must match the layout in adb_plan_chunks. From 10 bytes, a segment of 20 aligned to 16
      // starts at 16 and makes the total 36.
      total = align_up64(total, seg.alignment) + seg.memory_bytes;
      size->record_count++;
      size->relocation_count += seg.relocation_count + 1u;
      if (seg.alignment > size->largest_alignment) size->largest_alignment = seg.alignment;
    }
  }
  // With no matching segment, 1 still gives the caller a usable alignment for its allocation.
  if (size->largest_alignment == 0) size->largest_alignment = 1;
  if (total > 0xFFFFFFFFu) return false;
  size->total_bytes = static_cast<uint32_t>(total);
  return true;
}

// The memory must be sized by adb_plan_size for the same groups and mask, and its base aligned to
// the largest alignment, because segments are aligned only as offsets from that base.
uint32_t adb_plan_chunks(uint32_t group_count, const ChunkGroup* groups, ChunkPlanSize* size,
                         const ChunkPlanMemory& memory, uint32_t mask) {
  *size = ChunkPlanSize{1, 0, 0, 0};
  uint64_t offset = 0;
  uint32_t records = 0, relocs = 0;
  for (uint32_t g = 0; g < group_count; ++g) {
    if (!(groups[g].mask & mask)) continue;
    for (uint32_t s = 0; s < groups[g].segment_count; ++s) {
      const ChunkSegment& seg = groups[g].segments[s];
      offset = align_up64(offset, seg.alignment);
      ChunkPlanRecord& rec = memory.records[records++];
      rec = ChunkPlanRecord{};
      rec.flags = seg.flags;
      rec.relocation_count = seg.relocation_count;
      rec.file_offset = seg.file_offset;
      rec.bytes = seg.stored_bytes;
      rec.memory_bytes = seg.memory_bytes;
      rec.destination = memory.base + offset;
      rec.alignment = seg.alignment;
      rec.relocations = memory.relocations + relocs;
      // The bound includes the closing record. Offsets become addresses: 64 in a segment placed at
      // 0x1000 becomes 0x1040.
      for (uint32_t i = 0; i <= seg.relocation_count; ++i) {
        const SegmentRelocation& r = seg.relocations[i];
        rec.relocations[i] = PlanRelocation{r.file_offset, rec.destination + r.memory_offset, r.row};
      }
      relocs += seg.relocation_count + 1u;
      offset += seg.memory_bytes;
      if (seg.alignment > size->largest_alignment) size->largest_alignment = seg.alignment;
    }
  }
  size->total_bytes = static_cast<uint32_t>(offset);
  size->record_count = records;
  size->relocation_count = relocs;
  return records;
}

// Handles count tables from 1, so table 0 and rows out of range are passed over. Masks add up: a
// row marked with 1 and then 4 holds 5.
void adb_mark_refs(uint32_t count, const AssetRowHandle* rows, uint32_t mask, uint32_t** table_masks) {
  const AdbBlock& b = g_global_block;
  for (uint32_t i = 0; i < count; ++i) {
    const AssetRowHandle h = rows[i];
    const uint32_t t = h.table();
    if (t == 0 || t > b.table_count || h.row() >= b.tables[t - 1].row_count) continue;
    table_masks[t - 1][h.row()] |= mask;
  }
}

// Full words must be skipped, as __builtin_ctz is undefined for 0. With word 0 full and word 1
// equal to 7 the result is 35; with a capacity of 34 it is 34, which means none.
uint32_t adb_first_clear_bit(const uint32_t* bits, uint32_t capacity) {
  for (uint32_t w = 0; w * 32 < capacity; ++w) {
    if (bits[w] == 0xFFFFFFFFu) continue;
    const uint32_t i = w * 32 + static_cast<uint32_t>(__builtin_ctz(~bits[w]));
    return i < capacity ? i : capacity;
  }
  return capacity;
}

// Searches down from end - 1 to start inclusive, and returns end when there is none. Keeping i one
// above the tested bit lets the loop reach bit 0 without wrapping. For bits 1011, start 0 and end
// 4, the result is 2.
uint32_t adb_last_clear_bit(uint32_t start, const uint32_t* bits, uint32_t end) {
  for (uint32_t i = end; i > start; --i)
    if (!(bits[(i - 1) / 32] >> ((i - 1) % 32) & 1u)) return i - 1;
  return end;
}

// The end is exclusive: 30 to 33 clears bits 30 and 31 of word 0 and bit 0 of word 1.
void adb_clear_bit_range(uint32_t first, uint32_t end, uint32_t* bits) {
  for (uint32_t i = first; i < end; ++i) bits[i / 32] &= ~(1u << (i % 32));
}

// Counts whole words, so set bits beyond a capacity that ends inside the last word count too.
uint32_t adb_count_set_bits(const uint32_t* words, uint32_t word_count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < word_count; ++i) n += static_cast<uint32_t>(__builtin_popcount(words[i]));
  return n;
}

// Binary search that needs ascending values; a missing value gives end, not the place to insert
// it. Looking for 4 in 1, 2, 4 tests 2, then 4, and returns index 2, which adb_plan_groups uses as
// the group number.
const uint32_t* adb_find_u32(const uint32_t* start, const uint32_t* end, uint32_t value) {
  const uint32_t* lo = start;
  const uint32_t* hi = end;
  while (lo < hi) {
    const uint32_t* mid = lo + (hi - lo) / 2;
    if (*mid < value) {
      lo = mid + 1;
    } else if (*mid > value) {
      hi = mid;
    } else {
      return mid;
    }
  }
  return end;
}
