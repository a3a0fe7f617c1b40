/*
 * Finds one gallery picture's byte range in the archive without reading the pack itself.
 * fe_gallery_picture_source takes the index's resident bytes and the pack's range, has
 * fe_gallery_pack_find check and search the index, then turns the record's pack offset into an
 * archive offset.
 */
#include "frontend/pages/gallery_pack.h"

#include <cstdio>

#include "data/archive/mount.h"
#include "data/archive/resident_files.h"

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

bool fe_gallery_pack_find(const uint8_t* index, uint32_t index_bytes, uint64_t pack_bytes, uint16_t texture_id,
                          FeGalleryPackEntry* out) {
  if (!index || index_bytes < kFeGalleryIndexHeadBytes || le32(index) != kFeGalleryIndexMagic) return false;
  const uint64_t count = le32(index + 4);
  // The 64-bit count keeps the product from wrapping; a 40-byte index can claim at most (40 - 8) /
  // 16 = 2 records.
  if (count * kFeGalleryIndexRecordBytes > index_bytes - kFeGalleryIndexHeadBytes) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* r = index + kFeGalleryIndexHeadBytes + i * kFeGalleryIndexRecordBytes;
    if (le16(r) != texture_id) continue;
    const FeGalleryPackEntry e{uint16_t(le16(r + 2)), uint16_t(le16(r + 4)), le32(r + 8), le32(r + 12)};
    // The first record with the id decides: a bad one ends the search. The 64-bit sum keeps a
    // large offset from wrapping back inside the pack.
    if (!e.width || !e.height || e.width > kFeGalleryPictureMaxEdge || e.height > kFeGalleryPictureMaxEdge ||
        !e.size || uint64_t(e.offset) + e.size > pack_bytes)
      return false;
    *out = e;
    return true;
  }
  return false;
}

bool fe_gallery_picture_source(uint16_t texture_id, char* path, uint32_t capacity, uint64_t* file_offset,
                               uint32_t* size, uint16_t* width, uint16_t* height) {
  const AdbSpan index = adb_resident_file_bytes(adb_find_archive_file("gallery", "index", ".bin"));
  uint64_t pack_offset = 0;
  uint32_t pack_bytes = 0;
  if (!index || !adb_resident_file_range(adb_find_archive_file("gallery", "pictures", ".bin"), &pack_offset, &pack_bytes))
    return false;
  FeGalleryPackEntry e;
  if (!fe_gallery_pack_find(index.data, index.size, pack_bytes, texture_id, &e)) return false;
  // A path that does not fit fails before the other outputs are written.
  if (std::snprintf(path, capacity, "%s", kArchivePath) >= int(capacity)) return false;
  *file_offset = pack_offset + e.offset;
  *size = e.size;
  *width = e.width;
  *height = e.height;
  return true;
}
