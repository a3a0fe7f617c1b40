// The credits as text: the check of the credits table's shape, the letter
// script (pages of exactly five lines that the letters fly from) and the
// markup the scrolling credits page shows. Main thread only.
#pragma once
#include <cstdint>

#include "data_tables/frontend/credits_table.h"

// Room the script is built in; a script that would not fit ends at the last
// whole page.
constexpr uint32_t kCreditScriptBytes = 3000;
constexpr uint32_t kCreditPageLines = 5;
constexpr uint32_t kCreditTitleLine = 16;  // longer titles take two lines
constexpr uint32_t kCreditNameLine = 20;   // longer names take two lines

// True when the rows have the credits' shape: one heading first, 17 titles
// each followed by a name, 84 names, 4 group ends and one page mark; titles
// of 5 to 24 characters (at most three over one line), names of 5 to 31 (at
// most one over one line), letters, digits, space, parentheses and the
// tilde only. `bad_row` gets the first row that breaks it (count for a
// wrong total).
bool fe_credits_check_table(const CreditEntry* rows, uint32_t count, uint32_t* bad_row);

// The letter script, zero-terminated in `out`; its length. Lines end with
// '\n', a page mark is '\f'; titles are upper-cased and repeated at the top
// of a page that continues their group; a two-line row breaks at its last
// space among the first 16 characters, or at 16 when it has none.
uint32_t fe_credits_build_script(const CreditEntry* rows, uint32_t count, char* out, uint32_t capacity);
// The markup of the scrolling page, zero-terminated; its length (cut to the
// capacity).
uint32_t fe_credits_build_markup(const CreditEntry* rows, uint32_t count, char* out, uint32_t capacity);

// The credits' texts, built once the schema is bound: the letter script and
// the markup, which the scrolling credits page shows. Both empty when the
// built-in table does not have the credits' shape.
constexpr uint32_t kCreditMarkupBytes = 8192;
struct CreditsTexts {
  char script[kCreditScriptBytes];
  uint32_t script_length;
  char markup[kCreditMarkupBytes];
  uint32_t markup_length;
};
extern CreditsTexts g_fe_credits_texts;
void fe_credits_prepare();
