// model_builder <out-tables.txt> <ref> [scenes=<dir>] <file.model|file.scene>...:
// the models' rows as tables of the database writer's description, their
// data in reference <ref>. Background scenes (.scene) place those models:
// their rows go to <dir>/scene_tables.txt (name records and tables, for the
// end of a database), each scene's visibility cells to <dir>/<stem>.cells
// (for tools/pvs_writer, whose file <dir>/<stem>.pvs_pc the archive's
// statements in <dir>/scene_files.txt place). Nothing is written when any
// file has an error.
#include <cstdio>
#include <cstdlib>

#include "tools/common/tool_files.h"
#include "tools/model_builder/model_builder.h"
#include "tools/model_builder/scene_builder.h"

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: model_builder <out-tables.txt> <ref> [scenes=<dir>] <file.model|file.scene>...\n");
    return 2;
  }
  std::vector<model_builder::Model> models;
  std::vector<std::pair<std::string, std::string>> scenes;  // path, text
  std::string error, scene_dir;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, 7, "scenes=") == 0) {
      scene_dir = arg.substr(7);
      continue;
    }
    std::string text;
    if (!tool_read_text(argv[i], &text)) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
    if (ends_with(arg, ".scene")) {
      scenes.push_back({arg, text});
    } else if (!model_builder::parse_models(text, argv[i], &models, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  if (!scenes.empty() && scene_dir.empty()) {
    std::fprintf(stderr, "model_builder: scenes need scenes=<dir>\n");
    return 2;
  }
  model_builder::Tables tables;
  if (!model_builder::build_tables(models, &tables, &error)) {
    std::fprintf(stderr, "model_builder: %s\n", error.c_str());
    return 1;
  }
  const uint32_t ref = uint32_t(std::strtoul(argv[2], nullptr, 10));
  std::string scene_tables = "  # Written by tools/model_builder from content/scenes.\n";
  std::string scene_files = "# Written by tools/model_builder: the scenes' visibility files.\n";
  std::vector<std::pair<std::string, std::string>> cells;  // path, text
  for (const auto& [path, text] : scenes) {
    model_builder::SceneOutput out;
    if (!model_builder::build_scene(text, path, models, ref, &out, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const size_t slash = path.find_last_of('/');
    const std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1, path.size() - 6 - (slash + 1));
    scene_tables += out.tables;
    if (!out.cells.empty()) {
      cells.push_back({scene_dir + "/" + stem + ".cells", out.cells});
      scene_files += "file /rfr/background/" + out.name + ".ma.pvs_pc chunk=startup generated:" + stem + ".pvs_pc\n";
    }
  }
  const std::string text = "  # Written by tools/model_builder from content/models.\n" +
                           model_builder::tables_description(tables, ref);
  bool ok = tool_write_file(argv[1], text);
  if (!scene_dir.empty()) {
    ok = ok && tool_write_file(scene_dir + "/scene_tables.txt", scene_tables) &&
         tool_write_file(scene_dir + "/scene_files.txt", scene_files);
    for (const auto& [path, text] : cells) ok = ok && tool_write_file(path, text);
  }
  if (!ok) {
    std::fprintf(stderr, "model_builder: cannot write its output\n");
    return 1;
  }
  return 0;
}
