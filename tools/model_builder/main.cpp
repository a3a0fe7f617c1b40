// model_builder <out-tables.txt> <ref> <file.model>...: the models' rows as
// tables of the database writer's description, their data in reference
// <ref>. Nothing is written when any file has an error.
#include <cstdio>
#include <cstdlib>

#include "tools/common/tool_files.h"
#include "tools/model_builder/model_builder.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: model_builder <out-tables.txt> <ref> <file.model>...\n");
    return 2;
  }
  std::vector<model_builder::Model> models;
  std::string error;
  for (int i = 3; i < argc; ++i) {
    std::string text;
    if (!tool_read_text(argv[i], &text)) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
    if (!model_builder::parse_models(text, argv[i], &models, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  model_builder::Tables tables;
  if (!model_builder::build_tables(models, &tables, &error)) {
    std::fprintf(stderr, "model_builder: %s\n", error.c_str());
    return 1;
  }
  const uint32_t ref = uint32_t(std::strtoul(argv[2], nullptr, 10));
  const std::string text = "  # Written by tools/model_builder from content/models.\n" +
                           model_builder::tables_description(tables, ref);
  if (!tool_write_file(argv[1], text)) {
    std::fprintf(stderr, "model_builder: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
