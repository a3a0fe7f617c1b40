/*
 * Gives the built-in textures their ids, marks the asset rows they need, and keeps a table of
 * image aspects looked up by image key. A key resolves in steps, from link row to
 * texture-reference row to texture data row, the first two naming the next by the asset key in
 * column 0. Binding walks the link table against a sorted list of built-in keys, through the
 * callbacks of tex_link_source. The aspect table reads texture sizes as it is built, so textures
 * need their slots before then.
 */
#include "render/textures/builtin.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "core/memory/sort.h"
#include "data/database/asset_database.h"
#include "data/database/refused_rows.h"
#include "data/loading/loader.h"
#include "data_tables/render/builtin_textures.h"
#include "render/textures/records.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"

namespace {

constexpr uint32_t kAspectBuckets = 256;

struct AspectTable {
  ImageAspectRecord* buckets[kAspectBuckets];
  bool built;
};
AspectTable g_aspects;

// Folds higher bits of the key into the low eight: 1025 gives (1 ^ 0 ^ 1025) & 255 = 0, while 1
// gives bucket 1. The mask needs kAspectBuckets to be a power of two.
uint32_t aspect_bucket(uint32_t third_index) { return ((third_index >> 10) ^ (third_index >> 20) ^ third_index) & (kAspectBuckets - 1); }

// The row counts from the first link row. 0 means no key, and both walks over the link rows skip
// it.
uint64_t link_row_key(const void* database, uint32_t row) {
  const AssetDatabase* db = static_cast<const AssetDatabase*>(database);
  AssetRowHandle first;
  if (!adb_find_table(db, &first, kRecordTextureLink)) return 0;
  const AdbTableRef t = adb_row_table_ref(db, first);
  if (!t.record) return 0;
  return tex_key64(adb_table_key(*t.block, t.index, first.row() + row));
}

TextureRef* link_texture(const void* database, uint64_t key) {
  const AssetDatabase* db = static_cast<const AssetDatabase*>(database);
  const AssetRowHandle row = tex_find_by_key(db, key);
  return row ? tex_row_texture(db, row) : nullptr;
}

// The texture a link names carries the skip flag.
bool link_skip(const void* database, uint64_t key) {
  // The flag is looked up under the key of the row the link leads to, not the link's own key. A
  // link that leads nowhere gives false.
  const AssetDatabase* db = static_cast<const AssetDatabase*>(database);
  const AssetRowHandle row = tex_find_by_key(db, key);
  const AdbTableRef t = row ? adb_row_table_ref(db, row) : AdbTableRef{};
  return t.record && tex_asset_has_flag(db, tex_key64(adb_table_key(*t.block, t.index, row.row())));
}

}  // namespace

// Binary search over a half-open range, its end passed first. Records must ascend by the combined
// 64-bit key; an empty range gives null, and of equal keys whichever is probed first is returned.
const SortedKeyRecord* gfx_find_sorted_record(const SortedKeyRecord* end, const SortedKeyRecord* first,
                                              uint32_t key_low, uint32_t key_high) {
  const uint64_t key = uint64_t(key_high) << 32 | key_low;
  while (first < end) {
    const SortedKeyRecord* mid = first + (end - first) / 2;
    const uint64_t k = uint64_t(mid->key_high) << 32 | mid->key_low;
    if (k == key) return mid;
    if (k < key) first = mid + 1;
    else end = mid;
  }
  return nullptr;
}

void tex_bind_textures(const TextureLinkSource& links, const uint64_t* keys_a, uint32_t count_a,
                       const uint64_t* keys_b, uint32_t count_b) {
  if (links.row_count == 0 || !links.row_key || !links.texture) return;
  ArenaScope scratch;
  const uint32_t n = count_a + count_b;
  auto* pairs = static_cast<SortedKeyRecord*>(arena_alloc(sizeof(SortedKeyRecord) * (n ? n : 1), 16));
  for (uint32_t j = 0; j < n; j++) {
    const uint64_t key = j < count_a ? keys_a[j] : keys_b[j - count_a];
    // The id comes from the list position before sorting, list b continuing after list a: with
    // three keys in a, the first of b gets kBuiltinTextureFirstId + 3.
    pairs[j] = {kBuiltinTextureFirstId + j, 0, uint32_t(key), uint32_t(key >> 32)};
  }
  sort_records16_by_u64(pairs, pairs + n, 8);
  for (uint32_t row = 0; row < links.row_count; row++) {
    const uint64_t key = links.row_key(links.database, row);
    if (key == 0) continue;
    TextureRef* ref = links.texture(links.database, key);
    if (!ref || (links.skip && links.skip(links.database, key))) continue;
    // A built-in key takes its own id whatever index the reference had. Any other link gets a slot
    // only while its reference has none, so an index given earlier is kept.
    if (const SortedKeyRecord* r = gfx_find_sorted_record(pairs + n, pairs, uint32_t(key), uint32_t(key >> 32)))
      tex_set_slot_key(r->id, ref, key);
    else if (ref->table_index == kTexNoIndex)
      tex_register_slot_key(ref, key);
  }
}

// Each failed step ends in an empty handle; the size test turns away a missing link's empty span
// as well as a column too short for a key.
AssetRowHandle tex_find_by_key(const AssetDatabase* db, uint64_t key) {
  if (!db) return AssetRowHandle{};
  const AssetRowHandle link = adb_find_typed(db, tex_asset_key(key), kRecordTextureLink);
  const AdbSpan value = link ? adb_row_column_span(link, 0, db) : AdbSpan{};
  AssetKey target;
  if (value.size < sizeof target) return AssetRowHandle{};
  std::memcpy(&target, value.data, sizeof target);
  return adb_find_typed(db, target, kRecordTextureRef);
}

bool tex_asset_has_flag(const AssetDatabase* db, uint64_t key) {
  if (!db || !db->hash) return false;
  const AdbHashNode* node = adb_hash_find(tex_asset_key(key), db->hash, db);
  if (!node) return false;
  const AdbTableRef t = adb_row_table_ref(db, node->row);
  if (!t.record) return false;
  // The flag sits on the table's columns, and one is enough, so rows of the same table all get the
  // same answer.
  for (uint32_t c = 0; c < t.record->column_count; c++) {
    const AdbColumnRecord* column = adb_column_record(*t.block, t.index, c);
    if (column && (column->flags & 2)) return true;
  }
  return false;
}

// Every texture-reference row has its reference from the first ask; its
// texture arrives when the row is created.
TextureRef* tex_row_texture(const AssetDatabase* db, AssetRowHandle row) {
  const AdbTableRef t = db && row ? adb_row_table_ref(db, row) : AdbTableRef{};
  if (!t.record || t.record->type_id != kRecordTextureRef) return nullptr;
  return tex_ref_for_row_key(tex_key64(adb_table_key(*t.block, t.index, row.row())));
}

TextureLinkSource tex_link_source(const AssetDatabase* db) {
  AssetRowHandle first;
  const uint32_t rows = db ? adb_find_table(db, &first, kRecordTextureLink) : 0;
  return {db, rows, link_row_key, link_texture, link_skip};
}

void tex_bind_builtin_textures() {
  const TextureLinkSource links = tex_link_source(&g_global_db);
  tex_bind_textures(links, kBuiltinTextureKeysA, kBuiltinTextureKeyCountA, kBuiltinTextureKeysB,
                    kBuiltinTextureKeyCountB);
  // A built-in id whose link row is there but names no texture row is a
  // damaged row: the start-up's line counts it.
  for (uint32_t j = 0; j < kBuiltinTextureKeyCountA + kBuiltinTextureKeyCountB; ++j) {
    const uint64_t key = j < kBuiltinTextureKeyCountA ? kBuiltinTextureKeysA[j] : kBuiltinTextureKeysB[j - kBuiltinTextureKeyCountA];
    const AssetRowHandle link = adb_find_typed(&g_global_db, tex_asset_key(key), kRecordTextureLink);
    if (link && !tex_find_by_key(&g_global_db, key)) adb_note_refused_row(link);
  }
}

namespace {
TexBuiltinIconFn g_builtin_icon_hook = nullptr;
}  // namespace

// Set the hook before the aspects are built: it is called only during the build, and earlier
// records are not replayed.
void tex_set_builtin_icon_hook(TexBuiltinIconFn fn) { g_builtin_icon_hook = fn; }

// Marks the link, reference and data rows of the wanted keys in one call. The result counts rows,
// up to three a link, and a chain that breaks keeps the rows found so far.
uint32_t tex_mark_builtin_textures(LoadMaskArrays* masks, uint32_t mask) {
  const AssetDatabase* db = &g_global_db;
  AssetRowHandle first;
  const uint32_t links = masks && masks->table_masks ? adb_find_table(db, &first, kRecordTextureLink) : 0;
  if (!links) return 0;
  ArenaScope scratch;
  const uint32_t n = kBuiltinTextureKeyCountA + kBuiltinTextureKeyCountB + kTextureGroupSourceRows;
  auto* keys = static_cast<uint64_t*>(arena_alloc(sizeof(uint64_t) * n, 8));
  for (uint32_t j = 0; j < n; ++j) {
    // Both differences wrap below their list's start, so they pick a key only after the range
    // tests. With 3 keys in A and 2 in B, j = 4 gives b = 1, and j = 5 gives g = 0, the first
    // group row.
    const uint32_t b = j - kBuiltinTextureKeyCountA, g = b - kBuiltinTextureKeyCountB;
    keys[j] = j < kBuiltinTextureKeyCountA ? kBuiltinTextureKeysA[j]
              : b < kBuiltinTextureKeyCountB ? kBuiltinTextureKeysB[b]
                                             : kTextureGroupSource[g].key;
  }
  std::sort(keys, keys + n);
  auto* rows = static_cast<AssetRowHandle*>(arena_alloc(sizeof(AssetRowHandle) * 3 * size_t(links), 8));
  uint32_t count = 0;
  for (uint32_t r = 0; r < links; ++r) {
    const AssetRowHandle link = AssetRowHandle::make(first.prefix(), first.table(), first.row() + r);
    const uint64_t key = link_row_key(db, r);
    if (!key || !std::binary_search(keys, keys + n, key)) continue;
    rows[count++] = link;
    const AssetRowHandle ref = tex_find_by_key(db, key);
    if (!ref) continue;
    rows[count++] = ref;
    const AdbSpan value = adb_row_column_span(ref, 0, db);
    AssetKey data_key;
    if (value.size < sizeof data_key) continue;
    std::memcpy(&data_key, value.data, sizeof data_key);
    if (const AssetRowHandle data = adb_find_typed(db, data_key, kRecordTextureData)) rows[count++] = data;
  }
  if (count) adb_mark_refs(count, rows, mask, masks->table_masks);
  return count;
}

uint32_t tex_mark_builtin_texture(uint32_t id, LoadMaskArrays* masks, uint32_t mask) {
  // Wraps to a large number for an id below the first; the id test rejects that before j picks a
  // key.
  const uint32_t j = id - kBuiltinTextureFirstId;
  if (!masks || !masks->table_masks || id < kBuiltinTextureFirstId ||
      j >= kBuiltinTextureKeyCountA + kBuiltinTextureKeyCountB)
    return 0;
  const uint64_t key = j < kBuiltinTextureKeyCountA ? kBuiltinTextureKeysA[j]
                                                    : kBuiltinTextureKeysB[j - kBuiltinTextureKeyCountA];
  const AssetDatabase* db = &g_global_db;
  AssetRowHandle rows[3];
  uint32_t count = 0;
  rows[count] = adb_find_typed(db, tex_asset_key(key), kRecordTextureLink);
  if (!rows[count]) return 0;
  ++count;
  if (const AssetRowHandle ref = tex_find_by_key(db, key)) {
    rows[count++] = ref;
    const AdbSpan value = adb_row_column_span(ref, 0, db);
    AssetKey data_key;
    if (value.size >= sizeof data_key) {
      std::memcpy(&data_key, value.data, sizeof data_key);
      if (const AssetRowHandle data = adb_find_typed(db, data_key, kRecordTextureData)) rows[count++] = data;
    }
  }
  adb_mark_refs(count, rows, mask, masks->table_masks);
  return count;
}

uint32_t tex_count_builtin_textures() {
  uint32_t n = 0;
  for (uint32_t id = kBuiltinTextureFirstId; id < kBuiltinTextureFirstId + kBuiltinTextureKeyCountA + kBuiltinTextureKeyCountB;
       ++id) {
    const TextureRef* ref = tex_get(id);
    if (ref && ref->object && ref->width) ++n;
  }
  return n;
}

void tex_set_aspects_from(const ImageAspectSourceRow* rows, uint32_t count) {
  std::memset(&g_aspects, 0, sizeof g_aspects);
  for (uint32_t i = 0; i < count; i++) {
    const ImageAspectSourceRow& row = rows[i];
    TextureRef* ref = tex_get(row.texture_id);
    if (!ref) continue;
    uint32_t w = 0, h = 0;
    tex_get_size(&w, &h, ref);
    float size = row.size;
    float share = size * row.share;
    float rest = size - share;
    // Size 10 with share 0.7 splits into 7 and 3. A 64x128 texture scales the parts to 14 and 6
    // and leaves size at 10; a 128x64 one doubles size to 20, keeps 7 and makes rest 13. With no
    // size known the plain split stays.
    if (w && h) {
      if (w < h) {
        const float scale = float(h) / float(w);
        share *= scale;
        rest *= scale;
      } else {
        size *= float(w) / float(h);
        rest = size - share;
      }
    }
    // No arena scope is opened here, so the caller's must outlive the lookups, which hand out
    // these records.
    auto* r = static_cast<ImageAspectRecord*>(arena_alloc(sizeof(ImageAspectRecord), 8));
    r->image_key = row.image_key;
    r->texture_id = row.texture_id;
    r->size = size;
    r->share = share;
    r->rest = rest;
    std::memcpy(r->data, kImageRecordTemplate, sizeof r->data);
    ImageAspectRecord*& head = g_aspects.buckets[aspect_bucket(row.image_key)];
    // New records go to the front, so of two rows with the same image key the later one is found.
    r->next = head;
    head = r;
    // The number follows the source row, so a row skipped for want of a texture leaves a gap: with
    // i = 2 skipped, the hook gets 1, 2, 4.
    if (i < 18 && g_builtin_icon_hook) g_builtin_icon_hook(i + 1, *r);
  }
  g_aspects.built = true;
}

void tex_set_builtin_aspects() { tex_set_aspects_from(kImageAspectSource, kImageAspectSourceRows); }

// Null means either that no record has the key or that the table is not built yet.
const ImageAspectRecord* tex_find_image_aspect(uint32_t image_key) {
  if (!g_aspects.built) return nullptr;
  for (const ImageAspectRecord* r = g_aspects.buckets[aspect_bucket(image_key)]; r; r = r->next)
    if (r->image_key == image_key) return r;
  return nullptr;
}
