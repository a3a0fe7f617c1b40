// The built-in textures: after the global asset database is loaded, every
// texture-link row whose key is one of the program's built-in keys is bound
// to that key's fixed id (ids 2-559); the others get dynamic ids. Also the
// image records that derive display sizes from built-in texture sizes.
// Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"
#include "generated/content_ids.h"

struct AssetDatabase;
struct TextureRef;
struct ImageAspectSourceRow;

// 64-bit texture keys: the asset key's namespace in the low word, its name
// in the high word.
inline AssetKey tex_asset_key(uint64_t key) { return AssetKey{uint32_t(key), uint32_t(key >> 32)}; }
inline uint64_t tex_key64(AssetKey key) { return uint64_t(key.name) << 32 | key.ns; }

// The texture-reference row that a texture link names: the link row of the
// key gives a second key, whose texture-reference row is returned; none when
// either is missing.
AssetRowHandle tex_find_by_key(const AssetDatabase* db, uint64_t key);
// True when a column of the key's row carries flag bit 1 (value 2) in its
// column flags: such textures are left to their owners by the binder.
bool tex_asset_has_flag(const AssetDatabase* db, uint64_t key);
// The reference of a texture-reference row (its texture null until the row
// is created); null for a row of another type.
TextureRef* tex_row_texture(const AssetDatabase* db, AssetRowHandle row);

// A record of a table sorted by its 64-bit key (high word first, then low).
struct SortedKeyRecord {
  uint32_t id;
  uint32_t word;
  uint32_t key_low;
  uint32_t key_high;
};
// Bisection over [first, end): the record with the key, or null.
const SortedKeyRecord* gfx_find_sorted_record(const SortedKeyRecord* end, const SortedKeyRecord* first,
                                              uint32_t key_low, uint32_t key_high);

// What the binder reads of an asset database: the rows of its texture-link
// table (record type 45) and, per link key, the reference of the texture row
// it names (record type 9) and whether that texture carries the skip flag.
struct TextureLinkSource {
  const void* database;
  uint32_t row_count;  // 0 when the database has no link table
  uint64_t (*row_key)(const void* database, uint32_t row);
  TextureRef* (*texture)(const void* database, uint64_t key);  // null when the link or its texture is missing
  bool (*skip)(const void* database, uint64_t key);
};

// Binds the link rows: a key among the built-in keys (the key at position
// j of the two tables names id j + 2) takes its fixed id; another key takes
// a dynamic id unless its reference has one already. Scratch in the arena.
void tex_bind_textures(const TextureLinkSource& links, const uint64_t* keys_a, uint32_t count_a,
                       const uint64_t* keys_b, uint32_t count_b);
// The link rows of a database.
TextureLinkSource tex_link_source(const AssetDatabase* db);
// The same on the global database with the program's key tables.
void tex_bind_builtin_textures();

// Marks the built-in textures for the start-up package: every link row of
// the global database whose key is a built-in key or a group member's key,
// with the texture reference row it names and that row's data row (record
// type 8), gets `mask` ORed into its load mask. The front end's preload
// marking calls it. Returns the rows marked.
struct LoadMaskArrays;
uint32_t tex_mark_builtin_textures(LoadMaskArrays* masks, uint32_t mask);
// The same for one built-in id (2-559): its link row, the reference row it
// names and that row's data row. Returns the rows marked (0 for an id
// outside the built-in ones or a key without a link row).
uint32_t tex_mark_builtin_texture(uint32_t id, LoadMaskArrays* masks, uint32_t mask);
// How many of the built-in ids 2-559 hold a made texture.
uint32_t tex_count_builtin_textures();

// An image record: an image key, its texture id and the sizes derived from
// the texture's proportions, with the record template.
struct ImageAspectRecord {
  uint32_t image_key;
  uint32_t texture_id;
  float size;
  float share;
  float rest;
  uint8_t data[56];
  ImageAspectRecord* next;  // in its hash bucket
};
// Builds the image records (in the arena) of the rows whose texture id
// holds a texture.
void tex_set_aspects_from(const ImageAspectSourceRow* rows, uint32_t count);
// Receives the records of the first 18 rows (those that hold a texture) as
// icons 1-18. Null: none. Filled by app from ui's text_set_builtin_icon.
using TexBuiltinIconFn = void (*)(uint32_t index, const ImageAspectRecord& record);
void tex_set_builtin_icon_hook(TexBuiltinIconFn fn);
void tex_set_builtin_aspects();
const ImageAspectRecord* tex_find_image_aspect(uint32_t image_key);
