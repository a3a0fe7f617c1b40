#include "support/image_builder.h"

#include <cstddef>

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

uint32_t level_bytes(const DdsSpec& s, uint32_t level) {
  auto mip = [](uint32_t v, uint32_t l) { return (v >> l) ? (v >> l) : 1u; };
  uint32_t w = mip(s.width, level), h = mip(s.height, level), d = s.volume ? mip(s.depth, level) : 1;
  uint32_t block = s.fourcc == 0x31545844 ? 8 : 16;  // DXT1 or the others
  if (s.fourcc) return ((w + 3) / 4) * ((h + 3) / 4) * block * d;
  return w * h * (s.bits / 8) * d;
}

}  // namespace

uint32_t dds_data_bytes(const DdsSpec& s) {
  uint32_t n = 0;
  for (uint32_t l = 0; l < s.levels; l++) n += level_bytes(s, l);
  return n * (s.cube ? 6 : 1);
}

std::vector<uint8_t> make_dds(const DdsSpec& s) {
  std::vector<uint8_t> b(128, 0);
  put32(b, 0, 0x20534444);
  put32(b, 4, 124);
  put32(b, 8, 0x1007 | (s.levels > 1 ? 0x20000 : 0) | (s.volume ? 0x800000 : 0));
  put32(b, 12, s.height);
  put32(b, 16, s.width);
  put32(b, 24, s.volume ? s.depth : 0);
  put32(b, 28, s.levels);
  put32(b, 76, 32);
  put32(b, 80, s.fourcc ? 0x4 : s.pf_flags);
  put32(b, 84, s.fourcc);
  if (!s.fourcc) {
    put32(b, 88, s.bits);
    for (int i = 0; i < 4; i++) put32(b, 92 + 4 * i, s.masks[i]);
  }
  put32(b, 108, 0x1000 | (s.levels > 1 ? 0x400008 : 0));
  put32(b, 112, (s.cube ? 0x200 | s.cube_faces : 0) | (s.volume ? 0x200000 : 0));
  uint32_t data = dds_data_bytes(s);
  for (uint32_t i = 0; i < data; i++) b.push_back(uint8_t(i * 7 + 1));
  return b;
}

std::vector<uint8_t> make_bmp(uint32_t width, uint32_t height, uint32_t bits) {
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
