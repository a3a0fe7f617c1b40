// The numbered choice list: an overlay page with a column of entries for
// its opener to choose from, on the left or the right of the screen. An
// entry shows its string, with its number first ("07: ...") when it has one;
// rows past the available entries are locked and cannot be chosen. The
// opener reads the answer and the selection. Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/selector.h"
#include "frontend/pages/utils.h"

// One entry of the opener's table.
struct FeChoiceEntry {
  uint8_t own[8];  // the opener's
  uint16_t string_id;
  int8_t number;  // below 0: none
  uint8_t spare;
};
static_assert(sizeof(FeChoiceEntry) == 12);

enum : uint32_t { kFeChoiceNone = 0, kFeChoiceBack = 1, kFeChoiceChosen = 2 };

struct FeChoicePage {
  FePage page;
  FeSelector selector;
  const FeChoiceEntry* entries;
  uint32_t available;  // entries that may be chosen, at most the row count
  uint32_t answer;     // kFeChoice...
  AnchoredRect rect;
  char row_text[256];
};
extern FeChoicePage g_fe_choice;

// Opens the page on row 0 with `rows` rows of which the first `available`
// may be chosen (held to the rows); `right_side` puts it at the right.
void fe_choice_open(const FeChoiceEntry* entries, uint32_t rows, uint32_t available, bool right_side);
void fe_choice_update();
void fe_choice_draw();
// The row's text: "%02i: %s" with a number, the string alone without, the
// locked placeholder past the available entries.
const char* fe_choice_row_text(uint32_t row, uint32_t* length);
