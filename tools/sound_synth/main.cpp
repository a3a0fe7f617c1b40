// sound_synth <recipes> <output folder> <first reference> <slot reference>:
// compiles content/sounds into files that adb_writer reads (see
// tools/sound_synth/sound_synth.h and the top of the recipes file).
#include <cstdio>
#include <cstdlib>
#include "tools/common/tool_files.h"
#include "tools/sound_synth/sound_synth.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sound_synth <recipes> <output folder> <first reference> <slot reference>\n");
    return 2;
  }
  std::string text;
  if (!tool_read_text(argv[1], &text)) {
    std::fprintf(stderr, "sound_synth: cannot read %s\n", argv[1]);
    return 1;
  }
  sound_synth::Recipes recipes;
  std::map<std::string, std::vector<uint8_t>> files;
  std::string error;
  const uint32_t first_ref = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
  const uint32_t slot_ref = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
  if (!sound_synth::parse_recipes(text, &recipes, &error, argv[1])) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!sound_synth::compile(recipes, first_ref, slot_ref, &files, &error)) {
    std::fprintf(stderr, "sound_synth: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  for (const auto& [name, bytes] : files) {
    const std::string path = std::string(argv[2]) + "/" + name;
    if (!tool_write_file(path, bytes.data(), bytes.size())) {
      std::fprintf(stderr, "sound_synth: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
