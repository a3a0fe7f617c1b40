// The key manifest (content/manifest): the names behind the program's fixed
// string ids, read by key_manifest (which writes the key table) and by
// string_table (which names the strings of the string records).
//
//   # comment
//   string ID NAME      a string id 1..600 and its name
//
// Ids without a line get the name "string_ID". Names and their keys must be
// distinct; a key is the name's hash (h = h * 33 + c over signed bytes).
#pragma once
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace manifest {

constexpr uint32_t kStringIds = 601;  // 0..600; id 0 has no name

inline uint32_t hash_mul33(const std::string& s) {
  uint32_t h = 0;
  for (char c : s) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

struct Manifest {
  std::vector<std::string> names;  // by id; names[0] empty
  std::vector<uint32_t> keys;      // by id; keys[0] = 0
  std::map<std::string, uint32_t> ids;
};

inline bool parse(const std::string& text, Manifest* out, std::string* error) {
  out->names.assign(kStringIds, std::string());
  std::vector<bool> given(kStringIds, false);
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind, id_text, name, extra;
    if (!(words >> kind)) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (kind != "string" || !(words >> id_text >> name) || (words >> extra)) {
      *error = where + "expected \"string ID NAME\"";
      return false;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(id_text.c_str(), &end, 10);
    if (*end || id < 1 || id >= kStringIds) {
      *error = where + "string id \"" + id_text + "\" is not 1..600";
      return false;
    }
    if (given[id]) {
      *error = where + "string id " + id_text + " is named twice";
      return false;
    }
    given[id] = true;
    out->names[id] = name;
  }
  for (uint32_t id = 1; id < kStringIds; ++id)
    if (!given[id]) out->names[id] = "string_" + std::to_string(id);
  out->keys.assign(kStringIds, 0);
  std::map<uint32_t, uint32_t> by_key;
  for (uint32_t id = 1; id < kStringIds; ++id) {
    const uint32_t key = hash_mul33(out->names[id]);
    if (out->ids.count(out->names[id])) {
      *error = "name \"" + out->names[id] + "\" is used twice";
      return false;
    }
    if (key == 0 || by_key.count(key)) {
      *error = "name \"" + out->names[id] + "\" has a key that is 0 or taken";
      return false;
    }
    by_key[key] = id;
    out->ids[out->names[id]] = id;
    out->keys[id] = key;
  }
  return true;
}

}  // namespace manifest
