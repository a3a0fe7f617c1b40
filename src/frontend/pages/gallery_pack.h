// The gallery's picture package: the pictures live as JPEG files packed into
// one file of an archive chunk that is never loaded, so that none of them
// takes memory until the gallery shows it; a small index in the boot chunk
// names each picture's texture id, size and byte range in the pack. The
// gallery's image set streams a picture from its range when it asks for it.
#pragma once
#include <cstdint>

struct FeGalleryPackEntry {
  uint16_t width, height;
  uint32_t offset, size;  // inside the pack
};

// Index layout: magic "KGPI", a count, then a 16-byte record a picture
// {u16 id, u16 width, u16 height, u16 0, u32 offset, u32 size}, all
// little-endian.
constexpr uint32_t kFeGalleryIndexMagic = 0x4950474Bu;
constexpr uint32_t kFeGalleryIndexHeadBytes = 8;
constexpr uint32_t kFeGalleryIndexRecordBytes = 16;
constexpr uint16_t kFeGalleryPictureMaxEdge = 4096;

// The record of `texture_id` in an index of `index_bytes` bytes over a pack
// of `pack_bytes`; false when the index is damaged (its magic, a count past
// its end) or names no such picture, or when the record's size or byte
// range does not fit the pack.
bool fe_gallery_pack_find(const uint8_t* index, uint32_t index_bytes, uint64_t pack_bytes, uint16_t texture_id,
                          FeGalleryPackEntry* out);

// Where the game's archive keeps a gallery picture: the archive's path, the
// picture's first byte in it and its byte count and size. False when the
// archive has no gallery package, its index is damaged or lacks the id.
bool fe_gallery_picture_source(uint16_t texture_id, char* path, uint32_t capacity, uint64_t* file_offset,
                               uint32_t* size, uint16_t* width, uint16_t* height);
