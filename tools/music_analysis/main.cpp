// music_analysis <list> <folder>: reads the list and the mixes that
// tools/sound_synth wrote into the folder and writes the analysis files and
// analysis_files.txt there (see tools/music_analysis/music_analysis.h): all
// of them or none, so that the statements never name a file not written.
#include <cstdio>
#include <string>

#include "tools/common/tool_files.h"
#include "tools/music_analysis/music_analysis.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: music_analysis <list> <folder>\n");
    return 2;
  }
  std::string text;
  if (!tool_load_text("music_analysis", argv[1], &text)) return 1;
  std::map<std::string, std::vector<uint8_t>> files;
  std::string error;
  if (!music_analysis::analysis_run(text, argv[1], argv[2], &files, &error)) {
    std::fprintf(stderr, "music_analysis: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> paths;
  std::vector<ToolOutput> outputs;
  paths.reserve(files.size());
  for (const auto& [name, bytes] : files) {
    paths.push_back(std::string(argv[2]) + "/" + name);
    outputs.push_back({paths.back(), bytes.data(), bytes.size()});
  }
  return tool_save_files("music_analysis", outputs) ? 0 : 1;
}
