/*
 * Compiles markup text into a flat program of records and tells readers how long each record is.
 * The compiler looks for angle brackets, gathers the literal text between tags into runs that
 * point back into the source, and turns a valid tag into a record with its form and converted
 * value. One tag table supplies names, permitted forms and value kinds; the name index and the op
 * table are built from it at compile time. Records lie end to end in the bump arena, so nothing
 * else may allocate from it during a compile.
 */
#include "ui/text/markup.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/text/hash.h"
#include "core/text/parse.h"

namespace {

// The kind decides how a value is read and how long its record is. emit_tag writes by kind and
// make_info gives the size by kind, so the two must agree or a reader steps to the wrong place.
enum Kind : uint8_t {
  kDropped,   // accepted and consumed, no record
  kChar,      // br, nbsp, wb, hyp
  kFlag,      // '0' or '1'
  kFloat,
  kRotate,    // degrees, stored in radians
  kFloat2,
  kFloat4,
  kColour,
  kName,      // name hash or #n
  kImage,     // asset key or #n, 64-bit
  kBlend,
  kMeasure,
  kWrap,
};

// Bit n of the mask admits form n: F(1, 3) is 2 + 4 + 8 = 14.
constexpr uint8_t F(int first, int second) {  // forms a..b
  uint8_t m = 0;
  for (int i = first; i <= second; ++i) m |= uint8_t(1u << i);
  return m;
}
constexpr uint8_t F3 = 1u << 3;
constexpr uint8_t F123 = F(1, 3);

struct TagInfo {
  const char* name;
  uint8_t forms;
  Kind kind;
  uint8_t character;
};

// A tag's index here is its op byte in the program. The order must match the kTag constants, the
// `concerns` list and the op numbers written out in make_info, so an entry cannot be moved or
// inserted alone.
constexpr TagInfo kTags[kMarkupTagCount] = {
    {"font", F123, kName, 0},         {"dilate", F(1, 7), kFloat, 0},    {"shear", F(1, 7), kFloat, 0},
    {"big", F(0, 3), kFlag, 0},       {"small", F(0, 3), kFlag, 0},      {"br", F(0, 0), kChar, 10},
    {"left", F(0, 2), kDropped, 0},   {"right", F(0, 2), kDropped, 0},   {"center", F(0, 2), kDropped, 0},
    {"top", F(0, 2), kDropped, 0},    {"bottom", F(0, 2), kDropped, 0},  {"vcenter", F(0, 2), kDropped, 0},
    {"strike", F(0, 2), kFlag, 0},    {"underline", F(0, 2), kFlag, 0},  {"blend", F123, kBlend, 0},
    {"bloom", F(0, 3), kFlag, 0},     {"punch", F(0, 3), kFlag, 0},      {"image", F3, kImage, 0},
    {"image_advance", F(1, 7), kFloat, 0}, {"image_ascent", F(1, 7), kFloat, 0},
    {"image_descent", F(1, 7), kFloat, 0}, {"image_linepad", F(1, 7), kFloat, 0},
    {"image_measure", F123, kMeasure, 0},  {"image_scale", F(1, 7), kFloat2, 0},
    {"image_offset", F(1, 7), kFloat2, 0}, {"image_uv", F(1, 7), kFloat4, 0},
    {"image_rotate", F(1, 7), kRotate, 0}, {"glyph", F3, kName, 0},   {"icon", F3, kName, 0},
    {"material", F(0, 3), kName, 0},  {"style", F123, kName, 0},       {"sub", F(0, 2), kFlag, 0},
    {"super", F(0, 2), kFlag, 0},     {"size", F(1, 7), kFloat, 0},      {"pixel_units", F(0, 3), kFlag, 0},
    {"widen", F(1, 7), kFloat, 0},    {"indent", F(1, 7), kDropped, 0},  {"rindent", F(1, 7), kDropped, 0},
    {"nbsp", F(0, 0), kChar, 32},     {"wb", F(0, 0), kChar, 0},         {"shadow", F(0, 3), kFlag, 0},
    {"shadow_blur", F(1, 7), kFloat, 0},   {"shadow_offset", F(1, 7), kFloat2, 0},
    {"outline", F(0, 7), kFloat, 0},  {"halo", F(0, 7), kFloat, 0},      {"hyp", F(0, 0), kChar, 45},
    {"anim", F123, kDropped, 0},      {"wrap", F(0, 3), kWrap, 0},       {"spacex", F(1, 7), kFloat, 0},
    {"spacey", F(1, 7), kFloat, 0},   {"padx", F(1, 7), kFloat, 0},      {"pady", F(1, 7), kFloat, 0},
    {"smallcaps", F(0, 2), kFlag, 0}, {"end", F(0, 0), kDropped, 0},     {"literal", F(0, 2), kDropped, 0},
    {"color", F(1, 7), kColour, 0},   {"shadow_color", F(1, 7), kColour, 0},
    {"outline_color", F(1, 7), kColour, 0}, {"halo_color", F(1, 7), kColour, 0},
    {"alpha", F(1, 7), kFloat, 0},    {"shadow_alpha", F(1, 7), kFloat, 0},
    {"outline_alpha", F(1, 7), kFloat, 0},  {"halo_alpha", F(1, 7), kFloat, 0},
};

struct Keyword {
  const char* text;
  uint16_t code;
};
constexpr Keyword kBlendWords[] = {{"disable", 0x001},     {"oneone", 0x011},   {"add", 0x018},
                                   {"multiply", 0x040},    {"invmultiply", 0x050}, {"prenormalcy", 0x051},
                                   {"normalcy", 0x058},    {"abnormal", 0x081}, {"prenormal", 0x091},
                                   {"normal", 0x098},      {"subtract", 0x318}};
constexpr Keyword kMeasureWords[] = {{"square", 0}, {"x", 1}, {"y", 2}, {"min", 3}, {"max", 4}, {"texel", 5}};
constexpr Keyword kWrapWords[] = {{"none", 0}, {"char", 1}, {"word", 2}, {"line", 3}};

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Matches whole words with exact case; `code` is left alone when no word fits.
template <size_t N>
bool find_keyword(const Keyword (&words)[N], const char* value, uint32_t count, uint16_t* code) {
  for (const Keyword& w : words)
    if (std::strlen(w.text) == count && std::memcmp(w.text, value, count) == 0) return *code = w.code, true;
  return false;
}

// The tags by name length, for a lookup that compares few names.
struct TagIndex {
  uint8_t first[15];  // first slot of each length in `order`
  uint8_t order[kMarkupTagCount];
};
constexpr uint32_t const_length(const char* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}
// Goes through the lengths in ascending order and collects the tags of each, so tags of equal
// length sit side by side. The slots of length n end where those of n + 1 begin, which is why
// `first` needs an entry for 14 although the longest name has 13 characters.
constexpr TagIndex build_tag_index() {
  TagIndex x{};
  uint8_t at = 0;
  for (uint32_t n = 0; n < 15; ++n) {
    x.first[n] = at;
    for (int i = 0; i < kMarkupTagCount; ++i)
      if (const_length(kTags[i].name) == n) x.order[at++] = uint8_t(i);
  }
  return x;
}
constexpr TagIndex kTagIndex = build_tag_index();

int find_tag(const char* name, uint32_t count) {
  if (count < 2 || count > 13) return -1;
  for (uint32_t k = kTagIndex.first[count]; k < kTagIndex.first[count + 1]; ++k) {
    const char* t = kTags[kTagIndex.order[k]].name;
    // The first and last characters are compared before the whole name, a cheap way to discard a
    // candidate of the same length.
    if (t[0] == name[0] && t[count - 1] == name[count - 1] && std::memcmp(t, name, count) == 0) return kTagIndex.order[k];
  }
  return -1;
}

// A name value: "#n" (by number), "0x..." (a number), else the name's hash.
void parse_name32(const char* text, uint32_t name32, uint32_t* value, uint8_t* by_number) {
  *by_number = 0;
  // "#7" gives 7 with the flag set. If the rest is not a number, the whole text is hashed, '#'
  // included.
  if (name32 > 1 && text[0] == '#' && parse_u32(text + 1, name32 - 1, value)) {
    *by_number = 1;
    return;
  }
  // The flag stays 0 for a hex value, so it takes the place of a name's hash: "0x1F" is looked up
  // as key 31, not as number 31.
  if (name32 > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && parse_hex32(text + 2, name32 - 2, value)) return;
  *value = hash_mul33(text, name32);
}

void parse_image(const char* text, uint32_t count, uint64_t* value, uint8_t* by_number) {
  *by_number = 0;
  if (count > 1 && text[0] == '#' && parse_u64(text + 1, count - 1, value)) {
    *by_number = 1;
    return;
  }
  if (count > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && parse_hex64(text + 2, count - 2, value)) return;
  const char* colon = static_cast<const char*>(std::memchr(text, ':', count));
  // A name without a colon fills only the lower 32 bits and leaves the upper half 0.
  if (!colon) {
    *value = hash_mul33(text, count);
    return;
  }
  // The text before the first colon gives the upper half, with its top bit cleared, and the text
  // after it the lower half.
  const uint32_t ns = hash_mul33(text, uint32_t(colon - text)) & 0x7FFFFFFFu;
  const uint32_t name = hash_mul33(colon + 1, uint32_t(text + count - colon - 1));
  *value = uint64_t(ns) << 32 | name;
}

// Appends a record of `size` bytes (zeroed) to the program.
uint8_t* append(uint32_t size) {
  // The record sizes in use are multiples of 4, so this alignment leaves no gaps and a reader can
  // step by size alone. Zeroing gives the bytes a tag does not set a fixed value.
  auto* r = static_cast<uint8_t*>(arena_alloc(size, 4));
  std::memset(r, 0, size);
  return r;
}

void put_floats(uint8_t* data, const float* floats, uint32_t count) { std::memcpy(data + 4, floats, 4 * size_t(count)); }

// Emits the literal text [from, to) as runs of at most 65,535 bytes.
void emit_runs(const char* text, const char* from, const char* to, uint32_t* records) {
  while (from < to) {
    // The length field has 16 bits, so 70,000 bytes become one run of 65,535 and one of 4,465. An
    // empty range writes nothing.
    const uint32_t n = uint32_t(to - from) > 0xFFFFu ? 0xFFFFu : uint32_t(to - from);
    uint8_t* r = append(8);
    r[0] = kMarkupTextRun;
    const uint16_t len16 = uint16_t(n);
    std::memcpy(r + 2, &len16, 2);
    // The run stores a position, not the characters, so the source text must stay in place as long
    // as the program is used.
    const uint32_t offset = uint32_t(from - text);
    std::memcpy(r + 4, &offset, 4);
    from += n;
    ++*records;
  }
}

// The parsed tag: which, its form and value text.
struct ParsedTag {
  int tag;
  uint8_t form;
  const char* value;
  uint32_t value_length;
  const char* end;  // after the '>'
};

// Parses the tag that begins at `lt` ('<'); on failure returns false and
// `fail` is where the failure was found.
bool parse_tag(const char* lt, const char* end, ParsedTag* out, const char** fail) {
  const char* p = lt + 1;
  while (p < end && is_blank(*p)) ++p;
  uint8_t prefix_form = 0;
  // '/' closes and '~' resets. The name must follow the prefix directly: "< size=20>" parses,
  // while "</ size>" does not.
  if (p < end && (*p == '/' || *p == '~')) {
    prefix_form = *p == '/' ? kFormClose : kFormReset;
    ++p;
  } else {
    while (p < end && is_blank(*p)) ++p;
  }
  const char* name = p;
  while (p < end && ((*p >= 'a' && *p <= 'z') || *p == '_') && p - name < 14) ++p;
  const uint32_t name_length = uint32_t(p - name);
  int tag = name_length >= 2 && name_length <= 13 ? find_tag(name, name_length) : -1;
  if (tag < 0) return *fail = p, false;
  while (p < end && is_blank(*p)) ++p;
  if (p >= end) return *fail = p, false;
  uint8_t form;
  switch (*p) {
    case '>': form = kFormPlain; break;
    case '=': form = kFormSet; break;
    case '+': form = kFormAdd; break;
    case '-': form = kFormSub; break;
    case '*': form = kFormMul; break;
    // After the name a slash means division, so "<size/2>" is a valued tag while "</size>" is a
    // close.
    case '/': form = kFormDiv; break;
    default: return *fail = p, false;
  }
  out->value = nullptr;
  out->value_length = 0;
  if (prefix_form) {
    // A close or reset takes no value, so "</size=3>" is refused.
    if (form != kFormPlain) return *fail = p, false;
    form = prefix_form;
  }
  if (form == kFormPlain || prefix_form) {
    out->end = p + 1;
  } else {
    ++p;
    while (p < end && is_blank(*p)) ++p;
    const char* v = p;
    while (p < end && *p != '>') ++p;
    if (p >= end) return *fail = p, false;
    const char* v_end = p;
    while (v_end > v && is_blank(v_end[-1])) --v_end;
    if (v_end == v) return *fail = p, false;
    out->value = v;
    out->value_length = uint32_t(v_end - v);
    out->end = p + 1;
  }
  // Only now is the form checked against the tag's mask, so "<image>" fails because that tag
  // accepts the set form alone. The failure is placed on the '>' so that the caller goes on from
  // there.
  if (!(kTags[tag].forms & (1u << form))) return *fail = out->end - 1, false;
  out->tag = tag;
  out->form = form;
  return true;
}

// Writes the tag's record; false when its value does not convert.
bool emit_tag(const ParsedTag& parsed_tag, uint32_t* records) {
  const TagInfo& info = kTags[parsed_tag.tag];
  const uint8_t op = uint8_t(parsed_tag.tag);
  // Success without a record: the tag vanishes from the text and leaves no trace in the program.
  if (info.kind == kDropped) return true;
  const char* v = parsed_tag.value;
  const uint32_t n = parsed_tag.value_length;
  // Starts the record with op and form. It is called only once the value has converted, so a value
  // that fails leaves no half-written record.
  auto head = [&](uint32_t size) {
    uint8_t* r = append(size);
    r[0] = op;
    r[1] = parsed_tag.form;
    ++*records;
    return r;
  };
  if (info.kind == kChar) {
    // These tags exist only in the plain form, so the form byte is reused for the character: 10
    // for br, 32 for nbsp.
    head(4)[1] = info.character;
    return true;
  }
  const bool has_value = parsed_tag.form >= kFormSet;
  float f[4];
  switch (info.kind) {
    case kFlag: {
      if (!has_value) return head(4), true;
      if (n != 1 || (v[0] != '0' && v[0] != '1')) return false;
      head(4)[2] = uint8_t(v[0] - '0');
      return true;
    }
    case kBlend:
    case kMeasure:
    case kWrap: {
      uint16_t code = 0;
      if (has_value) {
        // The length tests skip the search early: the shortest blend word has three letters, and
        // the wrap words all have four.
        bool ok = info.kind == kBlend   ? n >= 3 && find_keyword(kBlendWords, v, n, &code)
                  : info.kind == kWrap  ? n == 4 && find_keyword(kWrapWords, v, n, &code)
                                        : find_keyword(kMeasureWords, v, n, &code);
        if (!ok) return false;
      }
      uint8_t* r = head(4);
      // The code goes in bytes 2 and 3, so the record is 4 bytes long with or without a value.
      std::memcpy(r + 2, &code, 2);
      return true;
    }
    case kName: {
      if (!has_value) return head(4), true;
      uint32_t value;
      uint8_t by_number;
      parse_name32(v, n, &value, &by_number);
      uint8_t* r = head(8);
      r[2] = by_number;
      std::memcpy(r + 4, &value, 4);
      return true;
    }
    case kImage: {
      uint64_t value;
      uint8_t by_number;
      parse_image(v, n, &value, &by_number);
      uint8_t* r = head(16);
      r[2] = by_number;
      std::memcpy(r + 8, &value, 8);
      return true;
    }
    case kFloat:
    case kRotate: {
      if (!has_value) return head(4), true;
      if (!parse_f32(v, n, &f[0])) return false;
      if (info.kind == kRotate) f[0] *= 0.017453292f;
      put_floats(head(8), f, 1);
      return true;
    }
    case kFloat2: {
      if (!has_value) return head(4), true;
      const int32_t c = text_parse_float_list(v, n, f, 2);
      if (c < 1) return false;
      // A single number serves both components: "2" is stored as 2, 2.
      if (c == 1) f[1] = f[0];
      put_floats(head(12), f, 2);
      return true;
    }
    case kFloat4: {
      if (!has_value) return head(4), true;
      if (text_parse_float_list(v, n, f, 4) != 4) return false;
      put_floats(head(20), f, 4);
      return true;
    }
    case kColour: {
      if (!has_value) return head(4), true;
      const int32_t c = text_parse_float_list(v, n, f, 3);
      if (c != 1 && c != 3) return false;
      // One number makes a grey: "0.5" becomes 0.5, 0.5, 0.5. Two numbers are refused.
      if (c == 1) f[1] = f[2] = f[0];
      put_floats(head(16), f, 3);
      return true;
    }
    default:
      return false;
  }
}

constexpr MarkupOpInfo make_info(int op) {
  if (op == kMarkupTextRun) return {kOpDraws | kOpLays, 8};
  // What each tag concerns: drawing, layout or both.
  constexpr uint8_t concerns[kMarkupTagCount] = {
      3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 3, 2, 2, 2, 2, 3, 1, 1, 1, 1, 0, 3, 1, 0, 0,
      0, 3, 3, 0, 0, 0, 3, 2, 1, 1, 1, 1, 1, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  const TagInfo& t = kTags[op];
  // Dropped tags write no record, so their size is 0. The numbers 36, 37 and 46 are indices into
  // kTags.
  if (t.kind == kDropped) return {uint8_t(op == 36 || op == 37 || op == 46 ? 0 : 255), 0};
  uint8_t size = 4;
  // These sizes repeat the ones emit_tag passes to head(): 4 bytes of header plus the value, with
  // the 64-bit image key placed at offset 8.
  switch (t.kind) {
    case kName: case kFloat: case kRotate: size = 8; break;
    case kImage: size = 16; break;
    case kFloat2: size = 12; break;
    case kFloat4: size = 20; break;
    case kColour: size = 16; break;
    default: size = 4; break;
  }
  uint8_t flags = concerns[op];
  // A valued tag that also has forms without a value.
  if (t.kind != kChar && size > 4 && (t.forms & F(0, 2))) flags |= kOpOptional;
  if (t.kind == kFlag && (t.forms & F(0, 2))) flags |= kOpOptional;
  return {flags, size};
}

struct OpTable {
  MarkupOpInfo entries[64];
};
constexpr OpTable build_op_table() {
  OpTable t{};
  for (int op = 0; op < 64; ++op) t.entries[op] = make_info(op);
  return t;
}
constexpr OpTable kOpTable = build_op_table();

}  // namespace

const MarkupOpInfo* const kMarkupOpInfo = kOpTable.entries;

uint32_t markup_record_size(const uint8_t* record) {
  // The mask keeps the index inside the 64 entries for any op byte.
  const MarkupOpInfo& info = kMarkupOpInfo[record[0] & 63];
  // "<size=20>" takes 8 bytes and "</size>" only 4. The form byte decides, so a reader cannot step
  // over a record by its op alone.
  if (record[0] != kMarkupTextRun && (info.flags & kOpOptional) && record[1] <= kFormReset) return 4;
  return info.size;
}

// Gives the number of values, or -1 for an empty list, an empty item, a number that does not parse
// or more than max_count items. `out` may already be partly filled on failure, so callers must go
// by the result.
int32_t text_parse_float_list(const char* text, uint32_t length, float* out, uint32_t max_count) {
  const char* p = text;
  const char* end = text + length;
  uint32_t count = 0;
  while (p < end) {
    while (p < end && is_blank(*p)) ++p;
    const char* item = p;
    while (p < end && *p != ',') ++p;
    const char* item_end = p;
    while (item_end > item && is_blank(item_end[-1])) --item_end;
    if (item_end == item || count >= max_count) return -1;
    if (!parse_f32(item, uint32_t(item_end - item), &out[count])) return -1;
    ++count;
    // A comma as the very last character ends the loop, so "1," counts as one value, while "1,,2"
    // fails on its empty item.
    if (p < end) ++p;  // the ','
  }
  return count ? int32_t(count) : -1;
}

// "ab<size=20>cd" becomes three records of 8 bytes: a run of 2 at offset 0, the size, and a run of
// 2 at offset 11. The size is thus 24. An empty text gives null and size 0.
const uint8_t* text_compile_markup(uint32_t length, uint32_t* out_size, const char* text) {
  *out_size = 0;
  if (length == 0) return nullptr;
  const ArenaMark mark = arena_mark();
  // Takes no bytes but aligns the start, so the first record lies exactly at the returned address.
  auto* start = static_cast<uint8_t*>(arena_alloc(0, 4));
  uint32_t records = 0;
  const char* end = text + length;
  const char* pending = text;  // start of the literal text not yet emitted
  const char* p = text;
  while (p < end) {
    const char c = *p;
    if (c != '<' && c != '>') {
      ++p;
      continue;
    }
    if (p + 1 < end && p[1] == c) {
      // A doubled character stands for one.
      emit_runs(text, pending, p + 1, &records);
      pending = p = p + 2;
      continue;
    }
    if (c == '>') {
      ++p;
      continue;
    }
    ParsedTag tag;
    const char* fail = nullptr;
    if (!parse_tag(p, end, &tag, &fail)) {
      // `pending` is not moved, so the failed tag stays in the text as written. Scanning resumes
      // where parsing stopped, so in "<foo <br>" the br is still recognised.
      p = fail > p ? fail : p + 1;
      continue;
    }
    // Converting the value may fail after the run before it is out: convert
    // into the arena first and move the run in front only when it worked.
    const ArenaMark before_tag = arena_mark();
    const uint32_t before_records = records;
    emit_runs(text, pending, p, &records);
    if (!emit_tag(tag, &records)) {
      // Takes back the run written just before, which would otherwise appear twice, since
      // `pending` still points to its start. The record count goes back with it.
      arena_restore(before_tag);
      records = before_records;
      // Continues at the closing '>', so a tag such as "<size=abc>" is kept whole as literal text.
      p = tag.end - 1;
      continue;
    }
    pending = p = tag.end;
  }
  emit_runs(text, pending, end, &records);
  // Reached when the text held nothing but dropped tags, such as "<left>". Callers then get null,
  // as for an empty text.
  if (records == 0) {
    arena_restore(mark);
    return nullptr;
  }
  *out_size = uint32_t(arena_mark() - start);
  return start;
}
