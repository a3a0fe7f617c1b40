// pvs_writer <cells.txt> <file.pvs_pc>: per-cell visibility bytes (see
// pvs_writer.h) into a background's visibility file.
#include <cstdio>

#include "tools/common/tool_files.h"
#include "tools/pvs_writer/pvs_writer.h"

// Exits with 2 for wrong usage and 1 for other failures. The encoder runs only if the text parsed,
// so error belongs to the step that failed, and saving starts only after both have succeeded.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pvs_writer <cells.txt> <file.pvs_pc>\n");
    return 2;
  }
  std::string text, error;
  if (!tool_load_text("pvs_writer", argv[1], &text)) return 1;
  PvsCells cells;
  std::vector<uint8_t> bytes;
  if (!pvs_read_text(text, &cells, &error) || !pvs_write_file(cells, &bytes, &error)) {
    tool_report("pvs_writer", argv[1], error);
    return 1;
  }
  if (!tool_save_files("pvs_writer", {{argv[2], bytes.data(), bytes.size()}})) return 1;
  return 0;
}
