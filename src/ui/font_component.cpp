#include "ui/font_component.h"

#include "data/asset_database.h"
#include "data/components.h"

const AdbTableRecord* g_text_font_table = nullptr;

namespace {
ComponentObject* activate_fonts(ComponentSlot*, const AdbTableRef& table, const ComponentContext&) {
  text_bind_font_assets(table, &g_global_db);
  return nullptr;
}
}  // namespace

// The font slots themselves arrive with the text engine; until then the
// binding only remembers the table.
void text_bind_font_assets(const AdbTableRef& table, AssetDatabase*) { g_text_font_table = table.record; }

void text_component_font_slots(ComponentSlot* slot) {
  slot->activation_key = 1;
  slot->activate = activate_fonts;
}
