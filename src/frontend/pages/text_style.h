// The front end's shared text look: every box, bar and list draws its texts
// in a copy of it with its own size and placement. Main thread only.
#pragma once
#include <cstdint>

#include "ui/text/fonts.h"

// Placement bytes: horizontal alignment, vertical alignment, word wrap.
enum : uint8_t {
  kFePlaceTopCentre = 34,     // body texts
  kFePlaceBottomLeft = 36,    // first label, option rows
  kFePlaceBottomRight = 37,   // second label
  kFePlaceBottomCentre = 38,  // a single label, column rows
  kFePlaceCentre = 42,        // text-only messages
};

// The shared style at `size` virtual units with `placement`.
TextParams fe_ui_text_params(float size, uint8_t placement);
// A text literal or from the string table, for drawing: never null.
const char* fe_text_of(int32_t content, uint32_t string_id, const char* literal, uint32_t literal_length,
                       uint32_t* out_length);
