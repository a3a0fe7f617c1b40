// texture_tool <manifest> <texture list> <output folder> <first reference>:
// draws every texture of the list (and the group table's variants of
// them), compresses and crunches them, and writes each as <name>.crn with
// texture_files.txt and texture_tables.txt, the archive description's part
// that puts them in kelvo.wad (their references numbered from the fourth
// argument). A fifth argument names a list of textures crunched by other
// tools (the fonts' pages) that join the same tables.
#include <cstdio>
#include <cstdlib>

#include "key_manifest/manifest.h"
#include "texture_tool/texture_tool.h"
#include "common/tool_files.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: texture_tool <manifest> <texture list> <output folder> <first reference> [ready list]\n");
    return 2;
  }
  std::string manifest_text, list_text, error;
  if (!tool_load_text("texture_tool", argv[1], &manifest_text) ||
      !tool_load_text("texture_tool", argv[2], &list_text)) {
    return 1;
  }
  uint32_t first_ref = 0;
  if (!tool_parse_u32(argv[4], &first_ref)) {
    std::fprintf(stderr, "texture_tool: the first reference %s is not a 32-bit number\n", argv[4]);
    return 2;
  }
  manifest::Manifest m;
  if (!manifest::parse(manifest_text, &m, &error)) {
    std::fprintf(stderr, "texture_tool: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::vector<texture_tool::TextureEntry> entries;
  if (!texture_tool::parse_list(list_text, m.textures, &entries, &error)) {
    std::fprintf(stderr, "texture_tool: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::vector<texture_tool::ReadyTexture> ready;
  std::string ready_text;
  if (argc == 6) {
    if (!tool_load_text("texture_tool", argv[5], &ready_text, ToolEmpty::kAllowed)) return 1;
    if (!texture_tool::parse_ready_list(ready_text, &ready, &error)) {
      std::fprintf(stderr, "texture_tool: %s: %s\n", argv[5], error.c_str());
      return 1;
    }
  }
  std::map<std::string, std::vector<uint8_t>> files;
  if (!texture_tool::build_all(entries, first_ref, &files, &error, ready)) {
    std::fprintf(stderr, "texture_tool: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::vector<ToolOutput> outputs;
  for (const auto& [name, bytes] : files) outputs.push_back({std::string(argv[3]) + "/" + name, bytes.data(), bytes.size()});
  if (!tool_save_files("texture_tool", outputs)) return 1;
  return 0;
}
