// string_table <manifest> <strings> <output>: compiles the game's texts into
// one string record (the row data of record type 32).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/string_table/string_table.h"
#include "tools/common/tool_files.h"

// Returns 2 for a wrong argument count and 1 for a load, parse or save that fails. The output is
// saved last, so a refused manifest or text leaves an earlier output untouched.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: string_table <manifest> <strings> <output>\n");
    return 2;
  }
  std::string manifest_text, strings_text, error;
  if (!tool_load_text("string_table", argv[1], &manifest_text) ||
      !tool_load_text("string_table", argv[2], &strings_text)) {
    return 1;
  }
  manifest::Manifest m;
  if (!manifest::parse(manifest_text, &m, &error)) {
    std::fprintf(stderr, "string_table: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::vector<string_table::Entry> entries;
  // Needs the parsed manifest: each name's key is looked up in it, so an unknown name stops the
  // run here.
  if (!string_table::parse(strings_text, m, &entries, &error)) {
    std::fprintf(stderr, "string_table: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  const std::vector<uint8_t> record = string_table::write_record(entries);
  if (!tool_save_files("string_table", {{argv[3], record.data(), record.size()}})) return 1;
  return 0;
}
