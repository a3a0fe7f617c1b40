// crn_encoder <input.dds> <output.crn>: crunches a block-compressed DDS
// texture (DXT1, DXT5, xGxR, ATI1 or ATI2; 2D or a cube map, with its mip
// chain) into the game's crunched format.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crn_encoder/crn_writer.h"
#include "render/crn_decode.h"

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

bool read_file(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Written beside the target, then moved over it.
  const std::string tmp = path + "._tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crn_encoder <input.dds> <output.crn>\n");
    return 2;
  }
  std::vector<uint8_t> dds;
  if (!read_file(argv[1], &dds) || dds.size() < 128 || std::memcmp(dds.data(), "DDS ", 4) != 0) {
    std::fprintf(stderr, "crn_encoder: %s is not a DDS file\n", argv[1]);
    return 1;
  }
  const uint8_t* h = dds.data();
  CrnWriterInput in{};
  in.height = uint16_t(le32(h + 12));
  in.width = uint16_t(le32(h + 16));
  if (le32(h + 12) > 0xFFFF || le32(h + 16) > 0xFFFF) {
    std::fprintf(stderr, "crn_encoder: texture too large\n");
    return 1;
  }
  const uint32_t mips = le32(h + 28);
  in.levels = uint8_t(mips == 0 ? 1 : (mips > 255 ? 255 : mips));
  in.faces = (le32(h + 112) & 0xFE00) == 0xFE00 ? 6 : 1;
  const char* fourcc = reinterpret_cast<const char*>(h + 84);
  struct Code {
    const char* fourcc;
    uint8_t code;
  };
  static const Code kCodes[] = {{"DXT1", kCrnFormatDxt1}, {"DXT5", kCrnFormatDxt5}, {"xGxR", kCrnFormatDxt5Xgxr},
                                {"ATI2", kCrnFormatDxnXy}, {"ATI1", kCrnFormatDxt5a}};
  bool known = false;
  for (const Code& c : kCodes) {
    if (std::memcmp(fourcc, c.fourcc, 4) == 0) {
      in.format_code = c.code;
      known = true;
    }
  }
  if (!(le32(h + 80) & 4) || !known) {
    std::fprintf(stderr, "crn_encoder: %s has no supported block format\n", argv[1]);
    return 1;
  }
  in.blocks = dds.data() + 128;
  in.size = dds.size() - 128;
  std::vector<uint8_t> out;
  std::string error;
  if (!crn_write(in, &out, &error)) {
    std::fprintf(stderr, "crn_encoder: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!write_file(argv[2], out)) {
    std::fprintf(stderr, "crn_encoder: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
