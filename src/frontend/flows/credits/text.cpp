/*
 * Turns the table of credit rows into two texts: a script of five-line pages for the flying
 * letters and tagged markup for the scrolling page. fe_credits_prepare runs the shape check first,
 * and both builders fill g_fe_credits_texts only when it passes. The script goes through a
 * ScriptWriter, which knows where the last whole page ended, while a running line count decides
 * when to pad a page or repeat a title. Both builders cut at the given capacity and end with a
 * zero.
 */
#include "frontend/flows/credits/text.h"

#include <cstring>

#include "frontend/flows/credits/letters.h"
#include "frontend/pages/scroll_text.h"

namespace {

constexpr uint32_t kCreditTitles = 17, kCreditNames = 84, kCreditGroupEnds = 4, kCreditPageMarks = 1;
constexpr uint32_t kCreditHeadingLength = 14;
constexpr uint32_t kMinRow = 5, kMaxTitle = 24, kMaxName = 31;
constexpr uint32_t kLongTitles = 3, kLongNames = 1;

bool credit_char_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
         c == ')' || c == '~';
}

// Appends to a buffer that remembers the end of its last whole page.
struct ScriptWriter {
  char* out;
  uint32_t capacity;
  uint32_t n = 0;
  uint32_t page_end = 0;
  bool full = false;

  void put(char c) {
    if (full) return;
    // One byte is kept back for the closing zero. Once full is set, later writes and page marks
    // are ignored, so page_end stays at the last page that fitted.
    if (n + 1 >= capacity) {
      full = true;
      return;
    }
    out[n++] = c;
  }
  void mark_page_end() {
    if (!full) page_end = n;
  }
};

// Where a two-line row breaks: after its last space among the first 16
// characters (the space becomes the line end), else after 16 characters.
uint32_t credit_break(const CreditEntry& e, bool* replaces_space) {
  // Searches backwards from index 15, so the latest space wins: "Executive Producers" breaks at
  // index 9. Long names use the same 16-character window, although they only split above 20.
  for (uint32_t i = kCreditTitleLine; i-- > 0;)
    if (i < e.length && e.text[i] == ' ') {
      *replaces_space = true;
      return i;
    }
  *replaces_space = false;
  return kCreditTitleLine;
}

void write_row(ScriptWriter* w, const CreditEntry& e, bool two_lines, bool upper) {
  bool replaces = false;
  const uint32_t at = two_lines ? credit_break(e, &replaces) : e.length;
  for (uint32_t i = 0; i < e.length; ++i) {
    // With one line, at equals the length and is never reached, so only the closing line end is
    // written.
    if (two_lines && i == at) {
      w->put('\n');
      if (replaces) continue;
    }
    char c = e.text[i];
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    w->put(c);
  }
  w->put('\n');
}

// Callers come here only with a page already begun; at zero lines this would write a whole blank
// page.
void pad_page(ScriptWriter* w, uint32_t* lines) {
  for (; *lines < kCreditPageLines; ++*lines) w->put('\n');
  *lines = 0;
  w->mark_page_end();
}

// Relies on the kinds that carry text having the lowest values, up to kCreditName.
bool credit_has_text(const CreditEntry& e) { return e.kind <= kCreditName; }

}  // namespace

bool fe_credits_check_table(const CreditEntry* rows, uint32_t count, uint32_t* bad_row) {
  uint32_t kinds[5] = {}, long_titles = 0, long_names = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CreditEntry& e = rows[i];
    *bad_row = i;
    // The range test has to come before kinds is indexed. The second test ties the heading to row
    // 0 in both directions.
    if (e.kind > kCreditPageMark || (e.kind == kCreditHeading) != (i == 0)) return false;
    ++kinds[e.kind];
    if (!credit_has_text(e)) {
      if (e.length != 0) return false;
      continue;
    }
    if (!e.text) return false;
    for (uint32_t k = 0; k < e.length; ++k)
      if (!credit_char_allowed(e.text[k])) return false;
    if (e.kind == kCreditHeading && e.length != kCreditHeadingLength) return false;
    if (e.kind == kCreditTitle) {
      if (e.length < kMinRow || e.length > kMaxTitle) return false;
      long_titles += e.length > kCreditTitleLine;
      if (i + 1 >= count || rows[i + 1].kind != kCreditName) return false;
    }
    if (e.kind == kCreditName) {
      if (e.length < kMinRow || e.length > kMaxName) return false;
      long_names += e.length > kCreditNameLine;
    }
    if (long_titles > kLongTitles || long_names > kLongNames) return false;
  }
  *bad_row = count;
  // The totals add up to 107 rows, so adding or removing a credit means changing these constants
  // along with the table.
  return count == kCreditRows && kinds[kCreditHeading] == 1 && kinds[kCreditTitle] == kCreditTitles &&
         kinds[kCreditName] == kCreditNames && kinds[kCreditGroupEnd] == kCreditGroupEnds &&
         kinds[kCreditPageMark] == kCreditPageMarks;
}

uint32_t fe_credits_build_script(const CreditEntry* rows, uint32_t count, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return 0;
  ScriptWriter w{out, capacity};
  uint32_t lines = 0;
  const CreditEntry* title = nullptr;
  uint32_t title_lines = 0;
  auto write_title = [&] {
    write_row(&w, *title, title_lines == 2, true);
    lines = title_lines;
  };
  for (uint32_t i = 0; i < count && !w.full; ++i) {
    const CreditEntry& e = rows[i];
    if (credit_has_text(e) && !e.text) continue;
    switch (e.kind) {
      case kCreditHeading:
      case kCreditTitle: {
        const uint32_t n = e.length > kCreditTitleLine ? 2 : 1;
        // A title needs room for itself and at least one name line. With 3 lines used a one-line
        // title still fits (1 + 3 + 1 = 5); with 4 used the page is padded first.
        if (n + lines + 1 > kCreditPageLines) pad_page(&w, &lines);
        title = &e, title_lines = n;
        write_row(&w, e, n == 2, true);
        lines = (lines + n) % kCreditPageLines;
        if (lines == 0) w.mark_page_end();
        break;
      }
      case kCreditName: {
        const uint32_t m = e.length > kCreditNameLine ? 2 : 1;
        if (m + lines > kCreditPageLines) {
          pad_page(&w, &lines);
          if (title) write_title();
        } else if (lines == 0 && title) {
          write_title();
        }
        write_row(&w, e, m == 2, false);
        lines = (lines + m) % kCreditPageLines;
        if (lines == 0) w.mark_page_end();
        break;
      }
      case kCreditGroupEnd:
        if (lines > 0) pad_page(&w, &lines);
        break;
      case kCreditPageMark:
        w.put('\f');
        w.mark_page_end();
        break;
      default: break;
    }
  }
  // A script cut short keeps only whole pages.
  if (w.full) w.n = w.page_end;
  out[w.n] = 0;
  return w.n;
}

uint32_t fe_credits_build_markup(const CreditEntry* rows, uint32_t count, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return 0;
  uint32_t n = 0;
  auto put = [&](const char* s, uint32_t length) {
    // The cut can fall anywhere, even inside a tag, but always leaves a byte for the zero.
    for (uint32_t k = 0; k < length && n + 1 < capacity; ++k) out[n++] = s[k];
  };
  auto put_text = [&](const char* s) { put(s, uint32_t(std::strlen(s))); };
  for (uint32_t i = 0; i < count; ++i) {
    const CreditEntry& e = rows[i];
    if (!credit_has_text(e) || !e.text) continue;
    if (e.kind == kCreditHeading) put_text("<size*3>");
    if (e.kind == kCreditTitle) put_text("\n<color=1,1,0>");
    put(e.text, e.length);
    if (e.kind == kCreditHeading) put_text("</size>");
    if (e.kind == kCreditTitle) put_text("</color>");
    put_text("\n");
  }
  out[n] = 0;
  return n;
}

CreditsTexts g_fe_credits_texts;

void fe_credits_prepare() {
  CreditsTexts& t = g_fe_credits_texts;
  // Emptied first so that a failed check leaves both texts empty; the scrolling page then gets a
  // null pointer.
  t.script_length = t.markup_length = 0;
  t.script[0] = t.markup[0] = 0;
  uint32_t bad_row = 0;
  if (fe_credits_check_table(kCreditTable, kCreditRows, &bad_row)) {
    t.script_length = fe_credits_build_script(kCreditTable, kCreditRows, t.script, kCreditScriptBytes);
    t.markup_length = fe_credits_build_markup(kCreditTable, kCreditRows, t.markup, kCreditMarkupBytes);
  }
  fe_scroll_text_set(t.markup_length ? t.markup : nullptr, t.markup_length);
  fe_credits_bind_letter_models();
}
