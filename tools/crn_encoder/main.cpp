// crn_encoder <input.dds> <output.crn>: crunches a block-compressed DDS
// texture (DXT1, DXT5, xGxR, ATI1 or ATI2; 2D or a cube map, with its mip
// chain) into the game's crunched format.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crn_encoder/crn_writer.h"

namespace {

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
  if (!read_file(argv[1], &dds)) {
    std::fprintf(stderr, "crn_encoder: cannot read %s\n", argv[1]);
    return 1;
  }
  CrnWriterInput in{};
  std::string error;
  if (!crn_input_from_dds(dds.data(), dds.size(), &in, &error)) {
    std::fprintf(stderr, "crn_encoder: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::vector<uint8_t> out;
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
