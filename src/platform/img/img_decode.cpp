// Picture decoding on stb_image, limited to JPEG, PNG and BMP, read through
// any stream of the layer.
#include <cstdlib>
#include <cstring>

#include "platform/img/img.h"
#include "platform/img/img_headers.h"
#include "platform/os/byte_order.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace {

// The user pointer behind the stb_image callbacks. A short read in stream_read raises eof, and it
// stays raised until it is cleared by hand between two passes over the same stream.
struct Reader {
  ImgStream* stream;
  bool eof;
};

// The callback can return only a byte count, so a failed read is passed on as 0 bytes. A short
// read, such as 100 bytes of 128 asked, raises eof as well.
int stream_read(void* user, char* out, int size) {
  Reader* r = static_cast<Reader*>(user);
  if (size <= 0) return 0;
  uint32_t done = 0;
  if (r->stream->ops->read(r->stream, out, static_cast<uint32_t>(size), &done) != IMG_STREAM_OK) done = 0;
  if (done < static_cast<uint32_t>(size)) r->eof = true;
  return static_cast<int>(done);
}

// stb_image passes a negative count to step back over bytes it has read, so the seek is relative
// and signed.
void stream_skip(void* user, int count) {
  Reader* r = static_cast<Reader*>(user);
  r->stream->ops->seek(r->stream, count, IMG_SEEK_CUR, nullptr);
}

int stream_eof(void* user) { return static_cast<Reader*>(user)->eof ? 1 : 0; }

const stbi_io_callbacks kStreamCallbacks = {stream_read, stream_skip, stream_eof};

// Returns false so that a caller can report and leave in one statement. The grey and palette
// fields are not touched here, which is why the callers zero the whole record first.
bool fail(DecodedImage* out, int32_t status) {
  out->pixels = nullptr;
  out->width = 0;
  out->height = 0;
  out->status = status;
  return false;
}

// Reads at a position counted from the start of the stream, not of the picture, so callers add the
// picture's own start. A failed seek or read gives 0, which lets one comparison with count catch
// both failure and truncation. The stream's position is moved and not restored.
uint32_t read_at(ImgStream* stream, uint64_t at, void* out, uint32_t count) {
  uint32_t done = 0;
  if (stream->ops->seek(stream, static_cast<int64_t>(at), IMG_SEEK_SET, nullptr) != IMG_STREAM_OK) return 0;
  if (stream->ops->read(stream, out, count, &done) != IMG_STREAM_OK) return 0;
  return done;
}


// Every entry of `count` entries of `stride` bytes has equal colour bytes.
bool all_grey(const uint8_t* entries, uint32_t count, uint32_t stride) {
  if (count == 0) return false;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = entries + i * stride;
    // Only the first three bytes are compared: the fourth byte of a BMP entry has no say, and the
    // order of the colours does not matter.
    if (e[0] != e[1] || e[1] != e[2]) return false;
  }
  return true;
}

// Whether the file stores palette indices, and whether its palette is grey.
void probe_palette(ImgStream* stream, uint64_t start, DecodedImage* out) {
  uint8_t head[kImgBmpHeaderBytes];
  const uint32_t n = read_at(stream, start, head, sizeof head);
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 26 bytes reach just past the colour type: signature (8), chunk length and type (8), width and
  // height (8), bit depth at 24, colour type at 25.
  if (n >= 26 && std::memcmp(head, kPng, 8) == 0) {
    if (head[25] != 3) return;  // colour type 3: palette indices
    out->indexed = 1;
    // The palette comes before the first image data; a bounded walk of the chunks.
    uint64_t pos = start + 8;
    for (int chunks = 0; chunks < 256; chunks++) {
      uint8_t chunk[8];
      if (read_at(stream, pos, chunk, 8) != 8) return;
      const uint32_t length = os_be32(chunk);
      if (std::memcmp(chunk + 4, "PLTE", 4) == 0) {
        uint8_t palette[768];
        // The length comes from the file, so it is checked against the buffer of 256 three-byte
        // entries before the read. Leaving here keeps indexed at 1 and palette_grey at 0.
        if (length > sizeof palette || length % 3 || read_at(stream, pos + 8, palette, length) != length) return;
        out->palette_grey = all_grey(palette, length / 3, 3);
        return;
      }
      if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || std::memcmp(chunk + 4, "IEND", 4) == 0) return;
      // A chunk is its data plus 12 bytes of length, type and checksum. The header chunk at start
      // + 8 holds 13 bytes, so the next chunk begins at start + 33.
      pos += 12ull + length;
    }
    return;
  }
  ImgBmpHeader bmp;
  if (img_read_bmp_header(head, n, &bmp)) {
    const uint32_t bits = bmp.bits;
    if (bits == 0 || bits > 8) return;
    out->indexed = 1;
    uint32_t colours = bmp.colours;
    // With 4 bits, a count of 0 or 300 becomes 16. The limit is 256 at 8 bits, so the entries
    // always fit the buffer below.
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    uint8_t palette[256 * 4];
    if (read_at(stream, start + kImgBmpFileHeaderBytes + uint64_t(bmp.info_size), palette, colours * 4) != colours * 4) return;
    out->palette_grey = all_grey(palette, colours, 4);
  }
}

}  // namespace

bool img_decode_from(ImgStream* stream, DecodedImage* out) {
  if (!out) return false;
  std::memset(out, 0, sizeof *out);
  if (!stream || !stream->ops) return fail(out, IMG_INVALID_PARAMETER);
  uint64_t start = 0;
  // The picture may begin in the middle of the stream, so the position is kept: the palette probe
  // and the second pass both work from it.
  stream->ops->seek(stream, 0, IMG_SEEK_CUR, &start);
  // The size first, so that a picture beyond the limit takes no memory.
  Reader reader = {stream, false};
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_callbacks(&kStreamCallbacks, &reader, &w, &h, &channels)) return fail(out, IMG_UNKNOWN_FORMAT);
  if (w <= 0 || h <= 0) return fail(out, IMG_UNKNOWN_FORMAT);
  if (static_cast<uint32_t>(w) > kImgMaxDimension || static_cast<uint32_t>(h) > kImgMaxDimension)
    return fail(out, IMG_TOO_LARGE);
  probe_palette(stream, start, out);
  // Runs after probe_palette because it depends on indexed. The channel count is the file's own,
  // from the information pass.
  out->grey_space = !out->indexed && (channels == 1 || channels == 2);
  // The first pass and the probe have moved the stream, and a small file may already have raised
  // eof. Both are reset, or the decoder would start at the wrong byte or see an early end.
  stream->ops->seek(stream, static_cast<int64_t>(start), IMG_SEEK_SET, nullptr);
  reader.eof = false;
  stbi_uc* rgba = stbi_load_from_callbacks(&kStreamCallbacks, &reader, &w, &h, &channels, 4);
  if (!rgba) return fail(out, IMG_UNKNOWN_FORMAT);
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The pixels are copied into a malloc block because img_release frees them with std::free, while
  // stb_image's buffer goes back through its own call.
  uint32_t* pixels = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
  if (!pixels) {
    stbi_image_free(rgba);
    return fail(out, IMG_OUT_OF_MEMORY);
  }
  for (size_t i = 0; i < count; ++i) {
    const stbi_uc* p = rgba + i * 4;
    // stb_image delivers the bytes R, G, B, A: 10 20 30 FF in hexadecimal becomes the word
    // 0xFF102030.
    pixels[i] = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]);
  }
  stbi_image_free(rgba);
  out->pixels = pixels;
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->status = IMG_OK;
  return true;
}

bool img_decode_stream(MemReadStream* stream, DecodedImage* out) { return img_decode_from(stream, out); }

bool img_decode(const void* data, size_t size, DecodedImage* out) {
  if (!out) return false;
  // Checked before the cast to 32 bits, which would turn a size of 0x100000010 into 16.
  if (size > 0xFFFFFFFFu) {
    std::memset(out, 0, sizeof *out);
    return fail(out, IMG_TOO_LARGE);
  }
  MemReadStream s;
  img_mem_stream_init(&s, data, static_cast<uint32_t>(size));
  if (!data) {
    std::memset(out, 0, sizeof *out);
    return fail(out, IMG_INVALID_PARAMETER);
  }
  return img_decode_from(&s, out);
}

// Status and the colour fields keep their values. As the pointer is cleared, a second call frees
// null, which does nothing.
void img_release(DecodedImage* image) {
  if (!image) return;
  std::free(image->pixels);
  image->pixels = nullptr;
  image->width = 0;
  image->height = 0;
}
