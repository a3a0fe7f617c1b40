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
  if (!tool_load_text("sound_synth", argv[1], &text)) return 1;
  sound_synth::Recipes recipes;
  std::map<std::string, std::vector<uint8_t>> files;
  std::string error;
  uint32_t first_ref = 0, slot_ref = 0;
  if (!tool_parse_u32(argv[3], &first_ref) || !tool_parse_u32(argv[4], &slot_ref)) {
    std::fprintf(stderr, "sound_synth: the references %s and %s are not 32-bit numbers\n", argv[3], argv[4]);
    return 2;
  }
  if (!sound_synth::parse_recipes(text, &recipes, &error, argv[1])) {
    std::fprintf(stderr, "sound_synth: %s\n", error.c_str());
    return 1;
  }
  // The songs' renders are kept beside the outputs for the next run.
  sound_synth::CompileCounts counts;
  if (!sound_synth::compile(recipes, first_ref, slot_ref, &files, &error, std::string(argv[2]) + "/render_cache",
                            &counts)) {
    std::fprintf(stderr, "sound_synth: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::vector<ToolOutput> outputs;
  for (const auto& [name, bytes] : files) outputs.push_back({std::string(argv[2]) + "/" + name, bytes.data(), bytes.size()});
  if (!tool_save_files("sound_synth", outputs)) return 1;
  sound_synth::keep_renders(counts);
  std::printf("sound_synth: %u song renders made, %u kept from the cache\n", counts.rendered, counts.cached);
  return 0;
}
