/*
 * Builds DDS, BMP and palette PNG files in memory, with sizes worked out from the caller's
 * description. The DDS and BMP builders zero-fill a buffer and patch little-endian header fields
 * at fixed offsets, so a field they skip stays zero. The PNG builder instead appends big-endian
 * chunks in order, because a chunk's checksum is taken over bytes already in the output. No state
 * is kept between calls.
 */
#include "support/image_builder.h"

#include <cstddef>

namespace {

// Little-endian and in place: items must already hold at + 4 bytes.
void put32(std::vector<uint8_t>& items, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) items[at + i] = uint8_t(value >> (8 * i));
}

// A side never falls below 1, and compressed levels round up to whole 4x4 blocks. An 8x8 DXT1
// texture of 4 levels takes 32, 8, 8 and 8 bytes, 56 in all. Depth counts, and halves per level,
// only for volumes.
uint32_t level_bytes(const DdsLayout& layout, uint32_t level) {
  auto mip = [](uint32_t value, uint32_t length) { return (value >> length) ? (value >> length) : 1u; };
  uint32_t w = mip(layout.width, level), h = mip(layout.height, level), d = layout.volume ? mip(layout.depth, level) : 1;
  uint32_t block = layout.fourcc == 0x31545844 ? 8 : 16;  // DXT1 or the others
  if (layout.fourcc) return ((w + 3) / 4) * ((h + 3) / 4) * block * d;
  return w * h * (layout.bits / 8) * d;
}

}  // namespace

uint32_t dds_data_bytes(const DdsLayout& layout) {
  uint32_t n = 0;
  for (uint32_t l = 0; l < layout.levels; l++) n += level_bytes(layout, l);
  return n * (layout.cube ? 6 : 1);
}

std::vector<uint8_t> make_dds(const DdsLayout& layout) {
  std::vector<uint8_t> b(128, 0);
  put32(b, 0, 0x20534444);
  put32(b, 4, 124);
  put32(b, 8, 0x1007 | (layout.levels > 1 ? 0x20000 : 0) | (layout.volume ? 0x800000 : 0));
  put32(b, 12, layout.height);
  put32(b, 16, layout.width);
  put32(b, 24, layout.volume ? layout.depth : 0);
  put32(b, 28, layout.levels);
  put32(b, 76, 32);
  put32(b, 80, layout.fourcc ? 0x4 : layout.pf_flags);
  put32(b, 84, layout.fourcc);
  if (!layout.fourcc) {
    put32(b, 88, layout.bits);
    for (int i = 0; i < 4; i++) put32(b, 92 + 4 * i, layout.masks[i]);
  }
  put32(b, 108, 0x1000 | (layout.levels > 1 ? 0x400008 : 0));
  put32(b, 112, (layout.cube ? 0x200 | layout.cube_faces : 0) | (layout.volume ? 0x200000 : 0));
  uint32_t data = dds_data_bytes(layout);
  for (uint32_t i = 0; i < data; i++) b.push_back(uint8_t(i * 7 + 1));
  return b;
}

std::vector<uint8_t> make_bmp(uint32_t width, uint32_t height, uint32_t bits) {
  // Rows are padded to 4 bytes: 3 texels of 24 bits make 72 bits, rounded up to three 32-bit
  // words, so 12 bytes.
  uint32_t stride = ((width * bits + 31) / 32) * 4;
  std::vector<uint8_t> b(54 + stride * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, uint32_t(b.size()));
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, width);
  put32(b, 22, height);
  b[26] = 1;
  b[28] = uint8_t(bits);
  for (uint32_t y = 0; y < height; y++) {
    // The positive height in the header means bottom-up, so row 0 goes last.
    uint8_t* row = &b[54 + size_t(stride) * (height - 1 - y)];
    for (uint32_t x = 0; x < width; x++) {
      uint8_t* t = row + x * (bits / 8);
      t[0] = uint8_t(x);
      t[1] = uint8_t(y);
      t[2] = uint8_t(x + y);
      if (bits == 32) t[3] = 0x80;
    }
  }
  return b;
}

std::vector<uint8_t> make_bmp_file(const BmpSpec& layout) {
  const uint32_t stride = ((layout.width * layout.bits + 31) / 32) * 4;
  const uint32_t palette_bytes = layout.bits == 8 ? uint32_t(layout.palette.size()) * 4 : 0;
  const uint32_t offset = 54 + palette_bytes;
  std::vector<uint8_t> b(offset + size_t(stride) * layout.height, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, uint32_t(b.size()));
  put32(b, 10, offset);
  put32(b, 14, 40);
  // Only the header field shifts; stride, file size and pixel data keep the real width, so a test
  // can make the two disagree.
  put32(b, 18, uint32_t(int32_t(layout.width) + layout.width_field_delta));
  put32(b, 22, layout.top_down ? uint32_t(-int32_t(layout.height)) : layout.height);
  b[26] = 1;
  b[28] = uint8_t(layout.bits);
  put32(b, 46, layout.bits == 8 ? uint32_t(layout.palette.size()) : 0);
  for (size_t i = 0; i < layout.palette.size() && layout.bits == 8; i++) put32(b, 54 + i * 4, layout.palette[i]);
  const uint32_t texel_bytes = layout.bits / 8;
  for (uint32_t y = 0; y < layout.height; y++) {
    uint8_t* row = &b[offset + size_t(stride) * (layout.top_down ? y : layout.height - 1 - y)];
    for (uint32_t i = 0; i < layout.width * texel_bytes; i++) {
      size_t at = size_t(y) * layout.width * texel_bytes + i;
      // A texel list that is too short is filled out with zeros.
      row[i] = at < layout.texels.size() ? layout.texels[at] : 0;
    }
  }
  return b;
}

namespace {

uint32_t crc32_of(const uint8_t* bytes, size_t count) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; i++) {
    c ^= bytes[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(value >> s));
}

void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put_be32(out, uint32_t(data.size()));
  // Taken after the length is written, as the CRC covers the type and data but not the length.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32_of(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<uint8_t> make_png_indexed(uint32_t width, uint32_t height, const std::vector<uint32_t>& palette,
                                      const std::vector<uint8_t>& indices) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  std::vector<uint8_t> plte;
  for (uint32_t c : palette) plte.insert(plte.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  png_chunk(out, "PLTE", plte);
  // Rows with filter 0, in one stored (uncompressed) deflate block.
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < height; y++) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; x++) raw.push_back(indices[size_t(y) * width + x]);
  }
  // The zlib header, a final stored block, then the length and its complement in 16 bits each. The
  // rows with their filter bytes, height * (width + 1), must therefore fit in 65535 bytes: 255x255
  // gives 65280, 256x256 gives 65792.
  std::vector<uint8_t> z = {0x78, 0x01, 0x01, uint8_t(raw.size()), uint8_t(raw.size() >> 8), uint8_t(~raw.size()),
                            uint8_t(~raw.size() >> 8)};
  z.insert(z.end(), raw.begin(), raw.end());
  // Adler-32 of the uncompressed rows, which ends the zlib stream. Raw bytes 0, 0, 1 leave a = 2
  // and b = 4, stored as 0x00040002.
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(z, b << 16 | a);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", {});
  return out;
}
