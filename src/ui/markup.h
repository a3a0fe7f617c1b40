// The text markup language and its compiler: every text the game shows is
// compiled, each time it is drawn, into a MarkupProgram of 4-byte aligned
// records (text runs pointing back into the source, and tags that switch a
// property or insert something) that line layout and the glyph-run builder
// read. Main thread only (the program lives in the bump arena).
#pragma once
#include <cstdint>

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

// Tag ids used by the readers.
enum MarkupTag : uint8_t {
  kTagFont = 0, kTagBig = 3, kTagBr = 5, kTagBlend = 14, kTagImage = 17, kTagImageMeasure = 22,
  kTagImageScale = 23, kTagImageUv = 25, kTagImageRotate = 26, kTagIcon = 28, kTagMaterial = 29, kTagSize = 33,
  kTagNbsp = 38, kTagWb = 39, kTagOutline = 43, kTagHalo = 44, kTagHyp = 45, kTagWrap = 47, kTagColor = 55,
  kTagHaloAlpha = 62,
};

// Per op: flags (bit 0 drawing, bit 1 layout, bit 2 value optional; 255 for
// ops that never occur) and record size.
struct MarkupOpInfo {
  uint8_t flags;
  uint8_t size;
};
constexpr uint8_t kOpDraws = 1, kOpLays = 2, kOpOptional = 4;
extern const MarkupOpInfo* const g_markup_op_info;  // 64 entries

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

// One property stack of a reader: eight slots, slot 0 the base value.
template <typename T>
struct MarkupStack {
  T slots[8];
  uint32_t top = 0;
  const T& current() const { return slots[top]; }
};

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
