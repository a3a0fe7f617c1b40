// The owners of the texture rows of the asset database. Texture data rows
// (record type 8) hold a DDS image in column 0 and its level bytes in their
// column-1 word: when their data arrives the image becomes a texture under
// the row's key, and the texture goes when the data leaves. Texture
// reference rows (record type 9) begin with the key of their data row; each
// has a TextureRef, made on first ask (the built-in binder binds it to its id
// at load), which gets its texture when the row is created. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/record_types.h"
#include "generated/content_ids.h"

struct TextureRef;

constexpr uint32_t kTextureRowRefs = 2048;
// The data-row word's top two bits are flags; the image is that many level
// bytes after the 128-byte header.
constexpr uint32_t kTextureDataSizeMask = 0x3FFFFFFFu;
constexpr uint32_t kTextureDataHeaderBytes = 128;

// The hooks of types 8 and 9; app makes this module their owner before the
// record types register.
extern const RecordTypeOwner kTextureRecordOwners[2];
// The reference of a texture-reference row's key, made on first ask; null
// when all kTextureRowRefs are taken.
TextureRef* tex_ref_for_row_key(uint64_t key);
// Forgets every reference (a new database).
void tex_reset_row_refs();
