// The reader of the archive description (format: tools/adb_writer/main.cpp).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/adb_writer/adb_writer.h"
#include "data_tables/play/record_type_table.h"
#include "tools/common/tool_files.h"

namespace {

// Two arrays of equal length, one entry per token. The quoted flag lets value() take "u8:1" in
// quotes as four characters of text and not as a byte.
struct Tokens {
  std::vector<std::string> items;
  std::vector<bool> quoted;
};

// Splits a line at blanks; "..." is one token with \0 \n \t \\ \" escapes;
// '#' outside quotes starts a comment.
bool tokenize(const std::string& line, Tokens* out, std::string* error) {
  // The caller reuses one Tokens for all lines, so the last line's tokens must go first.
  out->items.clear();
  out->quoted.clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      // Reached where a token would begin. Inside an unquoted token '#' is an ordinary character,
      // so ab#c is one token.
      break;
    } else if (c == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < line.size()) {
          char e = line[i++];
          d = e == '0' ? '\0' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        text.push_back(d);
      }
      if (!closed) {
        *error = "unterminated text";
        return false;
      }
      out->items.push_back(text);
      out->quoted.push_back(true);
    } else {
      // An unquoted token runs to the next blank and gives quotes no meaning, so text:"a b"
      // becomes the two tokens text:"a and b".
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
      out->items.push_back(line.substr(i, end - i));
      out->quoted.push_back(false);
      i = end;
    }
  }
  return true;
}

bool parse_u64(const std::string& text, uint64_t* out) {
  // strtoull would wrap a negative number round to a large one, and an empty string would look
  // like a complete parse of 0.
  if (text.empty() || text[0] == '-') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would read
  // as a failure.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose: 0x10 is 16, 010 is octal 8 and 10 is ten.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// *out is written even when the value is over max, so a caller may use it after a true result
// alone.
bool parse_num(const std::string& text, uint64_t max, uint64_t* out) { return parse_u64(text, out) && *out <= max; }

// Shared by all parses and set through wad_set_generated_dir. While it is empty, "generated:"
// values and includes fail.
std::string g_generated_dir;


// The database being described. It stays out of the archive's files until its "end", when all its
// tables are known and adb_write can lay it out.
struct PendingDatabase {
  std::string path;
  uint32_t chunk = 0;
  uint32_t alignment = 16;
  AdbSource source;
};

// The packed column being read. Its rows are held back until its "end", because the number of rows
// and the use of "in=" decide whether and how they are written.
struct PackedColumn {
  uint32_t ref = 0;
  uint32_t stride = 0;  // 0: an offset array
  uint32_t alignment = 16;
  std::vector<Bytes> rows;
  std::vector<uint32_t> row_refs;  // per row: the reference its data goes to
  bool own_refs = false;           // some row names its own reference
};

// Takes the description one line at a time. The three flags form a nest, packed column inside
// table inside database, and statement() tests the innermost first. Files, chunks and directories
// go straight into *wad, while a database gathers in db. A method that returns false has left its
// reason in error.
struct Parser {
  std::string base_dir;
  WadSource* wad;
  // Kept in step with wad->chunks: a name's position here is the chunk's index there.
  std::vector<std::string> chunk_names;
  bool in_database = false;
  bool in_table = false;
  bool in_packed = false;
  PendingDatabase db;
  // One entry per row of the open table. The type is 64 bits wide so that -1 stays apart from the
  // valid word 0xFFFFFFFF.
  std::vector<int64_t> row_words;  // -1: not given
  std::vector<int64_t> row_names;
  // Set by "groups auto" and used up by fill_auto_groups() when the table ends, since the rows may
  // come after that line.
  bool auto_groups = false;
  PackedColumn packed;
  std::string error;

  // Returns false so that a caller can record the reason and leave in one statement.
  bool fail(const std::string& message) {
    error = message;
    return false;
  }

  // The open table is the last one added. There must be one, so this is for use after a "table"
  // line.
  AdbTableSource& table() { return db.source.tables.back(); }

  // Gives the index in wad->files, or -1. A database is found here once it has ended, not while it
  // is still open.
  int find_file(const std::string& path) {
    for (size_t i = 0; i < wad->files.size(); ++i)
      if (wad->files[i].path == path) return static_cast<int>(i);
    return -1;
  }

  bool chunk_index(const std::string& name, uint32_t* out) {
    for (size_t i = 0; i < chunk_names.size(); ++i) {
      if (chunk_names[i] == name) {
        *out = static_cast<uint32_t>(i);
        return true;
      }
    }
    return fail("no chunk named \"" + name + "\"");
  }

  // Appends the bytes that a value token stands for.
  bool value(const std::string& token, bool quoted, Bytes* out) {
    // The text goes in as it is, with no terminator; a closing zero has to be written as \0.
    if (quoted) {
      out->insert(out->end(), token.begin(), token.end());
      return true;
    }
    // Splits at the first colon, so the argument may hold further ones, as key:NS:NAME does.
    size_t colon = token.find(':');
    if (colon == std::string::npos) return fail("\"" + token + "\" is not a value");
    const std::string kind = token.substr(0, colon);
    const std::string arg = token.substr(colon + 1);
    uint64_t v = 0;
    if (kind == "u8") {
      // The range is checked before the cast, which would otherwise drop the high bits without a
      // word.
      if (!parse_num(arg, 0xFF, &v)) return fail("bad u8 \"" + arg + "\"");
      put_u8(out, static_cast<uint8_t>(v));
    } else if (kind == "u16") {
      if (!parse_num(arg, 0xFFFF, &v)) return fail("bad u16 \"" + arg + "\"");
      put_u16(out, static_cast<uint16_t>(v));
    } else if (kind == "u32") {
      if (!parse_num(arg, 0xFFFFFFFFu, &v)) return fail("bad u32 \"" + arg + "\"");
      put_u32(out, static_cast<uint32_t>(v));
    } else if (kind == "f32") {
      char* end = nullptr;
      float f = std::strtof(arg.c_str(), &end);
      // A stored float is finite: NaN, infinity and values past a float are refused.
      if (arg.empty() || *end != '\0' || !std::isfinite(f)) return fail("bad f32 \"" + arg + "\"");
      put_f32(out, f);
    } else if (kind == "key") {
      // key:1:0x20 puts the namespace 1 and then the name 0x20, eight bytes in all.
      size_t second = arg.find(':');
      uint64_t ns = 0, name = 0;
      if (second == std::string::npos || !parse_num(arg.substr(0, second), 0xFFFFFFFFu, &ns) ||
          !parse_num(arg.substr(second + 1), 0xFFFFFFFFu, &name))
        return fail("bad key \"" + arg + "\"");
      put_key(out, AssetKey{static_cast<uint32_t>(ns), static_cast<uint32_t>(name)});
    } else if (kind == "hex") {
      // Two digits make a byte, with nothing between pairs: hex:0aff gives 0x0A, 0xFF.
      if (arg.size() % 2 != 0) return fail("odd number of hex digits");
      for (size_t i = 0; i < arg.size(); i += 2) {
        char* end = nullptr;
        std::string pair = arg.substr(i, 2);
        long b = std::strtol(pair.c_str(), &end, 16);
        // strtol also takes a sign, so "+5" would pass as 5 without the test of the first
        // character. The end test covers the second one.
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return fail("bad hex \"" + pair + "\"");
        out->push_back(static_cast<uint8_t>(b));
      }
    } else if (kind == "text") {
      // Takes the rest of the token unchanged: escapes are not read here, and a blank would have
      // ended the token.
      out->insert(out->end(), arg.begin(), arg.end());
    } else if (kind == "zero") {
      // One token can add at most 2^28 zero bytes, which keeps a mistyped count from asking for a
      // huge buffer.
      if (!parse_num(arg, 1u << 28, &v)) return fail("bad zero count \"" + arg + "\"");
      out->resize(out->size() + v, 0);
    } else if (kind == "align") {
      // Pads to a multiple counted from the start of the value being built, not of the chunk:
      // after three bytes, align:4 adds one zero. The number need not be a power of two.
      if (!parse_num(arg, 1u << 16, &v) || v == 0) return fail("bad alignment \"" + arg + "\"");
      put_align(out, static_cast<uint32_t>(v));
    } else if (kind == "generated") {
      Bytes bytes;
      // This text is what the error shows when no folder is set, as the read is then not tried and
      // cannot replace it.
      std::string why = "has no generated folder";
      if (g_generated_dir.empty() || !tool_read_bytes(g_generated_dir + "/" + arg, &bytes, &why, ToolEmpty::kAllowed))
        return fail("generated \"" + arg + "\": " + why);
      out->insert(out->end(), bytes.begin(), bytes.end());
    } else if (kind == "file") {
      Bytes bytes;
      std::string why;
      // The path is taken relative to base_dir.
      if (!tool_read_bytes(base_dir + "/" + arg, &bytes, &why, ToolEmpty::kAllowed))
        return fail("\"" + arg + "\": " + why);
      out->insert(out->end(), bytes.begin(), bytes.end());
    } else {
      return fail("unknown value kind \"" + kind + "\"");
    }
    return true;
  }

  // Joins the bytes of the tokens from index from onwards. No tokens left means an empty value,
  // which is allowed. After a failure *out may hold the earlier tokens' bytes, so callers give it
  // up.
  bool values(const Tokens& tokens, size_t from, Bytes* out) {
    for (size_t i = from; i < tokens.items.size(); ++i)
      if (!value(tokens.items[i], tokens.quoted[i], out)) return false;
    return true;
  }

  // Splits "name=value" options off the front of the arguments.
  static bool option(const std::string& token, const char* name, std::string* value) {
    size_t n = std::strlen(name);
    // At least one character must follow the '=', so "align=" does not match. The test of token[n]
    // keeps "kind2=1" from matching "kind".
    if (token.size() <= n + 1 || token.compare(0, n, name) != 0 || token[n] != '=') return false;
    *value = token.substr(n + 1);
    return true;
  }

  // The absolute path of a reference, as the engine resolves it.
  std::string ref_path(uint32_t ref) {
    // The path "a/b" becomes "/ad/a/b", while "/x" stays as it is. The index must be in range:
    // callers get it from ref_by_path() or have checked it against refs.
    const std::string& p = db.source.refs[ref];
    return p.size() && p[0] == '/' ? p : "/ad/" + p;
  }

  // The reference declared with this path (as written on its "ref" line).
  bool ref_by_path(const std::string& path, uint32_t* out) {
    // Compares the text exactly, so "x" and "/ad/x" differ here although ref_path() makes them
    // equal. The first of two equal lines wins.
    for (size_t i = 0; i < db.source.refs.size(); ++i) {
      if (db.source.refs[i] != path) continue;
      *out = static_cast<uint32_t>(i);
      return true;
    }
    return false;
  }

  // A packed column whose rows go to several references: each row is
  // appended to its own reference's file and the column keeps a reference
  // and an offset per row.
  bool pack_per_row() {
    std::vector<uint16_t> refs;
    std::vector<uint32_t> offsets;
    for (size_t r = 0; r < packed.rows.size(); ++r) {
      const int file = find_file(ref_path(packed.row_refs[r]));
      if (file < 0) return fail("reference \"" + ref_path(packed.row_refs[r]) + "\" is not a declared file");
      Bytes* data = &wad->files[file].data;
      // The padding comes before the offset is taken, so the offset points at the row itself. In a
      // file of 5 bytes with alignment 16 the row starts at 16.
      put_align(data, packed.alignment);
      // The cast loses nothing in a database that gets written, since adb_write refuses more than
      // 0xFFFF references.
      refs.push_back(static_cast<uint16_t>(packed.row_refs[r]));
      offsets.push_back(static_cast<uint32_t>(data->size()));
      data->insert(data->end(), packed.rows[r].begin(), packed.rows[r].end());
    }
    table().columns.push_back(adb_per_row_column(std::move(refs), std::move(offsets)));
    return true;
  }

  // Runs one line against the innermost open block. It needs at least one token;
  // wad_parse_description skips blank lines before calling it.
  bool statement(const Tokens& tokens) {
    const std::string& word = tokens.items[0];
    const size_t n = tokens.items.size();
    std::string opt;
    uint64_t v = 0;

    if (in_packed) {
      if (word == "value") {
        Bytes row;
        // Rows go to the column's own reference unless "in=" comes first on the line.
        uint32_t ref = packed.ref;
        size_t first = 1;
        if (n > 1 && option(tokens.items[1], "in", &opt)) {
          if (!ref_by_path(opt, &ref)) return fail("\"in=" + opt + "\" names no declared reference");
          // A fixed-stride column finds a row by its number alone, from one start in one file, so
          // it has no place for a reference per row.
          if (packed.stride) return fail("a fixed-stride column keeps its rows in one reference");
          packed.own_refs = true;
          first = 2;
        }
        if (!values(tokens, first, &row)) return false;
        // A shorter value is fine: adb_pack_fixed fills it up with zeros.
        if (packed.stride && row.size() > packed.stride) return fail("a value is longer than the stride");
        packed.rows.push_back(std::move(row));
        packed.row_refs.push_back(ref);
        return true;
      }
      if (word != "end" || n != 1) return fail("expected \"value\" or \"end\" in a packed column");
      in_packed = false;
      // Counts the rows declared so far, so the table's "row" lines have to come before its packed
      // column.
      if (packed.rows.size() != table().keys.size()) return fail("a packed column needs one value per row");
      if (packed.own_refs) return pack_per_row();
      // The file that takes the data must already be declared, so its "file" line comes before the
      // database.
      int file = find_file(ref_path(packed.ref));
      if (file < 0) return fail("reference \"" + ref_path(packed.ref) + "\" is not a declared file");
      Bytes* data = &wad->files[file].data;
      table().columns.push_back(packed.stride ? adb_pack_fixed(packed.ref, data, packed.rows, packed.stride, packed.alignment)
                                              : adb_pack_offsets(packed.ref, data, packed.rows, packed.alignment));
      return true;
    }

    if (in_table) {
      if (word == "row") {
        uint64_t ns, name;
        if (n < 3 || !parse_num(tokens.items[1], 0xFFFFFFFFu, &ns) || !parse_num(tokens.items[2], 0xFFFFFFFFu, &name))
          return fail("row needs a namespace and a name hash");
        int64_t wordv = -1, namev = -1;
        for (size_t i = 3; i < n; ++i) {
          // A number out of range makes the test false and falls through the chain, so
          // word=0x100000000 ends as an unknown row option.
          if (option(tokens.items[i], "word", &opt) && parse_num(opt, 0xFFFFFFFFu, &v)) {
            wordv = static_cast<int64_t>(v);
          } else if (option(tokens.items[i], "name", &opt) && parse_num(opt, 0xFFFF, &v)) {
            namev = static_cast<int64_t>(v);
          } else if (option(tokens.items[i], "name", &opt) && opt.compare(0, 5, "hash:") == 0) {
            // A name record named by its hash: the first one declared before the row.
            if (!parse_num(opt.substr(5), 0xFFFFFFFFu, &v)) return fail("bad name hash \"" + opt + "\"");
            namev = name_index_of(static_cast<uint32_t>(v));
            if (namev < 0) return fail("no name record " + opt.substr(5) + " before this row");
          } else {
            return fail("unknown row option \"" + tokens.items[i] + "\"");
          }
        }
        // The three arrays grow together; finish_table() relies on one word and one name entry for
        // each key.
        table().keys.push_back(AssetKey{static_cast<uint32_t>(ns), static_cast<uint32_t>(name)});
        row_words.push_back(wordv);
        row_names.push_back(namev);
        return true;
      }
      if (word == "groups") {
        // "groups auto": the range entries follow the rows' name indices.
        if (n == 2 && tokens.items[1] == "auto") {
          auto_groups = true;
          return true;
        }
        // Entries are appended, so a long list may be spread over several "groups" lines.
        for (size_t i = 1; i < n; ++i) {
          if (!parse_num(tokens.items[i], 0xFFFF, &v)) return fail("bad group entry \"" + tokens.items[i] + "\"");
          table().groups.push_back(static_cast<uint16_t>(v));
        }
        return true;
      }
      // This may open a packed column, and the lines up to its "end" then go to the first branch
      // above.
      if (word == "column") return column(tokens);
      if (word != "end" || n != 1) return fail("unknown table statement \"" + word + "\"");
      in_table = false;
      return finish_table();
    }

    if (in_database) {
      if (word == "ref") {
        if (n != 2) return fail("ref needs one path");
        // The order of the "ref" lines gives the numbers that ref=R uses, from 0.
        db.source.refs.push_back(tokens.items[1]);
        return true;
      }
      if (word == "name") {
        if (n < 2 || !parse_num(tokens.items[1], 0xFFFFFFFFu, &v)) return fail("name needs a hash");
        AdbNameSource name;
        name.hash = static_cast<uint32_t>(v);
        if (!values(tokens, 2, &name.value)) return false;
        // The position in this list is the index that a row's name=N means.
        db.source.names.push_back(std::move(name));
        return true;
      }
      if (word == "table") {
        if (n != 2) return fail("table needs a type");
        AdbTableSource table;
        // The type is given either as its hash, hash=H, or as a record type id from 1 up, which is
        // turned into the hash here.
        if (option(tokens.items[1], "hash", &opt)) {
          if (!parse_num(opt, 0xFFFFFFFFu, &v)) return fail("bad type hash");
          table.type_hash = static_cast<uint32_t>(v);
        } else {
          if (!parse_num(tokens.items[1], kRecordTypeSlots - 1, &v) || v == 0) return fail("bad record type id");
          table.type_hash = record_type_hash(static_cast<uint32_t>(v));
        }
        // From here until the next "table" line, table() is this one.
        db.source.tables.push_back(std::move(table));
        // Without this the rows of the previous table would be counted in finish_table() too.
        row_words.clear();
        row_names.clear();
        in_table = true;
        return true;
      }
      if (word != "end" || n != 1) return fail("unknown database statement \"" + word + "\"");
      in_database = false;
      WadFile file;
      file.path = db.path;
      file.chunk = db.chunk;
      file.alignment = db.alignment;
      std::string why;
      // The packed columns have put their data into other files by now, so the offsets in
      // db.source are final.
      if (!adb_write(db.source, &file.data, &why)) return fail(why);
      // Added at its "end", so within its chunk the database lies after the files declared before
      // it.
      wad->files.push_back(std::move(file));
      return true;
    }

    if (word == "chunk") {
      if (n < 2) return fail("chunk needs a name");
      WadChunk c;
      for (size_t i = 2; i < n; ++i) {
        const std::string& a = tokens.items[i];
        if (a == "streamed") {
          // The two words set separate bits, so a chunk with both has flags 3.
          c.flags |= 1;
        } else if (a == "in-archive") {
          c.flags |= 2;
        } else if (option(a, "align", &opt) && parse_num(opt, 0x8000, &v)) {
          c.alignment = static_cast<uint16_t>(v);
        } else if (option(a, "extra", &opt) && parse_num(opt, 0x7FFFFFFF, &v)) {
          c.extra_memory = static_cast<uint32_t>(v);
        } else if (option(a, "kind", &opt) && parse_num(opt, 0xFF, &v)) {
          c.kind = static_cast<uint8_t>(v);
        } else if (option(a, "kind2", &opt) && parse_num(opt, 0xFF, &v)) {
          c.kind2 = static_cast<uint8_t>(v);
        } else {
          return fail("unknown chunk option \"" + a + "\"");
        }
      }
      // Files find their chunk by name, so a second chunk of the same name could not be reached.
      for (const std::string& existing : chunk_names)
        if (existing == tokens.items[1]) return fail("chunk \"" + existing + "\" is declared twice");
      chunk_names.push_back(tokens.items[1]);
      wad->chunks.push_back(c);
      return true;
    }
    if (word == "dir") {
      if (n != 2) return fail("dir needs one path");
      wad->dirs.push_back(tokens.items[1]);
      return true;
    }
    if (word == "file" || word == "database") {
      if (n < 3) return fail(word + " needs a path and chunk=NAME");
      uint32_t chunk = 0, alignment = 16;
      // chunk_index() has its own message for an unknown name, which is kept; the general one is
      // for a missing option. The chunk has to be declared before the files in it.
      if (!option(tokens.items[2], "chunk", &opt) || !chunk_index(opt, &chunk)) return fail(error.empty() ? word + " needs chunk=NAME" : error);
      size_t first_value = 3;
      if (n > 3 && option(tokens.items[3], "align", &opt)) {
        if (!parse_num(opt, 0x8000, &v) || v == 0) return fail("bad alignment");
        alignment = static_cast<uint32_t>(v);
        first_value = 4;
      }
      if (find_file(tokens.items[1]) >= 0 || (in_database && db.path == tokens.items[1])) return fail("\"" + tokens.items[1] + "\" is declared twice");
      if (word == "database") {
        if (n > first_value) return fail("database takes no values");
        // Starts from an empty record, or the references, names and tables of the previous
        // database would be written again.
        db = PendingDatabase{};
        db.path = tokens.items[1];
        db.chunk = chunk;
        db.alignment = alignment;
        in_database = true;
        return true;
      }
      WadFile file;
      file.path = tokens.items[1];
      file.chunk = chunk;
      file.alignment = alignment;
      // The file joins the archive after all its values have parsed, so a bad value leaves no
      // half-filled entry.
      if (!values(tokens, first_value, &file.data)) return false;
      wad->files.push_back(std::move(file));
      return true;
    }
    return fail("unknown statement \"" + word + "\"");
  }

  bool column(const Tokens& tokens) {
    const size_t n = tokens.items.size();
    if (n < 2) return fail("column needs a kind");
    const std::string& kind = tokens.items[1];
    std::string opt;
    uint64_t v = 0;
    // Reads "ref=R" with R up to 0xFFFF. It uses the method's opt and v as scratch, so their
    // earlier values are lost.
    auto ref_option = [&](const std::string& token, uint32_t* out) {
      if (!option(token, "ref", &opt) || !parse_num(opt, 0xFFFF, &v)) return false;
      *out = static_cast<uint32_t>(v);
      return true;
    };
    if (kind == "fixed") {
      // Describes data that is already in the referenced file and writes none. The three options
      // must come in this order.
      uint32_t ref = 0, offset = 0, stride = 0;
      if (n != 5 || !ref_option(tokens.items[2], &ref) || !option(tokens.items[3], "offset", &opt) ||
          !parse_num(opt, 0xFFFFFFFFu, &v))
        return fail("column fixed ref=R offset=O stride=S");
      offset = static_cast<uint32_t>(v);
      if (!option(tokens.items[4], "stride", &opt) || !parse_num(opt, 0xFFFFFFFFu, &v))
        return fail("column fixed ref=R offset=O stride=S");
      stride = static_cast<uint32_t>(v);
      table().columns.push_back(adb_fixed_column(ref, offset, stride));
      return true;
    }
    if (kind == "offsets") {
      // Takes the offsets as given. There must be one more than there are rows, four for three
      // rows, which adb_write checks.
      AdbColumnSource c;
      c.kind = AdbColumnSource::kOffsets;
      if (n < 3 || !ref_option(tokens.items[2], &c.ref)) return fail("column offsets ref=R O0 ... On");
      for (size_t i = 3; i < n; ++i) {
        if (!parse_num(tokens.items[i], 0xFFFFFFFFu, &v)) return fail("bad offset \"" + tokens.items[i] + "\"");
        c.offsets.push_back(static_cast<uint32_t>(v));
      }
      table().columns.push_back(std::move(c));
      return true;
    }
    if (kind == "per-row") {
      std::vector<uint16_t> refs;
      std::vector<uint32_t> offsets;
      for (size_t i = 2; i < n; ++i) {
        const std::string& a = tokens.items[i];
        // An entry 2:0x40 means reference 2 at offset 0x40. There is one entry per row, in row
        // order; adb_write checks the count.
        size_t colon = a.find(':');
        uint64_t r = 0, o = 0;
        if (colon == std::string::npos || !parse_num(a.substr(0, colon), 0xFFFF, &r) ||
            !parse_num(a.substr(colon + 1), 0xFFFFFFFFu, &o))
          return fail("per-row entries are REF:OFFSET");
        refs.push_back(static_cast<uint16_t>(r));
        offsets.push_back(static_cast<uint32_t>(o));
      }
      table().columns.push_back(adb_per_row_column(std::move(refs), std::move(offsets)));
      return true;
    }
    if (kind == "packed") {
      packed = PackedColumn{};
      if (n < 3 || !ref_option(tokens.items[2], &packed.ref)) return fail("column packed ref=R [stride=S] [align=N]");
      // ref_path() will index refs with this number, so it is checked now. The "ref" lines must
      // therefore come before the column.
      if (packed.ref >= db.source.refs.size()) return fail("column names a reference that is not declared");
      for (size_t i = 3; i < n; ++i) {
        // Stride 0 stands for an offset array inside PackedColumn, so a written stride=0 is
        // refused.
        if (option(tokens.items[i], "stride", &opt) && parse_num(opt, 0xFFFFFFFFu, &v) && v > 0) {
          packed.stride = static_cast<uint32_t>(v);
        } else if (option(tokens.items[i], "align", &opt) && parse_num(opt, 0x8000, &v) && v > 0) {
          packed.alignment = static_cast<uint32_t>(v);
        } else {
          return fail("unknown packed option \"" + tokens.items[i] + "\"");
        }
      }
      in_packed = true;
      return true;
    }
    return fail("unknown column kind \"" + kind + "\"");
  }

  // Gives the first name record with this hash, or -1. Records declared later are not seen.
  int64_t name_index_of(uint32_t hash) const {
    for (size_t i = 0; i < db.source.names.size(); ++i)
      if (db.source.names[i].hash == hash) return static_cast<int64_t>(i);
    return -1;
  }

  // Group range entries from the rows' name indices (rows in ascending
  // name order): entry g is the first row of group g or later.
  bool fill_auto_groups() {
    // Cleared here so that the next table does not inherit it.
    auto_groups = false;
    AdbTableSource& tb = table();
    if (!tb.groups.empty()) return fail("groups auto with groups of its own");
    int64_t last = 0;
    for (int64_t nv : row_names) {
      // A row without a name index gets 0, as the table writes it.
      if (std::max<int64_t>(nv, 0) < last) return fail("groups auto needs rows in ascending name order");
      last = std::max<int64_t>(nv, 0);
    }
    // Writes one entry more than there are groups, so group g is the rows from entry g up to entry
    // g + 1. Name indices 0, 0, 2 give 0, 2, 2, 3: group 1 is empty and the final 3 closes group
    // 2. A table without rows gets 0, 0.
    for (int64_t g = 0; g <= last + 1; ++g) {
      size_t first = 0;
      while (first < row_names.size() && std::max<int64_t>(row_names[first], 0) < g) ++first;
      tb.groups.push_back(static_cast<uint16_t>(first));
    }
    return true;
  }

  // Turns the rows' optional values into arrays that are either complete or empty. If one row
  // gives a word, the rows without one get 0; if none does, the array stays empty and adb_write
  // leaves it out. Names work the same way.
  bool finish_table() {
    if (auto_groups && !fill_auto_groups()) return false;
    AdbTableSource& tb = table();
    bool words = false, names = false;
    for (size_t i = 0; i < row_words.size(); ++i) {
      words |= row_words[i] >= 0;
      names |= row_names[i] >= 0;
    }
    for (size_t i = 0; i < row_words.size(); ++i) {
      if (words) tb.row_words.push_back(row_words[i] < 0 ? 0 : static_cast<uint32_t>(row_words[i]));
      if (names) tb.name_indices.push_back(row_names[i] < 0 ? 0 : static_cast<uint16_t>(row_names[i]));
    }
    return true;
  }
};

}  // namespace

bool wad_parse_description(const std::string& text, const std::string& base_dir, WadSource* out, std::string* error) {
  *out = WadSource{};
  // The parser fills *out as it goes, so after a failure *out holds whatever came before the bad
  // line.
  Parser p;
  p.base_dir = base_dir.empty() ? "." : base_dir;
  p.wad = out;
  // "include generated:NAME" reads the lines of a description made by
  // another content tool in place (one level deep).
  std::string expanded;
  {
    std::istringstream raw(text);
    std::string line;
    while (std::getline(raw, line)) {
      const size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos && line.compare(first, 18, "include generated:") == 0) {
        // 18 is the length of "include generated:". The name ends at the last character that is
        // not blank, so its length is last - (first + 18) + 1, which is the 17 in the code.
        const std::string name = line.substr(first + 18, line.find_last_not_of(" \t\r") - first - 17);
        Bytes bytes;
        std::string why = "has no generated folder";
        if (g_generated_dir.empty() || !tool_read_bytes(g_generated_dir + "/" + name, &bytes, &why, ToolEmpty::kAllowed)) {
          *error = "included generated \"" + name + "\": " + why;
          return false;
        }
        // The bytes are not searched for further includes; such a line would reach statement() and
        // fail there as unknown.
        expanded.append(bytes.begin(), bytes.end());
        // Without a final newline the last included line would run into the one after the include.
        if (!expanded.empty() && expanded.back() != '\n') expanded += '\n';
      } else {
        expanded += line + '\n';
      }
    }
  }
  std::istringstream in(expanded);
  std::string line;
  int number = 0;
  Tokens t;
  while (std::getline(in, line)) {
    // Counts lines of the expanded text, so after an include the number in an error is not that of
    // the line in text.
    ++number;
    // The order matters: a blank or comment line has no tokens, so the count is tested before
    // t.quoted[0] and the statement.
    if (!tokenize(line, &t, &p.error) || (!t.items.empty() && (t.quoted[0] || !p.statement(t)))) {
      // A quoted first token is the one case that gets here without a message of its own.
      if (p.error.empty()) p.error = "a statement cannot begin with text";
      *error = "line " + std::to_string(number) + ": " + p.error;
      return false;
    }
  }
  // The text ended inside a block. An open database has not been added to the files yet.
  if (p.in_packed || p.in_table || p.in_database) {
    *error = "line " + std::to_string(number) + ": missing \"end\"";
    return false;
  }
  return true;
}

// Applies to later calls of wad_parse_description until it is set again.
void wad_set_generated_dir(const std::string& dir) { g_generated_dir = dir; }
