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
  if (!tool_read_text(argv[1], &text)) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  if (!chart_compiler::parse_manifest(text, argv[1], &songs, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<chart_compiler::Level> levels;
  for (int i = 3; i < argc; ++i) {
    chart_compiler::Level level;
    if (!tool_read_text(argv[i], &text)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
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
  if (!tool_write_file(argv[2], cpp)) {
    std::fprintf(stderr, "chart_compiler: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
