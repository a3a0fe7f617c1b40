/*
 * Keeps two fixed-capacity tables, one of icon records and one of drawing routines, with no heap
 * allocation. In both, a keyed record hangs in a circular doubly linked chain chosen by hashing
 * its key, so it can be found by number or by key. Built-in textures become icon entries through
 * the same insertion call as other icons. Each table must be reset before anything is entered,
 * because the chain heads start as null pointers and insertion follows them.
 */
#include "ui/text/icon_table.h"

#include <algorithm>
#include <cstring>

#include "render/textures/builtin.h"
#include "ui/text/materials.h"

namespace {

struct IconTable {
  TextIconRecord records[kTextIconRecords];
  TextIconLink buckets[kTextIconBuckets];
  TextIconLink free;  // the pooled records not in use
};
IconTable g_icons;

// A link pointing to itself is both an empty list and an unlinked node, so removal needs no head
// and no null tests.
void link_empty(TextIconLink* head) { head->next = head->prev = head; }
void link_remove(TextIconLink* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link_empty(link);
}
void link_push(TextIconLink* head, TextIconLink* link) {
  link->next = head->next;
  link->prev = head;
  head->next->prev = link;
  head->next = link;
}

struct MaterialRecord {
  // Must stay the first member: text_find_material casts a chain link straight to its record.
  TextIconLink link;
  uint32_t key;
  TextMaterialFn draw;
};
constexpr uint32_t kMaterialMaxIndexed = 8, kMaterialMaxPooled = 32, kMaterialMaxBuckets = 64;
struct MaterialTable {
  MaterialRecord records[kMaterialMaxIndexed + kMaterialMaxPooled];
  TextIconLink buckets[kMaterialMaxBuckets];
  uint32_t indexed, pooled, bucket_count;
};
// The sizes are valid from program start but the heads are still null, which text_find_material
// reports as not found.
MaterialTable g_materials = {{}, {}, kTextMaterialConfig.indexed, kTextMaterialConfig.pooled,
                             kTextMaterialConfig.buckets};

// Folds the icon hash (0-1023) into the configured count. With 32 buckets, kTextMaterialDefaultKey
// hashes to 516 and lands in bucket 4.
TextIconLink* material_bucket(uint32_t key) {
  return &g_materials.buckets[text_icon_bucket(key) % std::max<uint32_t>(g_materials.bucket_count, 1)];
}

}  // namespace

TextImageBlock text_default_image_block() {
  TextImageBlock b = {};
  b.factors[0] = b.factors[1] = 1.0f;
  b.scale[0] = b.scale[1] = 1.0f;
  b.uv[2] = b.uv[3] = 1.0f;
  return b;
}

uint32_t text_icon_bucket(uint32_t key) { return (key ^ key >> 10 ^ key >> 20) & (kTextIconBuckets - 1); }

void text_init_icon_table() { text_reset_icon_table(); }

void text_reset_icon_table() {
  for (TextIconLink& b : g_icons.buckets) link_empty(&b);
  link_empty(&g_icons.free);
  for (uint32_t i = 0; i < kTextIconRecords; ++i) {
    g_icons.records[i] = TextIconRecord{};
    link_empty(&g_icons.records[i].link);
  }
  // Pushing from 328 down to 201 leaves 201 at the head, so pooled records are first handed out in
  // ascending order.
  for (uint32_t i = kTextIconRecords; i-- > kTextIconIndexed;) link_push(&g_icons.free, &g_icons.records[i].link);
}

const TextIconData* text_entry_by_index(uint32_t count) {
  if (count == 0 || count >= kTextIconRecords || g_icons.records[count].key == 0) return nullptr;
  return &g_icons.records[count].data;
}

const TextIconData* text_find_icon(uint32_t key_or_number, bool by_number) {
  if (by_number) return text_entry_by_index(key_or_number);
  if (key_or_number == 0) return nullptr;
  const TextIconLink* head = &g_icons.buckets[text_icon_bucket(key_or_number)];
  if (!head->next) return nullptr;  // never initialised
  // Insertion is at the head, so if two records share a key the one entered last is found.
  for (const TextIconLink* l = head->next; l != head; l = l->next) {
    const auto* r = reinterpret_cast<const TextIconRecord*>(l);
    if (r->key == key_or_number) return &r->data;
  }
  return nullptr;
}

bool text_set_icon(uint32_t index, uint32_t key, const TextIconData& data) {
  if (key == 0 || index >= kTextIconIndexed || !g_icons.free.next) return false;
  TextIconRecord* r;
  if (index) {
    r = &g_icons.records[index];
    // The record still hangs in its old key's bucket, so it must leave that chain before the key
    // changes.
    if (r->key) link_remove(&r->link);
  } else {
    if (g_icons.free.next == &g_icons.free) return false;
    r = reinterpret_cast<TextIconRecord*>(g_icons.free.next);
    link_remove(&r->link);
  }
  r->key = key;
  r->data = data;
  link_push(&g_icons.buckets[text_icon_bucket(key)], &r->link);
  return true;
}

void text_set_builtin_icon(uint32_t index, const ImageAspectRecord& record) {
  if (index == 0 || index > kTextBuiltinIcons) return;
  TextIconData data = {int32_t(record.texture_id), text_default_image_block()};
  static const uint8_t kZero[sizeof(TextImageBlock)] = {};
  if (std::memcmp(record.data, kZero, sizeof kZero) != 0) std::memcpy(&data.block, record.data, sizeof data.block);
  // Set after the template copy so that these three win over it; factors[3] keeps the template's
  // or default value.
  data.block.factors[0] = record.size;
  data.block.factors[1] = record.share;
  data.block.factors[2] = record.rest;
  // With a zero image_key the call is refused and the record keeps what it held.
  text_set_icon(index, record.image_key, data);
}

void text_init_material_table(const TextMaterialTableConfig& config) {
  g_materials.indexed = std::min<uint32_t>(config.indexed, kMaterialMaxIndexed);
  g_materials.pooled = std::min<uint32_t>(config.pooled, kMaterialMaxPooled);
  g_materials.bucket_count = std::clamp<uint32_t>(config.buckets, 1, kMaterialMaxBuckets);
  // A new bucket count sends keys to different buckets, so the old chains cannot be kept.
  text_reset_material_table();
}

void text_reset_material_table() {
  for (TextIconLink& b : g_materials.buckets) link_empty(&b);
  for (MaterialRecord& r : g_materials.records) {
    r = MaterialRecord{};
    link_empty(&r.link);
  }
}

void text_add_builtin_images() {
  if (g_materials.indexed < 3) return;
  const struct {
    uint32_t key;
    TextMaterialFn draw;
  } builtins[2] = {{kTextMaterialDefaultKey, text_default_material}, {kTextMaterialInvisibleKey, text_invisible_material}};
  for (uint32_t i = 0; i < 2; ++i) {
    MaterialRecord& r = g_materials.records[i + 1];
    // Lets the built-ins be entered again without linking a record twice.
    if (r.key) link_remove(&r.link);
    r.key = builtins[i].key;
    r.draw = builtins[i].draw;
    link_push(material_bucket(r.key), &r.link);
  }
}

bool text_find_material(uint32_t key_or_number, TextMaterialFn* out, bool by_number) {
  if (by_number) {
    if (key_or_number >= g_materials.indexed + g_materials.pooled) return false;
    const MaterialRecord& r = g_materials.records[key_or_number];
    if (!r.key || !r.draw) return false;
    *out = r.draw;
    return true;
  }
  const TextIconLink* head = material_bucket(key_or_number);
  // Empty records carry key 0, so 0 can't serve as a name.
  if (!head->next || key_or_number == 0) return false;
  for (const TextIconLink* l = head->next; l != head; l = l->next) {
    const auto* r = reinterpret_cast<const MaterialRecord*>(l);
    if (r->key == key_or_number && r->draw) {
      *out = r->draw;
      return true;
    }
  }
  return false;
}
