// crn_encoder <input.dds> <output.crn>: crunches a block-compressed DDS
// texture (DXT1, DXT5, xGxR, ATI1 or ATI2; 2D or a cube map, with its mip
// chain) into the game's crunched format.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crn_encoder/crn_writer.h"
#include "tools/common/tool_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crn_encoder <input.dds> <output.crn>\n");
    return 2;
  }
  std::vector<uint8_t> dds;
  if (!tool_load_bytes("crn_encoder", argv[1], &dds)) return 1;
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
  if (!tool_save_files("crn_encoder", {{argv[2], out.data(), out.size()}})) return 1;
  return 0;
}
