/*
 * Pairs small ids with texture references and finds them again by 64-bit key through a hash of
 * circular chains. A slot's one link serves either the free list or a bucket chain, so a slot has
 * to leave the one before it can join the other. tex_table_init comes first, because it wipes the
 * slots and makes the bucket heads valid. Fixed slots can be overlaid for a while with a copy
 * whose displaced reference and key are kept aside, and a bound reference hands its sampler state
 * to its texture object.
 */
#include "render/textures/table.h"

#include <cstring>

#include "core/memory/dlist.h"
#include "render/device/lifecycle.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"

TextureTable g_tex_table;

namespace {

// Folds the upper half of the low word into the lower half, then masks, which needs a power-of-two
// table size. For kTexDefaultKey the low word 0x072A441D becomes 0x072A4337, giving bucket 0x337
// (823). The high word takes no part, so keys that differ only there share a bucket.
uint32_t bucket_of(uint32_t key_low) { return (key_low ^ (key_low >> 16)) & (kTexTableSize - 1); }

bool keyed(const TextureSlot& slot) { return slot.key_low != 0 || slot.key_high != 0; }

// The slot must already be off the free list and out of its old bucket, since pushing a link that
// is still chained would corrupt both chains.
void store(TextureSlot* slot, TextureRef* ref, uint64_t key) {
  slot->ref = ref;
  slot->key_low = uint32_t(key);
  slot->key_high = uint32_t(key >> 32);
  if (ref) ref->table_index = uint16_t(slot - g_tex_table.slots);
  if (key) dlist_push_back(&g_tex_table.buckets[bucket_of(slot->key_low)], &slot->link);
}

// Takes a free dynamic slot off the free list wherever it is in it.
void take_free(TextureSlot* slot) {
  // Walks by the address of the pointer that leads to the slot, so the head and a middle entry are
  // unlinked the same way. The casts rely on link being the first member of TextureSlot.
  TextureSlot** p = &g_tex_table.free_head;
  while (*p && *p != slot) p = reinterpret_cast<TextureSlot**>(&(*p)->link.next);
  if (*p) *p = reinterpret_cast<TextureSlot*>(slot->link.next);
  // A null next marks a slot that is in no chain; the later unlinking code tests for it.
  slot->link.next = slot->link.prev = nullptr;
  slot->free = 0;
  g_tex_table.free_count--;
}

// The embedded default image: a 1x1 luminance texture whose one pixel is 0.
struct DefaultTexture {
  TextureRef ref;
  TextureResource* resource;
};
DefaultTexture g_default;


// A fixed slot showing a copy of a reference, and what it held before.
struct FixedSlotUse {
  uint32_t slot;
  bool used;
  TextureRef copy;
  // Not owned: it must stay alive until the slot is reset, which writes to it again.
  TextureRef* previous;
  uint64_t previous_key;
};
FixedSlotUse g_fixed[kTexFixedSlotUses];

}  // namespace

// "DDS ", header size 124, flags 0x100F, height 1, width 1, pitch 1, one
// level; pixel format: size 32, luminance (0x20000), 8 bits, mask 0xFF;
// caps 0x1000; then the pixel.
const uint8_t kTexDefaultImage[129] = {
    'D', 'D', 'S', ' ', 124, 0, 0, 0, 0x0F, 0x10, 0, 0, 1, 0, 0, 0,  // 0
    1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,                  // 16
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // 32
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // 48
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0,                 // 64
    0, 0, 2, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0, 0, 0,               // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0,               // 96
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // 112
    0,                                                                // 128: the pixel
};

void tex_table_init(uint32_t first_dynamic) {
  // A first id at or past the table's end leaves no dynamic ids and an empty free list.
  if (first_dynamic > kTexTableSize) first_dynamic = kTexTableSize;
  TextureTable& t = g_tex_table;
  std::memset(t.slots, 0, sizeof t.slots);
  for (FixedSlotUse& u : g_fixed) u.used = false;
  t.first_dynamic = uint16_t(first_dynamic);
  t.free_count = kTexTableSize - first_dynamic;
  t.free_head = nullptr;
  // Pushes from the highest id down so that the lowest ends up at the head. With 600, the ids run
  // from 2047 to 600 and free_count is 1448.
  for (uint32_t id = kTexTableSize; id-- > first_dynamic;) {
    t.slots[id].link.next = reinterpret_cast<TexLink*>(t.free_head);
    t.slots[id].free = 1;
    t.free_head = &t.slots[id];
  }
  for (TexLink& b : t.buckets) dlist_init(&b);
}

void tex_clear_key_buckets() {
  for (TexLink& b : g_tex_table.buckets) dlist_init(&b);
  // Keys stay in the slots, but the null links stop a later set or clear from unlinking them a
  // second time. Free slots are skipped because their next pointer is the free list.
  for (TextureSlot& s : g_tex_table.slots)
    if (!s.free) s.link.next = s.link.prev = nullptr;
}

// A key already in use is not refused: both slots are chained, and a lookup returns whichever
// comes first in the bucket.
TextureSlot* tex_register_slot_key(TextureRef* ref, uint64_t key) {
  TextureSlot* slot = g_tex_table.free_head;
  if (!slot) return nullptr;
  take_free(slot);
  store(slot, ref, key);
  return slot;
}

TextureSlot* tex_set_slot_key(uint32_t id, TextureRef* ref, uint64_t key) {
  if (id >= kTexTableSize) return nullptr;
  TextureSlot* slot = &g_tex_table.slots[id];
  if (slot->free) take_free(slot);
  // Unlinks under the old key before store overwrites it and chains the slot anew.
  if (keyed(*slot) && slot->link.next) dlist_remove_clear(&slot->link);
  store(slot, ref, key);
  return slot;
}

void tex_clear_slot_key(uint32_t id) {
  if (id >= kTexTableSize) return;
  TextureSlot* slot = &g_tex_table.slots[id];
  // A free slot's link belongs to the free list, so it is left alone.
  if (slot->free) return;
  if (keyed(*slot) && slot->link.next) dlist_remove_clear(&slot->link);
  if (slot->ref) slot->ref->table_index = kTexNoIndex;
  slot->ref = nullptr;
  slot->key_low = slot->key_high = 0;
}

TextureSlot* tex_find_slot_by_key(uint64_t key) {
  const uint32_t low = uint32_t(key), high = uint32_t(key >> 32);
  TexLink* head = &g_tex_table.buckets[bucket_of(low)];
  // The null test covers bucket heads that are still zero before tex_table_init; the walk
  // otherwise ends on returning to the head.
  for (TexLink* l = head->next; l && l != head; l = l->next) {
    TextureSlot* s = reinterpret_cast<TextureSlot*>(l);
    if (s->key_low == low && s->key_high == high) return s;
  }
  return nullptr;
}

int32_t tex_find_id_by_key(uint64_t key) {
  TextureSlot* s = tex_find_slot_by_key(key);
  return s ? int32_t(tex_slot_id(s)) : -1;
}

uint32_t tex_slot_id(const TextureSlot* slot) { return uint32_t(slot - g_tex_table.slots); }

TextureRef* tex_get(uint32_t id) { return id < kTexTableSize ? g_tex_table.slots[id].ref : nullptr; }

void tex_set_fixed_slot(uint32_t slot, const TextureRef& texture) {
  if (slot >= g_tex_table.first_dynamic) return;
  FixedSlotUse* use = nullptr;
  // A repeated call for the same slot replaces only the copy, so what the slot held originally is
  // still there to restore.
  for (FixedSlotUse& u : g_fixed)
    if (u.used && u.slot == slot) use = &u;
  if (!use) {
    for (FixedSlotUse& u : g_fixed)
      if (!u.used && !use) use = &u;
    if (!use) return;
    TextureSlot& s = g_tex_table.slots[slot];
    use->used = true;
    use->slot = slot;
    use->previous = s.ref;
    use->previous_key = uint64_t(s.key_high) << 32 | s.key_low;
    // Done here because tex_set_slot_key writes an index only into the new reference.
    if (use->previous) use->previous->table_index = kTexNoIndex;
  }
  use->copy = texture;
  tex_set_slot_key(slot, &use->copy, 0);
}

void tex_reset_fixed_slot(uint32_t slot) {
  for (FixedSlotUse& u : g_fixed) {
    if (!u.used || u.slot != slot) continue;
    u.used = false;
    tex_clear_slot_key(slot);
    // A slot that held no reference before stays unbound, and a key it had alone is not put back.
    if (u.previous) tex_set_slot_key(slot, u.previous, u.previous_key);
    return;
  }
}

void tex_bind_ref(const TextureRef* ref, uint32_t stage) {
  if (!ref || !ref->object) {
    gfx_unbind_texture(stage);
    return;
  }
  // The bind call receives only the object, so the reference's sampler state must be on it first.
  // The mask drops the kind and level bits that tex_fill_ref adds to the word.
  ref->object->sampler.word = ref->sampler.word & kTexRefSamplerFields;
  ref->object->sampler.lod_bias = ref->sampler.lod_bias;
  gfx_bind_texture(ref->object, stage);
}

bool tex_get_size(uint32_t* width, uint32_t* height, TextureRef* ref) {
  *width = *height = 0;
  if (!ref) return false;
  GpuResourceDesc desc;
  // If there is no device texture or the query fails, the size already stored in the reference is
  // reported, still with true.
  if (ref->object && ref->object->texture && gfx_dev() && !gpu_failed(gpu_texture_desc(gfx_dev(), ref->object->texture, 0, &desc))) {
    ref->width = uint16_t(desc.width);
    ref->height = uint16_t(desc.height);
  }
  *width = ref->width;
  *height = ref->height;
  return true;
}

bool tex_get_size_vec(float out[2], TextureRef* ref) {
  uint32_t w, h;
  bool ok = tex_get_size(&w, &h, ref);
  out[0] = float(w);
  out[1] = float(h);
  return ok;
}

void tex_fill_ref(TextureRef* ref, TextureResource* texture, uint32_t sampler_fields) {
  std::memset(ref, 0, sizeof *ref);
  ref->spare = 0xFFFF;
  ref->table_index = kTexNoIndex;
  ref->depth = 1;
  uint32_t levels = 0;
  if (texture) {
    ref->object = &texture->object;
    uint32_t w = 0, h = 0;
    tex_query_size(texture, &w, &h);
    ref->width = uint16_t(w);
    ref->height = uint16_t(h);
    ref->format = tex_query_format(texture);
    GpuResourceDesc desc;
    if (texture->object.texture && gfx_dev() && !gpu_failed(gpu_texture_desc(gfx_dev(), texture->object.texture, 0, &desc)))
      levels = desc.levels;
  }
  // Without a resource the word says 2D with zero levels, and object stays null, so tex_bind_ref
  // unbinds the stage.
  ref->sampler = {(sampler_fields & kTexRefSamplerFields) |
                      tex_ref_word_extras(texture ? uint32_t(texture->kind) : uint32_t(TEX_REF_2D), levels),
                  0,
                  {0, 0}};
}

void tex_make_default_texture() {
  g_default.resource = tex_create_from_file_data(kTexDefaultImage, sizeof kTexDefaultImage);
  constexpr uint32_t kFields =
      SamplerWord::make(GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP, 0, GPU_TEXF_POINT, GPU_TEXF_POINT, GPU_TEXF_NONE, 0, 1, false);
  tex_fill_ref(&g_default.ref, g_default.resource, kFields);
  // Must follow tex_table_init, which would erase this binding.
  tex_set_slot_key(kTexDefaultId, &g_default.ref, kTexDefaultKey);
}

TextureRef* tex_default_texture() { return &g_default.ref; }
