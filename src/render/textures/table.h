// The texture table: 2,048 slots that draws name by a small id. A slot holds
// the TextureRef bound to its id and, optionally, the 64-bit asset key the
// texture is known by, so that it can be looked up by key. Ids below the
// first dynamic id (600) are fixed by the program's tables; ids from there
// on are handed out from a free list. Also the default texture (id 1).
// Main thread only.
#pragma once
#include <cstdint>

struct TextureRef;
struct TextureResource;

constexpr uint32_t kTexTableSize = 2048;
constexpr uint32_t kTexFirstDynamicId = 600;
constexpr uint32_t kTexDefaultId = 1;
// The key the default texture is registered under.
constexpr uint64_t kTexDefaultKey = 0x7399D736072A441Dull;

// Links of a slot in its key's bucket, and of a bucket's head.
struct TexLink {
  TexLink* next;
  TexLink* prev;
};

// Keys are 64-bit: the low word holds the asset key's first word (its
// namespace), the high word its second (its name).
struct TextureSlot {
  TexLink link;     // bucket chain while keyed; the free list ("next") while free
  TextureRef* ref;  // null when free or unbound
  uint32_t key_low;
  uint32_t key_high;
  uint8_t free;  // on the free list of dynamic ids
};

struct TextureTable {
  TextureSlot slots[kTexTableSize];
  TexLink buckets[kTexTableSize];  // circular chains; an empty bucket points to itself
  uint16_t first_dynamic;
  uint32_t free_count;
  TextureSlot* free_head;
};

extern TextureTable g_tex_table;

// Clears every slot, empties every bucket and links the ids from
// first_dynamic on into the free list in id order.
void tex_table_init(uint32_t first_dynamic);
// Shutdown: every bucket emptied; the slots keep their references.
void tex_clear_key_buckets();

// Takes the first free dynamic id for the reference and its key (0 for
// none). Null, with the reference left unbound, when every dynamic id is
// taken.
TextureSlot* tex_register_slot_key(TextureRef* ref, uint64_t key);
// Binds the reference under the key to the id (a key of 0 keeps the id out
// of every bucket); a free dynamic id is taken off the free list. Null for
// an id outside the table.
TextureSlot* tex_set_slot_key(uint32_t id, TextureRef* ref, uint64_t key);
// Unbinds the id: the reference gets kTexNoIndex and the slot forgets the
// reference and the key. The id does not go back to the free list.
void tex_clear_slot_key(uint32_t id);
// The slot registered under the key, or null.
TextureSlot* tex_find_slot_by_key(uint64_t key);
// The id of the key, or -1.
int32_t tex_find_id_by_key(uint64_t key);
uint32_t tex_slot_id(const TextureSlot* slot);
// The reference bound to an id (null for an unbound id or one outside the
// table).
TextureRef* tex_get(uint32_t id);

// Places a copy of the reference in a fixed slot for the frame's draws
// (the backdrop in slot 2): the slot leaves its key's bucket and shows the
// copy until tex_reset_fixed_slot puts back what it held before. At most
// kTexFixedSlotUses slots at a time; further ones are ignored.
constexpr uint32_t kTexFixedSlotUses = 4;
void tex_set_fixed_slot(uint32_t slot, const TextureRef& texture);
void tex_reset_fixed_slot(uint32_t slot);

// Binds the reference's texture to a sampler stage with the reference's
// sampler state; unbinds the stage when the reference has no texture.
void tex_bind_ref(const TextureRef* ref, uint32_t stage);
// The size of the reference's texture, refreshed from level 0 of its device
// texture when it has one. False (0 x 0) for a null reference.
bool tex_get_size(uint32_t* width, uint32_t* height, TextureRef* ref);
// The same as floats (width, height).
bool tex_get_size_vec(float out[2], TextureRef* ref);

// A reference for a texture resource: spare word and table index unset,
// the resource's size, depth 1, level-0 format, no LOD bias, and a sampler
// word of the given sampler fields with the resource's kind and levels.
void tex_fill_ref(TextureRef* ref, TextureResource* texture, uint32_t sampler_fields);

// The default texture (id 1): made from the embedded 1x1 luminance image at
// renderer start-up, after the shader packs are registered.
void tex_make_default_texture();
TextureRef* tex_default_texture();
// The embedded image (a 129-byte DDS file).
extern const uint8_t kTexDefaultImage[129];
