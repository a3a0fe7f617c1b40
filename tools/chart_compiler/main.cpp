// chart_compiler <manifest> <out.cpp> <chart>...: the song tables from the
// songs of the key manifest and the level charts. Errors name the file and
// line and fail the build.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/chart_compiler/chart_compiler.h"
#include "tools/common/tool_files.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: chart_compiler <manifest> <out.cpp> <chart>...\n");
    return 2;
  }
  std::string text, error;
  chart_compiler::Songs songs;
  if (!tool_load_text("chart_compiler", argv[1], &text)) return 1;
  if (!chart_compiler::parse_manifest(text, argv[1], &songs, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<chart_compiler::Level> levels;
  for (int i = 3; i < argc; ++i) {
    chart_compiler::Level level;
    if (!tool_load_text("chart_compiler", argv[i], &text)) return 1;
    if (!chart_compiler::parse_chart(text, argv[i], songs, &level, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    levels.push_back(std::move(level));
  }
  std::string cpp;
  if (!chart_compiler::write_tables(songs, levels, &cpp, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!tool_save_files("chart_compiler", {{argv[2], cpp.data(), cpp.size()}})) return 1;
  return 0;
}
