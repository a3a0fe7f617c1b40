// fx_presets: checks the effect preset catalogue and writes its records
// (the format is described in presets_compiler.h).
//
//   fx_presets presets.txt out.cpp out.h
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/fx_presets/presets_compiler.h"
#include "tools/common/tool_files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fx_presets presets.txt out.cpp out.h\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fx_presets: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string cpp, h, error;
  if (!fx_presets_compile(text.str(), &cpp, &h, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!tool_write_file(argv[2], cpp) || !tool_write_file(argv[3], h)) {
    std::fprintf(stderr, "fx_presets: cannot write the outputs\n");
    return 1;
  }
  return 0;
}
