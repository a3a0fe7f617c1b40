/*
 * Takes a BMP file written to it as a stream and places its pixels straight into 32-bit texels,
 * keeping only the file's header. After tex_begin_texture_write, write_write stores the header,
 * skips ahead to the pixels, settles the kind once through decide_kind and hands each piece of a
 * row to convert. Position, header and kind live in the MemWriteStream, so the file may be split
 * between writes at any byte.
 */
#include "render/textures/image_streams.h"

#include <cstring>

#include "platform/os/byte_order.h"

namespace {

// Destination byte of each source channel (B, G, R) and of alpha, for layout 5.
constexpr uint8_t kLayoutBlue = 0, kLayoutGreen = 1, kLayoutRed = 2, kLayoutAlpha = 3;
constexpr uint8_t kChannelByte[3] = {kLayoutBlue, kLayoutGreen, kLayoutRed};


// Unsigned subtraction keeps the lowest value defined: -2147483648 gives 2147483648.
uint32_t abs32(int32_t value) { return value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value); }

struct BmpLayout {
  uint32_t pixel_offset;
  uint32_t row_bytes;
  bool top_down;
};

// Read once the kind is decided, so the header is a BMP's.
BmpLayout layout_of(const MemWriteStream* stream) {
  ImgBmpHeader h;
  img_read_bmp_header(stream->header, kBmpHeaderBytes, &h);
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16. A negative height
  // means the top row comes first.
  return {h.pixel_offset, (abs32(h.width) * h.bits / 8 + 3) & ~3u, h.height < 0};
}

// The kind of the file whose header has arrived, checked against the picture.
uint8_t decide_kind(const MemWriteStream* stream) {
  ImgBmpHeader h;
  if (!img_read_bmp_header(stream->header, kBmpHeaderBytes, &h)) return TEX_BMP_UNSUPPORTED;
  const uint32_t width = abs32(h.width);
  const uint32_t height = abs32(h.height);
  const uint32_t bits = h.bits;
  // Pixels starting inside the header would be taken by its capture in write_write and never reach
  // convert.
  if (h.pixel_offset < kBmpHeaderBytes || h.info_size < 40) return TEX_BMP_UNSUPPORTED;
  if (width == 0 || height == 0 || width != stream->info.width || height != stream->info.height || h.planes != 1 || h.compression != 0)
    return TEX_BMP_UNSUPPORTED;
  const uint64_t row_bytes = (uint64_t(width) * bits / 8 + 3) & ~3ull;
  // The size field must cover all rows, so the header has to hold its final size before the first
  // pixel byte arrives.
  if (h.file_size < h.pixel_offset + row_bytes * height) return TEX_BMP_UNSUPPORTED;
  if (bits == 8) return TEX_BMP_8;
  if (bits == 24) return TEX_BMP_24;
  return TEX_BMP_UNSUPPORTED;
}

// Bytes [first, first + n) of source row `row`.
void convert(MemWriteStream* stream, const BmpLayout& layout, uint32_t row, uint32_t first, const uint8_t* src, uint32_t count) {
  if (row >= stream->info.height) return;  // beyond the picture: dropped
  // Without the top-down mark the bottom row comes first: in a picture of 4 rows, source row 0
  // lands in row 3.
  const uint32_t dest_row = layout.top_down ? row : stream->info.height - 1 - row;
  uint8_t* d = stream->destination + size_t(dest_row) * stream->pitch;
  const uint32_t width = stream->info.width;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t b = first + i;
    if (stream->pixel_kind == TEX_BMP_24) {
      // Byte 7 of a row is channel 1, green, of texel 2. Each byte is placed alone, so a texel
      // split between two writes still comes together.
      const uint32_t x = b / 3;
      if (x >= width) break;  // the row's padding
      uint8_t* texel = d + size_t(x) * 4;
      texel[kChannelByte[b % 3]] = src[i];
      texel[kLayoutAlpha] = stream->fill;
    } else {
      if (b >= width) break;
      uint8_t* texel = d + size_t(b) * 4;
      // The palette lies before the pixels and is skipped, so the index itself becomes the grey.
      texel[kLayoutBlue] = texel[kLayoutGreen] = texel[kLayoutRed] = src[i];
      texel[kLayoutAlpha] = stream->fill;
    }
  }
}

int32_t write_read(ImgStream*, void*, uint32_t, uint32_t* done) {
  if (done) *done = 0;
  return IMG_STREAM_NOT_IMPLEMENTED;
}

int32_t write_write(ImgStream* base, const void* bytes, uint32_t count, uint32_t* done) {
  MemWriteStream* s = static_cast<MemWriteStream*>(base);
  if (done) *done = 0;
  // A refusal is final: later writes fail until the stream is set up again.
  if (s->pixel_kind == TEX_BMP_UNSUPPORTED) return IMG_STREAM_FAIL;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  uint32_t i = 0;
  while (i < count) {
    const uint64_t p = uint64_t(s->position) + i;
    if (p < kBmpHeaderBytes) {
      const uint32_t k = uint32_t(kBmpHeaderBytes - p) < count - i ? uint32_t(kBmpHeaderBytes - p) : count - i;
      std::memcpy(s->header + p, src + i, k);
      i += k;
      continue;
    }
    const uint32_t pixel_offset = os_le32(s->header + 10);
    if (p < pixel_offset) {
      const uint64_t gap = pixel_offset - p;
      i += gap < count - i ? uint32_t(gap) : count - i;
      continue;
    }
    if (s->pixel_kind == TEX_BMP_UNKNOWN) {
      s->pixel_kind = decide_kind(s);
      if (s->pixel_kind == TEX_BMP_UNSUPPORTED) return IMG_STREAM_FAIL;
    }
    const BmpLayout l = layout_of(s);
    const uint64_t q = p - pixel_offset;
    // With 16-byte rows, pixel byte 37 is byte 5 of row 2, and this round takes at most the 11
    // bytes left in that row.
    const uint32_t row = uint32_t(q / l.row_bytes), in_row = uint32_t(q % l.row_bytes);
    const uint32_t k = l.row_bytes - in_row < count - i ? l.row_bytes - in_row : count - i;
    convert(s, l, row, in_row, src + i, k);
    i += k;
  }
  s->position += count;
  if (s->size < s->position) s->size = s->position;
  if (done) *done = count;
  return IMG_STREAM_OK;
}

// An out-of-range target is clamped, not refused: from position 10, moving by -20 gives 0. Seeking
// past the end grows the size at once, without a write.
int32_t write_seek(ImgStream* base, int64_t offset, int origin, uint64_t* position) {
  MemWriteStream* s = static_cast<MemWriteStream*>(base);
  int64_t from;
  switch (origin) {
    case IMG_SEEK_SET: from = 0; break;
    case IMG_SEEK_CUR: from = s->position; break;
    case IMG_SEEK_END: from = s->size; break;
    default: return IMG_STREAM_INVALID_FUNCTION;
  }
  int64_t target = from + offset;
  if (target < 0) target = 0;
  if (target > 0xFFFFFFFFll) target = 0xFFFFFFFFll;
  s->position = uint32_t(target);
  if (s->size < s->position) s->size = s->position;
  if (position) *position = s->position;
  return IMG_STREAM_OK;
}

int32_t write_set_size(ImgStream* base, uint64_t size) {
  static_cast<MemWriteStream*>(base)->size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
  return IMG_STREAM_OK;
}

int32_t write_stat(ImgStream* base, uint64_t* size) {
  *size = static_cast<MemWriteStream*>(base)->size;
  return IMG_STREAM_OK;
}

const ImgStreamOps kWriteOps = {write_read, write_write, write_seek, write_set_size, write_stat};

}  // namespace

void tex_begin_texture_write(MemWriteStream* stream, uint8_t* destination, uint32_t pitch, uint8_t fill,
                             const ImageInfo& info) {
  std::memset(stream, 0, sizeof *stream);
  stream->ops = &kWriteOps;
  stream->ref_count = 1;
  stream->layout = kTexLayoutArgb;
  stream->fill = fill;
  stream->destination = destination;
  stream->pitch = pitch;
  stream->info = info;
  if (!destination || uint64_t(pitch) < uint64_t(info.width) * 4) {
    stream->pixel_kind = TEX_BMP_UNSUPPORTED;
    return;
  }
  // Rows the file never reaches stay zero, alpha included. The destination must hold height *
  // pitch bytes.
  std::memset(destination, 0, size_t(info.height) * pitch);
}
