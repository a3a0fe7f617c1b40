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
  if (!tool_read_text(argv[1], &manifest_text) || !tool_read_text(argv[2], &list_text)) {
    std::fprintf(stderr, "texture_tool: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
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
  if (argc == 6 && (!tool_read_text(argv[5], &ready_text) || !texture_tool::parse_ready_list(ready_text, &ready, &error))) {
    std::fprintf(stderr, "texture_tool: %s: %s\n", argv[5], error.empty() ? "cannot read" : error.c_str());
    return 1;
  }
  std::map<std::string, std::vector<uint8_t>> files;
  if (!texture_tool::build_all(entries, uint32_t(std::strtoul(argv[4], nullptr, 10)), &files, &error, ready)) {
    std::fprintf(stderr, "texture_tool: %s\n", error.c_str());
    return 1;
  }
  for (const auto& [name, bytes] : files) {
    const std::string path = std::string(argv[3]) + "/" + name;
    if (!tool_write_file(path, bytes.data(), bytes.size())) {
      std::fprintf(stderr, "texture_tool: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
