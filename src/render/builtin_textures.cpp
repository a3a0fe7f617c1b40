/*
 * Ties texture references to table slots by 64-bit key and keeps a hash table of image sizes
 * corrected for texture shape. Binding sorts the built-in keys once in scratch memory, then looks
 * up each row of a link source in that sorted array. The aspect part is filled by one pass over
 * source rows and is read afterwards through tex_find_image_aspect, which finds nothing until that
 * pass has finished.
 */
#include "render/builtin_textures.h"

#include <cstring>

#include "core/arena.h"
#include "core/sort.h"
#include "data_tables/builtin_textures.h"
#include "render/texture_ref.h"
#include "render/texture_table.h"

namespace {

constexpr uint32_t kAspectBuckets = 256;

struct AspectTable {
  ImageAspectRecord* buckets[kAspectBuckets];
  bool built;
};
AspectTable g_aspects;

// Folds three ranges of the key into the low 8 bits, so keys that differ only in higher bits can
// still spread. For 0x00100401 the three low bytes are 0x01, 0x01 and 0x01, which gives bucket 1.
uint32_t aspect_bucket(uint32_t k) { return ((k >> 10) ^ (k >> 20) ^ k) & (kAspectBuckets - 1); }

// The global database's texture links. The asset database's lookups of
// record types 45 and 9 are not part of the program yet: until they are,
// the global database offers no link table and the binder binds nothing.
bool global_link_source(TextureLinkSource* out) {
  std::memset(out, 0, sizeof *out);
  return false;
}

}  // namespace

// Binary search over the half-open range from first to end; note that end is the first parameter.
// The records must ascend by the combined 64-bit key, and an empty range gives null.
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
    // The id follows the position across both lists, so the first key of list B gets
    // kBuiltinTextureFirstId + count_a. Sorting moves the records, but each keeps its id.
    pairs[j] = {kBuiltinTextureFirstId + j, 0, uint32_t(key), uint32_t(key >> 32)};
  }
  sort_records16_by_u64(pairs, pairs + n, 8);
  for (uint32_t row = 0; row < links.row_count; row++) {
    const uint64_t key = links.row_key(links.database, row);
    if (key == 0) continue;
    TextureRef* ref = links.texture(links.database, key);
    if (!ref || (links.skip && links.skip(links.database, key))) continue;
    // A built-in key puts the reference into its fixed slot. Another key is registered only while
    // the reference has no table index, so an existing slot is kept.
    if (const SortedKeyRecord* r = gfx_find_sorted_record(pairs + n, pairs, uint32_t(key), uint32_t(key >> 32)))
      tex_set_slot_key(r->id, ref, key);
    else if (ref->table_index == kTexNoIndex)
      tex_register_slot_key(ref, key);
  }
}

void tex_bind_builtin_textures() {
  TextureLinkSource links;
  if (!global_link_source(&links)) return;
  tex_bind_textures(links, kBuiltinTextureKeysA, kBuiltinTextureKeyCountA, kBuiltinTextureKeysB,
                    kBuiltinTextureKeyCountB);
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
    // With size 10 and share 0.25 the start is share 2.5 and rest 7.5. A 512x256 texture makes
    // size 20 and rest 17.5, share staying 2.5; a 256x512 one doubles share and rest only. An
    // unknown size leaves the values unscaled.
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
    auto* r = static_cast<ImageAspectRecord*>(arena_alloc(sizeof(ImageAspectRecord), 8));
    r->image_key = row.image_key;
    r->texture_id = row.texture_id;
    r->size = size;
    r->share = share;
    r->rest = rest;
    std::memcpy(r->data, kImageRecordTemplate, sizeof r->data);
    ImageAspectRecord*& head = g_aspects.buckets[aspect_bucket(row.image_key)];
    // New records go in at the head, so for a repeated image key the last source row is the one
    // found.
    r->next = head;
    head = r;
  }
  g_aspects.built = true;
}

void tex_set_builtin_aspects() { tex_set_aspects_from(kImageAspectSource, kImageAspectSourceRows); }

const ImageAspectRecord* tex_find_image_aspect(uint32_t image_key) {
  if (!g_aspects.built) return nullptr;
  for (const ImageAspectRecord* r = g_aspects.buckets[aspect_bucket(image_key)]; r; r = r->next)
    if (r->image_key == image_key) return r;
  return nullptr;
}
