// The key manifest (content/manifest): the names behind the program's fixed
// string ids, built-in textures and the numbers that name content, read by
// key_manifest (which writes the key tables and the named constants) and by
// string_table (which names the strings of the string records).
//
//   # comment
//   string ID NAME      a string id 1..600 and its name
//   named_string NAME   a string of the game's own beyond the fixed ids: the
//                       program finds it by its name's key (it takes an id
//                       from 601 up as the string records merge)
//   texture ID NS NAME  a built-in texture id 2..559 and its asset key; NS and
//                       NAME are numbers (0x...) or words (their hash)
//   image ROW ID SHARE SIZE NAME
//                       row 0..199 of the built-in image list: texture id
//                       ID 2..559 with a texture line, the share of the
//                       size above the baseline (0..1), the size (above 0),
//                       keyed by NAME's hash; rows 0-17 are icons 1-18
//   record ID NAME      a record type id 1..168 that the code names
//   sound_slot ID NAME  a sound slot, named as content/sounds/sounds.txt plays it
//   cue ID NAME         a cue id of the play's cue set
//   component ROW NAME  a row of the component table, by its record type's name
//
// The last four become named constants (content_ids.h); in each section ids
// and names are distinct, and a component names a record type given above.
//
// Ids without a line get the name "string_ID", textures without one key 0.
// Names and their keys (the fixed and the named strings') must be distinct,
// as must the texture keys; a key is the name's hash (h = h * 33 + c over
// signed bytes).
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace manifest {

constexpr uint32_t kStringIds = 601;  // 0..600; id 0 has no name
constexpr uint32_t kFirstTexture = 2;
constexpr uint32_t kTextureEnd = 560;  // ids 2..559
constexpr uint32_t kImageRows = 200;

// A row of the built-in image list.
struct ImageRow {
  uint32_t key = 0;
  uint32_t texture = 0;
  float share = 0.0f, size = 0.0f;
};

inline uint32_t hash_mul33(const std::string& text) {
  uint32_t h = 0;
  for (char c : text) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

struct Manifest {
  std::vector<std::string> names;  // by id; names[0] empty
  std::vector<uint32_t> keys;      // by id; keys[0] = 0
  std::map<std::string, uint32_t> ids;  // every string name: its id, 0 for a named string
  // The named strings in manifest order: {name, key}.
  std::vector<std::pair<std::string, uint32_t>> named_strings;
  std::vector<uint64_t> textures;  // by id - 2: namespace in the low word
  std::vector<ImageRow> images;    // by row; key 0 where no line gives one
  // The named constants, in manifest order: {name, id} per section.
  std::vector<std::pair<std::string, uint32_t>> records, sound_slots, cues, components;
};

// A section of named constants: its word, id bound and where it goes.
struct ConstantSection {
  const char* kind;
  uint32_t first, end;
  std::vector<std::pair<std::string, uint32_t>> Manifest::*list;
};
inline constexpr uint32_t kComponentRows = 21;
inline const ConstantSection kConstantSections[] = {
    {"record", 1, 169, &Manifest::records},
    {"sound_slot", 0, 256, &Manifest::sound_slots},
    {"cue", 0, 256, &Manifest::cues},
    {"component", 0, kComponentRows, &Manifest::components},
};

// The id named `name` in a section, or -1.
inline int64_t constant_id(const std::vector<std::pair<std::string, uint32_t>>& list, const std::string& name) {
  for (const auto& [n, id] : list)
    if (n == name) return id;
  return -1;
}

// A number ("0x..." or decimal) or a word's hash.
inline uint32_t key_word(const std::string& word) {
  char* end = nullptr;
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  const unsigned long long v = std::strtoull(hex ? word.c_str() + 2 : word.c_str(), &end, hex ? 16 : 10);
  if (!word.empty() && *end == '\0' && v <= 0xFFFFFFFFull && (hex || std::isdigit(static_cast<unsigned char>(word[0]))))
    return static_cast<uint32_t>(v);
  return hash_mul33(word);
}

inline bool parse(const std::string& text, Manifest* out, std::string* error) {
  out->names.assign(kStringIds, std::string());
  out->textures.assign(kTextureEnd - kFirstTexture, 0);
  out->images.assign(kImageRows, ImageRow{});
  std::map<uint64_t, uint32_t> texture_keys;
  std::map<uint32_t, uint32_t> image_keys;
  std::vector<bool> given(kStringIds, false);
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // A NUL would end a name early in the hash and in the generated source.
    if (line.find('\0') != std::string::npos) {
      *error = "line " + std::to_string(number) + ": holds a NUL byte";
      return false;
    }
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind, id_text, name, extra;
    if (!(words >> kind)) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (kind == "music" || kind == "song" || kind == "stems" || kind == "special_track") continue;  // read by tools/chart_compiler
    bool constant = false;
    for (const ConstantSection& sec : kConstantSections) {
      if (kind != sec.kind) continue;
      constant = true;
      char* end = nullptr;
      const unsigned long id = (words >> id_text >> name) ? std::strtoul(id_text.c_str(), &end, 10) : 0;
      auto& list = out->*sec.list;
      if (!end || *end || (words >> extra) || id < sec.first || id >= sec.end) {
        *error = where + "expected \"" + kind + " ID NAME\" with an id " + std::to_string(sec.first) + ".." +
                 std::to_string(sec.end - 1);
        return false;
      }
      for (const auto& [n, i] : list) {
        if (n == name || i == id) {
          *error = where + kind + " " + id_text + " " + name + ": the id or the name is given twice";
          return false;
        }
      }
      if (&list == &out->components && constant_id(out->records, name) < 0) {
        *error = where + "component " + id_text + " names no record type given above";
        return false;
      }
      list.emplace_back(name, uint32_t(id));
    }
    if (constant) continue;
    if (kind == "texture") {
      std::string ns, nm;
      char* end = nullptr;
      const unsigned long id = (words >> id_text >> ns >> nm) ? std::strtoul(id_text.c_str(), &end, 10) : 0;
      if (!end || *end || (words >> extra) || id < kFirstTexture || id >= kTextureEnd) {
        *error = where + "expected \"texture ID NS NAME\" with an id 2..559";
        return false;
      }
      const uint64_t key = uint64_t(key_word(ns)) | uint64_t(key_word(nm)) << 32;
      if (out->textures[id - kFirstTexture] || key == 0 || texture_keys.count(key)) {
        *error = where + "texture " + id_text + " is given twice or its key is 0 or taken";
        return false;
      }
      texture_keys[key] = uint32_t(id);
      out->textures[id - kFirstTexture] = key;
      continue;
    }
    if (kind == "image") {
      std::string row_text, share_text, size_text;
      char* ends[4] = {};
      ImageRow row;
      unsigned long index = 0, texture = 0;
      if (words >> row_text >> id_text >> share_text >> size_text >> name) {
        index = std::strtoul(row_text.c_str(), &ends[0], 10);
        texture = std::strtoul(id_text.c_str(), &ends[1], 10);
        row.share = std::strtof(share_text.c_str(), &ends[2]);
        row.size = std::strtof(size_text.c_str(), &ends[3]);
      }
      bool ok = !(words >> extra);
      for (char* e : ends) ok = ok && e && *e == 0;
      if (!ok || index >= kImageRows || texture < kFirstTexture || texture >= kTextureEnd || !(row.share >= 0.0f) ||
          !(row.share <= 1.0f) || !(row.size > 0.0f) || !(row.size < 1e6f)) {
        *error = where + "expected \"image ROW ID SHARE SIZE NAME\" with a row 0..199, an id 2..559, a share 0..1 and a size above 0";
        return false;
      }
      row.key = hash_mul33(name);
      row.texture = uint32_t(texture);
      if (!out->textures[texture - kFirstTexture] || out->images[index].key || row.key == 0 || image_keys.count(row.key)) {
        *error = where + "image " + row_text + " is given twice, names a texture without a line above, or its key is 0 or taken";
        return false;
      }
      image_keys[row.key] = uint32_t(index);
      out->images[index] = row;
      continue;
    }
    if (kind == "named_string") {
      if (!(words >> name) || (words >> extra)) {
        *error = where + "expected \"named_string NAME\"";
        return false;
      }
      out->named_strings.emplace_back(name, hash_mul33(name));
      continue;
    }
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
  for (const auto& [name, key] : out->named_strings) {
    if (out->ids.count(name)) {
      *error = "name \"" + name + "\" is used twice";
      return false;
    }
    if (key == 0 || by_key.count(key)) {
      *error = "name \"" + name + "\" has a key that is 0 or taken";
      return false;
    }
    by_key[key] = 0;
    out->ids[name] = 0;
  }
  return true;
}

// The key of a string name, fixed or named; 0 for a name the manifest lacks.
inline uint32_t string_key(const Manifest& m, const std::string& name) {
  const auto it = m.ids.find(name);
  if (it == m.ids.end()) return 0;
  if (it->second) return m.keys[it->second];
  for (const auto& [n, key] : m.named_strings)
    if (n == name) return key;
  return 0;
}

}  // namespace manifest
