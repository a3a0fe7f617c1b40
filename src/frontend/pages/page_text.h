// A string-table text for the overlay pages to draw: never null, empty
// (length 0) when the table has no such text. Main thread only.
#pragma once
#include <cstdint>

#include "frontend/module/strings.h"

inline const char* fe_page_string(uint32_t id, uint32_t* length) {
  const char* text = fe_string_lookup(length, id);
  if (text) return text;
  *length = 0;
  return "";
}
