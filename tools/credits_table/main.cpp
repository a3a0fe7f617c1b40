// credits_table <credits.txt> <credits_table.cpp>: checks the credits text
// (content/credits/credits.txt, whose header gives the form) against the
// credits' outline and the limits of the flying letters' lines, and writes
// the program's credits table (kCreditTable). A fault stops the build with
// "credits_table: FILE:LINE: message", exit code 1 and no output written.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "data_tables/frontend/credits_table.h"
#include "tools/common/tool_files.h"

namespace {

constexpr const char* kTool = "credits_table";

// The limits of a row's text: a row longer than `one_line` characters takes
// two lines of the letters' page, which only `two_line_rows` rows of its
// kind may.
struct TextLimits {
  const char* kind;
  const char* plural;
  uint32_t shortest, longest, one_line, two_line_rows;
};
constexpr TextLimits kHeadingLimits{"the heading", "headings", 14, 14, 16, 0};
constexpr TextLimits kTitleLimits{"a title", "titles", 5, 24, 16, 3};
constexpr TextLimits kNameLimits{"a name", "names", 5, 31, 20, 1};
// A two-line row breaks at its last space among its first 16 characters.
constexpr uint32_t kBreakWithin = 16;

// The outline the rows follow after the heading: a group (a title and this
// many names), or a group end (kEnd) or the page mark (kPage).
constexpr int kEnd = -1, kPage = -2;
constexpr int kOutline[] = {1, 1, 1, 1, 5, 4, 4, 1, 1, 2, 1, 2, kEnd, kPage, 39, kEnd, 1, kEnd, 5, 5, 10, kEnd};

struct Row {
  CreditKind kind;
  std::string text;
  int line;
};

struct Reader {
  std::string file;
  std::string error;

  bool fail(int line, const std::string& message) {
    error = file + ":" + std::to_string(line) + ": " + message;
    return false;
  }
};

const char* kind_word(CreditKind kind) {
  switch (kind) {
    case kCreditHeading: return "heading";
    case kCreditTitle: return "title";
    case kCreditName: return "name";
    case kCreditGroupEnd: return "end";
    case kCreditPageMark: return "page";
  }
  return "?";
}

bool kind_of_word(const std::string& word, CreditKind* kind) {
  for (CreditKind k : {kCreditHeading, kCreditTitle, kCreditName, kCreditGroupEnd, kCreditPageMark}) {
    if (word == kind_word(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

// The characters the credits letters exist for.
bool letter_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
         c == ')' || c == '~';
}

std::string byte_hex(char c) {
  char word[8];
  std::snprintf(word, sizeof word, "0x%02X", unsigned(static_cast<unsigned char>(c)));
  return word;
}

// Checks one row's text against its kind's limits; `*long_rows` counts the
// rows of the kind that take two lines.
bool check_text(Reader* r, const Row& row, const TextLimits& limits, uint32_t* long_rows) {
  const std::string& t = row.text;
  if (t.front() == ' ' || t.back() == ' ') return r->fail(row.line, "the text starts or ends with a space");
  for (char c : t) {
    if (!letter_char(c))
      return r->fail(row.line, "'" + std::string(1, c) + "' is not a character of the credits letters");
  }
  const uint32_t n = uint32_t(t.size());
  if (n < limits.shortest || n > limits.longest) {
    const std::string range = limits.shortest == limits.longest
                                  ? std::to_string(limits.shortest)
                                  : std::to_string(limits.shortest) + " to " + std::to_string(limits.longest);
    return r->fail(row.line, std::string(limits.kind) + " has " + range + " characters, not " + std::to_string(n));
  }
  if (n > limits.one_line) {
    if (++*long_rows > limits.two_line_rows) {
      return r->fail(row.line, std::string(limits.kind) + " longer than " + std::to_string(limits.one_line) +
                                   " characters takes two lines, which the credits allow for " +
                                   std::to_string(limits.two_line_rows) + " of their " + limits.plural);
    }
    if (t.find_last_of(' ', kBreakWithin - 1) == std::string::npos)
      return r->fail(row.line, "a two-line text needs a space among its first " + std::to_string(kBreakWithin) +
                                   " characters to break at");
  }
  return true;
}

// Reads the rows of the text, one a line, and checks each on its own.
bool read_rows(Reader* r, const std::string& text, std::vector<Row>* rows) {
  uint32_t long_titles = 0, long_names = 0;
  size_t at = 0;
  for (int line = 1; at < text.size(); ++line) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string s = text.substr(at, end - at);
    at = end + 1;
    if (s.find('\0') != std::string::npos) return r->fail(line, "holds a NUL byte");
    if (s.empty() || s[0] == '#') continue;
    for (char c : s) {
      if (c < 0x20 || c > 0x7E) return r->fail(line, "byte " + byte_hex(c) + " is not printable ASCII");
    }
    const size_t space = s.find(' ');
    const std::string word = s.substr(0, space);
    Row row{kCreditHeading, space == std::string::npos ? std::string() : s.substr(space + 1), line};
    if (!kind_of_word(word, &row.kind))
      return r->fail(line, "\"" + word + "\" is no kind of row (heading, title, name, end or page)");
    const bool has_text = row.kind == kCreditHeading || row.kind == kCreditTitle || row.kind == kCreditName;
    if (!has_text && space != std::string::npos)
      return r->fail(line, "\"" + word + "\" takes no text");
    if (has_text && row.text.empty()) return r->fail(line, "\"" + word + "\" needs its text");
    if (row.kind == kCreditHeading && !check_text(r, row, kHeadingLimits, &long_titles)) return false;
    if (row.kind == kCreditTitle && !check_text(r, row, kTitleLimits, &long_titles)) return false;
    if (row.kind == kCreditName && !check_text(r, row, kNameLimits, &long_names)) return false;
    rows->push_back(row);
  }
  return true;
}

// Checks the count of each kind, then that the rows follow the outline.
bool check_outline(Reader* r, const std::vector<Row>& rows) {
  struct Count {
    CreditKind kind;
    const char* one;
    const char* plural;
    uint32_t wanted;
  };
  const Count counts[] = {{kCreditHeading, "a heading", "headings", 1},
                          {kCreditTitle, "a title", "titles", 17},
                          {kCreditName, "a name", "names", 84},
                          {kCreditGroupEnd, "a group end", "group ends", 4},
                          {kCreditPageMark, "a page mark", "page marks", 1}};
  const int last_line = rows.empty() ? 1 : rows.back().line;
  for (const Count& c : counts) {
    uint32_t seen = 0;
    for (const Row& row : rows) {
      if (row.kind == c.kind && ++seen > c.wanted)
        return r->fail(row.line, std::string(c.one) + " too many: the credits have " + std::to_string(c.wanted) +
                                     " " + (c.wanted == 1 ? std::string(c.one).substr(2) : c.plural));
    }
    if (seen < c.wanted)
      return r->fail(last_line, std::to_string(seen) + " " + c.plural + " where the credits have " +
                                    std::to_string(c.wanted));
  }
  static_assert(1 + 17 + 84 + 4 + 1 == kCreditRows);

  auto found = [](const Row& row) { return std::string("\"") + kind_word(row.kind) + "\""; };
  if (rows[0].kind != kCreditHeading) return r->fail(rows[0].line, "the heading comes first, not " + found(rows[0]));
  size_t i = 1;
  int group = 0;
  for (int item : kOutline) {
    const Row& row = rows[i];  // the counts above hold every row the outline asks for
    if (item == kEnd || item == kPage) {
      const CreditKind want = item == kEnd ? kCreditGroupEnd : kCreditPageMark;
      if (row.kind != want) {
        const char* what = item == kEnd ? "a group end" : "the page mark";
        return r->fail(row.line, std::string(what) + " belongs after group " + std::to_string(group) + ", not " +
                                     found(row));
      }
      ++i;
      continue;
    }
    ++group;
    if (row.kind != kCreditTitle)
      return r->fail(row.line, "group " + std::to_string(group) + "'s title belongs here, not " + found(row));
    size_t names = 0;
    while (i + 1 + names < rows.size() && rows[i + 1 + names].kind == kCreditName) ++names;
    if (names != size_t(item)) {
      return r->fail(row.line, "group " + std::to_string(group) + " (" + row.text + ") has " + std::to_string(names) +
                                   " names where the credits' outline gives it " + std::to_string(item));
    }
    i += 1 + names;
  }
  return true;
}

std::string table_source(const std::vector<Row>& rows) {
  std::ostringstream out;
  out << "// Generated by tools/credits_table from content/credits/credits.txt; do not edit.\n"
      << "#include \"data_tables/frontend/credits_table.h\"\n\n"
      << "const CreditEntry kCreditTable[kCreditRows] = {\n";
  static const char* const kEnumerators[] = {"kCreditHeading", "kCreditTitle", "kCreditName", "kCreditGroupEnd",
                                             "kCreditPageMark"};
  for (const Row& row : rows) {
    out << "    {" << kEnumerators[row.kind] << ", ";
    // The texts' characters need no escapes.
    if (row.text.empty()) out << "nullptr, 0},\n";
    else out << '"' << row.text << "\", " << row.text.size() << "},\n";
  }
  out << "};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: credits_table <credits.txt> <credits_table.cpp>\n");
    return 2;
  }
  std::string text;
  if (!tool_load_text(kTool, argv[1], &text)) return 1;
  Reader reader{argv[1], {}};
  std::vector<Row> rows;
  if (!read_rows(&reader, text, &rows) || !check_outline(&reader, rows)) {
    std::fprintf(stderr, "%s: %s\n", kTool, reader.error.c_str());
    return 1;
  }
  const std::string source = table_source(rows);
  return tool_save_files(kTool, {{argv[2], source.data(), source.size()}}) ? 0 : 1;
}
