/*
 * Gives each caller its own copy of the shared text settings, to change as it likes, and turns a
 * content choice into a text.
 */
#include "frontend/pages/text_style.h"

#include "frontend/pages/message.h"
#include "frontend/module/strings.h"

namespace {
constexpr uint8_t kFeMenuFont = 3;
constexpr uint16_t kFeTextBlend = 0x098;
}  // namespace

TextParams fe_ui_text_params(float size, uint8_t placement) {
  TextParams params{};
  params.font = kFeMenuFont;
  params.placement = placement;
  params.tab_width = 4;
  params.blend = kFeTextBlend;
  params.size = AnchoredSpan{size, 0, 0};
  text_init_style(&params.style);
  return params;
}

const char* fe_text_of(int32_t content, uint32_t string_id, const char* literal, uint32_t literal_length,
                       uint32_t* out_length) {
  if (content == kFeContentText) {
    *out_length = literal_length;
    return literal;
  }
  if (content == kFeContentStringId) {
    const char* text = fe_string_lookup(out_length, string_id);
    // An id without a string falls through to the empty text of length 0, as does a content kind
    // handled by neither branch.
    if (text) return text;
  }
  *out_length = 0;
  return "";
}
