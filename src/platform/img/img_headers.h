// The headers of DDS and BMP files, read from bytes in memory: every parser
// of either format reads its fields here, after the checks of length and
// signature, and keeps only the rules of its own use.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- DDS -----------------------------------------------------------------------------

constexpr uint32_t kImgDdsMagic = 0x20534444;  // "DDS "
constexpr uint32_t kImgDdsHeaderSize = 124;    // the header after the magic
constexpr uint32_t kImgDdsHeaderBytes = 128;   // magic and header: where the levels begin

// Header flags, pixel-format flags and caps words.
constexpr uint32_t IMG_DDSD_CAPS = 0x1;
constexpr uint32_t IMG_DDSD_HEIGHT = 0x2;
constexpr uint32_t IMG_DDSD_WIDTH = 0x4;
constexpr uint32_t IMG_DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t IMG_DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t IMG_DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t IMG_DDSD_DEPTH = 0x800000;

constexpr uint32_t IMG_DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t IMG_DDPF_ALPHA = 0x2;
constexpr uint32_t IMG_DDPF_FOURCC = 0x4;
constexpr uint32_t IMG_DDPF_RGB = 0x40;
constexpr uint32_t IMG_DDPF_LUMINANCE = 0x20000;

constexpr uint32_t IMG_DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t IMG_DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t IMG_DDSCAPS_MIPMAP = 0x400000;

constexpr uint32_t IMG_DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t IMG_DDSCAPS2_ALL_FACES = 0xFC00;  // the six face bits of a cube map
constexpr uint32_t IMG_DDSCAPS2_VOLUME = 0x200000;

// What the caps name: a 2D texture, a cube map with every face, a volume,
// or a cube map that lacks a face (which nothing here takes).
enum ImgDdsShape : uint8_t {
  IMG_DDS_2D = 0,
  IMG_DDS_CUBE = 1,
  IMG_DDS_VOLUME = 2,
  IMG_DDS_PARTIAL_CUBE = 3,
};

// The fields of a DDS header, as the file holds them.
struct ImgDdsHeader {
  uint32_t flags;
  uint32_t height;
  uint32_t width;
  uint32_t pitch_or_linear_size;
  uint32_t depth;
  uint32_t levels;    // 0 as the file may write for one level
  uint32_t pf_flags;  // IMG_DDPF_*
  uint32_t fourcc;    // the four characters as a little-endian word
  uint32_t bits;      // bits per texel of a masked format
  uint32_t masks[4];  // red, green, blue, alpha
  uint32_t caps;
  uint32_t caps2;
  uint8_t shape;  // ImgDdsShape, from caps2
};

// Any thread. Reads the header of a DDS file of `size` bytes. False when
// the bytes are fewer than kImgDdsHeaderBytes, lack the magic or give a
// header size other than 124.
bool img_read_dds_header(const void* data, size_t size, ImgDdsHeader* out);

// ---- BMP -----------------------------------------------------------------------------

constexpr uint32_t kImgBmpHeaderBytes = 54;  // the file header and a 40-byte information header
constexpr uint32_t kImgBmpFileHeaderBytes = 14;
constexpr uint32_t kImgBmpBitFields = 3;  // compression: channel masks after the information header

// The fields of a BMP file's headers, as the file holds them.
struct ImgBmpHeader {
  uint32_t file_size;
  uint32_t pixel_offset;  // from the start of the file
  uint32_t info_size;     // of the information header; the palette follows it
  int32_t width;
  int32_t height;  // negative for rows stored top-down
  uint16_t planes;
  uint16_t bits;
  uint32_t compression;
  uint32_t colours;   // palette entries; 0 for the most the bits allow
  uint32_t masks[4];  // red, green, blue, alpha: read when the information
                      // header is 56 bytes or more and the bytes hold them, else 0
};

// Any thread. Reads the headers of a BMP file of `size` bytes. False when
// the bytes are fewer than kImgBmpHeaderBytes or do not begin with "BM".
bool img_read_bmp_header(const void* data, size_t size, ImgBmpHeader* out);

// The bytes of one stored row: `bits` per texel, padded to 4 bytes.
constexpr uint64_t img_bmp_row_bytes(uint32_t width, uint32_t bits) { return (uint64_t(width) * bits + 31) / 32 * 4; }
