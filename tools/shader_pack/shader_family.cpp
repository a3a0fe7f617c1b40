#include "tools/shader_pack/shader_family.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace {

bool family_fail(std::string* error, int line, const std::string& why) {
  if (error) *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

bool family_number(const std::string& text, uint64_t limit, uint64_t* out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end || v > limit) return false;
  *out = v;
  return true;
}

uint64_t field_value(const ShaderFamilySource::Field& field, uint64_t key) {
  return (key >> field.first) & ((uint64_t(1) << field.width) - 1);
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

bool shader_family_parse(const std::string& text, ShaderFamilySource* out, std::string* error) {
  ShaderFamilySource f;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  uint64_t used = 0;
  std::set<uint32_t> ids;
  std::set<uint64_t> keys;
  std::set<std::string> names;
  while (std::getline(lines, line)) {
    number++;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    uint64_t a = 0, b = 0, c = 0;
    if (w[0] == "family") {
      if (w.size() != 3 || !family_number(w[2], 0xffffffffu, &a))
        return family_fail(error, number, "expected: family <name> <hash>");
      f.name = w[1];
      f.name_hash = uint32_t(a);
    } else if (w[0] == "vertex" || w[0] == "pixel") {
      if (w.size() != 2) return family_fail(error, number, "expected: " + w[0] + " <file>");
      (w[0] == "vertex" ? f.vertex_file : f.pixel_file) = w[1];
    } else if (w[0] == "field") {
      if (w.size() != 6 || !family_number(w[2], 0xffffffffu, &a) || !family_number(w[3], 63, &b) ||
          !family_number(w[4], 32, &c) || c == 0)
        return family_fail(error, number, "expected: field <DEFINE> <hash> <first bit> <width> <stages>");
      if (b + c > 64) return family_fail(error, number, "field " + w[1] + " leaves the key");
      const uint64_t bits = (c == 64 ? ~uint64_t(0) : ((uint64_t(1) << c) - 1)) << b;
      if (used & bits) return family_fail(error, number, "field " + w[1] + " overlaps another");
      if (!names.insert(w[1]).second) return family_fail(error, number, "field " + w[1] + " is named twice");
      used |= bits;
      const std::string& st = w[5];
      ShaderFamilySource::Field field = {w[1], uint32_t(a), uint8_t(b), uint8_t(c), st == "vs" || st == "vs,ps",
                                         st == "ps" || st == "vs,ps"};
      // "none": a key field no shader of the family reads yet (its pairs share shaders).
      if (!field.vs && !field.ps && st != "none")
        return family_fail(error, number, "stages are vs, ps, vs,ps or none");
      f.fields.push_back(field);
    } else if (w[0] == "pair") {
      if (w.size() != 4 || !family_number(w[1], 0xffffffffu, &a) || !family_number(w[2], 0xffffffffu, &b) ||
          !family_number(w[3], 0xffffffffu, &c))
        return family_fail(error, number, "expected: pair <id> <key low> <key high>");
      const uint64_t key = c << 32 | b;
      if (key & ~used) return family_fail(error, number, "key " + hex(key) + " has bits no field holds");
      if (!ids.insert(uint32_t(a)).second) return family_fail(error, number, "id " + hex(a) + " comes twice");
      if (!keys.insert(key).second) return family_fail(error, number, "key " + hex(key) + " comes twice");
      f.pairs.push_back({uint32_t(a), key});
    } else {
      return family_fail(error, number, "unknown line kind " + w[0]);
    }
  }
  if (f.name.empty() || f.vertex_file.empty() || f.pixel_file.empty() || f.pairs.empty())
    return family_fail(error, number, "a family needs its name, both sources and a pair");
  if (f.pairs.size() > 255) return family_fail(error, number, "more than 255 pairs");
  *out = std::move(f);
  return true;
}

std::string shader_family_manifest(const ShaderFamilySource& family) {
  std::ostringstream m;
  m << "# Generated from the " << family.name << " family: do not edit.\n";
  std::map<std::string, int> shaders[2];
  std::vector<int> pair_shader[2];
  for (int stage = 0; stage < 2; stage++) {
    for (const auto& p : family.pairs) {
      std::string defines;
      for (const auto& field : family.fields)
        if (stage == 0 ? field.vs : field.ps)
          defines += " " + field.name + "=" + std::to_string(field_value(field, p.key));
      auto found = shaders[stage].find(defines);
      if (found == shaders[stage].end()) {
        const int n = int(shaders[stage].size());
        found = shaders[stage].emplace(defines, n).first;
        m << (stage == 0 ? "vs v" : "ps p") << n << ' ' << (stage == 0 ? family.vertex_file : family.pixel_file) << defines
          << '\n';
      }
      pair_shader[stage].push_back(found->second);
    }
  }
  std::vector<std::vector<uint64_t>> values(family.fields.size());
  for (size_t i = 0; i < family.fields.size(); i++) {
    std::set<uint64_t> distinct;
    for (const auto& p : family.pairs) distinct.insert(field_value(family.fields[i], p.key));
    values[i].assign(distinct.begin(), distinct.end());
    m << "param " << hex(family.fields[i].name_hash);
    for (uint64_t v : values[i]) m << ' ' << v;
    m << "  # " << family.fields[i].name << '\n';
  }
  for (size_t n = 0; n < family.pairs.size(); n++) {
    m << "perm " << hex(family.pairs[n].id) << " v" << pair_shader[0][n] << " p" << pair_shader[1][n];
    for (size_t i = 0; i < family.fields.size(); i++) {
      const uint64_t v = field_value(family.fields[i], family.pairs[n].key);
      size_t index = 0;
      while (values[i][index] != v) index++;
      m << ' ' << index;
    }
    m << "  # pair " << n << '\n';
  }
  return m.str();
}

std::string shader_family_cpp(const ShaderFamilySource& family, const std::vector<uint8_t>& pack,
                              const std::string& origin) {
  std::ostringstream c;
  const std::string& n = family.name;
  c << "// Generated by tools/shader_pack from " << origin << ": do not edit.\n"
    << "#include \"render/shaders/pack.h\"\n\nnamespace {\n\n";
  c << "alignas(16) const uint8_t k" << n << "PackBytes[] = {";
  for (size_t i = 0; i < pack.size(); i++) c << (i % 20 ? " " : "\n    ") << unsigned(pack[i]) << ',';
  c << "\n};\n\nconst uint32_t k" << n << "PairIds[] = {";
  for (size_t i = 0; i < family.pairs.size(); i++) c << (i % 6 ? " " : "\n    ") << hex(family.pairs[i].id) << "u,";
  c << "\n};\n\n// {low word, high word} of each pair's key.\nconst uint32_t k" << n << "PairKeys[][2] = {";
  for (size_t i = 0; i < family.pairs.size(); i++)
    c << (i % 3 ? " " : "\n    ") << '{' << hex(family.pairs[i].key & 0xffffffffu) << "u, " << hex(family.pairs[i].key >> 32)
      << "u},";
  c << "\n};\n\nconst KeyField k" << n << "KeyFields[] = {\n";
  for (const auto& field : family.fields)
    c << "    {" << hex(field.name_hash) << "u, " << unsigned(field.first) << ", " << unsigned(field.width)
      << ", {0, 0}},  // " << field.name << '\n';
  c << "};\n\n}  // namespace\n\n";
  c << "extern const ShaderFamilyData k" << n << "ShaderFamily = {\"" << n << "\", " << hex(family.name_hash) << "u, k" << n
    << "PackBytes, sizeof k" << n << "PackBytes, " << family.pairs.size() << ", k" << n << "PairIds, k" << n
    << "PairKeys, " << family.fields.size() << ", k" << n << "KeyFields};\n";
  return c.str();
}
