// The credits compiler: the shipped credits text is the program's credits
// table row for row, a valid text becomes the table's source, and a text
// that breaks the credits' outline or limits stops the tool with its file
// and line, writing nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data_tables/frontend/credits_table.h"
#include "support/temp_folder.h"
#include "support/tool_paths.h"
#include "support/tool_programs.h"
#include "support/run_command.h"

// One namespace for the whole file: the tools' tests compile in batches,
// whose other files have helpers of the same names.
namespace credits_table_test {

using Lines = std::vector<std::string>;

// Binary mode keeps every byte as stored, so a stray carriage return would show in a comparison. A
// file that cannot be opened reads as an empty string, with no failure raised here; the callers'
// own checks on the content then fail.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// Bare names of everything directly in the folder, subfolders included. Tests compare the whole
// set, so a leftover temporary file counts against the tool as much as an unwanted output does.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A valid credits text of the tests' own: the outline's groups with numbered
// titles and names, three two-line titles and one two-line name (as many as
// the credits allow), a comment and blank lines.
Lines valid_credits() {
  // A positive number writes one title and that many names, -1 writes "end" and -2 writes "page".
  // With the heading this gives 17 titles, 84 names, 4 ends and 1 page mark, 107 rows in all. The
  // refusal messages and the row numbers checked further down depend on these counts, so a change
  // here must be carried into them.
  const int groups[] = {1, 1, 1, 1, 5, 4, 4, 1, 1, 2, 1, 2, -1, -2, 39, -1, 1, -1, 5, 5, 10, -1};
  Lines lines{"# credits of the tests", "heading The Kelvo Crew", ""};
  int group = 0, name = 0;
  char text[64];
  for (int g : groups) {
    if (g == -1) {
      lines.push_back("end");
      continue;
    }
    if (g == -2) {
      lines.push_back("page");
      continue;
    }
    // Only titles count, not the marks, so titles run from 01 to 17 and names from 01 to 84
    // without a repeat. The edits find their line by its exact text, which needs that uniqueness.
    ++group;
    std::snprintf(text, sizeof text, group <= 3 ? "title Group %02d Long Title" : "title Group %02d", group);
    lines.push_back(text);
    for (int k = 0; k < g; ++k) {
      ++name;
      std::snprintf(text, sizeof text, name == 1 ? "name Person %02d With Long Name" : "name Person %02d", name);
      lines.push_back(text);
    }
  }
  return lines;
}

std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The line holding exactly `text` (1-based), or 0.
int line_of(const Lines& lines, const std::string& text) {
  // The first match wins. That matters for "end", which stands in the valid text four times: an
  // edit aimed at it changes the one after group 12.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return int(i) + 1;
  return 0;
}

// The edits of the valid text, each at the line holding exactly `at`.
size_t index_of(const Lines& lines, const std::string& at) {
  const int line = line_of(lines, at);
  // ADD_FAILURE records the failure without leaving the function, which a function returning a
  // value needs. The edit then falls on the first line, but the test has already failed and names
  // the text it lacked.
  if (line == 0) ADD_FAILURE() << "no line \"" << at << "\" to edit";
  return line == 0 ? 0 : size_t(line - 1);
}
void replace_line(Lines& lines, const std::string& at, const std::string& text) { lines[index_of(lines, at)] = text; }
void erase_line(Lines& lines, const std::string& at) { lines.erase(lines.begin() + long(index_of(lines, at))); }
// The new line takes the place of the one holding `at`, which moves down by one along with all
// that follow. Line numbers must therefore be looked up after the edit, not before.
void insert_line_before(Lines& lines, const std::string& at, const std::string& text) {
  lines.insert(lines.begin() + long(index_of(lines, at)), text);
}

TEST(CreditsTableTool, TheProgramsTableIsTheShippedCreditsTextRowForRow) {
  std::istringstream text(slurp(std::string(KELVO_SOURCE_DIR) + "/content/credits/credits.txt"));
  // Indexed by the entry's kind, so the order here has to match the values of the kinds in the
  // table's header.
  const char* const words[] = {"heading", "title", "name", "end", "page"};
  std::string line;
  uint32_t row = 0;
  while (std::getline(text, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Stops before a text with more rows than the table would index past its end. The opposite
    // case, a text that runs out early, is caught by the count after the loop.
    ASSERT_LT(row, kCreditRows);
    const CreditEntry& e = kCreditTable[row];
    // Group ends and page marks have a null text, which a std::string must not be built from. The
    // others are read by their stored length, so a wrong length shows up as a cut or overlong
    // text.
    const std::string shown = e.text ? std::string(e.text, e.length) : std::string();
    EXPECT_EQ(line, std::string(words[e.kind]) + (e.text ? " " + shown : "")) << "row " << row;
    ++row;
  }
  EXPECT_EQ(row, kCreditRows);
}

TEST(CreditsTableTool, AValidTextBecomesTheTablesSourceInItsOrder) {
  TempFolder dir;
  Lines lines = valid_credits();
  // The last line may lack its line end; an old output is replaced.
  std::string text = joined(lines);
  // Drops the newline that joined() puts after the last row, "end".
  text.pop_back();
  std::ofstream(dir.file("credits.txt"), std::ios::binary) << text;
  std::ofstream(dir.file("out.cpp")) << "old\n";
  std::string output;
  ASSERT_EQ(run_command(std::string(KELVO_CREDITS_TABLE_PATH) + " " + dir.file("credits.txt") + " " + dir.file("out.cpp"),
                &output),
            0)
      << output;
  // Success is silent: anything printed, even beside exit code 0, fails the test.
  EXPECT_EQ(output, "");
  const std::string source = slurp(dir.file("out.cpp"));
  Lines rows;
  std::istringstream in(source);
  // A table row is recognised by its four spaces and opening brace, so the generated source's
  // layout is part of what this test fixes.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("    {", 0) == 0) rows.push_back(line);
  ASSERT_EQ(rows.size(), size_t(kCreditRows));
  // Row numbers count from 0 and follow from valid_credits(): the heading is row 0, the first 12
  // groups with their 24 names fill rows 1 to 36, so the first group end is row 37 and the page
  // mark row 38. The last of the 107 rows is 106.
  const struct {
    size_t row;
    const char* source;
  } expected[] = {
      {0, "    {kCreditHeading, \"The Kelvo Crew\", 14},"},
      {1, "    {kCreditTitle, \"Group 01 Long Title\", 19},"},
      {2, "    {kCreditName, \"Person 01 With Long Name\", 24},"},
      {37, "    {kCreditGroupEnd, nullptr, 0},"},
      {38, "    {kCreditPageMark, nullptr, 0},"},
      {106, "    {kCreditGroupEnd, nullptr, 0},"},
  };
  for (const auto& e : expected) EXPECT_EQ(rows[e.row], e.source) << "row " << e.row;
  EXPECT_NE(source.find("const CreditEntry kCreditTable[kCreditRows] = {"), std::string::npos);
  EXPECT_EQ(listing(dir.path), (std::set<std::string>{"credits.txt", "out.cpp"}));
}

// Runs the tool on the edited text: it stops with exit code 1 and
// "credits_table: FILE:LINE: message", and its folder holds the text alone.
void expect_refused(const Lines& lines, int line, const std::string& message) {
  ASSERT_GT(line, 0);
  TempFolder dir;
  std::ofstream(dir.file("credits.txt"), std::ios::binary) << joined(lines);
  std::string output;
  const std::string text = dir.file("credits.txt");
  EXPECT_EQ(run_command(std::string(KELVO_CREDITS_TABLE_PATH) + " " + text + " " + dir.file("out.cpp"), &output), 1);
  // The whole output is compared, so the tool must stop at the first fault and print one message,
  // not a list.
  EXPECT_EQ(output, "credits_table: " + text + ":" + std::to_string(line) + ": " + message + "\n");
  EXPECT_EQ(listing(dir.path), std::set<std::string>{"credits.txt"}) << "an output was left behind";
}

TEST(CreditsTableTool, ARowThatBreaksTheCreditsStopsWithItsFileAndLineAndWritesNothing) {
  using namespace std::string_literals;
  // One line of the valid text replaced; the message names the new line.
  const struct {
    const char* name;
    // These are std::string because one case holds a NUL byte, where a plain C string would end.
    // Its literal, like the one with byte 0x01, is split before the "20": written together, the
    // digits would be read as part of the escape. Lengths in the messages leave out the kind word,
    // so "name Bo" counts 2.
    std::string from, to, message;
  } replaced[] = {
      {"an eighteenth title", "name Person 84", "title Group 18", "a title too many: the credits have 17 titles"},
      {"a second heading", "name Person 05", "heading The Other Crew",
       "a heading too many: the credits have 1 heading"},
      {"a control byte", "name Person 20", "name Person\x01" "20", "byte 0x01 is not printable ASCII"},
      {"a carriage return", "name Person 20", "name Person 20\r", "byte 0x0D is not printable ASCII"},
      {"a NUL byte", "name Person 20", "name Person\0" "20"s, "holds a NUL byte"},
      {"a character the letters lack", "name Person 20", "name Person_20",
       "'_' is not a character of the credits letters"},
      {"a name too long", "name Person 20", "name Person 20 Has A Very Long Name Too",
       "a name has 5 to 31 characters, not 34"},
      {"a name too short", "name Person 20", "name Bo", "a name has 5 to 31 characters, not 2"},
      {"a title too long", "title Group 06", "title Group 06 Is Far Too Longer",
       "a title has 5 to 24 characters, not 26"},
      {"a heading of the wrong length", "heading The Kelvo Crew", "heading Kelvo Crew",
       "the heading has 14 characters, not 10"},
      {"a fourth two-line title", "title Group 04", "title Group 04 Long Title",
       "a title longer than 16 characters takes two lines, which the credits allow for 3 of their titles"},
      {"a second two-line name", "name Person 30", "name Person 30 With Long Name",
       "a name longer than 20 characters takes two lines, which the credits allow for 1 of their names"},
      {"a two-line title with no space to break at", "title Group 01 Long Title", "title GroupOneWithoutSpaces",
       "a two-line text needs a space among its first 16 characters to break at"},
      {"a text with a trailing space", "name Person 20", "name Person 20 ", "the text starts or ends with a space"},
      {"an unknown kind word", "name Person 20", "person Person 20",
       "\"person\" is no kind of row (heading, title, name, end or page)"},
      {"a page mark with text", "page", "page two", "\"page\" takes no text"},
      {"a title without its text", "title Group 07", "title", "\"title\" needs its text"},
  };
  for (const auto& c : replaced) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that exactly one fault is present and the message can only be
    // about that one.
    Lines lines = valid_credits();
    replace_line(lines, c.from, c.to);
    // The line is looked up by its new text, so `to` must not equal any earlier line of the valid
    // text.
    expect_refused(lines, line_of(lines, c.to), c.message);
  }

  // Rows removed or moved; the message names the line holding `at` ("" for
  // the text's last line).
  const struct {
    const char* name;
    // Applied before `at` is looked up, so the expected line number is the one in the edited text.
    std::function<void(Lines&)> edit;
    std::string at, message;
  } moved[] = {
      {"a group end missing", [](Lines& l) { erase_line(l, "end"); }, "", "3 group ends where the credits have 4"},
      {"the page mark before group 4",
       [](Lines& l) {
         // The removal has to come first: erase_line() takes the first "page" it meets, which
         // would be the newly inserted one, and the text would end up unchanged.
         erase_line(l, "page");
         insert_line_before(l, "title Group 04", "page");
       },
       "page", "group 4's title belongs here, not \"page\""},
      {"a name moved to the next group",
       [](Lines& l) {
         // Group 5 holds names 05 to 09. Moving 09 below the title of group 6 leaves the total at
         // 84, so only the size of each group can reveal the fault, and it is reported at the
         // title of the group that came up short.
         erase_line(l, "name Person 09");
         insert_line_before(l, "name Person 10", "name Person 09");
       },
       "title Group 05", "group 5 (Group 05) has 4 names where the credits' outline gives it 5"},
      {"the heading after the third group",
       [](Lines& l) {
         // The fault is reported at the row that now stands first, not at the place the heading
         // moved to.
         erase_line(l, "heading The Kelvo Crew");
         insert_line_before(l, "title Group 04", "heading The Kelvo Crew");
       },
       "title Group 01 Long Title", "the heading comes first, not \"title\""},
  };
  for (const auto& c : moved) {
    SCOPED_TRACE(c.name);
    Lines lines = valid_credits();
    c.edit(lines);
    // A missing group end is known only once the whole text has been read, so that case expects
    // the number of the last line, which equals the line count.
    expect_refused(lines, c.at.empty() ? int(lines.size()) : line_of(lines, c.at), c.message);
  }
}

TEST(CreditsTableTool, AMissingTextOrAnUnwritableOutputStopsTheTool) {
  TempFolder dir;
  // The text is valid, so a refusal below can come only from the paths.
  std::ofstream(dir.file("credits.txt")) << joined(valid_credits());
  const struct {
    const char* name;
    std::string input, output, message;
  } cases[] = {
      {"a missing text", dir.file("none.txt"), dir.file("out.cpp"),
       dir.file("none.txt") + ": does not exist (or is a dangling link)"},
      {"an output in a missing folder", dir.file("credits.txt"), dir.file("gone/out.cpp"),
       dir.file("gone/out.cpp") + ": cannot be created: No such file or directory"},
      {"an output that is a folder", dir.file("credits.txt"), dir.path, dir.path + ": is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    EXPECT_EQ(run_command(std::string(KELVO_CREDITS_TABLE_PATH) + " " + c.input + " " + c.output, &output), 1);
    EXPECT_EQ(output, "credits_table: " + c.message + "\n");
    EXPECT_EQ(listing(dir.path), std::set<std::string>{"credits.txt"});
  }
}

}  // namespace credits_table_test
