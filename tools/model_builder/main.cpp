// model_builder <out-tables.txt> <ref> [scenes=<dir>] <file.model|file.scene>...:
// the models' rows as tables of the database writer's description, their
// data in reference <ref>. Background scenes (.scene) place those models:
// their rows go to <dir>/scene_tables.txt (name records and tables, for the
// end of a database), each scene's visibility cells to <dir>/<stem>.cells
// (for tools/pvs_writer, whose file <dir>/<stem>.pvs_pc the archive's
// statements in <dir>/scene_files.txt place). Every output is written or
// none: nothing is when any file has an error or any output cannot be
// written. Sky flights (.flight, the scene form's flights) join the scenes'
// rows and have no visibility. Messages read "model_builder: file: reason".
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
  uint32_t ref = 0;
  if (!tool_parse_u32(argv[2], &ref)) {
    std::fprintf(stderr, "model_builder: the reference %s is not a 32-bit number\n", argv[2]);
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
    if (!tool_load_text("model_builder", arg, &text)) return 1;
    if (ends_with(arg, ".scene") || ends_with(arg, ".flight")) {
      scenes.push_back({arg, text});
    } else if (!model_builder::parse_models(text, arg, &models, &error)) {
      std::fprintf(stderr, "model_builder: %s\n", error.c_str());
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
  std::vector<model_builder::SceneOutput> scene_outputs;
  std::string scene_files = "# Written by tools/model_builder: the scenes' visibility files.\n";
  std::vector<std::pair<std::string, std::string>> cells;  // path, text
  for (const auto& [path, text] : scenes) {
    model_builder::SceneOutput out;
    if (!model_builder::build_scene(text, path, models, ref, &out, &error)) {
      std::fprintf(stderr, "model_builder: %s\n", error.c_str());
      return 1;
    }
    const size_t slash = path.find_last_of('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = path.substr(from, path.find_last_of('.') - from);
    if (!out.cells.empty()) {
      cells.push_back({scene_dir + "/" + stem + ".cells", out.cells});
      scene_files += "file /rfr/background/" + out.name + ".ma.pvs_pc chunk=startup generated:" + stem + ".pvs_pc\n";
    }
    scene_outputs.push_back(std::move(out));
  }
  const std::string scene_tables = "  # Written by tools/model_builder from content/scenes.\n" +
                                   model_builder::scene_tables_text(scene_outputs, ref);
  const std::string text = "  # Written by tools/model_builder from content/models.\n" +
                           model_builder::tables_description(tables, ref);
  std::vector<ToolOutput> outputs = {{argv[1], text.data(), text.size()}};
  const std::string scene_tables_path = scene_dir + "/scene_tables.txt", scene_files_path = scene_dir + "/scene_files.txt";
  if (!scene_dir.empty()) {
    outputs.push_back({scene_tables_path, scene_tables.data(), scene_tables.size()});
    outputs.push_back({scene_files_path, scene_files.data(), scene_files.size()});
    for (const auto& [path, cell_text] : cells) outputs.push_back({path, cell_text.data(), cell_text.size()});
  }
  if (!tool_save_files("model_builder", outputs)) return 1;
  return 0;
}
