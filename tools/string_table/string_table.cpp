/*
 * Turns the strings' source text into entries, and the entries into the bytes of one record. A
 * name line opens an entry, and the variant lines after it fill that last entry until the next
 * name. The writer keeps the entries' order for both keys and texts, so a text is found by its
 * key's position. It checks nothing itself and relies on the parser's refusals.
 */
#include "tools/string_table/string_table.h"

#include <set>
#include <sstream>

namespace string_table {
namespace {

bool unquote(const std::string& rest, std::string* out) {
  size_t a = rest.find('"');
  size_t b = rest.rfind('"');
  if (a == std::string::npos || b == a) return false;
  for (size_t i = b + 1; i < rest.size(); ++i)
    if (rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\r') return false;
  out->clear();
  for (size_t i = a + 1; i < b; ++i) {
    char c = rest[i];
    if (c == '\\' && i + 1 < b) {
      c = rest[++i];
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
      else if (c != '\\' && c != '"') return false;
    }
    // Texts are NUL-terminated in the record, so a NUL inside one would shift all the texts after
    // it.
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

// Least significant byte first: 665 (0x299) becomes 99 02 00 00.
void put32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

bool parse(const std::string& text, const manifest::Manifest& mask, std::vector<Entry>* out, std::string* error) {
  out->clear();
  std::set<std::string> seen;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    if (first == "name") {
      std::string name, extra;
      // The comma expression sets the error, then returns false; entries read so far stay in out.
      if (!(words >> name) || (words >> extra)) return *error = where + "expected \"name NAME\"", false;
      const uint32_t key = manifest::string_key(mask, name);
      // Key 0 stands for a name not found.
      if (!key) return *error = where + "\"" + name + "\" is not in the key manifest", false;
      if (!seen.insert(name).second) return *error = where + "\"" + name + "\" is given twice", false;
      if (out->size() >= kMaxStrings) return *error = where + "more than 665 strings", false;
      Entry e;
      e.name = name;
      e.key = key;
      out->push_back(e);
      continue;
    }
    if (first.size() != 1 || first[0] < '0' || first[0] > '4')
      return *error = where + "expected \"name NAME\" or a variant 0..4", false;
    if (out->empty()) return *error = where + "a text before any name", false;
    const uint32_t v = uint32_t(first[0] - '0');
    Entry& e = out->back();
    if (e.has[v]) return *error = where + "variant " + first + " given twice", false;
    std::string rest;
    // Reads the rest of the line whole, as word reads would lose the spaces inside the text.
    std::getline(words, rest);
    if (!unquote(rest, &e.text[v])) return *error = where + "expected a quoted text", false;
    e.has[v] = true;
  }
  return true;
}

std::vector<uint8_t> write_record(const std::vector<Entry>& entries) {
  const uint32_t n = uint32_t(entries.size());
  std::vector<uint8_t> out;
  put32(&out, n);
  const size_t offsets_at = out.size();
  // Placeholders, overwritten below for each variant that some string has.
  for (uint32_t v = 0; v < kVariants; ++v) put32(&out, 0xFFFFFFFFu);
  for (const Entry& e : entries) put32(&out, e.key);
  for (uint32_t v = 0; v < kVariants; ++v) {
    bool any = false;
    for (const Entry& e : entries) any = any || e.has[v];
    if (!any) continue;
    // The variant's block: as the reader finds it, 28 bytes before its offset.
    while (out.size() < 28) out.push_back(0);
    // With 3 strings the first block starts at 4 + 20 + 12 = 36, so its offset is 8.
    const uint32_t offset = uint32_t(out.size()) - 28u;
    for (int i = 0; i < 4; ++i) out[offsets_at + 4 * v + i] = uint8_t(offset >> (8 * i));
    // Strings lacking this variant still write their NUL, which keeps positions aligned with the
    // keys.
    for (const Entry& e : entries) {
      out.insert(out.end(), e.text[v].begin(), e.text[v].end());
      out.push_back(0);
    }
  }
  while (out.size() % 4) out.push_back(0);
  return out;
}

}  // namespace string_table
