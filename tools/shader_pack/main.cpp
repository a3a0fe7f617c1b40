// shader_pack <manifest> <output>: builds a shader pack from a manifest and
// the GLSL files it names.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/shader_pack/shader_pack_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: shader_pack <manifest> <output>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "shader_pack: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string manifest = argv[1];
  size_t slash = manifest.find_last_of('/');
  std::string base = slash == std::string::npos ? "." : manifest.substr(0, slash);

  ShaderPackSource source;
  std::vector<uint8_t> pack;
  std::string error;
  if (!shader_pack_parse_manifest(text.str(), base, &source, &error) || !shader_pack_write(source, &pack, &error)) {
    std::fprintf(stderr, "shader_pack: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // Written beside the target and moved over it once complete.
  std::string tmp = std::string(argv[2]) + "._tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pack.data()), std::streamsize(pack.size()));
    out.flush();
    if (!out) {
      std::fprintf(stderr, "shader_pack: cannot write %s\n", tmp.c_str());
      std::remove(tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "shader_pack: cannot replace %s\n", argv[2]);
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
