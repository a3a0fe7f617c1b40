/*
 * Turns the text of preset blocks into the source of a C++ file and its header. One table of
 * fields serves two uses: its offsets let each block be filled into a real EmitterDesc and
 * checked, and its expressions name the same members in the generated assignments.
 * fx_presets_compile first has parse_blocks read and check the whole text, then writes one build
 * routine per block and one record, table row and list node per name. The parsed stores point into
 * a static copy of the table, which the generating step still reads after parsing has returned.
 */
#include "tools/fx_presets/presets_compiler.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fx/emitter_desc.h"

namespace {

// How a value is range-checked, stored in the record and spelled in the generated source;
// in_range, apply and literal each branch on it, so a new kind needs a case in all three.
enum class Kind { F32, U8, I8, I16, U32 };

// One settable field. The offset is used by apply to fill a record in memory and expr by element
// to write the assignment, so both must lead to the same member.
struct Field {
  std::string name;  // in the catalogue
  std::string expr;  // the lvalue of its first element, after "d->"
  size_t offset;
  Kind kind;
  int count;  // floats for vectors, colours and boxes
};

// Builds the table from EmitterDesc itself: the SCALAR and VECTOR macros use the member's name as
// catalogue name, expression and offset alike, so those cannot drift apart. Members whose
// catalogue name differs from their expression are pushed by hand.
std::vector<Field> fields() {
  std::vector<Field> f;
#define SCALAR(n, k) f.push_back({#n, #n, offsetof(EmitterDesc, n), Kind::k, 1})
#define VECTOR(n, c) f.push_back({#n, #n, offsetof(EmitterDesc, n), Kind::F32, c})
  SCALAR(state_word, U32);
  SCALAR(texture_word, U32);
  SCALAR(flags, U8);
  SCALAR(instance_kind, U8);
  SCALAR(emission_kind, U8);
  SCALAR(instance_blocks, U8);
  SCALAR(alpha_ref, I16);
  SCALAR(atlas_columns, U8);
  SCALAR(atlas_rows, U8);
  SCALAR(atlas_column, I8);
  SCALAR(atlas_row, I8);
  SCALAR(atlas_frame_rate, F32);
  SCALAR(emit_rate, F32);
  SCALAR(emit_jitter, F32);
  SCALAR(emit_rate_end, F32);
  SCALAR(time_scale, F32);
  SCALAR(max_particles, U32);
  SCALAR(osc_mode, U8);
  SCALAR(osc_static_mask, U8);
  SCALAR(osc_absolute_mask, U8);
  SCALAR(osc_period, F32);
  SCALAR(osc_low, F32);
  SCALAR(osc_high, F32);
  // These three groups share one layout of five floats in the order of parts, reached by 4-byte
  // steps: speed.factor is part 2, at the offset of speed plus 8. Reordering the struct's members
  // without reordering parts would make the check fill a different member than the generated code
  // sets.
  for (const char* r : {"life", "speed", "radius"}) {
    const size_t base = std::string(r) == "life"    ? offsetof(EmitterDesc, life)
                        : std::string(r) == "speed" ? offsetof(EmitterDesc, speed)
                                                    : offsetof(EmitterDesc, radius);
    const char* parts[] = {"min", "max", "factor", "osc_min", "osc_max"};
    for (int i = 0; i < 5; ++i)
      f.push_back({std::string(r) + "." + parts[i], std::string(r) + "." + parts[i], base + 4 * i, Kind::F32, 1});
  }
  // The same scheme with seven floats, so spin.scale_end is part 3, 12 bytes into spin.
  for (const char* r : {"size", "spin", "stretch"}) {
    const size_t base = std::string(r) == "size"   ? offsetof(EmitterDesc, size)
                        : std::string(r) == "spin" ? offsetof(EmitterDesc, spin)
                                                   : offsetof(EmitterDesc, stretch);
    const char* parts[] = {"min", "max", "scale_start", "scale_end", "factor", "osc_min", "osc_max"};
    for (int i = 0; i < 7; ++i)
      f.push_back({std::string(r) + "." + parts[i], std::string(r) + "." + parts[i], base + 4 * i, Kind::F32, 1});
  }
  SCALAR(rotation_min, F32);
  SCALAR(rotation_max, F32);
  // A box is given as six floats in one line, the three of start and then the three of end, so
  // these must lie next to each other in SpawnBox.
  for (int b = 0; b < 3; ++b)
    f.push_back({"spawn_boxes." + std::to_string(b), "spawn_boxes[" + std::to_string(b) + "].start[0]",
                 offsetof(EmitterDesc, spawn_boxes) + sizeof(SpawnBox) * b, Kind::F32, 6});
  SCALAR(cone_cos_min, F32);
  SCALAR(cone_cos_max, F32);
  SCALAR(azimuth_min, F32);
  SCALAR(azimuth_max, F32);
  SCALAR(cone_osc_min, F32);
  SCALAR(cone_osc_max, F32);
  const char* colours[] = {"colour_min", "colour_max", "colour_scale_start", "colour_scale_end"};
  // The four colours are reached by stepping sizeof(Colour) from the start of colours, so they
  // must be its first members, in the order of this list.
  for (int c = 0; c < 4; ++c)
    f.push_back({colours[c], std::string("colours.") + colours[c] + ".r",
                 offsetof(EmitterDesc, colours) + sizeof(Colour) * c, Kind::F32, 4});
  f.push_back({"colour_factor", "colours.colour_factor[0]", offsetof(EmitterDesc, colours.colour_factor), Kind::F32, 4});
  f.push_back({"osc_colour_min", "osc_colour_min.r", offsetof(EmitterDesc, osc_colour_min), Kind::F32, 4});
  f.push_back({"osc_colour_max", "osc_colour_max.r", offsetof(EmitterDesc, osc_colour_max), Kind::F32, 4});
  SCALAR(hue, F32);
  SCALAR(saturation, F32);
  VECTOR(channel_scale, 3);
  SCALAR(gamma, F32);
  VECTOR(gravity, 3);
  VECTOR(direction_scale, 3);
  VECTOR(velocity_add, 3);
  VECTOR(velocity_madd, 3);
  SCALAR(drag, F32);
  SCALAR(camera_bias, F32);
  VECTOR(bounds, 4);
#undef SCALAR
#undef VECTOR
  return f;
}

// One field line of a block with its parsed values, as many as field->count. The field pointer is
// not owned; it points into the static table in parse_blocks.
struct Store {
  const Field* field;
  std::vector<double> values;
};

// One "preset" to "end" block. All its names share the stores, which are kept in the order of the
// text, and line is that of the "preset" word, used when the finished block is refused.
struct Block {
  std::vector<std::string> names;
  std::vector<Store> stores;
  int line = 0;
};

// Where fail writes its message; parse_blocks sets it on entry, and null drops the message.
// Because fail returns false, a caller can report and leave in one return statement.
std::string* g_error = nullptr;
bool fail(int line, const std::string& message) {
  if (g_error) *g_error = "line " + std::to_string(line) + ": " + message;
  return false;
}

// Accepts a whole word only: the end pointer must reach the terminator, so "1.5x" is refused, as
// are "nan" and "inf" by the finite test. A word containing 0x is read as a hexadecimal integer,
// so "0x10" gives 16 while a hexadecimal fraction stops at its point and fails.
bool parse_number(const std::string& text, double* out) {
  if (text == "pi" || text == "-pi") {
    *out = text[0] == '-' ? -3.14159265358979 : 3.14159265358979;
    return true;
  }
  char* end = nullptr;
  const bool hex = text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
  *out = hex ? static_cast<double>(std::strtoll(text.c_str(), &end, 16)) : std::strtod(text.c_str(), &end);
  return end && *end == 0 && !text.empty() && std::isfinite(*out);
}

// Integer kinds take whole values within their type, which keeps the later casts in apply and
// literal exact: for U8, 255 and 2.0 pass while 256 and 1.5 do not. A double holds every 32-bit
// integer exactly, so the U32 bounds are sharp.
bool in_range(Kind k, double v) {
  switch (k) {
    case Kind::U8: return v >= 0 && v <= 255 && v == std::floor(v);
    case Kind::I8: return v >= -128 && v <= 127 && v == std::floor(v);
    case Kind::I16: return v >= -32768 && v <= 32767 && v == std::floor(v);
    case Kind::U32: return v >= 0 && v <= 4294967295.0 && v == std::floor(v);
    case Kind::F32: return true;
  }
  return false;
}

// Writes a store into the record by byte offset. Only F32 fields have more than one value, hence
// only they step by i: the third value of gravity lands 8 bytes in. Integer kinds write the one
// element at base.
void apply(EmitterDesc* d, const Store& s) {
  auto* base = reinterpret_cast<uint8_t*>(d) + s.field->offset;
  for (size_t i = 0; i < s.values.size(); ++i) {
    const double v = s.values[i];
    switch (s.field->kind) {
      case Kind::F32: {
        const float f = static_cast<float>(v);
        std::memcpy(base + 4 * i, &f, 4);
        break;
      }
      case Kind::U8: *base = static_cast<uint8_t>(v); break;
      // Going through int8_t first keeps the sign's bit pattern, so -1 is stored as the byte 0xFF.
      case Kind::I8: *base = static_cast<uint8_t>(static_cast<int8_t>(v)); break;
      case Kind::I16: {
        const int16_t x = static_cast<int16_t>(v);
        std::memcpy(base, &x, 2);
        break;
      }
      case Kind::U32: {
        const uint32_t x = static_cast<uint32_t>(v);
        std::memcpy(base, &x, 4);
        break;
      }
    }
  }
}

// The compile's own conditions for finite constants.
std::string invalid_reason(const EmitterDesc& d) {
  // The tests are written as !(x > 0) rather than x <= 0 so that a NaN would be refused too. An
  // empty string returned from here means the record is accepted.
  if (!(d.time_scale > 0) || !std::isfinite(d.time_scale)) return "time_scale must be above 0";
  if (!(d.life.min > 0) || !(d.life.max > 0)) return "life.min and life.max must be above 0";
  if (d.atlas_columns == 0 || d.atlas_rows == 0) return "the sprite sheet needs at least one column and row";
  if (d.emission_kind == 0 && !(d.emit_rate > 0)) return "timed emission needs an emit_rate above 0";
  if (d.max_particles < 1 || d.max_particles > (1u << 24)) return "max_particles must be 1 to 16777216";
  if (d.instance_kind > 3) return "instance_kind must be 0 to 3";
  return "";
}

// Names become C++ identifiers in the generated source, so only letters, digits and underscores
// pass, with no digit in front. The casts to unsigned char are needed because the character
// functions are undefined for negative values.
bool is_name(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Reads line by line, with open as the state: null between blocks, else the block being filled. It
// stops at the first error, and blocks may then hold a partial result.
bool parse_blocks(const std::string& text, std::vector<Block>* blocks, std::string* error) {
  g_error = error;
  const std::vector<Field> table = fields();
  // Static because the stores keep pointers into it after this function returns. A later call
  // reassigns it, so blocks of an earlier call must not be used after that.
  static std::vector<Field> kept;
  kept = table;
  std::map<std::string, const Field*> by_name;
  for (const Field& f : kept) by_name[f.name] = &f;
  std::set<std::string> seen;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  Block* open = nullptr;
  std::set<std::string> open_fields;
  while (std::getline(in, line)) {
    ++n;
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    if (w[0] == "preset") {
      if (open) return fail(n, "a preset inside a preset");
      blocks->push_back(Block{});
      // Growing the vector could move its blocks, but a new one is added only while open is null,
      // so this pointer stays valid until "end".
      open = &blocks->back();
      open->line = n;
      open_fields.clear();
      // Names stand at odd positions and "=" at even ones: "preset spark = ember" is four words.
      // An even word count therefore means the line ends in a name, and "preset" alone or a
      // trailing "=" is refused below.
      for (size_t i = 1; i < w.size(); ++i) {
        if (i % 2 == 0) {
          if (w[i] != "=") return fail(n, "names of one block are joined by \"=\"");
          continue;
        }
        if (!is_name(w[i])) return fail(n, "\"" + w[i] + "\" is not a name");
        // The set is not cleared between blocks, so a name must be unique in the whole text, as
        // each becomes a global variable.
        if (!seen.insert(w[i]).second) return fail(n, "\"" + w[i] + "\" is named twice");
        open->names.push_back(w[i]);
      }
      if (open->names.empty() || w.size() % 2 != 0) return fail(n, "preset needs a name");
      continue;
    }
    if (!open) return fail(n, "a field outside a preset");
    if (w[0] == "end") {
      // The block is checked as a whole only here, on a freshly reset record, because the
      // conditions also depend on defaults and on fields set in any order.
      EmitterDesc d;
      fx_reset_emitter_desc(&d);
      for (const Store& s : open->stores) apply(&d, s);
      if (const std::string why = invalid_reason(d); !why.empty()) return fail(open->line, open->names[0] + ": " + why);
      open = nullptr;
      continue;
    }
    const auto it = by_name.find(w[0]);
    if (it == by_name.end()) return fail(n, "unknown field \"" + w[0] + "\"");
    if (!open_fields.insert(w[0]).second) return fail(n, "field \"" + w[0] + "\" set twice");
    Store s{it->second, {}};
    if (static_cast<int>(w.size()) - 1 != s.field->count)
      return fail(n, "\"" + w[0] + "\" takes " + std::to_string(s.field->count) + " value(s)");
    for (size_t i = 1; i < w.size(); ++i) {
      double v;
      if (!parse_number(w[i], &v) || !in_range(s.field->kind, v)) return fail(n, "bad value \"" + w[i] + "\"");
      s.values.push_back(v);
    }
    open->stores.push_back(s);
  }
  if (open) return fail(n, "the last preset has no \"end\"");
  return true;
}

// Spells a value so that it compiles to the stored one. Nine significant digits are enough to
// bring back any float, so 0.1 becomes 0.100000001f. A bare "1f" is not valid C++, so ".0" goes in
// before the suffix, giving 1.0f.
std::string literal(Kind k, double v) {
  char buf[64];
  if (k == Kind::F32) {
    std::snprintf(buf, sizeof buf, "%.9gf", static_cast<float>(v));
    std::string s = buf;
    if (s.find_first_of(".en") == std::string::npos) s.insert(s.size() - 1, ".0");
    return s;
  }
  if (k == Kind::U32) {
    std::snprintf(buf, sizeof buf, "0x%xu", static_cast<uint32_t>(v));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
  return buf;
}

// The lvalue of element i of a field's store.
std::string element(const Field& f, size_t i) {
  // The expression's shape picks the form. Value 4 of spawn_boxes.1 becomes spawn_boxes[1].end[1],
  // value 2 of colour_min becomes colours.colour_min.b, and value 2 of gravity becomes gravity[2].
  if (f.count == 1) return f.expr;
  if (f.name.rfind("spawn_boxes.", 0) == 0) {
    const std::string box = f.expr.substr(0, f.expr.find('.'));
    return box + (i < 3 ? ".start[" : ".end[") + std::to_string(i % 3) + "]";
  }
  if (f.expr.size() > 2 && f.expr.substr(f.expr.size() - 2) == ".r") {
    static const char* lanes[] = {".r", ".g", ".b", ".a"};
    return f.expr.substr(0, f.expr.size() - 2) + lanes[i];
  }
  const std::string base = f.expr.substr(0, f.expr.find('['));
  return base + "[" + std::to_string(i) + "]";
}

}  // namespace

// The output strings are assigned only at the end, so a refused text leaves both untouched.
bool fx_presets_compile(const std::string& text, std::string* cpp_out, std::string* h_out, std::string* error) {
  std::vector<Block> blocks;
  if (!parse_blocks(text, &blocks, error)) return false;
  std::string h =
      "// Generated by tools/fx_presets from content/fx/presets.txt: the effect\n"
      "// presets' records, filled and compiled when the preset list runs.\n"
      "#pragma once\n#include <cstdint>\n\n#include \"fx/emitter_desc.h\"\n\n";
  std::string cpp =
      "// Generated by tools/fx_presets from content/fx/presets.txt.\n"
      "#include \"fx/preset_names.h\"\n\n#include \"fx/emitter_compile.h\"\n#include \"fx/presets.h\"\n\n";
  size_t records = 0;
  for (const Block& b : blocks)
    for (const std::string& name : b.names) {
      h += "extern EmitterDesc " + name + ";\n";
      cpp += "EmitterDesc " + name + ";\n";
      ++records;
    }
  h += "\nstruct FxPresetName {\n  const char* name;\n  EmitterDesc* record;\n  uint16_t routine;  // records of one routine share it\n};\n";
  h += "constexpr uint32_t kFxPresetCount = " + std::to_string(records) + ";\n";
  h += "extern const FxPresetName kFxPresetNames[kFxPresetCount];\n\n";
  h += "// Links every preset's node at the head of the preset list, in file order.\nvoid fx_link_catalogue_presets();\n";
  cpp += "\nnamespace {\n";
  // The block's index names its build routine and is also the routine number in the name table.
  // The generated body resets, assigns and then compiles, the order the check in parse_blocks
  // follows up to the compile.
  for (size_t i = 0; i < blocks.size(); ++i) {
    cpp += "\n// " + blocks[i].names[0] + (blocks[i].names.size() > 1 ? " and its equals" : "") + "\n";
    cpp += "void build_" + std::to_string(i) + "(EmitterDesc* d) {\n  fx_reset_emitter_desc(d);\n";
    for (const Store& s : blocks[i].stores)
      for (size_t e = 0; e < s.values.size(); ++e)
        cpp += "  d->" + element(*s.field, e) + " = " + literal(s.field->kind, s.values[e]) + ";\n";
    cpp += "  fx_compile_emitter_desc(d);\n}\n";
  }
  cpp += "\nPresetListNode g_nodes[" + std::to_string(records) + "];\n}  // namespace\n\n";
  cpp += "const FxPresetName kFxPresetNames[kFxPresetCount] = {\n";
  for (size_t i = 0; i < blocks.size(); ++i)
    for (const std::string& name : blocks[i].names)
      cpp += "    {\"" + name + "\", &" + name + ", " + std::to_string(i) + "},\n";
  cpp += "};\n\nvoid fx_link_catalogue_presets() {\n";
  // Nodes are numbered per name while routines are numbered per block: "preset spark = ember"
  // followed by "preset smoke" uses nodes 0, 1 and 2 with routines 0, 0 and 1.
  size_t node = 0;
  for (size_t i = 0; i < blocks.size(); ++i)
    for (const std::string& name : blocks[i].names)
      cpp += "  fx_link_preset_node(&g_nodes[" + std::to_string(node++) + "], build_" + std::to_string(i) + ", &" +
             name + ");\n";
  cpp += "}\n";
  *cpp_out = cpp;
  *h_out = h;
  return true;
}

