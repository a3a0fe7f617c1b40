// The credits table's shape, the letter script's pages and the markup.
#include "frontend/flows/credits/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/pages/scroll_text.h"

namespace {

// The entry keeps a bare pointer, so the text has to outlive it; the string literals used here do.
// The length leaves out the terminator, and a row without text, such as a group end or page mark,
// gets length 0.
CreditEntry row(uint32_t kind, const char* text = nullptr) {
  return CreditEntry{kind, text, text ? uint32_t(std::strlen(text)) : 0u};
}

std::string script_of(const std::vector<CreditEntry>& rows, uint32_t capacity = kCreditScriptBytes) {
  std::vector<char> out(capacity);
  const uint32_t n = fe_credits_build_script(rows.data(), uint32_t(rows.size()), out.data(), capacity);
  // The returned count excludes the terminator, which must still fit in the room: a count equal to
  // capacity would make this read run past the buffer.
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

}  // namespace

TEST(CreditsTable, TheShippedTableHasTheCreditsShapeAndBrokenCopiesFail) {
  uint32_t bad = 0;
  EXPECT_TRUE(fe_credits_check_table(kCreditTable, kCreditRows, &bad)) << "row " << bad;
  const struct {
    const char* name;
    // Index into the shipped table, so these cases depend on its present order. Adding or moving
    // rows there means choosing the indexes again, since a copy can fail for another reason than
    // the one named and still pass here.
    uint32_t row;
    CreditEntry replacement;
  } cases[] = {
      {"a character outside the set", 2, row(kCreditName, "Core_Engineers")},
      {"a title without a name after it", 5, row(kCreditGroupEnd)},
      {"a name too short", 2, row(kCreditName, "Bo")},
      {"a second heading", 3, row(kCreditHeading, "The Kelvo Crew")},
      {"a second long name", 2, row(kCreditName, "An Extraordinarily Long Name")},
      {"a title too long", 1, row(kCreditTitle, "A Title Far Too Long To Fit")},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one broken row from hiding the next.
    std::vector<CreditEntry> copy(kCreditTable, kCreditTable + kCreditRows);
    copy[c.row] = c.replacement;
    EXPECT_FALSE(fe_credits_check_table(copy.data(), kCreditRows, &bad)) << c.name;
  }
  EXPECT_FALSE(fe_credits_check_table(kCreditTable, kCreditRows - 1, &bad)) << "a row missing";
}

TEST(CreditsScript, TheShippedScriptIsWholePagesOfFiveLines) {
  const std::vector<CreditEntry> rows(kCreditTable, kCreditTable + kCreditRows);
  const std::string s = script_of(rows);
  ASSERT_FALSE(s.empty());
  size_t start = 0;
  // Runs one past the last byte so that the end of the script closes the final part just as a form
  // feed does. An empty part counts 0 lines and passes.
  for (size_t at = 0; at <= s.size(); ++at) {
    if (at < s.size() && s[at] != '\f') continue;
    const size_t lines = size_t(std::count(s.begin() + long(start), s.begin() + long(at), '\n'));
    EXPECT_EQ(lines % kCreditPageLines, 0u) << "the part from byte " << start;
    start = at + 1;
  }
  EXPECT_EQ(s.rfind("THE KELVO CREW\n", 0), 0u);
}

// A page has five lines and a row at most 16 characters. In the first case ONE, Ann and Bob leave
// two lines, which the two-line title would fill with no name under it, so blanks pad the page. In
// the second, four lines are used and the long name needs two, so the title is repeated on a new
// page. Only a group end pads the last page, which is why some scripts stop short of five lines.
TEST(CreditsScript, LongRowsBreakAndTitlesStartOrRepeatOnTheirPage) {
  const struct {
    const char* name;
    std::vector<CreditEntry> rows;
    std::string script;
  } cases[] = {
      {"a two-line title on line 4 starts a new page",
       {row(kCreditTitle, "One"), row(kCreditName, "Ann"), row(kCreditName, "Bob"),
        row(kCreditTitle, "Particles and Effects"), row(kCreditName, "Cat")},
       "ONE\nAnn\nBob\n\n\nPARTICLES AND\nEFFECTS\nCat\n"},
      {"a name that does not fit repeats its title",
       {row(kCreditTitle, "Crew"), row(kCreditName, "Ann"), row(kCreditName, "Bob"), row(kCreditName, "Cat"),
        row(kCreditName, "GNU Compiler Collection")},
       "CREW\nAnn\nBob\nCat\n\nCREW\nGNU Compiler\nCollection\n"},
      {"a full page's next name repeats its title",
       {row(kCreditTitle, "Crew"), row(kCreditName, "A1"), row(kCreditName, "A2"), row(kCreditName, "A3"),
        row(kCreditName, "A4"), row(kCreditName, "A5")},
       "CREW\nA1\nA2\nA3\nA4\nCREW\nA5\n"},
      {"a long row without a space breaks at 16",
       {row(kCreditTitle, "Abcdefghijklmnopqrstu"), row(kCreditName, "Ann"), row(kCreditGroupEnd)},
       "ABCDEFGHIJKLMNOP\nQRSTU\nAnn\n\n\n"},
      {"a page mark and a group end", {row(kCreditTitle, "Crew"), row(kCreditName, "Ann"), row(kCreditGroupEnd),
                                        row(kCreditPageMark)},
       "CREW\nAnn\n\n\n\n\f"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_of(c.rows), c.script) << c.name;
}

// A page here is CREW and four names, 5 + 4 * 8 = 37 bytes. Two pages need 74, so a room of 60
// keeps just the first.
TEST(CreditsScript, AScriptTooLongForItsRoomEndsAtItsLastWholePage) {
  std::vector<CreditEntry> rows{row(kCreditTitle, "Crew")};
  for (int i = 0; i < 40; ++i) rows.push_back(row(kCreditName, "Someone"));
  const std::string whole = script_of(rows);
  const std::string cut = script_of(rows, 60);
  ASSERT_LT(cut.size(), 60u);
  EXPECT_EQ(whole.compare(0, cut.size(), cut), 0);
  EXPECT_EQ(size_t(std::count(cut.begin(), cut.end(), '\n')) % kCreditPageLines, 0u);
  // An empty script would pass both the prefix and the page check, so it is ruled out separately.
  EXPECT_FALSE(cut.empty());
}

// Unlike the script, the markup keeps the titles' case, and the closing group end and page mark
// add nothing to it.
TEST(CreditsMarkup, HeadingTitlesAndNamesBecomeTheScrollingPagesText) {
  const std::vector<CreditEntry> rows{row(kCreditHeading, "The Kelvo Crew"), row(kCreditTitle, "Crew"),
                                      row(kCreditName, "Ann"), row(kCreditGroupEnd), row(kCreditPageMark)};
  char out[128];
  const uint32_t n = fe_credits_build_markup(rows.data(), uint32_t(rows.size()), out, sizeof out);
  EXPECT_EQ(std::string(out, n), "<size*3>The Kelvo Crew</size>\n\n<color=1,1,0>Crew</color>\nAnn\n");
  // A room of 10 yields 9 characters, and the cut goes by bytes, not by whole rows or pages.
  EXPECT_EQ(fe_credits_build_markup(rows.data(), uint32_t(rows.size()), out, 10), 9u) << "cut to the room";
}

TEST(CreditsPrepare, TheScrollingPageRollsTheCreditsMarkup) {
  fe_credits_prepare();
  // Compares addresses, not characters: the page shows the credits' own buffer, so that buffer
  // must stay in place while the page uses it.
  EXPECT_EQ(g_fe_scroll_text.text, g_fe_credits_texts.markup);
  EXPECT_EQ(g_fe_scroll_text.length, g_fe_credits_texts.markup_length);
  const std::string markup(g_fe_credits_texts.markup, g_fe_credits_texts.markup_length);
  // The long name stays on one line here, while the script breaks it after Compiler.
  EXPECT_NE(markup.find("<color=1,1,0>Built With Free Software</color>\nGNU Compiler Collection\n"), std::string::npos);
  EXPECT_GT(g_fe_credits_texts.script_length, 0u);
  // The page's text is global and outlasts this test, so it is cleared for those that follow.
  fe_scroll_text_set(nullptr, 0);
}
