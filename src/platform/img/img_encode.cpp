// Re-encoding of decoded pictures: the BMP encoder.
#include <cstdlib>
#include <cstring>

#include "platform/img/img.h"
#include "platform/img/img_headers.h"
#include "platform/os/byte_order.h"

namespace {

// img_save compares the class id with entry 0 alone and then calls save_bmp, so a further entry
// here also needs a choice of encoder there.
const ImgEncoderInfo kEncoders[] = {
    {{0x42, 0x4D, 0x50, 0x00, 0x6B, 0x65, 0x6C, 0x76, 0x6F, 0x2D, 0x69, 0x6D, 0x67, 0x2D, 0x30, 0x31}, "image/bmp"},
};

// A write that succeeds but takes fewer bytes than given counts as a failure.
bool write_all(ImgStream* out, const void* bytes, uint32_t count) {
  uint32_t done = 0;
  return out->ops->write(out, bytes, count, &done) == IMG_STREAM_OK && done == count;
}

int32_t save_bmp(const DecodedImage* image, ImgStream* out) {
  const bool grey = image->grey_space || (image->indexed && image->palette_grey);
  const uint32_t w = image->width, h = image->height;
  const uint32_t bits = grey ? 8 : 24;
  // Rounds the row up to a multiple of 4 bytes: a width of 5 gives 15 and then 16 bytes at 24
  // bits, or 5 and then 8 at 8 bits.
  const uint32_t row_bytes = (w * bits / 8 + 3) & ~3u;
  const uint32_t palette_bytes = grey ? 256 * 4 : 0;
  const uint32_t offset = kImgBmpHeaderBytes + palette_bytes;
  // Summed in 64 bits so that a size beyond the header's 32-bit field is seen instead of wrapping.
  // A grey 5 x 2 picture takes 1078 + 8 * 2 = 1094 bytes.
  const uint64_t file_size = offset + uint64_t(row_bytes) * h;
  if (file_size > 0xFFFFFFFFu) return IMG_TOO_LARGE;

  // The bytes not set below stay 0, among them the compression field, which marks the rows as
  // uncompressed.
  uint8_t header[kImgBmpHeaderBytes] = {'B', 'M'};
  os_put_le32(header + 2, uint32_t(file_size));
  os_put_le32(header + 10, offset);
  os_put_le32(header + 14, kImgBmpHeaderBytes - kImgBmpFileHeaderBytes);
  os_put_le32(header + 18, w);
  os_put_le32(header + 22, h);  // positive: bottom-up rows
  os_put_le16(header + 26, 1);
  os_put_le16(header + 28, bits);
  os_put_le32(header + 34, row_bytes * h);
  os_put_le32(header + 38, 2835);
  os_put_le32(header + 42, 2835);
  os_put_le32(header + 46, grey ? 256 : 0);
  if (!write_all(out, header, sizeof header)) return IMG_WRITE_FAILED;
  if (grey) {
    uint8_t palette[256 * 4];
    // Entry i is the grey level i, so a pixel's grey value can be stored directly as its index.
    for (uint32_t i = 0; i < 256; i++) {
      palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = uint8_t(i);
      palette[i * 4 + 3] = 0;
    }
    if (!write_all(out, palette, sizeof palette)) return IMG_WRITE_FAILED;
  }
  // Zeroed once, so the padding at the end of each row is written as 0; the pixel loop does not
  // reach it.
  uint8_t* row = static_cast<uint8_t*>(std::calloc(row_bytes ? row_bytes : 1, 1));
  if (!row) return IMG_OUT_OF_MEMORY;
  int32_t status = IMG_OK;
  // The test comes before the decrement, so a height of 3 visits rows 2, 1, 0. A failed write ends
  // the loop, and the row is still freed.
  for (uint32_t y = h; y-- > 0 && status == IMG_OK;) {
    const uint32_t* src = image->pixels + size_t(y) * w;
    for (uint32_t x = 0; x < w; x++) {
      const uint32_t p = src[x];
      if (grey) {
        row[x] = uint8_t(p >> 8);  // B, G and R are equal
      } else {
        row[x * 3] = uint8_t(p);
        row[x * 3 + 1] = uint8_t(p >> 8);
        row[x * 3 + 2] = uint8_t(p >> 16);
      }
    }
    if (!write_all(out, row, row_bytes)) status = IMG_WRITE_FAILED;
  }
  std::free(row);
  return status;
}

}  // namespace

uint32_t img_encoder_count() { return sizeof kEncoders / sizeof kEncoders[0]; }

const ImgEncoderInfo* img_encoder(uint32_t index) { return index < img_encoder_count() ? &kEncoders[index] : nullptr; }

// The checks come before the first write, so a refused call leaves the stream untouched. After
// IMG_WRITE_FAILED or IMG_OUT_OF_MEMORY, what was already written stays in it.
int32_t img_save(const DecodedImage* image, const uint8_t class_id[16], ImgStream* out) {
  if (!image || !image->pixels || !image->width || !image->height || !out || !out->ops || !class_id)
    return IMG_INVALID_PARAMETER;
  if (std::memcmp(class_id, kEncoders[0].class_id, 16) != 0) return IMG_NO_ENCODER;
  return save_bmp(image, out);
}
