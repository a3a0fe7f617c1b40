/*
 * Holds icon keys and finds a filled record by its index.
 */
#include "ui/icon_table.h"

uint32_t g_text_icon_keys[kTextIconRecords];

const void* text_entry_by_index(uint32_t n) {
  if (n == 0 || n >= kTextIconRecords || g_text_icon_keys[n] == 0) return nullptr;
  return &g_text_icon_keys[n];
}
