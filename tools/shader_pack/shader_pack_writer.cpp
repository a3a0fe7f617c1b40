/*
 * Turns a text manifest and the GLSL files it names into the bytes of a shader pack. The parser
 * fills a ShaderPackSource line by line; each shader is read, has its includes pasted in, gets its
 * defines and is wrapped as a payload. The writer then checks that structure as a whole and lays
 * it out as a header, tables and payloads, so a structure filled by other code passes the same
 * checks. Failures come back as false with a reason, and the caller's output is set only on
 * success.
 */
#include "tools/shader_pack/shader_pack_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/gpu/gpu_shader_payload.h"
#include "tools/common/tool_files.h"

namespace {

// Stores the low 16 bits, low byte first on any host. The two bytes must already exist, and higher
// bits are dropped, so callers check the range beforehand.
void put16(std::vector<uint8_t>& items, size_t at, uint32_t value) {
  items[at] = uint8_t(value);
  items[at + 1] = uint8_t(value >> 8);
}
void put32(std::vector<uint8_t>& items, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) items[at + i] = uint8_t(value >> (8 * i));
}
void add32(std::vector<uint8_t>& items, uint32_t value) {
  items.resize(items.size() + 4);
  put32(items, items.size() - 4, value);
}
void add16(std::vector<uint8_t>& items, uint32_t value) {
  items.resize(items.size() + 2);
  put16(items, items.size() - 2, value);
}

// Returns false so that a caller can report and leave in one statement; error may be null.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16. *out is untouched on
// failure.
bool parse_number(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // *end refuses trailing characters, as in "12x". The sign needs its own test because strtoull
  // accepts a minus and wraps the value: "-18446744073709551615" would come back as 1.
  if (*end || v > 0xffffffffull || text[0] == '-') return false;
  *out = uint32_t(v);
  return true;
}


bool valid_define_name(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::string shader_pack_add_defines(const std::string& source,
                                    const std::vector<std::pair<std::string, std::string>>& defines) {
  // Without defines the source goes back unchanged, with no #line added.
  if (defines.empty()) return source;
  std::string head, body = source;
  size_t start = source.find_first_not_of(" \t\r\n");
  int next_line = 1;
  // GLSL wants #version ahead of everything but white space and comments, so the defines go below
  // it. It is found here only when nothing but white space comes before it.
  if (start != std::string::npos && source.compare(start, 8, "#version") == 0) {
    size_t end = source.find('\n', start);
    // A #version line without a line end gets one, or the first define would be joined to it.
    head = end == std::string::npos ? source + "\n" : source.substr(0, end + 1);
    body = end == std::string::npos ? std::string() : source.substr(end + 1);
    for (char c : head) next_line += c == '\n';
  }
  std::string out = head;
  for (const auto& [name, value] : defines) out += "#define " + name + " " + value + "\n";
  out += "#line " + std::to_string(next_line) + "\n";
  return out + body;
}

// Pastes `#include "name"` lines with the named file of the same folder, so
// one family's source can be kept in several files; names may not leave the
// folder, and nesting stops at four levels.
bool shader_pack_expand_includes(const std::string& source, const std::string& dir, std::string* out,
                                 std::string* error, int depth) {
  // The manifest's shader has depth 0 and its includes 1 to 4. The limit also ends a file that
  // includes itself.
  if (depth > 4) return fail(error, "includes nest deeper than four files");
  std::istringstream lines(source);
  std::string line, text;
  int number = 0;
  while (std::getline(lines, line)) {
    number++;
    size_t at = line.find_first_not_of(" \t");
    // Other lines are copied as they are, each with a line end, even if the last one had none.
    if (at == std::string::npos || line.compare(at, 8, "#include") != 0) {
      text += line + "\n";
      continue;
    }
    // A missing quote carries npos through to an empty name, so the <name> form and an unclosed
    // quote both end in the error below.
    size_t open = line.find('"', at + 8), close = open == std::string::npos ? open : line.find('"', open + 1);
    std::string name = close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name[0] == '.')
      return fail(error, "bad include line " + std::to_string(number) + ": " + line);
    std::string path = dir.empty() ? name : dir + "/" + name, included, expanded;
    std::string why;
    // An included file may be empty.
    if (!tool_read_text(path, &included, &why, ToolEmpty::kAllowed))
      return fail(error, "cannot read included " + path + ": " + why);
    if (!shader_pack_expand_includes(included, dir, &expanded, error, depth + 1)) return false;
    text += "#line 1\n" + expanded + "#line " + std::to_string(number + 1) + "\n";
  }
  *out = text;
  return true;
}

// The extra byte leaves a zero after the source, so it can be read as a C string; the length
// stored at byte 8 does not count it.
std::vector<uint8_t> shader_pack_make_payload(uint8_t stage, const std::string& source) {
  std::vector<uint8_t> p(kGpuShaderPayloadHeaderSize + source.size() + 1, 0);
  put32(p, 0, kGpuShaderPayloadMagic);
  put16(p, 4, kGpuShaderPayloadHeaderSize);
  p[6] = stage;
  p[7] = GPU_SHADER_LANGUAGE_GLSL330;
  put32(p, 8, uint32_t(source.size()));
  for (size_t i = 0; i < source.size(); i++) p[kGpuShaderPayloadHeaderSize + i] = uint8_t(source[i]);
  return p;
}

// All references are checked before any byte is laid out, since the layout code below indexes and
// narrows without further tests.
bool shader_pack_write(const ShaderPackSource& source, std::vector<uint8_t>* out, std::string* error) {
  // The header keeps each count in 16 bits.
  const size_t limit = 0xffff;
  if (source.ids.size() > limit || source.rows.size() > limit || source.params.size() > limit || source.entries.size() > limit ||
      source.vertex_shaders.size() > limit || source.pixel_shaders.size() > limit)
    return fail(error, "a table has more than 65535 rows");
  // The values of all parameters share one table with one count, so their sum has to fit, not just
  // each parameter's own number.
  size_t value_count = 0;
  for (const auto& p : source.params) value_count += p.values.size();
  if (value_count > limit) return fail(error, "more than 65535 parameter values");
  for (const auto& id : source.ids)
    if (id.row >= source.rows.size()) return fail(error, "id " + std::to_string(id.id) + " names a missing row");
  for (size_t r = 0; r < source.rows.size(); r++) {
    const auto& row = source.rows[r];
    if (row.vs >= source.vertex_shaders.size() || row.ps >= source.pixel_shaders.size())
      return fail(error, "row " + std::to_string(r) + " names a missing shader");
    // Must come before the loop below, which reads one index per parameter. It also keeps rows
    // equally long, as a row stores no length: with 3 parameters each takes 4 + 3 * 4 = 16 bytes.
    if (row.value_index.size() != source.params.size())
      return fail(error, "row " + std::to_string(r) + " needs one value index per parameter");
    for (size_t p = 0; p < source.params.size(); p++)
      if (row.value_index[p] >= source.params[p].values.size())
        return fail(error, "row " + std::to_string(r) + " names a missing value");
  }

  // The header's 24 bytes; the total size at byte 20 is filled in last. The tables follow without
  // gaps, so their order here is part of the format.
  std::vector<uint8_t> b(24, 0);
  put32(b, 0, 0x47465346);  // "FSFG"
  put16(b, 4, 4);
  put16(b, 6, uint32_t(source.ids.size()));
  put16(b, 8, uint32_t(source.rows.size()));
  put16(b, 10, uint32_t(source.params.size()));
  put16(b, 12, uint32_t(source.entries.size()));
  put16(b, 14, uint32_t(source.vertex_shaders.size()));
  put16(b, 16, uint32_t(source.pixel_shaders.size()));
  put16(b, 18, uint32_t(value_count));
  for (const auto& id : source.ids) {
    add32(b, id.id);
    add32(b, id.row);
  }
  for (const auto& row : source.rows) {
    add16(b, row.vs);
    add16(b, row.ps);
    for (uint32_t v : row.value_index) add32(b, v);
  }
  // Where a parameter's values start in the shared table: parameters with 3 and 2 values get 0 and
  // 3, and the next one 5.
  uint32_t first = 0;
  for (const auto& p : source.params) {
    add32(b, p.name_hash);
    add32(b, 1);
    add32(b, first);
    add32(b, uint32_t(p.values.size()));
    first += uint32_t(p.values.size());
  }
  for (const auto& e : source.entries) {
    add32(b, e.name_hash);
    add32(b, e.flag);
  }
  // Has to follow the order of the parameter table, because the start positions above were summed
  // in that order.
  for (const auto& p : source.params)
    for (uint32_t v : p.values) add32(b, v);
  size_t vs_table = b.size();
  // Room for 12 bytes per shader is reserved now and filled by place, as a payload's offset is
  // known only once it is appended.
  b.resize(b.size() + 12 * (source.vertex_shaders.size() + source.pixel_shaders.size()));
  size_t ps_table = vs_table + 12 * source.vertex_shaders.size();
  // Works with positions in b instead of pointers, because each resize or insert may move the
  // bytes.
  auto place = [&](const std::vector<std::vector<uint8_t>>& shaders, size_t table) {
    for (size_t i = 0; i < shaders.size(); i++) {
      // Zero padding up to the next multiple of 16: a size of 100 becomes 112. Offsets count from
      // the start of the pack.
      b.resize((b.size() + 15) & ~size_t(15), 0);
      put32(b, table + 12 * i, uint32_t(b.size()));
      put32(b, table + 12 * i + 4, uint32_t(shaders[i].size()));
      put32(b, table + 12 * i + 8, uint32_t(shaders[i].size()));
      b.insert(b.end(), shaders[i].begin(), shaders[i].end());
    }
  };
  place(source.vertex_shaders, vs_table);
  place(source.pixel_shaders, ps_table);
  // Follows the last payload directly, without padding.
  b.insert(b.end(), source.trailing.begin(), source.trailing.end());
  // Testing the final size is enough: offsets only grow, so if the end fits in 32 bits, every
  // offset stored above did too.
  if (b.size() > 0xffffffffull) return fail(error, "the pack is larger than 4 GiB");
  put32(b, 20, uint32_t(b.size()));
  *out = std::move(b);
  return true;
}

// Shader names live only during parsing; rows keep indexes. References to rows and values are left
// to shader_pack_write, since the lines they point to may come later.
bool shader_pack_parse_manifest(const std::string& text, const std::string& base_dir, ShaderPackSource* out,
                                std::string* error) {
  ShaderPackSource s;
  // Separate maps, so a vertex and a pixel shader may share a name.
  std::map<std::string, uint16_t> vs_names, ps_names;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto bad = [&](const std::string& why) { return fail(error, "line " + std::to_string(number) + ": " + why); };
  while (std::getline(lines, line)) {
    number++;
    // Cuts at the first '#' anywhere in the line, so no file name or define value can contain one.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& kind = w[0];
    if (kind == "vs" || kind == "ps") {
      if (w.size() < 3) return bad("expected: " + kind + " <name> <file> [NAME=value]...");
      auto& names = kind == "vs" ? vs_names : ps_names;
      auto& shaders = kind == "vs" ? s.vertex_shaders : s.pixel_shaders;
      if (names.count(w[1])) return bad("shader " + w[1] + " is named twice");
      std::string source;
      std::string path = w[2][0] == '/' || base_dir.empty() ? w[2] : base_dir + "/" + w[2];
      std::string why;
      if (!tool_read_text(path, &source, &why)) return bad("cannot read " + path + ": " + why);
      // Readers that take the source as a C string would stop at an inner zero.
      if (source.find('\0') != std::string::npos) return bad(path + " is not text");
      std::string expanded, include_error;
      size_t slash = path.find_last_of('/');
      std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
      // Includes are looked up beside the shader file, not in base_dir. They are pasted before the
      // defines are added, because the expansion numbers lines as they stand in the file.
      if (!shader_pack_expand_includes(source, folder, &expanded, &include_error, 0)) return bad(include_error);
      source = expanded;
      std::vector<std::pair<std::string, std::string>> defines;
      for (size_t i = 3; i < w.size(); i++) {
        size_t eq = w[i].find('=');
        if (eq == 0 || !valid_define_name(w[i].substr(0, eq))) return bad("bad define " + w[i]);
        // "FOG" becomes FOG 1, "FOG=2" becomes FOG 2. Only the first '=' splits, so a value may
        // hold more of them.
        defines.push_back({w[i].substr(0, eq), eq == std::string::npos ? "1" : w[i].substr(eq + 1)});
      }
      source = shader_pack_add_defines(source, defines);
      // Taken before the push, so it is the new shader's index. The cast could wrap only with more
      // shaders than shader_pack_write accepts.
      names[w[1]] = uint16_t(shaders.size());
      shaders.push_back(shader_pack_make_payload(kind == "vs" ? 0 : 1, source));
    } else if (kind == "param") {
      ShaderPackSource::Param p = {};
      if (w.size() < 3 || !parse_number(w[1], &p.name_hash)) return bad("expected: param <hash> <value>...");
      for (size_t i = 2; i < w.size(); i++) {
        uint32_t v;
        if (!parse_number(w[i], &v)) return bad("bad value " + w[i]);
        p.values.push_back(v);
      }
      s.params.push_back(p);
    } else if (kind == "entry") {
      ShaderPackSource::Entry e = {};
      if (w.size() != 3 || !parse_number(w[1], &e.name_hash) || !parse_number(w[2], &e.flag))
        return bad("expected: entry <hash> <flag>");
      s.entries.push_back(e);
    } else if (kind == "row" || kind == "perm") {
      size_t at = 1;
      uint32_t id = 0;
      // A perm line has its id first, which moves at to 2; a row line starts with the shader names
      // at 1.
      if (kind == "perm" && (w.size() < 2 || !parse_number(w[at++], &id))) return bad("expected: perm <id> <vs> <ps> ...");
      if (w.size() < at + 2) return bad("expected the vertex and pixel shader names");
      // A shader line has to stand above the rows that use it.
      auto vs = vs_names.find(w[at]);
      auto ps = ps_names.find(w[at + 1]);
      if (vs == vs_names.end()) return bad("no vertex shader " + w[at]);
      if (ps == ps_names.end()) return bad("no pixel shader " + w[at + 1]);
      ShaderPackSource::Row row = {vs->second, ps->second, {}};
      for (size_t i = at + 2; i < w.size(); i++) {
        uint32_t v;
        if (!parse_number(w[i], &v)) return bad("bad value index " + w[i]);
        row.value_index.push_back(v);
      }
      // Runs before the push, so rows.size() is this row's number. Row and perm lines share the
      // count: a perm after one row line gets row 1.
      if (kind == "perm") s.ids.push_back({id, uint32_t(s.rows.size())});
      s.rows.push_back(row);
    } else if (kind == "id") {
      // The row may be declared further down; shader_pack_write checks that it exists.
      ShaderPackSource::Id id = {};
      if (w.size() != 3 || !parse_number(w[1], &id.id) || !parse_number(w[2], &id.row))
        return bad("expected: id <permutation id> <row>");
      s.ids.push_back(id);
    } else {
      return bad("unknown line kind " + kind);
    }
  }
  *out = std::move(s);
  // A manifest without any lines is accepted too, and gives a pack of just the 24 header bytes.
  return true;
}
