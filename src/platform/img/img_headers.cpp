/*
 * Turns the leading bytes of a DDS or BMP file into plain records by reading little-endian fields
 * at fixed offsets. Both readers clear the record first, so refused input leaves it all zero.
 * Dimensions, bit depths and offsets are passed on unjudged, and callers must check them.
 */
#include "platform/img/img_headers.h"

#include <cstring>

#include "platform/os/byte_order.h"

bool img_read_dds_header(const void* data, size_t size, ImgDdsHeader* out) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::memset(out, 0, sizeof *out);
  if (!p || size < kImgDdsHeaderBytes || os_le32(p) != kImgDdsMagic || os_le32(p + 4) != kImgDdsHeaderSize) return false;
  // Offsets now count from after the magic: the width at h + 12 is byte 16 of the file.
  const uint8_t* h = p + 4;
  out->flags = os_le32(h + 4);
  out->height = os_le32(h + 8);
  out->width = os_le32(h + 12);
  out->pitch_or_linear_size = os_le32(h + 16);
  out->depth = os_le32(h + 20);
  out->levels = os_le32(h + 24);
  const uint8_t* pf = h + 72;
  out->pf_flags = os_le32(pf + 4);
  out->fourcc = os_le32(pf + 8);
  out->bits = os_le32(pf + 12);
  for (int i = 0; i < 4; i++) out->masks[i] = os_le32(pf + 16 + 4 * i);
  out->caps = os_le32(h + 104);
  out->caps2 = os_le32(h + 108);
  // The cube bit wins over the volume bit. A caps2 of 0x600 names one face only and gives a
  // partial cube.
  if (out->caps2 & IMG_DDSCAPS2_CUBEMAP)
    out->shape = (out->caps2 & IMG_DDSCAPS2_ALL_FACES) == IMG_DDSCAPS2_ALL_FACES ? IMG_DDS_CUBE : IMG_DDS_PARTIAL_CUBE;
  else if (out->caps2 & IMG_DDSCAPS2_VOLUME)
    out->shape = IMG_DDS_VOLUME;
  else
    out->shape = IMG_DDS_2D;
  return true;
}

bool img_read_bmp_header(const void* data, size_t size, ImgBmpHeader* out) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::memset(out, 0, sizeof *out);
  if (!p || size < kImgBmpHeaderBytes || p[0] != 'B' || p[1] != 'M') return false;
  out->file_size = os_le32(p + 2);
  out->pixel_offset = os_le32(p + 10);
  out->info_size = os_le32(p + 14);
  out->width = int32_t(os_le32(p + 18));
  out->height = int32_t(os_le32(p + 22));
  out->planes = os_le16(p + 26);
  out->bits = os_le16(p + 28);
  out->compression = os_le32(p + 30);
  out->colours = os_le32(p + 46);
  // The masks occupy bytes 54 to 69, hence the need for 14 + 56 = 70 bytes.
  if (out->info_size >= 56 && size >= kImgBmpFileHeaderBytes + 56)
    for (int i = 0; i < 4; i++) out->masks[i] = os_le32(p + 54 + 4 * i);
  return true;
}
