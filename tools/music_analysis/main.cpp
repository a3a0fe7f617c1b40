// music_analysis <list> <folder>: reads the list and the mixes that
// tools/sound_synth wrote into the folder and writes the analysis files and
// analysis_files.txt there (see tools/music_analysis/music_analysis.h).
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
  if (!tool_read_text(argv[1], &text)) {
    std::fprintf(stderr, "music_analysis: cannot read %s\n", argv[1]);
    return 1;
  }
  std::map<std::string, std::vector<uint8_t>> files;
  std::string error;
  if (!music_analysis::analysis_run(text, argv[1], argv[2], &files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (const auto& [name, bytes] : files) {
    const std::string path = std::string(argv[2]) + "/" + name;
    if (!tool_write_file(path, bytes.data(), bytes.size())) {
      std::fprintf(stderr, "music_analysis: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
