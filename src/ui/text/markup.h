// The text markup language and its compiler: every text the game shows is
// compiled, each time it is drawn, into a MarkupProgram of 4-byte aligned
// records (text runs pointing back into the source, and tags that switch a
// property or insert something) that line layout and the glyph-run builder
// read. Main thread only (the program lives in the bump arena).
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint8_t kMarkupTagCount = 63;
constexpr uint8_t kMarkupTextRun = 63;  // the op of a literal text run

// Byte 1 of every tag record.
enum MarkupForm : uint8_t {
  kFormPlain = 0,  // <tag>
  kFormClose = 1,  // </tag>
  kFormReset = 2,  // <~tag>
  kFormSet = 3,    // <tag=v>
  kFormAdd = 4,    // <tag+v>
  kFormSub = 5,    // <tag-v>
  kFormMul = 6,    // <tag*v>
  kFormDiv = 7,    // <tag/v>
};

// Tag ids: the op byte of a tag record, in the order of the compiler's tag
// table (markup.cpp).
enum MarkupTag : uint8_t {
  kTagFont, kTagDilate, kTagShear, kTagBig, kTagSmall, kTagBr, kTagLeft, kTagRight, kTagCenter, kTagTop,
  kTagBottom, kTagVcenter, kTagStrike, kTagUnderline, kTagBlend, kTagBloom, kTagPunch, kTagImage,
  kTagImageAdvance, kTagImageAscent, kTagImageDescent, kTagImageLinepad,  // the four image factors, in this order
  kTagImageMeasure, kTagImageScale, kTagImageOffset, kTagImageUv, kTagImageRotate, kTagGlyph, kTagIcon,
  kTagMaterial, kTagStyle, kTagSub, kTagSuper, kTagSize, kTagPixelUnits, kTagWiden, kTagIndent, kTagRindent,
  kTagNbsp, kTagWb, kTagShadow, kTagShadowBlur, kTagShadowOffset, kTagOutline, kTagHalo, kTagHyp, kTagAnim,
  kTagWrap, kTagSpacex, kTagSpacey, kTagPadx, kTagPady, kTagSmallcaps, kTagEnd, kTagLiteral,
  kTagColor, kTagShadowColor, kTagOutlineColor, kTagHaloColor,  // the four colour words, in this order
  kTagAlpha, kTagShadowAlpha, kTagOutlineAlpha, kTagHaloAlpha,  // their alphas, in the same order
};
static_assert(kTagHaloAlpha + 1 == kMarkupTagCount);

// Per op: flags (bit 0 drawing, bit 1 layout, bit 2 value optional; 255 for
// ops that never occur) and record size.
struct MarkupOpInfo {
  uint8_t flags;
  uint8_t size;
};
constexpr uint8_t kOpDraws = 1, kOpLays = 2, kOpOptional = 4;
constexpr uint8_t kOpNever = 255;  // the flags of an op that never occurs
extern const MarkupOpInfo* const kMarkupOpInfo;  // 64 entries

// The size of the record at `record` (its table size, or 4 for an optional
// value's forms 0 to 2).
uint32_t markup_record_size(const uint8_t* record);

// Compiles `length` bytes of `text` into the bump arena; the program's start
// (4-byte aligned), its size in `out_size`. Null and 0 for empty text or when
// no record results (the arena is then left as it was). Malformed tags stay
// as literal text. The program refers to the text by offsets.
const uint8_t* text_compile_markup(uint32_t length, uint32_t* out_size, const char* text);

// Splits at ',' and parses each item as a float; blanks around items are
// skipped. The count, or -1 for an empty item, a bad number or more than
// `max_count` items. A trailing comma is accepted.
int32_t text_parse_float_list(const char* text, uint32_t length, float* out, uint32_t max_count);

// The float at byte `at` of a record.
inline float markup_f32(const uint8_t* record, uint32_t at) {
  float f;
  std::memcpy(&f, record + at, 4);
  return f;
}

// One property stack of a reader: eight slots, slot 0 the base value.
template <typename T>
struct MarkupStack {
  T slots[8];
  uint32_t top = 0;
  const T& current() const { return slots[top]; }
};

// A reader's table of op functions, indexed by op (null: the op changes
// nothing for that reader), built from rows that each give a range of ops.
template <typename Fn>
struct MarkupOpRow {
  uint8_t first, last;
  Fn fn;
};
template <typename Fn>
struct MarkupOpTable {
  Fn fn[64] = {};
  Fn find(uint8_t op) const { return op < 64 ? fn[op] : nullptr; }
};
template <typename Fn, unsigned N>
constexpr MarkupOpTable<Fn> markup_op_table(const MarkupOpRow<Fn> (&rows)[N]) {
  MarkupOpTable<Fn> table;
  for (const MarkupOpRow<Fn>& row : rows)
    for (unsigned op = row.first; op <= row.last; ++op) table.fn[op] = row.fn;
  return table;
}

// How a record changes a stack, the same for every stack kind: form 3
// pushes the value, 4 to 7 push top (op) value element by element, 1 pops
// (never below slot 0), 2 empties to slot 0. Pushing on slot 7 overwrites
// it. Form 0 is the caller's (it differs by property).
template <typename T, typename Combine>
void markup_apply(MarkupStack<T>* stack, uint8_t form, const T& value, Combine combine) {
  switch (form) {
    case kFormClose:
      if (stack->top) --stack->top;
      return;
    case kFormReset:
      stack->top = 0;
      return;
    case kFormSet:
    case kFormAdd:
    case kFormSub:
    case kFormMul:
    case kFormDiv: {
      const T next = form == kFormSet ? value : combine(stack->current(), value, form);
      if (stack->top < 7) ++stack->top;
      stack->slots[stack->top] = next;
      return;
    }
    default:
      return;
  }
}

// The combine of stacks whose forms 4 to 7 do not apply: the value itself.
template <typename T>
T markup_take(const T&, const T& value, uint8_t) {
  return value;
}

// A flag tag (bloom, punch, shadow, pixel_units): <tag> and <tag=v> push,
// the plain form as 1, the set form as v != 0.
inline void markup_apply_flag(MarkupStack<uint8_t>* stack, const uint8_t* record) {
  const uint8_t form = record[1];
  markup_apply(stack, form == kFormPlain ? uint8_t(kFormSet) : form, uint8_t(form == kFormSet ? record[2] != 0 : 1),
               markup_take<uint8_t>);
}

// The element-wise operation of forms 4 to 7 on one float.
inline float markup_combine(float top, float value, uint8_t form) {
  switch (form) {
    case kFormAdd: return top + value;
    case kFormSub: return top - value;
    case kFormMul: return top * value;
    case kFormDiv: return top / value;
    default: return value;
  }
}
