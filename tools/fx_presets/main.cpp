// fx_presets: checks the effect preset catalogue and writes its records
// (the format is described in presets_compiler.h).
//
//   fx_presets presets.txt out.cpp out.h
#include <cstdio>
#include <string>

#include "tools/fx_presets/presets_compiler.h"
#include "tools/common/tool_files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fx_presets presets.txt out.cpp out.h\n");
    return 2;
  }
  std::string text, cpp, h, error;
  if (!tool_load_text("fx_presets", argv[1], &text)) return 1;
  if (!fx_presets_compile(text, &cpp, &h, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!tool_save_files("fx_presets", {{argv[2], cpp.data(), cpp.size()}, {argv[3], h.data(), h.size()}})) return 1;
  return 0;
}
