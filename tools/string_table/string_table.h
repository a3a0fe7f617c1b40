// The string table compiler: content/strings into one string record, the
// row data of record type 32.
//
//   # comment
//   name NAME               a string of the key manifest
//     VARIANT "text"        its text in variant 0..4
//
// A record holds n strings: n, five variant offsets (-1 for a variant no
// string has; a variant's texts start at record + 28 + offset), the n name
// keys, then each present variant's n NUL-terminated texts in key order (an
// empty text where a string lacks that variant). Unknown or repeated names
// and more than 665 strings are refused.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/key_manifest/manifest.h"

namespace string_table {

constexpr uint32_t kMaxStrings = 665;
constexpr uint32_t kVariants = 5;

struct Entry {
  std::string name;
  uint32_t key = 0;
  bool has[kVariants] = {};
  std::string text[kVariants];
};

bool parse(const std::string& text, const manifest::Manifest& mask, std::vector<Entry>* out, std::string* error);
std::vector<uint8_t> write_record(const std::vector<Entry>& entries);

}  // namespace string_table
