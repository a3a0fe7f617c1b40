// The game's own strings as the content build compiles them (content/
// manifest and content/strings), merged into the string table and reached
// by the text variables, for tests that show or expand them.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/database/block.h"
#include "frontend/module/strings.h"
#include "support/test_paths.h"
#include "tools/key_manifest/manifest.h"
#include "tools/string_table/string_table.h"
#include "ui/text/variables.h"

inline std::string content_file_text(const char* name) {
  std::ifstream in(std::string(KELVO_TESTS_DIR) + "/../content/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the string table from the content strings alone. The record lives
// in `keep`, which must outlive the table (fe_strings_forget_records undoes
// this).
inline void merge_content_strings(std::vector<uint8_t>* keep) {
  manifest::Manifest m;
  std::string error;
  ASSERT_TRUE(manifest::parse(content_file_text("manifest"), &m, &error)) << error;
  std::vector<string_table::Entry> entries;
  ASSERT_TRUE(string_table::parse(content_file_text("strings"), m, &entries, &error)) << error;
  *keep = string_table::write_record(entries);
  const AdbSpan one{keep->data(), uint32_t(keep->size())};
  fe_strings_create();
  fe_strings_merge_records(&one, 1);
}

// The table as above with the variables' string lookup turned on. The
// caller's arena scope holds the variable tables (text_reset_variables and
// fe_strings_forget_records undo this).
inline void load_content_strings(std::vector<uint8_t>* keep) {
  text_init_variables();
  text_set_string_lookup(fe_string_lookup_var, nullptr);
  merge_content_strings(keep);
  text_use_string_lookup(true);
}
